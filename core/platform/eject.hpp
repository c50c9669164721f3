// Unmounting a volume and powering its device off so the card or drive can be pulled.
#pragma once

#include "core/base/errors.hpp"
#include "core/platform/facility.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quivane::platform {

struct EjectFailure {
    std::optional<IoError> start_error;  // the unmount tool could not be started
    std::string error_output;            // otherwise: why the volume was not unmounted (the tool's error output)
    std::string command;                 // what was run ("udisksctl unmount", "umount"); empty when nothing ran
};

class Eject {
public:
    virtual ~Eject() = default;
    // Unmounts the volume mounted at `mount_point` (absolute, symbolic links resolved). A path that is not a mount
    // point is refused without running anything.
    virtual std::expected<void, EjectFailure> eject(const std::filesystem::path& mount_point) = 0;
};

// Linux: for a block device and udisks present: `udisksctl unmount -b DEV`, then `udisksctl power-off -b DEV` (best
// effort: the volume is already gone when it fails). Otherwise `umount MOUNT_POINT`. Programs are run from their
// fixed system locations, never looked up through PATH.
class LinuxEject final : public Eject {
public:
    explicit LinuxEject(std::filesystem::path mountinfo = "/proc/self/mountinfo") : mountinfo_(std::move(mountinfo)) {}
    std::expected<void, EjectFailure> eject(const std::filesystem::path& mount_point) override;

private:
    std::filesystem::path mountinfo_;
};

template <>
Eject& default_instance<Eject>();

}  // namespace quivane::platform
