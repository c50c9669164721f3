// Ingest and verify sessions: each is registered in its context under the caller's session id, runs its engine
// work on a thread of its own, reports through a session event emitter, ends with exactly one final event
// ("finished", or a "failure" whose reason is a bridge error code and whose path is empty) and then leaves the
// registry. The final event is always queued before the id becomes free again.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/src/context.hpp"
#include "bridge/src/dto/payloads.hpp"
#include "bridge/src/events.hpp"
#include "core/base/file_issues.hpp"
#include "core/offload/pipeline.hpp"
#include "core/offload/verify.hpp"

namespace quivane::bridge::session {

// Register a session and start its thread ("quivane-bridge-ingest" / "quivane-bridge-verify"); nothing in the
// request is checked first: every later error arrives as the session's final "failure" event.
std::expected<void, BridgeError> start_ingest(const BridgeContext& ctx, const StartIngestRequestDto& request);
std::expected<void, BridgeError> verify_run_destination(const BridgeContext& ctx,
                                                        const VerifyRunDestinationRequestDto& request);

// The engine work of one session, run on the session's thread: it reports through the emitter and gives the
// "finished" payload, or the error that ends the session.
using SessionWork =
    std::move_only_function<std::expected<SessionEventDto::Finished, BridgeError>(SessionEventEmitter&)>;

// Registers `session_id` with `control` and starts `work` on a thread named for `purpose`; returns at once.
// "lock_poisoned" or "duplicate_session" when the id cannot be registered; "thread_spawn_failed" (the id
// unregistered again) when no thread can be started. A fault thrown out of `work` ends the session with a
// "failure" of reason "engine_error" like any engine error.
std::expected<void, BridgeError> start_session(const BridgeContext& ctx, std::string_view purpose,
                                               std::string session_id, std::string slot_id, SessionControl control,
                                               SessionWork work);

// The engine work of an ingest: options from the request (their errors are the result), the catalog part from the
// context's catalog, then the engine's ingest reporting through the emitter. A safety backup that cannot be used
// is reported as the session's first event, a warning naming its root.
std::expected<IngestResult, BridgeError> run_start_ingest_request(const BridgeContextInner& inner,
                                                                  const StartIngestRequestDto& request,
                                                                  SessionControl control, SessionEventEmitter& emitter);

// The engine work of a verification: the context's catalog, the request's run and destination root.
std::expected<VerifyRunResult, BridgeError> run_verify_run_destination_request(
    const BridgeContextInner& inner, const VerifyRunDestinationRequestDto& request, SessionControl control,
    SessionEventEmitter& emitter);

FileIntegrityIssueDto file_integrity_issue_dto(const FileIntegrityIssue& issue);

// The "finished" payloads of an ingest (no "filesVerified") and of a verification (no "sidecarCodec").
SessionEventDto::Finished ingest_finished_payload(std::string session_id, std::string slot_id,
                                                  const IngestResult& result);
SessionEventDto::Finished verify_finished_payload(std::string session_id, std::string slot_id,
                                                  const VerifyRunResult& result);

}  // namespace quivane::bridge::session
