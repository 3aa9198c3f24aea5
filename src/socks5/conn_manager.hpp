#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace socks5 {

using tcp = boost::asio::ip::tcp;

// Registry of live TCP relays, keyed by their client connection. It holds only a handle per relay (the
// connection's identity, owner and worker), never anything that keeps a relay alive.
class connManager {
 public:
  void set(tcp::socket& client, std::string user);
  std::optional<std::string> get(const tcp::socket& client) const;
  void del(const tcp::socket& client);

  // Cuts every relay of one account: each client connection is closed on its own worker. Returns how
  // many relays were told.
  std::size_t closeUser(const std::string& user);
  std::size_t size() const;

 private:
  struct Entry {
    std::string user;
    boost::asio::any_io_executor owner;
    tcp::socket* client;  // touched only on owner
  };
  mutable std::mutex mu_;
  std::unordered_map<const void*, Entry> clients_;
};

connManager& connections();

}  // namespace socks5
