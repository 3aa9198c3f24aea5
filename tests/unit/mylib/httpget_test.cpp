#include "mylib/httpget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <tuple>

#include "loopback_server.hpp"

namespace {

namespace asio = boost::asio;
using testing_support::LoopbackServer;
using testing_support::Request;

constexpr std::size_t mib = 1 << 20;

// The certificate names only "localhost". It is made trusted through OpenSSL's SSL_CERT_FILE, which the
// client reads once, at its first https query of the process: hence a global environment.
constexpr const char* certPem = R"(-----BEGIN CERTIFICATE-----
MIIBlTCCATugAwIBAgIUPOaqVIAnfaxW5i9Ab2AlObKLiiAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNTA0MjAyOVoYDzIxMjYxMTIx
MDQyMDI5WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAR75Q1ck5GZ9Wb6W5VxhkZ9mfNDWbEFaZCgCBi2P77hlyVExXsGt/Kp
gaIOchmeTcDi6CA3y4/0xcMAdNy9c47go2kwZzAdBgNVHQ4EFgQUBqe42dPAQWSl
EISm7REPtJrW6l0wHwYDVR0jBBgwFoAUBqe42dPAQWSlEISm7REPtJrW6l0wDwYD
VR0TAQH/BAUwAwEB/zAUBgNVHREEDTALgglsb2NhbGhvc3QwCgYIKoZIzj0EAwID
SAAwRQIhAOPGPWI9g5ndz0fufgS/4r6e7RAdJCG40zMZmcen5i00AiAMW1Qx5XNA
Fc10ppxTS/KO591O0k5/BAg8YKXu3xu8xA==
-----END CERTIFICATE-----
)";
constexpr const char* keyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgdCPtQsrM7aD8fH09
oRqshsJKg1/7oOmxum7z4Xv62j6hRANCAAR75Q1ck5GZ9Wb6W5VxhkZ9mfNDWbEF
aZCgCBi2P77hlyVExXsGt/KpgaIOchmeTcDi6CA3y4/0xcMAdNy9c47g
-----END PRIVATE KEY-----
)";

struct TrustTestCertificate : ::testing::Environment {
  void SetUp() override {
    const std::string path = ::testing::TempDir() + "httpget_test_ca.pem";
    std::ofstream(path) << certPem;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
};
const auto* trust = ::testing::AddGlobalTestEnvironment(new TrustTestCertificate);

std::string response(std::string_view status, std::string_view fields, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\n";
  out += fields;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

std::string get(asio::io_context& io, std::string url,
                std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
  std::optional<std::string> out;
  auto query = limit ? mylib::HttpGet(std::move(url), *limit) : mylib::HttpGet(std::move(url));
  asio::co_spawn(io, std::move(query), [&](std::exception_ptr e, std::string body) {
    if (e) std::rethrow_exception(e);
    out = std::move(body);
  });
  io.restart();
  // HttpGet gives up after its time limit; the loop only keeps a broken build from hanging longer.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
       !out && std::chrono::steady_clock::now() < end;)
    io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(out.has_value()) << "HttpGet did not finish";
  return out.value_or("<unfinished>");
}

// /r/N redirects towards /r/0 in three spellings of Location (absolute URL, absolute path, relative
// path); the rest are one answer each.
class HttpGetTest : public ::testing::Test {
 protected:
  asio::io_context io;
  LoopbackServer server{io, [this](const Request& r) { return answer(r.target); }};
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  std::string answer(const std::string& target) {
    if (target.rfind("/r/", 0) == 0) {
      const int n = std::stoi(target.substr(3));
      if (n == 0) return response("200 OK", "", "arrived");
      const std::string next = std::to_string(n - 1);
      const std::string location = n % 3 == 0 ? base + "/r/" + next : n % 3 == 1 ? "/r/" + next : next;
      return response("302 Found", "Location: " + location + "\r\n", "");
    }
    if (target == "/missing") return response("404 Not Found", "", "not here");
    if (target == "/nolocation") return response("302 Found", "", "stay");
    if (target == "/chunked")
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
    if (target == "/close") return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end";
    if (target == "/close/big") return "HTTP/1.1 200 OK\r\n\r\n" + std::string(mib + 1, 'x');
    if (target.rfind("/size/", 0) == 0)
      return response("200 OK", "", std::string(std::stoul(target.substr(6)), 'x'));
    return response("200 OK", "", "plain");
  }
};

TEST_F(HttpGetTest, SendsABareGetWithHostOnly) {
  EXPECT_EQ(get(io, base + "/plain?a=%20b#fragment"), "plain");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].head,
            "GET /plain?a=%20b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  EXPECT_EQ(get(io, base + "?x=1"), "plain");
  EXPECT_EQ(server.requests()[1].target, "/?x=1");
}

TEST_F(HttpGetTest, ReturnsTheWholeBodyWhateverTheStatusAndFraming) {
  struct Case {
    std::string path, body;
  } const cases[] = {
      {"/missing", "not here"},
      {"/nolocation", "stay"},
      {"/chunked", "abcdefg"},
      {"/close", "until the end"},
      {"/size/" + std::to_string(mib), std::string(mib, 'x')},
      {"/size/" + std::to_string(mib + 1), ""},
      {"/close/big", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get(io, base + c.path), c.body) << c.path;
}

TEST_F(HttpGetTest, FollowsTenRedirectsAndNoMore) {
  EXPECT_EQ(get(io, base + "/r/10"), "arrived");
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_EQ(server.requests().back().target, "/r/0");
  EXPECT_EQ(get(io, base + "/r/11"), "");
  EXPECT_EQ(server.requests().size(), 22u) << "the 11th redirect is not followed";
}

TEST_F(HttpGetTest, FailuresGiveTheEmptyText) {
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closedPort = probe.local_endpoint().port();
  probe.close();
  const std::string urls[] = {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "not a url",
                              "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", "http:///x"};
  for (const auto& url : urls)
    EXPECT_EQ(get(io, url), "") << url;
}

TEST_F(HttpGetTest, TimeLimitCoversTheWholeQuery) {
  // Never accepted: the kernel completes the connection, then nothing answers.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(silent.local_endpoint().port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port + "/"})
    EXPECT_EQ(get(io, url, std::chrono::milliseconds(300)), "") << url;
  EXPECT_EQ(get(io, base + "/r/3", std::chrono::milliseconds(300)), "arrived")
      << "a stale watchdog must not linger";
}

// Answers its one request with a prefix and then a unit of filler over and over, until the client goes
// away or `cap` bytes are out; counts what it wrote.
class EndlessServer {
 public:
  EndlessServer(asio::io_context& io, std::string prefix, std::string_view unit, std::size_t cap)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), prefix_(std::move(prefix)), cap_(cap) {
    while (filler_.size() < 64 * 1024) filler_ += unit;
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  std::size_t sent() const { return sent_; }
  bool stopped() const { return stopped_; }  // the client closed before the cap

 private:
  asio::awaitable<void> serve() {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    std::string in;
    std::tie(ec, std::ignore) = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", token);
    if (ec) co_return;
    std::tie(ec, sent_) = co_await asio::async_write(socket, asio::buffer(prefix_), token);
    while (!ec && sent_ < cap_) {
      std::size_t n = 0;
      std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(filler_), token);
      sent_ += n;
    }
    stopped_ = sent_ < cap_;
  }

  asio::ip::tcp::acceptor acceptor_;
  std::string prefix_;
  std::string filler_;
  std::size_t cap_;
  std::size_t sent_ = 0;
  bool stopped_ = false;
};

TEST(HttpGetFraming, AnEndlessLineOrTrailerFailsTheQueryAndIsNotRead) {
  constexpr std::size_t cap = 256 * mib;
  struct Case {
    const char* name;
    std::string prefix, unit;
  } const cases[] = {
      {"status line", "HTTP/1.1 200 ", "x"},
      {"header line", "HTTP/1.1 200 OK\r\nX-Long: ", "x"},
      {"header fields", "HTTP/1.1 200 OK\r\n", "X-H: v\r\n"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3;ext=", "x"},
      {"trailer line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: ", "x"},
      {"trailer fields", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "X-T: v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    EndlessServer server(io, c.prefix, c.unit, cap);
    EXPECT_EQ(get(io, server.url()), "");
    // What the kernel's buffers took in besides: a reader that kept reading would run to the cap.
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(server.stopped()) << "sent " << server.sent();
    EXPECT_LT(server.sent(), 32 * mib);
  }
}

class HttpsGetTest : public ::testing::Test {
 protected:
  static asio::ssl::context serverContext() {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    ctx.use_certificate_chain(asio::buffer(std::string_view(certPem)));
    ctx.use_private_key(asio::buffer(std::string_view(keyPem)), asio::ssl::context::pem);
    return ctx;
  }

  asio::io_context io;
  asio::ssl::context tls = serverContext();
  LoopbackServer server{io, [](const Request& r) { return response("200 OK", "", "sni=" + r.sni); }, &tls};
  std::string port = std::to_string(server.port());
};

TEST_F(HttpsGetTest, VerifiesTheNameAndSendsItBySni) {
  EXPECT_EQ(get(io, "https://localhost:" + port + "/"), "sni=localhost");
  EXPECT_EQ(get(io, "https://127.0.0.1:" + port + "/"), "") << "the certificate does not name the address";
}

}  // namespace
