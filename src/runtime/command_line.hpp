#pragma once
#include <span>
#include <string>
#include <vector>

namespace runtime {

// The arguments the process was started with, kept for the console's diagnostics. Recorded once at
// start, before any other thread runs.
void recordCommandLine(std::span<const char* const> argv);
// The recorded arguments with the values of webpass and authkey replaced by "***".
std::vector<std::string> maskedCommandLine();
// The masking alone: every form the settings parser accepts (-name value, -name=value, two dashes) is
// covered, and an argument after a secret's bare name is masked wherever it stands, so a value can be
// masked needlessly but never shown.
std::vector<std::string> maskSecrets(std::vector<std::string> args);
// Overwrites the secrets' values in the process's own argument memory with '*', so that ps and
// /proc/PID/cmdline show neither. Call once the arguments have been parsed.
void hideSecretsFromProcessList(int argc, char** argv);

}  // namespace runtime
