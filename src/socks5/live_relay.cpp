/*
 * Ties a relay's counts and registry entry to one object's lifetime. The destructor undoes the
 * constructor's three steps, using the id saved at construction because no reference to the relay
 * is kept.
 */
#include "socks5/live_relay.hpp"

#include "account/usermanager.hpp"
#include "relay/conn_manager.hpp"
#include "runtime/stats.hpp"

namespace socks5 {

LiveRelay::LiveRelay(relay::Relay& relay, std::string user) : id_(relay.id()), user_(std::move(user)) {
  runtime::stats().connCount.fetch_add(1);
  account::accounts().currOnlineAdd(user_, +1);
  relay::connections().set(relay, user_);
}

LiveRelay::~LiveRelay() {
  runtime::stats().connCount.fetch_sub(1);
  account::accounts().currOnlineAdd(user_, -1);
  relay::connections().del(id_);
}

}  // namespace socks5
