// Free space of the file system that holds a path.
#pragma once

#include "core/base/errors.hpp"
#include "core/platform/facility.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quivane::platform {

class FreeSpace {
public:
    virtual ~FreeSpace() = default;
    // Bytes available to an unprivileged user on the file system holding `path`. nullopt when the system cannot
    // tell (the path cannot be looked up, or the figure does not fit 64 bits); an error when asking failed.
    virtual Result<std::optional<std::uint64_t>> available_bytes(const std::filesystem::path& path) = 0;
    // The smallest share of the file system holding `path` a new file or folder takes (a block; a cluster on exFAT),
    // in bytes. nullopt when the system cannot tell, and for a double that answers figures of its own.
    virtual std::optional<std::uint64_t> allocation_unit_bytes(const std::filesystem::path& path) {
        (void)path;
        return std::nullopt;
    }
};

// Linux: statvfs, f_bavail blocks of f_frsize bytes.
class LinuxFreeSpace final : public FreeSpace {
public:
    Result<std::optional<std::uint64_t>> available_bytes(const std::filesystem::path& path) override;
    // statvfs: f_frsize, else f_bsize.
    std::optional<std::uint64_t> allocation_unit_bytes(const std::filesystem::path& path) override;
};

template <>
FreeSpace& default_instance<FreeSpace>();

}  // namespace quivane::platform
