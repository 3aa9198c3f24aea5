// Request targets and the heads that travel each way: what the target receives, what the client gets.
#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>

#include <optional>
#include <sstream>

#include "httpproxy/heads/forward_head.hpp"
#include "httpproxy/heads/framing.hpp"
#include "httpproxy/heads/refusal.hpp"
#include "httpproxy/heads/relayed_head.hpp"
#include "httpproxy/heads/request_target.hpp"
#include "httpserver/request_framing.hpp"
#include "httpserver/server.hpp"

namespace {

namespace http = boost::beast::http;
using httpproxy::Framing;
using httpproxy::RequestTarget;

// Serializes a head through Beast's stream operator, so comparisons cover the order and repetition
// of fields as well as their values.
template <class Head>
std::string wire(const Head& head) {
  std::ostringstream out;
  out << head;
  return out.str();
}

// The kind says only what form the target has. A scheme that cannot be served still counts as
// absolute here and is turned down by originOf, as the ftp case in the next test shows.
TEST(RequestTarget, Kinds) {
  const std::vector<std::pair<std::string, RequestTarget::Kind>> cases = {
      {"http://example.com/a?b", RequestTarget::Kind::absolute},
      {"https://example.com", RequestTarget::Kind::absolute},
      {"ftp://example.com/", RequestTarget::Kind::absolute},  // addressed to a proxy, fails later
      {"/", RequestTarget::Kind::pathOnly},
      {"/index.html?x=1", RequestTarget::Kind::pathOnly},
      {"*", RequestTarget::Kind::pathOnly},
      {"/%zz", RequestTarget::Kind::malformed},
      {"http://example.com:x/y", RequestTarget::Kind::malformed},  // no port, and a path without "/"
      {"http://example.com:/y", RequestTarget::Kind::absolute},    // an empty port is allowed
  };
  for (const auto& [target, kind] : cases) EXPECT_EQ(httpproxy::readTarget(target).kind, kind) << target;
}

TEST(RequestTarget, Origin) {
  struct Case {
    std::string url;
    std::string error, host, port, authority, hostHeader, originForm;
    bool https;
  };
  const std::vector<Case> cases = {
      {"http://Example.com/a/b?q=1&r", "", "Example.com", "80", "Example.com:80", "Example.com", "/a/b?q=1&r", false},
      {"http://example.com", "", "example.com", "80", "example.com:80", "example.com", "/", false},
      {"http://example.com?q", "", "example.com", "80", "example.com:80", "example.com", "/?q", false},
      {"https://127.0.0.2:8443/x", "", "127.0.0.2", "8443", "127.0.0.2:8443", "127.0.0.2:8443", "/x", true},
      {"http://[::1]:81/", "", "::1", "81", "[::1]:81", "[::1]:81", "/", false},
      {"ftp://example.com/", "unsupported protocol scheme \"ftp\"", "", "", "", "", "", false},
      {"http:///path", "no Host in request URL", "", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    const auto t = httpproxy::readTarget(c.url);
    const auto o = httpproxy::originOf(t.url);
    EXPECT_EQ(o.error, c.error) << c.url;
    // An origin and an error text exclude each other: exactly one of them is present for every
    // URL.
    ASSERT_EQ(o.origin.has_value(), c.error.empty()) << c.url;
    if (!o.origin) continue;
    EXPECT_EQ(o.origin->https, c.https);
    EXPECT_EQ(o.origin->host, c.host);
    EXPECT_EQ(o.origin->port, c.port);
    EXPECT_EQ(o.origin->authority, c.authority);
    EXPECT_EQ(o.origin->hostHeader, c.hostHeader);
    EXPECT_EQ(o.origin->originForm, c.originForm);
  }
}

// A port counts only when nothing but digits follows the last colon. "example.com:" has no digits
// there and becomes "example.com::80", and "[::1]" ends in "1]", so it gets ":80" as well. "8080"
// has no colon and is taken as a host name. An empty host is let through, as ":8080" and ":80"
// show.
TEST(RequestTarget, ConnectDefaultPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.com", "example.com:80"}, {"example.com:443", "example.com:443"}, {"1.2.3.4:1", "1.2.3.4:1"},
      {"example.com:", "example.com::80"}, {"example.com:x1", "example.com:x1:80"}, {"[::1]", "[::1]:80"},
      {"[::1]:8080", "[::1]:8080"}, {"8080", "8080:80"}, {":8080", ":8080"}, {"", ":80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(httpproxy::withDefaultPort(in), out) << in;
}

// Builds a head in which most fields must not reach the target: a Host that differs from the URL,
// proxy and connection fields, and an encoding the client chose. It is HTTP/1.0, so the 1.1 in the
// forwarded head has to come from forwardHead. insert appends where set replaces, which is how
// X-Custom appears twice.
http::request_header<> clientHead(http::verb method, std::string target) {
  http::request_header<> h;
  h.method(method);
  h.target(target);
  h.version(10);
  h.set(http::field::host, "client-said.example");
  h.insert(http::field::accept_encoding, "br");
  h.insert("Proxy-Connection", "keep-alive");
  h.insert(http::field::proxy_authenticate, "x");
  h.insert(http::field::proxy_authorization, "Basic eDp5");
  h.insert(http::field::connection, "keep-alive");
  h.insert("X-Custom", "one");
  h.insert("X-Custom", "two");
  h.insert(http::field::cookie, "a=b");
  return h;
}

TEST(ForwardHead, TargetGetsOriginFormUrlHostAndOnlyTheOtherHeaders) {
  const auto url = httpproxy::readTarget("http://origin.test:8080/p?q").url;
  const auto origin = *httpproxy::originOf(url).origin;
  // The empty braces pass a default framing, and the forwarded head then carries neither
  // Content-Length nor Transfer-Encoding.
  const auto f = httpproxy::forwardHead(clientHead(http::verb::get, std::string(url.buffer())), {}, origin);
  EXPECT_TRUE(f.askedGzip);
  // Host comes from the origin and not from the client, repeated fields keep their order, and the
  // client's "br" gives way to the node's own gzip.
  EXPECT_EQ(wire(f.head),
            "GET /p?q HTTP/1.1\r\n"
            "Host: origin.test:8080\r\n"
            "X-Custom: one\r\n"
            "X-Custom: two\r\n"
            "Cookie: a=b\r\n"
            "Accept-Encoding: gzip\r\n\r\n");

  // The optional last argument replaces the origin form as the request target, giving the absolute
  // form that an upstream proxy expects. The client's own target, "x" here, is not used.
  const auto viaProxy = httpproxy::forwardHead(clientHead(http::verb::post, "x"), {}, origin, url.buffer());
  EXPECT_EQ(viaProxy.head.target(), "http://origin.test:8080/p?q");
  EXPECT_EQ(viaProxy.head.method_string(), "POST");
}

// Accept-Encoding must be missing altogether, so the client's "br" is dropped even though no gzip
// takes its place. For a range this matters because the byte positions would otherwise count
// within the coded form and not the plain one.
TEST(ForwardHead, NoGzipForHeadOrRange) {
  const auto origin = *httpproxy::originOf(httpproxy::readTarget("http://o.test/").url).origin;
  const auto head = httpproxy::forwardHead(clientHead(http::verb::head, "http://o.test/"), {}, origin);
  EXPECT_FALSE(head.askedGzip);
  EXPECT_EQ(head.head.count(http::field::accept_encoding), 0u);

  auto ranged = clientHead(http::verb::get, "http://o.test/");
  ranged.set(http::field::range, "bytes=0-9");
  const auto r = httpproxy::forwardHead(ranged, {}, origin);
  EXPECT_FALSE(r.askedGzip);
  EXPECT_EQ(r.head.count(http::field::accept_encoding), 0u);
  EXPECT_EQ(r.head[http::field::range], "bytes=0-9");
}

// A client head as the server reads it: its framing, or nothing when the server refuses it with 400.
std::optional<std::pair<http::request_header<>, httpserver::BodyFraming>> serverReads(const std::string& raw) {
  httpserver::HeadParser parser;
  // Lifts Beast's body limit, so a head is never refused for the size of the length it declares
  // and only its framing decides.
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(raw), ec);
  // The whole head must be in raw, because the parser is fed once. A head it rejects and one that
  // requestFraming finds ambiguous both come back as nothing, so the tests do not tell the two
  // refusals apart.
  if (ec || !parser.is_header_done()) return std::nullopt;
  const auto framing = httpserver::requestFraming(parser.get(), parser);
  if (framing.kind == httpserver::BodyFraming::Kind::ambiguous) return std::nullopt;
  // The pair holds its own copy of the header, since the parser ends with this function.
  return std::pair{parser.get().base(), framing};
}

// Every way a client may frame its body, and what the target gets: nothing of the client's framing
// fields as sent, only the node's own, or a refusal when readers could disagree on where the body ends.
TEST(ForwardHead, TheBodyGoesOnFramedAsTheNodeReadsIt) {
  struct Case {
    const char* what;
    std::string version, fields;
    std::optional<std::string> sent;  // the forwarded head's framing fields; none: refused
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // Repeated lengths pass only if they agree: "5, 5" goes on as a single 5, "5, 6" is refused.
  // Transfer codings are merged over all their lines, with identity and empty elements dropped,
  // and chunked must then come last and exactly once, in HTTP/1.1, with no length beside it. So
  // gzip followed by chunked on a second line leaves as "gzip, chunked", while gzip alone is
  // refused.
  const std::vector<Case> cases = {
      {"no body", "1.1", "", ""},
      {"a length", "1.1", "Content-Length: 5\r\n", "Content-Length: 5\r\n"},
      {"a length of 0", "1.1", "content-length: 0\r\n", "Content-Length: 0\r\n"},
      {"the same length twice", "1.1", "Content-Length: 5\r\nContent-Length: 5\r\n", "Content-Length: 5\r\n"},
      {"a list of one length", "1.1", "Content-Length: 5, 5\r\n", "Content-Length: 5\r\n"},
      {"a length in HTTP/1.0", "1.0", "Content-Length: 5\r\n", "Content-Length: 5\r\n"},
      {"two different lengths", "1.1", "Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
      {"a list of different lengths", "1.1", "Content-Length: 5, 6\r\n", std::nullopt},
      {"chunked", "1.1", chunked, chunked},
      {"Chunked in capitals", "1.1", "transfer-encoding: CHUNKED\r\n", chunked},
      {"empty list elements", "1.1", "Transfer-Encoding: , chunked ,\r\n", chunked},
      {"identity, then chunked", "1.1", "Transfer-Encoding: identity\r\n" + chunked, chunked},
      {"gzip, then chunked", "1.1", "Transfer-Encoding: gzip\r\n" + chunked, "Transfer-Encoding: gzip, chunked\r\n"},
      {"gzip and chunked in one", "1.1", "Transfer-Encoding: gzip,chunked\r\n", "Transfer-Encoding: gzip, chunked\r\n"},
      {"folded onto an empty first line", "1.1", "Transfer-Encoding:\r\n chunked\r\n", chunked},
      {"chunked, then a length", "1.1", chunked + "Content-Length: 5\r\n", std::nullopt},
      {"a length, then chunked", "1.1", "Content-Length: 5\r\n" + chunked, std::nullopt},
      {"identity beside a length", "1.1", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", std::nullopt},
      {"a length beside identity", "1.1", "Content-Length: 5\r\nTransfer-Encoding: identity\r\n", std::nullopt},
      {"chunked, then identity", "1.1", chunked + "Transfer-Encoding: identity\r\n", std::nullopt},
      {"chunked not last in one", "1.1", "Transfer-Encoding: chunked, gzip\r\n", std::nullopt},
      {"gzip alone", "1.1", "Transfer-Encoding: gzip\r\n", std::nullopt},
      {"identity alone", "1.1", "Transfer-Encoding: identity\r\n", std::nullopt},
      {"no coding at all", "1.1", "Transfer-Encoding: \r\n", std::nullopt},
      {"chunked twice in one", "1.1", "Transfer-Encoding: chunked, chunked\r\n", std::nullopt},
      {"chunked twice", "1.1", chunked + chunked, std::nullopt},
      {"chunked with a parameter", "1.1", "Transfer-Encoding: chunked;x=1\r\n", std::nullopt},
      {"a word after chunked", "1.1", "Transfer-Encoding: chunked garbage\r\n", std::nullopt},
      {"folded after identity", "1.1", "Transfer-Encoding: identity\r\n chunked\r\n", std::nullopt},
      {"a blank before the colon", "1.1", "Transfer-Encoding : chunked\r\n", std::nullopt},
      {"chunked in HTTP/1.0", "1.0", chunked, std::nullopt},
  };
  const auto origin = *httpproxy::originOf(httpproxy::readTarget("http://o.test/").url).origin;
  for (const auto& c : cases) {
    // X-After stands right behind the framing fields, so a folded or odd line that swallowed its
    // neighbour would show in the check on that field below.
    const auto read = serverReads("POST http://o.test/ HTTP/" + c.version + "\r\nHost: o.test\r\n" + c.fields +
                                  "X-After: 1\r\n\r\n");
    // Past this check c.sent has a value whenever read does, which the dereference further down
    // relies on.
    ASSERT_EQ(read.has_value(), c.sent.has_value()) << c.what;
    if (!read) continue;
    const auto out = httpproxy::forwardHead(read->first, read->second, origin);
    // Collects every framing field in order, so a leftover or doubled one fails the comparison as
    // surely as a wrong value.
    std::string framing;
    for (const auto& f : out.head)
      if (f.name() == http::field::transfer_encoding || f.name() == http::field::content_length)
        framing += std::string(f.name_string()) + ": " + std::string(f.value()) + "\r\n";
    EXPECT_EQ(framing, *c.sent) << c.what;
    EXPECT_EQ(out.head["X-After"], "1") << c.what;
    // The target reads the body as the node did, and the node writes it that way.
    const auto again = serverReads(wire(out.head));
    ASSERT_TRUE(again) << c.what;
    // Reading the forwarded head again with the same parser closes the circle: both hops must find
    // the same end of the body, even where two lines were merged into one.
    EXPECT_EQ(again->second.kind, read->second.kind) << c.what;
    EXPECT_EQ(again->second.length, read->second.length) << c.what;
    EXPECT_EQ(out.chunked, read->second.kind == httpserver::BodyFraming::Kind::chunked) << c.what;
  }
}

// A response head with both a length and chunked coding, plus connection fields that concern only
// the hop to the target. The repeated Set-Cookie shows whether copies survive.
http::response_header<> targetHead(unsigned code, std::string reason) {
  http::response_header<> h;
  h.version(10);
  h.result(code);
  h.reason(reason);
  h.insert("Set-Cookie", "a=1");
  h.insert("Set-Cookie", "b=2");
  h.insert(http::field::content_encoding, "gzip");
  h.insert(http::field::content_length, "123");
  h.insert(http::field::transfer_encoding, "chunked");
  h.insert(http::field::connection, "close");
  h.insert(http::field::keep_alive, "timeout=5");
  return h;
}

TEST(RelayedHead, StandardReasonAndCopiedHeaders) {
  // A known code gets its standard phrase in place of the target's, so "Fine Thanks" becomes "OK".
  // Transfer-Encoding, Connection and Keep-Alive are dropped whatever the flag is.
  EXPECT_EQ(wire(httpproxy::relayedHead(targetHead(200, "Fine Thanks"), false)),
            "HTTP/1.1 200 OK\r\n"
            "Set-Cookie: a=1\r\n"
            "Set-Cookie: b=2\r\n"
            "Content-Encoding: gzip\r\n"
            "Content-Length: 123\r\n\r\n");
  // No standard phrase exists for 555, so the target's own stays. With the flag set,
  // Content-Encoding and Content-Length go too, as both describe the coded bytes.
  EXPECT_EQ(wire(httpproxy::relayedHead(targetHead(555, "Custom"), true)),
            "HTTP/1.1 555 Custom\r\n"
            "Set-Cookie: a=1\r\n"
            "Set-Cookie: b=2\r\n\r\n");
}

// The members up to first are the input, the rest the expected outcome. ended says that first is
// already the entire body. An empty expected string means the field is absent, because Beast
// returns an empty value for a missing one.
struct FrameCase {
  const char* what;
  unsigned code;
  bool declared;  // the response carries Content-Length: 5
  bool headRequest, http11, keepAlive, ended;
  std::string first;
  Framing framing;
  bool keptAlive;
  std::string length, transferEncoding, contentType, connection;
};

TEST(Framing, Table) {
  const std::string txt = "text/plain; charset=utf-8";
  // A body that has ended is counted, so "hello" yields 5. One still running uses its declared
  // length, or else chunked for HTTP/1.1 and the close of the connection for 1.0, which overrides
  // the client's wish to keep it. Connection is written as "close" whenever the connection ends,
  // but as "keep-alive" only for 1.0, since 1.1 keeps it by default. A HEAD answer retains the
  // declared length without sending a body.
  const std::vector<FrameCase> cases = {
      {"ended body counted", 200, false, false, true, true, true, "hello", Framing::length, true, "5", "", txt, ""},
      {"declared length", 200, true, false, true, true, false, "<html>", Framing::length, true, "5", "",
       "text/html; charset=utf-8", ""},
      {"unknown length 1.1", 200, false, false, true, true, false, "abc", Framing::chunked, true, "", "chunked", txt,
       ""},
      {"unknown length 1.0", 200, false, false, false, true, false, "abc", Framing::untilClose, false, "", "", txt,
       "close"},
      {"1.0 keep-alive", 200, false, false, false, true, true, "abc", Framing::length, true, "3", "", txt,
       "keep-alive"},
      {"client asked close", 200, false, false, true, false, true, "abc", Framing::length, false, "3", "", txt,
       "close"},
      {"empty body not sniffed", 200, false, false, true, true, true, "", Framing::length, true, "0", "", "", ""},
      {"HEAD", 200, true, true, true, true, true, "", Framing::none, true, "5", "", "", ""},
      {"204", 204, false, false, true, true, true, "", Framing::none, true, "", "", "", ""},
      {"304", 304, false, false, true, true, true, "", Framing::none, true, "", "", "", ""},
  };
  for (const auto& c : cases) {
    http::response_header<> head;
    head.version(11);
    head.result(c.code);
    if (c.declared) head.set(http::field::content_length, "5");
    // frameResponse edits head in place and returns only its decisions, so the checks below look
    // at both.
    const auto framed = httpproxy::frameResponse(
        head, {c.headRequest, c.http11, c.keepAlive, c.ended, std::span(c.first.data(), c.first.size())});
    EXPECT_EQ(framed.framing, c.framing) << c.what;
    EXPECT_EQ(framed.keepAlive, c.keptAlive) << c.what;
    EXPECT_EQ(head[http::field::content_length], c.length) << c.what;
    EXPECT_EQ(head[http::field::transfer_encoding], c.transferEncoding) << c.what;
    EXPECT_EQ(head[http::field::content_type], c.contentType) << c.what;
    EXPECT_EQ(head[http::field::connection], c.connection) << c.what;
    // An HTTP date such as "Tue, 01 Jan 2030 00:00:00 GMT" has 29 characters. The value follows
    // the clock, so only its length can be compared.
    EXPECT_EQ(head[http::field::date].size(), 29u) << c.what;
  }
}

TEST(Framing, KeepsWhatTheResponseSays) {
  http::response_header<> head;
  head.result(200);
  head.set(http::field::date, "Tue, 01 Jan 2030 00:00:00 GMT");
  head.set(http::field::content_type, "image/png");
  // These words would be sniffed as text/plain, so an image/png that survives shows that a type
  // already present wins.
  const std::string first = "plain words";
  httpproxy::frameResponse(head, {false, true, true, true, first});
  EXPECT_EQ(head[http::field::date], "Tue, 01 Jan 2030 00:00:00 GMT");
  EXPECT_EQ(head[http::field::content_type], "image/png");

  http::response_header<> coded;
  coded.result(200);
  coded.set(http::field::content_encoding, "br");
  httpproxy::frameResponse(coded, {false, true, true, true, first});
  EXPECT_EQ(coded.count(http::field::content_type), 0u);  // coded bytes say nothing of the content
}

TEST(Framing, RefusalGoesOutWithItsLengthAndSniffedType) {
  // A refusal takes the same two steps as a target's response: relayedHead first, then framing.
  // The proxy fields must therefore survive relayedHead, or the client would never see the
  // challenge.
  auto head = httpproxy::relayedHead(httpproxy::refusalHead(), false);
  const auto framed = httpproxy::frameResponse(
      head, {false, true, true, true, std::span(httpproxy::refusalBody.data(), httpproxy::refusalBody.size())});
  // The connection is kept although the head says Proxy-Connection: close, because frameResponse
  // goes by the client's request and the framing, not by that field.
  EXPECT_TRUE(framed.keepAlive);
  EXPECT_EQ(head[http::field::content_length], "33");
  EXPECT_EQ(head[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(head["Proxy-Connection"], "close");
  EXPECT_EQ(head[http::field::proxy_authenticate], "Basic realm=login");
}

}  // namespace
