#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authsvc::store {

// NULL, or the bytes of a value.
using Value = std::optional<std::string>;

// A statement parameter. User ids are compared as raw bytes, whatever their encoding, so they travel as
// blobs; everything else is text.
struct Param {
  Value value;
  bool blob = false;
};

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
