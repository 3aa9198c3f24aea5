/*
 * Parses the command line into a Settings value and holds the one the process uses. A single
 * table, kFlags, drives both the parser and the usage listing, so an entry there is accepted and
 * listed alike. parseSettings changes only a local copy and returns either that or an error text;
 * nothing takes effect until installSettings stores it for settings() to read.
 */
#include "runtime/settings.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/quote.hpp"

namespace runtime {

namespace {

struct Flag {
  std::string_view name;
  std::string_view help;
  // A pointer to member lets one assignment in parseSettings serve every text setting.
  std::string Settings::*text;  // null for the one boolean
};

// In name order, as the usage listing shows them.
constexpr std::array<Flag, 11> kFlags{{
    {"auth", "auth url", &Settings::auth},
    {"authkey", "auth key shared with the authorization service", &Settings::authkey},
    {"httpListen", "http proxy listen", &Settings::httpListen},
    {"httpListen2", "http proxy listen2", &Settings::httpListen2},
    {"listen", "socks5 proxy listen", &Settings::listen},
    {"listen2", "socks5 proxy listen2", &Settings::listen2},
    {"odev", "outgoing interface", &Settings::odev},
    {"outip", "outgoing ip address", &Settings::outip},
    {"verbose", "verbose output", nullptr},
    {"webman", "listen on web manager address", &Settings::webman},
    {"webpass", "web manager password", &Settings::webpass},
}};

const Flag* findFlag(std::string_view name) {
  auto it = std::find_if(kFlags.begin(), kFlags.end(), [&](const Flag& f) { return f.name == name; });
  return it == kFlags.end() ? nullptr : &*it;
}

std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view on : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == on) return true;
  for (std::string_view off : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == off) return false;
  return std::nullopt;
}

ParseResult failure(std::string_view program, std::string message) {
  message.push_back('\n');
  return {std::nullopt, message + usageText(program)};
}

Settings& installed() {
  static Settings s;
  return s;
}

}  // namespace

std::string usageText(std::string_view program) {
  // An untouched Settings supplies the defaults shown, so the listing follows the initializers in
  // the struct.
  static const Settings defaults;
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const Flag& f : kFlags) {
    out += "  -" + std::string(f.name);
    if (f.text) out += " string";
    out += "\n    \t" + std::string(f.help);
    if (f.text && !(defaults.*f.text).empty()) out += " (default " + base::quote(defaults.*f.text) + ")";
    out += "\n";
  }
  return out;
}

ParseResult parseSettings(std::string_view program, std::span<const char* const> args) {
  Settings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Parsing stops here without an error, and the remaining arguments are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-setting, or a lone dash
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the settings
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failure(program, "bad flag syntax: " + std::string(arg));

    std::optional<std::string_view> value;
    // The first '=' splits, so "-webpass=a=b" gives the value "a=b". "-webpass=" gives an empty
    // value, which differs from having none and does not consume the next argument.
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = findFlag(name);
    if (!flag) {
      // Checked only after the table lookup fails; asking for help returns the listing without an
      // error line, and still no settings.
      if (name == "h" || name == "help") return {std::nullopt, usageText(program)};
      return failure(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!flag->text) {
      // A boolean never takes the next argument: in "-verbose false" the word "false" is the first
      // non-setting and ends parsing, while "-verbose=false" turns it off.
      if (!value) {
        s.verbose = true;
        continue;
      }
      auto b = parseBool(*value);
      if (!b)
        return failure(program, "invalid boolean value " + base::quote(*value) + " for -" + std::string(name) +
                                    ": parse error");
      s.verbose = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure(program, "flag needs an argument: -" + std::string(name));
      // Taken whatever it looks like: "-odev -verbose" sets odev to "-verbose". The increment
      // keeps the loop from reading it again as a setting.
      value = args[++i];
    }
    // A repeated setting overwrites the earlier one, so the last wins.
    s.*(flag->text) = std::string(*value);
  }
  return {std::move(s), {}};
}

const Settings& settings() { return installed(); }

// Assigns into the object that settings() refers to, without a lock, so it must run before other
// threads read it.
void installSettings(Settings s) { installed() = std::move(s); }

}  // namespace runtime
