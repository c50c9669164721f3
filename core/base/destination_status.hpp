// The state of one file on one destination, as stored in destination_file_states.status.
#pragma once

#include <cstdint>
#include <string_view>

namespace quivane {

// Each enumerator has a lower-case name in destination_file_status_name.
// parse_destination_file_status accepts only those names.
enum class DestinationFileStatus : std::uint8_t { Pending = 0, Copying = 1, Verified = 2, Failed = 3, Queued = 4 };

constexpr std::string_view destination_file_status_name(DestinationFileStatus s) {
    switch (s) {
        case DestinationFileStatus::Pending:
            return "pending";
        case DestinationFileStatus::Copying:
            return "copying";
        case DestinationFileStatus::Verified:
            return "verified";
        case DestinationFileStatus::Failed:
            return "failed";
        case DestinationFileStatus::Queued:
            return "queued";
    }
    // Reached only for a value outside the five enumerators, such as a cast from a stray number,
    // which then reads as "pending".
    return "pending";
}

// Compares the text against each status name in turn, exactly and case-sensitively. "Verified"
// fails, and on failure `out` is left unchanged.
constexpr bool parse_destination_file_status(std::string_view text, DestinationFileStatus& out) {
    for (auto s : {DestinationFileStatus::Pending, DestinationFileStatus::Copying, DestinationFileStatus::Verified,
                   DestinationFileStatus::Failed, DestinationFileStatus::Queued}) {
        if (destination_file_status_name(s) == text) {
            out = s;
            return true;
        }
    }
    return false;
}

}  // namespace quivane
