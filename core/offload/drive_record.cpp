#include "core/offload/drive_record.hpp"

#include <cerrno>
#include <utility>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

DriveRecord DriveRecord::of(fs::path root) {
    auto st = platform::file_io().stat(root);
    if (!st) return DriveRecord(std::move(root), std::nullopt, st.error());
    return DriveRecord(std::move(root), st->st_dev, 0);
}

std::optional<CopyError> DriveRecord::gone() const {
    int code = error_;
    if (device_) {
        auto& io = platform::file_io();
        auto st = io.stat(root_);
        if (!st) {
            code = st.error();
        } else if (st->st_dev != *device_ || !io.device_attached(st->st_dev)) {
            code = ENODEV;
        }
    }
    if (code == 0) return std::nullopt;
    return CopyError{"failed to write " + path_display(root_) + ": " + IoError::from_errno(code).text(),
                     FileIssueReason::DestDisconnected};
}

Result<DriveRecord> make_root_and_record_drive(const fs::path& root) {
    if (auto made = make_durable_folders(root); !made) {
        return std::unexpected(QuivaneError::io_errno(made.error().folder, made.error().error));
    }
    return DriveRecord::of(root);
}

}  // namespace quivane
