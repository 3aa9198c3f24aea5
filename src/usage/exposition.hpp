#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace usage {

// A label of a sample: its value is escaped as the text format asks.
struct Label {
  std::string_view name;
  std::string_view value;
};

// Writes the Prometheus text exposition format (version 0.0.4): each family's HELP and TYPE lines,
// then its samples.
class Exposition {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  void sample(std::string_view name, std::initializer_list<Label> labels, double value);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void labels(std::initializer_list<Label> labels);

  std::string text_;
};

// A label value with backslash, double quote and line feed escaped.
std::string escapeLabelValue(std::string_view value);
// A HELP text with backslash and line feed escaped.
std::string escapeHelp(std::string_view help);

}  // namespace usage
