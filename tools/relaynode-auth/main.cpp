// relaynode-auth: the reference authorization service the node asks about every login it cannot answer
// from its cache, and the command that manages the accounts of its database. Usage, the accounts file
// and the database are described in README.md.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>

#include "accounts_command.hpp"
#include "base/output.hpp"
#include "base/spawn.hpp"
#include "net/address.hpp"
#include "net/listen.hpp"
#include "open_accounts.hpp"
#include "options.hpp"
#include "server.hpp"
#include "service.hpp"
#include "store_workers.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Lines queued for the output thread are written before the process ends.
int exitWith(int status) {
  base::flushOutput();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (!args.empty() && std::string_view(args.front()) == "accounts")
    return exitWith(authsvc::accountsCommand(args.subspan(1), argv[0]));
  auto parsed = authsvc::parseOptions(args);
  if (!parsed.options) {
    base::writeAll(2, parsed.error + "\n" + authsvc::usageText(argc > 0 ? argv[0] : "relaynode-auth"));
    return 2;
  }
  authsvc::Options options = std::move(*parsed.options);

  auto accounts = authsvc::openAccounts(options);
  if (!accounts) return exitWith(1);

  asio::io_context io(1);
  net::Listening listening = net::listenTcp(io.get_executor(), options.listen);
  if (!listening.acceptor) {
    base::logLine("Fatal >>> " + listening.error);
    return exitWith(1);
  }
  // Scripts that start us on port 0 learn the port from this line.
  base::printLine("relaynode-auth listening on " + net::endpointText(listening.acceptor->local_endpoint()) +
                     options.path);

  authsvc::StoreWorkers workers(std::move(accounts->stores));
  authsvc::Service service(std::move(options), *accounts->book, workers);
  base::spawnTask(io.get_executor(), authsvc::serve(std::move(*listening.acceptor), service));
  io.run();
  return 0;
}
