/*
 * Reports this process's id and readiness to systemd in one message.
 */
#include "handover/systemd.hpp"

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace handover {

void notifySystemdServing() { sd_notifyf(0, "MAINPID=%d\nREADY=1", int(::getpid())); }

}  // namespace handover
