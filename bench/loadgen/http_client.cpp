/*
 * Speaks enough HTTP/1.1 as a client to open CONNECT tunnels and to run GET requests one at a time
 * over a connection. Request heads are built as strings. An answer is read up to its blank line
 * and its status checked; for a GET, its header fields then tell how much body is still to come.
 * Bytes already read past the expected end give protocolError, so a success leaves none of them
 * unaccounted for.
 */
#include "http_client.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace loadgen {
namespace {

const error_code protocolError = make_error_code(boost::system::errc::protocol_error);

// Three bytes form one 24-bit number, cut into four digits; missing bytes count as zero bits and
// their digits become '='. For "a:" v is 0x613A00, which gives digits 24, 19 and 40 and one pad:
// "YTo=".
std::string base64(const std::string& in) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = std::uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= std::uint8_t(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= std::uint8_t(in[i + 2]);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < in.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? digits[v & 63] : '=';
  }
  return out;
}

std::string authorization(const Credentials& who) {
  std::string line = "Proxy-Authorization: Basic ";
  line += base64(who.user + ":" + who.pass);
  return line += "\r\n";
}

std::string hostPort(const tcp::endpoint& target) {
  return target.address().to_string() + ":" + std::to_string(target.port());
}

// A version such as "HTTP/1.1" takes bytes 0 to 7, so the code with both its spaces sits at 8 to
// 12; a shorter head fails.
bool statusOk(const std::string& head) { return head.size() >= 13 && head.compare(8, 5, " 200 ") == 0; }

// Where the value of a header field begins in a response head (`name` in lower case, with its CR LF
// before and colon after); npos when the head has none.
std::size_t fieldValue(const std::string& buf, std::size_t headEnd, std::string_view name) {
  for (std::size_t at = buf.find("\r\n"); at < headEnd; at = buf.find("\r\n", at + 2)) {
    std::size_t i = 0;
    while (i < name.size() && std::tolower(static_cast<unsigned char>(buf[at + i])) == name[i]) ++i;
    if (i < name.size()) continue;
    std::size_t p = at + i;
    while (buf[p] == ' ') ++p;
    return p;
  }
  return std::string::npos;
}

Answer readAnswer(const std::string& buf, std::size_t headEnd) {
  Answer a;
  if (const auto p = fieldValue(buf, headEnd, "\r\ncontent-length:"); p != std::string::npos)
    std::from_chars(buf.data() + p, buf.data() + headEnd, a.bodyBytes);
  const auto c = fieldValue(buf, headEnd, "\r\nconnection:");
  // The first letter is enough to tell "close" from "keep-alive".
  const bool closes = c != std::string::npos && (buf[c] == 'c' || buf[c] == 'C');
  a.keptAlive = buf.compare(0, 8, "HTTP/1.1") == 0 && !closes;
  return a;
}

}  // namespace

awaitable<error_code> httpConnect(tcp::socket& s, const Credentials& who, const tcp::endpoint& target) {
  const std::string req = "CONNECT " + hostPort(target) + " HTTP/1.1\r\nHost: " + hostPort(target) + "\r\n" +
                          authorization(who) + "\r\n";
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(req), tok); ec) co_return ec;
  // Nothing follows the answer's head: the target speaks only after the stream's first byte.
  std::string head;
  auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", tok);
  if (ec) co_return ec;
  // async_read_until may read past the blank line but returns the length up to its end, so a
  // larger head means extra bytes came.
  co_return head.size() == n && statusOk(head) ? error_code{} : protocolError;
}

std::string getRequest(const tcp::endpoint& target, std::size_t bodySize, bool proxied, const Credentials& who) {
  std::string req = "GET ";
  if (proxied) (req += "http://") += hostPort(target);
  (req += "/") += std::to_string(bodySize);
  ((req += " HTTP/1.1\r\nHost: ") += hostPort(target)) += "\r\n";
  if (proxied) req += authorization(who);
  return req += "\r\n";
}

awaitable<error_code> httpExchange(tcp::socket& s, const std::string& request, std::string& buf, Answer& answer) {
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), tok); ec) co_return ec;
  buf.clear();
  auto [ec, headEnd] = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", tok);
  if (ec) co_return ec;
  if (!statusOk(buf)) co_return protocolError;
  answer = readAnswer(buf, headEnd);
  const std::size_t have = buf.size() - headEnd, want = answer.bodyBytes;
  if (have > want) co_return protocolError;  // one request in flight: nothing may follow the body
  // Part of the body may have come with the head: with a 200-byte head, a 1000-byte body and 500
  // bytes read, have is 300 and the last 700 go in at offset 500.
  buf.resize(headEnd + want);
  if (have < want) {
    auto [rec, n] = co_await asio::async_read(s, asio::buffer(buf.data() + headEnd + have, want - have), tok);
    co_return rec;
  }
  co_return error_code{};
}

}  // namespace loadgen
