// A volume facts facility answering from a map, installed for the double's lifetime.
#pragma once

#include <filesystem>
#include <map>
#include <optional>

#include "core/platform/volumes.hpp"

namespace quivane::test {

class FakeVolumes final : public platform::Volumes {
public:
    FakeVolumes() : override_(*this) {}
    // Facts by mount path exactly as the caller passes it; paths not in the map have none.
    std::map<std::filesystem::path, platform::VolumeFacts> by_path;

    std::optional<platform::VolumeFacts> facts(const std::filesystem::path& mount_path) override {
        auto it = by_path.find(mount_path);
        if (it == by_path.end()) return std::nullopt;
        return it->second;
    }

private:
    platform::Facility<platform::Volumes>::Override override_;
};

}  // namespace quivane::test
