#pragma once
#include <optional>
#include <span>
#include <string>

namespace runtime {

// Command-line settings; written once at start, read-only afterwards.
struct Settings {
  std::string listen = "0.0.0.0:10249";
  std::string listen2 = "0.0.0.0:8888";
  std::string httpListen = "0.0.0.0:10248";
  std::string httpListen2 = "0.0.0.0:9999";
  std::string webman = "0.0.0.0:81";
  std::string outip;  // accepted and ignored: traffic leaves from the address the client reached
  std::string odev;   // accepted and ignored
  bool verbose = false;
  std::string auth = "http://127.0.0.1:7788/api/auth";
  std::string webpass;
  std::string authkey;
};

// The outcome of parsing: settings, or the text to print on standard error before exiting with status 2.
struct ParseResult {
  std::optional<Settings> settings;
  std::string errorOutput;
};

// Parses the arguments after the program name; program is argv[0] as invoked, for the usage listing.
ParseResult parseSettings(std::string_view program, std::span<const char* const> args);

// The usage listing, "Usage of <program>:" and one entry per setting in name order.
std::string usageText(std::string_view program);

const Settings& settings();
void installSettings(Settings s);

}  // namespace runtime
