// A hidden-attribute facility keeping its answers in memory, installed for the double's lifetime: a path is hidden
// when the test marked it or the engine set it.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/platform/file_flags.hpp"

namespace quivane::test {

class FakeFileFlags final : public platform::FileFlags {
public:
    FakeFileFlags() : override_(*this) {}

    void mark_hidden(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        hidden_.insert(path.string());
    }
    using platform::FileFlags::hidden;
    bool hidden(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        return hidden_.count(path.string()) != 0;
    }
    void set_hidden(const std::filesystem::path& path) override { mark_hidden(path); }

private:
    std::mutex mutex_;
    std::set<std::string> hidden_;
    platform::Facility<platform::FileFlags>::Override override_;
};

}  // namespace quivane::test
