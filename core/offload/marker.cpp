#include "core/offload/marker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/random.h>
#include <sys/stat.h>

#include "core/base/text.hpp"
#include "core/catalog/pool.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionLine = "quivane_marker_v1";
constexpr std::string_view kProjectKey = "project_id=";
constexpr std::string_view kUuidKey = "marker_uuid=";
constexpr std::string_view kWarningPrefix = "marker_write_skipped: ";

FileWarning marker_warning(std::string message) {
    return FileWarning{fs::path(kCardMarkerFileName), std::string(kWarningPrefix) + message,
                       FileIssueReason::MarkerWriteSkipped};
}

// Writes the marker through its temporary file; the error text on failure, after removing the temporary file.
std::optional<std::string> write_marker_file(const fs::path& root, const fs::path& marker, std::string_view content) {
    const fs::path temp = root / (std::string(kCardMarkerFileName) + std::string(kCardMarkerTempSuffix));
    auto written = platform::write_file_atomically(marker, temp, content, platform::Placement::NoReplace);
    if (written) return std::nullopt;
    const platform::AtomicWriteError& error = written.error();
    switch (error.stage) {
        // A temporary left by an earlier run that stopped half-way: removed, so the next run writes the marker.
        case platform::AtomicWriteError::Stage::Create: (void)platform::file_io().unlink(temp); break;
        // Its message names the folder, so the warning names both paths.
        case platform::AtomicWriteError::Stage::SyncFolder: return map_dest_io(error.path, error.error).message;
        default: break;
    }
    return error.error.text();
}

}  // namespace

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
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        if (line.starts_with(kProjectKey)) {
            project_id = std::string(line.substr(kProjectKey.size()));
        } else if (line.starts_with(kUuidKey)) {
            marker_uuid = std::string(line.substr(kUuidKey.size()));
        }
    }
    if (!project_id || !marker_uuid) return std::nullopt;
    return CardMarker{std::move(*project_id), std::move(*marker_uuid)};
}

std::string render_card_marker(std::string_view project_id, std::string_view marker_uuid) {
    std::string out;
    out.append(kVersionLine).push_back('\n');
    out.append(kProjectKey).append(project_id).push_back('\n');
    out.append(kUuidKey).append(marker_uuid).push_back('\n');
    return out;
}

Result<std::optional<CardMarker>> read_card_marker(const fs::path& root) {
    platform::FileIo& io = platform::file_io();
    const fs::path marker = card_marker_path(root);
    auto looked = io.lstat(marker);
    if (!looked) {
        if (looked.error() == ENOENT) return std::nullopt;
        return std::unexpected(QuivaneError::io_errno(marker, looked.error()));
    }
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
    if (!S_ISREG(st->st_mode)) return std::nullopt;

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

std::string card_marker_uuid_from_bytes(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

std::expected<std::string, int> new_card_marker_uuid() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        filled += static_cast<std::size_t>(n);
    }
    return card_marker_uuid_from_bytes(bytes);
}

CardMarkerFileOutcome place_card_marker(const fs::path& root, std::string_view project_id) {
    const fs::path marker = card_marker_path(root);
    auto existing = read_card_marker(root);
    if (!existing) return {marker_warning(existing.error().display()), std::nullopt};
    if (*existing) {
        if ((*existing)->project_id != project_id) {
            return {marker_warning("existing marker belongs to project " + (*existing)->project_id), std::nullopt};
        }
        return {std::nullopt, std::move((*existing)->marker_uuid)};
    }

    if (platform::file_io().lstat(marker)) {
        return {marker_warning("existing marker already present at " + path_display(marker)), std::nullopt};
    }
    auto uuid = new_card_marker_uuid();
    if (!uuid) {
        return {marker_warning("failed to write " + path_display(marker) + ": " +
                               IoError::from_errno(uuid.error()).text()),
                std::nullopt};
    }
    if (auto error = write_marker_file(root, marker, render_card_marker(project_id, *uuid))) {
        return {marker_warning("failed to write " + path_display(marker) + ": " + *error), std::nullopt};
    }
    return {std::nullopt, std::move(*uuid)};
}

Result<std::optional<FileWarning>> write_marker_if_enabled(PooledCatalogConnection& conn, const fs::path& catalog_path,
                                                           std::string_view project_id, std::string_view card_id,
                                                           bool remember_cards_automatically, const fs::path& root) {
    if (!remember_cards_automatically) return std::nullopt;
    CardMarkerFileOutcome outcome = place_card_marker(root, project_id);
    if (outcome.uuid_to_record) {
        if (auto recorded = record_marker_uuid(conn, catalog_path, project_id, card_id, *outcome.uuid_to_record);
            !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    return std::move(outcome.warning);
}

}  // namespace quivane
