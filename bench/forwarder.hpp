// What the bench's forwarders share: their address arguments and their server, one io_context per
// core with accepted connections dealt to them in turn.
#pragma once
#include <boost/asio.hpp>

#include <sched.h>

#include <algorithm>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace forwarder {

namespace asio = boost::asio;
using asio::ip::tcp;
inline constexpr auto tok = asio::as_tuple(asio::use_awaitable);

inline tcp::endpoint endpointOf(const std::string& text) {
  const auto colon = text.rfind(':');
  return {asio::ip::make_address(text.substr(0, colon)), asio::ip::port_type(std::stoi(text.substr(colon + 1)))};
}

// Serves LISTEN for ever, handing each accepted client to join(client) on the client's own context;
// each context is made with concurrencyHint.
template <class Join>
void serve(const std::string& listen, int concurrencyHint, Join join) {
  std::list<asio::io_context> ctxs;
  // One context per core this process may run on, as the node has one worker per such core.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  for (int i = 0; i < std::max(1, count); ++i) ctxs.emplace_back(concurrencyHint);
  tcp::acceptor acceptor(ctxs.front(), endpointOf(listen));
  auto acceptLoop = [&]() -> asio::awaitable<void> {
    for (auto next = ctxs.begin();; next = std::next(next) == ctxs.end() ? ctxs.begin() : std::next(next)) {
      auto [ec, s] = co_await acceptor.async_accept(*next, tok);
      if (!ec) asio::co_spawn(*next, join(std::move(s)), asio::detached);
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

}  // namespace forwarder
