// The drive a run's destination root lies on, recorded once, where the run makes or finds the root.
//
// A folder under the volumes root can be mounted on and unmounted from while it stays: when a drive leaves, Linux
// takes its mount point away or leaves the empty folder of the disk beneath, and a path into it then leads onto the
// system disk. A root therefore counts as its drive's only while it lies on the device recorded when the run made
// or found it, before anything else of the run (scanning the card, opening the catalog, the primary's copies): a
// drive that leaves during any of that is seen as gone, never taken for the folder it left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

class DriveRecord {
public:
    // Records the device `root` lies on now. A root that cannot be looked up now is recorded as gone.
    static DriveRecord of(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // Why the root can no longer be written: it cannot be looked up, it lies on another device than the one
    // recorded, or that device has left the system (dest_disconnected, "failed to write <root>: <error>"). Nothing
    // while it is where it was.
    std::optional<CopyError> gone() const;

private:
    DriveRecord(std::filesystem::path root, std::optional<dev_t> device, int error)
        : root_(std::move(root)), device_(device), error_(error) {}

    std::filesystem::path root_;
    std::optional<dev_t> device_;
    int error_ = 0;  // why the root could not be looked up when it was recorded
};

// Makes `root` (and the folders above it that are missing, each made durable in its parent) and records its drive.
// Errors: Io naming the folder that could not be made or synced.
Result<DriveRecord> make_root_and_record_drive(const std::filesystem::path& root);

}  // namespace quivane
