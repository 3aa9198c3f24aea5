// What the node assumes of Asio's I/O backend, whichever it was built with (RELAYNODE_IO_URING): closing a
// socket ends its waits as aborted. The relay and the servers close sockets with waits pending and count
// on that; a wait that outlived its socket would act on whatever socket took the descriptor next.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The next socket the process opens after the closed one reuses its descriptor number, and in the
// io_uring backend its per-socket slot as well: the case where a leftover wait would land on it.
TEST(IoBackend, ClosingASocketAbortsItsWaitAndTheNextSocketWaitsForItself) {
  asio::io_context ioc{1};
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket firstClient(ioc), first(ioc), nextClient(ioc), next(ioc);
  firstClient.connect(acceptor.local_endpoint());
  acceptor.accept(first);
  nextClient.connect(acceptor.local_endpoint());

  std::optional<boost::system::error_code> firstWait;
  first.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& ec) { firstWait = ec; });
  ioc.poll();  // the wait is under way
  const int descriptor = first.native_handle();
  first.close();
  acceptor.accept(next);
  ASSERT_EQ(next.native_handle(), descriptor);

  std::optional<boost::system::error_code> nextWait;
  next.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& ec) { nextWait = ec; });
  asio::write(nextClient, asio::buffer("x", 1));
  for (int i = 0; i < 100 && !(firstWait && nextWait); ++i) ioc.run_for(10ms);

  ASSERT_TRUE(firstWait);
  EXPECT_EQ(*firstWait, asio::error::operation_aborted);
  ASSERT_TRUE(nextWait);
  EXPECT_FALSE(*nextWait) << nextWait->message();
}

}  // namespace
