#pragma once

namespace handover {

// Tells systemd, when it started the node and waits to hear, that this process is the node's main
// process and serves. Nothing without NOTIFY_SOCKET.
void notifySystemdServing();

}  // namespace handover
