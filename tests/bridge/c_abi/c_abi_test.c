/* Drives every entry point of the bridge from C, as an application would: the header must compile as C and
 * every call must follow the frame of the interface (context check, request check, decoding, envelope). */
#include "quivane_bridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static const uint8_t* bytes(const char* text) { return (const uint8_t*)text; }

/* True when `r` is a failure carrying exactly `envelope`; releases the buffer. */
static int fails_with(qv_result_t r, const char* envelope) {
    int ok = r.status == 1 && r.data == NULL && r.data_len == 0 && r.error != NULL && r.error_len == strlen(envelope) &&
             memcmp(r.error, envelope, r.error_len) == 0;
    if (!ok && r.error != NULL) fprintf(stderr, "got %.*s\n", (int)r.error_len, (const char*)r.error);
    qv_buffer_free(r.error, r.error_len);
    qv_buffer_free(r.data, r.data_len);
    return ok;
}

/* True when the call got past the frame: a success, or an error raised by the operation itself. */
static int reached_operation(qv_result_t r) {
    int ok;
    if (r.status == 0) {
        ok = r.error == NULL && r.error_len == 0 && (r.data == NULL) == (r.data_len == 0);
    } else {
        const char* frame_codes[] = {"{\"code\":\"null_context\"", "{\"code\":\"invalid_json\""};
        ok = r.status == 1 && r.data == NULL && r.error != NULL;
        for (int i = 0; ok && i < 2; ++i) {
            size_t n = strlen(frame_codes[i]);
            if (r.error_len >= n && memcmp(r.error, frame_codes[i], n) == 0) ok = 0;
        }
        if (!ok) fprintf(stderr, "got %.*s\n", (int)r.error_len, (const char*)r.error);
    }
    qv_buffer_free(r.data, r.data_len);
    qv_buffer_free(r.error, r.error_len);
    return ok;
}

typedef qv_result_t (*command_fn)(qv_context_t*, const uint8_t*, size_t);

struct command {
    const char* name;
    command_fn fn;
    const char* request;
};

int main(void) {
    const char* config =
        "{\"appSupportDir\":\"/nonexistent/qv-c-abi\",\"volumesRoot\":\"/nonexistent/qv-volumes\","
        "\"deviceWatchPollMillis\":250}";
    qv_context_t* ctx = qv_context_create(bytes(config), strlen(config));
    CHECK(ctx != NULL);
    if (ctx == NULL) return 1;

    const char* start =
        "{\"request\":{\"sessionId\":\"s1\",\"uiSlotId\":\"row-1\",\"sourcePath\":\"/nonexistent/card\","
        "\"destinationRoot\":\"/nonexistent/backup\",\"dateFolderOrganization\":{\"enabled\":false,"
        "\"selectedFormatPreset\":\"YYYY-MM-DD\",\"customFormat\":\"\"},\"projectId\":\"p\",\"camId\":\"A\","
        "\"camName\":\"A\",\"cardId\":\"A001\",\"cardSubfolder\":\"A001\",\"cardIdentity\":{},"
        "\"rememberCardsAutomatically\":false,\"filterPreset\":\"custom\",\"customExtensions\":[]}}";
    const char* preview =
        "{\"request\":{\"sourcePath\":\"/nonexistent/card\",\"destinationRoot\":\"/nonexistent/backup\","
        "\"dateFolderOrganization\":{\"enabled\":true,\"selectedFormatPreset\":\"YYYY-MM-DD\",\"customFormat\":\"\"},"
        "\"projectId\":\"p\",\"camId\":\"A\",\"camName\":\"A\",\"cardId\":\"A001\",\"cardSubfolder\":\"A001\","
        "\"cardIdentity\":{},\"rememberCardsAutomatically\":false,\"filterPreset\":\"recognized-media\","
        "\"customExtensions\":[]}}";
    const struct command commands[] = {
        {"start_ingest", qv_start_ingest_json, start},
        {"verify_run_destination", qv_verify_run_destination_json,
         "{\"request\":{\"sessionId\":\"s2\",\"uiSlotId\":\"row-2\",\"runId\":\"r\",\"destinationRoot\":\"/"
         "nonexistent\"}}"},
        {"preview_source", qv_preview_source_json, preview},
        {"list_devices", qv_list_devices_json, "{}"},
        {"list_destination_candidates", qv_list_destination_candidates_json, "{\"destinationRoot\":null}"},
        {"start_device_watch", qv_start_device_watch_json,
         "{\"request\":{\"destinationRoot\":\"/nonexistent\",\"projectId\":\"p\",\"filterPreset\":\"custom\","
         "\"customExtensions\":[]}}"},
        {"stop_device_watch", qv_stop_device_watch_json, "{}"},
        {"get_mirror_status", qv_get_mirror_status_json,
         "{\"request\":{\"projectId\":\"p\",\"destinationRoot\":\"/nonexistent\",\"cardId\":\"c\","
         "\"mirrorRoot\":\"/nonexistent/m\",\"displayName\":\"M\"}}"},
        {"get_destination_status", qv_get_destination_status_json, "{\"destinationRoot\":\"\"}"},
        {"destination_drive", qv_destination_drive_json, "{\"rootPath\":\"/nonexistent\"}"},
        {"list_ingest_runs", qv_list_ingest_runs_json, "{}"},
        {"clear_ingest_runs", qv_clear_ingest_runs_json, "{\"projectId\":\"p\"}"},
        {"run_receipt", qv_run_receipt_json, "{\"projectId\":\"p\",\"runId\":\"r\"}"},
        {"report_data_for_run", qv_report_data_for_run_json, "{\"runId\":\"r\"}"},
        {"eject_volume", qv_eject_volume_json, "{\"mountPath\":\"/nonexistent/card\"}"},
        {"cancel_session", qv_cancel_session_json, "{\"sessionId\":\"not-running\"}"},
    };
    const char* null_context = "{\"code\":\"null_context\",\"message\":\"bridge context pointer is null\"}";
    const char* null_json = "{\"code\":\"invalid_json\",\"message\":\"json pointer is null\"}";
    const char* empty = "{\"code\":\"invalid_json\",\"message\":\"EOF while parsing a value at line 1 column 0\"}";
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
        const struct command* c = &commands[i];
        fprintf(stderr, "%s\n", c->name);
        CHECK(fails_with(c->fn(NULL, NULL, 0), null_context)); /* the context is checked first */
        CHECK(fails_with(c->fn(NULL, bytes(c->request), strlen(c->request)), null_context));
        CHECK(fails_with(c->fn(ctx, NULL, 7), null_json));
        CHECK(fails_with(c->fn(ctx, bytes(""), 0), empty));
        /* The length is the only end marker: a request followed by garbage is cut off by its length. */
        char padded[2048];
        snprintf(padded, sizeof padded, "%s \n\t\r#garbage", c->request);
        CHECK(reached_operation(c->fn(ctx, bytes(padded), strlen(c->request) + 4)));
        CHECK(fails_with(c->fn(ctx, bytes(padded), strlen(padded)),
                         "{\"code\":\"invalid_json\",\"message\":\"trailing characters at line 2 column 3\"}"));
    }

    /* The two sessions started above end by events: the ingest's options are refused on its own thread, the
     * verification finds no such run. Their events interleave, so each session's final event is looked for. */
    const char* ingest_end =
        "{\"stream\":\"session\",\"payload\":{\"message\":\"custom filter requires at least one "
        "extension\",\"path\":\"\",\"reason\":\"invalid_filter\",\"sessionId\":\"s1\","
        "\"slotId\":\"row-1\",\"type\":\"failure\"}}";
    const char* verify_end =
        "\"path\":\"\",\"reason\":\"run_not_found\",\"sessionId\":\"s2\",\"slotId\":\"row-2\","
        "\"type\":\"failure\"}}";
    int ingest_ended = 0, verify_ended = 0;
    for (int polls = 0; polls < 120 && !(ingest_ended && verify_ended); ++polls) {
        qv_result_t next = qv_event_next_json(ctx, 250);
        CHECK(next.status == 0 && next.error == NULL && next.data != NULL);
        if (next.data != NULL) {
            if (next.data_len == strlen(ingest_end) && memcmp(next.data, ingest_end, next.data_len) == 0) {
                ++ingest_ended;
            }
            size_t tail = strlen(verify_end);
            if (next.data_len > tail && memcmp(next.data + next.data_len - tail, verify_end, tail) == 0) {
                ++verify_ended;
            }
        }
        qv_buffer_free(next.data, next.data_len);
    }
    CHECK(ingest_ended == 1);
    CHECK(verify_ended == 1);

    /* Stopping a watch that is not running succeeds without a reply. */
    qv_result_t stopped = qv_stop_device_watch_json(ctx, bytes("{}"), 2);
    CHECK(stopped.status == 0 && stopped.data == NULL && stopped.data_len == 0 && stopped.error == NULL);
    CHECK(fails_with(qv_stop_device_watch_json(ctx, bytes("{} x"), 4),
                     "{\"code\":\"invalid_json\",\"message\":\"trailing characters at line 1 column 4\"}"));

    /* Events: no event queued gives the no-event envelope at once (a fresh context: the sessions started above
     * are queueing theirs). */
    CHECK(fails_with(qv_event_next_json(NULL, 0), null_context));
    qv_context_t* quiet = qv_context_create(bytes(config), strlen(config));
    CHECK(quiet != NULL);
    qv_result_t event = qv_event_next_json(quiet, 0);
    const char* no_event = "{\"stream\":\"bridge\",\"payload\":{\"type\":\"noEvent\"}}";
    CHECK(event.status == 0 && event.error == NULL && event.data_len == strlen(no_event) &&
          memcmp(event.data, no_event, event.data_len) == 0);
    qv_buffer_free(NULL, 10);      /* nothing */
    qv_buffer_free(event.data, 0); /* nothing: the buffer is still the caller's */
    qv_buffer_free(event.data, event.data_len);
    qv_context_free(quiet);

    /* The probe needs no context. */
    CHECK(fails_with(qv_mediainfo_video_format_json(NULL, 3), null_json));
    CHECK(fails_with(qv_mediainfo_video_format_json(bytes("{}"), 2),
                     "{\"code\":\"invalid_json\",\"message\":\"missing field `path` at line 1 column 2\"}"));
    qv_result_t probed = qv_mediainfo_video_format_json(bytes("{\"path\":\"/nonexistent.mov\"}"), 27);
    CHECK(probed.status == 0 && probed.error == NULL && probed.data_len == 4 && memcmp(probed.data, "null", 4) == 0);
    qv_buffer_free(probed.data, probed.data_len);

    /* Shutdown any number of times; the handle stays usable until it is freed. */
    qv_context_shutdown(ctx);
    qv_context_shutdown(ctx);
    CHECK(reached_operation(qv_list_devices_json(ctx, bytes("{}"), 2)));
    qv_context_free(ctx);
    qv_context_shutdown(NULL);
    qv_context_free(NULL);

    /* Creation: no bytes at all takes the defaults; a NULL pointer with a length, or bad JSON, gives NULL. */
    qv_context_t* defaults = qv_context_create(NULL, 0);
    CHECK(defaults != NULL);
    qv_context_shutdown(defaults);
    qv_context_free(defaults);
    CHECK(qv_context_create(NULL, 5) == NULL);
    CHECK(qv_context_create(bytes("{"), 1) == NULL);
    CHECK(qv_context_create(bytes("{\"deviceWatchPollMillis\":-1}"), 28) == NULL);
    CHECK(qv_context_create(bytes("{\"deviceWatchPollMillis\":2.5}"), 29) == NULL);

    /* Without HOME and XDG_DATA_HOME there is no default folder; a configured one still works. */
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    CHECK(qv_context_create(NULL, 0) == NULL);
    const char* blank = "{\"appSupportDir\":\"  \"}";
    CHECK(qv_context_create(bytes(blank), strlen(blank)) == NULL);
    const char* given = "{\"appSupportDir\":\"/q\"}";
    qv_context_t* configured = qv_context_create(bytes(given), strlen(given));
    CHECK(configured != NULL);
    qv_context_free(configured);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
