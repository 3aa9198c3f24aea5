#pragma once
#include <boost/asio/ip/address.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/network.hpp"

// Which destinations clients may have the node dial, as the operator wrote it in
// RELAYNODE_DESTINATION_POLICY, and the one decision every service asks of it.
namespace guard {

// Destinations named by one side of a policy.
struct Ranges {
  std::vector<net::Network> networks;
  bool self = false;  // the node's own addresses, and 0.0.0.0 and ::, which reach the host as well
};

struct DestinationPolicy {
  Ranges deny;
  Ranges allow;  // exceptions to deny
  bool namesSelf() const { return deny.self || allow.self; }
};

// The policy, or the words of what is wrong with the text. Text with nothing but separators in it
// is no policy at all (nullopt without an error).
struct ParsedPolicy {
  std::optional<DestinationPolicy> policy;
  std::string error;
};
ParsedPolicy parseDestinationPolicy(std::string_view text);

// The node's own addresses at one moment, kept in the form the decision compares.
class OwnAddresses {
 public:
  OwnAddresses() = default;
  explicit OwnAddresses(std::vector<boost::asio::ip::address> addresses);
  bool contains(const boost::asio::ip::address& ip) const;

 private:
  std::vector<boost::asio::ip::address> sorted_;
};

// True when ip may be dialled: no deny entry holds it, or an allow entry does. An IPv4-mapped IPv6
// address is judged as the IPv4 address it carries; an IPv6 scope id plays no part.
bool permits(const DestinationPolicy& policy, const OwnAddresses& own, const boost::asio::ip::address& ip);

}  // namespace guard
