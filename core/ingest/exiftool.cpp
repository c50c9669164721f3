#include "core/ingest/exiftool.hpp"

#include "core/base/text.hpp"
#include "core/ingest/camera.hpp"
#include "core/platform/process.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

namespace quivane {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

using Clock = std::chrono::steady_clock;

// What each command of a batch prints once it is done: "-echo3" on standard output, after the command's own output,
// with its exit status; "-echo4" the same on standard error. Perl buffers standard output but not standard error, so
// the second tells at once when a command ends (its deadline and the next one's start), the first where its output
// ends. A word drawn at random for each batch keeps anything a card's file makes ExifTool print from reading as one.
class BatchMarkers {
public:
    BatchMarkers() {
        std::random_device random;
        char word[17];
        std::snprintf(word, sizeof word, "%08x%08x", random(), random());
        head_ = std::string("{quivane-exiftool ") + word + " ";
    }
    // The text request `k` of the batch prints: ExifTool puts its exit status in place of "${status}".
    std::string argument(std::size_t k) const { return head_ + std::to_string(k) + " ${status}}"; }

    // Where request `k`'s marker, printed with its status and a line end, lies in `text`, searched from `from`.
    struct Found {
        std::size_t start;  // of the marker
        std::size_t end;    // past its line end
        bool succeeded;     // its command's exit status was 0
    };
    std::optional<Found> find(std::string_view text, std::size_t k, std::size_t from = 0) const {
        const std::string head = head_ + std::to_string(k) + " ";
        const std::size_t start = text.find(head, from);
        if (start == std::string_view::npos) return std::nullopt;
        const std::size_t close = text.find("}\n", start + head.size());
        if (close == std::string_view::npos) return std::nullopt;
        return Found{start, close + 2, text.substr(start + head.size(), close - start - head.size()) == "0"};
    }
    // The most of a marker that can lie at the end of text read so far.
    std::size_t longest() const { return head_.size() + 48; }
    // Where to search text that had `size` bytes searched before: a marker may have begun in their end.
    std::size_t resume(std::size_t size) const { return size > longest() ? size - longest() : 0; }

private:
    std::string head_;
};

// Runs the `pending` requests through one ExifTool process, in their order, and fills in the answers it gives.
// Returns the requests still to run in a new process: those not answered when one of them ran past its deadline,
// wrote past the limit or ended the process (that one is given nothing). Nothing is left after a stop, a process
// that could not be started, or one that said every request ended.
std::vector<std::size_t> run_exiftool_batch(const ExifToolCommand& command,
                                            const std::vector<std::vector<std::string>>& requests,
                                            const std::vector<std::size_t>& pending, std::chrono::milliseconds timeout,
                                            const std::function<bool()>& stop, std::size_t output_limit,
                                            std::vector<std::optional<std::string>>& answers, std::vector<bool>& came) {
    const BatchMarkers markers;
    std::vector<std::string> argv{command.program.string()};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const std::vector<std::string>& request = requests[pending[k]];
        argv.insert(argv.end(), request.begin(), request.end());
        const std::string marker = markers.argument(k);
        argv.insert(argv.end(), {"-echo3", marker, "-echo4", marker, "-execute"});
    }
    auto spawned = platform::spawn_process(argv, {.capture_stdout = true, .capture_stderr = true});
    if (!spawned) return {};
    platform::ChildProcess child = std::move(*spawned);
    const auto end_child = [&] {
        child.kill();
        child.wait();
    };

    const std::size_t count = pending.size();
    std::string out;           // standard output not given to a request yet: request `answered`'s so far
    std::string err;           // the end of standard error not searched through yet
    std::size_t answered = 0;  // requests whose output and status came on standard output
    std::size_t ended = 0;     // requests said ended on standard error (or answered): `ended` is the one running
    Clock::time_point started = Clock::now();  // when request `ended` started
    std::optional<std::size_t> failed;
    const auto now_ended = [&](std::size_t k) {
        if (k <= ended) return;
        ended = k;
        started = Clock::now();
    };
    struct Stream {
        int fd;
        bool open;
    } streams[2] = {{child.stdout_fd(), true}, {child.stderr_fd(), true}};
    char buffer[64 * 1024];
    while ((streams[0].open || streams[1].open) && !failed) {
        if (stop && stop()) {
            end_child();
            return {};
        }
        const auto now = Clock::now();
        // The running request's deadline; once every request is said ended, the process's own to exit.
        if (now >= started + timeout) {
            if (ended < count) failed = ended;
            break;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(started + timeout - now).count();
        const long long longest_wait = stop ? platform::kStopPollInterval.count() : 60'000;
        pollfd fds[2];
        Stream* polled[2];
        nfds_t n = 0;
        for (Stream& stream : streams) {
            if (!stream.open) continue;
            fds[n] = pollfd{stream.fd, POLLIN, 0};
            polled[n++] = &stream;
        }
        if (::poll(fds, n, static_cast<int>(std::clamp<long long>(remaining, 0, longest_wait))) < 0) {
            if (errno == EINTR) continue;
            end_child();
            return {};
        }
        for (nfds_t i = 0; i < n && !failed; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i]->fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                polled[i]->open = false;
                continue;
            }
            if (polled[i] == &streams[0]) {
                std::size_t from = markers.resume(out.size());
                out.append(buffer, static_cast<std::size_t>(got));
                while (answered < count) {
                    const auto marker = markers.find(out, answered, from);
                    if (!marker) break;
                    from = 0;
                    if (marker->succeeded && marker->start <= output_limit) {
                        answers[pending[answered]] = out.substr(0, marker->start);
                    }
                    came[pending[answered]] = true;
                    out.erase(0, marker->end);
                    now_ended(++answered);
                }
                // Past the limit even were the end of what came a marker's start: that request gets nothing.
                if (answered < count && out.size() > output_limit + markers.longest()) failed = answered;
            } else {
                err.append(buffer, static_cast<std::size_t>(got));
                while (ended < count) {
                    const auto marker = markers.find(err, ended);
                    if (!marker) break;
                    err.erase(0, marker->end);
                    now_ended(ended + 1);
                }
                if (err.size() > markers.longest()) err.erase(0, err.size() - markers.longest());
            }
        }
    }
    end_child();
    // A process that ended (or closed its output) inside a request: that one gets nothing, the rest run again.
    if (!failed && answered < count && ended < count) failed = ended;
    if (!failed) return {};
    std::vector<std::size_t> rest;
    for (std::size_t k = answered; k < count; ++k) {
        if (k != *failed) rest.push_back(pending[k]);
    }
    return rest;
}

}  // namespace

fs::path resolve_exiftool_path_from(const std::optional<fs::path>& executable,
                                    std::span<const std::string_view> installed_locations) {
    if (executable && executable->has_parent_path() && executable->parent_path().has_parent_path()) {
        const fs::path contents = executable->parent_path().parent_path();
        // Only a real second level counts: "/x" has "/" as parent, which has no parent of its own.
        if (contents != executable->parent_path()) {
            const fs::path own_copy = contents / "Resources" / "exiftool" / "exiftool";
            if (entry_exists(own_copy)) return own_copy;
        }
    }
    for (std::string_view location : installed_locations) {
        if (entry_exists(fs::path(location))) return fs::path(location);
    }
    return fs::path("exiftool");
}

fs::path resolve_exiftool_path() {
    return resolve_exiftool_path_from(running_executable(), kInstalledExifToolLocations);
}

ExifToolCommand exiftool_command(const fs::path& location) {
    const fs::path parent = location.parent_path();
    if (location.filename() == "exiftool" && parent.filename() == "exiftool" &&
        parent.parent_path().filename() == "Resources") {
        return ExifToolCommand{"/usr/bin/perl", {location.string()}};
    }
    return ExifToolCommand{location, {}};
}

std::optional<std::string> run_exiftool_with_timeout(ExifToolCommand command, std::chrono::milliseconds timeout,
                                                     const std::function<bool()>& stop) {
    // A relative program would be resolved against the working directory; only fixed absolute locations run.
    if (!command.program.is_absolute()) return std::nullopt;
    std::vector<std::string> argv;
    argv.reserve(command.arguments.size() + 1);
    argv.push_back(command.program.string());
    for (auto& arg : command.arguments)
        argv.push_back(std::move(arg));

    auto out = platform::run_process(
        argv, platform::RunOptions{
                  .timeout = timeout, .output_limit = kExifToolOutputLimit, .capture_stderr = false, .stop = stop});
    if (!out || !out->succeeded()) return std::nullopt;
    return std::move(out->stdout_text);
}

std::vector<std::optional<std::string>> run_exiftool_requests(const ExifToolCommand& command,
                                                              std::vector<std::vector<std::string>> requests,
                                                              std::chrono::milliseconds timeout,
                                                              const std::function<bool()>& stop,
                                                              std::size_t output_limit, std::vector<bool>* answered) {
    std::vector<std::optional<std::string>> answers(requests.size());
    std::vector<bool> came(requests.size(), false);
    const auto done = [&] {
        if (answered) *answered = std::move(came);
        return std::move(answers);
    };
    // A relative program would be resolved against the working directory; only fixed absolute locations run.
    if (!command.program.is_absolute()) return done();
    std::vector<std::size_t> pending(requests.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    // Each process run answers at least one request or ends the requests, so this ends.
    while (!pending.empty() && !(stop && stop()))
        pending = run_exiftool_batch(command, requests, pending, timeout, stop, output_limit, answers, came);
    return done();
}

std::optional<std::string> exiftool_scalar_string(const nlohmann::json& value) {
    if (value.is_number()) return value.dump();
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // The file's own text, stored and shown later: bounded, its control characters escaped.
    return bounded_metadata_text(trimmed);
}

std::string_view exiftool_tag_name(std::string_view key) {
    const auto colon = key.rfind(':');
    return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

std::optional<std::string> exiftool_value_for_priority(const nlohmann::json& tags,
                                                       std::span<const std::string_view> names) {
    if (!tags.is_object()) return std::nullopt;
    for (std::string_view wanted : names) {
        for (const auto& [key, value] : tags.items()) {
            const std::string_view tag = exiftool_tag_name(key);
            if (camera_metadata_tag_is_excluded(tag) || !ascii_iequals(tag, wanted)) continue;
            if (auto text = exiftool_scalar_string(value)) return text;
        }
    }
    return std::nullopt;
}

}  // namespace quivane
