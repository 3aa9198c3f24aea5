/*
 * Re-reads the accounts file when it may have changed and hands out a new account map only when
 * its text differs from the text last parsed. changes() compares a fresh stat with the stamp kept
 * from the last good read and otherwise falls through to load(), which opens, reads and parses.
 * When a read fails, the stamp, text and count stay as they were, so the accounts handed out
 * before remain in force.
 */
#include "accounts_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/output.hpp"

namespace authsvc {
namespace {

// File times come from a coarse clock, so a rewrite of the same size just after our read can keep the
// stamp we saw; a file this young is read again on every query.
constexpr std::int64_t racyWindowNs = 2'000'000'000;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t mtimeNs(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> readAll(int fd) {
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<AccountMap> AccountsFile::changes() {
  struct stat st {};
  if (loaded_ && ::stat(path_.c_str(), &st) == 0) {
    const Stamp now{st.st_dev, st.st_ino, st.st_size, mtimeNs(st)};
    // An equal stamp is trusted only if the file was already old when read. Written at 10 s and
    // read at 11 s, 12 < 11 fails and it is loaded again; read at 13 s, 12 < 13 holds.
    if (now == *loaded_ && now.mtimeNs + racyWindowNs < loadedAtNs_) return std::nullopt;
  }
  return load();
}

std::optional<AccountMap> AccountsFile::load() {
  // Taken before the open, so a write that lands during the read cannot pass for an old one.
  const std::int64_t startedNs = nowNs();
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  std::optional<std::string> text;
  std::string reason;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    reason = "not a regular file";
  else if (text = readAll(fd.get()); !text)
    reason = std::strerror(errno);
  if (!text) {
    if (!failing_)
      base::logLine("WARN >>> accounts file " + path_ + " unreadable (" + reason + "), keeping " +
                       std::to_string(count_) + " accounts");
    failing_ = true;
    return std::nullopt;
  }
  failing_ = false;
  loaded_ = Stamp{st.st_dev, st.st_ino, st.st_size, mtimeNs(st)};
  loadedAtNs_ = startedNs;
  // text_ starts as nullopt, so the first successful read is parsed even when the file is empty.
  if (text == text_) return std::nullopt;
  AccountList list = parseAccounts(*text);
  for (const auto& problem : list.problems)
    base::logLine("WARN >>> accounts file " + path_ + " " + problem + ", ignored");
  base::logLine("accounts file " + path_ + ": " + std::to_string(list.accounts.size()) + " accounts");
  count_ = list.accounts.size();
  text_ = std::move(text);
  return std::move(list.accounts);
}

}  // namespace authsvc
