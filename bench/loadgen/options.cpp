/*
 * Turns the command line into an Options value through a table that maps each option name to a
 * small function storing its value. Parsing takes the mode first, then walks the rest in pairs,
 * looking each name up and calling its function. Bad input of every kind, from an unknown name to
 * a malformed number, is raised as an exception and ends in one handler that prints the reason and
 * the usage. Options that are not given keep the defaults of the struct.
 */
#include "options.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

namespace loadgen {
namespace {

const char* usage =
    "usage: loadgen MODE [--socks|--http HOST:PORT --user U --pass P | --forward HOST:PORT] [options]\n"
    "modes: bulk    --streams N --dir up|down --seconds S [--bytes B] [--warmup S]\n"
    "       paced   --kbps K --dir up|down --seconds S [--warmup S]\n"
    "       churn   --clients C --seconds S [--close target|client]  (who closes first; target by default)\n"
    "       logins  --accounts N [--first-account I] [--logins L] --clients C [--auth-pid PID]\n"
    "               (users: --user + number; L logins go round the N accounts, one each by default)\n"
    "       idle    --relays K [--settle S] [--kept-alive 1] [--sources N] [--targets T] [--hold S]\n"
    "               (opens until the first failure or K, from N loopback addresses to T far-end ports;\n"
    "               holds them S seconds after the report)\n"
    "       gets    --clients C --body BYTES --seconds S  (GET requests over kept-alive connections)\n"
    "       udp     --payload BYTES --assocs A --seconds S [--window W] [--udp-echo-ip IP]\n"
    "common: --pid PID (server under test: CPU and RSS)  --serve-port P  --timeout S\n"
    "without --socks, --http or --forward the clients reach the target directly; --http tunnels with\n"
    "CONNECT, except in gets, whose requests the proxy forwards.\n";

// Splits at the last colon, so an IPv6 address needs no brackets: "::1:1080" gives ::1 and 1080.
// The host must be a numeric address, since make_address resolves no names and throws on one.
tcp::endpoint parseEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("HOST:PORT expected: " + text);
  return {asio::ip::make_address(text.substr(0, colon)), std::uint16_t(std::stoi(text.substr(colon + 1)))};
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  using Set = std::function<void(const std::string&)>;
  // The functions write into `o` by reference, so the table must not outlive this call. Options
  // apply in command-line order and a repeated one overwrites the earlier value; --socks, --http
  // and --forward share one route, so the last of them decides both its kind and its hop.
  const std::map<std::string, Set> setters{
      {"--socks", [&](auto& v) { o.route.kind = Route::Kind::socks5, o.route.hop = parseEndpoint(v); }},
      {"--http", [&](auto& v) { o.route.kind = Route::Kind::http, o.route.hop = parseEndpoint(v); }},
      {"--forward", [&](auto& v) { o.route.kind = Route::Kind::forwarder, o.route.hop = parseEndpoint(v); }},
      {"--user", [&](auto& v) { o.route.who.user = v; }},
      {"--pass", [&](auto& v) { o.route.who.pass = v; }},
      {"--serve-port", [&](auto& v) { o.servePort = std::uint16_t(std::stoi(v)); }},
      {"--udp-echo-ip", [&](auto& v) { o.udpEchoIp = v; }},
      {"--pid", [&](auto& v) { o.pid = std::stoi(v); }},
      {"--auth-pid", [&](auto& v) { o.authPid = std::stoi(v); }},
      {"--accounts", [&](auto& v) { o.accounts = std::stoi(v); }},
      {"--first-account", [&](auto& v) { o.firstAccount = std::stoi(v); }},
      {"--logins", [&](auto& v) { o.logins = std::stoi(v); }},
      {"--timeout", [&](auto& v) { o.timeoutSeconds = std::stod(v); }},
      {"--streams", [&](auto& v) { o.streams = std::stoi(v); }},
      {"--dir", [&](auto& v) {
         // Checked here because the flag keeps only whether it was "up"; a misspelt direction
         // would otherwise pass as "down".
         if (v != "up" && v != "down") throw std::invalid_argument("--dir up|down");
         o.upload = v == "up";
       }},
      {"--warmup", [&](auto& v) { o.warmupSeconds = std::stod(v); }},
      {"--seconds", [&](auto& v) { o.seconds = std::stod(v); }},
      {"--bytes", [&](auto& v) { o.bytes = std::stoull(v); }},
      {"--kbps", [&](auto& v) { o.kbps = std::stod(v); }},
      {"--clients", [&](auto& v) { o.clients = std::stoi(v); }},
      {"--relays", [&](auto& v) { o.relays = std::stoi(v); }},
      {"--settle", [&](auto& v) { o.settleSeconds = std::stod(v); }},
      {"--sources", [&](auto& v) { o.sources = std::stoi(v); }},
      {"--targets", [&](auto& v) { o.targets = std::max(1, std::stoi(v)); }},
      {"--hold", [&](auto& v) { o.holdSeconds = std::stod(v); }},
      {"--kept-alive", [&](auto& v) { o.keptAlive = v == "1"; }},
      {"--close", [&](auto& v) {
         // As with --dir, a typing error would otherwise silently select the default side.
         if (v != "target" && v != "client") throw std::invalid_argument("--close target|client");
         o.clientClosesFirst = v == "client";
       }},
      {"--body", [&](auto& v) { o.body = std::stoull(v); }},
      {"--payload", [&](auto& v) { o.payload = std::stoi(v); }},
      {"--assocs", [&](auto& v) { o.assocs = std::stoi(v); }},
      {"--window", [&](auto& v) { o.window = std::stoi(v); }},
  };
  // Covers the setters too: stoi and stod throw on text that is no number or is out of range, and
  // make_address throws on a bad host.
  try {
    if (argc < 2) throw std::invalid_argument("no mode");
    // Any word is accepted as the mode here; it is only stored.
    o.mode = argv[1];
    for (int i = 2; i < argc; i += 2) {
      const auto it = setters.find(argv[i]);
      // The second test catches a name at the end without its value. With `udp --seconds 3 --pid`,
      // argc is 5, and at i = 4 the value would be argv[5], so --pid is reported.
      if (it == setters.end() || i + 1 >= argc) throw std::invalid_argument(std::string("bad option ") + argv[i]);
      it->second(argv[i + 1]);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n" << usage;
    // The partly filled Options is dropped, so a caller sees either a fully parsed command line or
    // nothing.
    return std::nullopt;
  }
  return o;
}

}  // namespace loadgen
