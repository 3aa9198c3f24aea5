/*
 * Serves symbol lookups to profile viewers. A POST body is split at '+', and each address that
 * parses and has a known function gives one line; other methods get the symbol count.
 */
#include <cstdio>

#include "base/number.hpp"
#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/diagnostics/symbol_table.hpp"

namespace console::diagnostics {

namespace {

std::optional<std::uintptr_t> parseAddress(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return base::parseWhole<std::uintptr_t>(text, 16);
}

}  // namespace

Response symbolPage(const Request& req) {
  if (req.method() != http::verb::post)
    return plainAnswer("num_symbols: " + std::to_string(SymbolTable::executable().size()) + "\n");
  std::string out;
  std::string_view list = req.body();
  while (!list.empty()) {
    const std::size_t plus = list.find('+');
    const std::string_view item = list.substr(0, plus);
    list = plus == std::string_view::npos ? std::string_view() : list.substr(plus + 1);
    const auto address = parseAddress(item);
    // Bad or unknown addresses are skipped without a line, so a viewer must match answers by
    // address, not by position.
    if (!address) continue;
    const auto name = functionName(*address);
    if (!name) continue;
    char hex[24];
    // Padded to 16 digits: "0x401000" is answered as "0x0000000000401000". With the prefix and the
    // final zero that takes 19 of the 24 bytes.
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(*address));
    out += std::string(hex) + "\t" + *name + "\n";
  }
  return plainAnswer(std::move(out));
}

}  // namespace console::diagnostics
