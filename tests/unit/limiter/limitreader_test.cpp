#include "limiter/limitreader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <optional>

namespace limiter {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

// A source whose one read ends with a chosen count and error.
struct ScriptedStream {
  asio::any_io_executor ex;
  error_code ec;
  std::size_t n;

  template <class Token>
  auto async_read_some(asio::mutable_buffer, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler) { asio::post(ex, asio::append(std::move(handler), ec, n)); }, token);
  }
};

TEST(LimitReader, PacesBytesThatArriveIntactOnly) {
  struct Case {
    const char* name;
    error_code ec;
    std::size_t n;
    bool paced;
  };
  // At 2 tokens per ms, 40 bytes take 20 ms; 32768 bytes would take 16 s, beyond the run's bound.
  const Case cases[] = {
      {"data", {}, 40, true},
      {"data with end of stream", asio::error::eof, 40, true},
      {"data with reset", asio::error::connection_reset, 32768, false},
      {"end of stream alone", asio::error::eof, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    ScriptedStream stream{io.get_executor(), c.ec, c.n};
    LimitReader reader{stream, NewRateLimiter(2000, 1)};
    std::array<char, 32768> buffer;
    std::optional<std::tuple<error_code, std::size_t>> got;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { got = co_await reader.Read(asio::buffer(buffer)); }, asio::detached);
    io.run_for(5s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<0>(*got), c.ec);
    EXPECT_EQ(std::get<1>(*got), c.n);
    if (c.paced) {
      EXPECT_GE(elapsed, 20ms);
    }
  }
}

}  // namespace
}  // namespace limiter
