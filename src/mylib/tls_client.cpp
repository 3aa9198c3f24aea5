/*
 * Supplies the shared TLS client context and the SNI step that prepareTlsClient runs before a
 * handshake.
 */
#include "mylib/tls_client.hpp"

#include <boost/asio/ip/address.hpp>

namespace mylib {

boost::asio::ssl::context& tlsClientContext() {
  // Built by the first caller; concurrent first calls wait for that one initialization.
  static boost::asio::ssl::context ctx = [] {
    boost::asio::ssl::context c(boost::asio::ssl::context::tls_client);
    boost::system::error_code ec;
    c.set_default_verify_paths(ec);
    c.set_verify_mode(boost::asio::ssl::verify_peer, ec);
    return c;
  }();
  return ctx;
}

bool setServerName(SSL* ssl, const std::string& host) {
  boost::system::error_code literal;
  // A successful parse means host is an address literal, which counts as success with no name set.
  boost::asio::ip::make_address(host, literal);
  if (!literal) return true;  // SNI carries names only
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

}  // namespace mylib
