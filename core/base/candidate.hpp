// A source file considered for copying, and the media type of a file by its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <chrono>

namespace quivane {

enum class MediaType : std::uint8_t { RAW = 0, JPEG = 1, Video = 2, Audio = 3, Other = 4 };

struct CandidateFile {
    // Relative to the source root, components joined with "/", no leading separator.
    std::filesystem::path relative_path;
    // For a camera sidecar: the relative path of the clip it belongs to. Absent for every scanned file.
    std::optional<std::filesystem::path> sidecar_of;
    // The entry's own modification time; the Unix epoch when the file system gives none.
    std::chrono::system_clock::time_point modified{};
    std::uint64_t size = 0;
    // The same time in whole Unix seconds (rounded down), whatever year it names: `modified` is held within the
    // clock's range (1677 to 2262). Unset where the candidate was not read from the file's own metadata.
    std::optional<std::int64_t> modified_seconds{};
};

// The candidate's modification time in whole Unix seconds (rounded down), whatever year it names.
inline std::int64_t modified_unix_seconds(const CandidateFile& candidate) {
    if (candidate.modified_seconds) return *candidate.modified_seconds;
    return std::chrono::floor<std::chrono::seconds>(candidate.modified.time_since_epoch()).count();
}

}  // namespace quivane
