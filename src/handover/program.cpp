#include "handover/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/number.hpp"

namespace handover {

namespace {

constexpr const char* kChannelVariable = "RELAYNODE_HANDOVER_FD";
constexpr int kChildChannelFd = 3;

struct Program {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // without any channel variable of its own start
};

Program& program() {
  static Program p;
  return p;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void rememberProgram(std::span<const char* const> argv) {
  auto& p = program();
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved)) p.path = resolved;
  for (const char* a : argv) p.argv.emplace_back(a);
  const std::string prefix = std::string(kChannelVariable) + "=";
  for (auto e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) p.env.emplace_back(*e);
}

pid_t startSuccessor(int channelFd) {
  auto& p = program();
  if (p.path.empty()) return -1;
  std::vector<std::string> argv = p.argv, env = p.env;
  env.push_back(std::string(kChannelVariable) + "=" + std::to_string(kChildChannelFd));
  auto argvp = pointers(argv), envp = pointers(env);
  const char* path = p.path.c_str();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // In the child only async-signal-safe calls: move the channel to its number, drop every other
  // descriptor (relays and listeners stay with the parent), start the program.
  if (channelFd == kChildChannelFd) {
    ::fcntl(kChildChannelFd, F_SETFD, 0);
  } else if (::dup2(channelFd, kChildChannelFd) < 0) {
    ::_exit(127);
  }
  if (::syscall(SYS_close_range, kChildChannelFd + 1, ~0U, 0) != 0) {
    for (int fd = kChildChannelFd + 1; fd < 65536; ++fd) ::close(fd);
  }
  // The node holds its signals for one waiting thread and ignores SIGPIPE; a program starts with neither,
  // so one that is not a node (or fails before it takes over) still ends on SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(path, argvp.data(), envp.data());
  ::_exit(127);
}

int predecessorChannel() {
  static const int fd = [] {
    const char* text = std::getenv(kChannelVariable);
    const auto n = text ? base::parseWhole<unsigned>(text) : std::nullopt;
    if (!n || *n > 65535 || ::fcntl(int(*n), F_GETFD) < 0) return -1;
    ::fcntl(int(*n), F_SETFD, FD_CLOEXEC);
    return int(*n);
  }();
  return fd;
}

}  // namespace handover
