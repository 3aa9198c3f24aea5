/*
 * Builds the scrape text by passing one Exposition through a function per group of figures, each
 * declaring a family and then adding its samples. The figures are copied or loaded from the books,
 * the node counters, the reporter and the kernel while the text is built. Each source is read at
 * its own moment, so numbers from different groups may be slightly apart. Nothing here changes a
 * counter, so a scrape has no effect on the next one.
 */
#include "usage/metrics.hpp"

#include <charconv>
#include <string_view>

#include "base/gauges.hpp"
#include "usage/books.hpp"
#include "usage/exposition.hpp"
#include "usage/node_counters.hpp"
#include "usage/process_figures.hpp"
#include "usage/reporter.hpp"

namespace usage {

namespace {

// Index 0 goes with Flow::up and index 1 with Flow::down; accountFamilies pairs them by hand.
constexpr std::array<std::string_view, 2> kDirections{"up", "down"};

// Both families are written from one copy of the figures, so an account's bytes and opened counts
// show the same services. The accounts are walked twice because the text format wants the samples
// of a family together under its header.
void accountFamilies(Exposition& out) {
  const std::vector<AccountFigures> all = books().figures();
  out.family("relaynode_account_bytes_total", "counter",
             "Bytes an account moved, up (client to target) and down, by service.");
  for (const AccountFigures& a : all)
    for (std::size_t s = 0; s < kServices; ++s) {
      if (a.opened[s] == 0) continue;  // a service the account never used has no series
      out.sample("relaynode_account_bytes_total",
                 {{"account", a.user}, {"service", kServiceNames[s]}, {"direction", kDirections[0]}}, a.bytes[s].up);
      out.sample("relaynode_account_bytes_total",
                 {{"account", a.user}, {"service", kServiceNames[s]}, {"direction", kDirections[1]}}, a.bytes[s].down);
    }
  out.family("relaynode_account_opened_total", "counter",
             "Relays, tunnels, associations and requests an account opened, by service.");
  for (const AccountFigures& a : all)
    for (std::size_t s = 0; s < kServices; ++s)
      if (a.opened[s] > 0)
        out.sample("relaynode_account_opened_total", {{"account", a.user}, {"service", kServiceNames[s]}}, a.opened[s]);
}

void serviceFamilies(Exposition& out) {
  const auto live = books().live();
  out.family("relaynode_live", "gauge", "Relays, tunnels, associations and requests alive now, by service.");
  // The live counts are signed. A negative one is shown as 0, since the cast alone would turn -1
  // into 18446744073709551615.
  for (std::size_t s = 0; s < kServices; ++s)
    out.sample("relaynode_live", {{"service", kServiceNames[s]}},
               static_cast<std::uint64_t>(std::max<std::int64_t>(0, live[s])));
  out.family("relaynode_accounts", "gauge", "Accounts the node keeps figures of.");
  out.sample("relaynode_accounts", {}, static_cast<std::uint64_t>(books().accounts()));
}

void loginFamilies(Exposition& out) {
  const NodeCounters& c = counters();
  out.family("relaynode_logins_total", "counter", "Proxy logins accepted.");
  out.sample("relaynode_logins_total", {}, c.loginsAccepted.load(std::memory_order_relaxed));
  out.family("relaynode_logins_refused_total", "counter",
             "Proxy logins refused: by the service, for another reason (connection limit, no answer) or by the "
             "throttle.");
  // r is both the index of the name and the value of the Refusal that countRefusal counts under,
  // so kRefusalNames must keep the order of the enum.
  for (std::size_t r = 0; r < kRefusalNames.size(); ++r)
    out.sample("relaynode_logins_refused_total", {{"reason", kRefusalNames[r]}},
               c.loginsRefused[r].load(std::memory_order_relaxed));
  out.family("relaynode_login_cache_hits_total", "counter", "Logins the account cache answered alone.");
  out.sample("relaynode_login_cache_hits_total", {}, c.cacheHits.load(std::memory_order_relaxed));

  out.family("relaynode_auth_query_duration_seconds", "histogram", "Time the authorization service took to answer.");
  // The counters hold each bucket apart, but a Prometheus histogram wants every bucket to include
  // those below it. With 3 queries in the first bucket and 2 in the second, the samples read 3 and
  // 5.
  std::uint64_t cumulative = 0;
  char bound[32];
  for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
    cumulative += c.queryBuckets[i].load(std::memory_order_relaxed);
    // to_chars writes no terminating zero, so the label is cut at the end pointer it returns. It
    // gives the shortest text that reads back as the same number, 0.005 for the first bound, which
    // fits well within the buffer.
    const auto end = std::to_chars(bound, bound + sizeof bound, kLatencyBounds[i]).ptr;
    out.sample("relaynode_auth_query_duration_seconds_bucket", {{"le", std::string_view(bound, end - bound)}},
               cumulative);
  }
  // The extra last bucket holds the queries slower than every bound. The +Inf bucket and the count
  // must be equal, so both use this one total instead of loading the buckets again while queries
  // are still being counted.
  cumulative += c.queryBuckets.back().load(std::memory_order_relaxed);
  out.sample("relaynode_auth_query_duration_seconds_bucket", {{"le", "+Inf"}}, cumulative);
  // Kept in whole microseconds and given in seconds: 1,500,000 becomes 1.5. It is loaded after the
  // buckets, so it may already include a query the count lacks.
  out.sample("relaynode_auth_query_duration_seconds_sum", {},
             static_cast<double>(c.queryMicroseconds.load(std::memory_order_relaxed)) / 1e6);
  out.sample("relaynode_auth_query_duration_seconds_count", {}, cumulative);
}

void reportFamilies(Exposition& out) {
  // One copy taken under the reporter's lock, so the outcomes and the backlog agree with each
  // other.
  const ReporterFigures r = reporterFigures();
  out.family("relaynode_usage_reports_total", "counter",
             "Usage reports the service took (sent), did not answer ok (failed), or the node gave up (dropped).");
  out.sample("relaynode_usage_reports_total", {{"outcome", "sent"}}, r.sent);
  // Counts attempts, not reports: a report refused twice and then taken adds 2 here and 1 to sent.
  out.sample("relaynode_usage_reports_total", {{"outcome", "failed"}}, r.failed);
  out.sample("relaynode_usage_reports_total", {{"outcome", "dropped"}}, r.dropped);
  out.family("relaynode_usage_backlog_reports", "gauge", "Usage reports waiting to be sent.");
  out.sample("relaynode_usage_backlog_reports", {}, r.backlog);
}

void processFamilies(Exposition& out) {
  // A descriptor or memory figure that cannot be read arrives as 0 and is shown as such; the
  // scrape goes on.
  const ProcessFigures p = readProcessFigures();
  out.family("relaynode_accepts_refused_total", "counter", "Clients refused at accept for want of a descriptor.");
  out.sample("relaynode_accepts_refused_total", {}, base::acceptsRefused().load(std::memory_order_relaxed));
  out.family("relaynode_open_fds", "gauge", "Open descriptors.");
  out.sample("relaynode_open_fds", {}, p.openDescriptors);
  out.family("relaynode_resident_memory_bytes", "gauge", "Resident memory.");
  out.sample("relaynode_resident_memory_bytes", {}, p.residentBytes);
  out.family("relaynode_cpu_seconds_total", "counter", "CPU time, user and system.");
  out.sample("relaynode_cpu_seconds_total", {}, p.cpuSeconds);
}

}  // namespace

std::string scrape() {
  Exposition out;
  accountFamilies(out);
  serviceFamilies(out);
  loginFamilies(out);
  reportFamilies(out);
  processFamilies(out);
  return out.take();
}

}  // namespace usage
