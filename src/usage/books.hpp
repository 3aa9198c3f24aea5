#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "usage/history.hpp"
#include "usage/service.hpp"

namespace usage {

class Meter;

// One account's figures since its entry was made.
struct Account {
  std::array<Flow, kServices> bytes{};
  std::array<std::uint64_t, kServices> opened{};  // relays, tunnels, associations, requests
  Flow unreported;                                // not yet taken for a report
  int live = 0;                                   // meters alive now
  std::chrono::steady_clock::time_point lastActive;
};

struct AccountFigures {
  std::string user;
  std::array<Flow, kServices> bytes{};
  std::array<std::uint64_t, kServices> opened{};
};

struct Delta {
  std::string user;
  Flow flow;
};

// The per-account tally and the registry of live meters, under one lock that is taken when a meter
// comes and goes and when the sampler or a reader passes, never per byte. An entry goes once it has no
// meter, nothing unreported and has been idle for a while, so the table holds the accounts of the
// last minutes and of the live relays only.
class Books {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Books(Clock::duration idleLimit = std::chrono::minutes(10)) : idleLimit_(idleLimit) {}

  // Whether bytes are kept for reports; without a reporter nothing would ever take them.
  void keepUnreported(bool keep);

  void open(Meter& m, const std::string& user);
  void close(Meter& m);
  // Cuts every live relay of user whose meter knows how, each on its own executor; returns how many
  // were told.
  std::size_t cut(const std::string& user);
  // Folds what every live meter moved since the last fold into its account and the history, and
  // forgets idle accounts.
  void sample(Clock::time_point now = Clock::now());
  // Takes the unreported bytes of at most max accounts.
  std::vector<Delta> takeUnreported(std::size_t max);
  std::vector<AccountFigures> figures() const;
  std::array<std::int64_t, kServices> live() const;
  std::size_t accounts() const;
  std::vector<HistoryPoint> history() const;

 private:
  void fold(Meter& m, Clock::time_point now);
  bool counts(const Meter* m, std::uint64_t serial) const;

  const Clock::duration idleLimit_;
  mutable std::mutex mu_;
  bool keepUnreported_ = false;
  std::unordered_map<std::string, Account> accounts_;
  std::unordered_set<Meter*> meters_;
  std::uint64_t lastSerial_ = 0;
  std::array<std::int64_t, kServices> live_{};
  Flow sinceSample_;
  History history_;
};

// The node's books.
Books& books();

}  // namespace usage
