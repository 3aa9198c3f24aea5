#pragma once
#include <functional>

// The two signals the node handles, both on one thread of its own that waits for them: SIGUSR2 hands
// the node over to a new process (a closing terminal sends SIGHUP, and a node started by hand must not
// upgrade itself when its shell goes), and SIGTERM first sends the usage counted so far, then ends the
// process as the signal always did. Every other signal keeps its default action.
namespace runtime {

// Blocks both signals; call first in main, before any thread starts, so that every thread inherits
// the block and none takes a signal meant for the waiting thread (a reload that comes during start-up
// then takes effect once the node can hand over).
void holdSignals();

// Starts the thread: reload for each SIGUSR2, terminate for SIGTERM (which returns only when the
// process is to end; the thread then ends it by the signal's default action, so the exit status stays
// the same).
void waitForSignals(std::function<void()> reload, std::function<void()> terminate);

}  // namespace runtime
