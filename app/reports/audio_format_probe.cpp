/*
 * Reads the sample rate, bit depth, channel count, duration and start timecode of reports' audio
 * files through one ExifTool run, then groups the files by format. exiftoolBatch finds which
 * catalog files exist under each report's destination root and gathers their absolute paths
 * without duplicates. parseExiftoolOutput keys the tool's JSON by absolute path, and summariesFrom
 * maps those facts back onto each report's relative paths. groupedSummary and mergedRows then turn
 * them into rows of files, bytes and seconds per format. probe runs these steps on the thread pool
 * behind a QFuture, while probeSynchronously runs them on the caller's thread. An audio file with
 * no facts still counts, in a row whose unknown parts read as an em dash.
 */
#include "app/reports/audio_format_probe.hpp"

#include <QCoreApplication>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "app/base/thread_handoff.hpp"
#include "app/reports/report_numbers.hpp"
#include "app/reports/report_paths.hpp"

namespace quivane::app {

namespace {

// 2^63 as a double, the first value past the signed 64-bit range. It is the ceiling for frame
// counts and summed durations.
constexpr double kTwoToThe63 = 9223372036854775808.0;
const QString kEmDash = QString(QChar(0x2014));

// A JSON value as text: a string trimmed of white space and line breaks, or a number's decimal form (a whole
// floating-point number without its ".0"); nothing for anything else.
std::optional<std::string> text(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return QString::fromStdString(value->get<std::string>()).trimmed().toStdString();
    if (value->is_number_integer()) return value->dump();
    if (value->is_number_float()) {
        const double v = value->get<double>();
        // A whole float below 1e15 is written as an integer, so 48000.0 gives "48000" and later
        // passes positiveInteger, which would refuse the dump's "48000.0". Below 1e15 a double
        // holds whole numbers exactly.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e15) {
            return std::to_string(static_cast<long long>(v));
        }
        return value->dump();
    }
    return std::nullopt;
}

// A decimal integer (an optional sign, then digits only) greater than 0.
std::optional<std::int64_t> positiveInteger(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    // The sign is stripped before the digit check. "+12" gives 12, while "-12" passes the digit
    // check and is then refused as negative, as is "-0".
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value past the int64 range makes from_chars fail, so an over-long digit string gives
    // nothing rather than a wrapped number.
    if (error != std::errc() || end != digits.data() + digits.size() || negative || value <= 0) return std::nullopt;
    return value;
}

// The whole text must be what from_chars reads for an unsigned type: digits only, with no sign or
// spaces. "12.5" fails because parsing stops at the dot, and a value past 2^64−1 fails too.
std::optional<std::uint64_t> unsignedInteger(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(std::string_view text) { return app::decimalNumber(text, OutOfRange::absent); }

// Returns null for a missing key, which text() then turns into no value, so an absent tag never
// needs its own check.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A negative return from snprintf, meaning an encoding error, becomes an empty string instead of a
// negative length.
std::string twoDigits(const char* format, auto... values) {
    char buffer[96];
    const int length = std::snprintf(buffer, sizeof buffer, format, values...);
    return std::string(buffer, static_cast<std::size_t>(std::max(0, length)));
}

bool isFolder(const std::string& path) {
    // The error_code overload throws nothing. A path that cannot be checked counts as not a folder
    // and is skipped.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

template <typename T, typename Work>
QFuture<T> runPooled(Work work) {
    // The promise is shared by the returned future's side and the pool task. start() makes the
    // future report started before the task runs.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    handOverToPool([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        handOverFirstResult(*promise);
        promise->finish();
        // The reader, on the main thread, lets the result go last (never this thread while it is being read).
        handOverToThread(
            QCoreApplication::instance(), [promise = std::move(promise)] {}, Qt::QueuedConnection);
    });
    return future;
}

}  // namespace

// Returns the em dash alone when all three parts are unknown. Otherwise each unknown part is an em
// dash in "rate / depth / channels". The rate is written in kHz, shortest form with up to six
// significant digits: 44100 gives "44.1 kHz" and 48000 gives "48 kHz / 24-bit / 2ch".
QString ReportAudioFormatRow::label() const {
    if (!sampleRate && !bitDepth && !channels) return kEmDash;
    QString rate = kEmDash;
    if (sampleRate) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(*sampleRate) / 1000.0,
                                          std::chars_format::general, 6);
        rate = QString::fromLatin1(buffer, result.ptr - buffer) + QStringLiteral(" kHz");
    }
    const QString depth = bitDepth ? QString::number(*bitDepth) + QStringLiteral("-bit") : kEmDash;
    const QString count = channels ? QString::number(*channels) + QStringLiteral("ch") : kEmDash;
    return rate + QStringLiteral(" / ") + depth + QStringLiteral(" / ") + count;
}

namespace ReportAudioFormatProbe {

const std::set<std::string, std::less<>>& audioExtensions() {
    // Extensions are compared after lowercasing. Only these four mark a file as audio, so any
    // other file is never probed or counted.
    static const std::set<std::string, std::less<>> extensions{"wav", "bwf", "mp3", "aac"};
    return extensions;
}

bool isAudioFile(std::string_view relPath) {
    const auto extension = lowercasedExtension(relPath);
    return extension && audioExtensions().contains(*extension);
}

const std::vector<std::string>& exiftoolArguments() {
    // -j asks for JSON and -n for raw numbers instead of formatted values. -G1 prefixes each tag
    // with its group, which gives keys such as "RIFF:SampleRate" in parseExiftoolOutput, and -s
    // uses tag names. The remaining entries name the only tags read.
    static const std::vector<std::string> arguments{"-j",
                                                    "-n",
                                                    "-G1",
                                                    "-s",
                                                    "-fast",
                                                    "-RIFF:SampleRate",
                                                    "-RIFF:BitsPerSample",
                                                    "-RIFF:NumChannels",
                                                    "-Composite:Duration",
                                                    "-RIFF:TimeReference",
                                                    "-XML:BwfxmlSpeedTimecodeRate",
                                                    "-XML:BwfxmlSpeedTimecodeFlag"};
    return arguments;
}

// Accepts "num/den" with exactly one slash and a positive denominator, or a plain decimal; when
// the fraction form fails, the whole text is tried as a decimal. 29.97 and 59.94 become exactly
// 30000/1001 and 60000/1001, so "29.97" and "30000/1001" give the same rate.
std::optional<double> frameRate(std::string_view text) {
    std::optional<double> rate;
    const auto slash = text.find('/');
    if (slash != std::string_view::npos && text.find('/', slash + 1) == std::string_view::npos) {
        const auto numerator = decimalNumber(text.substr(0, slash));
        const auto denominator = decimalNumber(text.substr(slash + 1));
        if (numerator && denominator && *denominator > 0) rate = *numerator / *denominator;
    }
    if (!rate) rate = decimalNumber(text);
    if (!rate || !std::isfinite(*rate)) return std::nullopt;
    if (std::fabs(*rate - 29.97) < 0.0001) return 30000.0 / 1001.0;
    if (std::fabs(*rate - 59.94) < 0.0001) return 60000.0 / 1001.0;
    return rate;
}

// Returns nothing without a time reference or a sample rate of at least 1. Without a usable rate
// it gives HH:MM:SS from whole seconds: 172800000 samples at 48000 Hz is 3600 s, written
// "01:00:00". Hours are not wrapped at 24.
std::optional<std::string> startTimecode(std::optional<std::uint64_t> timeReference,
                                         std::optional<std::int64_t> sampleRate, std::optional<std::string> rate,
                                         std::optional<std::string> flag) {
    if (!timeReference || !sampleRate || *sampleRate < 1) return std::nullopt;
    const auto samplesPerSecond = static_cast<std::uint64_t>(*sampleRate);
    const std::uint64_t s = *timeReference / samplesPerSecond;
    const std::string secondsText =
        twoDigits("%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    if (!rate) return secondsText;
    const auto r = frameRate(*rate);
    // A rate that is not positive or is above 120 frames a second falls back to seconds only.
    if (!r || *r <= 0 || *r > 120) return secondsText;

    // Counts frames at the real rate. The small epsilon absorbs rounding that would leave an exact
    // frame count one short.
    const double frames =
        std::floor(static_cast<double>(*timeReference) / static_cast<double>(*sampleRate) * *r + 0.0000001);
    if (!std::isfinite(frames) || frames >= kTwoToThe63) return std::nullopt;
    const auto F = static_cast<std::int64_t>(frames);
    // n is the nominal whole rate used to split the count into fields: 29.97 gives 30 and 23.976
    // gives 24.
    const auto n = static_cast<std::int64_t>(std::llround(*r));
    if (n < 1) return secondsText;

    std::int64_t displayed = F;
    char separator = ':';
    // Drop-frame applies only when the flag is DF (trimmed, any case) and the rate is within 0.001
    // of 30000/1001 or 60000/1001. Any other rate flagged DF gets seconds only.
    if (flag && QString::fromStdString(*flag).trimmed().toUpper() == QStringLiteral("DF")) {
        if ((n != 30 && n != 60) || std::fabs(*r - static_cast<double>(n) * 1000.0 / 1001.0) >= 0.001) {
            return secondsText;
        }
        // d is the count of frame numbers dropped per minute (2 at 30, 4 at 60) and T the frames
        // in ten real minutes (17982 at 30). M is the frames in a minute that drops (1798 at 30).
        // Each full ten-minute block adds 9×d numbers, and each further minute after the block's
        // first adds d. At 30, F=1800 gives tens=0, rest=1800 and extra=1, so displayed=1802,
        // written "00:01:00;02".
        const std::int64_t d = 2 * (n / 30);
        const std::int64_t T = 600 * n - 18 * (n / 30);
        const std::int64_t M = 60 * n - d;
        const std::int64_t tens = F / T;
        const std::int64_t rest = F - tens * T;
        const std::int64_t extra = std::max<std::int64_t>(0, (rest - d) / M);
        // The dropped numbers grow the count by about a thousandth; a count that would pass 2^63 has no timecode.
        std::int64_t added = 0;
        if (__builtin_mul_overflow(d, 9 * tens + extra, &added) || __builtin_add_overflow(F, added, &displayed)) {
            return std::nullopt;
        }
        separator = ';';
    }
    // Splits the displayed count with the nominal rate into hours, minutes, seconds and frames.
    // The separator before the frames is ';' for drop-frame and ':' otherwise.
    return twoDigits("%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(displayed / (3600 * n)),
                     static_cast<long long>(displayed / (60 * n) % 60), static_cast<long long>(displayed / n % 60),
                     separator, static_cast<long long>(displayed % n));
}

// Returns nothing for text that is not JSON, not an array, or has any element that is not an
// object, so one malformed element discards the whole batch. Within a good array, an element
// without a readable path or with an error is skipped. Keys are the paths as ExifTool reports
// them, and a repeated path keeps its last element.
std::optional<std::map<std::string, ReportAudioFormatMetadata>> parseExiftoolOutput(std::string_view bytes) {
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!document.is_array()) return std::nullopt;
    for (const auto& element : document) {
        if (!element.is_object()) return std::nullopt;
    }
    std::map<std::string, ReportAudioFormatMetadata> out;
    for (const auto& element : document) {
        const auto* source = field(element, "SourceFile");
        // Falls back to the grouped key when the plain SourceFile is missing or not text.
        if (source == nullptr || !text(source)) source = field(element, "File:SourceFile");
        const auto path = text(source);
        if (!path) continue;
        // A file ExifTool could not read (an empty or broken file in the batch) gives no facts; the others keep theirs.
        if (element.contains("ExifTool:Error") || element.contains("Error")) continue;

        ReportAudioFormatMetadata metadata;
        const auto extension = lowercasedExtension(*path);
        // Only WAV and BWF files take a sample rate. MP3 and AAC files therefore never get one,
        // and with no rate startTimecode gives them no timecode either.
        if (extension && (*extension == "wav" || *extension == "bwf")) {
            metadata.sampleRate = positiveInteger(text(field(element, "RIFF:SampleRate")));
        }
        if (const auto duration = text(field(element, "Composite:Duration"))) {
            metadata.durationSeconds = decimalNumber(*duration);
        }
        const auto timeReference = unsignedInteger(text(field(element, "RIFF:TimeReference")));
        metadata.bitDepth = positiveInteger(text(field(element, "RIFF:BitsPerSample")));
        metadata.channels = positiveInteger(text(field(element, "RIFF:NumChannels")));
        metadata.startTimecode =
            startTimecode(timeReference, metadata.sampleRate, text(field(element, "XML:BwfxmlSpeedTimecodeRate")),
                          text(field(element, "XML:BwfxmlSpeedTimecodeFlag")));
        out.insert_or_assign(*path, std::move(metadata));
    }
    return out;
}

// Rows with equal rate, depth and channels fold into the first such row, adding files and bytes;
// an unknown part matches only unknown. Bytes stop at the uint64 maximum. A duration survives only
// while every folded row knows it, and a NaN or a sum at 2^63 or more also makes it unknown. The
// stable sort orders unknown as 0, so an unknown rate sorts first and equal keys keep first-seen
// order.
std::vector<ReportAudioFormatRow> mergedRows(const std::vector<ReportAudioFormatRow>& rows) {
    using Key = std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>>;
    std::vector<ReportAudioFormatRow> merged;
    std::map<Key, std::size_t> indexByKey;
    for (const auto& row : rows) {
        const Key key{row.sampleRate, row.bitDepth, row.channels};
        const auto [found, inserted] = indexByKey.try_emplace(key, merged.size());
        if (inserted) {
            merged.push_back(row);
            continue;
        }
        auto& total = merged[found->second];
        total.files += row.files;
        total.sizeBytes = row.sizeBytes > std::numeric_limits<std::uint64_t>::max() - total.sizeBytes
                              ? std::numeric_limits<std::uint64_t>::max()
                              : total.sizeBytes + row.sizeBytes;
        if (total.durationSeconds && row.durationSeconds) {
            const double sum = *total.durationSeconds + *row.durationSeconds;
            total.durationSeconds = (!std::isnan(sum) && sum < kTwoToThe63) ? std::optional<double>(sum) : std::nullopt;
        } else {
            total.durationSeconds.reset();
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const ReportAudioFormatRow& a, const ReportAudioFormatRow& b) {
        return std::tuple(a.sampleRate.value_or(0), a.bitDepth.value_or(0), a.channels.value_or(0)) <
               std::tuple(b.sampleRate.value_or(0), b.bitDepth.value_or(0), b.channels.value_or(0));
    });
    return merged;
}

// Only audio files count. A file absent from the map still gets its own row with unknown format,
// one file and its size, and an entry with unknown duration and timecode.
ReportAudioFormatSummary groupedSummary(const std::vector<ReportFile>& files,
                                        const std::map<std::string, ReportAudioFormatMetadata>& metadataByRelPath) {
    std::vector<ReportAudioFormatRow> rows;
    ReportAudioFormatSummary summary;
    for (const auto& file : files) {
        if (!isAudioFile(file.relPath)) continue;
        const auto found = metadataByRelPath.find(file.relPath);
        const ReportAudioFormatMetadata metadata =
            found == metadataByRelPath.end() ? ReportAudioFormatMetadata{} : found->second;
        rows.push_back(
            {metadata.sampleRate, metadata.bitDepth, metadata.channels, 1, metadata.durationSeconds, file.size});
        summary.fileMetadataByRelPath.insert_or_assign(
            file.relPath, ReportFileMediaMetadata{metadata.durationSeconds, metadata.startTimecode, std::nullopt,
                                                  std::nullopt, std::nullopt});
    }
    summary.rows = mergedRows(rows);
    return summary;
}

// found holds one list per report, in report order, pairing each catalog path with its absolute
// path. paths lists each absolute path once across all reports, so a destination file shared by
// two reports is probed once. A report with no audio, no primary root, or a root that is not an
// existing folder adds nothing, and each file must exist as a regular file.
ExiftoolBatch exiftoolBatch(std::span<const ReportData> reports) {
    ExiftoolBatch batch;
    batch.found.resize(reports.size());
    std::unordered_set<std::string> inBatch;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const ReportData& report = reports[i];
        const bool hasAudio = std::any_of(report.files.begin(), report.files.end(),
                                          [](const ReportFile& file) { return isAudioFile(file.relPath); });
        if (!hasAudio) continue;
        const auto root = primaryDestinationRoot(report);
        if (!root || !isFolder(*root)) continue;
        for (const auto& file : report.files) {
            if (!isAudioFile(file.relPath)) continue;
            const auto relative = destinationRelativePath(file, *root);
            if (!relative) continue;
            // A catalog path that would leave the root, or a root that is not absolute, is never probed.
            const auto absolute = checkedJoin(*root, *relative);
            if (!absolute || !isRegularFile(*absolute)) continue;
            batch.found[i].emplace_back(file.relPath, *absolute);
            if (inBatch.insert(*absolute).second) batch.paths.push_back(*absolute);
        }
    }
    return batch;
}

std::map<std::string, ReportAudioFormatSummary> summariesFrom(std::span<const ReportData> reports,
                                                              const ExiftoolBatch& batch,
                                                              const std::optional<std::string>& output) {
    std::map<std::string, ReportAudioFormatMetadata> metadataByPath;
    // Output that is missing or fails to parse leaves every report with rows of unknown format,
    // not without a summary.
    if (output) {
        if (auto parsed = parseExiftoolOutput(*output)) metadataByPath = std::move(*parsed);
    }
    std::map<std::string, ReportAudioFormatSummary> summaries;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        std::map<std::string, ReportAudioFormatMetadata> byRelPath;
        if (i < batch.found.size()) {
            for (const auto& [relPath, absolute] : batch.found[i]) {
                if (const auto entry = metadataByPath.find(absolute); entry != metadataByPath.end()) {
                    byRelPath.insert_or_assign(relPath, entry->second);
                }
            }
        }
        // Keyed by run id, so a later report with the same id replaces the earlier one's summary.
        summaries.insert_or_assign(reports[i].run.id, groupedSummary(reports[i].files, byRelPath));
    }
    return summaries;
}

namespace {

// probeSynchronously over reports wherever they are held.
std::map<std::string, ReportAudioFormatSummary> summariesOf(std::span<const ReportData> reports, const Tool& tool) {
    const ExiftoolBatch batch = exiftoolBatch(reports);
    std::optional<std::string> output;
    // When there are no paths or no invocation resolves, ExifTool does not run, and each report's
    // summary comes from its files alone.
    if (!batch.paths.empty()) {
        if (const auto invocation = resolveExiftoolInvocation(tool.locations)) {
            output = runExiftool(*invocation, batch.paths, exiftoolArguments(), tool.limits);
        }
    }
    return summariesFrom(reports, batch, output);
}

}  // namespace

std::map<std::string, ReportAudioFormatSummary> probeSynchronously(const std::vector<ReportData>& reports,
                                                                   const Tool& tool) {
    return summariesOf(reports, tool);
}

QFuture<ReportAudioFormatSummary> probe(std::shared_ptr<const ReportData> report, Tool tool) {
    return runPooled<ReportAudioFormatSummary>([report = std::move(report), tool = std::move(tool)] {
        // A span of one over the shared report lets the pooled task use the same steps as the
        // batch form without building a vector.
        auto summaries = summariesOf(std::span(report.get(), 1), tool);
        const auto found = summaries.find(report->run.id);
        if (found != summaries.end()) return std::move(found->second);
        return groupedSummary(report->files, {});
    });
}

QFuture<std::map<std::string, ReportAudioFormatSummary>> probe(std::vector<ReportData> reports, Tool tool) {
    // The reports are moved into the task, so the caller's vector is left untouched and the whole
    // set shares a single ExifTool run.
    return runPooled<std::map<std::string, ReportAudioFormatSummary>>(
        [reports = std::move(reports), tool = std::move(tool)] { return probeSynchronously(reports, tool); });
}

// Joins many reports' rows into one table. A report with no entry in summariesByRunID uses the
// unknown-format rows of its files, and mergedRows then folds equal formats across reports into
// one row with summed files, bytes and durations.
std::vector<ReportAudioFormatRow> aggregate(const std::vector<ReportData>& reports,
                                            const std::map<std::string, ReportAudioFormatSummary>& summariesByRunID) {
    std::vector<ReportAudioFormatRow> rows;
    for (const auto& report : reports) {
        const auto found = summariesByRunID.find(report.run.id);
        const auto summaryRows =
            found != summariesByRunID.end() ? found->second.rows : groupedSummary(report.files, {}).rows;
        rows.insert(rows.end(), summaryRows.begin(), summaryRows.end());
    }
    return mergedRows(rows);
}

}  // namespace ReportAudioFormatProbe

}  // namespace quivane::app
