// The console's URL-encoded fields. The fields read, written back with the console's own escaping,
// read back the same and well formed; a text read as well formed has one field per non-empty piece
// between ampersands; escaping any text and reading it back gives the text.
#include <string>

#include "base/percent.hpp"
#include "console/form.hpp"
#include "fuzz_support.hpp"

namespace {

using fuzz::require;

std::string written(const console::Form& form) {
  std::string text;
  for (const auto& [name, value] : form.fields) {
    if (!text.empty()) text += '&';
    text += base::formEncode(name) + "=" + base::formEncode(value);
  }
  return text;
}

std::size_t pieces(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t amp = std::min(text.find('&', from), text.size());
    n += amp > from;
    from = amp + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text({data, size});
  const console::Form form = console::parseForm(text);

  const console::Form again = console::parseForm(written(form));
  require(!again.malformed && again.fields == form.fields);
  if (!form.malformed) require(form.fields.size() == pieces(text));
  else require(form.fields.size() < pieces(text));

  require(base::formDecode(base::formEncode(text)) == std::optional<std::string>(text));
  return 0;
}
