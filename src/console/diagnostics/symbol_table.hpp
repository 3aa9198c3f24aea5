#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console::diagnostics {

// The functions of the running executable, from the symbol table of its own file: unlike the dynamic
// symbols, it names the internal functions too, which is where a profile spends its time.
class SymbolTable {
 public:
  // Read on first use and kept for the life of the process.
  static const SymbolTable& executable();

  std::size_t size() const { return functions_.size(); }
  bool holds(std::uintptr_t address) const { return address >= low_ && address < high_; }
  // The mangled name of the executable's function that holds address.
  std::optional<std::string_view> nameOf(std::uintptr_t address) const;

 private:
  SymbolTable();

  struct Function {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string_view name;  // into the mapped file, which stays mapped
  };
  std::vector<Function> functions_;
  std::uintptr_t low_ = 0;  // the executable's loaded range
  std::uintptr_t high_ = 0;
};

// The readable name of the function at a code address of this process: from the executable's table,
// or for a shared library from the symbol it exports.
std::optional<std::string> functionName(std::uintptr_t address);

}  // namespace console::diagnostics
