// The payloads of the "session" and "device" event streams. Every object of a payload, at every depth, is written
// with its keys in ascending byte order; every key is written (null for no value) except "filesVerified" and
// "sidecarCodec" of a "finished" payload, which are left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/src/dto/replies.hpp"
#include "core/base/file_issues.hpp"

namespace quivane::bridge {

struct SessionProgressDto {
    std::string session_id;
    std::string slot_id;
    std::string state;  // a session state word
    std::uint64_t files_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_done = 0;
    std::optional<std::string> current_file;
    std::optional<double> throughput_mbps;  // not finite: written as null
    std::optional<std::uint64_t> eta_seconds;
    std::uint64_t files_to_check = 0;  // files expected to be found copied already (apart from files_total)
    std::uint64_t files_checked = 0;   // of those, found so far
};

struct FileIntegrityIssueDto {
    std::string path;
    std::string reason;
    std::string message;
};

struct SessionEventDto {
    struct StateChanged {
        SessionProgressDto progress;
    };
    struct Progress {
        SessionProgressDto progress;
    };
    // A file's warning or failure; the failure that ends a session carries a bridge error code as its reason and
    // an empty path.
    struct Issue {
        std::string session_id;
        std::string slot_id;
        std::string reason;
        std::string path;
        std::string message;
        // The run's drive the issue concerns ("destination", "backup"), left out when it concerns none; for a full
        // drive, the bytes it needed and had free (left out when not known).
        std::optional<std::string> drive{};
        std::optional<std::uint64_t> needed_bytes{};
        std::optional<std::uint64_t> free_bytes{};
        std::optional<std::uint32_t> kept_free_percent{};  // a refusal before copying: the share it keeps free
    };
    struct Warning : Issue {};
    struct Failure : Issue {};
    struct Finished {
        std::string session_id;
        std::string slot_id;
        std::optional<std::string> run_id;
        std::string status;  // a run status word
        std::uint64_t files_copied = 0;
        std::uint64_t files_skipped = 0;
        std::uint64_t files_failed = 0;
        std::uint64_t files_not_copied = 0;           // files a stopped run never attempted
        std::optional<std::uint64_t> files_verified;  // left out when absent
        std::uint64_t bytes_copied = 0;
        std::uint64_t warnings = 0;
        std::optional<std::string> camera_serial;
        std::optional<std::string> camera_model;
        std::optional<std::string> camera_lens;
        std::optional<std::string> sidecar_codec;  // left out when absent
        std::optional<std::string> second_camera_model;
        std::optional<std::string> second_camera_serial;
        bool multi_camera_mismatch = false;
        std::vector<FileIntegrityIssueDto> integrity_issues;
    };
    struct SourceSafeToRemove {
        std::string session_id;
        std::string slot_id;
        std::uint64_t files_copied = 0;
        std::uint64_t bytes_copied = 0;
        std::uint64_t files_skipped = 0;  // found already offloaded and proven
    };
    // "cardFiled": the camera and card the run files the card under (ids and folder names).
    struct CardFiled {
        std::string session_id;
        std::string slot_id;
        std::string cam_id;
        std::string cam_name;
        std::string card_id;
        std::string card_subfolder;
    };

    std::variant<StateChanged, Progress, Warning, Failure, Finished, SourceSafeToRemove, CardFiled> event;
};

struct DeviceEventDto {
    std::string type;  // "mounted" or "unmounted"
    VolumeDeviceDto device;
};

// The payload JSON texts, keys sorted at every depth.
std::string payload_json(const SessionEventDto& event);
std::string payload_json(const DeviceEventDto& event);
std::string payload_json(const VolumeDeviceDto& device);

}  // namespace quivane::bridge
