// Finding and running ExifTool for the report's media probes: one batch of files, JSON on standard output.
//
// A large batch is shared out over several ExifTool processes run at once (as many as the machine has cores, at most 8,
// and no more than give each process 250 paths), each given a consecutive share of similar size; a smaller batch is
// one process. A share too long
// for one command line is split further into the fewest runs whose command lines fit the system's limit. The runs'
// JSON arrays are joined in the order of the paths, so the output is the one a single run would have given.
//
// Every run is bounded: each child has a deadline that grows with its own share of paths and the batch's output is
// capped, and past either the child is killed and the batch fails; any failed run fails the whole batch and ends the
// others. ExifTool exits with status 1 when one file of the batch could not be read (an empty or broken file) while
// its JSON still covers the rest: such a run counts when its output is one whole JSON array. The child gets an
// argument vector (no shell), standard input and error on the null device; its output is drained while it runs.
// Blocking: call it off the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quivane::app {

// How to start ExifTool: the program and the arguments before all others (the script, when it runs through Perl).
struct ReportExiftoolInvocation {
    std::string executablePath;
    std::vector<std::string> leadingArguments;
    bool operator==(const ReportExiftoolInvocation&) const = default;
};

// Where ExifTool is looked for, in order: the application's own copy, run through /usr/bin/perl, then installed
// copies started directly. Never a search through PATH or an environment variable.
struct ExiftoolLocations {
    std::optional<std::string> ownCopy;
    std::vector<std::string> installed;

    // The application's: <executable folder>/../Resources/exiftool/exiftool, then /opt/homebrew/bin/exiftool,
    // /usr/local/bin/exiftool and /usr/bin/exiftool (Debian's).
    static ExiftoolLocations application();
};

// The first location whose file exists (a link counts when its target exists); nothing when none does.
std::optional<ReportExiftoolInvocation> resolveExiftoolInvocation(
    const ExiftoolLocations& locations = ExiftoolLocations::application());

// ExifTool's output never comes near this; the engine caps its runs at the same figure.
inline constexpr std::size_t kExiftoolOutputCap = 64 * 1024 * 1024;

// Batches of fewer paths than this run as one process.
inline constexpr std::size_t kExiftoolSplitThreshold = 200;
// Unless the count of processes is given, each process of a split batch is given at least this many paths. Starting
// ExifTool costs about what reading 150 small sound files does (0.2 s against 1.4 ms a file; a movie takes 5 ms), so
// with a smaller share a split would spend more on starts than it saves, and on a busy machine the starts only add to
// the work.
inline constexpr std::size_t kExiftoolMinimumShare = 250;

struct ExiftoolRunLimits {
    // Each run's deadline: base, plus perHundredPaths for every hundred paths it is given.
    std::chrono::milliseconds base{60'000};
    std::chrono::milliseconds perHundredPaths{1'000};
    // The batch's whole output, joined.
    std::size_t outputCap = kExiftoolOutputCap;
    // The room for one command line's arguments and environment, as execve counts it (each text with its NUL and
    // its pointer); nothing: the system's (systemArgumentRoom).
    std::optional<std::size_t> argumentRoom = std::nullopt;
    // How many processes a batch of kExiftoolSplitThreshold paths or more is shared out over; nothing: the machine's
    // cores, at most 8, and no more than give each kExiftoolMinimumShare paths.
    std::optional<int> processes = std::nullopt;
};

// Why a batch gave no output.
enum class ExiftoolFailure {
    unusable,        // nothing to run, a program that is not an absolute path, or a path no command line can hold
    notStarted,      // a run could not be started
    timedOut,        // a run passed its deadline and was killed
    failed,          // a run ended by a signal or with a status other than 0, or 1 without a whole JSON array
    outputTooLarge,  // the batch's output passed the cap
    stopped,         // the application is quitting (stopReportProbes)
};

// What execve allows for arguments and environment together: sysconf(_SC_ARG_MAX), at most the kernel's own ceiling
// of 6 MiB, less a margin for what the kernel adds (the program's name, an interpreter line).
std::size_t systemArgumentRoom();

// The runs of a batch, as [first, end) ranges of `absolutePaths`: the fewest consecutive runs whose command lines
// (program, leading arguments, `arguments`, the run's paths and this process's environment) fit `argumentRoom`.
// Nothing when even one path alone cannot fit.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> exiftoolRuns(
    const ReportExiftoolInvocation& invocation, const std::vector<std::string>& absolutePaths,
    const std::vector<std::string>& arguments, std::size_t argumentRoom);

// How many processes a batch of `paths` runs in: 1 below kExiftoolSplitThreshold, else `limits.processes`, never more
// than the paths; when not given, the machine's cores, at most 8, and at most one per kExiftoolMinimumShare paths.
int exiftoolProcessCount(std::size_t paths, const ExiftoolRunLimits& limits);

// Runs ExifTool as `executablePath leadingArguments... arguments... paths...` over the batch and returns its standard
// output (the runs' JSON arrays joined into one array, in the order of the paths, when it took several). The program
// must be an absolute path (never looked up through PATH). The reasons it gives nothing are ExiftoolFailure's.
std::expected<std::string, ExiftoolFailure> runExiftoolBatch(const ReportExiftoolInvocation& invocation,
                                                             const std::vector<std::string>& absolutePaths,
                                                             const std::vector<std::string>& arguments,
                                                             const ExiftoolRunLimits& limits = {});

// The same, without the reason.
std::optional<std::string> runExiftool(const ReportExiftoolInvocation& invocation,
                                       const std::vector<std::string>& absolutePaths,
                                       const std::vector<std::string>& arguments, const ExiftoolRunLimits& limits = {});

// One command of a shared batch: the arguments before its paths, and its paths.
struct ExiftoolCommand {
    std::vector<std::string> arguments;
    std::vector<std::string> absolutePaths;
};

// Several batches run as one, for probes that read different files with different arguments: the processes are
// counted over all the commands' paths together, so the whole costs the process starts of a single batch, and each
// process is given a consecutive share of each command's paths (a like part of each kind of file). A run that holds
// paths of several commands gives each its own arguments, one command after the other in the same process (ExifTool's
// -execute), with a line ExifTool prints after each (-echo3) marking where its output ends. Each command's output is
// the one runExiftoolBatch would have given for it alone. Every command needs a path. The bounds are
// runExiftoolBatch's, over the whole: each run's deadline grows with all its paths, one output cap, and any failed run
// (status 1 counts when every command's part is a whole JSON array) fails every command with its reason.
std::expected<std::vector<std::string>, ExiftoolFailure> runExiftoolCommands(
    const ReportExiftoolInvocation& invocation, const std::vector<ExiftoolCommand>& commands,
    const ExiftoolRunLimits& limits = {});

// For the application's quit: every ExifTool child of the report probes is killed within a tenth of a second, no new
// one starts (runExiftoolBatch gives `stopped`), and the probes skip what is left of their per-file reads, so their
// pooled threads end at once and the application object's wait for its thread pool is short. Any thread.
void stopReportProbes();
bool reportProbesStopped();
// Lets runs start again after stopReportProbes (a process that goes on, such as a test's).
void allowReportProbes();

}  // namespace quivane::app
