// Which camera shot a card: model, serial number, lens and sidecar codec, decided by majority over a few sample
// files (ExifTool on up to three RAW files and three video clips, plus the clips' XML sidecars), and the merge of
// that summary with the facts the card's catalog row already holds.
#pragma once

#include "core/base/errors.hpp"
#include "core/ingest/exiftool.hpp"
#include "core/ingest/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

struct CandidateFile;

// The facts read from one file.
struct CameraAttributionSample {
    std::optional<std::string> serial;
    std::optional<std::string> model;
    std::optional<std::string> lens;
    std::optional<std::string> sidecar_codec;
    bool operator==(const CameraAttributionSample&) const = default;
};

// The facts of a card.
struct CameraAttributionSummary {
    std::optional<std::string> serial;
    std::optional<std::string> model;
    std::optional<std::string> lens;
    std::optional<std::string> sidecar_codec;
    std::optional<SecondCamera> second_camera;
    bool multi_camera_mismatch = false;
    bool operator==(const CameraAttributionSummary&) const = default;
};

// The two sampling tables: what ExifTool is asked and which tags name the model, serial and lens.
enum class CameraSamplingEntry : std::uint8_t { Still = 0, Video = 1 };

struct CameraSamplingTable {
    std::span<const std::string_view> exiftool_arguments;  // before the file path
    std::span<const std::string_view> model_tags;          // in priority order
    std::span<const std::string_view> serial_tags;         // in priority order
    std::span<const std::string_view> lens_tags;           // empty for video
};
const CameraSamplingTable& camera_sampling_table(CameraSamplingEntry entry);

// Why a card's camera facts were left out by its sampling: nothing was (every file asked of ExifTool was answered,
// or none was to be asked), no ExifTool is installed, or ExifTool did not answer every file it was asked about (it
// ran past its bound, died, or could not be started) or a file it was asked about was not there to read.
enum class CameraFactsGap : std::uint8_t { None = 0, ExifToolMissing = 1, NoAnswer = 2 };

// Positions sampled from n items: none, the first, both, or the first, the middle (n/2) and the last.
std::vector<std::size_t> camera_sample_positions(std::size_t n);
// Up to three of the candidates whose media type is Video, picked as above in scan order.
std::vector<CandidateFile> video_camera_sample_candidates(const std::vector<CandidateFile>& candidates);
// Every candidate the sampling reads (its RAW samples, then its video samples), in that order: sampling these alone
// reads the same files as sampling all of `candidates`.
std::vector<CandidateFile> camera_sample_candidates(const std::vector<CandidateFile>& candidates);

// True when the tag name (lower-cased) contains a word that marks lens, media or software facts, never a camera's.
bool camera_metadata_tag_is_excluded(std::string_view tag);

// One file's facts from ExifTool's "-j -G1" output; nothing for unusable output or when neither model nor serial
// (nor, for stills, a lens) was found. The sidecar codec is always missing here.
std::optional<CameraAttributionSample> parse_exiftool_camera_metadata(std::string_view output,
                                                                      CameraSamplingEntry entry);

// The trimmed text, or nothing for "", "0" and "4294967295" (placeholders some cameras write).
std::optional<std::string> non_sentinel_sidecar_serial(std::string_view text);
// The "serialNo" of the "<Device" tag of the clip's XML sidecar (upper-case extension first), when not a placeholder.
std::optional<std::string> read_video_camera_sidecar_serial(const std::filesystem::path& clip);
// The codec named by a sidecar's "videoCodec" value: "X-OCN LT"/"ST"/"XT" or "X-OCN" for X-OCN recordings, the
// trimmed value otherwise; nothing when empty.
std::optional<std::string> sidecar_codec_from_video_codec(std::string_view value);
// Serial, model and codec of one clip from its XML sidecars; nothing when none of them is found.
std::optional<CameraAttributionSample> read_video_camera_sidecar_sample(const std::filesystem::path& clip);

// Per field, the value held by a strict majority of the samples that have one; mismatch when more than one
// distinct serial was seen. Never a second camera.
CameraAttributionSummary summarize_camera_attribution_samples(std::span<const CameraAttributionSample> samples);

// Samples the card under `source_root` (RAW files and video clips of `candidates`, read one after another by one
// ExifTool process, each sample bounded by `exiftool_timeout`, all ended early when `stop` answers true) and merges
// the still, video and sidecar passes. Never fails: unusable samples are dropped and a card without any gives an empty
// summary. `gap`, when given, gets what was left out unread (CameraFactsGap).
CameraAttributionSummary sample_camera_attribution_for_card(
    const std::filesystem::path& source_root, const std::vector<CandidateFile>& candidates,
    std::chrono::milliseconds exiftool_timeout = kExifToolTimeout, const std::function<bool()>& stop = {},
    CameraFactsGap* gap = nullptr);

// "<byte length of card id>:<card id>:<canonical source root as escaped_name_text gives it>". Errors:
// canonicalisation.
Result<std::string> camera_attribution_cache_key(std::string_view card_id, const std::filesystem::path& source_root);

// The camera facts stored on a card's catalog row.
struct StoredCameraAttribution {
    std::optional<std::string> serial;
    std::optional<std::string> model;
    std::optional<std::string> lens;
    bool operator==(const StoredCameraAttribution&) const = default;
};

// The summary to store and report: the new facts win where present; a changed camera drops the stored serial; the
// stored lens survives a summary without one; a serial differing from the stored one sets the mismatch.
CameraAttributionSummary camera_attribution_for_write(const std::optional<StoredCameraAttribution>& stored,
                                                      const CameraAttributionSummary& summary);

}  // namespace quivane
