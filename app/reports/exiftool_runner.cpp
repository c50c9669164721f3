#include "app/reports/exiftool_runner.hpp"

#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/platform/child_process.hpp"

extern char** environ;

namespace quivane::app {

namespace {

// execve refuses a single argument longer than this (MAX_ARG_STRLEN: 32 pages).
constexpr std::size_t kMaxArgumentLength = 32 * 4096;
// The kernel never allows more than three quarters of its 8 MiB stack default for arguments and environment.
constexpr std::size_t kKernelArgumentCeiling = 6 * 1024 * 1024;
// Room left for what the kernel copies besides argv and envp: the program's file name, and for a script the
// interpreter and its line.
constexpr std::size_t kArgumentMargin = 8 * 1024;

std::size_t argumentCost(std::string_view text) { return text.size() + 1 + sizeof(char*); }

std::size_t environmentCost() {
    std::size_t cost = sizeof(char*);  // the closing null pointer
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        cost += argumentCost(*entry);
    return cost;
}

std::atomic<bool> probesStopped{false};

// How often a waiting run looks whether it should end early (the application quits, another run of the batch failed).
constexpr int kPollMillis = 100;

// What the runs of one batch share: the output so far (against the cap) and the first failure, which ends the others.
struct BatchState {
    std::size_t outputCap = 0;
    std::atomic<std::size_t> outputSize{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::optional<ExiftoolFailure> failure;

    void fail(ExiftoolFailure reason) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = reason;
        failed = true;
    }
};

// The elements of a JSON array's text, without its brackets; nothing when the text is not bracketed.
std::optional<std::string_view> arrayElements(std::string_view text);

// What ExifTool prints (-echo3) once it has done a command of a run that holds several: a line no JSON output has,
// since each of those begins with a bracket, a brace or white space.
constexpr std::string_view kCommandEnd = "#command-end";

// A run's output cut where each command's ends: as many parts as `commands`, each followed by its own end line, and
// nothing but white space after the last (ExifTool 12.10 to 12.14 print a blank line after each); nothing when it is
// not.
std::optional<std::vector<std::string>> commandOutputs(const std::string& output, std::size_t commands) {
    const std::string endLine = std::string(kCommandEnd) + "\n";
    std::vector<std::string> parts;
    std::size_t start = 0;
    std::size_t at = 0;
    while (parts.size() < commands) {
        at = output.find(endLine, at);
        if (at == std::string::npos) return std::nullopt;
        // Only a whole line counts.
        if (at != start && output[at - 1] != '\n') {
            ++at;
            continue;
        }
        parts.push_back(output.substr(start, at - start));
        start = at = at + endLine.size();
    }
    if (output.find_first_not_of(" \t\r\n", start) != std::string::npos) return std::nullopt;
    return parts;
}

// The output of one ExifTool run: one part per command (a run of a single command without end lines: its whole
// output). A run that ended with status 1 counts when each part is one whole JSON array (ExifTool's output for a
// batch in which some file could not be read).
std::optional<std::vector<std::string>> runParts(std::string output, int status, std::size_t commands, bool marked) {
    std::vector<std::string> parts;
    if (marked) {
        auto cut = commandOutputs(output, commands);
        if (!cut) return std::nullopt;
        parts = std::move(*cut);
    } else {
        parts.push_back(std::move(output));
    }
    if (status == 0) return parts;
    if (status != 1) return std::nullopt;
    for (const auto& part : parts) {
        if (!arrayElements(part).has_value() || !nlohmann::json::accept(part)) return std::nullopt;
    }
    return parts;
}

// One child: its output's parts (runParts), or the reason it gave none. The batch's output and failure are shared
// with the batch's other runs: a failure elsewhere ends this one too.
std::expected<std::vector<std::string>, ExiftoolFailure> runOnce(const ReportExiftoolInvocation& invocation,
                                                                 const std::vector<std::string>& arguments,
                                                                 std::size_t commands, bool marked,
                                                                 std::chrono::milliseconds deadline,
                                                                 BatchState& batch) {
    if (probesStopped) return std::unexpected(ExiftoolFailure::stopped);
    if (batch.failed) return std::unexpected(ExiftoolFailure::failed);
    const QDeadlineTimer timer(deadline);
    auto slice = [&] { return std::chrono::milliseconds(std::clamp<qint64>(timer.remainingTime(), 1, kPollMillis)); };

    auto child = platform::ChildProcess::start(invocation.executablePath, arguments);
    if (!child) return std::unexpected(ExiftoolFailure::notStarted);
    std::string output;
    std::size_t counted = 0;
    for (;;) {
        // Returns as soon as output arrives, the child ends, or the slice passes; the output is counted each time so
        // no more than one read's worth waits beyond the cap.
        const bool ended = child->readFor(slice(), output);
        const std::size_t total = batch.outputSize += output.size() - counted;
        counted = output.size();
        if (total > batch.outputCap) {
            child->kill();
            return std::unexpected(ExiftoolFailure::outputTooLarge);
        }
        if (ended) break;
        if (timer.hasExpired()) {
            child->kill();
            return std::unexpected(ExiftoolFailure::timedOut);
        }
        if (probesStopped || batch.failed) {
            child->kill();
            return std::unexpected(probesStopped ? ExiftoolFailure::stopped : ExiftoolFailure::failed);
        }
    }
    const auto status = child->exitCode();
    if (!status) return std::unexpected(ExiftoolFailure::failed);
    auto parts = runParts(std::move(output), *status, commands, marked);
    if (!parts) return std::unexpected(ExiftoolFailure::failed);
    return std::move(*parts);
}

// The elements of a JSON array's text, without its brackets; nothing when the text is not bracketed.
std::optional<std::string_view> arrayElements(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::string_view();  // no output: no elements
    const auto last = text.find_last_not_of(kSpace);
    if (text[first] != '[' || text[last] != ']') return std::nullopt;
    const std::string_view inner = text.substr(first + 1, last - first - 1);
    const auto content = inner.find_first_not_of(kSpace);
    return content == std::string_view::npos ? std::string_view() : inner;
}

}  // namespace

ExiftoolLocations ExiftoolLocations::application() {
    ExiftoolLocations locations;
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && executable.has_parent_path()) {
        const QString folder = QString::fromStdString(executable.parent_path().string());
        locations.ownCopy = QDir::cleanPath(folder + QStringLiteral("/../Resources/exiftool/exiftool")).toStdString();
    }
    locations.installed = {"/opt/homebrew/bin/exiftool", "/usr/local/bin/exiftool", "/usr/bin/exiftool"};
    return locations;
}

std::optional<ReportExiftoolInvocation> resolveExiftoolInvocation(const ExiftoolLocations& locations) {
    auto exists = [](const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); };
    if (locations.ownCopy && !locations.ownCopy->empty() && exists(*locations.ownCopy)) {
        return ReportExiftoolInvocation{"/usr/bin/perl", {*locations.ownCopy}};
    }
    for (const auto& path : locations.installed) {
        if (!path.empty() && exists(path)) return ReportExiftoolInvocation{path, {}};
    }
    return std::nullopt;
}

std::size_t systemArgumentRoom() {
    const long max = ::sysconf(_SC_ARG_MAX);
    const std::size_t room = max > 0 ? std::min(static_cast<std::size_t>(max), kKernelArgumentCeiling) : 128 * 1024;
    return room > kArgumentMargin ? room - kArgumentMargin : 0;
}

namespace {

// A path of a process's share, with the command it belongs to.
struct BatchPath {
    std::size_t command;
    const std::string* path;
};

// Process p's share of P: a consecutive part of each command's paths, of sizes that differ by one at most, commands
// in order. Each command is shared out on its own, so every process gets a like part of each kind of file whatever
// the commands' sizes.
std::vector<BatchPath> shareOf(const std::vector<ExiftoolCommand>& commands, std::size_t p, std::size_t processes) {
    std::vector<BatchPath> share;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        const auto& paths = commands[c].absolutePaths;
        for (std::size_t i = paths.size() * p / processes; i < paths.size() * (p + 1) / processes; ++i)
            share.push_back({c, &paths[i]});
    }
    return share;
}

// A run's arguments for the part of a command, besides its paths: the command's own, and in a batch of several
// commands the end line asked for and the -execute before the part (counted for the first part too: a few bytes).
std::size_t partCost(const ExiftoolCommand& command, bool marked) {
    std::size_t cost = 0;
    for (const auto& argument : command.arguments)
        cost += argumentCost(argument);
    if (marked) cost += argumentCost("-execute") + argumentCost("-echo3") + argumentCost(kCommandEnd);
    return cost;
}

// The fewest consecutive runs of `paths` whose command lines fit `argumentRoom`, as [first, end) ranges, each
// command's part counted in every run that holds some of its paths. Nothing when even one path alone cannot fit.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> runsOf(const ReportExiftoolInvocation& invocation,
                                                                       const std::vector<ExiftoolCommand>& commands,
                                                                       const std::vector<BatchPath>& paths, bool marked,
                                                                       std::size_t argumentRoom) {
    std::size_t fixed = environmentCost() + argumentCost(invocation.executablePath) + sizeof(char*);
    for (const auto& argument : invocation.leadingArguments)
        fixed += argumentCost(argument);
    std::vector<std::size_t> parts;
    for (const auto& command : commands) {
        parts.push_back(partCost(command, marked));
        if (fixed + parts.back() >= argumentRoom) return std::nullopt;
    }
    const std::size_t room = argumentRoom - fixed;

    // Filling each run as far as it goes gives the fewest runs for paths kept in order.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start = 0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& [command, path] = paths[i];
        const std::size_t cost = argumentCost(*path);
        if (cost > room - parts[command] || path->size() >= kMaxArgumentLength) return std::nullopt;
        const bool newPart = i == start || paths[i - 1].command != command;
        if (used + cost + (newPart ? parts[command] : 0) > room) {
            runs.emplace_back(start, i);
            start = i;
            used = parts[command] + cost;
            continue;
        }
        used += cost + (newPart ? parts[command] : 0);
    }
    if (start < paths.size()) runs.emplace_back(start, paths.size());
    return runs;
}

}  // namespace

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> exiftoolRuns(
    const ReportExiftoolInvocation& invocation, const std::vector<std::string>& absolutePaths,
    const std::vector<std::string>& arguments, std::size_t argumentRoom) {
    const std::vector<ExiftoolCommand> command{{arguments, {}}};
    std::vector<BatchPath> paths;
    paths.reserve(absolutePaths.size());
    for (const auto& path : absolutePaths)
        paths.push_back({0, &path});
    return runsOf(invocation, command, paths, false, argumentRoom);
}

int exiftoolProcessCount(std::size_t paths, const ExiftoolRunLimits& limits) {
    if (paths < kExiftoolSplitThreshold) return 1;
    if (limits.processes) {
        return static_cast<int>(
            std::clamp<std::size_t>(static_cast<std::size_t>(std::max(*limits.processes, 1)), 1, paths));
    }
    const auto cores = static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    return static_cast<int>(std::clamp<std::size_t>(paths / kExiftoolMinimumShare, 1, cores));
}

std::expected<std::vector<std::string>, ExiftoolFailure> runExiftoolCommands(
    const ReportExiftoolInvocation& invocation, const std::vector<ExiftoolCommand>& commands,
    const ExiftoolRunLimits& limits) {
    // A bare or relative program name would be looked up through PATH or the working folder: only absolute ones run.
    const bool aCommandWithoutPaths =
        std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c.absolutePaths.empty(); });
    if (commands.empty() || aCommandWithoutPaths || !invocation.executablePath.starts_with('/')) {
        return std::unexpected(ExiftoolFailure::unusable);
    }
    if (probesStopped) return std::unexpected(ExiftoolFailure::stopped);
    const std::size_t room = limits.argumentRoom.value_or(systemArgumentRoom());
    const bool marked = commands.size() > 1;
    std::size_t total = 0;
    for (const auto& command : commands)
        total += command.absolutePaths.size();

    // The processes' shares, each split further where its command line would pass the system's limit. Every run's
    // paths are known before any starts.
    const auto processes = static_cast<std::size_t>(exiftoolProcessCount(total, limits));
    std::vector<std::vector<BatchPath>> shares;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> shareRuns;
    for (std::size_t p = 0; p < processes; ++p) {
        shares.push_back(shareOf(commands, p, processes));
        auto runs = runsOf(invocation, commands, shares.back(), marked, room);
        if (!runs) return std::unexpected(ExiftoolFailure::unusable);
        shareRuns.push_back(std::move(*runs));
    }

    BatchState batch;
    batch.outputCap = limits.outputCap;
    // Each share's parts in order, with the command each belongs to.
    std::vector<std::vector<std::pair<std::size_t, std::string>>> outputs(shares.size());
    const auto runShare = [&](std::size_t p) {
        const std::vector<BatchPath>& paths = shares[p];
        for (const auto& [first, end] : shareRuns[p]) {
            std::vector<std::string> runArguments = invocation.leadingArguments;
            std::vector<std::size_t> runCommands;
            for (std::size_t i = first; i < end; ++i) {
                const std::size_t command = paths[i].command;
                if (i == first || paths[i - 1].command != command) {
                    if (i != first) runArguments.emplace_back("-execute");
                    runArguments.insert(runArguments.end(), commands[command].arguments.begin(),
                                        commands[command].arguments.end());
                    if (marked) {
                        runArguments.emplace_back("-echo3");
                        runArguments.emplace_back(kCommandEnd);
                    }
                    runCommands.push_back(command);
                }
                runArguments.push_back(*paths[i].path);
            }
            const auto count = static_cast<std::int64_t>(end - first);
            const auto deadline = limits.base + limits.perHundredPaths * count / 100;
            auto parts = runOnce(invocation, runArguments, runCommands.size(), marked, deadline, batch);
            if (!parts) {
                batch.fail(parts.error());
                return;
            }
            for (std::size_t k = 0; k < runCommands.size(); ++k)
                outputs[p].emplace_back(runCommands[k], std::move((*parts)[k]));
        }
    };
    {
        // The first share runs on the calling thread, the others beside it.
        std::vector<std::jthread> others;
        for (std::size_t p = 1; p < shares.size(); ++p)
            others.emplace_back(runShare, p);
        runShare(0);
    }
    if (batch.failure) return std::unexpected(*batch.failure);

    std::vector<std::string> joinedOutputs;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<std::string*> all;
        for (auto& share : outputs) {
            for (auto& [command, output] : share) {
                if (command == c) all.push_back(&output);
            }
        }
        if (all.size() == 1) {
            joinedOutputs.push_back(std::move(*all.front()));
            continue;
        }
        // ExifTool puts ",\n" between the objects of one array: joined the same way, the output is a single run's.
        std::string joined = "[";
        for (const std::string* output : all) {
            const auto elements = arrayElements(*output);
            if (!elements) return std::unexpected(ExiftoolFailure::failed);
            if (elements->empty()) continue;
            if (joined.size() > 1) joined += ",\n";
            joined += *elements;
        }
        joined += "]\n";
        joinedOutputs.push_back(std::move(joined));
    }
    return joinedOutputs;
}

std::expected<std::string, ExiftoolFailure> runExiftoolBatch(const ReportExiftoolInvocation& invocation,
                                                             const std::vector<std::string>& absolutePaths,
                                                             const std::vector<std::string>& arguments,
                                                             const ExiftoolRunLimits& limits) {
    auto outputs = runExiftoolCommands(invocation, {{arguments, absolutePaths}}, limits);
    if (!outputs) return std::unexpected(outputs.error());
    return std::move(outputs->front());
}

std::optional<std::string> runExiftool(const ReportExiftoolInvocation& invocation,
                                       const std::vector<std::string>& absolutePaths,
                                       const std::vector<std::string>& arguments, const ExiftoolRunLimits& limits) {
    auto output = runExiftoolBatch(invocation, absolutePaths, arguments, limits);
    if (!output) return std::nullopt;
    return std::move(*output);
}

void stopReportProbes() { probesStopped = true; }
bool reportProbesStopped() { return probesStopped; }
void allowReportProbes() { probesStopped = false; }

}  // namespace quivane::app
