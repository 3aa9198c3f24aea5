#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace socks5 {

// An association's dstMap: destination address text -> the header of the client's first datagram to it.
// The first header used for an address wins while the address is remembered. It holds at most `limit`
// destinations: a client that sends to one more forgets the one it has sent to least recently, so a
// client cycling through destinations cannot grow the node's memory, while the ones it keeps talking to
// stay.
class DestinationHeaders {
 public:
  static constexpr std::size_t kLimit = 1024;
  explicit DestinationHeaders(std::size_t limit = kLimit) : limit_(limit) {}

  // A client datagram to destination with this header.
  void sentTo(const std::string& destination, std::span<const std::uint8_t> header);
  // The header for a reply from source; null when the client never sent there (or it was forgotten).
  const std::vector<std::uint8_t>* find(const std::string& source) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<std::uint8_t> header;
    std::list<std::string>::iterator use;
  };
  const std::size_t limit_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recency_;  // most recently sent to first
};

}  // namespace socks5
