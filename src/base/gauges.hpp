#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

// Live figures that only the console's diagnostics read. Each is an atomic that its writers change
// without a lock, so counting costs a relay nothing it would notice.
namespace base {

namespace asio = boost::asio;

// The load of one io_context (a worker, or the main flow).
struct WorkerLoad {
  std::atomic<int> thread{0};                // kernel id of the thread running it; 0 until bound
  std::atomic<std::int64_t> connections{0};  // client connections it owns
  std::atomic<std::int64_t> tasks{0};        // tasks started on it and not yet ended
};

// The load of the io_context behind ex, made on first use and kept for the life of the process. Past
// a fixed number of io_contexts (only tests make that many) they share one last entry.
WorkerLoad& loadOf(const asio::any_io_executor& ex);
// Records the calling thread as the one that runs ctx.
void bindLoadThread(asio::io_context& ctx);
// Every load made so far, in the order of first use.
std::vector<const WorkerLoad*> workerLoads();

// Counts one client connection on its worker for as long as it lives; moves along with the socket.
class ConnectionGauge {
 public:
  explicit ConnectionGauge(const asio::any_io_executor& ex);
  ConnectionGauge(ConnectionGauge&& other) noexcept;
  ConnectionGauge& operator=(ConnectionGauge&&) = delete;
  ~ConnectionGauge();

 private:
  WorkerLoad* load_;
};

// SOCKS5 UDP associations alive now.
std::atomic<std::int64_t>& udpAssociations();
// Clients refused at accept because the node had no descriptor left for them.
std::atomic<std::uint64_t>& acceptsRefused();

}  // namespace base
