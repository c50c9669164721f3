/*
 * Checks how `decode_request<T>` turns JSON text into request records. The main focus is the exact
 * fault text and line/column position of each malformed input, and how defaults, absent versus
 * empty values, unknown keys, nesting depth and unsigned number bounds come out. `start_request`
 * builds one complete flat start body and `wrapped` nests it under `"request"`. Several expected
 * columns are computed from those helpers' lengths rather than written out. `fault_of` reduces a
 * decode to its message, so a table of inputs can be checked against exact strings.
 */
#include "bridge/src/dto/requests.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quivane::bridge;

namespace {

// A complete start request body; `extra` is spliced in before the closing brace.
std::string start_request(const std::string& extra = "") {
    // The body deliberately stops after `"customExtensions":[]` without a closing brace, so
    // `extra` must begin with a comma to stay valid JSON. With the default empty `extra`, the
    // result is a closed object of length S, and a fault at its closing brace is reported at
    // column S.
    return R"({"sessionId":"s1","uiSlotId":"row-1","sourcePath":"/media/u/CARD","destinationRoot":"/backup",)"
           R"("dateFolderOrganization":{"enabled":true,"selectedFormatPreset":"YYYY-MM-DD","customFormat":""},)"
           R"("projectId":"p","camId":"A","camName":"Cam A","cardId":"A001","cardSubfolder":"A001",)"
           R"("cardIdentity":{},"rememberCardsAutomatically":false,"filterPreset":"recognized-media",)"
           R"("customExtensions":[])" +
           extra + "}";
}

// Adds 11 characters in front and 1 behind. A wrapped start body is therefore S + 12 long, and its
// inner closing brace sits at column S + 11.
std::string wrapped(const std::string& request) { return R"({"request":)" + request + "}"; }

template <class T>
std::string fault_of(const std::string& json) {
    // The decode result is tested for truth and then read through `error()`, so each failure
    // carries both a code and a message.
    auto decoded = decode_request<T>(json);
    // Returning a marker instead of an empty string means an input that wrongly decodes compares
    // unequal to every expected message in the tables.
    if (decoded) return "<decoded>";
    // Every decode failure, whether syntax, type, missing field or depth, is expected to carry the
    // same `invalid_json` code; only the message tells them apart.
    EXPECT_EQ(decoded.error().code, "invalid_json");
    return decoded.error().message;
}

}  // namespace

// Positions are 1-based and point at the last character read when the fault was found, such as the
// end of a bad token or the closing brace of an incomplete object.
TEST(RequestDecoding, MalformedRequestsFailWithTheirExactMessages) {
    struct Case {
        std::string json;
        std::string message;
    };
    // Worked columns for extras appended to a wrapped body of length L: the extra's comma lands at
    // column L-1. For `,"camId":"A"` the duplicate key's closing quote is at L+6. For
    // `,"includeCamFolder":null` the `l` ending `null` is at L+22. The depth case fails at column
    // 133, the 128th `[` after the five-character `{"x":`.
    const Case cases[] = {
        // Frame: empty input, white space only, trailing characters.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        // The top-level value must be the record's object.
        {"[]", "invalid type: sequence, expected struct StartIngestArgs at line 1 column 1"},
        {R"("start")", "invalid type: string \"start\", expected struct StartIngestArgs at line 1 column 7"},
        {"null", "invalid type: null, expected struct StartIngestArgs at line 1 column 4"},
        {"12", "invalid type: integer `12`, expected struct StartIngestArgs at line 1 column 2"},
        {"{}", "missing field `request` at line 1 column 2"},
        // A flat start request: its keys are unknown to the wrapper, so only "request" is missing.
        {start_request(), "missing field `request` at line 1 column " + std::to_string(start_request().size())},
        {R"({"request":5})", "invalid type: integer `5`, expected struct StartIngestRequestDto at line 1 column 12"},
        {"{\n  \"request\": true\n}",
         "invalid type: boolean `true`, expected struct StartIngestRequestDto at line 2 column 17"},
        // Record rules inside the request.
        {wrapped(start_request(R"(,"camId":"A")")),
         "duplicate field `camId` at line 1 column " + std::to_string(wrapped(start_request()).size() + 6)},
        {wrapped(start_request(R"(,"includeCamFolder":null)")),
         "invalid type: null, expected a boolean at line 1 column " +
             std::to_string(wrapped(start_request()).size() + 22)},
        {wrapped(start_request(R"(,"ascMhlDitModeEnabled":"yes")")),
         "invalid type: string \"yes\", expected a boolean at line 1 column " +
             std::to_string(wrapped(start_request()).size() + 27)},
        {wrapped(R"({"sessionId":1})"), "invalid type: integer `1`, expected a string at line 1 column 25"},
        {wrapped(R"({"sessionId":"s","customExtensions":"mov"})"),
         "invalid type: string \"mov\", expected a sequence at line 1 column 52"},
        {wrapped(R"({"customExtensions":["mov",2]})"),
         "invalid type: integer `2`, expected a string at line 1 column 39"},
        {wrapped(R"({"destinationVolumes":[5]})"),
         "invalid type: integer `5`, expected struct DestinationVolumeDto at line 1 column 35"},
        {wrapped(R"({"destinationVolumes":[{"role":"primary"}]})"), "missing field `volumeName` at line 1 column 52"},
        {wrapped(R"({"cardIdentity":{"volumeUuid":7}})"),
         "invalid type: integer `7`, expected a string at line 1 column 42"},
        {wrapped(R"({"dateFolderOrganization":{"enabled":null}})"),
         "invalid type: null, expected a boolean at line 1 column 52"},
        // Missing keys are named in key order: sessionId before everything else.
        {wrapped("{}"), "missing field `sessionId` at line 1 column 13"},
        {wrapped(R"({"cardIdentity":{}})"), "missing field `sessionId` at line 1 column 30"},
        // Deep nesting of an unknown value is refused, not followed.
        {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 133"},
        // Syntax faults.
        {R"({"request" 1})", "expected `:` at line 1 column 12"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"a":[1,2})", "expected `,` or `]` at line 1 column 10"},
        {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
        {R"({"a":[1)", "EOF while parsing a list at line 1 column 7"},
        {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"a":"\u12G4"})", "invalid escape at line 1 column 11"},
        {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":01})", "invalid number at line 1 column 7"},
        {R"({"a":-})", "invalid number at line 1 column 7"},
        {R"({"a":1.})", "invalid number at line 1 column 8"},
        {R"({"a":tru})", "expected ident at line 1 column 9"},
        {R"({"a":x})", "expected value at line 1 column 6"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"a\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 8"},
        {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 12"},
    };
    // The input is streamed into each failure so a wrong entry in the table can be found among the
    // many cases.
    for (const auto& c : cases) {
        EXPECT_EQ(fault_of<StartIngestArgs>(c.json), c.message) << c.json;
    }
}

TEST(RequestDecoding, StartRequestTakesDefaultsAndKeepsAbsentApartFromEmpty) {
    // `catalogPath` is sent as null and `destinationVolumes` as an empty array, so one decode
    // shows both "absent" and "present but empty".
    auto args =
        decode_request<StartIngestArgs>(wrapped(start_request(R"(,"catalogPath":null,"destinationVolumes":[])")));
    // The streamed message is evaluated only if the assertion fails, so `error()` is never read
    // from a successful result.
    ASSERT_TRUE(args) << args.error().message;
    const auto& r = args->request;
    EXPECT_EQ(r.session_id, "s1");
    EXPECT_EQ(r.ui_slot_id, "row-1");
    // None of these four flags appears in the body, so the values seen here are the record's
    // defaults: both folder flags on, DIT mode and sidecar copying off.
    EXPECT_TRUE(r.include_cam_folder);
    EXPECT_TRUE(r.include_card_folder);
    EXPECT_FALSE(r.asc_mhl_dit_mode_enabled);
    EXPECT_FALSE(r.copy_camera_sidecar_files);
    EXPECT_FALSE(r.catalog_path.has_value());
    ASSERT_TRUE(r.destination_volumes.has_value());
    EXPECT_TRUE(r.destination_volumes->empty());
    EXPECT_FALSE(r.backup_destination.has_value());
    EXPECT_FALSE(r.source_volume.has_value());
    // An empty `cardIdentity` object decodes to a default-constructed identity, which needs the
    // equality operator the test relies on.
    EXPECT_EQ(r.card_identity, CardIdentityDto{});
    EXPECT_TRUE(r.custom_extensions.empty());
    EXPECT_TRUE(r.date_folder_organization.enabled);
    EXPECT_EQ(r.date_folder_organization.selected_format_preset, "YYYY-MM-DD");
}

TEST(RequestDecoding, PreviewRequestCarriesDitModeAndSidecarCopying) {
    // The start request's keys, read as a preview: its session keys are ignored, its copy settings are the plan's.
    auto with = decode_request<PreviewSourceArgs>(
        wrapped(start_request(R"(,"ascMhlDitModeEnabled":true,"copyCameraSidecarFiles":true)")));
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_TRUE(with->request.asc_mhl_dit_mode_enabled);
    EXPECT_TRUE(with->request.copy_camera_sidecar_files);
    auto without = decode_request<PreviewSourceArgs>(wrapped(start_request("")));
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_FALSE(without->request.asc_mhl_dit_mode_enabled);
    EXPECT_FALSE(without->request.copy_camera_sidecar_files);
}

TEST(RequestDecoding, StartRequestWithEveryKeyPresent) {
    const std::string extra =
        R"(,"mirrorDestination":{"displayName":" Backup ","rootPath":"/mnt/b","volumeUuid":null},)"
        R"("destinationVolumes":[{"role":"primary","volumeName":"RAID","rootPath":"/backup"}],)"
        R"("sourceVolume":{"volumeName":"CARD","rootPath":"/media/u/CARD"},"ascMhlDitModeEnabled":true,)"
        R"("copyCameraSidecarFiles":true,"catalogPath":"/elsewhere.sqlite3","includeCamFolder":false,)"
        R"("includeCardFolder":false,"camDisplay":"","cardDisplay":"Card \u00e9\ud83d\ude00")";
    std::string body = start_request(extra);
    // 17 is the length of `"cardIdentity":{}`, which is replaced in place so the key stays at the
    // same spot in key order.
    body.replace(
        body.find(R"("cardIdentity":{})"), 17,
        R"("cardIdentity":{"volumeUuid":"U","volumeSerial":"S","fingerprint":"F","volumeName":"N","filesystem":"exfat"})");
    auto args = decode_request<StartIngestArgs>(wrapped(body));
    ASSERT_TRUE(args) << args.error().message;
    const auto& r = args->request;
    ASSERT_TRUE(r.backup_destination);
    EXPECT_EQ(r.backup_destination->display_name, " Backup ");
    EXPECT_EQ(r.backup_destination->root_path, "/mnt/b");
    EXPECT_FALSE(r.backup_destination->volume_uuid);
    ASSERT_EQ(r.destination_volumes->size(), 1u);
    EXPECT_EQ((*r.destination_volumes)[0].volume_name, "RAID");
    EXPECT_EQ(r.source_volume->root_path, "/media/u/CARD");
    EXPECT_TRUE(r.asc_mhl_dit_mode_enabled);
    EXPECT_TRUE(r.copy_camera_sidecar_files);
    EXPECT_EQ(r.catalog_path, "/elsewhere.sqlite3");
    EXPECT_FALSE(r.include_cam_folder);
    EXPECT_FALSE(r.include_card_folder);
    EXPECT_EQ(r.cam_display, "");
    EXPECT_EQ(r.card_display, "Card \xC3\xA9\xF0\x9F\x98\x80");
    // The aggregate initialiser lists the identity's fields in declaration order: uuid, serial,
    // fingerprint, name, filesystem.
    EXPECT_EQ(r.card_identity, (CardIdentityDto{"U", "S", "F", "N", "exfat"}));
}

TEST(RequestDecoding, UnknownKeysOfAnyShapeAreIgnoredEverywhere) {
    // The junk names `"x"` twice and holds a string with an escaped quote and `]}` inside, so a
    // skipper that counted brackets within strings would end early. Duplicate unknown keys are
    // accepted, unlike a duplicate known key such as `camId`.
    const std::string junk = R"("x":{"deep":[1,-2.5e3,true,null,{"k":"\"]}"}]},"x":[],)";
    std::string body = start_request();
    // Inserting at index 1 puts the junk just after the opening brace; its trailing comma keeps
    // the object valid.
    body.insert(1, junk);
    body.replace(body.find(R"("cardIdentity":{})"), 17, R"("cardIdentity":{)" + junk + R"("volumeName":"N"})");
    // The last junk copy drops its trailing comma so it can close the outer object.
    const std::string json = "{" + junk + R"("request":)" + body + "," + junk.substr(0, junk.size() - 1) + "}";
    auto args = decode_request<StartIngestArgs>(json);
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(args->request.card_identity.volume_name, "N");

    // A value nested as deep as allowed is still skipped.
    const std::string deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // The outer object plus 127 arrays makes 128 levels, which still decodes; the 200-level case
    // in the first table fails at its 129th level.
    EXPECT_TRUE(decode_request<StopDeviceWatchArgs>(deep));
}

TEST(RequestDecoding, FlatRecordsAndTheStopRequest) {
    EXPECT_TRUE(decode_request<StopDeviceWatchArgs>("{}"));
    EXPECT_TRUE(decode_request<StopDeviceWatchArgs>(" {\"anything\":[1,2]} \r\n\t"));
    EXPECT_EQ(fault_of<StopDeviceWatchArgs>("[]"),
              "invalid type: sequence, expected struct StopDeviceWatchArgs at line 1 column 1");
    // A lone `?` cannot start any JSON value, so the fault is at column 1.
    EXPECT_EQ(fault_of<StopDeviceWatchArgs>("?"), "expected value at line 1 column 1");
    // `n` starts the `null` literal, so reading fails at the `o` in column 2.
    EXPECT_EQ(fault_of<StopDeviceWatchArgs>("not json"), "expected ident at line 1 column 2");
    // A complete first value followed by anything other than white space fails at the first extra
    // character.
    EXPECT_EQ(fault_of<StopDeviceWatchArgs>("{} x"), "trailing characters at line 1 column 4");
    EXPECT_EQ(fault_of<StopDeviceWatchArgs>("{}{}"), "trailing characters at line 1 column 3");

    auto devices = decode_request<ListDevicesArgs>("{}");
    ASSERT_TRUE(devices);
    // A missing `destinationRoot` key decodes as an absent optional rather than as a failure.
    EXPECT_FALSE(devices->destination_root);

    auto runs = decode_request<ListIngestRunsArgs>(R"({"projectId":""})");
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->project_id, "");  // an empty text is a value, not "all projects"

    // Missing fields are reported at the closing brace of the object that lacks them; in
    // `{"runId":"r"}` that brace is column 13.
    EXPECT_EQ(fault_of<RunReceiptArgs>("{}"), "missing field `projectId` at line 1 column 2");
    EXPECT_EQ(fault_of<RunReceiptArgs>(R"({"runId":"r"})"), "missing field `projectId` at line 1 column 13");
    EXPECT_EQ(fault_of<EjectVolumeArgs>(R"({"mountPath":null})"),
              "invalid type: null, expected a string at line 1 column 17");
    EXPECT_EQ(fault_of<MediaInfoVideoFormatArgs>("{}"), "missing field `path` at line 1 column 2");
    // Column 55 is the inner request object's closing brace; the wrapper's brace follows at 56.
    EXPECT_EQ(fault_of<VerifyRunDestinationArgs>(R"({"request":{"sessionId":"s","uiSlotId":"u","runId":"r"}})"),
              "missing field `destinationRoot` at line 1 column 55");
    EXPECT_EQ(fault_of<PreviewSourceArgs>(R"({"request":{"rememberCardsAutomatically":true}})"),
              "missing field `sourcePath` at line 1 column 46");
}

TEST(RequestDecoding, MissingRequiredKeysAreNamedInKeyOrder) {
    // The body is taken by value, and only the first occurrence of the text is erased.
    auto without = [](std::string body, const std::string& key_and_value) {
        const auto at = body.find(key_and_value);
        body.erase(at, key_and_value.size());
        return body;
    };
    // Both camName and filterPreset gone: camName comes first in key order.
    std::string body =
        without(without(start_request(), R"("camName":"Cam A",)"), R"("filterPreset":"recognized-media",)");
    // Column `size()-1` is the inner request object's closing brace. When both `camName` and
    // `filterPreset` are missing, only the earlier one in key order is named.
    EXPECT_EQ(fault_of<StartIngestArgs>(wrapped(body)),
              "missing field `camName` at line 1 column " + std::to_string(wrapped(body).size() - 1));
    body = without(start_request(), R"("rememberCardsAutomatically":false,)");
    EXPECT_EQ(fault_of<StartIngestArgs>(wrapped(body)), "missing field `rememberCardsAutomatically` at line 1 column " +
                                                            std::to_string(wrapped(body).size() - 1));
    body = without(start_request(), R"("cardIdentity":{},)");
    EXPECT_EQ(fault_of<StartIngestArgs>(wrapped(body)),
              "missing field `cardIdentity` at line 1 column " + std::to_string(wrapped(body).size() - 1));
}

TEST(RequestDecoding, ContextConfigurationNumbers) {
    struct Case {
        std::string json;
        std::optional<std::uint64_t> millis;
        std::string fault;  // empty: decodes
    };
    // The 20-digit maximum still fits in `uint64_t`, while one more overflows and is read as a
    // float, so the fault is a type fault. `1e3` is refused although its value is integral,
    // because exponent syntax makes it a float. `1e999` fails earlier as out of range.
    const Case cases[] = {
        {R"({"deviceWatchPollMillis":0})", 0, ""},
        {R"({"deviceWatchPollMillis":250})", 250, ""},
        {R"({"deviceWatchPollMillis":18446744073709551615})", UINT64_MAX, ""},
        {R"({"deviceWatchPollMillis":null})", std::nullopt, ""},
        {R"({"deviceWatchPollMillis":-1})", {}, "invalid value: integer `-1`, expected u64 at line 1 column 27"},
        {R"({"deviceWatchPollMillis":2.5})",
         {},
         "invalid type: floating point `2.5`, expected u64 at line 1 column 28"},
        {R"({"deviceWatchPollMillis":1e3})",
         {},
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 28"},
        {R"({"deviceWatchPollMillis":18446744073709551616})",
         {},
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 45"},
        {R"({"deviceWatchPollMillis":"1000"})", {}, "invalid type: string \"1000\", expected u64 at line 1 column 31"},
        {R"({"deviceWatchPollMillis":1e999})", {}, "number out of range at line 1 column 30"},
    };
    for (const auto& c : cases) {
        auto config = decode_request<BridgeContextConfig>(c.json);
        // An empty fault text marks a case expected to decode; a JSON null yields an empty
        // optional rather than zero.
        if (c.fault.empty()) {
            ASSERT_TRUE(config) << c.json << ": " << config.error().message;
            EXPECT_EQ(config->device_watch_poll_millis, c.millis) << c.json;
        } else {
            ASSERT_FALSE(config) << c.json;
            EXPECT_EQ(config.error().message, c.fault);
        }
    }
}
