// The engine's log lines and the refusal's two forms.
#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>

#include <sstream>

#include "httpproxy/engine/engine_log.hpp"
#include "httpproxy/heads/error_answer.hpp"
#include "httpproxy/heads/refusal.hpp"

namespace {

using httpproxy::EngineLog;

TEST(EngineLog, LinesCarryTheCounterAndLevel) {
  EXPECT_EQ(httpproxy::engineLine(1, "INFO", "Got request"), "[001] INFO: Got request");
  EXPECT_EQ(httpproxy::engineLine(42, "WARN", "x"), "[042] WARN: x");
  EXPECT_EQ(httpproxy::engineLine(256 + 7, "INFO", ""), "[007] INFO: ");
  EXPECT_EQ(httpproxy::engineLine(255, "INFO", "m"), "[255] INFO: m");
}

TEST(EngineLog, InfoOnlyWhenVerboseWarnAlways) {
  for (const bool verbose : {false, true}) {
    std::vector<std::string> lines;
    EngineLog log(verbose, [&](std::string_view l) { lines.emplace_back(l); });
    log.countRequest();
    log.info("Running 1 CONNECT handlers");
    log.warn("Error copying to client: EOF");
    std::vector<std::string> want;
    if (verbose) want.push_back("[001] INFO: Running 1 CONNECT handlers");
    want.push_back("[001] WARN: Error copying to client: EOF");
    EXPECT_EQ(lines, want) << verbose;
  }
}

TEST(Refusal, TunnelWireFormByteForByte) {
  EXPECT_EQ(httpproxy::tunnelRefusal(),
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Content-Length: 33\r\n"
            "Proxy-Authenticate: Basic realm=login\r\n"
            "Proxy-Connection: close\r\n"
            "\r\n"
            "407 Proxy Authentication Required");
}

TEST(Refusal, HeadIsFreshEachTime) {
  auto first = httpproxy::refusalHead();
  first.set("X-Changed", "1");
  const auto second = httpproxy::refusalHead();
  EXPECT_EQ(second.result_int(), 407u);
  EXPECT_EQ(second.count("X-Changed"), 0u);
  EXPECT_EQ(httpproxy::refusalBody.size(), 33u);
}

TEST(ErrorAnswer, PlainTextWithLineEnd) {
  const auto a = httpproxy::errorAnswer(httpproxy::notProxyText);
  std::ostringstream wire;
  wire << a.head;
  EXPECT_EQ(wire.str(),
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Length: 64\r\n\r\n");
  EXPECT_EQ(a.body, "This is a proxy server. Does not respond to non-proxy requests.\n");
}

}  // namespace
