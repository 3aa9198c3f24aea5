#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// The node's destination policy: read once at start, then asked by every service for every address
// it is about to dial for a client.
namespace guard {

// Installs the policy written in value (RELAYNODE_DESTINATION_POLICY; null or blank: none, and every
// destination is allowed). Called once, before any service starts; the error's words when value is
// malformed.
std::string installDestinationPolicy(const char* value);

// True when the node may dial ip for a client. Without a policy always true.
bool destinationAllowed(const boost::asio::ip::address& ip);

// Logs that user was refused ip, once per user and address per minute however often it is tried.
void reportDenied(std::string_view user, const boost::asio::ip::address& ip, std::uint16_t port);

// Keeps the node's own addresses current while the node runs, when the policy names them.
boost::asio::awaitable<void> followOwnAddresses();

}  // namespace guard
