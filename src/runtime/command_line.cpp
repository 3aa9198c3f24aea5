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

// Where each secret's value stands: its argument, and the offset of the value in it.
struct SecretValue {
  std::size_t arg;
  std::size_t from;
};

template <class Args>
std::vector<SecretValue> secretValues(const Args& args) {
  std::vector<SecretValue> found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!isSecret(nameIn(arg))) continue;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      found.push_back({i, eq + 1});
    } else if (i + 1 < args.size()) {
      found.push_back({++i, 0});
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> maskSecrets(std::vector<std::string> args) {
  for (const SecretValue& v : secretValues(args)) args[v.arg].replace(v.from, std::string::npos, kMask);
  return args;
}

void hideSecretsFromProcessList(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  for (const SecretValue& v : secretValues(args)) {
    for (char* c = argv[v.arg] + v.from; *c; ++c) *c = '*';
  }
}

void recordCommandLine(std::span<const char* const> argv) { recorded().assign(argv.begin(), argv.end()); }

std::vector<std::string> maskedCommandLine() { return maskSecrets(recorded()); }

}  // namespace runtime
