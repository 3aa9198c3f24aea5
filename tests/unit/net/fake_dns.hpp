#pragma once
// A name server on a loopback address for the resolver's tests: answers A queries from a table, says
// "no such name" to names it does not know, and never answers names it is told to swallow.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace testing_support {

class FakeDns {
 public:
  FakeDns(std::string ip, std::map<std::string, std::string> answers, std::set<std::string> swallowed);
  ~FakeDns();
  int queriesOf(const std::string& name) const;

 private:
  void receive();
  std::string reply(const std::uint8_t* q, std::size_t n);

  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  std::map<std::string, std::string> answers_;
  std::set<std::string> swallowed_;
  std::map<std::string, int> queries_;
  std::array<std::uint8_t, 512> buffer_{};
  boost::asio::ip::udp::endpoint from_;
  std::thread thread_;
  mutable std::mutex mu_;
};

}  // namespace testing_support
