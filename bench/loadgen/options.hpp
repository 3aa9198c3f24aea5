#pragma once
// The command line of the load generator: a mode, then --name value pairs.
#include "route.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace loadgen {

struct Options {
  std::string mode;  // bulk, paced, churn, logins, idle, udp, gets
  Route route;
  std::uint16_t servePort = 0;       // the own TCP target server; fixed when a forwarder points at it
  std::string udpEchoIp = "127.0.0.2";  // not the client's IP: a proxy tells its client's datagrams by IP
  int pid = 0;                       // the server under test, for CPU and memory figures
  int authPid = 0;                   // logins: the node's authorization service, for its CPU
  double timeoutSeconds = 5;         // for opening one stream or association
  // bulk and paced
  int streams = 1;
  bool upload = false;
  double warmupSeconds = 0.5;
  double seconds = 3;
  std::uint64_t bytes = 0;  // stop early once this many arrived (0: run for `seconds`)
  double kbps = 0;          // paced: the account's speed in KB/s
  // churn and logins
  int clients = 64;
  // logins: accounts named by --user with a number appended, firstAccount to firstAccount + accounts - 1
  int accounts = 1000;
  int firstAccount = 1;
  int logins = 0;  // logins in all, going round the accounts (0: one per account)
  // idle
  int relays = 2000;
  double settleSeconds = 1;
  int sources = 0;          // connect from 127.0.0.11 to 127.0.0.(10 + sources) in turn (0: the kernel's choice)
  int targets = 1;          // the far ends listen on this many ports, taken in turn
  double holdSeconds = 0;   // keep the relays this long after the report, or until the process is ended
  bool clientClosesFirst = false;  // churn: the client closes once it has its echo, the target waits for it
  bool keptAlive = false;  // idle through an HTTP proxy: clients kept alive after one request, not tunnels
  // gets
  std::size_t body = 100;  // bytes in each answer's body
  // udp
  int payload = 64;
  int assocs = 1;
  int window = 0;  // datagrams in flight per association (0: by association count)

  std::chrono::milliseconds openLimit() const {
    return std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  }
};

// Parses argv; on a mistake prints the usage to standard error and returns nothing.
std::optional<Options> parseOptions(int argc, char** argv);

}  // namespace loadgen
