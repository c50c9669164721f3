#include "core/offload/marker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/random.h>
#include <sys/stat.h>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionLine = "quivane_marker_v1";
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
        case platform::AtomicWriteError::Stage::Create:
            (void)platform::file_io().unlink(temp);
            break;
        // Its message names the folder, so the warning names both paths.
        case platform::AtomicWriteError::Stage::SyncFolder:
            return map_dest_io(error.path, error.error).message;
        default:
            break;
    }
    return error.error.text();
}

}  // namespace

std::string render_card_marker(std::string_view project_id, std::string_view marker_uuid) {
    std::string out;
    out.append(kVersionLine).push_back('\n');
    out.append(kCardMarkerProjectKey).append(project_id).push_back('\n');
    out.append(kCardMarkerUuidKey).append(marker_uuid).push_back('\n');
    return out;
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
        return {
            marker_warning("failed to write " + path_display(marker) + ": " + IoError::from_errno(uuid.error()).text()),
            std::nullopt};
    }
    if (auto error = write_marker_file(root, marker, render_card_marker(project_id, *uuid))) {
        return {marker_warning("failed to write " + path_display(marker) + ": " + *error), std::nullopt};
    }
    return {std::nullopt, std::move(*uuid)};
}

namespace {

// Why the card's marker is not the run's card's to write or record, or nothing when it is: a marker of this project
// that names another card row, or that is not the one the card row holds; no marker on a card whose row holds one
// (the card has the files of the card that carries it). Errors reading the marker are left to place_card_marker.
Result<std::optional<FileWarning>> marker_of_another_card(CardMarkerRecords& records, const fs::path& root) {
    const std::string& project_id = records.project_id();
    auto on_card = read_card_marker(root);
    if (!on_card) return std::nullopt;
    auto recorded = records.stored_marker();
    if (!recorded) return std::unexpected(recorded.error());
    if (!*on_card) {
        if (!*recorded || platform::file_io().lstat(card_marker_path(root))) return std::nullopt;
        return std::optional(
            marker_warning("this card has the files of a card that carries a marker of its own; no marker written"));
    }
    if ((*on_card)->project_id != project_id || (*on_card)->marker_uuid == *recorded) return std::nullopt;
    auto owners = records.cards_with_marker((*on_card)->marker_uuid);
    if (!owners) return std::unexpected(owners.error());
    for (const CardResolution& owner : *owners) {
        if (owner.card_id == records.card_id()) continue;
        return std::optional(marker_warning("existing marker belongs to another card (" + owner.cam_name + " · " +
                                            owner.card_subfolder + "); left as it is"));
    }
    if (!*recorded) return std::nullopt;  // an earlier run wrote it and could not record it: recorded now
    return std::optional(marker_warning("existing marker is not the one recorded for this card; left as it is"));
}

}  // namespace

Result<std::optional<FileWarning>> write_marker_if_enabled(CardMarkerRecords& records,
                                                           bool remember_cards_automatically, const fs::path& root) {
    if (!remember_cards_automatically) return std::nullopt;
    // A card taken away once its last file was read has no marker to read or write: said as it is, never as the
    // marker of another card.
    if (source_root_gone(root)) {
        return std::optional(marker_warning("the card was removed before its marker was written; no marker written"));
    }
    // A marker is written and recorded only for the card it belongs to: one card, one marker, one card row.
    auto another = marker_of_another_card(records, root);
    if (!another) return std::unexpected(another.error());
    if (*another) return std::move(*another);
    CardMarkerFileOutcome outcome = place_card_marker(root, records.project_id());
    if (outcome.uuid_to_record) {
        if (auto recorded = records.record_marker(*outcome.uuid_to_record); !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    return std::move(outcome.warning);
}

}  // namespace quivane
