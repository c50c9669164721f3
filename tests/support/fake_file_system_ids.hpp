// A file-system id facility answering by the device the asked folder lies on, installed for the double's lifetime:
// a folder whose drive was unmounted lies on the disk beneath, which answers what the map says of that device.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "core/platform/file_system_id.hpp"

namespace quivane::test {

class FakeFileSystemIds final : public platform::FileSystemIds {
public:
    FakeFileSystemIds() : override_(*this) {}
    // Ids by device number; a device not in the map has none.
    std::map<dev_t, std::uint64_t> by_device;

    std::optional<std::uint64_t> file_system_id(const std::filesystem::path& folder) override {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
        const auto it = by_device.find(st.st_dev);
        if (it == by_device.end()) return std::nullopt;
        return it->second;
    }

private:
    platform::Facility<platform::FileSystemIds>::Override override_;
};

}  // namespace quivane::test
