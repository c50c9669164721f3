// Codec labels, grouping into the Video Formats rows, per-file facts, and the texts of durations, frame rates and
// timecodes.
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "app/base/localization.hpp"
#include "app/base/text_fold.hpp"
#include "app/reports/report_numbers.hpp"
#include "app/reports/report_paths.hpp"
#include "app/reports/video_format_probe.hpp"

namespace quivane::app::ReportVideoFormatProbe {

namespace {

// Turns per-file facts (a camera's clip description JSON, ExifTool, codec-configuration and
// MediaInfo facts keyed by relative path, and an optional sidecar codec) into Video Formats rows
// that group video files by codec, file type, resolution and frame rate, with clip counts, summed
// durations and saturating byte totals. Each key field takes its value from the first source that
// has one, in a fixed order that starts with the camera clip description. fileMetadata runs
// groupedSummary on one file at a time so that per-file codec, resolution and rate follow the same
// order, and adds start timecodes and durations. The text helpers build durations, frame rates and
// timecodes with a point and ASCII digits, whatever the locale.
const std::string kUnknown = "Unknown";
// Exact powers of two as doubles: a value at or above 2^63 (or 2^64) cannot be cast to int64 (or
// uint64) without undefined behaviour, so callers test against these before casting.
constexpr double kTwoToThe63 = 9223372036854775808.0;
constexpr double kTwoToThe64 = 18446744073709551616.0;

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

std::optional<double> readDouble(std::string_view text) { return decimalNumber(text, OutOfRange::saturated); }

std::optional<double> optionalDouble(const std::optional<std::string>& text) {
    return text ? readDouble(*text) : std::nullopt;
}

// captureFps with one trailing "p" removed, read as a number.
std::optional<double> clipFrameRate(const std::optional<std::string>& captureFps) {
    if (!captureFps) return std::nullopt;
    std::string_view rate = *captureFps;
    if (rate.ends_with('p')) rate.remove_suffix(1);
    return readDouble(rate);
}

// An empty string when the path has no extension.
std::string extensionOf(const ReportFile& file) { return lowercasedExtension(file.relPath).value_or(std::string()); }

// Gives the upper-cased extension, e.g. "mxf" gives "MXF", or "Unknown"; sonyClipCodecLabel
// compares this text with "MXF" and "MP4".
std::string fileTypeOf(const ReportFile& file) {
    const auto extension = extensionOf(file);
    if (extension.empty()) return kUnknown;
    return QString::fromStdString(extension).toUpper().toStdString();
}

// Two digits at least, as "%02" would give them (never through the C locale).
template <typename Integer>
std::string twoDigits(Integer value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// "25.00" gives "25" and "29.970" gives "29.97"; callers pass only texts with a point, because
// "100" would otherwise become "1".
std::string withoutTrailingZeros(std::string text) {
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// ---- the camera clip description ----

struct ClipDecodeError {};

// A missing or null key gives nothing, but a value of any other non-string type, e.g. a number,
// throws ClipDecodeError, and decodeClipMetadata then rejects the whole description.
std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw ClipDecodeError{};
    return found->get<std::string>();
}

const nlohmann::json* objectField(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    if (!found->is_object()) throw ClipDecodeError{};
    return &*found;
}

std::optional<ReportSonyClipMetadata> clipMetadataOf(const ReportFile& file) {
    if (!file.clipMetaJson) return std::nullopt;
    return decodeClipMetadata(*file.clipMetaJson);
}

// The four texts a row groups by; the defaulted <=> orders them codec first, then file type,
// resolution and fps, which is the std::map order before sorting.
struct Key {
    std::string codec, fileType, resolution, fps;
    auto operator<=>(const Key&) const = default;
};

struct Accumulator {
    std::int64_t clips = 0;
    double durationSeconds = 0;
    std::uint64_t sizeBytes = 0;
};

// Composes the text to NFC so that precomposed and decomposed spellings compare equal; comparing
// the UTF-8 bytes orders by code point.
QByteArray nfcBytes(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toUtf8();
}

}  // namespace

// The non-throwing parse gives a discarded value for malformed text, which is not an object, so
// such text gives nothing. Each section is optional, but a section or field of the wrong type
// anywhere gives nothing for the whole document.
std::optional<ReportSonyClipMetadata> decodeClipMetadata(std::string_view json) {
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    try {
        ReportSonyClipMetadata out;
        if (const auto* clip = objectField(document, "clip"))
            out.clip = ReportSonyClip{textField(*clip, "durationFrames")};
        if (const auto* video = objectField(document, "video")) {
            out.video = ReportSonyClipVideo{textField(*video, "videoCodec"), textField(*video, "captureFps"),
                                            textField(*video, "formatFps"), textField(*video, "pixel"),
                                            textField(*video, "numOfVerticalLine")};
        }
        if (const auto* timecode = objectField(document, "timecode")) {
            ReportSonyClipTimecode tc;
            tc.tcFps = textField(*timecode, "tcFps");
            if (const auto* first = objectField(*timecode, "first"))
                tc.first = ReportSonyLTCChange{textField(*first, "value")};
            out.timecode = std::move(tc);
        }
        return out;
    } catch (const ClipDecodeError&) {
        return std::nullopt;
    }
}

// Files with no clip JSON, or with JSON that fails to decode, are left out; for a repeated relPath
// the later file wins.
std::map<std::string, ReportSonyClipMetadata> clipMetadataByRelPath(const std::vector<ReportFile>& files) {
    std::map<std::string, ReportSonyClipMetadata> out;
    for (const auto& file : files) {
        if (auto clip = clipMetadataOf(file)) out.insert_or_assign(file.relPath, std::move(*clip));
    }
    return out;
}

// "AVC100" gives "100" and "AVC480Q" gives "480", because letters may follow the digit run. "AVC"
// and "AVC10-2" give nothing. Digits and letters are judged by Unicode, not ASCII.
std::optional<std::string> xavcClassDigits(std::string_view text) {
    if (!text.starts_with("AVC")) return std::nullopt;
    const QString rest = QString::fromUtf8(text.substr(3).data(), static_cast<qsizetype>(text.size() - 3));
    const QList<uint> codePoints = rest.toUcs4();
    qsizetype run = 0;
    while (run < codePoints.size() && QChar::isNumber(static_cast<char32_t>(codePoints[run])))
        ++run;
    if (run == 0) return std::nullopt;
    for (qsizetype i = run; i < codePoints.size(); ++i) {
        if (!QChar::isLetter(static_cast<char32_t>(codePoints[i]))) return std::nullopt;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), run).toStdString();
}

// Splits on '_' and keeps empty pieces. "X-OCN_ST" gives "X-OCN ST". In MXF, "AVC300_IP_422" gives
// "XAVC-I Class300" and "AVC_IP" gives "XAVC-I". In MP4, a code starting with "HEVC" gives "XAVC
// HS". Anything else comes back unchanged.
std::string sonyClipCodecLabel(std::string_view videoCodec, std::string_view fileType) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (true) {
        const auto at = videoCodec.find('_', start);
        // The last piece is pushed before the loop ends, so even an empty code yields one
        // component and components.front() below always has an element.
        components.push_back(
            videoCodec.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    const auto xocn = std::find_if(components.begin(), components.end(),
                                   [](std::string_view c) { return equalsIgnoringCase(c, "X-OCN"); });
    // "X-OCN" matches case-insensitively in any position; the first later piece equal to LT, ST or
    // XT in any case picks the suffix, e.g. "x-ocn_xt" gives "X-OCN XT".
    if (xocn != components.end()) {
        for (auto it = xocn + 1; it != components.end(); ++it) {
            const std::string upper =
                QString::fromUtf8(it->data(), static_cast<qsizetype>(it->size())).toUpper().toStdString();
            if (upper == "LT" || upper == "ST" || upper == "XT") return "X-OCN " + upper;
        }
        return "X-OCN";
    }
    // A case-sensitive substring test in every piece, so "IP" inside a longer piece also counts.
    const bool intraFrame = std::any_of(components.begin(), components.end(),
                                        [](std::string_view c) { return c.find("IP") != std::string_view::npos; });
    if (fileType == "MXF" && intraFrame) {
        if (const auto digits = xavcClassDigits(components.front())) return "XAVC-I Class" + *digits;
        if (components.front() == "AVC") return "XAVC-I";
    }
    if (fileType == "MP4" && components.front() == "HEVC") return "XAVC HS";
    return std::string(videoCodec);
}

// Only 8, 10 and 12 give a label such as "10-bit"; any other depth is dropped.
std::optional<std::string> bitDepthLabel(std::optional<std::int64_t> bitDepth) {
    if (!bitDepth || (*bitDepth != 8 && *bitDepth != 10 && *bitDepth != 12)) return std::nullopt;
    return std::to_string(*bitDepth) + "-bit";
}

// Format "HEVC" with profile "Main 10", depth 10 and chroma "4:2:0" gives "HEVC (Main 10 10-bit
// 4:2:0)". A format whose normalized form is 32 lowercase hexadecimal digits gives no label, so
// groupedSummary falls through to ReportCodecULFallback.
std::optional<std::string> mediaInfoCodecLabel(const ReportVideoFormatMetadata* metadata) {
    if (metadata == nullptr || !metadata->mediaInfoFormat) return std::nullopt;
    const std::string format = trimmed(*metadata->mediaInfoFormat);
    if (format.empty()) return std::nullopt;
    const std::string normalized = ReportCodecULFallback::normalizedUL(format);
    if (normalized.size() == 32 && std::all_of(normalized.begin(), normalized.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    if (metadata->mediaInfoFormatProfile) {
        if (auto profile = trimmed(*metadata->mediaInfoFormatProfile); !profile.empty())
            parts.push_back(std::move(profile));
    }
    if (auto depth = bitDepthLabel(metadata->mediaInfoBitDepth)) parts.push_back(std::move(*depth));
    if (metadata->mediaInfoChromaSubsampling) {
        if (auto chroma = trimmed(*metadata->mediaInfoChromaSubsampling); !chroma.empty())
            parts.push_back(std::move(chroma));
    }
    if (parts.empty()) return format;
    std::string label = format + " (";
    for (std::size_t i = 0; i < parts.size(); ++i)
        label += (i == 0 ? "" : " ") + parts[i];
    return label + ")";
}

// A non-blank compressor name wins. Otherwise known IDs are matched case-insensitively, e.g.
// "AVC1" gives "H.264" and "apcn" gives "ProRes". Any other ID is upper-cased ("mp4v" gives
// "MP4V"), and with neither field the result is "Unknown".
std::string codecName(const std::optional<std::string>& compressorName,
                      const std::optional<std::string>& compressorID) {
    if (compressorName) {
        if (auto name = trimmed(*compressorName); !name.empty()) return name;
    }
    if (compressorID) {
        const std::string id = trimmed(*compressorID);
        if (!id.empty()) {
            const std::string lower = QString::fromStdString(id).toLower().toStdString();
            if (lower == "hvc1" || lower == "hev1") return "HEVC";
            if (lower == "avc1") return "H.264";
            if (lower == "ap4h" || lower == "apch" || lower == "apcn" || lower == "apcs" || lower == "apco")
                return "ProRes";
            return QString::fromStdString(id).toUpper().toStdString();
        }
    }
    return kUnknown;
}

// Folds every brand with foldedForSearch and looks for a substring, so "XAVC" is found in any
// brand before "xf-avc" is tried.
std::optional<std::string> vendorName(const std::optional<std::string>& majorBrand,
                                      const std::vector<std::string>& compatibleBrands) {
    std::vector<QString> folded;
    if (majorBrand) folded.push_back(foldedForSearch(QString::fromStdString(*majorBrand)));
    for (const auto& brand : compatibleBrands)
        folded.push_back(foldedForSearch(QString::fromStdString(brand)));
    for (const char* vendor : {"xavc", "xf-avc"}) {
        const QString needle = QString::fromLatin1(vendor);
        if (std::any_of(folded.begin(), folded.end(), [&](const QString& brand) { return brand.contains(needle); })) {
            return vendor == std::string_view("xavc") ? "XAVC" : "XF-AVC";
        }
    }
    return std::nullopt;
}

// A codec-configuration label comes before the compressor fields. Bit depth and chroma follow,
// joined by spaces, and a vendor wraps the result, e.g. "XAVC (H.264 10-bit 4:2:2)". Null metadata
// gives "Unknown".
std::string existingCodecLabel(const ReportVideoFormatMetadata* metadata) {
    std::vector<std::string> body;
    if (metadata != nullptr && metadata->codecConfigLabel) {
        body.push_back(*metadata->codecConfigLabel);
    } else {
        body.push_back(metadata != nullptr ? codecName(metadata->compressorName, metadata->compressorID)
                                           : codecName(std::nullopt, std::nullopt));
    }
    if (metadata != nullptr) {
        if (auto depth = bitDepthLabel(metadata->codecBitDepth)) body.push_back(std::move(*depth));
        if (metadata->chromaSubsampling) body.push_back(*metadata->chromaSubsampling);
    }
    std::string joined;
    for (std::size_t i = 0; i < body.size(); ++i)
        joined += (i == 0 ? "" : " ") + body[i];
    const auto vendor = metadata != nullptr ? vendorName(metadata->majorBrand, metadata->compatibleBrands)
                                            : vendorName(std::nullopt, {});
    if (vendor) return *vendor + " (" + joined + ")";
    return joined;
}

// "59.94p" gives "59.94", "25.00p" gives "25" and "50p" gives "50"; zeros are trimmed only when
// there is a point, so "100p" stays "100". The text is not checked to be a number.
std::optional<std::string> formattedSonyCaptureFPS(const std::optional<std::string>& captureFps) {
    if (!captureFps) return std::nullopt;
    std::string text = *captureFps;
    if (text.ends_with('p')) text.pop_back();
    if (text.find('.') != std::string::npos) text = withoutTrailingZeros(std::move(text));
    return text;
}

// A positive video frame rate wins. An edit rate counts only within (0, 1000]. NaN fails every
// test and gives "Unknown". E.g. 29.97002997 gives "29.97" and 25.0 gives "25".
std::string formattedFPS(std::optional<double> videoFrameRate, std::optional<double> editRate) {
    std::optional<double> rate;
    if (videoFrameRate && *videoFrameRate > 0) {
        rate = videoFrameRate;
    } else if (editRate && *editRate > 0 && *editRate <= 1000) {
        rate = editRate;
    }
    if (!rate) return kUnknown;
    // "%.2f" with a point whatever the process's locale.
    char buffer[400];
    // 400 bytes hold any finite double in fixed notation with two decimals, whose integer part has
    // at most 309 digits.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *rate, std::chars_format::fixed, 2);
    if (error != std::errc()) return kUnknown;
    const std::string text(buffer, end);
    if (text.find('.') == std::string::npos) return text;  // "inf"
    return withoutTrailingZeros(text);
}

namespace {

// A duration's figure and its unit ("sec", "min", "h"); no unit for "--".
std::pair<std::string, std::string_view> durationParts(double seconds) {
    // The "<1" test comes before the finiteness test, and NaN fails "> 0" and then gives "--".
    // Negative values give "0 sec". E.g. 3725 gives "1:02:05" h, 125 gives "2:05" min, and 59.6
    // rounds to "1:00" min.
    if (seconds > 0 && seconds < 1) return {"<1", "sec"};
    if (!std::isfinite(seconds)) return {"--", {}};
    const double rounded = std::round(seconds);
    if (rounded >= kTwoToThe63) return {"--", {}};
    const std::int64_t total = rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
    if (total >= 3600) {
        return {std::to_string(total / 3600) + ":" + twoDigits(total / 60 % 60) + ":" + twoDigits(total % 60), "h"};
    }
    if (total >= 60) return {std::to_string(total / 60) + ":" + twoDigits(total % 60), "min"};
    return {std::to_string(total), "sec"};
}

}  // namespace

// "--" comes back without a unit; every other figure is followed by a space and its unit.
std::string formattedDuration(double seconds) {
    auto [figure, unit] = durationParts(seconds);
    if (unit.empty()) return figure;
    return figure + " " + std::string(unit);
}

// The unit chooses the localized template; "--" is returned bare.
QString localizedDuration(double seconds, Language language) {
    const auto [figure, unit] = durationParts(seconds);
    const QString number = QString::fromStdString(figure);
    if (unit == "h") return localizedFormat("%1$@ h", {number}, language);
    if (unit == "min") return localizedFormat("%1$@ min", {number}, language);
    if (unit == "sec") return localizedFormat("%1$@ sec", {number}, language);
    return number;
}

// Eight ASCII digits after trimming are reversed pair by pair, e.g. "01020304" gives
// "04:03:02:01". Any other text, including its untrimmed whitespace, is returned as given.
std::string formattedSonyStartTimecode(std::string_view text) {
    const std::string trimmedText = trimmed(text);
    if (trimmedText.size() != 8 ||
        !std::all_of(trimmedText.begin(), trimmedText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(text);
    }
    return trimmedText.substr(6, 2) + ":" + trimmedText.substr(4, 2) + ":" + trimmedText.substr(2, 2) + ":" +
           trimmedText.substr(0, 2);
}

// The sample rate must be finite, positive and within 1e-6 of a whole number. E.g. a reference of
// 172824000 at 48000 Hz gives 3600 s, "01:00:00", and with a timecode rate of 25 the 24000
// left-over samples add floor(25*24000/48000) = 12, giving "01:00:00:12". Hours do not wrap at 24.
std::optional<std::string> formattedBWFStartTimecode(std::optional<std::uint64_t> timeReference,
                                                     std::optional<double> sampleRate,
                                                     std::optional<double> timecodeRate) {
    if (!timeReference || !sampleRate || !std::isfinite(*sampleRate) || *sampleRate <= 0) return std::nullopt;
    const double roundedRate = std::round(*sampleRate);
    if (roundedRate >= kTwoToThe64 || std::fabs(*sampleRate - roundedRate) >= 1e-6 || roundedRate == 0) {
        return std::nullopt;
    }
    const auto rate = static_cast<std::uint64_t>(roundedRate);
    const std::uint64_t seconds = *timeReference / rate;
    const std::string base =
        twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
    if (!timecodeRate || !std::isfinite(*timecodeRate) || *timecodeRate <= 0) return base;
    const double frames =
        std::floor(*timecodeRate * static_cast<double>(*timeReference % rate) / static_cast<double>(rate));
    if (!(frames >= 0 && frames < kTwoToThe63)) return base;
    const double ceiling = std::ceil(*timecodeRate);
    if (ceiling >= kTwoToThe63) return base;
    // Frames stay below ceil(rate), e.g. at most 29 at 29.97, and 0 for rates at or below 1.
    const std::int64_t limit = std::max<std::int64_t>(0, static_cast<std::int64_t>(ceiling) - 1);
    return base + ":" + twoDigits(std::min(static_cast<std::int64_t>(frames), limit));
}

// A strict less-than for stable_sort: the first field that differs decides, by NFC UTF-8 bytes.
// Fields that differ only in normalization count as equal, so stable_sort keeps such rows in map
// order.
bool sortedVideoFormatRow(const ReportVideoFormatRow& row, const ReportVideoFormatRow& before) {
    const std::pair<const std::string*, const std::string*> fields[] = {{&row.codec, &before.codec},
                                                                        {&row.fileType, &before.fileType},
                                                                        {&row.resolution, &before.resolution},
                                                                        {&row.fps, &before.fps}};
    for (const auto& [a, b] : fields) {
        if (*a == *b) continue;
        const QByteArray left = nfcBytes(*a);
        const QByteArray right = nfcBytes(*b);
        if (left != right) return left < right;
    }
    return false;
}

ReportVideoFormatSummary groupedSummary(const std::vector<ReportFile>& files,
                                        const std::map<std::string, ReportVideoFormatMetadata>& metadataByRelPath,
                                        const std::map<std::string, ReportSonyClipMetadata>& clipMetadata,
                                        const std::optional<std::string>& sidecarCodec) {
    std::map<Key, Accumulator> groups;
    // The sidecar is trimmed once; one that is blank after trimming is passed over below.
    const std::optional<std::string> sidecar =
        sidecarCodec ? std::optional<std::string>(trimmed(*sidecarCodec)) : std::nullopt;
    for (const auto& file : files) {
        const auto exifFound = metadataByRelPath.find(file.relPath);
        // A file missing from either map gets a null pointer here, and each choice below then
        // falls through to its next source.
        const ReportVideoFormatMetadata* exif = exifFound == metadataByRelPath.end() ? nullptr : &exifFound->second;
        const auto clipFound = clipMetadata.find(file.relPath);
        const ReportSonyClipMetadata* clip = clipFound == clipMetadata.end() ? nullptr : &clipFound->second;
        const ReportSonyClipVideo* video = clip != nullptr && clip->video ? &*clip->video : nullptr;

        Key key;
        key.fileType = fileTypeOf(file);
        if (video != nullptr && video->videoCodec) {
            key.codec = sonyClipCodecLabel(*video->videoCodec, key.fileType);
        } else if (sidecar && !sidecar->empty()) {
            key.codec = *sidecar;
        } else if (auto label = mediaInfoCodecLabel(exif)) {
            key.codec = std::move(*label);
        } else if (exif != nullptr && exif->mediaInfoCodecID &&
                   ReportCodecULFallback::codecName(*exif->mediaInfoCodecID)) {
            key.codec = *ReportCodecULFallback::codecName(*exif->mediaInfoCodecID);
        } else {
            key.codec = existingCodecLabel(exif);
        }

        // The camera's pixel and line texts are joined as they stand. ExifTool's sizes count only
        // when both are at least 1, e.g. "3840x2160".
        if (video != nullptr && video->pixel && video->numOfVerticalLine) {
            key.resolution = *video->pixel + "x" + *video->numOfVerticalLine;
        } else if (exif != nullptr && exif->imageWidth && exif->imageHeight && *exif->imageWidth >= 1 &&
                   *exif->imageHeight >= 1) {
            key.resolution = std::to_string(*exif->imageWidth) + "x" + std::to_string(*exif->imageHeight);
        } else {
            key.resolution = kUnknown;
        }

        const std::optional<std::string> cameraFps =
            video != nullptr ? formattedSonyCaptureFPS(video->captureFps) : std::nullopt;
        key.fps = cameraFps ? *cameraFps
                            : formattedFPS(exif != nullptr ? exif->videoFrameRate : std::nullopt,
                                           exif != nullptr ? exif->editRate : std::nullopt);

        // E.g. 1500 frames at "25p" give 60 s. Without both camera values the ExifTool duration is
        // used, and a missing or negative duration adds nothing to the total but the clip is still
        // counted.
        std::optional<double> duration;
        const auto frameCount =
            clip != nullptr && clip->clip ? optionalDouble(clip->clip->durationFrames) : std::nullopt;
        const auto frameRate = video != nullptr ? clipFrameRate(video->captureFps) : std::nullopt;
        if (frameCount && frameRate && *frameRate > 0) {
            duration = *frameCount / *frameRate;
        } else if (exif != nullptr) {
            duration = exif->duration;
        }

        auto& total = groups[std::move(key)];
        total.clips += 1;
        if (duration && *duration >= 0) total.durationSeconds += *duration;
        // Sizes saturate at the uint64 maximum instead of wrapping.
        total.sizeBytes = file.size > std::numeric_limits<std::uint64_t>::max() - total.sizeBytes
                              ? std::numeric_limits<std::uint64_t>::max()
                              : total.sizeBytes + file.size;
    }

    ReportVideoFormatSummary summary;
    for (auto& [key, total] : groups) {
        summary.rows.push_back(
            {key.codec, key.fileType, key.resolution, key.fps, total.clips, total.durationSeconds, total.sizeBytes});
    }
    std::stable_sort(summary.rows.begin(), summary.rows.end(), sortedVideoFormatRow);
    return summary;
}

// Only video and audio extensions get an entry. A video with clip JSON takes its timecode and
// duration only from the camera description, so if that fails to decode the entry has neither.
// Files without clip JSON use ExifTool's facts.
std::map<std::string, ReportFileMediaMetadata> fileMetadata(
    const std::vector<ReportFile>& files, const std::map<std::string, ReportVideoFormatMetadata>& exifMetadataByRelPath,
    const std::optional<std::string>& sidecarCodec) {
    std::map<std::string, ReportFileMediaMetadata> out;
    for (const auto& file : files) {
        const std::string extension = extensionOf(file);
        const bool isVideo = videoExtensions().contains(extension);
        ReportFileMediaMetadata entry;
        if (isVideo && file.clipMetaJson) {
            if (const auto clip = decodeClipMetadata(*file.clipMetaJson)) {
                if (clip->timecode && clip->timecode->first && clip->timecode->first->value &&
                    !trimmed(*clip->timecode->first->value).empty()) {
                    entry.startTimecode = formattedSonyStartTimecode(*clip->timecode->first->value);
                }
                const auto frameCount = clip->clip ? optionalDouble(clip->clip->durationFrames) : std::nullopt;
                const auto frameRate = clip->video ? clipFrameRate(clip->video->captureFps) : std::nullopt;
                if (frameCount && frameRate && *frameRate > 0) {
                    const double seconds = *frameCount / *frameRate;
                    if (std::isfinite(seconds) && seconds >= 0) entry.durationSeconds = seconds;
                }
            }
        } else if (isVideo || audioExtensions().contains(extension)) {
            const auto found = exifMetadataByRelPath.find(file.relPath);
            if (found != exifMetadataByRelPath.end()) {
                const auto& exif = found->second;
                // Only "wav" and "bwf" files get a BWF start timecode.
                if (bwfTimecodeExtensions().contains(extension)) {
                    entry.startTimecode =
                        formattedBWFStartTimecode(exif.timeReference, exif.sampleRate, exif.timecodeRate);
                }
                if (exif.duration && std::isfinite(*exif.duration) && *exif.duration >= 0) {
                    entry.durationSeconds = exif.duration;
                }
            }
        } else {
            continue;
        }

        if (isVideo) {
            // Running groupedSummary on this one file gives its codec, resolution and rate by the
            // same order of sources as the rows; "Unknown" values leave the field unset. The clip
            // JSON is decoded again here.
            const std::vector<ReportFile> one{file};
            const auto rows = groupedSummary(one, exifMetadataByRelPath, clipMetadataByRelPath(one), sidecarCodec).rows;
            if (!rows.empty()) {
                const auto& row = rows.front();
                if (row.codec != kUnknown) entry.codec = row.codec;
                if (row.resolution != kUnknown) entry.resolution = row.resolution;
                if (row.fps != kUnknown) entry.fps = row.fps;
            }
        }
        out.insert_or_assign(file.relPath, std::move(entry));
    }
    return out;
}

}  // namespace quivane::app::ReportVideoFormatProbe
