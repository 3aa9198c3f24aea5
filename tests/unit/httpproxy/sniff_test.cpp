// Content-Type sniffing of unlabelled bodies from their first bytes.
#include <gtest/gtest.h>

#include <string>

#include "httpproxy/heads/sniff.hpp"

namespace {

using namespace std::string_literals;

std::string_view sniff(const std::string& s) { return httpproxy::sniffContentType(s); }

TEST(Sniff, Table) {
  const std::string html = "text/html; charset=utf-8", text = "text/plain; charset=utf-8",
                    binary = "application/octet-stream";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", text},
      {"Hello, world", text},
      {"407 Proxy Authentication Required", text},
      {" \t\r\n<!DOCTYPE html><html>", html},
      {"<HtMl>", html},
      {"<html lang=en>", html},
      {"<htmlx>", text},               // a tag needs a blank or ">" after its name
      {"<html", text},
      {"<br/>", text},
      {"<br>", html},
      {"<!-- c -->", html},
      {"<p>", html},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", text},            // binary signatures do not skip white space
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", text},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"BMxxxx", "image/bmp"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x20\x30\x40WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x20\x30\x40" "AVI LIST"s, "video/avi"},
      {"FORM\x01\x02\x03\x04" "AIFF"s, "audio/aiff"},
      {"ID3\x04", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {".snd\x00"s, "audio/basic"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x00\x00\x00\x18" "ftypisom\x00\x00\x00\x00isomiso2"s, binary},  // no mp4 brand
      {"\x1A\x45\xDF\xA3\x01", "video/webm"},
      {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"OTTO\x00"s, "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00" "asm\x01"s, "application/wasm"},
      {"line\x1Bwith escape", text},    // ESC is allowed in text
      {"tab\tform\x0C", text},
      {"nul\x00"s, binary},
      {"ctl\x1F", binary},
      {"vt\x0B", binary},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(sniff(data), want) << data;
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  const std::string lead(httpproxy::sniffLength, 'a');
  EXPECT_EQ(sniff(lead + "\x01"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniff(lead.substr(1) + "\x01"), "application/octet-stream");
  EXPECT_EQ(sniff(std::string(httpproxy::sniffLength - 3, ' ') + "<p>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniff(std::string(httpproxy::sniffLength - 2, ' ') + "<p>"), "text/plain; charset=utf-8");
}

}  // namespace
