// relayforward: the node's own relay (src/relay) with no protocol and no limiter in front of it:
// every connection to LISTEN is joined to a new connection to TARGET and relayed as an HTTP tunnel
// or an unpaced account's relay would be. Set beside bareforward, it shows what the relay itself
// costs over the cheapest forwarder there is.
//   usage: relayforward LISTEN_IP:PORT TARGET_IP:PORT
#include <boost/asio.hpp>

#include <csignal>
#include <iostream>

#include "forwarder.hpp"
#include "relay/relay.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using forwarder::tok;

awaitable<void> join(tcp::socket client, tcp::endpoint target) {
  tcp::socket server(client.get_executor());
  if (auto [ec] = co_await server.async_connect(target, tok); ec) co_return;
  for (auto* s : {&client, &server}) s->set_option(tcp::no_delay(true));
  relay::Relay::start(relay::Relay::make(std::move(client), std::move(server), relay::RelayPolicy{}));
}

// One io_context per core, as in the node.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: relayforward LISTEN_IP:PORT TARGET_IP:PORT\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const auto target = forwarder::endpointOf(argv[2]);
  forwarder::serve(argv[1], 1, [&](tcp::socket client) { return join(std::move(client), target); });
}
