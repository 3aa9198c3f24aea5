#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authsvc::store {

// NULL, or the bytes of a value.
using Value = std::optional<std::string>;

// A statement parameter. User ids are compared as raw bytes, whatever their encoding, so they travel as
// blobs; counts travel as 64-bit integers, held as their eight bytes in network order (PostgreSQL's
// binary form of a bigint); everything else is text. Integer results come back as text only when the
// statement casts them so.
enum class ParamType { text, blob, integer };
struct Param {
  Value value;
  ParamType type = ParamType::text;
};

inline Param integerParam(std::int64_t number) {
  std::string bytes(8, '\0');
  auto v = static_cast<std::uint64_t>(number);
  for (std::size_t i = 8; i-- > 0; v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
  return {std::move(bytes), ParamType::integer};
}

// The number an integer parameter holds.
inline std::int64_t integerOf(std::string_view bytes) {
  std::uint64_t v = 0;
  for (const char c : bytes.substr(0, 8)) v = v << 8 | static_cast<unsigned char>(c);
  return static_cast<std::int64_t>(v);
}

// The rows a statement returned, or the database's reason it could not run it.
struct Rows {
  std::vector<std::vector<Value>> rows;
  std::string error;  // empty on success
};

// What differs in the SQL of the two engines.
struct Dialect {
  std::string_view blobType;
  std::string_view beginWrite;  // starts a transaction that will write
};

// One connection to the accounts database, used by one thread at a time. Statements are written with $1,
// $2... placeholders, prepared once by prepare() and run by their index; a connection that reconnects
// prepares them again. Nothing here ever puts a value into SQL text.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual const Dialect& dialect() const = 0;
  // Plain SQL without values: schema and transaction control. Empty on success, else the reason.
  virtual std::string execute(std::string_view sql) = 0;
  virtual std::string prepare(std::vector<std::string> statements) = 0;
  virtual Rows run(std::size_t statement, std::span<const Param> params) = 0;
};

}  // namespace authsvc::store
