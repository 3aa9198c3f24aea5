/*
 * Turns handover messages into bytes and back. Each starts with a kind byte; 64-bit numbers take 8
 * bytes, highest first, text has a 2-byte length in front, and lists have a 1-byte count. encode
 * picks an encodeWith overload by the variant's type, while decode switches on the kind byte.
 * Nothing in the bytes names a field, so both directions must keep the same field order and
 * bounds.
 */
#include "handover/codec.hpp"

namespace handover {

namespace {

constexpr std::size_t kMaxName = 255;     // a user name or an address
constexpr std::size_t kMaxField = 1024;   // a password or node address
// These letters are part of the format shared by two processes that may run different builds; a
// changed letter makes the other side refuse the message.
enum Kind : std::uint8_t { kListeners = 'L', kAccounts = 'A', kDelta = 'D', kSignal = 'S' };

class Writer {
 public:
  void byte(std::uint8_t b) { out_.push_back(char(b)); }
  // 258 becomes six zero bytes, then 1 and 2. The unsigned cast keeps the bit pattern of negative
  // deltas, so -1 becomes eight bytes of 255.
  void number(std::int64_t n) {
    for (int shift = 56; shift >= 0; shift -= 8) byte(std::uint8_t(std::uint64_t(n) >> shift));
  }
  // A text past its bound writes nothing. A length of 300 is written as 1 and 44; bounds must stay
  // below 65536 to fit the two bytes.
  bool text(std::string_view s, std::size_t bound) {
    if (s.size() > bound) return false;
    byte(std::uint8_t(s.size() >> 8));
    byte(std::uint8_t(s.size()));
    out_.append(s);
    return true;
  }
  // An oversized message comes out empty, which Channel::send treats as failure. The call moves
  // the buffer out, so the writer is finished afterwards.
  std::string done() && { return out_.size() <= kMaxMessage ? std::move(out_) : std::string(); }

 private:
  std::string out_;
};

// Reads from the front of a view without owning the bytes, so the buffer must outlive the reader.
// A failed read gives nullopt.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::optional<std::uint8_t> byte() {
    if (in_.empty()) return std::nullopt;
    const auto b = std::uint8_t(in_.front());
    in_.remove_prefix(1);
    return b;
  }
  std::optional<std::int64_t> number() {
    if (in_.size() < 8) return std::nullopt;
    std::uint64_t n = 0;
    // Without the cast to uint8_t, a byte of 128 or more could be sign-extended where char is
    // signed and overwrite the higher bits.
    for (int i = 0; i < 8; ++i) n = n << 8 | std::uint8_t(in_[i]);
    in_.remove_prefix(8);
    return std::int64_t(n);
  }
  std::optional<std::string> text(std::size_t bound) {
    const auto hi = byte(), lo = byte();
    if (!hi || !lo) return std::nullopt;
    const std::size_t n = std::size_t(*hi) << 8 | *lo;
    // The length is checked against what is left before anything is copied; substr alone would
    // silently return a shorter text.
    if (n > bound || n > in_.size()) return std::nullopt;
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }
  bool atEnd() const { return in_.empty(); }

 private:
  std::string_view in_;
};

std::string encodeWith(const Listeners& m) {
  Writer w;
  if (m.addresses.size() > kMaxSocketsPerMessage) return {};
  w.byte(kListeners);
  w.byte(std::uint8_t(m.addresses.size()));
  for (const auto& a : m.addresses)
    if (!w.text(a, kMaxName)) return {};
  return std::move(w).done();
}

std::string encodeWith(const Accounts& m) {
  Writer w;
  // With every text at its bound an account takes 257 + 1026 + 1026 + 40 = 2349 bytes, so 24 of
  // them and the 2 leading bytes make 56378, within kMaxMessage. Raising a bound or the batch size
  // needs this sum again.
  if (m.entries.size() > kMaxAccountsPerMessage) return {};
  w.byte(kAccounts);
  w.byte(std::uint8_t(m.entries.size()));
  for (const auto& [user, info] : m.entries) {
    if (!w.text(user, kMaxName) || !w.text(info.password, kMaxField) || !w.text(info.nodeip, kMaxField)) return {};
    for (const auto n : {info.maxOnline, info.currOnline, info.expire, info.upLimit, info.downLimit}) w.number(n);
  }
  return std::move(w).done();
}

std::string encodeWith(const OnlineDelta& m) {
  Writer w;
  w.byte(kDelta);
  if (!w.text(m.user, kMaxName)) return {};
  w.number(m.delta);
  return std::move(w).done();
}

std::string encodeWith(Signal s) {
  Writer w;
  w.byte(kSignal);
  w.byte(std::uint8_t(s));
  return std::move(w).done();
}

std::optional<Message> decodeListeners(Reader& r) {
  const auto count = r.byte();
  if (!count || *count > kMaxSocketsPerMessage) return std::nullopt;
  Listeners m;
  for (int i = 0; i < *count; ++i) {
    auto a = r.text(kMaxName);
    if (!a) return std::nullopt;
    m.addresses.push_back(std::move(*a));
  }
  return m;
}

std::optional<Message> decodeAccounts(Reader& r) {
  const auto count = r.byte();
  if (!count || *count > kMaxAccountsPerMessage) return std::nullopt;
  Accounts m;
  for (int i = 0; i < *count; ++i) {
    auto user = r.text(kMaxName);
    auto password = r.text(kMaxField);
    auto nodeip = r.text(kMaxField);
    if (!user || !password || !nodeip) return std::nullopt;
    account::userInfo info{std::move(*password), std::move(*nodeip)};
    for (std::int64_t* field : {&info.maxOnline, &info.currOnline, &info.expire, &info.upLimit, &info.downLimit}) {
      const auto n = r.number();
      if (!n) return std::nullopt;
      *field = *n;
    }
    m.entries.emplace_back(std::move(*user), std::move(info));
  }
  return m;
}

std::optional<Message> decodeDelta(Reader& r) {
  auto user = r.text(kMaxName);
  const auto delta = r.number();
  if (!user || !delta) return std::nullopt;
  return OnlineDelta{std::move(*user), *delta};
}

std::optional<Message> decodeSignal(Reader& r) {
  const auto s = r.byte();
  // Signal values run from 1 to 3, so 0 and 4 are refused here rather than cast to a value without
  // a name.
  if (!s || *s < std::uint8_t(Signal::stateSent) || *s > std::uint8_t(Signal::succeeded)) return std::nullopt;
  return Signal(*s);
}

}  // namespace

std::string encode(const Message& message) {
  return std::visit([](const auto& m) { return encodeWith(m); }, message);
}

std::optional<Message> decode(std::string_view bytes) {
  if (bytes.size() > kMaxMessage) return std::nullopt;
  Reader r(bytes);
  const auto kind = r.byte();
  if (!kind) return std::nullopt;
  std::optional<Message> m;
  switch (*kind) {
    case kListeners: m = decodeListeners(r); break;
    case kAccounts: m = decodeAccounts(r); break;
    case kDelta: m = decodeDelta(r); break;
    case kSignal: m = decodeSignal(r); break;
    default: return std::nullopt;
  }
  if (!m || !r.atEnd()) return std::nullopt;
  return m;
}

}  // namespace handover
