/*
 * Reads each bridge request record from JSON through a JsonReader. Every record's `read` builds a
 * compile-time table of FieldSpec entries (key, presence, member reader) and hands it to
 * `read_record` with the record's name. Each member reader is generated by `field<Member>`, which
 * picks how to read from the member's type through `read_value`; records nested in others are read
 * by their own `read`. The start and preview requests share one block of card, layout and filter
 * keys, spliced into their tables by `join_fields`. After the read, the path members listed for a
 * record are turned from the escaped form into their real bytes.
 */
#include "bridge/src/dto/requests.hpp"

#include "bridge/src/text.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace quivane::bridge {

namespace {

// Lets `read_value` pick the null-or-value branch for any `std::optional` member.
template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
// Lets `read_value` pick the array branch for any `std::vector` member.
template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};

// One value of a record member's type.
template <class V>
V read_value(JsonReader& r) {
    // The branches test exact types, so a member of any other type, such as a std::int64_t or
    // std::uint32_t, falls to the last branch and compiles only if that type has a static `read`.
    if constexpr (std::is_same_v<V, std::string>) {
        return r.read_string();
    } else if constexpr (std::is_same_v<V, bool>) {
        return r.read_bool();
    } else if constexpr (std::is_same_v<V, std::uint64_t>) {
        return r.read_u64();
    } else if constexpr (IsOptional<V>::value) {
        // A JSON null gives an empty optional; anything else is read as the inner type, so an
        // optional list such as "sourcePaths" takes either null or an array.
        if (r.take_null()) return std::nullopt;
        return read_value<typename V::value_type>(r);
    } else if constexpr (IsVector<V>::value) {
        // Elements are read with the element type's own branch, so a list of records reads each
        // one with its `read`.
        V out;
        r.begin_array("a sequence");
        bool first = true;
        while (r.next_element(first))
            out.push_back(read_value<typename V::value_type>(r));
        return out;
    } else {
        return V::read(r);  // a nested record
    }
}

// Splits a pointer-to-member type into its class and member type: `&CardIdentityDto::volume_uuid`
// has type `std::optional<std::string> CardIdentityDto::*`, giving Record CardIdentityDto and
// Value std::optional<std::string>.
template <class P>
struct MemberOf;
template <class T, class V>
struct MemberOf<V T::*> {
    using Record = T;
    using Value = V;
};

// `Record` may be the member's own record or one derived from it.
template <class Record, auto Member>
void read_member(JsonReader& r, Record& out) {
    // A pointer to a base record's member applies to a derived object too, which is how the shared
    // card fields fill a StartIngestRequestDto or PreviewRequestDto.
    out.*Member = read_value<typename MemberOf<decltype(Member)>::Value>(r);
}

// Record defaults to the member's own class; `card_plan_fields` passes the derived request type
// explicitly so a CardPlanRequestFields member yields a FieldSpec of that request. Each member
// gets its own `read_member` instantiation, so the table holds a plain function pointer and can be
// constexpr.
template <auto Member, class Record = typename MemberOf<decltype(Member)>::Record>
constexpr FieldSpec<Record> field(std::string_view key, Presence presence) {
    return {key, presence, &read_member<Record, Member>};
}

// Concatenates the arrays at compile time, keeping their order; the result's size is the sum of
// theirs, 2 + 17 + 5 = 24 for the start request and 17 + 3 = 20 for the preview.
template <class T, std::size_t... N>
constexpr auto join_fields(const std::array<FieldSpec<T>, N>&... parts) {
    std::array<FieldSpec<T>, (N + ...)> out{};
    // The comma fold runs left to right: each part is copied at offset `i`, then `i` moves on by
    // that part's length.
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + i), i += N), ...);
    return out;
}

// Short names to keep the field tables readable.
constexpr auto kRequired = Presence::Required;
constexpr auto kOptional = Presence::Optional;
constexpr auto kTrue = Presence::DefaultTrue;
constexpr auto kFalse = Presence::DefaultFalse;

// A folder's path as a request names it, in the escaped form the engine lists paths in (a drive mounted at a folder
// whose name is not UTF-8, or holds an invisible mark): its real bytes, as a card's path is read.
void decode_path(std::string& path) { path = requested_path(path).native(); }
// An absent path stays absent; only a given one is converted.
void decode_path(std::optional<std::string>& path) {
    if (path) decode_path(*path);
}
// Takes the request by value and returns it with "destinationRoot" and, only when a backup
// destination was given, its "rootPath" converted. Any T passed needs both `destination_root` and
// `backup_destination` members.
template <class T>
T with_backup_root_decoded(T request) {
    decode_path(request.destination_root);
    if (request.backup_destination) decode_path(request.backup_destination->root_path);
    return request;
}

// The keys of the shared card, layout and filter fields, in their order, for a record derived from them.
template <class T>
constexpr std::array<FieldSpec<T>, 17> card_plan_fields() {
    using S = CardPlanRequestFields;
    // The order here is the order of these keys in every record built from them; the 17 of the
    // return type counts these entries.
    return {
        field<&S::source_path, T>("sourcePath", kRequired),
        field<&S::destination_root, T>("destinationRoot", kRequired),
        field<&S::date_folder_organization, T>("dateFolderOrganization", kRequired),
        field<&S::catalog_path, T>("catalogPath", kOptional),
        field<&S::project_id, T>("projectId", kRequired),
        field<&S::cam_id, T>("camId", kRequired),
        field<&S::cam_name, T>("camName", kRequired),
        field<&S::card_id, T>("cardId", kRequired),
        field<&S::card_subfolder, T>("cardSubfolder", kRequired),
        field<&S::include_cam_folder, T>("includeCamFolder", kTrue),
        field<&S::include_card_folder, T>("includeCardFolder", kTrue),
        field<&S::cam_display, T>("camDisplay", kOptional),
        field<&S::card_display, T>("cardDisplay", kOptional),
        field<&S::card_identity, T>("cardIdentity", kRequired),
        field<&S::remember_cards_automatically, T>("rememberCardsAutomatically", kRequired),
        field<&S::filter_preset, T>("filterPreset", kRequired),
        field<&S::custom_extensions, T>("customExtensions", kRequired),
    };
}

}  // namespace

// Every key is optional here, so an empty object reads as an identity with nothing set.
CardIdentityDto CardIdentityDto::read(JsonReader& r) {
    using T = CardIdentityDto;
    // A function-local static constexpr table is built at compile time and shared by every call.
    static constexpr std::array kFields = {
        field<&T::volume_uuid>("volumeUuid", kOptional),  field<&T::volume_serial>("volumeSerial", kOptional),
        field<&T::fingerprint>("fingerprint", kOptional), field<&T::volume_name>("volumeName", kOptional),
        field<&T::filesystem>("filesystem", kOptional),
    };
    return read_record(r, "CardIdentityDto", kFields);
}

DateFolderOrganizationDto DateFolderOrganizationDto::read(JsonReader& r) {
    using T = DateFolderOrganizationDto;
    static constexpr std::array kFields = {
        field<&T::enabled>("enabled", kRequired),
        field<&T::selected_format_preset>("selectedFormatPreset", kRequired),
        field<&T::custom_format>("customFormat", kRequired),
    };
    return read_record(r, "DateFolderOrganizationDto", kFields);
}

DestinationVolumeDto DestinationVolumeDto::read(JsonReader& r) {
    using T = DestinationVolumeDto;
    static constexpr std::array kFields = {
        field<&T::role>("role", kRequired),
        field<&T::volume_name>("volumeName", kRequired),
        field<&T::root_path>("rootPath", kRequired),
        field<&T::volume_uuid>("volumeUuid", kOptional),
    };
    return read_record(r, "DestinationVolumeDto", kFields);
}

SourceVolumeDto SourceVolumeDto::read(JsonReader& r) {
    using T = SourceVolumeDto;
    static constexpr std::array kFields = {
        field<&T::volume_name>("volumeName", kRequired),
        field<&T::root_path>("rootPath", kRequired),
    };
    return read_record(r, "SourceVolumeDto", kFields);
}

// Read through the "mirrorDestination" key of the start and preview requests, where its "rootPath"
// is converted afterwards.
BackupDestinationDto BackupDestinationDto::read(JsonReader& r) {
    using T = BackupDestinationDto;
    static constexpr std::array kFields = {
        field<&T::display_name>("displayName", kRequired),
        field<&T::root_path>("rootPath", kRequired),
        field<&T::volume_uuid>("volumeUuid", kOptional),
        field<&T::relative_path>("relativePath", kOptional),
    };
    // The wire's own name for the record, in its error texts.
    return read_record(r, "MirrorDestinationDto", kFields);
}

StartIngestRequestDto StartIngestRequestDto::read(JsonReader& r) {
    using T = StartIngestRequestDto;
    // A missing key is reported in the order of the required ones: "sessionId", "uiSlotId", then the shared fields.
    static constexpr auto kFields = join_fields(
        std::array{
            field<&T::session_id>("sessionId", kRequired),
            field<&T::ui_slot_id>("uiSlotId", kRequired),
        },
        card_plan_fields<T>(),
        std::array{
            field<&T::backup_destination>("mirrorDestination", kOptional),
            field<&T::destination_volumes>("destinationVolumes", kOptional),
            field<&T::source_volume>("sourceVolume", kOptional),
            field<&T::asc_mhl_dit_mode_enabled>("ascMhlDitModeEnabled", kFalse),
            field<&T::copy_camera_sidecar_files>("copyCameraSidecarFiles", kFalse),
        });
    // Paths are converted only after `read_record` returns the whole record.
    return with_backup_root_decoded(read_record(r, "StartIngestRequestDto", kFields));
}

PreviewRequestDto PreviewRequestDto::read(JsonReader& r) {
    using T = PreviewRequestDto;
    // Same shared keys as the start request, but without the session keys, and with
    // "mirrorDestination" after the two flags instead of first.
    static constexpr auto kFields =
        join_fields(card_plan_fields<T>(), std::array{
                                               field<&T::asc_mhl_dit_mode_enabled>("ascMhlDitModeEnabled", kFalse),
                                               field<&T::copy_camera_sidecar_files>("copyCameraSidecarFiles", kFalse),
                                               field<&T::backup_destination>("mirrorDestination", kOptional),
                                           });
    return with_backup_root_decoded(read_record(r, "PreviewRequestDto", kFields));
}

VerifyRunDestinationRequestDto VerifyRunDestinationRequestDto::read(JsonReader& r) {
    using T = VerifyRunDestinationRequestDto;
    static constexpr std::array kFields = {
        field<&T::session_id>("sessionId", kRequired),
        field<&T::ui_slot_id>("uiSlotId", kRequired),
        field<&T::run_id>("runId", kRequired),
        field<&T::destination_root>("destinationRoot", kRequired),
    };
    // Only "destinationRoot" is converted; the ids are used as given.
    T request = read_record(r, "VerifyRunDestinationRequestDto", kFields);
    decode_path(request.destination_root);
    return request;
}

BackupStatusRequestDto BackupStatusRequestDto::read(JsonReader& r) {
    using T = BackupStatusRequestDto;
    static constexpr std::array kFields = {
        field<&T::project_id>("projectId", kRequired),     field<&T::destination_root>("destinationRoot", kRequired),
        field<&T::card_id>("cardId", kRequired),           field<&T::backup_root>("mirrorRoot", kRequired),
        field<&T::display_name>("displayName", kRequired),
    };
    // The wire's own name for the record, in its error texts.
    T request = read_record(r, "MirrorStatusRequestDto", kFields);
    // Both the primary and the backup root are converted, each in place.
    decode_path(request.destination_root);
    decode_path(request.backup_root);
    return request;
}

DeviceWatchRequestDto DeviceWatchRequestDto::read(JsonReader& r) {
    using T = DeviceWatchRequestDto;
    static constexpr std::array kFields = {
        field<&T::destination_root>("destinationRoot", kRequired),
        field<&T::catalog_path>("catalogPath", kOptional),
        field<&T::project_id>("projectId", kRequired),
        field<&T::filter_preset>("filterPreset", kRequired),
        field<&T::custom_extensions>("customExtensions", kRequired),
    };
    // Only the destination root is converted; "catalogPath" is kept as given.
    T request = read_record(r, "DeviceWatchRequestDto", kFields);
    decode_path(request.destination_root);
    return request;
}

// Every key is optional and none is a converted path, so an empty object is a valid configuration.
BridgeContextConfig BridgeContextConfig::read(JsonReader& r) {
    using T = BridgeContextConfig;
    static constexpr std::array kFields = {
        field<&T::app_support_dir>("appSupportDir", kOptional),
        field<&T::volumes_root>("volumesRoot", kOptional),
        field<&T::device_watch_poll_millis>("deviceWatchPollMillis", kOptional),
    };
    return read_record(r, "BridgeContextConfig", kFields);
}

ListDevicesArgs ListDevicesArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {
        field<&ListDevicesArgs::destination_root>("destinationRoot", kOptional),
        field<&ListDevicesArgs::source_paths>("sourcePaths", kOptional),
    };
    // The optional overload converts "destinationRoot" only when given; the "sourcePaths" entries
    // are kept as sent.
    ListDevicesArgs args = read_record(r, "ListDevicesArgs", kFields);
    decode_path(args.destination_root);
    return args;
}

PreviewSourceArgs PreviewSourceArgs::read(JsonReader& r) {
    // The "request" key holds a nested record read by its own `read`, so that record's paths are
    // converted there, before this wrapper returns.
    static constexpr std::array kFields = {field<&PreviewSourceArgs::request>("request", kRequired)};
    return read_record(r, "PreviewSourceArgs", kFields);
}

StartIngestArgs StartIngestArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&StartIngestArgs::request>("request", kRequired)};
    return read_record(r, "StartIngestArgs", kFields);
}

VerifyRunDestinationArgs VerifyRunDestinationArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&VerifyRunDestinationArgs::request>("request", kRequired)};
    return read_record(r, "VerifyRunDestinationArgs", kFields);
}

BackupStatusArgs BackupStatusArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&BackupStatusArgs::request>("request", kRequired)};
    // The wire's own name for the record, in its error texts.
    return read_record(r, "MirrorStatusArgs", kFields);
}

StartDeviceWatchArgs StartDeviceWatchArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&StartDeviceWatchArgs::request>("request", kRequired)};
    return read_record(r, "StartDeviceWatchArgs", kFields);
}

StopDeviceWatchArgs StopDeviceWatchArgs::read(JsonReader& r) {
    // A record with no keys needs its array type spelled out, as `std::array` cannot deduce a type
    // or size from an empty list.
    static constexpr std::array<FieldSpec<StopDeviceWatchArgs>, 0> kFields{};
    return read_record(r, "StopDeviceWatchArgs", kFields);
}

DestinationStatusArgs DestinationStatusArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {
        field<&DestinationStatusArgs::destination_root>("destinationRoot", kRequired)};
    DestinationStatusArgs args = read_record(r, "DestinationStatusArgs", kFields);
    decode_path(args.destination_root);
    return args;
}

DestinationDriveArgs DestinationDriveArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {
        field<&DestinationDriveArgs::root_path>("rootPath", kRequired),
        field<&DestinationDriveArgs::volume_uuid>("volumeUuid", kOptional),
        field<&DestinationDriveArgs::mount_point>("mountPoint", kOptional),
        field<&DestinationDriveArgs::apart_from>("apartFrom", kOptional),
        field<&DestinationDriveArgs::rel>("rel", kOptional),
    };
    DestinationDriveArgs args = read_record(r, "DestinationDriveArgs", kFields);
    // Only "rootPath" is converted; "mountPoint", "apartFrom" and "rel" stay in the form the
    // request sent them.
    decode_path(args.root_path);
    return args;
}

ListIngestRunsArgs ListIngestRunsArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&ListIngestRunsArgs::project_id>("projectId", kOptional)};
    return read_record(r, "ListIngestRunsArgs", kFields);
}

// "setAsideUnreadableCatalog" is optional, so a request that leaves it out reads with that member
// unset.
ClearIngestRunsArgs ClearIngestRunsArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {
        field<&ClearIngestRunsArgs::project_id>("projectId", kRequired),
        field<&ClearIngestRunsArgs::set_aside_unreadable_catalog>("setAsideUnreadableCatalog", kOptional),
    };
    return read_record(r, "ClearIngestRunsArgs", kFields);
}

// "warningDetails" is optional; the project and run ids are required.
RunReceiptArgs RunReceiptArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {
        field<&RunReceiptArgs::project_id>("projectId", kRequired),
        field<&RunReceiptArgs::run_id>("runId", kRequired),
        field<&RunReceiptArgs::warning_details>("warningDetails", kOptional),
    };
    return read_record(r, "RunReceiptArgs", kFields);
}

ReportDataForRunArgs ReportDataForRunArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&ReportDataForRunArgs::run_id>("runId", kRequired)};
    return read_record(r, "ReportDataForRunArgs", kFields);
}

EjectVolumeArgs EjectVolumeArgs::read(JsonReader& r) {
    // The mount path is kept as sent, without conversion.
    static constexpr std::array kFields = {field<&EjectVolumeArgs::mount_path>("mountPath", kRequired)};
    return read_record(r, "EjectVolumeArgs", kFields);
}

CancelSessionArgs CancelSessionArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&CancelSessionArgs::session_id>("sessionId", kRequired)};
    return read_record(r, "CancelSessionArgs", kFields);
}

// The probed file's path is kept as sent, without conversion.
MediaInfoVideoFormatArgs MediaInfoVideoFormatArgs::read(JsonReader& r) {
    static constexpr std::array kFields = {field<&MediaInfoVideoFormatArgs::path>("path", kRequired)};
    return read_record(r, "MediaInfoVideoFormatArgs", kFields);
}

}  // namespace quivane::bridge
