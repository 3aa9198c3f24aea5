#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gperftools/profiler.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "base/number.hpp"
#include "base/token.hpp"
#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/diagnostics/whole_file.hpp"
#include "console/request_fields.hpp"

namespace console::diagnostics {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr long kDefaultSeconds = 30;
// Longer would hold the one profiler for long: a minute shows where the time goes.
constexpr long kMaxSeconds = 60;

std::atomic<bool> profiling{false};

std::optional<long> requestedSeconds(const Request& req) {
  const auto text = readFields(req).query.first("seconds");
  if (!text) return kDefaultSeconds;
  const auto seconds = base::parseWhole<unsigned long>(*text);
  if (!seconds || *seconds < 1 || *seconds > kMaxSeconds) return std::nullopt;
  return long(*seconds);
}

// The one profile allowed at a time: its turn, and a private directory for the profiler's file, both
// given back however the request ends.
class ProfileTurn {
 public:
  ProfileTurn() : held_(!profiling.exchange(true)) {
    if (!held_) return;
    std::string pattern = (fs::temp_directory_path() / "relaynode-profile-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ProfileTurn(const ProfileTurn&) = delete;
  ProfileTurn& operator=(const ProfileTurn&) = delete;
  ~ProfileTurn() {
    if (!held_) return;
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
    profiling.store(false);
  }

  bool held() const { return held_; }
  // Empty when no directory could be made.
  std::string file() const { return dir_.empty() ? std::string() : (fs::path(dir_) / "cpu.prof").string(); }

 private:
  bool held_;
  std::string dir_;
};

}  // namespace

// The profiler samples every thread of the process by a timer signal; the request only waits on a
// timer of its worker meanwhile, so its worker keeps serving.
asio::awaitable<Response> cpuProfilePage(const Request& req) {
  const auto seconds = requestedSeconds(req);
  if (!seconds)
    co_return answerWith(http::status::bad_request, "text/plain; charset=utf-8",
                         "seconds must be a whole number from 1 to " + std::to_string(kMaxSeconds) + "\n");
  ProfileTurn turn;
  if (!turn.held())
    co_return answerWith(http::status::conflict, "text/plain; charset=utf-8",
                         "a CPU profile is being taken already; ask again when it is done\n");
  const std::string file = turn.file();
  if (file.empty() || !ProfilerStart(file.c_str()))
    co_return answerWith(http::status::internal_server_error, "text/plain; charset=utf-8",
                         "the profiler could not start\n");
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(*seconds));
  co_await timer.async_wait(base::useTuple);
  ProfilerStop();
  auto profile = readWholeFile(file);
  if (!profile)
    co_return answerWith(http::status::internal_server_error, "text/plain; charset=utf-8",
                         "the profile could not be read\n");
  Response res = answerWith(http::status::ok, "application/octet-stream", std::move(*profile));
  res.set(http::field::content_disposition, "attachment; filename=\"relaynode.prof\"");
  co_return res;
}

}  // namespace console::diagnostics
