/*
 * Keeps a map of headers and a list of the same destinations in order of use. Each map entry
 * stores its list position, so both must be changed together. Lookups for replies do not refresh
 * the order.
 */
#include "socks5/destination_headers.hpp"

namespace socks5 {

void DestinationHeaders::sentTo(const std::string& destination, std::span<const std::uint8_t> header) {
  if (const auto it = entries_.find(destination); it != entries_.end()) {
    // Relinks the node in place, so the stored iterator stays valid.
    recency_.splice(recency_.begin(), recency_, it->second.use);
    return;
  }
  if (entries_.size() == limit_) {
    entries_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(destination);
  entries_.emplace(destination, Entry{{header.begin(), header.end()}, recency_.begin()});
}

const std::vector<std::uint8_t>* DestinationHeaders::find(const std::string& source) const {
  const auto it = entries_.find(source);
  return it == entries_.end() ? nullptr : &it->second.header;
}

}  // namespace socks5
