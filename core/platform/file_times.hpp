// A file's kind, size and times as the file system reports them, birth time included where it exists.
//
// Linux reports a birth time only on some file systems and kernels (statx with STATX_BTIME); when the kernel does
// not confirm it in the result mask, `birth` stays empty rather than being guessed from another timestamp.
#pragma once

#include "core/platform/facility.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>

namespace quivane::platform {

struct FileTimesInfo {
    bool is_regular = false;
    bool is_directory = false;
    std::uint64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
    std::optional<std::chrono::system_clock::time_point> birth;
};

class FileTimes {
public:
    virtual ~FileTimes() = default;
    // Metadata of `path`, following symbolic links. The error is the operating system's errno.
    virtual std::expected<FileTimesInfo, int> stat(const std::filesystem::path& path) = 0;
};

// Linux: statx(AT_STATX_SYNC_AS_STAT) with STATX_BASIC_STATS | STATX_BTIME.
class LinuxFileTimes final : public FileTimes {
public:
    std::expected<FileTimesInfo, int> stat(const std::filesystem::path& path) override;
};

// Test double: asks the real file system, then replaces the birth time. By default every file has no birth time
// (a file system without one); `set_birth` gives one path a fixed birth time, `set_modified` a fixed
// modification time.
class FileTimesDouble final : public FileTimes {
public:
    std::expected<FileTimesInfo, int> stat(const std::filesystem::path& path) override {
        auto info = real_.stat(path);
        if (!info) return info;
        info->birth.reset();
        if (auto it = births_.find(path); it != births_.end()) info->birth = it->second;
        if (auto it = modifications_.find(path); it != modifications_.end()) info->modified = it->second;
        return info;
    }
    void set_birth(const std::filesystem::path& path, std::chrono::system_clock::time_point t) { births_[path] = t; }
    void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
        modifications_[path] = t;
    }

private:
    LinuxFileTimes real_;
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> births_;
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> modifications_;
};

}  // namespace quivane::platform
