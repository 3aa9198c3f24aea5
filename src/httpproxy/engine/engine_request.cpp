// A request that is not CONNECT: answered when it is not for a proxy, refused without credentials (or
// left unanswered by the login throttle), otherwise sent on with the outbound client and its response
// relayed back.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "httpproxy/bodies/request_body.hpp"
#include "httpproxy/bodies/response_relay.hpp"
#include "httpproxy/bodies/target_body.hpp"
#include "httpproxy/engine/engine.hpp"
#include "httpproxy/heads/error_answer.hpp"
#include "httpproxy/heads/forward_head.hpp"
#include "httpproxy/heads/refusal.hpp"
#include "httpproxy/heads/relayed_head.hpp"
#include "httpproxy/heads/request_target.hpp"
#include "httpproxy/outbound/exchange.hpp"
#include "httpproxy/outbound/exchange_watch.hpp"
#include "httpproxy/outbound/outbound.hpp"
#include "httpproxy/upstream/proxy_env.hpp"

namespace httpproxy {

namespace http = boost::beast::http;
using httpserver::After;

namespace {

std::string errorOrNil(const std::string& error) { return error.empty() ? "<nil>" : error; }

// A peer whose framing crossed its ceiling is blamed: the client with a 400, the target with a 502.
http::status failureStatus(const RequestBody& client, const std::optional<Exchange>& exchange) {
  if (client.overran()) return http::status::bad_request;
  if (exchange && exchange->overran()) return http::status::bad_gateway;
  return http::status::internal_server_error;
}

constexpr std::string_view switchedProtocols = "the target switched protocols, which a proxied request cannot carry";

}  // namespace

boost::asio::awaitable<After> Engine::serveRequest(httpserver::Connection& conn, httpserver::HeadParser& headParser) {
  RequestBody client(conn, headParser);
  auto& req = client.head();
  const ClientRequest asked{req.keep_alive(), req.version() >= 11, req.method() == http::verb::head};
  log_.countRequest();

  const std::string url(req.target());
  const RequestTarget target = readTarget(url);
  if (target.kind == RequestTarget::Kind::malformed) {
    const auto bad = errorAnswer("malformed request target", http::status::bad_request);
    FixedBody body(bad.body);
    co_await relayResponse(conn.socket, bad.head, body, {false, asked.http11, asked.headRequest});
    co_return After::close;
  }
  const bool absolute = target.kind == RequestTarget::Kind::absolute;
  const std::string host =
      absolute ? std::string(target.url.encoded_host_and_port()) : std::string(req[http::field::host]);
  log_.info("Got request " + std::string(target.url.path()) + " " + host + " " + std::string(req.method_string()) +
            " " + url);

  // Answers of the node's own; the client's body, if any, is left unread.
  const auto answer = [&](const ErrorAnswer& a) -> boost::asio::awaitable<After> {
    FixedBody body(a.body);
    const Relayed r = co_await relayResponse(conn.socket, a.head, body, asked);
    co_return co_await client.settle(r.keepAlive);
  };
  // Relays a response, the refusal and the target's alike; the target's under its exchange's watch.
  const auto copy = [&](std::string statusText, const http::response_header<>& head, bool decoded, BodySource& body,
                        ExchangeWatch* watch, usage::Meter* meter) -> boost::asio::awaitable<Relayed> {
    log_.info("Copying response to client " + statusText + " [" + std::to_string(head.result_int()) + "]");
    if (watch) watch->watchClient(ClientWatch::reset);
    Relayed r = co_await relayResponse(conn.socket, relayedHead(head, decoded), body, asked, meter);
    if (auto why = watch ? watch->verdict() : std::nullopt) {
      r.error = std::move(*why);  // the body was cut short: the connection must end for the client to see it
      r.keepAlive = false;
    }
    if (auto error = body.close(); !error.empty()) log_.warn("Can't close response body " + error);
    log_.info("Copied " + std::to_string(r.bytes) + " bytes to client error=" + errorOrNil(r.error));
    co_return r;
  };

  if (!absolute) co_return co_await answer(errorAnswer(notProxyText));
  Authorization auth = co_await authHttpProxy(req, nodeip_, check_);
  if (auth.verdict == guard::Verdict::unanswered) co_return After::close;
  if (auth.verdict == guard::Verdict::refuse) {
    FixedBody body(refusalBody);
    const Relayed r = co_await copy("", refusalHead(), false, body, nullptr, nullptr);
    co_return co_await client.settle(r.keepAlive);
  }
  dial_.user = std::move(auth.user);
  // What the account sent on and what the target answered, heads and bodies as relayed.
  usage::Meter meter(dial_.user, usage::Service::httpPlain);

  log_.info("Sending request " + std::string(req.method_string()) + " " + url);
  ExchangeWatch watch(conn.socket);
  std::optional<Exchange> exchange;
  const NotSent notSent = co_await forward(req, target.url, url, client, watch, exchange, meter);
  if (!notSent.error.empty()) {
    log_.info("error read response " + host + " " + notSent.error + ":");
    const ErrorAnswer failure = notSent.refused ? errorAnswer(refusedDestinationText, http::status::forbidden)
                                                : errorAnswer(notSent.error, failureStatus(client, exchange));
    exchange.reset();  // the target's connection goes before the client is answered
    co_return co_await answer(failure);
  }

  const auto& response = exchange->response();
  const std::string statusText = std::to_string(response.result_int()) + " " + std::string(response.reason());
  log_.info("Received response " + statusText);
  // What follows a 101 is another protocol, which this request's answer cannot carry.
  if (response.result() == http::status::switching_protocols) {
    exchange.reset();  // closes the target's connection
    co_return co_await answer(errorAnswer(switchedProtocols, http::status::bad_gateway));
  }
  TargetBody body = exchange->body();
  const Relayed r = co_await copy(statusText, response, exchange->decodes(), body, &watch, &meter);
  co_return co_await client.settle(r.keepAlive);
}

boost::asio::awaitable<Engine::NotSent> Engine::forward(http::request_header<>& req, const boost::urls::url& url,
                                                        std::string_view absoluteUrl, RequestBody& client,
                                                        ExchangeWatch& watch, std::optional<Exchange>& exchange,
                                                        usage::Meter& meter) {
  const OriginOrError origin = originOf(url);
  if (!origin.origin) co_return NotSent{origin.error};
  OriginConnection opened;
  {
    const auto waiting = watch.waits().begin();
    opened = co_await watch.cancellable(openOrigin(*origin.origin, dial_, ProxyEnvironment::process()));
  }
  if (auto why = watch.verdict()) co_return NotSent{std::move(*why)};
  if (!opened.stream) co_return NotSent{std::move(opened.error), opened.refused};
  ForwardHead out =
      forwardHead(req, client.framing(), *origin.origin, opened.absoluteForm ? absoluteUrl : std::string_view());
  if (opened.proxyCredentials)
    out.head.set(http::field::proxy_authorization, basicAuthorization(*opened.proxyCredentials));
  exchange.emplace(std::move(*opened.stream), out.askedGzip, watch);
  // While the request goes out the client is read, which shows a client that goes; afterwards only
  // a watch on its connection does.
  std::string error = co_await exchange->send(std::move(out.head), out.chunked, client, meter);
  if (error.empty()) {
    watch.watchClient(ClientWatch::endOfStream);
    error = co_await exchange->receive(req.method() == http::verb::head);
  }
  if (auto why = watch.verdict()) error = std::move(*why);
  co_return NotSent{std::move(error)};
}

}  // namespace httpproxy
