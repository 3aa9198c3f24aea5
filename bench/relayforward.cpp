// relayforward: the node's own relay (src/relay) with no protocol and no limiter in front of it:
// every connection to LISTEN is joined to a new connection to TARGET and relayed as an HTTP tunnel
// or an unpaced account's relay would be. Set beside bareforward, it shows what the relay itself
// costs over the cheapest forwarder there is.
//   usage: relayforward LISTEN_IP:PORT TARGET_IP:PORT
#include <boost/asio.hpp>

#include <csignal>
#include <iostream>
#include <list>
#include <thread>
#include <vector>

#include "relay/relay.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
constexpr auto tok = asio::as_tuple(asio::use_awaitable);

awaitable<void> join(tcp::socket client, tcp::endpoint target) {
  tcp::socket server(client.get_executor());
  if (auto [ec] = co_await server.async_connect(target, tok); ec) co_return;
  for (auto* s : {&client, &server}) s->set_option(tcp::no_delay(true));
  relay::Relay::start(relay::Relay::make(std::move(client), std::move(server), relay::RelayPolicy{}));
}

tcp::endpoint endpointOf(const std::string& text) {
  const auto colon = text.rfind(':');
  return {asio::ip::make_address(text.substr(0, colon)), asio::ip::port_type(std::stoi(text.substr(colon + 1)))};
}

// One io_context per core, as in the node; accepted connections are dealt to them in turn.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: relayforward LISTEN_IP:PORT TARGET_IP:PORT\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const auto target = endpointOf(argv[2]);
  std::list<asio::io_context> ctxs;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) ctxs.emplace_back(1);
  tcp::acceptor acceptor(ctxs.front(), endpointOf(argv[1]));
  auto acceptLoop = [&]() -> awaitable<void> {
    for (auto next = ctxs.begin();; next = std::next(next) == ctxs.end() ? ctxs.begin() : std::next(next)) {
      auto [ec, s] = co_await acceptor.async_accept(*next, tok);
      if (!ec) asio::co_spawn(*next, join(std::move(s), target), asio::detached);
    }
  };
  asio::co_spawn(ctxs.front(), acceptLoop(), asio::detached);
  std::vector<std::jthread> threads;
  for (auto& ctx : ctxs) {
    threads.emplace_back([&ctx] {
      auto guard = asio::make_work_guard(ctx);
      ctx.run();
    });
  }
}
