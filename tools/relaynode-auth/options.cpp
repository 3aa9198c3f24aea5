/*
 * Turns the command line into checked Options, or into the message for the first problem found.
 * The loop only stores texts; after it the key falls back to the environment, and the rules that
 * span several options are applied. The listen address is parsed last, since whether it is
 * acceptable depends on -public, which may come anywhere among the arguments.
 */
#include "options.hpp"

#include <cstdlib>

#include "loopback.hpp"
#include "net/address.hpp"

namespace authsvc {
namespace {

namespace ip = boost::asio::ip;

// "host:port" with an IP literal host; IPv6 in brackets. Port 0 lets the system choose (tests do).
std::optional<ip::tcp::endpoint> parseEndpoint(std::string_view text) {
  const auto hp = net::splitHostPort(text);
  if (!hp) return std::nullopt;
  // Port 0 is accepted here on its own; other ports go through net::parsePort.
  const auto port = hp->port == "0" ? std::optional<std::uint16_t>(0) : net::parsePort(hp->port);
  boost::system::error_code bad;
  const auto address = ip::make_address(hp->host, bad);
  if (!port || bad) return std::nullopt;
  return ip::tcp::endpoint(address, *port);
}

}  // namespace

// Keeps everything up to the last slash: "/api/auth" gives "/api/usage" and "/auth" gives
// "/usage".
std::string usagePath(std::string_view queryPath) {
  return std::string(queryPath.substr(0, queryPath.rfind('/') + 1)) + "usage";
}

OptionsResult parseOptions(std::span<const char* const> args) {
  Options o;
  std::string listen = "127.0.0.1:7788";
  bool publicListen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Reduces "--db" to "-db", so both spellings share the code below. A lone "-" or "--" is then
    // too short and is refused.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg.size() < 2 || arg.front() != '-') return {std::nullopt, "unexpected argument: " + std::string(arg)};
    arg.remove_prefix(1);
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // With a value attached, as in -public=1, this does not match and the argument ends up as an
    // unknown option.
    if (arg == "public" && !inlineValue) {
      publicListen = true;
      continue;
    }
    std::string* target = arg == "listen" ? &listen : arg == "key" ? &o.key : arg == "accounts" ? &o.accounts
                        : arg == "db" ? &o.db : arg == "path" ? &o.path : nullptr;
    if (!target) return {std::nullopt, "unknown option: -" + std::string(arg)};
    // The next argument is taken as the value even if it starts with a dash: "-key -public" sets
    // the key to "-public". A repeated option overwrites the earlier value.
    if (inlineValue) {
      *target = *inlineValue;
    } else if (i + 1 < args.size()) {
      *target = args[++i];
    } else {
      return {std::nullopt, "option needs a value: -" + std::string(arg)};
    }
  }
  // The command line wins. An empty value, as in "-key=", counts as not given and lets the
  // environment supply the key.
  if (const char* key = std::getenv("RELAYNODE_AUTH_KEY"); o.key.empty() && key) o.key = key;
  if (o.key.empty()) return {std::nullopt, "-key is required (or RELAYNODE_AUTH_KEY in the environment)"};
  if (o.accounts.empty() && o.db.empty()) return {std::nullopt, "-accounts is required, or -db"};
  if (!o.accounts.empty() && !o.db.empty())
    return {std::nullopt, "-accounts and -db exclude each other; load a file into a database with: accounts import"};
  if (!o.path.starts_with('/')) return {std::nullopt, "-path must start with /"};
  if (o.path == "/stats") return {std::nullopt, "-path /stats is taken by the statistics endpoint"};
  // A path whose last segment is already "usage" maps to itself, which would leave the two
  // endpoints on one path.
  if (usagePath(o.path) == o.path) return {std::nullopt, "-path " + o.path + " is taken by the usage endpoint"};
  const auto endpoint = parseEndpoint(listen);
  if (!endpoint) return {std::nullopt, "-listen wants ip:port, got " + listen};
  // Whoever reaches the service can try passwords against it: serving beyond this host is a choice.
  if (!publicListen && !isLoopback(endpoint->address()))
    return {std::nullopt, "-listen " + listen + " is not a loopback address; add -public to allow it"};
  o.listen = *endpoint;
  return {std::move(o), {}};
}

std::string usageText(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -accounts file\n"
         "        accounts file, re-read when it changes (this or -db)\n"
         "  -db url\n"
         "        accounts database: an SQLite file path or a postgresql:// URL (this or -accounts)\n"
         "  -key text\n"
         "        XXTEA key shared with the nodes (required; or RELAYNODE_AUTH_KEY in the environment)\n"
         "  -listen ip:port\n"
         "        listen address (default 127.0.0.1:7788)\n"
         "  -path path\n"
         "        path of the account query (default /api/auth); usage reports go to its sibling usage\n"
         "  -public\n"
         "        allow a -listen address that is not loopback\n"
         "\nAccounts of a database: " + std::string(program) +
         " accounts -db url add|change|password|remove|import|list|quota|usage ...\n";
}

}  // namespace authsvc
