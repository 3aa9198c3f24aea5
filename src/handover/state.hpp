#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "handover/channel.hpp"

// What the handover's pieces share within this process.
namespace handover {

// The channel to the predecessor: its changes of live counts come in, and this process's own
// succession goes out. Shared by the thread that reads it and the one that hands over.
std::shared_ptr<Channel>& predecessor();

// The hook of beforeDrainedExit, run to its end on a worker; nothing when none is set.
void runDrainHook();

// Once a successor serves over channel and this process has stopped accepting: from here on, it only
// drains (drain.cpp).
void startDraining(std::shared_ptr<Channel> successor);

// The live-count changes waiting to go to the successor: queued under the account cache's lock (so
// it only queues), dropped when a handover fails.
void queueDelta(const std::string& user, std::int64_t delta);
void discardQueuedDeltas();

}  // namespace handover
