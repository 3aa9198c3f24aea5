#pragma once
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace authsvc {

struct Options {
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::make_address_v4("127.0.0.1"), 7788};
  std::string key;
  std::string accounts;  // the accounts file, or empty when -db names the database
  std::string db;
  std::string path = "/api/auth";
};

// The path of the usage endpoint: the account query's path with its last segment replaced by "usage".
std::string usagePath(std::string_view queryPath);

// Options, or the message to print before exiting with status 2.
struct OptionsResult {
  std::optional<Options> options;
  std::string error;
};

// Parses the arguments after the program name: "-name value", "-name=value" (or with "--"), "-public".
// Without -key the key comes from the environment variable RELAYNODE_AUTH_KEY, so a service manager can
// keep it off the command line, where every local user could read it.
OptionsResult parseOptions(std::span<const char* const> args);

std::string usageText(std::string_view program);

}  // namespace authsvc
