/*
 * Splits URL-encoded text at each ampersand into decoded name and value pairs, and looks a name up
 * by its first occurrence.
 */
#include "console/form.hpp"

#include "base/percent.hpp"

namespace console {

std::optional<std::string> Form::first(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return std::nullopt;
}

Form parseForm(std::string_view text) {
  Form form;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = base::formDecode(pair.substr(0, eq));
    // A pair without an equals sign is a name with an empty value: "a&b=1" gives a as "" and b as
    // "1".
    auto value = base::formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      form.malformed = true;
      continue;
    }
    form.fields.emplace_back(std::move(*key), std::move(*value));
  }
  return form;
}

}  // namespace console
