#pragma once
#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "net/network.hpp"

namespace httpproxy {

// The NO_PROXY list: comma-separated entries, each optionally with ":port".
//   "*"                    every target goes direct;
//   "10.0.0.0/8", "fd00::/8" addresses in that network (any port);
//   "192.0.2.1", "[::1]:8080" that address;
//   "example.com"          that host and every name under it;
//   ".example.com", "*.example.com" names under it only.
// Names compare case-insensitively; entries that make no sense are skipped.
class NoProxy {
 public:
  explicit NoProxy(std::string_view list);

  // True when a request to host (name or address, without brackets) on port goes direct.
  bool bypass(std::string_view host, std::string_view port) const;

 private:
  struct Address {
    boost::asio::ip::address ip;
    std::string port;  // empty: any
  };
  struct Domain {
    std::string suffix;  // begins with "."
    bool alsoItself;     // "example.com" matches itself too, ".example.com" only names under it
    std::string port;
  };

  void add(std::string_view entry);

  bool all_ = false;
  std::vector<net::Network> networks_;
  std::vector<Address> addresses_;
  std::vector<Domain> domains_;
};

}  // namespace httpproxy
