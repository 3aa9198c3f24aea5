#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <string>

namespace mylib {

// The one TLS client context of the process: the system's trusted roots, peers verified. Loading the
// trust store per connection would cost more than most exchanges.
boost::asio::ssl::context& tlsClientContext();

bool setServerName(SSL* ssl, const std::string& host);

// Readies a client stream for the handshake with host: SNI for names (an address literal is checked
// against the certificate's IP entries instead) and the host-name check. False if SNI cannot be set.
template <class Stream>
bool prepareTlsClient(boost::asio::ssl::stream<Stream>& stream, const std::string& host) {
  if (!setServerName(stream.native_handle(), host)) return false;
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return true;
}

}  // namespace mylib
