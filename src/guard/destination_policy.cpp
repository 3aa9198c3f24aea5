#include "guard/destination_policy.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "net/address.hpp"

namespace guard {

namespace ip = boost::asio::ip;

namespace {

struct Word {
  std::string_view name;
  std::array<std::string_view, 6> networks;  // empty ones unused
};

// RFC 1918 and RFC 6598 (carrier-grade NAT, where some clouds keep their metadata service), RFC 4193
// unique local fc00::/7 with the deprecated site-local fec0::/10 beside it.
constexpr std::array<Word, 3> kWords{{
    {"loopback", {"127.0.0.0/8", "::1/128"}},
    {"link-local", {"169.254.0.0/16", "fe80::/10"}},
    {"private", {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "fc00::/7", "fec0::/10"}},
}};

constexpr std::string_view kKnownWords = "loopback, link-local, private, self";

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

// What is compared: IPv4 for an IPv4-mapped address, and no scope id.
ip::address comparable(const ip::address& a) {
  const ip::address plain = net::unmapped(a);
  if (plain.is_v4()) return plain;
  return ip::address_v6(plain.to_v6().to_bytes());
}

// An IPv4-mapped block of at least /96 is the IPv4 block it carries, since addresses are compared
// unmapped.
net::Network comparable(net::Network n) {
  if (n.base.is_v6() && n.base.to_v6().is_v4_mapped() && n.prefix >= 96) return {comparable(n.base), n.prefix - 96};
  n.base = comparable(n.base);
  return n;
}

// One entry into ranges; the error's words when it is none of the known forms.
std::string addEntry(std::string_view entry, Ranges& ranges) {
  if (entry == "self") {
    ranges.self = true;
    return {};
  }
  for (const Word& w : kWords) {
    if (entry != w.name) continue;
    for (std::string_view n : w.networks)
      if (!n.empty()) ranges.networks.push_back(*net::parseNetwork(n));
    return {};
  }
  std::optional<net::Network> network;
  if (entry.find('/') != std::string_view::npos) {
    network = net::parseNetwork(entry);
  } else {
    boost::system::error_code ec;
    const auto a = ip::make_address(std::string(entry), ec);
    if (!ec) network = net::Network{a, a.is_v4() ? 32u : 128u};
  }
  if (!network)
    return quoted(entry) + " is not an address, an address/prefix network or one of " + std::string(kKnownWords);
  // A typo such as 10.1.0.0/8 would quietly widen the block; an allowed block most of all.
  if (network->hasHostBits()) return quoted(entry) + " has bits set past its prefix length";
  ranges.networks.push_back(comparable(*network));
  return {};
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

}  // namespace

ParsedPolicy parseDestinationPolicy(std::string_view text) {
  DestinationPolicy policy;
  Ranges* side = nullptr;
  std::string_view sideWord;
  bool sideNamesSome = true, anyToken = false;
  const auto sideIsEmpty = [&] { return quoted(sideWord) + " names no destination"; };
  while (!text.empty()) {
    const auto start = std::find_if_not(text.begin(), text.end(), isSeparator);
    const auto end = std::find_if(start, text.end(), isSeparator);
    const std::string_view token(start, end);
    text.remove_prefix(end - text.begin());
    if (token.empty()) continue;
    anyToken = true;
    if (token == "deny" || token == "allow") {
      if (!sideNamesSome) return {std::nullopt, sideIsEmpty()};
      side = token == "deny" ? &policy.deny : &policy.allow;
      sideWord = token;
      sideNamesSome = false;
      continue;
    }
    if (!side) return {std::nullopt, quoted(token) + " comes before \"deny\" or \"allow\""};
    if (auto error = addEntry(token, *side); !error.empty()) return {std::nullopt, std::move(error)};
    sideNamesSome = true;
  }
  if (!anyToken) return {};
  if (!sideNamesSome) return {std::nullopt, sideIsEmpty()};
  // Allow entries only make exceptions; alone they would look like a whitelist and protect nothing.
  if (policy.deny.networks.empty() && !policy.deny.self)
    return {std::nullopt, "\"allow\" makes exceptions to \"deny\", and nothing is denied"};
  return {std::move(policy), {}};
}

OwnAddresses::OwnAddresses(std::vector<ip::address> addresses) : sorted_(std::move(addresses)) {
  for (auto& a : sorted_) a = comparable(a);
  std::sort(sorted_.begin(), sorted_.end());
  sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
}

bool OwnAddresses::contains(const ip::address& a) const {
  return std::binary_search(sorted_.begin(), sorted_.end(), comparable(a));
}

namespace {

bool holds(const Ranges& ranges, const OwnAddresses& own, const ip::address& a) {
  if (ranges.self && (a.is_unspecified() || own.contains(a))) return true;
  return std::any_of(ranges.networks.begin(), ranges.networks.end(),
                     [&](const net::Network& n) { return n.contains(a); });
}

}  // namespace

bool permits(const DestinationPolicy& policy, const OwnAddresses& own, const ip::address& destination) {
  const ip::address a = comparable(destination);
  return !holds(policy.deny, own, a) || holds(policy.allow, own, a);
}

}  // namespace guard
