/*
 * Fetches http and https URLs for coroutines, with one time limit over the whole query. Both entry
 * points parse the URL, arm a watchdog and run fetchOnce, which looks up the host, connects, adds
 * TLS for https and hands the stream to exchange. A GET goes through follow, which repeats this
 * for each redirect on the same socket object, while a POST is sent once. Failures are not told
 * apart: a GET gives an empty string, a POST nullopt.
 */
#include "mylib/httpget.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "base/token.hpp"
#include "mylib/origin_form.hpp"
#include "mylib/tls_client.hpp"
#include "net/address.hpp"
#include "net/http_buffer.hpp"
#include "net/resolver.hpp"

namespace mylib {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

// A reply body over 1 MiB makes the read fail, and the query with it; nothing truncated is
// returned.
constexpr std::uint64_t bodyLimit = 1 << 20;
// Ten redirects allow eleven requests; if the eleventh reply redirects too, the GET gives an empty
// string.
constexpr int redirectLimit = 10;
// What the watchdog must be able to stop. Only the query owns it, so a late watchdog finds it gone.
struct Query {
  explicit Query(const asio::any_io_executor& ex) : socket(ex) {}
  tcp::socket socket;  // reused by each hop of a redirect chain
  asio::cancellation_signal lookup;
  bool expired = false;

  // Covers whichever stage the query is in: the signal ends a running lookup, closing the socket
  // aborts a connect, handshake or transfer, and the flag stops a query caught between stages from
  // going further.
  void expire() {
    expired = true;
    lookup.emit(asio::cancellation_type::terminal);
    boost::system::error_code ec;
    socket.close(ec);
  }
};

using Reply = HttpAnswer;

// What goes out: a GET without a body, or a POST with one.
struct Outgoing {
  http::verb method = http::verb::get;
  std::string_view contentType;
  std::string_view body;
};

// Other 3xx codes, such as 304, count as final answers.
bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

template <class Stream>
asio::awaitable<std::optional<Reply>> exchange(Stream& stream, const urls::url& url, const Outgoing& out) {
  http::request<http::string_body> req{out.method, originForm(url), 11};
  req.set(http::field::host, url.encoded_host_and_port());
  if (out.method != http::verb::get) {
    req.set(http::field::content_type, out.contentType);
    req.body() = out.body;
    // Sets Content-Length from the body, so it must follow the body assignment.
    req.prepare_payload();
  }
  if (auto [ec, n] = co_await http::async_write(stream, req, base::useTuple); ec) co_return std::nullopt;

  auto buffer = net::httpReadBuffer();  // an endless chunk-size line or trailer section fails the query
  http::response_parser<http::string_body> parser;
  parser.body_limit(bodyLimit);
  if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, base::useTuple); ec) co_return std::nullopt;
  auto& res = parser.get();
  co_return Reply{res.result_int(), std::string(res[http::field::location]), std::move(res.body())};
}

asio::awaitable<std::optional<Reply>> fetchOnce(Query& q, const urls::url& url, const Outgoing& out = {}) {
  const bool tls = url.scheme_id() == urls::scheme::https;
  if (!tls && url.scheme_id() != urls::scheme::http) co_return std::nullopt;
  // An IPv6 literal loses its brackets here, while the Host header made in exchange keeps them.
  const std::string host = url.host_address();
  if (host.empty() || q.expired) co_return std::nullopt;
  // An absent or empty port means the scheme's default; a port that does not parse fails the query
  // before the lookup.
  const auto port = url.port().empty() ? std::optional<std::uint16_t>(tls ? 443 : 80) : net::parsePort(url.port());
  if (!port) co_return std::nullopt;

  // The lookup runs as its own coroutine so that the watchdog's signal can be bound to it alone.
  const net::Lookup found =
      co_await asio::co_spawn(co_await asio::this_coro::executor, net::lookupHost(host),
                              asio::bind_cancellation_slot(q.lookup.slot(), asio::use_awaitable));
  // The watchdog may fire after the lookup finished; connecting would reopen the socket it closed.
  if (found.addresses.empty() || q.expired) co_return std::nullopt;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& ip : found.addresses) endpoints.emplace_back(ip, *port);
  if (auto [ec, ep] = co_await asio::async_connect(q.socket, endpoints, base::useTuple); ec) co_return std::nullopt;
  if (!tls) co_return co_await exchange(q.socket, url, out);

  // The stream only refers to the query's socket, so closing that socket also stops the handshake
  // and the encrypted transfer.
  ssl::stream<tcp::socket&> stream(q.socket, tlsClientContext());
  if (!prepareTlsClient(stream, host)) co_return std::nullopt;
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, base::useTuple);
  if (ec) co_return std::nullopt;
  co_return co_await exchange(stream, url, out);
}

asio::awaitable<std::string> follow(Query& q, urls::url url) {
  for (int redirects = 0;; ++redirects) {
    auto reply = co_await fetchOnce(q, url);
    boost::system::error_code ignored;
    // Each hop makes a new connection, even to the same host.
    q.socket.close(ignored);
    if (!reply) co_return std::string();
    // The status is not passed on: the body of a 404 is returned like that of a 200, and so is
    // that of a redirect without a Location.
    if (!isRedirect(reply->status) || reply->location.empty()) co_return std::move(reply->body);
    if (redirects == redirectLimit) co_return std::string();
    const auto ref = urls::parse_uri_reference(reply->location);
    if (!ref) co_return std::string();
    urls::url next;
    // A relative Location is resolved against the current URL: from /a/b, "c" leads to /a/c.
    if (!urls::resolve(url, *ref, next)) co_return std::string();
    url = std::move(next);
  }
}

// A query with its watchdog armed for timeLimit.
asio::awaitable<std::shared_ptr<Query>> watchedQuery(std::chrono::steady_clock::duration timeLimit,
                                                     asio::steady_timer& watchdog) {
  const auto query = std::make_shared<Query>(co_await asio::this_coro::executor);
  watchdog.expires_after(timeLimit);
  // The wait is armed once, so redirects share the limit. The timer lives in the caller's frame,
  // and its destruction cancels the wait, which then arrives here with an error.
  watchdog.async_wait([weak = std::weak_ptr<Query>(query)](boost::system::error_code ec) {
    if (ec) return;
    if (const auto q = weak.lock()) q->expire();
  });
  co_return query;
}

}  // namespace

asio::awaitable<std::string> HttpGet(std::string url) {
  co_return co_await HttpGet(std::move(url), kHttpGetTimeLimit);
}

asio::awaitable<std::string> HttpGet(std::string url, std::chrono::steady_clock::duration timeLimit) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed) co_return std::string();
  asio::steady_timer watchdog(co_await asio::this_coro::executor);
  const auto query = co_await watchedQuery(timeLimit, watchdog);
  co_return co_await follow(*query, urls::url(*parsed));
}

// A redirect is returned as the answer, with its location, and not followed. contentType and body
// are views, so the caller must keep their data alive until the request has been built.
asio::awaitable<std::optional<HttpAnswer>> HttpPost(std::string url, std::string_view contentType,
                                                    std::string_view body,
                                                    std::chrono::steady_clock::duration timeLimit) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed) co_return std::nullopt;
  asio::steady_timer watchdog(co_await asio::this_coro::executor);
  const auto query = co_await watchedQuery(timeLimit, watchdog);
  auto reply = co_await fetchOnce(*query, urls::url(*parsed), Outgoing{http::verb::post, contentType, body});
  boost::system::error_code ignored;
  query->socket.close(ignored);
  co_return reply;
}

}  // namespace mylib
