// The event stream pulled with qv_event_next_json, as typed records.
//
// Decoding is strict where the engine's shape is fixed and lenient only where stated: an unknown "type" word is
// not a failure but an Ignored event carrying the word; a "finished" event without "multiCameraMismatch" or
// "integrityIssues" reads false and the empty list. Anything else malformed fails the whole envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge_client/json_read.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"

namespace quivane::app {

struct SessionProgress {
    std::string sessionId;
    std::string slotId;
    std::string state;  // a session state word, not checked
    std::int64_t filesTotal = 0;
    std::int64_t filesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::optional<std::string> currentFile;
    std::optional<double> throughputMbps;  // MiB per second
    std::optional<std::uint64_t> etaSeconds;
    // An ingest's files expected to be found copied already (not among filesTotal), and how many were so far; 0 from
    // an engine that does not say.
    std::int64_t filesToCheck = 0;
    std::int64_t filesChecked = 0;

    Json toJson() const;
    static SessionProgress fromJson(const Json& object);
    bool operator==(const SessionProgress&) const = default;
};

// FileIntegrityIssue (path, reason, message) is the record the report data shares with the events.
Json fileIntegrityIssueToJson(const FileIntegrityIssue& issue);
FileIntegrityIssue fileIntegrityIssueFromJson(const Json& object);  // throws JsonDecodeError

// A file's warning or failure; the failure that ends a session carries the bridge error code as its reason.
struct SessionIssueEvent {
    std::string sessionId;
    std::string slotId;
    std::string reason;
    std::string path;
    std::string message;
    // The run's drive the engine says the issue concerns ("destination", "backup"); none for the card or the run.
    std::optional<std::string> drive{};
    // A full drive's figures: the bytes still to be written there and the bytes it had free.
    std::optional<std::uint64_t> neededBytes{};
    std::optional<std::uint64_t> freeBytes{};
    // A run refused before it copied: the share of the drive it keeps free beyond the bytes needed.
    std::optional<std::int64_t> keptFreePercent{};
    bool operator==(const SessionIssueEvent&) const = default;
};

struct SourceSafeToRemoveEvent {
    std::string sessionId;
    std::string slotId;
    std::int64_t filesCopied = 0;
    std::uint64_t bytesCopied = 0;
    // Found already offloaded and proven; nothing from an engine that does not say.
    std::optional<std::int64_t> filesSkipped{};
    bool operator==(const SourceSafeToRemoveEvent&) const = default;
};

struct SessionFinishedEvent {
    std::string sessionId;
    std::string slotId;
    std::optional<std::string> runId;
    RunStatusWord status;  // as the engine sent it
    std::int64_t filesCopied = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t filesFailed = 0;
    std::int64_t filesNotCopied = 0;  // files a stopped run never attempted: neither copied nor failed
    std::optional<std::int64_t> filesVerified;
    std::uint64_t bytesCopied = 0;
    std::int64_t warnings = 0;
    std::optional<std::string> cameraSerial;
    std::optional<std::string> cameraModel;
    std::optional<std::string> cameraLens;
    std::optional<std::string> sidecarCodec;
    std::optional<std::string> secondCameraModel;
    std::optional<std::string> secondCameraSerial;
    bool multiCameraMismatch = false;
    std::vector<FileIntegrityIssue> integrityIssues;
    bool operator==(const SessionFinishedEvent&) const = default;
};

// The camera and card a run files its card under (ids and folder names), told before its first file: they may
// differ from the ones it was started with (a returning card keeps its own, a new card takes names no other card
// holds).
struct CardFiledEvent {
    std::string sessionId;
    std::string slotId;
    std::string camId;
    std::string camName;
    std::string cardId;
    std::string cardSubfolder;
    bool operator==(const CardFiledEvent&) const = default;
};

// One case per event type.
namespace event {
struct StateChanged {
    SessionProgress progress;
    bool operator==(const StateChanged&) const = default;
};
struct Progress {
    SessionProgress progress;
    bool operator==(const Progress&) const = default;
};
struct Warning {
    SessionIssueEvent issue;
    bool operator==(const Warning&) const = default;
};
struct Failure {
    SessionIssueEvent issue;
    bool operator==(const Failure&) const = default;
};
struct SourceSafeToRemove {
    SourceSafeToRemoveEvent event;
    bool operator==(const SourceSafeToRemove&) const = default;
};
struct Finished {
    SessionFinishedEvent event;
    bool operator==(const Finished&) const = default;
};
struct CardFiled {
    CardFiledEvent event;
    bool operator==(const CardFiled&) const = default;
};
struct Mounted {
    VolumeDevice device;
    bool operator==(const Mounted&) const = default;
};
struct Unmounted {
    VolumeDevice device;
    bool operator==(const Unmounted&) const = default;
};
// The engine's catalog had an old shape it could not bring up to date: it was copied to `backupPath` and started
// anew.
struct CatalogSetAside {
    std::string catalogPath;
    std::string backupPath;
    bool operator==(const CatalogSetAside&) const = default;
};
// A "type" word this application does not know, matched exactly ("Progress" is not "progress").
struct Ignored {
    std::string type;
    bool operator==(const Ignored&) const = default;
};
struct NoEvent {
    bool operator==(const NoEvent&) const = default;
};
}  // namespace event

using EventPayload = std::variant<event::StateChanged, event::Progress, event::Warning, event::Failure,
                                  event::SourceSafeToRemove, event::Finished, event::Mounted, event::Unmounted,
                                  event::CatalogSetAside, event::Ignored, event::NoEvent, event::CardFiled>;

struct EventEnvelope {
    std::string stream;  // "session", "device" or "bridge"; any text is accepted
    EventPayload payload;

    static EventEnvelope fromJson(const Json& object);  // throws JsonDecodeError
    bool operator==(const EventEnvelope&) const = default;
};

EventPayload eventPayloadFromJson(const Json& payload);  // throws JsonDecodeError

// The integrity issues stored as JSON text with a run. Nothing, blank text, "[]", text that is not a list of
// complete issues: the empty list. Never fails; one bad element empties the whole list.
std::vector<FileIntegrityIssue> decodeFileIntegrityIssues(const std::optional<std::string>& text);

}  // namespace quivane::app
