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

// A run that ended with status 1 counts when its output is one whole JSON array (ExifTool's output for a batch in
// which some file could not be read).
bool wholeJsonArray(const std::string& output) {
    return arrayElements(output).has_value() && nlohmann::json::accept(output);
}

// One child: its standard output, or the reason it gave none. The batch's output and failure are shared with the
// batch's other runs: a failure elsewhere ends this one too.
std::expected<std::string, ExiftoolFailure> runOnce(const ReportExiftoolInvocation& invocation,
                                                    const std::vector<std::string>& arguments,
                                                    std::chrono::milliseconds deadline, BatchState& batch) {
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
    if (*status == 0 || (*status == 1 && wholeJsonArray(output))) return output;
    return std::unexpected(ExiftoolFailure::failed);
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

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> exiftoolRuns(
    const ReportExiftoolInvocation& invocation, const std::vector<std::string>& absolutePaths,
    const std::vector<std::string>& arguments, std::size_t argumentRoom) {
    std::size_t fixed = environmentCost() + argumentCost(invocation.executablePath) + sizeof(char*);
    for (const auto& argument : invocation.leadingArguments)
        fixed += argumentCost(argument);
    for (const auto& argument : arguments)
        fixed += argumentCost(argument);
    if (fixed >= argumentRoom) return std::nullopt;
    const std::size_t room = argumentRoom - fixed;

    // Filling each run as far as it goes gives the fewest runs for paths kept in order.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start = 0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < absolutePaths.size(); ++i) {
        const std::size_t cost = argumentCost(absolutePaths[i]);
        if (cost > room || absolutePaths[i].size() >= kMaxArgumentLength) return std::nullopt;
        if (used + cost > room) {
            runs.emplace_back(start, i);
            start = i;
            used = 0;
        }
        used += cost;
    }
    if (start < absolutePaths.size()) runs.emplace_back(start, absolutePaths.size());
    return runs;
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

std::expected<std::string, ExiftoolFailure> runExiftoolBatch(const ReportExiftoolInvocation& invocation,
                                                             const std::vector<std::string>& absolutePaths,
                                                             const std::vector<std::string>& arguments,
                                                             const ExiftoolRunLimits& limits) {
    // A bare or relative program name would be looked up through PATH or the working folder: only absolute ones run.
    if (absolutePaths.empty() || !invocation.executablePath.starts_with('/')) {
        return std::unexpected(ExiftoolFailure::unusable);
    }
    if (probesStopped) return std::unexpected(ExiftoolFailure::stopped);
    const std::size_t room = limits.argumentRoom.value_or(systemArgumentRoom());

    // The processes' shares: consecutive, of sizes that differ by one at most; each split further where its command
    // line would pass the system's limit. Every run's paths are known before any starts.
    const auto processes = static_cast<std::size_t>(exiftoolProcessCount(absolutePaths.size(), limits));
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> shares;
    for (std::size_t p = 0; p < processes; ++p) {
        const std::size_t first = absolutePaths.size() * p / processes;
        const std::size_t end = absolutePaths.size() * (p + 1) / processes;
        const std::vector<std::string> share(absolutePaths.begin() + static_cast<std::ptrdiff_t>(first),
                                             absolutePaths.begin() + static_cast<std::ptrdiff_t>(end));
        auto runs = exiftoolRuns(invocation, share, arguments, room);
        if (!runs) return std::unexpected(ExiftoolFailure::unusable);
        for (auto& [runFirst, runEnd] : *runs) {
            runFirst += first;
            runEnd += first;
        }
        shares.push_back(std::move(*runs));
    }

    std::vector<std::string> fixedArguments = invocation.leadingArguments;
    fixedArguments.insert(fixedArguments.end(), arguments.begin(), arguments.end());

    BatchState batch;
    batch.outputCap = limits.outputCap;
    std::vector<std::vector<std::string>> outputs(shares.size());
    const auto runShare = [&](std::size_t p) {
        for (const auto& [first, end] : shares[p]) {
            std::vector<std::string> runArguments = fixedArguments;
            runArguments.insert(runArguments.end(), absolutePaths.begin() + static_cast<std::ptrdiff_t>(first),
                                absolutePaths.begin() + static_cast<std::ptrdiff_t>(end));
            const auto paths = static_cast<std::int64_t>(end - first);
            const auto deadline = limits.base + limits.perHundredPaths * paths / 100;
            auto output = runOnce(invocation, runArguments, deadline, batch);
            if (!output) {
                batch.fail(output.error());
                return;
            }
            outputs[p].push_back(std::move(*output));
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

    std::vector<std::string*> all;
    for (auto& share : outputs) {
        for (auto& output : share)
            all.push_back(&output);
    }
    if (all.size() == 1) return std::move(*all.front());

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
    return joined;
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
