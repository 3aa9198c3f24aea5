#pragma once
// The loopback far end of every TCP test. A stream's first byte says what it wants:
// 'U' sink (bytes after it are counted), 'D' endless source, 'E' echo one message of `echoSize`
// bytes (the first byte included) and close, 'H' hold the connection until the peer closes it,
// 'G' answer HTTP/1.1 GET requests for "/N" with N bytes of body (at most 1 MiB), as long as the peer keeps asking.
#include "meter.hpp"

#include <cstdint>

namespace loadgen {

inline constexpr char cmdSink = 'U', cmdSource = 'D', cmdEcho = 'E', cmdHold = 'H', cmdGet = 'G',
                       cmdEchoThenWait = 'e';
inline constexpr std::size_t echoSize = 64;

// Listens on 127.0.0.1:port (0: any free port) and serves on `ctx` until it is stopped; the
// listener lives in the accepting task, so nothing outlives the context.
tcp::endpoint startTargetServer(asio::io_context& ctx, std::uint16_t port, Meter& sinkMeter);

}  // namespace loadgen
