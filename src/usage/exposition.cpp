/*
 * Builds a metrics page by appending to one string. Callers write a family's header lines before
 * its samples; nothing here checks that order or the names. HELP texts and label values share one
 * escaping routine, which escapes double quotes only for the latter.
 */
#include "usage/exposition.hpp"

#include <charconv>
#include <cmath>

namespace usage {

namespace {

void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  appendEscaped(out, value, true);
  return out;
}

std::string escapeHelp(std::string_view help) {
  std::string out;
  appendEscaped(out, help, false);
  return out;
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  appendEscaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::labels(std::initializer_list<Label> labels) {
  // Without labels the braces are left out too, giving a line such as name 5.
  if (labels.size() == 0) return;
  // The opening brace serves as the first separator, so two labels give {a="1",b="2"}.
  char separator = '{';
  for (const Label& l : labels) {
    text_ += separator;
    text_.append(l.name).append("=\"");
    appendEscaped(text_, l.value, true);
    text_ += '"';
    separator = ',';
  }
  text_ += '}';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
  text_.append(name);
  this->labels(labels);
  // A 64-bit value has at most 20 digits, so to_chars cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_.append(" ").append(digits, end).append("\n");
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  text_.append(name);
  this->labels(labels);
  text_ += ' ';
  // Handled apart because to_chars would spell these inf and nan, not as the format does.
  if (std::isinf(value)) {
    text_ += value > 0 ? "+Inf" : "-Inf";
  } else if (std::isnan(value)) {
    text_ += "NaN";
  } else {
    char digits[32];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  text_ += '\n';
}

}  // namespace usage
