/*
 * Decides which targets go direct. The constructor cuts the list at its commas, and add sorts each
 * entry into the networks, addresses or name suffixes that bypass later searches. Both sides are
 * lower-cased first, so plain comparisons are enough.
 */
#include "httpproxy/upstream/no_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/ascii.hpp"

namespace httpproxy {
namespace {

namespace ip = boost::asio::ip;

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<ip::address> parseIp(std::string_view text) {
  boost::system::error_code ec;
  const auto a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

// Splits "host:port" and "[v6]:port"; a bare IPv6 address has no port.
void splitEntry(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    // What follows the bracket counts only after a colon: "[::1]:8080" gives "::1" and "8080",
    // "[::1]" an empty port.
    if (entry.substr(close + 1).starts_with(':')) port = entry.substr(close + 2);
    return;
  }
  const auto colon = entry.rfind(':');
  // A second colon means a bare IPv6 address, whose last group must not be taken for a port.
  if (colon == std::string_view::npos || entry.find(':') != colon) return;
  host = entry.substr(0, colon);
  port = entry.substr(colon + 1);
}

}  // namespace

NoProxy::NoProxy(std::string_view list) {
  // A "*" settles every later question, so the entries after it are not read.
  while (!list.empty() && !all_) {
    const auto comma = list.find(',');
    add(base::asciiLower(trim(list.substr(0, comma))));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

void NoProxy::add(std::string_view entry) {
  if (entry.empty()) return;
  if (entry == "*") {
    all_ = true;
    return;
  }
  if (entry.find('/') != std::string_view::npos) {
    if (const auto network = net::parseNetwork(entry)) networks_.push_back(*network);
    return;
  }
  std::string_view host, port;
  splitEntry(entry, host, port);
  if (host.empty()) return;
  if (const auto a = parseIp(host)) {
    addresses_.push_back({*a, std::string(port)});
    return;
  }
  // Leaves "*.example.com" as ".example.com", so both spellings are stored alike.
  if (host.starts_with("*.")) host.remove_prefix(1);
  Domain d{{}, !host.starts_with('.'), std::string(port)};
  if (d.alsoItself) d.suffix.push_back('.');
  d.suffix.append(host);
  domains_.push_back(std::move(d));
}

bool NoProxy::bypass(std::string_view hostText, std::string_view port) const {
  if (all_) return true;
  const std::string host = base::asciiLower(hostText);
  // Parsed addresses are compared, not text, so "0:0:0:0:0:0:0:1" matches an entry "::1". An
  // address that matches nothing here still goes on to the name entries.
  if (const auto a = parseIp(host)) {
    for (const auto& n : networks_)
      if (n.contains(*a)) return true;
    for (const auto& e : addresses_)
      if (e.ip == *a && (e.port.empty() || e.port == port)) return true;
  }
  return std::any_of(domains_.begin(), domains_.end(), [&](const Domain& d) {
    // With the suffix ".example.com", "a.example.com" matches and "badexample.com" does not, for
    // want of the dot; "example.com" equals the suffix past its dot and needs alsoItself.
    const bool named = host.ends_with(d.suffix) || (d.alsoItself && host == std::string_view(d.suffix).substr(1));
    return named && (d.port.empty() || d.port == port);
  });
}

}  // namespace httpproxy
