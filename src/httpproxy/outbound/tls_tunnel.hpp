#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "httpproxy/engine/engine_log.hpp"
#include "httpproxy/outbound/any_stream.hpp"
#include "usage/meter.hpp"

namespace httpproxy {

// A tunnel whose target side is TLS to an upstream proxy. Splicing cannot see through TLS, so each
// direction is a task copying through a buffer of its own, with no half-closing; a direction that
// ends with an error logs its WARN line. Once both have ended the client connection closes, then
// the target's.
void startTlsTunnel(boost::asio::ip::tcp::socket client, AnyStream target, const EngineLog& log,
                    std::unique_ptr<usage::Meter> meter);

}  // namespace httpproxy
