#include "guard/destinations.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/output.hpp"
#include "base/test_seams.hpp"
#include "guard/denial_log.hpp"
#include "guard/destination_policy.hpp"
#include "guard/host_addresses.hpp"
#include "net/address.hpp"

namespace guard {

namespace ip = boost::asio::ip;

namespace {

// Written once before the workers start, read-only afterwards.
std::optional<DestinationPolicy> installed;

// Swapped whole when the host's addresses change; a dial reads whichever list is current.
std::atomic<std::shared_ptr<const OwnAddresses>> ownAddresses{std::make_shared<const OwnAddresses>()};

void readOwnAddresses() { ownAddresses.store(std::make_shared<const OwnAddresses>(interfaceAddresses())); }

// Enough for every account of a busy node to be refused a few destinations each minute; a few hundred
// KiB at most.
constexpr std::size_t kRememberedDenials = 4096;

struct Denials {
  std::mutex lock;
  DenialLog log{base::shortenedForTests(base::TestSeam::denialLogSeconds, std::chrono::seconds(60)),
                kRememberedDenials};
};

Denials& denials() {
  static Denials d;
  return d;
}

}  // namespace

std::string installDestinationPolicy(const char* value) {
  ParsedPolicy parsed = parseDestinationPolicy(value ? value : "");
  if (!parsed.error.empty()) return parsed.error;
  installed = std::move(parsed.policy);
  if (installed && installed->namesSelf()) readOwnAddresses();
  return {};
}

bool destinationAllowed(const ip::address& a) {
  if (!installed) return true;
  static const OwnAddresses none;
  if (!installed->namesSelf()) return permits(*installed, none, a);
  const std::shared_ptr<const OwnAddresses> own = ownAddresses.load();
  return permits(*installed, *own, a);
}

void reportDenied(std::string_view user, const ip::address& a, std::uint16_t port) {
  // The address text first: it holds no blank, so no user id can make two keys alike.
  const std::string key = net::ipText(net::unmapped(a)) + " " + std::string(user);
  {
    Denials& d = denials();
    const std::lock_guard hold(d.lock);
    if (!d.log.shouldReport(key, DenialLog::Clock::now())) return;
  }
  base::logLine("WARN >>> destination not allowed: user:" + std::string(user) + ",to:" +
                   net::addressText(net::unmapped(a), port));
}

boost::asio::awaitable<void> followOwnAddresses() {
  if (!installed || !installed->namesSelf()) co_return;
  co_await watchAddressChanges(readOwnAddresses);
}

}  // namespace guard
