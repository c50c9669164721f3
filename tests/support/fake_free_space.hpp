// A free-space facility answering any figure, "cannot tell" or an error, installed for the double's lifetime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/base/errors.hpp"
#include "core/platform/free_space.hpp"

namespace quivane::test {

class FakeFreeSpace final : public platform::FreeSpace {
public:
    explicit FakeFreeSpace(Result<std::optional<std::uint64_t>> answer = std::optional<std::uint64_t>{})
        : answer(std::move(answer)), override_(*this) {}
    // What every call returns; the last path asked about.
    Result<std::optional<std::uint64_t>> answer;
    std::filesystem::path last_path;

    Result<std::optional<std::uint64_t>> available_bytes(const std::filesystem::path& path) override {
        last_path = path;
        return answer;
    }

private:
    platform::Facility<platform::FreeSpace>::Override override_;
};

}  // namespace quivane::test
