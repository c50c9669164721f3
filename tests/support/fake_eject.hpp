// An eject facility that unmounts nothing: it records what it was asked to eject and answers `outcome`,
// installed for the double's lifetime.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "core/platform/eject.hpp"

namespace quivane::test {

class FakeEject final : public platform::Eject {
public:
    FakeEject() : override_(*this) {}
    std::expected<void, platform::EjectFailure> outcome;
    std::vector<std::filesystem::path> ejected;

    std::expected<void, platform::EjectFailure> eject(const std::filesystem::path& mount_point) override {
        ejected.push_back(mount_point);
        return outcome;
    }

private:
    platform::Facility<platform::Eject>::Override override_;
};

}  // namespace quivane::test
