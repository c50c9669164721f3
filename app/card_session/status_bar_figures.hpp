// The figures of the main window's footer, worked out from the card session model's state each time they are read.
// Pure; the model's properties of the same names feed them its state.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/card_session/card_row.hpp"

namespace quivane::app {

// Rows that are neither folder sources nor verifications.
std::int64_t countSourceCardRows(std::span<const CardRow> rows);

// "%1$lld source card detected" for exactly 1, else "%1$lld source cards detected", filled with the count.
QString localizedSourceDetectionFooterStatus(std::int64_t count);

// The last "/"-separated piece of a root trimmed of blanks and then of "/"; "--" when nothing is left.
QString destinationFolderLabel(const QString& root);

// Rows copying or verifying; rows done that are not verifications; rows whose issue tone is failed.
RowStatusCounts statusBarCounts(std::span<const CardRow> rows);

// "<bytes> free" when the selected root is the one the free-space figure was read for and the figure is known;
// "--" otherwise.
QString statusBarFreeSpaceLabel(const std::optional<std::string>& selectedDestinationRoot,
                                const std::optional<std::string>& destinationStatusRoot,
                                std::optional<std::uint64_t> destinationFreeBytes);

// Before the first ingest or verification of the run the footer counts source cards; afterwards it shows the
// footer status, or "Ready" when that status is one of the card-count texts (`footerCountsCards`).
QString statusBarLeftStatus(bool hasIngestedThisSession, const QString& footerStatus, bool footerCountsCards,
                            std::int64_t sourceCardRowCount);

}  // namespace quivane::app
