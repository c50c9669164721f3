#include "app/reports/exiftool_runner.hpp"

#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <string_view>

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

void killAndReap(QProcess& process) {
    process.kill();
    process.waitForFinished(5'000);
}

// One child: its standard output, or nothing on a launch failure, a non-zero status, a signal, the deadline or the
// cap (`outputRoom`, what is left of the batch's cap).
std::optional<std::string> runOnce(const ReportExiftoolInvocation& invocation, const QStringList& arguments,
                                   std::chrono::milliseconds deadline, std::size_t outputRoom) {
    QProcess process;
    process.setProgram(QString::fromStdString(invocation.executablePath));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QDeadlineTimer timer(deadline);
    auto remainingMillis = [&] { return static_cast<int>(std::clamp<qint64>(timer.remainingTime(), 1, 1 << 30)); };

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(remainingMillis())) {
        if (process.state() != QProcess::NotRunning) killAndReap(process);
        return std::nullopt;
    }
    std::string output;
    auto drain = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        output.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        return output.size() <= outputRoom;
    };
    while (process.state() != QProcess::NotRunning) {
        // Returns as soon as output arrives, the child ends, or the deadline passes; the output is taken each time so
        // no more than one read's worth waits beyond the cap.
        if (!process.waitForReadyRead(remainingMillis()) && process.state() != QProcess::NotRunning &&
            !timer.hasExpired()) {
            // Standard output closed while the child runs on: wait for its end alone.
            process.waitForFinished(remainingMillis());
        }
        if (!drain()) {
            killAndReap(process);
            return std::nullopt;
        }
        if (process.state() != QProcess::NotRunning && timer.hasExpired()) {
            killAndReap(process);
            return std::nullopt;
        }
    }
    if (!drain()) return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return output;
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

std::optional<std::string> runExiftool(const ReportExiftoolInvocation& invocation,
                                       const std::vector<std::string>& absolutePaths,
                                       const std::vector<std::string>& arguments, const ExiftoolRunLimits& limits) {
    // A bare or relative program name would be looked up through PATH or the working folder: only absolute ones run.
    if (absolutePaths.empty() || !invocation.executablePath.starts_with('/')) return std::nullopt;
    const auto runs =
        exiftoolRuns(invocation, absolutePaths, arguments, limits.argumentRoom.value_or(systemArgumentRoom()));
    if (!runs) return std::nullopt;

    QStringList fixedArguments;
    for (const auto& argument : invocation.leadingArguments)
        fixedArguments << QString::fromStdString(argument);
    for (const auto& argument : arguments)
        fixedArguments << QString::fromStdString(argument);

    std::vector<std::string> outputs;
    std::size_t outputSize = 0;
    for (const auto& [first, end] : *runs) {
        QStringList runArguments = fixedArguments;
        for (std::size_t i = first; i < end; ++i)
            runArguments << QString::fromStdString(absolutePaths[i]);
        const auto paths = static_cast<std::int64_t>(end - first);
        const auto deadline = limits.base + limits.perHundredPaths * paths / 100;
        auto output = runOnce(invocation, runArguments, deadline, limits.outputCap - outputSize);
        if (!output) return std::nullopt;
        outputSize += output->size();
        outputs.push_back(std::move(*output));
    }
    if (outputs.size() == 1) return std::move(outputs.front());

    std::string joined = "[";
    for (const auto& output : outputs) {
        const auto elements = arrayElements(output);
        if (!elements) return std::nullopt;
        if (elements->empty()) continue;
        if (joined.size() > 1) joined += ',';
        joined += *elements;
    }
    joined += "]\n";
    return joined;
}

}  // namespace quivane::app
