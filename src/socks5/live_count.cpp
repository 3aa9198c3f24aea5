/*
 * Ties the live counts to object lifetime: what a constructor adds, the destructor takes away.
 * LiveRelay holds a LiveCount as a member, so its registry entry appears after the counts rise and
 * goes before they fall.
 */
#include "socks5/live_count.hpp"

#include "account/usermanager.hpp"
#include "relay/conn_manager.hpp"
#include "runtime/stats.hpp"

namespace socks5 {

LiveCount::LiveCount(std::string user, std::atomic<std::int64_t>* gauge) : user_(std::move(user)), gauge_(gauge) {
  runtime::stats().connCount.fetch_add(1);
  if (gauge_) gauge_->fetch_add(1, std::memory_order_relaxed);
  account::accounts().currOnlineAdd(user_, +1);
}

LiveCount::~LiveCount() {
  runtime::stats().connCount.fetch_sub(1);
  if (gauge_) gauge_->fetch_sub(1, std::memory_order_relaxed);
  account::accounts().currOnlineAdd(user_, -1);
}

LiveRelay::LiveRelay(relay::Relay& relay, std::string user) : counted_(std::move(user)), id_(relay.id()) {
  // Uses the stored name, as user has already been moved from.
  relay::connections().set(relay, counted_.user());
}

LiveRelay::~LiveRelay() { relay::connections().del(id_); }

}  // namespace socks5
