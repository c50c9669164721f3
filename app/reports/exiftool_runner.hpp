// Finding and running ExifTool for the report's media probes: one batch of files, JSON on standard output.
//
// The run is bounded: each child has a deadline that grows with its share of the batch and the output is capped, and
// past either the child is killed and the batch fails. A batch too long for one command line is split into the
// fewest runs whose command lines fit the system's limit, in order, and their JSON arrays are joined into one; any
// failed run fails the whole batch. The child gets an argument vector (no shell), standard input and error on the
// null device; its output is drained while it runs. Blocking: call it off the main thread.
#pragma once

#include <chrono>
#include <cstddef>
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

struct ExiftoolRunLimits {
    // Each run's deadline: base, plus perHundredPaths for every hundred paths it is given.
    std::chrono::milliseconds base{60'000};
    std::chrono::milliseconds perHundredPaths{1'000};
    // The batch's whole output, joined.
    std::size_t outputCap = kExiftoolOutputCap;
    // The room for one command line's arguments and environment, as execve counts it (each text with its NUL and
    // its pointer); nothing: the system's (systemArgumentRoom).
    std::optional<std::size_t> argumentRoom = std::nullopt;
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

// Runs ExifTool as `executablePath leadingArguments... arguments... paths...` over the batch and returns its standard
// output (the runs' JSON arrays joined into one array when it took several). Nothing when the batch is empty, the
// program is not an absolute path (never looked up through PATH), a run cannot start, exits other than with status 0,
// is killed past its deadline, or the output passes the cap.
std::optional<std::string> runExiftool(const ReportExiftoolInvocation& invocation,
                                       const std::vector<std::string>& absolutePaths,
                                       const std::vector<std::string>& arguments, const ExiftoolRunLimits& limits = {});

}  // namespace quivane::app
