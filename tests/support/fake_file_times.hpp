// A file-times facility that asks the real file system and then replaces the birth time, installed for the
// double's lifetime. By default every file has no birth time (a file system without one); `set_birth` gives one
// path a fixed birth time, `set_modified` a fixed modification time.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>

#include "core/platform/file_times.hpp"

namespace quivane::test {

class FakeFileTimes final : public platform::FileTimes {
public:
    FakeFileTimes() : override_(*this) {}

    std::expected<platform::FileTimesInfo, int> stat(const std::filesystem::path& path) override {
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
    platform::LinuxFileTimes real_;
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> births_;
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> modifications_;
    platform::Facility<platform::FileTimes>::Override override_;
};

}  // namespace quivane::test
