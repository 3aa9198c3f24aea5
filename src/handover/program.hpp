#pragma once
#include <sys/types.h>

#include <span>

// The program file this node was started from and how, so that a successor can be started the same way.
namespace handover {

// Records the path of the running program (resolved now, while the file is surely there), its
// arguments and its environment. Call first thing in main, before the arguments are rewritten.
void rememberProgram(std::span<const char* const> argv);

// Starts the program file now at the remembered path (after an upgrade, the new version) with the same
// arguments and environment, plus the descriptor channelFd as the successor's end of the channel, named
// by an environment variable. It inherits standard input, output and error and nothing else. Returns
// its pid, or -1.
pid_t startSuccessor(int channelFd);

// The channel a predecessor started this node with, or -1 (read once).
int predecessorChannel();

}  // namespace handover
