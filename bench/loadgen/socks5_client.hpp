#pragma once
// The client side of RFC 1928 with the username/password method of RFC 1929. Each message waits
// for its reply before the next is sent: a server may read each phase once and drop what follows.
#include "common.hpp"

#include <string>

namespace loadgen {

struct Credentials {
  std::string user;
  std::string pass;
};

// Method selection and login; fails unless the server picks username/password and accepts it.
awaitable<error_code> socks5Login(tcp::socket& s, const Credentials& who);
// CONNECT to an IPv4 target, once logged in.
awaitable<error_code> socks5Connect(tcp::socket& s, const tcp::endpoint& target);
// A BIND request, once logged in: a server that refuses it with 05 07 ends the session there, with no
// relay and nothing to log.
awaitable<error_code> socks5Bind(tcp::socket& s);
// UDP ASSOCIATE after the login; `relay` gets where datagrams go (a wildcard reply means the
// proxy's own address). `from` is the client's UDP address, for servers that insist on it.
awaitable<error_code> socks5Associate(tcp::socket& s, const Credentials& who, const udp::endpoint& from,
                                      udp::endpoint& relay);

}  // namespace loadgen
