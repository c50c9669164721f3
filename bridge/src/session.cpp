/*
 * Runs ingest and destination-verify sessions each on its own named thread and turns their engine
 * results into the session's events. start_session registers the session id with the context
 * before spawning the thread, and the thread ends by pushing exactly one final event, finished or
 * failure, to the context's event queue and then freeing the id. The thread holds the context's
 * shared state and its own copies of the request and control, so it runs on after the caller
 * returns. The payload builders map ingest and verify results onto one finished event, sharing
 * their common fields.
 */
#include "bridge/src/session.hpp"

#include <exception>

#include "bridge/src/commands.hpp"
#include "bridge/src/options.hpp"
#include "bridge/src/text.hpp"
#include "bridge/src/threads.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"

namespace quivane::bridge {

namespace session {

namespace {

// The body of a session thread. Everything is caught here: whatever ends the work, the session gets its one final
// event and its id is freed, so its row in the application can end.
void run_session(const std::shared_ptr<BridgeContextInner>& inner, const std::string& session_id,
                 const std::string& slot_id, SessionWork& work) noexcept {
    // This outer catch-all covers building the emitter and the final event, so the session id is
    // freed even when those throw.
    try {
        SessionEventEmitter emitter(inner->events, session_id, slot_id);
        // An exception of a type not derived from std::exception is swallowed below and leaves
        // this default, so the failure still reads engine_error.
        std::expected<SessionEventDto::Finished, BridgeError> outcome =
            std::unexpected(BridgeError("engine_error", "internal error"));
        try {
            outcome = work(emitter);
        } catch (const std::exception& e) {
            outcome = std::unexpected(BridgeError("engine_error", std::string("internal error: ") + e.what()));
        } catch (...) {
        }
        // Events the emitter still holds go out before the finished event; on failure they are
        // dropped instead of preceding the failure event.
        if (outcome) {
            emitter.flush();
            inner->events.push(session_envelope({std::move(*outcome)}));
        } else {
            emitter.discard_held();
            // The failure carries the session and slot ids, the error's code, an empty text and
            // the error's message.
            inner->events.push(session_envelope(
                {SessionEventDto::Failure{{session_id, slot_id, outcome.error().code, "", outcome.error().message}}}));
        }
    } catch (...) {
        // Out of memory while building the final event: the id is still freed below.
    }
    // The id is freed only after the final event is queued, so it stays taken until this session's
    // last event is out.
    inner->remove_session(session_id);
}

}  // namespace

std::expected<void, BridgeError> start_session(const BridgeContext& ctx, std::string_view purpose,
                                               std::string session_id, std::string slot_id, SessionControl control,
                                               SessionWork work) {
    // Registering first refuses a duplicate id before any thread exists; the insert's own error is
    // returned unchanged.
    if (auto inserted = ctx.insert_session(session_id, std::move(control)); !inserted) return inserted;
    // The thread keeps the context's shared state alive: a session outlives qv_context_free.
    auto thread =
        spawn_named(purpose, [inner = ctx.inner(), session_id, slot_id = std::move(slot_id),
                              work = std::move(work)]() mutable { run_session(inner, session_id, slot_id, work); });
    // No thread will run, so the id is unregistered here and no event is sent for this session.
    if (!thread) {
        ctx.remove_session(session_id);
        return std::unexpected(std::move(thread.error()));
    }
    return {};  // the thread runs on by itself, never awaited
}

FileIntegrityIssueDto file_integrity_issue_dto(const FileIntegrityIssue& issue) {
    // The path is escaped from its native bytes and the reason given by its name, so paths that
    // are not UTF-8 still become text.
    return {escaped_name_text(issue.path.native()), std::string(reason_name(issue.reason)), issue.message};
}

namespace {

// The fields both kinds of result share: ids, status, camera facts and integrity issues.
template <class Result>
SessionEventDto::Finished finished_common(std::string session_id, std::string slot_id, const Result& result) {
    SessionEventDto::Finished f;
    f.session_id = std::move(session_id);
    f.slot_id = std::move(slot_id);
    f.run_id = result.run_id;
    f.status = std::string(run_status_name(result.status));
    f.files_failed = result.files_failed;
    f.camera_serial = result.camera_serial;
    f.camera_model = result.camera_model;
    f.camera_lens = result.camera_lens;
    f.integrity_issues.reserve(result.integrity_issues.size());
    for (const auto& issue : result.integrity_issues)
        f.integrity_issues.push_back(file_integrity_issue_dto(issue));
    return f;
}

}  // namespace

SessionEventDto::Finished ingest_finished_payload(std::string session_id, std::string slot_id,
                                                  const IngestResult& result) {
    // Ingest adds its copy counts on top of the common fields; warnings are passed on as a count
    // only.
    SessionEventDto::Finished f = finished_common(std::move(session_id), std::move(slot_id), result);
    f.files_copied = result.files_copied;
    f.files_skipped = result.files_skipped;
    f.files_not_copied = result.files_not_copied;
    f.bytes_copied = result.bytes_copied;
    f.warnings = result.warnings.size();
    f.sidecar_codec = result.sidecar_codec;
    // Without a second camera, both of its fields keep their defaults.
    if (result.second_camera) {
        f.second_camera_model = result.second_camera->model;
        f.second_camera_serial = result.second_camera->serial;
    }
    f.multi_camera_mismatch = result.multi_camera_mismatch;
    return f;
}

SessionEventDto::Finished verify_finished_payload(std::string session_id, std::string slot_id,
                                                  const VerifyRunResult& result) {
    SessionEventDto::Finished f = finished_common(std::move(session_id), std::move(slot_id), result);
    f.files_verified = result.files_verified;
    f.warnings = result.warnings.size();
    return f;
}

std::expected<VerifyRunResult, BridgeError> run_verify_run_destination_request(
    const BridgeContextInner& inner, const VerifyRunDestinationRequestDto& request, SessionControl control,
    SessionEventEmitter& emitter) {
    // The destination's drive is looked up under the context's volumes root with no volume UUID,
    // unlike an ingest's, which may use the request's.
    auto result = quivane::verify_run_destination(
        inner.catalog_path, request.run_id, request.destination_root, std::move(control), emitter.sink(),
        chosen_drive_for(std::filesystem::path(request.destination_root), inner.volumes_root, std::nullopt));
    if (!result) return std::unexpected(BridgeError::engine(result.error()));
    return std::move(*result);
}

std::expected<IngestResult, BridgeError> run_start_ingest_request(const BridgeContextInner& inner,
                                                                  const StartIngestRequestDto& request,
                                                                  SessionControl control,
                                                                  SessionEventEmitter& emitter) {
    // Option errors (invalid_filter, invalid_date_preset, invalid_date_format) return before the
    // catalog is read, and become the session's failure event.
    auto start = commands::options_from_start_request(request, inner.volumes_root);
    if (!start) return std::unexpected(std::move(start.error()));
    start->options.catalog = commands::catalog_config_from_start(inner.catalog_path, request);
    const std::filesystem::path source = requested_path(request.source_path);
    start->options.source_drive = inner.listed_cards.for_source(source);
    // A folder that holds a listed card (through a drive mounted below it) would file that card's files again.
    if (const std::optional<std::filesystem::path> card = inner.listed_cards.card_held_by(source)) {
        // The run is refused before anything is copied, as an engine error naming the source and
        // the card it holds.
        return std::unexpected(BridgeError::engine(source_holds_a_card(source, *card)));
    }
    // The run says it and counts it among its warnings, so its history and receipt show it.
    if (start->backup_warning) start->options.start_warnings.push_back(*start->backup_warning);
    // The options are moved into the engine, so start is not used after this call.
    auto result = ingest_with_events(source, request.destination_root, std::move(start->options), std::move(control),
                                     emitter.sink());
    if (!result) return std::unexpected(BridgeError::engine(result.error()));
    return std::move(*result);
}

std::expected<void, BridgeError> start_ingest(const BridgeContext& ctx, const StartIngestRequestDto& request) {
    // The same control value goes both to the session record and into the work.
    SessionControl control = SessionControl::create();
    return start_session(ctx, kIngestThread, request.session_id, request.ui_slot_id, control,
                         [inner = ctx.inner(), request, control](
                             SessionEventEmitter& emitter) -> std::expected<SessionEventDto::Finished, BridgeError> {
                             auto result = run_start_ingest_request(*inner, request, control, emitter);
                             if (!result) return std::unexpected(std::move(result.error()));
                             // The ids are read back from the emitter, which was given the
                             // request's session and slot ids when the thread began.
                             return ingest_finished_payload(emitter.session_id(), emitter.slot_id(), *result);
                         });
}

std::expected<void, BridgeError> verify_run_destination(const BridgeContext& ctx,
                                                        const VerifyRunDestinationRequestDto& request) {
    SessionControl control = SessionControl::create();
    return start_session(ctx, kVerifyThread, request.session_id, request.ui_slot_id, control,
                         [inner = ctx.inner(), request, control](
                             SessionEventEmitter& emitter) -> std::expected<SessionEventDto::Finished, BridgeError> {
                             // A failed verify returns its error, which run_session turns into the
                             // failure event; success becomes the finished event below.
                             auto result = run_verify_run_destination_request(*inner, request, control, emitter);
                             if (!result) return std::unexpected(std::move(result.error()));
                             return verify_finished_payload(emitter.session_id(), emitter.slot_id(), *result);
                         });
}

}  // namespace session

}  // namespace quivane::bridge
