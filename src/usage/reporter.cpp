#include "usage/reporter.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>

#include "base/async_gate.hpp"
#include "base/number.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"
#include "base/test_seams.hpp"
#include "base/token.hpp"
#include "mylib/httpget.hpp"
#include "runtime/settings.hpp"
#include "usage/books.hpp"
#include "usage/report.hpp"

namespace usage {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A day of reports at the default interval, and never more than 64 MiB of them: past either the
// oldest goes.
constexpr std::size_t kBacklogReports = 1440;
constexpr std::size_t kBacklogBytes = 64 << 20;
constexpr std::chrono::seconds kSendLimit{30};  // for one report's answer

struct Settings {
  bool on = false;  // RELAYNODE_USAGE_REPORT=1: without it the node sends the service nothing new
  std::chrono::seconds interval{60};
  std::string url;  // empty: beside the auth URL
  std::string node;
};

Settings& settings() {
  static Settings s;
  return s;
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "relaynode";
  return name;
}

std::string drawBoot() {
  std::random_device random;
  const std::uint64_t boot = (std::uint64_t{random()} << 32) | random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(boot));
  return hex;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Sealed {
  std::uint64_t seq;
  std::string body;
};

// Reports in the order they were taken; the front is the one being sent, again and again until the
// service takes it. One sender at a time keeps them in order.
class Reporter {
 public:
  // Turns every unreported delta into reports at the back of the backlog.
  void take() {
    books().sample();
    const std::int64_t now = unixNow();
    for (;;) {
      const std::vector<Delta> deltas = books().takeUnreported(kReportEntries);
      if (deltas.empty()) return;
      std::lock_guard lock(mu_);
      const ReportHead head{node(), boot_, nextSeq_++, now};
      enqueue(Sealed{head.seq, sealReport(reportJson(head, deltas), runtime::settings().authkey)});
    }
  }

  // Sends the backlog until it is empty, a report is not taken, or deadline: true when it is empty.
  asio::awaitable<bool> send(Clock::time_point deadline) {
    const base::AsyncGate::Pass pass = co_await sender_.enter();
    for (;;) {
      std::optional<Sealed> front = peek();
      if (!front) co_return true;
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) co_return false;
      auto answer =
          co_await mylib::HttpPost(url(), "text/plain", front->body, std::min<Clock::duration>(left, kSendLimit));
      const auto read = answer && answer->status == 200
                            ? readReportAnswer(answer->body, runtime::settings().authkey, front->seq)
                            : std::nullopt;
      if (!read) {
        std::lock_guard lock(mu_);
        ++figures_.failed;
        co_return false;
      }
      taken(front->seq);
      const Cut cut = cut_.load();
      for (const std::string& user : read->exhausted)
        if (cut) cut(user);
    }
  }

  void setCut(Cut cut) { cut_.store(cut); }

  ReporterFigures figures() {
    std::lock_guard lock(mu_);
    ReporterFigures f = figures_;
    f.backlog = backlog_.size();
    return f;
  }

 private:
  static const std::string& node() {
    static const std::string id = settings().node.empty() ? hostName() : settings().node;
    return id;
  }
  static const std::string& url() {
    static const std::string where = settings().url.empty() ? usageUrlBeside(runtime::settings().auth) : settings().url;
    return where;
  }

  void enqueue(Sealed report) {
    bytes_ += report.body.size();
    backlog_.push_back(std::move(report));
    while (backlog_.size() > kBacklogReports || bytes_ > kBacklogBytes) {
      // The front may be on its way; it goes only once answered, so the next oldest goes instead.
      const auto victim = backlog_.size() > 1 ? backlog_.begin() + 1 : backlog_.begin();
      if (!droppedInOutage_)
        base::logLine("usage: the service has not taken reports for a while; backlog full (" +
                      std::to_string(kBacklogReports) + " reports or " + std::to_string(kBacklogBytes >> 20) +
                      " MiB), dropping the oldest, report " + std::to_string(victim->seq) + " first");
      droppedInOutage_ = true;
      ++figures_.dropped;
      bytes_ -= victim->body.size();
      backlog_.erase(victim);
    }
  }

  std::optional<Sealed> peek() {
    std::lock_guard lock(mu_);
    if (backlog_.empty()) return std::nullopt;
    return backlog_.front();
  }

  void taken(std::uint64_t seq) {
    std::lock_guard lock(mu_);
    ++figures_.sent;
    droppedInOutage_ = false;
    if (backlog_.empty() || backlog_.front().seq != seq) return;
    bytes_ -= backlog_.front().body.size();
    backlog_.pop_front();
  }

  std::mutex mu_;
  const std::string boot_ = drawBoot();
  std::uint64_t nextSeq_ = 1;
  std::deque<Sealed> backlog_;
  std::size_t bytes_ = 0;
  bool droppedInOutage_ = false;
  ReporterFigures figures_;
  base::AsyncGate sender_{1};
  std::atomic<Cut> cut_{nullptr};  // set on one worker, read on whichever sends
};

Reporter& reporter() {
  static Reporter r;
  return r;
}

}  // namespace

std::string readReporterSettings() {
  Settings& s = settings();
  if (const char* text = std::getenv("RELAYNODE_USAGE_REPORT"); text && *text) {
    if (std::string_view(text) != "0" && std::string_view(text) != "1")
      return "invalid value " + base::quote(text) + " for RELAYNODE_USAGE_REPORT: 0 or 1";
    s.on = std::string_view(text) == "1";
  }
  if (const char* text = std::getenv("RELAYNODE_USAGE_INTERVAL"); text && *text) {
    const auto seconds = base::parseWhole<std::uint32_t>(text);
    if (!seconds || *seconds == 0 || *seconds > 86400)
      return "invalid value " + base::quote(text) + " for RELAYNODE_USAGE_INTERVAL: seconds from 1 to 86400";
    s.interval = std::chrono::seconds(*seconds);
  }
  if (const char* text = std::getenv("RELAYNODE_USAGE_URL"); text && *text) {
    if (usageUrlBeside(text).empty()) return "invalid value " + base::quote(text) + " for RELAYNODE_USAGE_URL";
    s.url = text;
  }
  if (const char* text = std::getenv("RELAYNODE_NODE_ID"); text && *text) {
    if (std::string_view(text).size() > 255) return "RELAYNODE_NODE_ID is longer than 255 bytes";
    s.node = text;
  }
  books().keepUnreported(s.on);  // before any relay counts
  return {};
}

bool reporting() { return settings().on; }

asio::awaitable<void> runUsage(Cut cut) {
  reporter().setCut(cut);
  const auto sampleEvery = std::min(
      settings().interval, base::shortenedForTests(base::TestSeam::usageSampleSeconds, std::chrono::seconds(5)));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Reports keep their schedule however long a send took, so an account out of quota is cut at most
  // one interval after it ran out.
  auto nextReport = Clock::now() + settings().interval;
  for (;;) {
    timer.expires_at(reporting() ? std::min(Clock::now() + sampleEvery, nextReport) : Clock::now() + sampleEvery);
    if (auto [ec] = co_await timer.async_wait(base::useTuple); ec) co_return;
    if (!reporting() || Clock::now() < nextReport) {
      books().sample();
      continue;
    }
    while (nextReport <= Clock::now()) nextReport += settings().interval;
    reporter().take();  // samples too
    co_await reporter().send(nextReport);
  }
}

asio::awaitable<bool> flushUsage(std::chrono::seconds limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!reporting()) co_return true;
  reporter().take();
  // The periodic report may hold the sender meanwhile; the wait for it is cut off with the rest.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  const auto first = co_await (reporter().send(Clock::now() + limit) || timer.async_wait(base::useTuple));
  co_return first.index() == 0 && std::get<0>(first);
}

ReporterFigures reporterFigures() { return reporter().figures(); }

}  // namespace usage
