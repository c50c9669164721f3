// The sound formats of a run, or of every run of a project, as its report shows them: one ExifTool batch over the
// copies of the sound files on each run's primary destination gives each file's sample rate, bit depth, channels,
// duration and Broadcast Wave start timecode; each run gets a table of formats (one row per rate, depth and channel
// count, with file count, total duration and total size) and per-file duration and timecode.
//
// Nothing is reported from here: a missing destination or copy, no ExifTool, a failed run (a status other than 0, or
// 1 without a whole JSON array; the deadline; the output cap) or unreadable output leave rows without format fields
// (label "—") and files without timecode or duration, while counts and sizes still come from the report.
#pragma once

#include <QFuture>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge_client/report_data.hpp"
#include "app/reports/exiftool_runner.hpp"
#include "app/reports/report_media_metadata.hpp"

namespace quivane::app {

// What ExifTool told about one sound file.
struct ReportAudioFormatMetadata {
    std::optional<std::int64_t> sampleRate;  // Hz; WAV and BWF files only
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> channels;
    std::optional<double> durationSeconds;
    std::optional<std::string> startTimecode;
    bool operator==(const ReportAudioFormatMetadata&) const = default;
};

// One line of the audio formats table; rate, depth and channels are its key (absent is a value of its own).
struct ReportAudioFormatRow {
    std::optional<std::int64_t> sampleRate;
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> channels;
    std::int64_t files = 0;
    std::optional<double> durationSeconds;  // total; absent once any file of the row lacks one
    std::uint64_t sizeBytes = 0;            // total, saturating

    // "48 kHz / 24-bit / 2ch", each absent part "—"; "—" alone when all three are absent.
    QString label() const;
    bool operator==(const ReportAudioFormatRow&) const = default;
};

struct ReportAudioFormatSummary {
    std::vector<ReportAudioFormatRow> rows;  // sorted by rate, depth, channels
    // Every sound file of the report by relative path: duration and start timecode when probed, else empty.
    std::map<std::string, ReportFileMediaMetadata> fileMetadataByRelPath;
    bool operator==(const ReportAudioFormatSummary&) const = default;
};

namespace ReportAudioFormatProbe {

// "wav", "bwf", "mp3", "aac": the files this probe treats as sound, by lowercased extension.
const std::set<std::string, std::less<>>& audioExtensions();
bool isAudioFile(std::string_view relPath);

// The twelve ExifTool arguments that come before the paths.
const std::vector<std::string>& exiftoolArguments();

// Which ExifTool, and its limits; tests put a stand-in first.
struct Tool {
    ExiftoolLocations locations = ExiftoolLocations::application();
    ExiftoolRunLimits limits;
};

// Every report's summary by run id (a later report with the same run id replaces an earlier one), from one ExifTool
// batch over all their sound files (the fewest runs the command-line limit allows). Blocks while ExifTool runs.
std::map<std::string, ReportAudioFormatSummary> probeSynchronously(const std::vector<ReportData>& reports,
                                                                   const Tool& tool = {});

// The same on a pooled thread. One report (shared, not copied): its summary, or its files' grouping without metadata.
QFuture<ReportAudioFormatSummary> probe(std::shared_ptr<const ReportData> report, Tool tool = {});
QFuture<std::map<std::string, ReportAudioFormatSummary>> probe(std::vector<ReportData> reports, Tool tool = {});

// The probe on each side of an ExifTool batch that a caller runs, for a batch shared with another probe: the files
// it would read (its sound files' copies found on each report's primary destination, each path once), then the
// summaries from that batch's output (nothing: the batch failed or never ran, and the rows have no format fields).
// probeSynchronously is the two around runExiftool.
struct ExiftoolBatch {
    std::vector<std::string> paths;
    // Per report, in order: its files found, as (relative path, absolute path).
    std::vector<std::vector<std::pair<std::string, std::string>>> found;
};
ExiftoolBatch exiftoolBatch(std::span<const ReportData> reports);
std::map<std::string, ReportAudioFormatSummary> summariesFrom(std::span<const ReportData> reports,
                                                              const ExiftoolBatch& batch,
                                                              const std::optional<std::string>& output);

// The project-wide table: every report's rows (its summary's, or its files' grouping without metadata), merged.
std::vector<ReportAudioFormatRow> aggregate(const std::vector<ReportData>& reports,
                                            const std::map<std::string, ReportAudioFormatSummary>& summariesByRunID);

// One report's table and per-file entries from the metadata found for its files (by relative path).
ReportAudioFormatSummary groupedSummary(const std::vector<ReportFile>& files,
                                        const std::map<std::string, ReportAudioFormatMetadata>& metadataByRelPath);

// Rows of one key merged (files and sizes added, durations added while every one is known), then sorted by rate,
// depth and channels with absent counted as 0.
std::vector<ReportAudioFormatRow> mergedRows(const std::vector<ReportAudioFormatRow>& rows);

// ExifTool's "-j -n -G1" output read by the path each object names ("SourceFile", else "File:SourceFile"); an object
// that carries an error ("ExifTool:Error") gives its file no facts. Nothing when it is not JSON or not an array of
// objects.
std::optional<std::map<std::string, ReportAudioFormatMetadata>> parseExiftoolOutput(std::string_view bytes);

// A timecode rate text ("25", "29.97", "30000/1001") as frames per second; 29.97 and 59.94 become exactly 30000/1001
// and 60000/1001. Nothing when unreadable or not finite.
std::optional<double> frameRate(std::string_view text);

// The start of a Broadcast Wave file: its time reference (samples since midnight) at its sample rate, as
// "HH:MM:SS" without a usable timecode rate, else "HH:MM:SS:FF" (";" before the frames in drop-frame numbering at
// 29.97 and 59.94). Hours are not wrapped at 24. Nothing without a time reference or a sample rate of at least 1.
std::optional<std::string> startTimecode(std::optional<std::uint64_t> timeReference,
                                         std::optional<std::int64_t> sampleRate, std::optional<std::string> rate,
                                         std::optional<std::string> flag);

}  // namespace ReportAudioFormatProbe

}  // namespace quivane::app
