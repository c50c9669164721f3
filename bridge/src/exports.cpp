// The twenty-one C entry points. Each checks its context, then its request pointer, then decodes the request, and
// only then runs its operation. No exception leaves an entry point: an error value becomes the error envelope,
// and anything else is an internal fault that ends the process.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <string_view>

#include "bridge/include/quivane_bridge.h"
#include "bridge/src/abi.hpp"
#include "bridge/src/commands.hpp"
#include "bridge/src/context.hpp"
#include "bridge/src/device_watch.hpp"
#include "bridge/src/dto/requests.hpp"
#include "bridge/src/mediainfo.hpp"
#include "bridge/src/session.hpp"

using namespace quivane::bridge;

// The block a handle points to: one counted reference to the context's shared state.
struct qv_context {
    // Held by value; the caller owns the block from qv_context_create until qv_context_free
    // deletes it.
    BridgeContext context;
};

namespace {

// Writes the text to standard error and aborts: no destructor runs and the caller gets no reply.
[[noreturn]] void internal_fault(const char* what) noexcept {
    std::fprintf(stderr, "quivane bridge: internal fault: %s\n", what);
    std::abort();
}

// Every entry point runs its body here so no exception unwinds into the C caller; any throw, of
// any type, ends the process through internal_fault.
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        internal_fault(e.what());
    } catch (...) {
        internal_fault("unknown exception");
    }
}

// Views the caller's bytes without copying; the view is valid only during the call and holds
// exactly len bytes, embedded zeros included.
std::string_view request_bytes(const std::uint8_t* json, std::size_t len) {
    return {reinterpret_cast<const char*>(json), len};
}

template <class T>
qv_result_t respond(const std::expected<T, BridgeError>& outcome) {
    // An error becomes the error envelope; an operation returning void answers success with no
    // reply, and any other value is written as JSON.
    if (!outcome) return failure(outcome.error());
    if constexpr (std::is_void_v<T>) {
        return success_no_reply();
    } else {
        return success_json(*outcome);
    }
}

// The frame of every command with a context: null context, null request, decoding, then `op`.
template <class Args, class Op>
qv_result_t context_command(qv_context_t* ctx, const std::uint8_t* json, std::size_t len, Op op) {
    return guarded([&] {
        // The checks run in this order, so a call with both pointers null reports null_context,
        // and a request that does not decode is refused before op runs.
        if (ctx == nullptr) return failure(BridgeError::null_context());
        if (json == nullptr) return failure(BridgeError::null_json());
        auto args = decode_request<Args>(request_bytes(json, len));
        if (!args) return failure(args.error());
        // op takes the context and the decoded args, so a command function of that shape is passed
        // directly, as list_devices is below.
        return respond(op(ctx->context, *args));
    });
}

}  // namespace

extern "C" {

qv_context_t* qv_context_create(const std::uint8_t* json, std::size_t len) {
    return guarded([&]() -> qv_context_t* {
        BridgeContextConfig config;
        // A null pointer with length 0 means a default config with every optional field empty;
        // null with any other length gives no context.
        if (json == nullptr) {
            if (len != 0) return nullptr;  // "json pointer is null", not reported to the caller
        } else {
            auto decoded = decode_request<BridgeContextConfig>(request_bytes(json, len));
            // Every failure, decoding or creation, returns a null handle and the error text is
            // dropped.
            if (!decoded) return nullptr;
            config = std::move(*decoded);
        }
        auto context = BridgeContext::create(config, ContextEnvironment::from_process());
        if (!context) return nullptr;
        // Ownership passes to the caller; only qv_context_free deletes it.
        return new qv_context{std::move(*context)};
    });
}

void qv_context_shutdown(qv_context_t* ctx) {
    guarded([&] {
        // Shutdown does not free the handle; its result is discarded.
        if (ctx != nullptr) (void)ctx->context.shutdown();
    });
}

void qv_context_free(qv_context_t* ctx) {
    guarded([&] {
        if (ctx == nullptr) return;
        (void)ctx->context.shutdown();
        delete ctx;
    });
}

// Needs no context: the pointer and length of a buffer from an earlier result go straight to
// release_buffer.
void qv_buffer_free(const std::uint8_t* ptr, std::size_t len) { release_buffer(ptr, len); }

qv_result_t qv_event_next_json(qv_context_t* ctx, std::uint32_t timeout_ms) {
    return guarded([&] {
        if (ctx == nullptr) return failure(BridgeError::null_context());
        auto& inner = *ctx->context.inner();
        // A catalog set aside and started anew, whichever call of the process found it, is told once, through the
        // events of a context that uses it.
        for (const quivane::CatalogSetAside& notice : quivane::take_catalog_set_aside_notices(inner.catalog_path)) {
            inner.events.push(catalog_set_aside_envelope(notice));
        }
        // Because the notices are pushed before waiting, one found now is returned by this call
        // when nothing older is queued. A timeout of 0 does not wait; the largest, 4294967295 ms,
        // is about 49.7 days.
        auto envelope = inner.events.next(std::chrono::milliseconds(timeout_ms));
        // No event in time is still a success: the caller gets a bridge envelope of type noEvent,
        // not an error.
        return success_text(envelope_json(envelope ? *envelope : bridge_no_event_envelope()));
    });
}

qv_result_t qv_start_ingest_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<StartIngestArgs>(
        ctx, json, len, [](BridgeContext& c, const StartIngestArgs& a) { return session::start_ingest(c, a.request); });
}

qv_result_t qv_verify_run_destination_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<VerifyRunDestinationArgs>(ctx, json, len,
                                                     [](BridgeContext& c, const VerifyRunDestinationArgs& a) {
                                                         return session::verify_run_destination(c, a.request);
                                                     });
}

qv_result_t qv_cancel_session_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<CancelSessionArgs>(ctx, json, len, [](BridgeContext& c, const CancelSessionArgs& a) {
        // Only the session id is needed; the cancel goes straight to the context's shared state.
        return c.inner()->cancel_session(a.session_id);
    });
}

qv_result_t qv_preview_source_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<PreviewSourceArgs>(ctx, json, len, [](BridgeContext& c, const PreviewSourceArgs& a) {
        return commands::preview_source(c, a.request);
    });
}

qv_result_t qv_list_devices_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    // Both listing commands decode the same ListDevicesArgs and differ only in the command
    // function.
    return context_command<ListDevicesArgs>(ctx, json, len, commands::list_devices);
}

qv_result_t qv_list_destination_candidates_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<ListDevicesArgs>(ctx, json, len, commands::list_destination_candidates);
}

qv_result_t qv_start_device_watch_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<StartDeviceWatchArgs>(ctx, json, len, [](BridgeContext& c, const StartDeviceWatchArgs& a) {
        return device_watch::start_device_watch(c, a.request);
    });
}

qv_result_t qv_stop_device_watch_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    // The request carries nothing used, but it must still be non-null and decode as an object.
    return context_command<StopDeviceWatchArgs>(
        ctx, json, len, [](BridgeContext& c, const StopDeviceWatchArgs&) { return c.stop_device_watch(); });
}

qv_result_t qv_get_mirror_status_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<BackupStatusArgs>(ctx, json, len, [](BridgeContext& c, const BackupStatusArgs& a) {
        return commands::get_backup_status(c, a.request);
    });
}

qv_result_t qv_get_destination_status_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<DestinationStatusArgs>(ctx, json, len, commands::destination_status);
}

qv_result_t qv_destination_drive_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<DestinationDriveArgs>(ctx, json, len, commands::destination_drive);
}

qv_result_t qv_list_ingest_runs_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<ListIngestRunsArgs>(ctx, json, len, commands::list_ingest_runs);
}

qv_result_t qv_clear_ingest_runs_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<ClearIngestRunsArgs>(ctx, json, len, commands::clear_ingest_runs);
}

qv_result_t qv_run_receipt_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<RunReceiptArgs>(ctx, json, len, commands::run_receipt);
}

qv_result_t qv_report_data_for_run_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<ReportDataForRunArgs>(ctx, json, len, commands::report_data_for_run);
}

qv_result_t qv_eject_volume_json(qv_context_t* ctx, const std::uint8_t* json, std::size_t len) {
    return context_command<EjectVolumeArgs>(ctx, json, len, commands::eject_volume);
}

qv_result_t qv_mediainfo_video_format_json(const std::uint8_t* json, std::size_t len) {
    // The only entry point with no context: it checks the request pointer, decodes, then asks
    // mediainfo.
    return guarded([&] {
        if (json == nullptr) return failure(BridgeError::null_json());
        auto args = decode_request<MediaInfoVideoFormatArgs>(request_bytes(json, len));
        if (!args) return failure(args.error());
        return respond(mediainfo::video_format(*args));
    });
}

}  // extern "C"
