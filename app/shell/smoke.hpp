// The bridge smoke test: `quivane --bridge-smoke-count N` proves the road from the application to the engine and
// back N times and exits, before any window or display is needed.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quivane::app {

// Nothing when no argument is exactly "--bridge-smoke-count"; else the decimal integer (optional leading "+" or
// "-") in the argument after its first occurrence, or 1 when that argument is missing, empty, not such a number,
// out of range or below 1. `arguments` are the process's arguments, the program name first.
std::optional<std::int64_t> smokeCountArgument(const std::vector<std::string>& arguments);

// The failure code word of a smoke call; no bridge error code uses it.
inline constexpr const char* smokeFailureCode = "bridge_call_failed";

// One smoke call: a fresh context whose application-support folder is a new folder
// "<temp>/quivane-mac-bridge-<UPPER-CASE UUID>" (never removed), one device listing, and the decoded list written
// out again. Returns "OK code=0\n" and the list as indented JSON with sorted keys, or "ERROR code=1\n" and one
// compact line {"code":"bridge_call_failed","message":...}. Never throws; no final line break.
std::string runBridgeSmokeCall(const std::optional<std::string>& volumesRoot);

// Runs `count` smoke calls, each after its line "BRIDGE_SMOKE_CALL <i>", writing each result and a line feed to
// `out`, then flushes. The exit status of the process is 0 whatever the calls gave.
int runBridgeSmoke(std::int64_t count, const std::optional<std::string>& volumesRoot, std::ostream& out);

}  // namespace quivane::app
