#include "fake_dns.hpp"


namespace testing_support {

namespace asio = boost::asio;

FakeDns::FakeDns(std::string ip, std::map<std::string, std::string> answers, std::set<std::string> swallowed)
    : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address(ip), 53)),
      answers_(std::move(answers)),
      swallowed_(std::move(swallowed)) {
  receive();
  thread_ = std::thread([this] { io_.run(); });
}

FakeDns::~FakeDns() {
  io_.stop();
  thread_.join();
}

int FakeDns::queriesOf(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = queries_.find(name);
  return it == queries_.end() ? 0 : it->second;
}

void FakeDns::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
    if (ec) return;
    const std::string out = reply(buffer_.data(), n);
    if (!out.empty()) socket_.send_to(asio::buffer(out), from_, 0, ec);
    receive();
  });
}

// Header, one question; the answer (if any) points back at the question's name.
std::string FakeDns::reply(const std::uint8_t* q, std::size_t n) {
  if (n < 17) return {};
  std::string name;
  std::size_t at = 12;
  while (at < n && q[at] != 0) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(q + at + 1), q[at]);
    at += q[at] + 1u;
  }
  const std::size_t questionEnd = at + 5;
  if (questionEnd > n) return {};
  const int type = q[at + 1] << 8 | q[at + 2];
  {
    std::lock_guard lock(mu_);
    ++queries_[name];
  }
  if (swallowed_.count(name)) return {};
  const auto known = answers_.find(name);
  std::string out(reinterpret_cast<const char*>(q), questionEnd);
  out[2] = static_cast<char>(0x81);                             // response, recursion desired
  out[3] = static_cast<char>(known == answers_.end() ? 0x83 : 0x80);  // no such name, or no error
  out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
  if (known != answers_.end() && type == 1) {
    const auto ip = asio::ip::make_address_v4(known->second).to_bytes();
    out[7] = 1;
    out += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
    out.append(reinterpret_cast<const char*>(ip.data()), ip.size());
  }
  return out;
}

}  // namespace testing_support
