// relaynode-auth: the reference authorization service the node asks about every login it cannot answer
// from its cache, and the command that manages the accounts of its database. Usage, the accounts file
// and the database are described in README.md.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>

#include "accounts_command.hpp"
#include "open_accounts.hpp"
#include "options.hpp"
#include "runtime/output.hpp"
#include "runtime/spawn.hpp"
#include "server.hpp"
#include "service.hpp"
#include "store_workers.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::optional<tcp::acceptor> openAcceptor(asio::io_context& io, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    runtime::logLine("Fatal >>> listen on " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                     ": " + ec.message());
    return std::nullopt;
  }
  return acceptor;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (!args.empty() && std::string_view(args.front()) == "accounts")
    return authsvc::accountsCommand(args.subspan(1), argv[0]);
  auto parsed = authsvc::parseOptions(args);
  if (!parsed.options) {
    runtime::writeAll(2, parsed.error + "\n" + authsvc::usageText(argc > 0 ? argv[0] : "relaynode-auth"));
    return 2;
  }
  authsvc::Options options = std::move(*parsed.options);

  auto accounts = authsvc::openAccounts(options);
  if (!accounts) return 1;

  asio::io_context io(1);
  auto acceptor = openAcceptor(io, options.listen);
  if (!acceptor) return 1;
  const tcp::endpoint bound = acceptor->local_endpoint();
  // Scripts that start us on port 0 learn the port from this line.
  runtime::printLine("relaynode-auth listening on " + bound.address().to_string() + ":" +
                     std::to_string(bound.port()) + options.path);

  authsvc::StoreWorkers workers(std::move(accounts->stores));
  authsvc::Service service(std::move(options), *accounts->book, workers);
  runtime::spawnTask(io.get_executor(), authsvc::serve(std::move(*acceptor), service));
  io.run();
  return 0;
}
