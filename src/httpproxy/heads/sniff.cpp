/*
 * Guesses a Content-Type from the first bytes of a body. sniffContentType looks for HTML tags and
 * an XML declaration after leading white space, then runs the signature tables on the untrimmed
 * data with the MP4 test between them, and finally tells binary from text by control bytes. The
 * first match wins, so the order of tests is part of the result. Answers are views of string
 * literals and outlive the input.
 */
#include "httpproxy/heads/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace httpproxy {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view text = "text/plain; charset=utf-8";

bool isWhitespace(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A tag name, matched case-insensitively and closed by a blank or ">".
constexpr std::array<std::string_view, 17> htmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",  "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P", "<!--"};

bool htmlTag(Bytes data, std::string_view tag) {
  // One byte beyond the tag is needed for its closer, so data ending in "<B" does not match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    std::uint8_t b = data[i];
    // Clearing this bit turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
    // letter; "<" or "!" would be altered and fail.
    if (tag[i] >= 'A' && tag[i] <= 'Z') b &= 0xDF;
    if (b != std::uint8_t(tag[i])) return false;
  }
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

// Pattern bytes compared under a mask of the same length; 0 in the mask means "any byte".
struct Masked {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool matches(Bytes data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  // Only the data is masked, so a pattern must hold 0 wherever its mask does or it can never
  // match.
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if ((data[i] & std::uint8_t(mask[i])) != std::uint8_t(pattern[i])) return false;
  return true;
}

using namespace std::string_view_literals;

// Exact signatures carry an all-ones mask; the RIFF/FORM containers skip their length field.
const Masked signatures[] = {
    {"%PDF-", "\xFF\xFF\xFF\xFF\xFF", "application/pdf"},
    {"%!PS-Adobe-", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "application/postscript"},
    {"\xFE\xFF", "\xFF\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "\xFF\xFF", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "\xFF\xFF\xFF", text},
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF", "image/x-icon"},
    {"BM", "\xFF\xFF", "image/bmp"},
    {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "image/png"},
    {"\xFF\xD8\xFF", "\xFF\xFF\xFF", "image/jpeg"},
    {".snd", "\xFF\xFF\xFF\xFF", "audio/basic"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF", "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

// Patterns with zero bytes need the sv suffix or an explicit length: a plain literal ends at its
// first zero, and an empty pattern matches everything. The second row skips 34 bytes and looks for
// "LP" at offset 34.
const Masked afterMp4[] = {
    {"\x1A\x45\xDF\xA3", "\xFF\xFF\xFF\xFF", "video/webm"},
    {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36),
     std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 36),
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF", "font/ttf"},
    {"OTTO", "\xFF\xFF\xFF\xFF", "font/otf"},
    {"ttcf", "\xFF\xFF\xFF\xFF", "font/collection"},
    {"wOFF", "\xFF\xFF\xFF\xFF", "font/woff"},
    {"wOF2", "\xFF\xFF\xFF\xFF", "font/woff2"},
    {"\x1F\x8B\x08", "\xFF\xFF\xFF", "application/x-gzip"},
    {"PK\x03\x04", "\xFF\xFF\xFF\xFF", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "\xFF\xFF\xFF\xFF", "application/wasm"},
};

// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool mp4(Bytes data) {
  // Room for the box size, "ftyp" and the first brand, four bytes each.
  if (data.size() < 12) return false;
  // The size is big-endian: 00 00 00 18 gives 24.
  const std::size_t box = std::size_t(data[0]) << 24 | std::size_t(data[1]) << 16 | std::size_t(data[2]) << 8 | data[3];
  // The whole box must lie within the sniffed bytes. A size of 0 passes here, but the loop then
  // finds nothing.
  if (data.size() < box || box % 4 != 0 || !matches(data.subspan(4), "ftyp", "\xFF\xFF\xFF\xFF")) return false;
  // A box of 24 has its brands at 8, 16 and 20. Three characters are compared, so "mp41" and
  // "mp42" both match.
  for (std::size_t at = 8; at < box; at += 4) {
    if (at == 12) continue;  // the major brand's version
    if (matches(data.subspan(at), "mp4", "\xFF\xFF\xFF")) return true;
  }
  return false;
}

// Returns the first matching row in table order, or null; the pointer refers to the table itself.
const Masked* firstMatch(Bytes data, std::span<const Masked> table) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const Masked& m) { return matches(data, m.pattern, m.mask); });
  return it == table.end() ? nullptr : &*it;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, as are bytes from
// 0x20 up, so UTF-8 text does not count as binary.
bool binaryByte(std::uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string_view sniffContentType(std::span<const char> raw) {
  // Read as unsigned because char may be signed, which would break comparisons with bytes above
  // 0x7F.
  Bytes data(reinterpret_cast<const std::uint8_t*>(raw.data()), std::min(raw.size(), sniffLength));
  // Empty or all-blank input leaves nothing after trimming and ends as plain text.
  const auto firstNonWhitespace = std::find_if_not(data.begin(), data.end(), isWhitespace) - data.begin();
  const Bytes trimmed = data.subspan(firstNonWhitespace);

  for (const auto tag : htmlTags)
    if (htmlTag(trimmed, tag)) return html;
  if (matches(trimmed, "<?xml", "\xFF\xFF\xFF\xFF\xFF")) return "text/xml; charset=utf-8";
  // Signatures must start at the very first byte: a blank before "%PDF-" prevents the match, while
  // one before "<html>" does not.
  if (const Masked* m = firstMatch(data, signatures)) return m->type;
  if (mp4(data)) return "video/mp4";
  if (const Masked* m = firstMatch(data, afterMp4)) return m->type;
  return std::any_of(trimmed.begin(), trimmed.end(), binaryByte) ? "application/octet-stream" : text;
}

}  // namespace httpproxy
