// The "hidden" attribute a camera card may put on files and folders.
//
// Linux keeps it only on FAT file systems, as the FAT hidden attribute (FAT_IOCTL_GET/SET_ATTRIBUTES); everywhere
// else there is no such flag, so nothing is read or set. `FakeFileFlags` is the test double.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class FileFlags {
public:
    virtual ~FileFlags() = default;
    // Whether the file or folder carries the hidden attribute; false when it cannot be told.
    virtual bool hidden(const std::filesystem::path& path) = 0;
    // Sets the hidden attribute, keeping the others; every error is ignored.
    virtual void set_hidden(const std::filesystem::path& path) = 0;
};

class FatFileFlags final : public FileFlags {
public:
    bool hidden(const std::filesystem::path& path) override;
    void set_hidden(const std::filesystem::path& path) override;
};

// Test double: a path is hidden when the test says so or when it was set hidden.
class FakeFileFlags final : public FileFlags {
public:
    void mark_hidden(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        hidden_.insert(path.string());
    }
    bool hidden(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        return hidden_.count(path.string()) != 0;
    }
    void set_hidden(const std::filesystem::path& path) override { mark_hidden(path); }

private:
    std::mutex mutex_;
    std::set<std::string> hidden_;
};

template <>
FileFlags& default_instance<FileFlags>();

}  // namespace quivane::platform
