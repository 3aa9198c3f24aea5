#pragma once
// Each mode runs one measurement and prints its report; the result is the process exit status.
#include "options.hpp"

namespace loadgen {

int runBulk(const Options& o);  // bulk and paced
int runChurn(const Options& o);
int runLogins(const Options& o);
int runIdle(const Options& o);
int runUdp(const Options& o);
int runGets(const Options& o);

}  // namespace loadgen
