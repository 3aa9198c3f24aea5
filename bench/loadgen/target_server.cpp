#include "target_server.hpp"

#include "streams.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace loadgen {
namespace {

// The server closes first, so TIME_WAIT stays on its side of the listening port: a relay that binds
// its outgoing port before connecting would otherwise run out of ports after a few churn runs.
awaitable<void> echo(tcp::socket& s, std::vector<char>& buf, std::size_t got) {
  if (got < echoSize) {
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(buf.data() + got, echoSize - got), tok);
    if (ec) co_return;
  }
  co_await asio::async_write(s, asio::buffer(buf.data(), echoSize), tok);
}

// Answers GET requests on a kept-alive connection; `buf` holds what was read so far. The path is the
// body's size in bytes; the body is always the same bytes, so one copy serves every answer.
awaitable<void> answerGets(tcp::socket& s, std::string buf) {
  static const std::string body(std::size_t(1) << 20, 'x');
  for (;;) {
    auto [ec, headEnd] = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", tok);
    if (ec) co_return;
    const auto path = buf.find(" /");
    std::size_t size = 0;
    if (path < headEnd) std::from_chars(buf.data() + path + 2, buf.data() + headEnd, size);
    size = std::min(size, body.size());
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    const std::array<asio::const_buffer, 2> answer{asio::buffer(head), asio::buffer(body.data(), size)};
    if (auto [wec, n] = co_await asio::async_write(s, answer, tok); wec) co_return;
    buf.erase(0, headEnd);
  }
}

// The first read is small so that thousands of held connections cost no buffers.
awaitable<void> serve(tcp::socket s, Meter& meter) {
  std::vector<char> first(256);
  auto [ec, n] = co_await s.async_read_some(asio::buffer(first), tok);
  if (ec) co_return;
  s.set_option(tcp::no_delay(true), ec);
  switch (first[0]) {
    case cmdSink:
      meter.add(n - 1);
      co_await drain(s, meter);
      break;
    case cmdSource:
      co_await pour(s);
      break;
    case cmdEcho:
      co_await echo(s, first, n);
      break;
    case cmdEchoThenWait:  // as a server whose client hangs up when it has what it wanted
      co_await echo(s, first, n);
      co_await s.async_wait(tcp::socket::wait_read, tok);
      break;
    case cmdGet:
      co_await answerGets(s, std::string(first.data(), n));
      break;
    case cmdHold:
      co_await s.async_wait(tcp::socket::wait_read, tok);
      break;
  }
}

awaitable<void> acceptLoop(tcp::acceptor acceptor, Meter& meter) {
  for (;;) {
    auto [ec, s] = co_await acceptor.async_accept(tok);
    if (!ec) {
      asio::co_spawn(acceptor.get_executor(), serve(std::move(s), meter), asio::detached);
      continue;
    }
    // Out of descriptors: pause rather than spin on the shared cores.
    asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(10));
    co_await pause.async_wait(tok);
  }
}

}  // namespace

tcp::endpoint startTargetServer(asio::io_context& ctx, std::uint16_t port, Meter& sinkMeter) {
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const auto at = acceptor.local_endpoint();
  asio::co_spawn(ctx, acceptLoop(std::move(acceptor), sinkMeter), asio::detached);
  return at;
}

}  // namespace loadgen
