/*
 * Answers with the masked command line as plain text, ending every argument with a newline; the
 * request is not read.
 */
#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "runtime/command_line.hpp"

namespace console::diagnostics {

Response commandLinePage(const Request&) {
  std::string text;
  for (const std::string& arg : runtime::maskedCommandLine()) text += arg + "\n";
  return plainAnswer(std::move(text));
}

}  // namespace console::diagnostics
