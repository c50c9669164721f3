#include "core/platform/file_times.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quivane::platform {

namespace {

std::chrono::system_clock::time_point to_time_point(const struct statx_timestamp& ts) {
    return std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds{ts.tv_sec} +
                                                                        std::chrono::nanoseconds{ts.tv_nsec})};
}

}  // namespace

std::expected<FileTimesInfo, int> LinuxFileTimes::stat(const std::filesystem::path& path) {
    struct statx st{};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return std::unexpected(errno);
    }
    FileTimesInfo info;
    info.is_regular = S_ISREG(st.stx_mode);
    info.is_directory = S_ISDIR(st.stx_mode);
    info.size = st.stx_size;
    if ((st.stx_mask & STATX_MTIME) != 0) info.modified = to_time_point(st.stx_mtime);
    if ((st.stx_mask & STATX_BTIME) != 0) info.birth = to_time_point(st.stx_btime);
    return info;
}

template <>
FileTimes& default_instance<FileTimes>() {
    static LinuxFileTimes* const instance = new LinuxFileTimes;
    return *instance;
}

}  // namespace quivane::platform
