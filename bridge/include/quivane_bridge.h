/* Quivane engine: the C-callable interface.
 *
 * Requests and replies are UTF-8 JSON texts passed as a pointer and a length; no text needs a terminating NUL
 * and none is added. Every command returns a qv_result_t by value:
 *   status 0: success; `data`/`data_len` hold the JSON reply, or NULL/0 for a command without reply;
 *             `error` is NULL and `error_len` 0.
 *   status 1: failure; `error`/`error_len` hold the error envelope, `data` is NULL and `data_len` 0.
 * Each buffer is allocated at exactly its length and belongs to the caller, who releases it once with
 * qv_buffer_free, passing back the same pointer and length (never with free()). Buffers may be released on any
 * thread, also after their context is freed.
 *
 * The error envelope is the compact object {"code":"...","message":"..."}. Codes:
 *   "null_context"          the context pointer is NULL ("bridge context pointer is null")
 *   "invalid_json"          the request pointer is NULL ("json pointer is null"), or the request is not valid
 *                           JSON of the command's record: "<fault> at line L column C"
 *   "serialization_error"   a reply could not be encoded
 *   "home_not_found"        no application-support folder can be derived (only inside qv_context_create)
 *   "lock_poisoned"         a lock of the context was left broken by a failed thread
 *   "duplicate_session"     "session already active: <sessionId>"
 *   "thread_spawn_failed"   the system refused to start a thread
 *   "thread_join_failed"    "device watch thread panicked"
 *   "engine_error"          an engine or catalog operation failed; the message is the engine's
 *   "catalog_unreadable"    the same, when the catalog file is damaged: it holds no database SQLite can read
 *                           (random bytes, a wiped header), a malformed one (cut short, bad pages), or it or a file
 *                           SQLite keeps beside it is not a regular file; the file is left as it is (see
 *                           qv_clear_ingest_runs_json)
 *   "catalog_full"          the same, when the drive holding the catalog has no room left for it
 *   "destination_not_found" the destination folder named is not there
 *   "dest_disconnected", "dest_other_drive", "run_not_found"
 *                           a verification refused before it read anything, recording nothing (its session's only
 *                           event): the run's drive is not mounted, another drive is mounted at the folder, the
 *                           run is not in the history
 *   "invalid_filter", "invalid_date_preset", "invalid_date_format",
 *   "invalid_source_volume", "invalid_destination_volumes"
 *                           a preview, ingest or device-watch request whose settings the engine cannot use
 *
 * Every export that takes a context checks it first ("null_context"), then the request pointer, then decodes the
 * request; only then does any work start. Calls may come from any thread, also at the same time on one context.
 * A handle is valid from qv_context_create until qv_context_free; end its life with qv_context_shutdown, then
 * qv_context_free, and make no other call on it during or after the free.
 */
#ifndef QUIVANE_BRIDGE_H
#define QUIVANE_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of one bridge context. */
typedef struct qv_context qv_context_t;

typedef struct qv_result {
    int32_t status; /* 0 success, 1 failure */
    uint8_t* data;  /* success reply, or NULL */
    size_t data_len;
    uint8_t* error; /* error envelope on failure, else NULL */
    size_t error_len;
} qv_result_t;

/* Creates a context from its configuration {"appSupportDir", "volumesRoot", "deviceWatchPollMillis"}, every key
 * optional; NULL json with len 0 takes the defaults. Returns NULL on any failure. */
QV_EXPORT qv_context_t* qv_context_create(const uint8_t* json, size_t len);
/* Stops the device watch and checkpoints the catalogs; the handle stays usable. NULL does nothing. */
QV_EXPORT void qv_context_shutdown(qv_context_t* ctx);
/* Shuts down once more and releases the handle; running sessions are neither cancelled nor awaited. */
QV_EXPORT void qv_context_free(qv_context_t* ctx);
/* Releases one buffer of a qv_result_t. A NULL pointer or a length of 0 does nothing. */
QV_EXPORT void qv_buffer_free(const uint8_t* ptr, size_t len);

/* The next event {"stream":...,"payload":...}, waiting up to timeout_ms; on timeout the no-event envelope
 * {"stream":"bridge","payload":{"type":"noEvent"}}. */
QV_EXPORT qv_result_t qv_event_next_json(qv_context_t* ctx, uint32_t timeout_ms);

/* Sessions: {"request":{...}}; no reply, their progress and end arrive as events. */
QV_EXPORT qv_result_t qv_start_ingest_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_verify_run_destination_json(qv_context_t* ctx, const uint8_t* json, size_t len);
/* {"sessionId"}: asks a running session to stop; no reply. It ends soon after with its "finished" event, status
 * "cancelled" and the counts of what it did, and its run is recorded so. An id not running does nothing. */
QV_EXPORT qv_result_t qv_cancel_session_json(qv_context_t* ctx, const uint8_t* json, size_t len);

/* Synchronous commands. */
QV_EXPORT qv_result_t qv_preview_source_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_list_devices_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_list_destination_candidates_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_start_device_watch_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_stop_device_watch_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_get_mirror_status_json(qv_context_t* ctx, const uint8_t* json, size_t len);
/* {"destinationRoot"}: {"exists","isDirectory","writable","freeBytes","message","projectId"}; "projectId" is the
 * catalog project a run at that root files under (also for a drive mounted at another folder than before), null for
 * a root that cannot be resolved at all. */
QV_EXPORT qv_result_t qv_get_destination_status_json(qv_context_t* ctx, const uint8_t* json, size_t len);
/* {"rootPath","volumeUuid"?,"mountPoint"?,"apartFrom"?,"rel"?}: whether the folder is on the drive it was chosen on
 * now (that drive's UUID, and the folder it was mounted on then), as a run would find it, {"driveMounted":bool,
 * "message":text or null,"mountPoint":text or null,"volumeUuid":text or null,"overlaps":text or null,
 * "overlapsAs":text or null,"rel":text or null,"movedTo":text or null}; false with the reason for a folder its drive
 * left behind. "mountPoint", "volumeUuid" and "rel" name the drive holding the folder now while it is there, and
 * where the folder (links followed) lies in its file system from the top: below that mount point for a drive mounted
 * whole ("" for the mount point itself), after the folder the mount shows for one that shows a folder of it (a btrfs
 * subvolume, a bound folder) ("mountPoint" and "rel" in the escaped form that keeps a name's bytes, and read in that
 * form when sent back); "overlaps" is the first of the "apartFrom" folders (cards, folder sources, destinations) the
 * folder is, holds or lies in, and "overlapsAs" says which: "same", "holds" or "inside". With "volumeUuid" and "rel"
 * (as an answer gave it), a folder that is not on that drive now is looked for on it wherever it is mounted and by
 * whichever of its folders: "movedTo" is that folder (escaped form) when a folder is there on that drive. */
QV_EXPORT qv_result_t qv_destination_drive_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_list_ingest_runs_json(qv_context_t* ctx, const uint8_t* json, size_t len);
/* {"projectId","setAsideUnreadableCatalog"?}: {"clearBefore","visibleRowsCleared","rowsDeleted"}. With
 * "setAsideUnreadableCatalog" true nothing is cleared: a damaged catalog file (as "catalog_unreadable" says it), with
 * the files SQLite keeps beside it whatever they are, is renamed beside itself to
 * "catalog.sqlite3.unreadable-<UTC YYYYMMDDTHHMMSSZ>" (never replacing a file nor deleting one; its bytes unchanged)
 * and the next command begins a new catalog; the reply's counts are 0 and "setAsidePath" names the file kept, absent
 * when the catalog is readable or missing and so left alone. */
QV_EXPORT qv_result_t qv_clear_ingest_runs_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_run_receipt_json(qv_context_t* ctx, const uint8_t* json, size_t len);
/* Replies with one JSON string whose text is the report document (decode twice). */
QV_EXPORT qv_result_t qv_report_data_for_run_json(qv_context_t* ctx, const uint8_t* json, size_t len);
QV_EXPORT qv_result_t qv_eject_volume_json(qv_context_t* ctx, const uint8_t* json, size_t len);

/* Video format of one file {"path"}: the format record, or the literal null. Needs no context. */
QV_EXPORT qv_result_t qv_mediainfo_video_format_json(const uint8_t* json, size_t len);

#ifdef __cplusplus
}
#endif

#endif
