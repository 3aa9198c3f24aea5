#include "runtime/command_line.hpp"

#include <array>
#include <string_view>

namespace runtime {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::array<std::string_view, 2> kSecrets{"webpass", "authkey"};

// Written once at start, before any other thread exists; read-only afterwards.
std::vector<std::string>& recorded() {
  static std::vector<std::string> args;
  return args;
}

// The setting an argument names, without its dashes and without "=value".
std::string_view nameIn(std::string_view arg) {
  if (arg.starts_with("--")) arg.remove_prefix(2);
  else if (arg.starts_with("-")) arg.remove_prefix(1);
  else return {};
  return arg.substr(0, arg.find('='));
}

bool isSecret(std::string_view name) {
  for (std::string_view secret : kSecrets)
    if (name == secret) return true;
  return false;
}

}  // namespace

std::vector<std::string> maskSecrets(std::vector<std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string& arg = args[i];
    if (!isSecret(nameIn(arg))) continue;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
      arg.replace(eq + 1, std::string::npos, kMask);
    } else if (i + 1 < args.size()) {
      args[++i] = kMask;
    }
  }
  return args;
}

void recordCommandLine(std::span<const char* const> argv) { recorded().assign(argv.begin(), argv.end()); }

std::vector<std::string> maskedCommandLine() { return maskSecrets(recorded()); }

}  // namespace runtime
