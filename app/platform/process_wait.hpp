// Waiting for another process to end: a relaunched application waits for the one that started it, which may still
// be writing the settings file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quivane::app::platform {

// The process id after the first "--wait-for-exit" among `arguments` (the program name first): a plain decimal
// number from 1 up to the largest process id, other than this process's own. Anything else, or no such argument,
// gives nothing, so a malformed value never makes the application wait for a process group or for itself.
std::optional<long> waitForExitArgument(const std::vector<std::string>& arguments);

// Whether process `pid` exists and has not ended; a process that ended and waits to be reaped (a zombie) has ended.
bool processIsRunning(long pid);

// Returns once processIsRunning(pid) is false, looking every `interval`.
void waitForProcessExit(long pid, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace quivane::app::platform
