/*
 * Takes SIGUSR2 and SIGTERM on one detached thread instead of in signal handlers, so the callbacks
 * run as ordinary code, one at a time. holdSignals must run before other threads start, because
 * they inherit its blocked mask.
 */
#include "runtime/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace runtime {

namespace {

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void endBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  // While blocked, the raised signal would only stay pending; unblocked, it ends the process with
  // that signal as its status.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  for (;;) pause();  // the default action ends the process
}

}  // namespace

void holdSignals() {
  const sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForSignals(std::function<void()> reload, std::function<void()> terminate) {
  std::thread([reload = std::move(reload), terminate = std::move(terminate)] {
    const sigset_t set = handledSignals();
    for (;;) {
      const int signal = sigwaitinfo(&set, nullptr);
      if (signal == SIGUSR2) reload();
      if (signal == SIGTERM) {
        terminate();
        endBy(SIGTERM);
      }
    }
  }).detach();
}

}  // namespace runtime
