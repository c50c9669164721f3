// The video formats of one run, as its reports show them: per kind of clip (codec, file type, frame size, frame rate)
// a row with clip count, total duration and total size, and per video or sound file its duration, start timecode,
// codec, frame size and frame rate.
//
// The facts come from four sources, cheapest first: the camera clip metadata the engine stored with each file; one
// ExifTool run over the copies on the primary destination of the clips whose camera metadata is incomplete (and, when
// asked, of the sound files); for each video file ExifTool reported on, the movie's codec configuration (box headers
// only) and MediaInfo through the bridge, read while ExifTool runs (the reads of a file ExifTool then could not read
// are dropped); and the run's sidecar codec text. A run whose clips all carry complete camera metadata needs no
// external program.
//
// Nothing is reported from here: a missing destination or copy, no ExifTool, a failed or killed run, or unreadable
// output end in a smaller result (the camera-only one) or none, with the reason there is none. An ExifTool run that
// could not read one file of the batch still gives the facts of the others.
#pragma once

#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/localization.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/reports/codec_config.hpp"
#include "app/reports/exiftool_runner.hpp"
#include "app/reports/report_media_metadata.hpp"

namespace quivane::app {

// One line of the Video Formats table: the files of one (codec, file type, resolution, frame rate).
struct ReportVideoFormatRow {
    std::string codec;       // codec label; "Unknown" when nothing is known
    std::string fileType;    // the extension in upper case, or "Unknown"
    std::string resolution;  // "3840x2160", or "Unknown"
    std::string fps;         // "25", "23.98", or "Unknown"
    std::int64_t clips = 0;
    double durationSeconds = 0;   // sum of the known, non-negative durations
    std::uint64_t sizeBytes = 0;  // sum of the sizes, saturating
    bool operator==(const ReportVideoFormatRow&) const = default;
};

struct ReportVideoFormatSummary {
    // Sorted by codec, file type, resolution, fps (code-point order of the NFC form); empty when the run has no video
    // files but sound-file facts were found.
    std::vector<ReportVideoFormatRow> rows;
    // Per video and sound file, by relative path (the file's identity within its report).
    std::map<std::string, ReportFileMediaMetadata> fileMetadataByRelPath;
    bool operator==(const ReportVideoFormatSummary&) const = default;
};

// Why a run has no video format summary.
enum class ReportVideoFormatsUnavailable {
    destinationNotFound,  // the primary destination's folder is not there (an unplugged drive)
    noExiftool,           // no ExifTool found, or it could not be started
    timedOut,             // ExifTool passed its deadline
    unreadableOutput,     // ExifTool failed, or its output could not be read
    nothingToProbe,       // the run has no video or sound file to look at
};
using ReportVideoFormats = std::expected<ReportVideoFormatSummary, ReportVideoFormatsUnavailable>;

// What ExifTool, the codec configuration and MediaInfo told about one file.
struct ReportVideoFormatMetadata {
    std::optional<std::string> compressorName;
    std::optional<std::string> compressorID;
    std::optional<std::string> majorBrand;
    std::vector<std::string> compatibleBrands;
    std::optional<std::string> codecConfigLabel;
    std::optional<std::int64_t> codecBitDepth;
    std::optional<std::string> chromaSubsampling;
    std::optional<std::string> mediaInfoFormat;
    std::optional<std::string> mediaInfoFormatProfile;
    std::optional<std::int64_t> mediaInfoBitDepth;
    std::optional<std::string> mediaInfoChromaSubsampling;
    std::optional<std::string> mediaInfoCodecID;
    std::optional<std::int64_t> imageWidth;
    std::optional<std::int64_t> imageHeight;
    std::optional<double> videoFrameRate;
    std::optional<double> editRate;
    std::optional<double> duration;              // seconds
    std::optional<std::uint64_t> timeReference;  // samples since midnight
    std::optional<double> sampleRate;            // Hz
    std::optional<double> timecodeRate;          // frames per second
    bool operator==(const ReportVideoFormatMetadata&) const = default;
};

// The camera's clip description as the engine stored it (JSON). Every key is optional; null counts as absent,
// unknown keys are ignored, and a known key holding another type makes the whole text unreadable.
struct ReportSonyClip {
    std::optional<std::string> durationFrames;
    bool operator==(const ReportSonyClip&) const = default;
};
struct ReportSonyClipVideo {
    std::optional<std::string> videoCodec;
    std::optional<std::string> captureFps;
    std::optional<std::string> formatFps;
    std::optional<std::string> pixel;
    std::optional<std::string> numOfVerticalLine;
    bool operator==(const ReportSonyClipVideo&) const = default;
};
struct ReportSonyLTCChange {
    std::optional<std::string> value;  // eight digits: frames, seconds, minutes, hours
    bool operator==(const ReportSonyLTCChange&) const = default;
};
struct ReportSonyClipTimecode {
    std::optional<std::string> tcFps;
    std::optional<ReportSonyLTCChange> first;
    bool operator==(const ReportSonyClipTimecode&) const = default;
};
struct ReportSonyClipMetadata {
    std::optional<ReportSonyClip> clip;
    std::optional<ReportSonyClipVideo> video;
    std::optional<ReportSonyClipTimecode> timecode;
    bool operator==(const ReportSonyClipMetadata&) const = default;
};

namespace ReportVideoFormatProbe {

// Lowercased extensions.
const std::set<std::string, std::less<>>& videoExtensions();        // mp4 mov mxf avi m4v mts m2ts crm
const std::set<std::string, std::less<>>& audioExtensions();        // wav bwf aif aiff mp3 m4a flac
const std::set<std::string, std::less<>>& bwfTimecodeExtensions();  // wav bwf

// The seventeen ExifTool arguments placed before the paths.
const std::vector<std::string>& exiftoolArguments();

// The threads MediaInfo's reads are shared out over. A small clip takes the library about half a millisecond of
// processor time; a few threads finish a card's clips while ExifTool, in its own processes, still reads them.
inline constexpr int kMediaInfoReaders = 4;

// The pieces the probe works with; tests replace them.
struct Tools {
    ExiftoolLocations locations = ExiftoolLocations::application();
    ExiftoolRunLimits limits;
    // Runs ExifTool over the paths with the arguments (runExiftoolBatch's contract).
    std::function<std::expected<std::string, ExiftoolFailure>(
        const ReportExiftoolInvocation&, const std::vector<std::string>&, const std::vector<std::string>&,
        const ExiftoolRunLimits&)>
        runner;
    // MediaInfo through the bridge, and the movie's codec configuration. MediaInfo is called from
    // `mediaInfoReaders` threads at once, each reading one clip after another; the codec configuration from one
    // thread beside them.
    std::function<std::optional<MediaInfoVideoFormat>(const std::string&)> mediaInfo;
    std::function<std::optional<ReportCodecConfig>(const std::string&)> codecConfig;
    int mediaInfoReaders = kMediaInfoReaders;
    // Whether a path is a folder, and whether it is a regular file (links followed).
    std::function<bool(const std::string&)> isDirectory;
    std::function<bool(const std::string&)> isFile;
    // The real ones: runExiftoolBatch, MediaInfoBridge::videoFormat, ReportCodecConfigParser::parse,
    // std::filesystem.
    static Tools real();
};

// The run's formats, or why there are none: when `requireReachableDestination` and the primary destination root is
// not a folder, and whenever no facts can be had (see probeFormatsSynchronously's steps in the source). Blocks while
// ExifTool runs.
ReportVideoFormats probeFormatsSynchronously(const ReportData& report, bool requireReachableDestination,
                                             bool includeAudio, const Tools& tools = Tools::real());
// The same without the reason.
std::optional<ReportVideoFormatSummary> probeSynchronously(const ReportData& report, bool requireReachableDestination,
                                                           bool includeAudio, const Tools& tools = Tools::real());

// The same on a pooled thread; `done` is called on the main thread, unless `context` has gone by then. The report is
// shared, not copied: a run of many files takes the main thread a while to copy.
void probeFormats(std::shared_ptr<const ReportData> report, bool requireReachableDestination, bool includeAudio,
                  QObject* context, std::function<void(ReportVideoFormats)> done, Tools tools = Tools::real());
void probe(ReportData report, bool requireReachableDestination, bool includeAudio, QObject* context,
           std::function<void(std::optional<ReportVideoFormatSummary>)> done, Tools tools = Tools::real());

// The report's files whose extension is a video one, in report order.
std::vector<ReportFile> videoFiles(const ReportData& report);

// ExifTool's "-j -n" output by path. An element's "SourceFile" is used when it is one of `fallbackPaths` (the paths
// ExifTool was given); otherwise the path at the element's index, else it is skipped. Video files also get their
// codec configuration and MediaInfo facts. An element that carries "Error" (a file ExifTool could not read) gives
// that file no facts. Nothing when the output is not a JSON array of objects.
std::optional<std::map<std::string, ReportVideoFormatMetadata>> parseExiftoolOutput(
    std::string_view bytes, const std::vector<std::string>& fallbackPaths, const Tools& tools = Tools::real());

// Readers of ExifTool values (nullptr: the key is missing).
std::vector<std::string> stringArrayValue(const nlohmann::json* value);
std::optional<std::int64_t> integerValue(const nlohmann::json* value);
std::optional<double> doubleValue(const nlohmann::json* value);
std::optional<std::uint64_t> uint64Value(const nlohmann::json* value);

// ---- labels and grouping ----

// The camera clip metadata of each file that carries a readable one, by relative path.
std::map<std::string, ReportSonyClipMetadata> clipMetadataByRelPath(const std::vector<ReportFile>& files);
std::optional<ReportSonyClipMetadata> decodeClipMetadata(std::string_view json);

// One row per (codec, file type, resolution, fps) of `files`, sorted; fileMetadataByRelPath stays empty.
ReportVideoFormatSummary groupedSummary(const std::vector<ReportFile>& files,
                                        const std::map<std::string, ReportVideoFormatMetadata>& metadataByRelPath,
                                        const std::map<std::string, ReportSonyClipMetadata>& clipMetadataByRelPath,
                                        const std::optional<std::string>& sidecarCodec);

// Per video and sound file of `files`: duration, start timecode, and for video files codec, resolution and fps
// (absent rather than "Unknown").
std::map<std::string, ReportFileMediaMetadata> fileMetadata(
    const std::vector<ReportFile>& files, const std::map<std::string, ReportVideoFormatMetadata>& exifMetadataByRelPath,
    const std::optional<std::string>& sidecarCodec);

std::string sonyClipCodecLabel(std::string_view videoCodec, std::string_view fileType);
std::optional<std::string> xavcClassDigits(std::string_view text);
std::optional<std::string> mediaInfoCodecLabel(const ReportVideoFormatMetadata* metadata);
std::string existingCodecLabel(const ReportVideoFormatMetadata* metadata);
std::string codecName(const std::optional<std::string>& compressorName, const std::optional<std::string>& compressorID);
std::optional<std::string> vendorName(const std::optional<std::string>& majorBrand,
                                      const std::vector<std::string>& compatibleBrands);
std::optional<std::string> bitDepthLabel(std::optional<std::int64_t> bitDepth);

// "25p" gives "25", "23.98p" "23.98", "50.00p" "50", "59.94i" stays.
std::optional<std::string> formattedSonyCaptureFPS(const std::optional<std::string>& captureFps);
// "%.2f" without trailing zeros, or "Unknown".
std::string formattedFPS(std::optional<double> videoFrameRate, std::optional<double> editRate);
// "<1 sec", "12 sec", "1:05 min", "1:02:03 h"; "--" for a value not finite or beyond a 64-bit count of seconds.
std::string formattedDuration(double seconds);
// formattedDuration with its unit in the language ("30 秒"), for a report in the interface language.
QString localizedDuration(double seconds, Language language);
// "01020304" (frames, seconds, minutes, hours) gives "04:03:02:01"; anything else comes back unchanged.
std::string formattedSonyStartTimecode(std::string_view text);
// "HH:MM:SS" from the sample count since midnight, ":FF" added with a timecode rate.
std::optional<std::string> formattedBWFStartTimecode(std::optional<std::uint64_t> timeReference,
                                                     std::optional<double> sampleRate,
                                                     std::optional<double> timecodeRate);
// Row order: codec, file type, resolution, fps, each by code points of the NFC form.
bool sortedVideoFormatRow(const ReportVideoFormatRow& row, const ReportVideoFormatRow& before);

}  // namespace ReportVideoFormatProbe

}  // namespace quivane::app
