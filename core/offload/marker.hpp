// The card marker: a small text file a clean ingest leaves at a card's root so the card is known when it returns.
//
// The file ".quivane-card-marker" holds exactly three lines, each ended by a line feed:
//     quivane_marker_v1
//     project_id=<catalog project id of the run>
//     marker_uuid=<random version 4 UUID, lower-case, hyphenated>
// The same UUID is stored on the card's catalog row. A marker is never overwritten or removed once written, and no
// file-system problem while leaving one fails a run: each becomes a `marker_write_skipped` warning.
//
// Card content is untrusted: a marker is read only from a regular file of at most kCardMarkerMaxBytes, without
// following a symbolic link; anything else there is "no marker".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/cards.hpp"
#include "core/ingest/card_marker.hpp"

namespace quivane {

inline constexpr std::string_view kCardMarkerTempSuffix = ".tmp";

// The three-line content written for a new marker.
std::string render_card_marker(std::string_view project_id, std::string_view marker_uuid);

// A version 4 UUID made from 16 random bytes: lower-case, 8-4-4-4-12 hex digits.
std::string card_marker_uuid_from_bytes(std::array<std::uint8_t, 16> bytes);
// A new random version 4 UUID; the error number when the system gives no random bytes.
std::expected<std::string, int> new_card_marker_uuid();

// What the file side of leaving a marker came to: either a warning (the card is left as it was, or the write
// failed and the catalog must not change) or the UUID of this project's marker now on the card, to be recorded on
// the card's row.
struct CardMarkerFileOutcome {
    std::optional<FileWarning> warning;
    std::optional<std::string> uuid_to_record;
};

// Leaves a marker of `project_id` at `root` unless one is there:
//   - a marker of this project (byte for byte): its UUID is to be recorded, the file is not touched;
//   - a marker of another project: warning "marker_write_skipped: existing marker belongs to project <id>";
//   - something else at the marker path: warning "... existing marker already present at <marker path>";
//   - a marker that cannot be read: warning "marker_write_skipped: <the read error>";
//   - otherwise the marker is written through "<marker>.tmp" (created exclusively, flushed, renamed without
//     replacing anything, folder flushed) and its new UUID is to be recorded; on failure the temporary file is
//     removed (a stale one from an interrupted write too) and the warning is
//     "marker_write_skipped: failed to write <marker path>: <error text>".
// Never fails. Warnings carry the path ".quivane-card-marker" and the reason marker_write_skipped.
CardMarkerFileOutcome place_card_marker(const std::filesystem::path& root, std::string_view project_id);

// The marker step at the end of a clean ingest with a catalog: nothing at all when `remember_cards_automatically`
// is clear; otherwise `place_card_marker` and, when it gives a UUID, `record_marker_uuid`, only for the card the run
// took the card to be. A marker of this project that names another card row, or that is not the one the card row
// holds, is left on the card unrecorded, with a marker_write_skipped warning; a card without a marker whose row
// holds one (a card with the files of a marked card) gets none, with a warning. Returns the warning to
// add to the run, or the catalog error of recording (the file stays on the card; the next clean ingest records
// it). `records` are the marker rows of the card the run took the card to be, on the session's connection.
Result<std::optional<FileWarning>> write_marker_if_enabled(CardMarkerRecords& records,
                                                           bool remember_cards_automatically,
                                                           const std::filesystem::path& root);

}  // namespace quivane
