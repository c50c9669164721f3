/*
 * Reads the process id to wait for from the command line and polls until that process has ended,
 * using kill with signal 0 and the state field of /proc/<pid>/stat.
 */
#include "app/platform/process_wait.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <thread>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace quivane::app::platform {

std::optional<long> waitForExitArgument(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != "--wait-for-exit") continue;
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& text = arguments[i + 1];
        // from_chars would accept a leading '-', so a digit is required first; the end check then
        // rejects trailing text such as "12x".
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
        long pid = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        if (pid < 1 || pid > std::numeric_limits<pid_t>::max() || pid == static_cast<long>(::getpid())) {
            return std::nullopt;
        }
        return pid;
    }
    return std::nullopt;
}

bool processIsRunning(long pid) {
    if (pid < 1) return false;
    // EPERM means the process exists but belongs to another user, so it still counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // The state follows the command name in parentheses, which may itself hold spaces and parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // When the stat line cannot be read, the process is taken as still running.
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

void waitForProcessExit(long pid, std::chrono::milliseconds interval) {
    while (processIsRunning(pid))
        std::this_thread::sleep_for(interval);
}

}  // namespace quivane::app::platform
