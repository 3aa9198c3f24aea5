#pragma once
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "base/gauges.hpp"
#include "httpserver/deadline.hpp"
#include "httpserver/drain.hpp"
#include "httpserver/server.hpp"

namespace httpserver {

// One accepted client from its accept to its end. Between requests it is all the connection holds,
// besides one wait for readability: no task, no parser, no buffer. A small heap object that moves
// between that wait and the task serving its requests, so a kept-alive client costs little while idle.
struct Client {
  Client(tcp::socket socket, std::shared_ptr<const Handler> handler, Limits limits, std::shared_ptr<void> keep);

  base::ConnectionGauge gauge;  // first in, last out: counts until the socket is closed (a tunnel counts itself)
  Connection conn;
  std::shared_ptr<const Handler> handler;
  Limits limits;
  std::shared_ptr<void> keep;
  std::optional<Clock::time_point> headDue;  // of the request in hand
  std::optional<IdleWait> idle;               // while a client served before waits for its next request
};
using ClientPtr = std::unique_ptr<Client>;

// Waits until the client sends or goes away, then serves it with serveRequests; ends it instead when it
// went away or the deadline passed. A client served before stops waiting once the node drains.
void awaitRequest(ClientPtr c, std::optional<Clock::time_point> deadline, bool served);

// Serves the requests the client has sent, then waits for its next one with awaitRequest once nothing
// of it is left unread, or ends the connection.
asio::awaitable<void> serveRequests(ClientPtr c, bool served);

// Ends the connection: at once, or gently while the node drains.
void finish(ClientPtr c);

}  // namespace httpserver
