// What an MP4 or QuickTime movie's first recognisable video sample entry says about its codec: the entry's code, the
// ProRes flavour, the H.264 or HEVC profile, the luma bit depth and the chroma subsampling. Only box headers and one
// sample description (at most 1 MiB) are read, never media data, so a file of any size is cheap.
//
// Every failure gives no result: a missing, unreadable or non-regular file (a symbolic link is not followed), no
// "moov", a malformed box size, an oversized sample description, a short read, no recognised entry. An AVC or HEVC
// entry whose configuration box is missing or damaged still gives a result holding only its entry code.
// Stateless and thread-safe; each call opens its own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::app {

struct ReportCodecConfig {
    std::optional<std::string> codecLabel;         // ProRes entries only: "ProRes 422 HQ", ...
    std::optional<std::string> sampleEntryType;    // "avc1", "avc3", "hvc1", "hev1" or a ProRes code
    std::optional<int> profileIDC;                 // H.264 profile_idc or HEVC general_profile_idc
    std::optional<int> bitDepthLuma;               // 8, 10 or 12
    std::optional<std::string> chromaSubsampling;  // "4:0:0", "4:2:0", "4:2:2" or "4:4:4"
    bool operator==(const ReportCodecConfig&) const = default;
};

// What an H.264 sequence parameter set says.
struct AVCSPSConfig {
    int profileIDC = 0;
    int bitDepthLuma = 8;
    std::string chromaSubsampling;
    bool operator==(const AVCSPSConfig&) const = default;
};

struct ProResSampleEntryConfig {
    std::string_view label;
    int bitDepthLuma;
    std::string_view chromaSubsampling;
};

namespace ReportCodecConfigParser {

// The codec configuration of the movie at `path`; nothing on any failure (never throws).
std::optional<ReportCodecConfig> parse(const std::filesystem::path& path);

// One SPS NAL unit, header byte included (emulation-prevention bytes still in place); nothing when absent, short, of
// a profile outside the Baseline/Main/Extended and High families, or carrying a bit depth other than 8, 10 or 12.
std::optional<AVCSPSConfig> parseAVCSPS(std::optional<std::span<const std::uint8_t>> nalUnit);

// The SPS bytes with every 0x03 that follows two 0x00 bytes removed; the byte after a removed 0x03 always stays.
std::vector<std::uint8_t> stripEmulationPreventionBytes(std::span<const std::uint8_t> bytes);

// The six ProRes sample-entry codes with their label, bit depth and chroma subsampling.
const std::map<std::string, ProResSampleEntryConfig, std::less<>>& proResSampleEntryConfigs();

}  // namespace ReportCodecConfigParser

// Camera codec families named by the SMPTE universal label that MediaInfo reports as a file's codec identifier.
namespace ReportCodecULFallback {

// Keys are the labels lowercased with every "-" removed.
const std::map<std::string, std::string, std::less<>>& codecNamesByNormalizedUL();

// A label lowercased (ASCII) with every "-" removed, as the table's keys are.
std::string normalizedUL(std::string_view label);

// The codec name of a label as MediaInfo gives it (any letter case, with or without dashes); nothing when unknown.
std::optional<std::string> codecName(std::string_view label);

}  // namespace ReportCodecULFallback

}  // namespace quivane::app
