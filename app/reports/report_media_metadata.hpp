// The media facts of one file for a report's files table, keyed by the file's relative path. The audio probe fills
// the duration and start timecode of sound files; the video probe fills every field of video files.
#pragma once

#include <optional>
#include <string>

namespace quivane::app {

struct ReportFileMediaMetadata {
    std::optional<double> durationSeconds;
    std::optional<std::string> startTimecode;
    std::optional<std::string> codec;
    std::optional<std::string> resolution;
    std::optional<std::string> fps;
    bool operator==(const ReportFileMediaMetadata&) const = default;
};

}  // namespace quivane::app
