#pragma once
#include <span>
#include <string_view>

namespace httpproxy {

// How many leading bytes of a body the sniffer looks at.
inline constexpr std::size_t sniffLength = 512;

// The Content-Type of unlabelled content judged from its first bytes by the WHATWG MIME Sniffing rules:
// HTML, XML, PDF, PostScript, byte-order marks, images, audio and video, fonts and archives by their
// signatures, then text/plain unless a binary byte shows up, else application/octet-stream.
std::string_view sniffContentType(std::span<const char> data);

}  // namespace httpproxy
