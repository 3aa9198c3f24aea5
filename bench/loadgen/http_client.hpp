#pragma once
// The client side of an HTTP forward proxy with Basic proxy authorization: CONNECT tunnels, and
// plain requests over one kept-alive connection, each read to the end of its Content-Length body.
#include "socks5_client.hpp"

#include <string>

namespace loadgen {

// CONNECT to an IPv4 target; succeeds on a 200 answer, after which the stream is the target's.
awaitable<error_code> httpConnect(tcp::socket& s, const Credentials& who, const tcp::endpoint& target);

// The request head of a GET for `bodySize` bytes from the target server: in absolute form with the
// proxy's credentials when `proxied`, else in origin form for the target itself.
std::string getRequest(const tcp::endpoint& target, std::size_t bodySize, bool proxied, const Credentials& who);

struct Answer {
  std::size_t bodyBytes = 0;
  bool keptAlive = false;  // HTTP/1.1 without "Connection: close": the connection may carry another request
};

// Sends one request and reads its whole answer; fails unless the status is 200. `buf` is scratch space
// the caller keeps between requests.
awaitable<error_code> httpExchange(tcp::socket& s, const std::string& request, std::string& buf, Answer& answer);

}  // namespace loadgen
