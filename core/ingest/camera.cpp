/*
 * Samples up to three RAW stills and three video clips of a card, reads camera model, serial and
 * lens from all of them through one ExifTool process, and reduces each fact by strict majority.
 * Stills lead; clips supply a model when the stills give none, or a second camera when their model
 * differs. Clip sidecar XML fills in serials, the codec and, as a last resort, the model. The file
 * also builds the per-card cache key and merges a fresh summary with the stored attribution before
 * it is written.
 */
#include "core/ingest/camera.hpp"

#include "core/base/candidate.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/scan.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace quivane {

namespace fs = std::filesystem;

namespace {

// ExifTool options: JSON output, family-1 group names on the tags, and duplicate tags kept. Video
// also gets -ee, which extracts embedded metadata from the streams.
constexpr std::string_view kStillArguments[] = {"-j", "-G1", "-a"};
constexpr std::string_view kVideoArguments[] = {"-j", "-G1", "-a", "-ee"};
// No "Encoder": that tag names the program that wrote the file (a muxer such as "Lavf59.27.100"), never the body
// that shot it; a clip carrying only that leaves its model to the clip's sidecar.
constexpr std::string_view kStillModelTags[] = {"Model", "CameraModel", "DeviceModelName", "AndroidModel",
                                                "UniqueCameraModel"};
// These are the same tags as for stills, with AndroidModel placed ahead of DeviceModelName.
constexpr std::string_view kVideoModelTags[] = {"Model", "CameraModel", "AndroidModel", "DeviceModelName",
                                                "UniqueCameraModel"};
// Stills put InternalSerialNumber first; video puts SerialNumber first.
constexpr std::string_view kStillSerialTags[] = {"InternalSerialNumber", "SerialNumber", "CameraSerialNumber",
                                                 "BodySerialNumber"};
constexpr std::string_view kVideoSerialTags[] = {"SerialNumber", "InternalSerialNumber", "CameraSerialNumber",
                                                 "BodySerialNumber"};
// Only stills carry lens tags. The video table's empty list leaves a clip's lens unset.
constexpr std::string_view kStillLensTags[] = {"LensModel"};

const CameraSamplingTable kStillTable{kStillArguments, kStillModelTags, kStillSerialTags, kStillLensTags};
const CameraSamplingTable kVideoTable{kVideoArguments, kVideoModelTags, kVideoSerialTags, {}};

// Matched as substrings of a lowercased tag name, so both "LensModel" and "MediaSerialNumber" are
// excluded.
constexpr std::string_view kExcludedTagWords[] = {"lens", "media",    "card",   "volume", "disk",
                                                  "reel", "software", "format", "codec"};
// These exclusions apply only to the fallback model search. For example, a "ModelYear" tag is
// skipped because its lowercased name contains "year".
constexpr std::string_view kFallbackModelExcludedWords[] = {"id",   "year",  "version", "release", "date",
                                                            "time", "count", "size",    "width",   "height"};

// This is a plain substring test that is case-sensitive. Callers lowercase the text first.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// ASCII whitespace only, with no locale lookup.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of whitespace separate words, and leading or trailing runs add no empty word: "  F55  1234
// " gives {"F55", "1234"}. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_ascii_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i]))
            ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The text of a tag from "<name" to the next ">" (no quote handling, as cameras write these tags plainly).
std::optional<std::string_view> plain_tag(std::string_view text, std::string_view start) {
    const std::size_t lt = text.find(start);
    if (lt == std::string_view::npos) return std::nullopt;
    const std::size_t gt = text.find('>', lt);
    if (gt == std::string_view::npos) return std::nullopt;
    return text.substr(lt, gt - lt);
}

// An attribute that is missing, or blank after trimming Unicode white space, counts as absent.
std::optional<std::string> trimmed_attribute(std::string_view tag, std::string_view name) {
    const auto value = xml_attribute_value(tag, name);
    if (!value) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A fact read from a sidecar, as it is stored and shown: bounded, its control characters escaped.
std::optional<std::string> stored_fact(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return bounded_metadata_text(*value);
}

// ExifTool only ever sees an absolute path, so a file name can never be taken for an option.
std::optional<std::string> exiftool_file_argument(const fs::path& source_root, const fs::path& relative) {
    // The error_code overload turns a failure into nullopt instead of an exception.
    std::error_code ec;
    const fs::path path = fs::absolute(source_root / relative, ec);
    if (ec || !path.is_absolute()) return std::nullopt;
    return path.string();
}

// The ExifTool arguments that read one sample, its file last; nothing when the file's path cannot be made absolute.
std::optional<std::vector<std::string>> sample_request(const fs::path& source_root, const CandidateFile& candidate,
                                                       CameraSamplingEntry entry) {
    auto file = exiftool_file_argument(source_root, candidate.relative_path);
    if (!file) return std::nullopt;
    // The table's fixed arguments come first and the file path is appended last, as
    // sample_request's comment says.
    std::vector<std::string> request(camera_sampling_table(entry).exiftool_arguments.begin(),
                                     camera_sampling_table(entry).exiftool_arguments.end());
    request.push_back(std::move(*file));
    return request;
}

// Filters by media type while keeping the candidates' order, then copies only the picked
// positions. For example, seven matching files give copies of the 1st, 4th and 7th.
std::vector<CandidateFile> pick_samples(const std::vector<CandidateFile>& candidates, MediaType type) {
    std::vector<const CandidateFile*> matching;
    for (const auto& candidate : candidates) {
        if (media_type_for_path(candidate.relative_path) == type) matching.push_back(&candidate);
    }
    std::vector<CandidateFile> picked;
    for (std::size_t position : camera_sample_positions(matching.size()))
        picked.push_back(*matching[position]);
    return picked;
}

// A value wins only when it holds a strict majority of the samples that have one; samples without
// the field do not count. A, A, B give A (4 > 3); A, B give nothing (2 > 2 is false). At most one
// value can pass, so the map's order does not matter.
template <class Field>
std::optional<std::string> majority(std::span<const CameraAttributionSample> samples, Field field) {
    std::map<std::string, std::size_t> counts;
    std::size_t with_value = 0;
    for (const auto& sample : samples) {
        if (const auto& value = sample.*field) {
            ++counts[*value];
            ++with_value;
        }
    }
    for (const auto& [value, count] : counts) {
        if (count * 2 > with_value) return value;
    }
    return std::nullopt;
}

}  // namespace

const CameraSamplingTable& camera_sampling_table(CameraSamplingEntry entry) {
    return entry == CameraSamplingEntry::Still ? kStillTable : kVideoTable;
}

// Picks the first, middle and last positions, never more than three: n=5 gives 0, 2, 4 and n=4
// gives 0, 2, 3.
std::vector<std::size_t> camera_sample_positions(std::size_t n) {
    if (n == 0) return {};
    if (n == 1) return {0};
    if (n == 2) return {0, 1};
    return {0, n / 2, n - 1};
}

std::vector<CandidateFile> video_camera_sample_candidates(const std::vector<CandidateFile>& candidates) {
    return pick_samples(candidates, MediaType::Video);
}

// RAW samples come first, then video.
std::vector<CandidateFile> camera_sample_candidates(const std::vector<CandidateFile>& candidates) {
    std::vector<CandidateFile> sampled = pick_samples(candidates, MediaType::RAW);
    for (CandidateFile& clip : video_camera_sample_candidates(candidates))
        sampled.push_back(std::move(clip));
    return sampled;
}

// The tag is lowercased and then tested for the excluded words as substrings.
bool camera_metadata_tag_is_excluded(std::string_view tag) { return contains_any(ascii_lower(tag), kExcludedTagWords); }

std::optional<CameraAttributionSample> parse_exiftool_camera_metadata(std::string_view output,
                                                                      CameraSamplingEntry entry) {
    // The non-throwing parse yields a discarded value on bad JSON, which fails the array test and
    // gives nullopt. Only the first object is read, since each request names one file.
    const nlohmann::json document = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
    if (!document.is_array() || document.empty() || !document.front().is_object()) return std::nullopt;
    const nlohmann::json& tags = document.front();
    const CameraSamplingTable& table = camera_sampling_table(entry);

    CameraAttributionSample sample;
    sample.model = exiftool_value_for_priority(tags, table.model_tags);
    // Fallback when no listed model tag has a value: the first tag in object iteration order whose
    // lowercased name contains "model" and no excluded word. Its scalar value must also contain an
    // ASCII letter, so a purely numeric value such as "1234" is passed over.
    if (!sample.model) {
        for (const auto& [key, value] : tags.items()) {
            const std::string name = ascii_lower(exiftool_tag_name(key));
            if (name.find("model") == std::string::npos || contains_any(name, kExcludedTagWords) ||
                contains_any(name, kFallbackModelExcludedWords)) {
                continue;
            }
            auto text = exiftool_scalar_string(value);
            if (text && std::any_of(text->begin(), text->end(),
                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
                sample.model = std::move(text);
                break;
            }
        }
    }
    sample.serial = exiftool_value_for_priority(tags, table.serial_tags);
    // Lens tags are tried in table order, each against every tag name case-insensitively. The
    // first scalar value found ends both loops.
    for (std::string_view lens_tag : table.lens_tags) {
        for (const auto& [key, value] : tags.items()) {
            if (!ascii_iequals(exiftool_tag_name(key), lens_tag)) continue;
            if (auto text = exiftool_scalar_string(value)) {
                sample.lens = std::move(text);
                break;
            }
        }
        if (sample.lens) break;
    }
    // A sample that yields no fact at all is dropped.
    if (!sample.model && !sample.serial && !sample.lens) return std::nullopt;
    return sample;
}

// After trimming, an empty value and the two listed values are all treated as having no serial.
std::optional<std::string> non_sentinel_sidecar_serial(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.empty() || trimmed == "0" || trimmed == "4294967295") return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> read_video_camera_sidecar_serial(const fs::path& clip) {
    // The first sidecar whose Device tag has a usable serialNo wins. A missing or sentinel serial
    // moves on to the next sidecar.
    for (const fs::path& sidecar : clip_sidecar_paths(clip)) {
        const auto text = read_sidecar_text(sidecar);
        if (!text) continue;
        const auto device = plain_tag(*text, "<Device");
        if (!device) continue;
        if (auto serial = xml_attribute_value(*device, "serialNo")) {
            if (auto usable = non_sentinel_sidecar_serial(*serial)) return stored_fact(usable);
        }
    }
    return std::nullopt;
}

// Splits the trimmed value on "_". Without an "x-ocn" piece, the whole trimmed value is returned.
// With one, the first later two-letter piece of XT, ST or LT in any case is uppercased as the
// level: "X-OCN_st" gives "X-OCN ST", and "X-OCN" alone stays "X-OCN".
std::optional<std::string> sidecar_codec_from_video_codec(std::string_view value) {
    const std::string_view trimmed = trim_unicode_white_space(value);
    if (trimmed.empty()) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t underscore = trimmed.find('_', start);
        pieces.push_back(
            trimmed.substr(start, underscore == std::string_view::npos ? std::string_view::npos : underscore - start));
        if (underscore == std::string_view::npos) break;
        start = underscore + 1;
    }
    const auto ocn = std::find_if(pieces.begin(), pieces.end(),
                                  [](std::string_view piece) { return ascii_iequals(piece, "x-ocn"); });
    if (ocn == pieces.end()) return std::string(trimmed);
    for (auto it = std::next(ocn); it != pieces.end(); ++it) {
        const std::string_view piece = *it;
        if (piece.size() != 2) continue;
        // OR-ing 0x20 lowercases an ASCII letter; AND-ing with ~0x20 below uppercases it.
        const char first = static_cast<char>(piece[0] | 0x20);
        const char second = static_cast<char>(piece[1] | 0x20);
        if ((first == 'x' || first == 's' || first == 'l') && second == 't') {
            std::string level(piece);
            for (char& c : level)
                c = static_cast<char>(c & ~0x20);
            return "X-OCN " + level;
        }
    }
    return std::string("X-OCN");
}

std::optional<CameraAttributionSample> read_video_camera_sidecar_sample(const fs::path& clip) {
    const auto sidecars = clip_sidecar_paths(clip);
    if (sidecars.empty()) return std::nullopt;
    // The Device serial is searched across every sidecar first and outranks the CameraAttributes
    // serial.
    const auto serial = read_video_camera_sidecar_serial(clip);
    std::optional<std::string> codec;
    std::optional<std::string> device_model;
    std::optional<std::string> attribute_model;
    std::optional<std::string> attribute_serial;

    for (const fs::path& sidecar : sidecars) {
        const auto text = read_sidecar_text(sidecar);
        if (!text) continue;
        // The codec and the Device model keep the first value found across the sidecars read so
        // far.
        if (!codec) {
            if (auto frame = plain_tag(*text, "<VideoFrame")) {
                if (auto value = trimmed_attribute(*frame, "videoCodec"))
                    codec = sidecar_codec_from_video_codec(*value);
            }
        }
        if (!device_model) {
            if (auto device = plain_tag(*text, "<Device")) device_model = trimmed_attribute(*device, "modelName");
        }
        bool found_attributes = false;
        // Only the first Item named CameraAttributes in a sidecar is used. Its value "F65 12345"
        // gives model "F65" and serial "12345". With fewer than two words, the scan of that
        // sidecar still ends and the next sidecar is tried.
        for (std::size_t from = 0;;) {
            const auto item = find_xml_opening_element(*text, "Item", from);
            if (!item) break;
            from = item->close + 1;
            // A missing name attribute compares unequal and is skipped.
            if (xml_attribute_value(item->text, "name") != "CameraAttributes") continue;
            const auto value = xml_attribute_value(item->text, "value");
            const auto words = value ? split_ascii_whitespace(*value) : std::vector<std::string_view>{};
            if (words.size() >= 2) {
                attribute_model = std::string(words[0]);
                attribute_serial = non_sentinel_sidecar_serial(words[1]);
                found_attributes = true;
            }
            break;
        }
        // A sidecar with usable camera attributes ends the search, so later sidecars add no codec
        // or Device model.
        if (found_attributes) break;
    }

    CameraAttributionSample sample;
    // The Device serial has already passed through stored_fact; the attribute serial is bounded
    // and escaped here.
    sample.serial = serial ? serial : stored_fact(attribute_serial);
    sample.model = stored_fact(device_model ? device_model : attribute_model);
    sample.sidecar_codec = stored_fact(codec);
    if (!sample.serial && !sample.model && !sample.sidecar_codec) return std::nullopt;
    return sample;
}

// Each field is reduced by majority on its own. A mismatch is flagged whenever the samples hold
// more than one distinct serial, even when one has a majority: serials A, A, B give serial A with
// the mismatch set.
CameraAttributionSummary summarize_camera_attribution_samples(std::span<const CameraAttributionSample> samples) {
    CameraAttributionSummary summary;
    summary.serial = majority(samples, &CameraAttributionSample::serial);
    summary.model = majority(samples, &CameraAttributionSample::model);
    summary.lens = majority(samples, &CameraAttributionSample::lens);
    summary.sidecar_codec = majority(samples, &CameraAttributionSample::sidecar_codec);
    std::set<std::string> serials;
    for (const auto& sample : samples) {
        if (sample.serial) serials.insert(*sample.serial);
    }
    summary.multi_camera_mismatch = serials.size() > 1;
    return summary;
}

CameraAttributionSummary sample_camera_attribution_for_card(const fs::path& source_root,
                                                            const std::vector<CandidateFile>& candidates,
                                                            std::chrono::milliseconds exiftool_timeout,
                                                            const std::function<bool()>& stop, CameraFactsGap* gap) {
    const std::vector<CandidateFile> stills = pick_samples(candidates, MediaType::RAW);
    const std::vector<CandidateFile> clips = video_camera_sample_candidates(candidates);

    // The video pass runs whenever there are clips (and, without clips, has nothing to run), so every ExifTool
    // sample of the card is read by one ExifTool process: Perl's start costs more than reading the samples. The
    // outputs keep the candidates' order for the majority rules.
    std::vector<std::vector<std::string>> requests;
    std::vector<std::optional<std::size_t>> request_of;  // per sample, its request
    // request_of gets one entry per sample, stills first and then clips, so output indexes match
    // the samples. A file whose path cannot be made absolute gets nullopt and no request.
    const auto add = [&](const CandidateFile& file, CameraSamplingEntry entry) {
        auto request = sample_request(source_root, file, entry);
        request_of.push_back(request ? std::optional(requests.size()) : std::nullopt);
        if (request) requests.push_back(std::move(*request));
    };
    for (const auto& still : stills)
        add(still, CameraSamplingEntry::Still);
    for (const auto& clip : clips)
        add(clip, CameraSamplingEntry::Video);
    std::vector<std::optional<std::string>> answers;
    // The gap is reset before anything runs, so a card with no requests reports None.
    if (gap) *gap = CameraFactsGap::None;
    if (!requests.empty()) {
        const ExifToolCommand command = exiftool_command(resolve_exiftool_path());
        std::vector<std::string> files;  // each request's file, its last argument
        for (const auto& request : requests)
            files.push_back(request.back());
        std::vector<bool> answered;
        answers = run_exiftool_requests(command, std::move(requests), exiftool_timeout, stop, kExifToolOutputLimit,
                                        &answered);
        // A file that is not there to read (a card pulled before it was read) is answered by ExifTool with an error:
        // unread all the same. A file that is there and gave nothing was read: ExifTool knew no camera in it.
        const auto unread = [&](std::size_t k) {
            if (!answered[k]) return true;
            std::error_code ec;
            return !answers[k] && fs::status(files[k], ec).type() != fs::file_type::regular;
        };
        // A program path that is not absolute counts as ExifTool missing, which takes precedence
        // over unread files.
        if (gap && !command.program.is_absolute()) {
            *gap = CameraFactsGap::ExifToolMissing;
        } else if (gap) {
            // The loop stops at the first unread file, because its condition requires the gap to
            // still be None.
            for (std::size_t k = 0; k < files.size() && *gap == CameraFactsGap::None; ++k) {
                if (unread(k)) *gap = CameraFactsGap::NoAnswer;
            }
        }
    }
    // The answers are realigned to samples; a sample that made no request gets nullopt.
    std::vector<std::optional<std::string>> outputs;
    for (const auto& request : request_of)
        outputs.push_back(request ? std::move(answers[*request]) : std::nullopt);

    std::vector<CameraAttributionSample> still_samples;
    for (std::size_t i = 0; i < stills.size(); ++i) {
        if (!outputs[i]) continue;
        if (auto sample = parse_exiftool_camera_metadata(*outputs[i], CameraSamplingEntry::Still)) {
            still_samples.push_back(std::move(*sample));
        }
    }
    const CameraAttributionSummary s1 = summarize_camera_attribution_samples(still_samples);

    CameraAttributionSummary merged = s1;
    // The video pass runs when the stills gave no model or when there are clips. With neither, the
    // loop is empty and s2 stays empty.
    if (!s1.model || !clips.empty()) {
        std::vector<CameraAttributionSample> video_samples;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const auto& output = outputs[stills.size() + i];
            if (!output) continue;
            auto sample = parse_exiftool_camera_metadata(*output, CameraSamplingEntry::Video);
            if (!sample) continue;
            // A clip with a model but no serial takes its serial from a sidecar Device serialNo.
            if (sample->model && !sample->serial) {
                sample->serial = read_video_camera_sidecar_serial(source_root / clips[i].relative_path);
            }
            video_samples.push_back(std::move(*sample));
        }
        const CameraAttributionSummary s2 = summarize_camera_attribution_samples(video_samples);
        // With no still model, the clips give the model and the serial comes from the stills
        // first. The lens stays the stills', and both mismatch flags carry over. When the stills
        // do have a model and the clips' model differs, the clips are recorded as a second camera
        // and the stills' facts are kept.
        if (!s1.model) {
            merged = CameraAttributionSummary{};
            merged.serial = s1.serial ? s1.serial : s2.serial;
            merged.model = s2.model;
            merged.lens = s1.lens;
            merged.multi_camera_mismatch = s1.multi_camera_mismatch || s2.multi_camera_mismatch;
        } else if (s2.model && *s2.model != *s1.model) {
            merged.second_camera = SecondCamera{s2.model, s2.serial};
        }
    }

    // Sidecars are read for every sampled clip, whatever the ExifTool passes found.
    std::vector<CameraAttributionSample> sidecar_samples;
    for (const auto& clip : clips) {
        if (auto sample = read_video_camera_sidecar_sample(source_root / clip.relative_path)) {
            sidecar_samples.push_back(std::move(*sample));
        }
    }
    const CameraAttributionSummary s3 = summarize_camera_attribution_samples(sidecar_samples);

    // Once a model is known, the sidecars contribute only the codec. Otherwise they give the model
    // and, when none was found, the serial.
    if (merged.model) {
        merged.sidecar_codec = s3.sidecar_codec;
        return merged;
    }
    CameraAttributionSummary result;
    result.serial = merged.serial ? merged.serial : s3.serial;
    result.model = s3.model;
    result.lens = merged.lens;
    result.sidecar_codec = s3.sidecar_codec;
    result.second_camera = merged.second_camera;
    result.multi_camera_mismatch = merged.multi_camera_mismatch || s3.multi_camera_mismatch;
    return result;
}

Result<std::string> camera_attribution_cache_key(std::string_view card_id, const fs::path& source_root) {
    auto canonical = canonicalize_with_missing(source_root);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    // The card id's length comes first, so the id's end is unambiguous even if it contains ":".
    // Card "ab" gives "2:ab:" followed by the escaped root.
    std::string key = std::to_string(card_id.size());
    key += ':';
    key.append(card_id);
    key += ':';
    // A card's folder need not be named in UTF-8 (a card mounted at "CAM\xc9RA"): the key holds its escaped text.
    key += escaped_name_text(canonical->native());
    return key;
}

CameraAttributionSummary camera_attribution_for_write(const std::optional<StoredCameraAttribution>& stored,
                                                      const CameraAttributionSummary& summary) {
    // The camera counts as changed when nothing is stored, or when both models are known and
    // differ. Stored A/serial 1 with a new model B and no serial gives model B and no serial. A
    // summary with no model and no serial keeps serial 1.
    const bool camera_changed = !stored || (stored->model && summary.model && *stored->model != *summary.model);
    CameraAttributionSummary out;
    out.serial = summary.serial ? summary.serial : camera_changed ? std::nullopt : stored->serial;
    // Model and lens fall back to the stored values. The codec and second camera come only from
    // the new summary.
    out.model = summary.model ? summary.model : stored ? stored->model : std::nullopt;
    out.lens = summary.lens ? summary.lens : stored ? stored->lens : std::nullopt;
    out.sidecar_codec = summary.sidecar_codec;
    out.second_camera = summary.second_camera;
    // A mismatch is also flagged when the stored serial and the new serial are both known and
    // differ.
    out.multi_camera_mismatch = summary.multi_camera_mismatch ||
                                (stored && stored->serial && summary.serial && *stored->serial != *summary.serial);
    return out;
}

}  // namespace quivane
