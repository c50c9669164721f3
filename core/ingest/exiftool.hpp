// Running ExifTool on one file and reading the tags of its JSON output.
//
// ExifTool is optional: every failure here (not installed, a non-zero exit, a signal, a run past the deadline, an
// oversized output) yields nothing and is never reported, so a card simply gets no camera facts from that file.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

inline constexpr std::chrono::milliseconds kExifToolTimeout{30'000};
// ExifTool's JSON for one file is small; with "-ee" on a long clip it can grow, but never near this.
inline constexpr std::size_t kExifToolOutputLimit = 64 * 1024 * 1024;

// Installed copies, tried in this order after the application's own copy.
inline constexpr std::string_view kInstalledExifToolLocations[] = {
    "/opt/homebrew/bin/exiftool",
    "/usr/local/bin/exiftool",
    "/usr/bin/exiftool",
};

// The ExifTool to run: the application's own copy (<executable>/../../Resources/exiftool/exiftool), else the first
// installed location that exists, else the bare name "exiftool". The bare name is never looked up through PATH:
// `run_exiftool_with_timeout` refuses it, so a missing ExifTool simply yields nothing.
std::filesystem::path resolve_exiftool_path();
// The same with the running executable's path (nullopt when unknown) and the installed locations given.
std::filesystem::path resolve_exiftool_path_from(const std::optional<std::filesystem::path>& executable,
                                                 std::span<const std::string_view> installed_locations);

// A program and its arguments; the caller appends the ExifTool arguments and the file path.
struct ExifToolCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// The application's own copy (a script at .../Resources/exiftool/exiftool) runs under /usr/bin/perl; any other
// location is started directly.
ExifToolCommand exiftool_command(const std::filesystem::path& location);

// Runs the command with standard input and error on /dev/null and returns everything it wrote to standard output,
// or nothing when it could not start, its program is not an absolute path, it exited other than with code 0, it ran
// past `timeout` or `stop` answered true (it is killed either way) or it wrote more than the output cap. The output
// is drained while the child runs.
std::optional<std::string> run_exiftool_with_timeout(ExifToolCommand command,
                                                     std::chrono::milliseconds timeout = kExifToolTimeout,
                                                     const std::function<bool()>& stop = {});

// Runs several requests (each the arguments of one ExifTool command, its file last) through one ExifTool process
// started from `command`, one after another, each as a command of its own ("-execute"), so that they pay for one
// Perl start-up instead of one each. Returns one answer per request, in their order, each as
// run_exiftool_with_timeout would give it from a process of its own: the request's standard output when its
// command's exit status is 0, else nothing. Each request is bounded on its own: by `timeout` from the moment it
// starts and by `output_limit` bytes of output. A request that runs past its deadline, writes past the limit or
// ends the process gets nothing, the process is killed, and the requests not answered yet run on in a new one.
// `stop` answering true (asked from the calling thread) kills the process and leaves every request not answered
// yet with nothing. Runs on the calling thread, the process started from it. `answered`, when given, gets one flag
// per request: whether ExifTool answered it at all (its output and exit status came, whatever that status), as
// against a request it never got to, ran past its deadline or died in.
std::vector<std::optional<std::string>> run_exiftool_requests(const ExifToolCommand& command,
                                                              std::vector<std::vector<std::string>> requests,
                                                              std::chrono::milliseconds timeout = kExifToolTimeout,
                                                              const std::function<bool()>& stop = {},
                                                              std::size_t output_limit = kExifToolOutputLimit,
                                                              std::vector<bool>* answered = nullptr);

// A JSON number as its shortest decimal text; a JSON string with surrounding Unicode white space removed (nothing
// when that leaves it empty), bounded and escaped as bounded_metadata_text (core/base/text.hpp) makes it; nothing for
// null, booleans, arrays and objects.
std::optional<std::string> exiftool_scalar_string(const nlohmann::json& value);

// For each name in priority order, the first tag of `tags` (an object of "-j -G1" output, keys "Group:Tag",
// visited in byte order) whose tag name equals it ASCII case-insensitively, is not an excluded camera tag, and has
// a scalar text. The priority order wins over the key order.
std::optional<std::string> exiftool_value_for_priority(const nlohmann::json& tags,
                                                       std::span<const std::string_view> names);

// The tag name of an "-G1" key: the part after the last ":", or the whole key.
std::string_view exiftool_tag_name(std::string_view key);

}  // namespace quivane
