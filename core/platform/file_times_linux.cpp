/*
 * Fills FileTimesInfo from one statx call, keeping a time only when the result mask confirms it,
 * and converts FileTimestamp to and from system_clock.
 */
#include "core/platform/file_times.hpp"

#include "core/base/time.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quivane::platform {

namespace {

FileTimestamp to_timestamp(const struct statx_timestamp& ts) { return FileTimestamp(ts.tv_sec, ts.tv_nsec); }

}  // namespace

FileTimestamp::FileTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor keeps nanoseconds non-negative before the epoch: 0.25 s before it gives seconds -1 and
    // nanoseconds 750000000.
    const auto whole = floor<std::chrono::seconds>(time);
    seconds = whole.time_since_epoch().count();
    nanoseconds = static_cast<std::uint32_t>(duration_cast<std::chrono::nanoseconds>(time - whole).count());
}

std::chrono::system_clock::time_point FileTimestamp::time_point() const {
    return time_point_from_unix(seconds, nanoseconds);
}

std::expected<FileTimesInfo, int> LinuxFileTimes::stat(const std::filesystem::path& path) {
    struct statx st {};
    // A failure returns errno at once, before anything else can change it.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return std::unexpected(errno);
    }
    FileTimesInfo info;
    info.is_regular = S_ISREG(st.stx_mode);
    info.is_directory = S_ISDIR(st.stx_mode);
    info.size = st.stx_size;
    if ((st.stx_mask & STATX_MTIME) != 0) info.modified = to_timestamp(st.stx_mtime);
    if ((st.stx_mask & STATX_BTIME) != 0) info.birth = to_timestamp(st.stx_btime);
    return info;
}

template <>
FileTimes& default_instance<FileTimes>() {
    // Never deleted, so it stays usable while statics are destroyed at exit.
    static LinuxFileTimes* const instance = new LinuxFileTimes;
    return *instance;
}

}  // namespace quivane::platform
