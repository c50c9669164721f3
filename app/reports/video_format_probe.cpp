#include "app/reports/video_format_probe.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/base/thread_handoff.hpp"
#include "app/bridge_client/bridge_client.hpp"
#include "app/reports/report_paths.hpp"

namespace quivane::app::ReportVideoFormatProbe {

namespace {

const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto* value = field(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string extensionOf(std::string_view path) { return lowercasedExtension(path).value_or(std::string()); }

bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional sign, then digits only.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!digitsOnly(text)) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> unsignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!digitsOnly(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole text in decimal notation (no "inf", "nan" or hexadecimal).
std::optional<double> decimalDouble(std::string_view text) {
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string_view::npos) return std::nullopt;
    std::string_view number = text;
    if (number.front() == '+') {
        number.remove_prefix(1);
        if (number.empty() || number.front() == '-' || number.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (end != number.data() + number.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc()) return std::nullopt;
    return value;
}

bool onDisk(const std::function<bool(const std::string&)>& check, const std::string& path) {
    return check && check(path);
}

}  // namespace

const std::set<std::string, std::less<>>& videoExtensions() {
    static const std::set<std::string, std::less<>> set{"mp4", "mov", "mxf", "avi", "m4v", "mts", "m2ts", "crm"};
    return set;
}

const std::set<std::string, std::less<>>& audioExtensions() {
    static const std::set<std::string, std::less<>> set{"wav", "bwf", "aif", "aiff", "mp3", "m4a", "flac"};
    return set;
}

const std::set<std::string, std::less<>>& bwfTimecodeExtensions() {
    static const std::set<std::string, std::less<>> set{"wav", "bwf"};
    return set;
}

const std::vector<std::string>& exiftoolArguments() {
    static const std::vector<std::string> arguments{"-j",
                                                    "-n",
                                                    "-fast",
                                                    "-QuickTime:Duration",
                                                    "-Composite:Duration",
                                                    "-MXF:Duration",
                                                    "-RIFF:TimeReference",
                                                    "-RIFF:SampleRate",
                                                    "-XML:BwfxmlSpeedTimecodeRate",
                                                    "-ImageWidth",
                                                    "-ImageHeight",
                                                    "-VideoFrameRate",
                                                    "-EditRate",
                                                    "-CompressorName",
                                                    "-CompressorID",
                                                    "-MajorBrand",
                                                    "-CompatibleBrands"};
    return arguments;
}

Tools Tools::real() {
    Tools tools;
    tools.runner = [](const ReportExiftoolInvocation& invocation, const std::vector<std::string>& paths,
                      const std::vector<std::string>& arguments, const ExiftoolRunLimits& limits) {
        return runExiftoolBatch(invocation, paths, arguments, limits);
    };
    tools.mediaInfo = [](const std::string& path) { return MediaInfoBridge::videoFormat(path); };
    tools.codecConfig = [](const std::string& path) { return ReportCodecConfigParser::parse(path); };
    tools.isDirectory = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    };
    tools.isFile = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    return tools;
}

std::vector<std::string> stringArrayValue(const nlohmann::json* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return {value->get<std::string>()};
    std::vector<std::string> out;
    if (value->is_array()) {
        for (const auto& element : *value) {
            if (element.is_string()) out.push_back(element.get<std::string>());
        }
    }
    return out;
}

std::optional<std::int64_t> integerValue(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto v = value->get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(v);
        }
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double v = std::trunc(value->get<double>());
        if (!std::isfinite(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_string()) return signedDecimal(value->get<std::string>());
    return std::nullopt;
}

std::optional<double> doubleValue(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return decimalDouble(value->get<std::string>());
    return std::nullopt;
}

std::optional<std::uint64_t> uint64Value(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) return std::nullopt;  // negative
    if (value->is_number_float()) {
        // The parser keeps a number with a fraction or an exponent as a double; only a whole, non-negative one that
        // fits is a sample count.
        const double v = value->get<double>();
        if (!std::isfinite(v) || v < 0 || std::trunc(v) != v || v >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    if (value->is_string()) return unsignedDecimal(value->get<std::string>());
    return std::nullopt;
}

std::vector<ReportFile> videoFiles(const ReportData& report) {
    std::vector<ReportFile> out;
    for (const auto& file : report.files) {
        if (videoExtensions().contains(extensionOf(file.relPath))) out.push_back(file);
    }
    return out;
}

namespace {

// What the movie's codec configuration and MediaInfo told about one clip.
struct ClipReads {
    std::optional<ReportCodecConfig> codecConfig;
    std::optional<MediaInfoVideoFormat> mediaInfo;
};

bool isVideoPath(std::string_view path) { return videoExtensions().contains(extensionOf(path)); }

// The codec configuration and MediaInfo reads of a list of clips, on threads of their own from the reader's
// construction on. The reads need only the clips' paths, so they run while ExifTool looks at the same files.
// MediaInfo's reads are shared out over `Tools::mediaInfoReaders` threads, each taking the next clip not yet taken (the
// library reads files on several threads at once once it makes no texts for people; see the bridge's loader). The
// codec configuration is read by our own parser on one thread beside them, clip after clip. Each clip's answers keep
// the clip's place, each written by the one thread that took the clip; the threads are joined before any answer is
// read, and no thread outlives the reader. A clip not yet begun is skipped once the reads are cancelled or the
// application quits.
class ClipReader {
public:
    ClipReader(const Tools& tools, std::vector<std::string> paths)
        : tools_(tools), paths_(std::move(paths)), codecConfigs_(paths_.size()), mediaInfos_(paths_.size()) {
        if (paths_.empty()) return;
        if (tools_.mediaInfo) {
            const auto readers =
                std::min(static_cast<std::size_t>(std::max(tools_.mediaInfoReaders, 1)), paths_.size());
            for (std::size_t i = 0; i < readers; ++i)
                threads_.emplace_back([this] { read(tools_.mediaInfo, mediaInfos_, nextMediaInfo_); });
        }
        if (tools_.codecConfig)
            threads_.emplace_back([this] { read(tools_.codecConfig, codecConfigs_, nextCodecConfig_); });
    }
    ~ClipReader() {
        cancel();
        join();
    }
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // The clips not yet begun are not read; those being read finish.
    void cancel() { cancelled_ = true; }

    // Waits for the reads: each clip's answers by path, none for a clip that one of them skipped.
    std::unordered_map<std::string, ClipReads> finish() {
        join();
        std::unordered_map<std::string, ClipReads> out;
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            const bool codecConfigRead = !tools_.codecConfig || codecConfigs_[i];
            const bool mediaInfoRead = !tools_.mediaInfo || mediaInfos_[i];
            if (!codecConfigRead || !mediaInfoRead) continue;
            ClipReads clip;
            if (codecConfigs_[i]) clip.codecConfig = std::move(*codecConfigs_[i]);
            if (mediaInfos_[i]) clip.mediaInfo = std::move(*mediaInfos_[i]);
            out.insert_or_assign(paths_[i], std::move(clip));
        }
        return out;
    }

private:
    // One answer per clip: empty until the clip was read, then what the read gave.
    template <class Answer>
    using Answers = std::vector<std::optional<std::optional<Answer>>>;

    // Reads the clips not yet taken from `next` on, one at a time.
    template <class Answer>
    void read(const std::function<std::optional<Answer>(const std::string&)>& tool, Answers<Answer>& answers,
              std::atomic<std::size_t>& next) {
        for (std::size_t i = next++; i < paths_.size(); i = next++) {
            // Past the application's quit the reads end at once.
            if (cancelled_ || reportProbesStopped()) return;
            answers[i] = tool(paths_[i]);
        }
    }
    // The threads' ends are their hand-off: what each wrote is read only after the join.
    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    const Tools& tools_;
    const std::vector<std::string> paths_;
    Answers<ReportCodecConfig> codecConfigs_;
    Answers<MediaInfoVideoFormat> mediaInfos_;
    // The next clip each kind of read takes.
    std::atomic<std::size_t> nextCodecConfig_{0};
    std::atomic<std::size_t> nextMediaInfo_{0};
    std::atomic<bool> cancelled_{false};
    std::vector<std::jthread> threads_;
};

// One element of ExifTool's output, matched to the path it describes.
struct OutputEntry {
    std::string path;
    const nlohmann::json* element;  // null: ExifTool could not read the file
    bool isVideo;
};

// ExifTool's output, read and matched to its paths (parseExiftoolOutput's rules); nothing when it is not a JSON
// array of objects. The entries point into the document's elements, which a move keeps in place and a copy would not.
struct ParsedOutput {
    nlohmann::json document;
    std::vector<OutputEntry> entries;

    ParsedOutput() = default;
    ParsedOutput(ParsedOutput&&) = default;
    ParsedOutput(const ParsedOutput&) = delete;
    ParsedOutput& operator=(const ParsedOutput&) = delete;
    ParsedOutput& operator=(ParsedOutput&&) = delete;
};

std::optional<ParsedOutput> parsedOutput(std::string_view bytes, const std::vector<std::string>& fallbackPaths) {
    ParsedOutput parsed;
    parsed.document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    const nlohmann::json& document = parsed.document;
    if (!document.is_array()) return std::nullopt;
    for (const auto& element : document) {
        if (!element.is_object()) return std::nullopt;
    }
    // Only files the probe chose are read: a named path that is not among them gives way to the one at its index.
    const std::unordered_set<std::string> given(fallbackPaths.begin(), fallbackPaths.end());
    parsed.entries.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        const auto& element = document[i];
        std::optional<std::string> path;
        if (const auto source = stringField(element, "SourceFile")) {
            const std::string named = trimmed(*source);
            if (!named.empty() && given.contains(named)) path = named;
        }
        if (!path && i < fallbackPaths.size()) path = fallbackPaths[i];
        if (!path) continue;
        // A file ExifTool could not read: none of its facts, not even the codec or MediaInfo reads.
        if (element.contains("Error")) {
            parsed.entries.push_back({std::move(*path), nullptr, false});
            continue;
        }
        const bool isVideo = isVideoPath(*path);
        parsed.entries.push_back({std::move(*path), &element, isVideo});
    }
    return parsed;
}

// The facts of every entry: ExifTool's, and for a video file its clip reads (from `reads`, by path).
std::map<std::string, ReportVideoFormatMetadata> entryFacts(const ParsedOutput& parsed,
                                                            const std::unordered_map<std::string, ClipReads>& reads) {
    std::map<std::string, ReportVideoFormatMetadata> out;
    for (const auto& entry : parsed.entries) {
        ReportVideoFormatMetadata m;
        // Past the application's quit nothing more is worked out.
        if (entry.element != nullptr && !reportProbesStopped()) {
            const auto& element = *entry.element;
            m.compressorName = stringField(element, "CompressorName");
            m.compressorID = stringField(element, "CompressorID");
            m.majorBrand = stringField(element, "MajorBrand");
            m.compatibleBrands = stringArrayValue(field(element, "CompatibleBrands"));
            const auto read = entry.isVideo ? reads.find(entry.path) : reads.end();
            if (read != reads.end()) {
                if (const auto& config = read->second.codecConfig) {
                    m.codecConfigLabel = config->codecLabel;
                    m.codecBitDepth = config->bitDepthLuma;
                    m.chromaSubsampling = config->chromaSubsampling;
                }
                if (const auto& info = read->second.mediaInfo) {
                    m.mediaInfoFormat = info->format;
                    m.mediaInfoFormatProfile = info->formatProfile;
                    m.mediaInfoBitDepth = info->bitDepth;
                    m.mediaInfoChromaSubsampling = info->chromaSubsampling;
                    m.mediaInfoCodecID = info->codecId;
                }
            }
            m.imageWidth = integerValue(field(element, "ImageWidth"));
            m.imageHeight = integerValue(field(element, "ImageHeight"));
            m.videoFrameRate = doubleValue(field(element, "VideoFrameRate"));
            m.editRate = doubleValue(field(element, "EditRate"));
            m.duration = doubleValue(field(element, "Duration"));
            m.timeReference = uint64Value(field(element, "TimeReference"));
            m.sampleRate = doubleValue(field(element, "SampleRate"));
            m.timecodeRate = doubleValue(field(element, "BwfxmlSpeedTimecodeRate"));
        }
        out.insert_or_assign(entry.path, std::move(m));
    }
    return out;
}

}  // namespace

std::optional<std::map<std::string, ReportVideoFormatMetadata>> parseExiftoolOutput(
    std::string_view bytes, const std::vector<std::string>& fallbackPaths, const Tools& tools) {
    const auto parsed = parsedOutput(bytes, fallbackPaths);
    if (!parsed) return std::nullopt;
    // The video files ExifTool could read, each once, in the order of the output.
    std::vector<std::string> clips;
    std::unordered_set<std::string_view> seen;
    for (const auto& entry : parsed->entries) {
        if (entry.isVideo && seen.insert(entry.path).second) clips.push_back(entry.path);
    }
    ClipReader reader(tools, std::move(clips));
    return entryFacts(*parsed, reader.finish());
}

ReportVideoFormats probeFormatsSynchronously(const ReportData& report, bool requireReachableDestination,
                                             bool includeAudio, const Tools& tools) {
    using Unavailable = ReportVideoFormatsUnavailable;
    if (requireReachableDestination) {
        const auto root = primaryDestinationRoot(report);
        if (!root || !onDisk(tools.isDirectory, *root)) return std::unexpected(Unavailable::destinationNotFound);
    }

    const std::vector<ReportFile> videos = videoFiles(report);
    const auto clips = clipMetadataByRelPath(videos);
    std::unordered_set<std::string> needExiftool;
    for (const auto& file : videos) {
        const auto found = clips.find(file.relPath);
        bool complete = false;
        if (found != clips.end()) {
            const auto& clip = found->second;
            const auto& video = clip.video;
            if (clip.clip && clip.clip->durationFrames && decimalDouble(*clip.clip->durationFrames) && video &&
                video->videoCodec && video->pixel && video->numOfVerticalLine && video->captureFps &&
                formattedSonyCaptureFPS(video->captureFps)) {
                std::string_view rate = *video->captureFps;
                if (rate.ends_with('p')) rate.remove_suffix(1);
                const auto value = decimalDouble(rate);
                complete = value && *value > 0;
            }
        }
        if (!complete) needExiftool.insert(file.relPath);
    }

    std::optional<ReportVideoFormatSummary> cameraOnly;
    if (!videos.empty()) cameraOnly = groupedSummary(videos, {}, clips, report.sidecarCodec);

    auto cameraOnlyResult = [&]() -> ReportVideoFormatSummary {
        return {cameraOnly->rows, fileMetadata(report.files, {}, report.sidecarCodec)};
    };
    // The camera-only summary when no clip needed ExifTool; otherwise the reason the facts could not be had.
    auto fallback = [&](Unavailable reason) -> ReportVideoFormats {
        if (!needExiftool.empty() || !cameraOnly) return std::unexpected(reason);
        return cameraOnlyResult();
    };

    std::vector<const ReportFile*> candidates;
    for (const auto& file : report.files) {
        const std::string extension = extensionOf(file.relPath);
        if ((includeAudio && audioExtensions().contains(extension)) ||
            (videoExtensions().contains(extension) && needExiftool.contains(file.relPath))) {
            candidates.push_back(&file);
        }
    }
    if (candidates.empty()) return fallback(Unavailable::nothingToProbe);

    const auto root = primaryDestinationRoot(report);
    if (!root || !onDisk(tools.isDirectory, *root)) return fallback(Unavailable::destinationNotFound);
    const auto invocation = resolveExiftoolInvocation(tools.locations);
    if (!invocation) return fallback(Unavailable::noExiftool);

    std::vector<std::pair<const ReportFile*, std::string>> kept;
    for (const ReportFile* file : candidates) {
        const auto relative = destinationRelativePath(*file, *root);
        if (!relative) continue;
        // A catalog path that is absolute or climbs out of the root names no copy of this run.
        const auto absolute = checkedJoin(*root, *relative);
        if (!absolute || !onDisk(tools.isFile, *absolute)) continue;
        kept.emplace_back(file, *absolute);
    }
    if (kept.empty()) {
        if (!cameraOnly) return std::unexpected(Unavailable::nothingToProbe);
        return cameraOnlyResult();
    }

    std::vector<std::string> paths;
    paths.reserve(kept.size());
    for (const auto& [file, absolute] : kept)
        paths.push_back(absolute);
    if (!tools.runner) return fallback(Unavailable::noExiftool);
    // The clips' codec and MediaInfo reads need only their paths: they run while ExifTool does, and the answers of
    // the files ExifTool then cannot read are dropped.
    std::vector<std::string> clipPaths;
    std::unordered_set<std::string_view> seen;
    for (const auto& path : paths) {
        if (isVideoPath(path) && seen.insert(path).second) clipPaths.push_back(path);
    }
    ClipReader reader(tools, std::move(clipPaths));
    const auto output = tools.runner(*invocation, paths, exiftoolArguments(), tools.limits);
    if (!output) {
        reader.cancel();
        switch (output.error()) {
            case ExiftoolFailure::notStarted:
                return fallback(Unavailable::noExiftool);
            case ExiftoolFailure::timedOut:
                return fallback(Unavailable::timedOut);
            case ExiftoolFailure::unusable:
            case ExiftoolFailure::failed:
            case ExiftoolFailure::outputTooLarge:
            case ExiftoolFailure::stopped:
                break;
        }
        return fallback(Unavailable::unreadableOutput);
    }
    const auto elements = parsedOutput(*output, paths);
    if (!elements) {
        reader.cancel();
        return fallback(Unavailable::unreadableOutput);
    }
    const auto facts = entryFacts(*elements, reader.finish());

    std::map<std::string, ReportVideoFormatMetadata> byRelPath;
    for (const auto& [file, absolute] : kept) {
        const auto found = facts.find(absolute);
        byRelPath.insert_or_assign(file->relPath, found == facts.end() ? ReportVideoFormatMetadata{} : found->second);
    }
    ReportVideoFormatSummary summary;
    if (!videos.empty()) summary.rows = groupedSummary(videos, byRelPath, clips, report.sidecarCodec).rows;
    summary.fileMetadataByRelPath = fileMetadata(report.files, byRelPath, report.sidecarCodec);
    return summary;
}

std::optional<ReportVideoFormatSummary> probeSynchronously(const ReportData& report, bool requireReachableDestination,
                                                           bool includeAudio, const Tools& tools) {
    auto formats = probeFormatsSynchronously(report, requireReachableDestination, includeAudio, tools);
    if (!formats) return std::nullopt;
    return std::move(*formats);
}

void probe(ReportData report, bool requireReachableDestination, bool includeAudio, QObject* context,
           std::function<void(std::optional<ReportVideoFormatSummary>)> done, Tools tools) {
    probeFormats(
        std::make_shared<const ReportData>(std::move(report)), requireReachableDestination, includeAudio, context,
        [done = std::move(done)](ReportVideoFormats formats) {
            done(formats ? std::optional(std::move(*formats)) : std::nullopt);
        },
        std::move(tools));
}

void probeFormats(std::shared_ptr<const ReportData> report, bool requireReachableDestination, bool includeAudio,
                  QObject* context, std::function<void(ReportVideoFormats)> done, Tools tools) {
    QPointer<QObject> guard(context);
    handOverToPool([guard, report = std::move(report), requireReachableDestination, includeAudio,
                    done = std::move(done), tools = std::move(tools)]() mutable {
        auto result = probeFormatsSynchronously(*report, requireReachableDestination, includeAudio, tools);
        // The application object lives on the main thread; the caller's object is looked at only there.
        handOverToThread(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app::ReportVideoFormatProbe
