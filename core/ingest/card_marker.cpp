/*
 * Reads the marker file at a card root in guarded steps. lstat first makes sure it is a small
 * regular file, open then avoids links and blocking, fstat repeats the check on what was opened,
 * and the read goes at most one byte past the cap. The text must be UTF-8 before it goes to the
 * line parser. A file that is missing, was replaced or is too large gives no marker; other I/O
 * failures give an Io error naming the marker path.
 */
#include "core/ingest/card_marker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

fs::path card_marker_path(const fs::path& root) { return root / kCardMarkerFileName; }

std::optional<CardMarker> parse_card_marker(std::string_view text) {
    std::optional<std::string> project_id;
    std::optional<std::string> marker_uuid;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            // Only lines ended by a line feed lose a trailing carriage return; a last line without
            // one keeps it in its value.
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        if (line.starts_with(kCardMarkerProjectKey)) {
            project_id = std::string(line.substr(kCardMarkerProjectKey.size()));
        } else if (line.starts_with(kCardMarkerUuidKey)) {
            marker_uuid = std::string(line.substr(kCardMarkerUuidKey.size()));
        }
    }
    // Both keys are required: text holding only "project_id=p1" gives no marker. A key seen twice
    // keeps its later value.
    if (!project_id || !marker_uuid) return std::nullopt;
    return CardMarker{std::move(*project_id), std::move(*marker_uuid)};
}

Result<std::optional<CardMarker>> read_card_marker(const fs::path& root) {
    platform::FileIo& io = platform::file_io();
    const fs::path marker = card_marker_path(root);
    auto looked = io.lstat(marker);
    if (!looked) {
        if (looked.error() == ENOENT) return std::nullopt;
        return std::unexpected(QuivaneError::io_errno(marker, looked.error()));
    }
    // A folder under the marker's name is reported as an error, not as "no marker".
    if (S_ISDIR(looked->st_mode)) return std::unexpected(QuivaneError::io_errno(marker, EISDIR));
    // Links, devices, pipes and sockets are never ours; opening them could block or reach outside the card.
    if (!S_ISREG(looked->st_mode) || looked->st_size > static_cast<off_t>(kCardMarkerMaxBytes)) return std::nullopt;

    auto opened = io.open(marker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        if (opened.error() == ENOENT || opened.error() == ELOOP) return std::nullopt;  // replaced since the look
        return std::unexpected(QuivaneError::io_errno(marker, opened.error()));
    }
    platform::UniqueFd fd(*opened);
    auto st = io.fstat(fd.get());
    if (!st) return std::unexpected(QuivaneError::io_errno(marker, st.error()));
    // The path may have changed between lstat and open, so the descriptor is checked again.
    if (!S_ISREG(st->st_mode)) return std::nullopt;

    // The extra byte detects growth: if the buffer fills completely, the file is larger than
    // kCardMarkerMaxBytes.
    std::string text(kCardMarkerMaxBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        auto n = io.read(fd.get(), text.data() + filled, text.size() - filled);
        if (!n) return std::unexpected(QuivaneError::io_errno(marker, n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    if (filled > kCardMarkerMaxBytes) return std::nullopt;  // grew past the cap while we read
    text.resize(filled);
    if (!is_valid_utf8(text)) {
        return std::unexpected(QuivaneError::io_message(marker, "stream did not contain valid UTF-8"));
    }
    return parse_card_marker(text);
}

}  // namespace quivane
