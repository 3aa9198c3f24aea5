#pragma once
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

// Handing the node over to a new process of the program file at its path, without refusing or cutting
// any client: the successor takes the listening sockets and the account cache, and this process serves
// what it has until it ends, then exits.
namespace handover {

// The drain limit's setting, RELAYNODE_DRAIN_LIMIT (whole seconds, 0 for none): the words for the
// start-up error when it is malformed, or empty.
std::string checkDrainLimit();

// Takes what a predecessor hands over, if this process was started by one: its listening sockets (for
// listenTcp to take instead of binding) and its account cache with the live counts. Call before any
// listener starts.
void adoptFromPredecessor();

// Once the given number of listeners has started and each accepts or has failed: tells the
// predecessor (if any) that this process serves, and systemd (if it started the node) which process
// is the node now. Returns at once; the wait runs on a thread of its own.
void announceServing(int listeners);

// Starts a handover on a thread of its own, unless one is under way or this process has handed over
// already (the reload signal calls it).
void requestHandover();

// After the main flow's listener ended: true when it ended because a successor serves. The caller then
// calls drainThenExit.
bool handedOver();
// Serves until every client connection has ended (or the drain limit passed) and exits the process.
[[noreturn]] void drainThenExit();

// Work to run in the old process once it has stopped accepting, and again right before it exits
// drained. Set once, before the first handover.
void beforeDrainedExit(std::function<boost::asio::awaitable<void>()> hook);

}  // namespace handover
