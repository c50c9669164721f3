/*
 * Builds the event payload texts from the DTOs, making every object through SortedObject so its
 * keys come out in byte order whatever order they are added in here. Each nested object is built
 * first into its own sorted text and then added as a raw member value, which is how sorting
 * reaches every depth. Arrays keep their element order. Optional values become null, except for
 * the members that these builders only add when a value is present.
 */
#include "bridge/src/dto/payloads.hpp"

namespace quivane::bridge {

namespace {

// The progress object shared by stateChanged and progress events. currentFile, throughputMbps and
// etaSeconds are written as null when absent, and add_number also turns a non-finite throughput
// into null.
std::string progress_json(const SessionProgressDto& p) {
    SortedObject o;
    o.add_string("sessionId", p.session_id)
        .add_string("slotId", p.slot_id)
        .add_string("state", p.state)
        .add_u64("filesTotal", p.files_total)
        .add_u64("filesDone", p.files_done)
        .add_u64("bytesTotal", p.bytes_total)
        .add_u64("bytesDone", p.bytes_done)
        .add_string("currentFile", p.current_file)
        .add_number("throughputMbps", p.throughput_mbps)
        .add_u64("etaSeconds", p.eta_seconds)
        .add_u64("filesToCheck", p.files_to_check)
        .add_u64("filesChecked", p.files_checked);
    return o.text();
}

// Warning and failure payloads differ only in the type word passed in; both arrive here as their
// Issue base.
std::string issue_json(std::string_view type, const SessionEventDto::Issue& i) {
    SortedObject o;
    o.add_string("type", type)
        .add_string("sessionId", i.session_id)
        .add_string("slotId", i.slot_id)
        .add_string("reason", i.reason)
        .add_string("path", i.path)
        .add_string("message", i.message);
    // Present only on an issue that concerns one of the run's drives, and on a full one.
    if (i.drive) o.add_string("drive", *i.drive);
    // The drive-room numbers are added one at a time, so any subset of them may appear; the
    // kept-free share is widened to u64 for writing.
    if (i.needed_bytes) o.add_u64("neededBytes", *i.needed_bytes);
    if (i.free_bytes) o.add_u64("freeBytes", *i.free_bytes);
    if (i.kept_free_percent) o.add_u64("keptFreePercent", *i.kept_free_percent);
    return o.text();
}

// Issues keep their vector order, each becomes its own sorted object, and an empty vector gives
// "[]".
std::string integrity_issues_json(const std::vector<FileIntegrityIssueDto>& issues) {
    std::string out = "[";
    for (std::size_t k = 0; k < issues.size(); ++k) {
        if (k > 0) out += ',';
        SortedObject o;
        o.add_string("path", issues[k].path)
            .add_string("reason", issues[k].reason)
            .add_string("message", issues[k].message);
        out += o.text();
    }
    out += ']';
    return out;
}

// The add order here is only for reading, since text() sorts it. runId and the camera strings
// become null when absent, unlike filesVerified and sidecarCodec, which are left out.
std::string finished_json(const SessionEventDto::Finished& f) {
    SortedObject o;
    o.add_string("type", "finished")
        .add_string("sessionId", f.session_id)
        .add_string("slotId", f.slot_id)
        .add_string("runId", f.run_id)
        .add_string("status", f.status)
        .add_u64("filesCopied", f.files_copied)
        .add_u64("filesSkipped", f.files_skipped)
        .add_u64("filesFailed", f.files_failed)
        .add_u64("filesNotCopied", f.files_not_copied);
    if (f.files_verified) o.add_u64("filesVerified", *f.files_verified);
    o.add_u64("bytesCopied", f.bytes_copied)
        .add_u64("warnings", f.warnings)
        .add_string("cameraSerial", f.camera_serial)
        .add_string("cameraModel", f.camera_model)
        .add_string("cameraLens", f.camera_lens);
    if (f.sidecar_codec) o.add_string("sidecarCodec", std::string_view(*f.sidecar_codec));
    // integrityIssues is an already-built array text, added raw so it is not quoted.
    o.add_string("secondCameraModel", f.second_camera_model)
        .add_string("secondCameraSerial", f.second_camera_serial)
        .add_bool("multiCameraMismatch", f.multi_camera_mismatch)
        .add("integrityIssues", integrity_issues_json(f.integrity_issues));
    return o.text();
}

std::string card_identity_json(const CardIdentityDto& c) {
    SortedObject o;
    o.add_string("volumeUuid", c.volume_uuid)
        .add_string("volumeSerial", c.volume_serial)
        .add_string("fingerprint", c.fingerprint)
        .add_string("volumeName", c.volume_name)
        .add_string("filesystem", c.filesystem);
    return o.text();
}

// An absent card gives JSON null rather than an object; lastSeenAt is written as a plain decimal
// integer or as null.
std::string recognized_card_json(const std::optional<RecognizedCardDto>& card) {
    if (!card) return "null";
    SortedObject o;
    o.add_string("camId", card->cam_id)
        .add_string("camName", card->cam_name)
        .add_string("cardId", card->card_id)
        .add_string("cardSubfolder", card->card_subfolder)
        .add_string("identityMethod", card->identity_method)
        .add("lastSeenAt", card->last_seen_at ? std::to_string(*card->last_seen_at) : std::string("null"));
    return o.text();
}

}  // namespace

// The device object nests cardIdentity and recognizedCard as sorted texts of their own.
std::string payload_json(const VolumeDeviceDto& d) {
    SortedObject o;
    o.add_string("mountPath", d.mount_path)
        .add_string("volumeName", d.volume_name)
        .add_string("filesystem", d.filesystem)
        .add_string("volumeUuid", d.volume_uuid)
        .add_string("role", d.role)
        .add_string("classificationReason", d.classification_reason)
        .add("cardIdentity", card_identity_json(d.card_identity))
        .add("recognizedCard", recognized_card_json(d.recognized_card));
    return o.text();
}

// Wraps the device object under "device" beside the event's type word.
std::string payload_json(const DeviceEventDto& event) {
    SortedObject o;
    o.add_string("type", event.type).add("device", payload_json(event.device));
    return o.text();
}

// if constexpr picks the branch from the active alternative's type, so each branch only names
// members of its own type.
std::string payload_json(const SessionEventDto& event) {
    using E = SessionEventDto;
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // stateChanged and progress share one shape, differing only in the type word: a type
            // word plus the nested progress object.
            if constexpr (std::is_same_v<T, E::StateChanged> || std::is_same_v<T, E::Progress>) {
                SortedObject o;
                o.add_string("type", std::is_same_v<T, E::StateChanged> ? "stateChanged" : "progress")
                    .add("progress", progress_json(e.progress));
                return o.text();
            } else if constexpr (std::is_same_v<T, E::Warning>) {
                return issue_json("warning", e);
            } else if constexpr (std::is_same_v<T, E::Failure>) {
                return issue_json("failure", e);
            } else if constexpr (std::is_same_v<T, E::Finished>) {
                return finished_json(e);
            } else if constexpr (std::is_same_v<T, E::CardFiled>) {
                SortedObject o;
                o.add_string("type", "cardFiled")
                    .add_string("sessionId", e.session_id)
                    .add_string("slotId", e.slot_id)
                    .add_string("camId", e.cam_id)
                    .add_string("camName", e.cam_name)
                    .add_string("cardId", e.card_id)
                    .add_string("cardSubfolder", e.card_subfolder);
                return o.text();
            } else {
                SortedObject o;
                o.add_string("type", "sourceSafeToRemove")
                    .add_string("sessionId", e.session_id)
                    .add_string("slotId", e.slot_id)
                    .add_u64("filesCopied", e.files_copied)
                    .add_u64("bytesCopied", e.bytes_copied)
                    .add_u64("filesSkipped", e.files_skipped);
                return o.text();
            }
        },
        event.event);
}

}  // namespace quivane::bridge
