/*
 * Implements the bridge's synchronous commands on a BridgeContext. Each takes a decoded request
 * record and calls an engine or catalog function with the context's catalog path or volumes root.
 * It then copies the engine's result field by field into a reply DTO, wrapping engine failures
 * with BridgeError::engine. Paths from the application are read with requested_path and paths sent
 * out are written with listed_path_text, so folder names that are not UTF-8 survive the round
 * trip. Device listing also notes each source card in the context's listed cards and, given a
 * destination, recognizes cards against the catalog.
 */
#include "bridge/src/commands.hpp"

#include <sys/stat.h>

#include <limits>

#include "bridge/src/backup_status.hpp"
#include "bridge/src/options.hpp"
#include "bridge/src/text.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/history.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/report.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/preview.hpp"
#include "core/platform/file_system_id.hpp"

namespace fs = std::filesystem;

namespace quivane::bridge {

namespace commands {

namespace {

// Converts an engine Result into the bridge's expected form: an error is wrapped as an engine
// error, and a value is moved out.
template <class T>
std::expected<T, BridgeError> engine_result(Result<T>&& result) {
    if (!result) return std::unexpected(BridgeError::engine(result.error()));
    return std::move(*result);
}

// "destinationRoot" of a device list: a blank text counts as absent, so the scan still lists the cards (the
// engine refuses a blank path).
std::optional<fs::path> usable_destination_root(const ListDevicesArgs& args) {
    // An absent root and a blank one both give nullopt, so both scan without a destination.
    if (!args.destination_root || is_blank(*args.destination_root)) return std::nullopt;
    return fs::path(*args.destination_root);
}

}  // namespace

// Copies only the volume's own facts; the card identity gets its UUID, name and file system from
// them, with no fingerprint and no recognized card.
VolumeDeviceDto volume_device_dto_without_recognition(VolumeDevice volume) {
    VolumeDeviceDto dto;
    // Written in the listed form, so a mount path that is not UTF-8 can be sent back in a later
    // request.
    dto.mount_path = listed_path_text(volume.mount_path);
    dto.volume_name = std::move(volume.volume_name);
    dto.filesystem = std::move(volume.filesystem);
    dto.volume_uuid = std::move(volume.volume_uuid);
    dto.role = std::string(volume_role_name(volume.role));
    dto.classification_reason = std::move(volume.classification_reason);
    dto.card_identity.volume_uuid = dto.volume_uuid;
    dto.card_identity.volume_name = dto.volume_name;
    dto.card_identity.filesystem = dto.filesystem;
    return dto;
}

VolumeDeviceDto volume_device_dto_with_recognition(VolumeDevice volume, const fs::path& destination_root,
                                                   const FilterPreset& filter, const fs::path& catalog_path) {
    // Taken before the volume is moved into the DTO, because the scan and the recognition below
    // still need it.
    const fs::path mount_path = volume.mount_path;
    VolumeDeviceDto dto = volume_device_dto_without_recognition(std::move(volume));
    // Neither step can fail the conversion: an error only leaves the volume's own facts in place. The scan gives
    // the card's name and fingerprint; its volume UUID, serial and file system are the volume's own, the strongest
    // evidence a card carries, and stay in the identity the application sends back with its requests.
    auto report = scan_source_report(mount_path, filter, false);
    // If the scan fails, the volume is still listed, unrecognized.
    if (!report) return dto;
    CardIdentity identity = identify_card(mount_path, report->candidates);
    // These overwrite what identify_card derived, so the identity matched against the catalog
    // carries the volume's own facts.
    identity.volume_uuid = dto.card_identity.volume_uuid;
    identity.volume_serial = dto.card_identity.volume_serial;
    identity.filesystem = dto.card_identity.filesystem;
    // Only the fingerprint and the name come from the scan into the reply.
    dto.card_identity.fingerprint = identity.fingerprint;
    dto.card_identity.volume_name = identity.volume_name;
    auto resolved = resolve_identified_card_in_project_path(catalog_path, destination_root, mount_path, identity,
                                                            report->candidates);
    // The resolution is nested: a failed lookup and a card the catalog does not know both leave
    // recognized_card unset.
    if (resolved && *resolved) {
        const CardResolution& card = **resolved;
        dto.recognized_card = RecognizedCardDto{card.cam_id,         card.cam_name,        card.card_id,
                                                card.card_subfolder, card.identity_method, card.last_seen_at};
    }
    return dto;
}

std::expected<PlanPreviewDto, BridgeError> preview_source(const BridgeContext& ctx, const PreviewRequestDto& request) {
    // A request whose settings cannot be turned into options fails here with that error, before
    // any scan.
    auto options = options_from_preview_request(request);
    if (!options) return std::unexpected(std::move(options.error()));
    // The catalog settings come from the context's catalog path and the request, so the preview
    // counts files already offloaded in that catalog.
    options->catalog = catalog_config_from_preview(ctx.inner()->catalog_path, request);
    auto plan = preview_ingest_plan(requested_path(request.source_path), request.destination_root, *options);
    if (!plan) return std::unexpected(BridgeError::engine(plan.error()));
    PlanPreviewDto dto;
    dto.files_scanned = plan->files_scanned;
    dto.files_new = plan->files_new;
    dto.files_already_offloaded = plan->files_already_offloaded;
    dto.files_filtered = plan->files_filtered;
    dto.bytes_to_copy = plan->bytes_to_copy;
    dto.bytes_already_offloaded = plan->bytes_already_offloaded;
    dto.files_hidden = plan->files_hidden;
    dto.files_needing_backup = plan->files_needing_backup;
    dto.files_name_refused = plan->files_name_refused;
    dto.files_name_refused_by_backup = plan->files_name_refused_by_backup;
    dto.layout_directories = std::move(plan->layout_directories);
    dto.files_to_check = plan->files_to_check;
    dto.destination_folder = std::move(plan->destination_folder);
    dto.other_card_folder = std::move(plan->other_card_folder);
    dto.backup_on_destination_drive = plan->backup_on_destination_drive;
    dto.destination_read_only = plan->destination_read_only;
    dto.backup_read_only = plan->backup_read_only;
    dto.destination_short_of_room = plan->destination_short_of_room;
    // Each warning is flattened into one text, "<reason name>: <message>", in the engine's order.
    for (const FileWarning& warning : plan->warnings) {
        dto.warnings.push_back(std::string(reason_name(warning.reason)) + ": " + warning.message);
    }
    return dto;
}

std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_devices(const BridgeContext& ctx,
                                                                      const ListDevicesArgs& args) {
    auto& inner = *ctx.inner();
    // The recognition filter exists only when a usable destination root was sent; without it,
    // every volume is listed without recognition.
    const std::optional<fs::path> destination = usable_destination_root(args);
    std::optional<FilterPreset> filter;
    if (destination) filter = FilterPreset::parse("recognized-media");
    auto volumes = engine_result(scan_card_like_devices(inner.volumes_root, destination));
    if (!volumes) return std::unexpected(std::move(volumes.error()));
    std::vector<VolumeDeviceDto> out;
    out.reserve(volumes->size());
    for (VolumeDevice& volume : *volumes) {
        // Every source card is noted in the context's listed cards, recognized or not, in scan
        // order.
        if (volume.role == VolumeRole::SourceCard) inner.listed_cards.note(volume.mount_path);
        // Only source cards are recognized; other roles keep their plain facts.
        if (volume.role == VolumeRole::SourceCard && filter && destination) {
            out.push_back(
                volume_device_dto_with_recognition(std::move(volume), *destination, *filter, inner.catalog_path));
        } else {
            out.push_back(volume_device_dto_without_recognition(std::move(volume)));
        }
    }
    return out;
}

std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_destination_candidates(const BridgeContext& ctx,
                                                                                     const ListDevicesArgs& args) {
    // The destination root takes part in assigning roles; a blank one counts as none.
    auto volumes = engine_result(scan_volume_roles(ctx.inner()->volumes_root, usable_destination_root(args)));
    if (!volumes) return std::unexpected(std::move(volumes.error()));
    std::vector<fs::path> sources;
    // Absent source paths mean no drive is left out for holding a source.
    for (const std::string& source : args.source_paths.value_or(std::vector<std::string>{}))
        sources.push_back(requested_path(source));
    std::vector<VolumeDeviceDto> out;
    for (VolumeDevice& volume : *volumes) {
        // Only drives that can take a copy are offered: candidates and the drive already assigned.
        if (volume.role != VolumeRole::DestinationCandidate && volume.role != VolumeRole::AssignedDestination) continue;
        // A drive holding any of the sent sources is left out, so a card is never offered as its
        // own destination.
        if (volume_holds_a_source(volume.mount_path, sources)) continue;
        // A drive is offered by its folder's name; one that is not UTF-8 is named in the form its path is listed in,
        // so two such drives are told apart by name and each name leads back to its own folder.
        const std::string folder_name = volume.mount_path.filename().native();
        // The folder name is read before the volume is moved, since the move may empty the
        // volume's path.
        VolumeDeviceDto dto = volume_device_dto_without_recognition(std::move(volume));
        if (!folder_name.empty() && !is_valid_utf8(folder_name)) dto.volume_name = listed_path_text(folder_name);
        out.push_back(std::move(dto));
    }
    return out;
}

std::expected<DestinationStatusDto, BridgeError> destination_status(const BridgeContext& ctx,
                                                                    const DestinationStatusArgs& args) {
    const std::string& root = args.destination_root;
    DestinationStatusDto status;
    struct stat st {};
    // The path exactly as given: a leading blank names another folder. An empty path fails the lookup, and so does
    // one holding a NUL byte, which the system would read as the shorter path before it.
    status.exists = root.find('\0') == std::string::npos && ::stat(root.c_str(), &st) == 0;
    // The stat buffer is read only after a successful stat; is_directory and writable are false
    // for anything that does not exist.
    status.is_directory = status.exists && S_ISDIR(st.st_mode);
    // Permission bits only, as the user sees them in a listing; no access check for this process.
    status.writable = status.is_directory && (st.st_mode & 0222) != 0;
    if (status.exists) {
        // Free space is reported only when the lookup succeeds and yields a value; otherwise
        // free_bytes is left unset.
        if (auto free = destination_available_space_bytes(root); free && *free) status.free_bytes = **free;
    }
    // The first failing check gives the message; an existing, writable folder gets none.
    if (is_blank(root)) {
        status.message = "Enter a master folder path.";
    } else if (!status.exists) {
        status.message = "Master folder does not exist.";
    } else if (!status.is_directory) {
        status.message = "Master path is not a folder.";
    } else if (!status.writable) {
        status.message = "Master folder appears read-only.";
    }
    // Blank roots and roots holding a NUL byte are not looked up, so their projectId stays absent.
    if (!is_blank(root) && root.find('\0') == std::string::npos) {
        // A root the engine cannot resolve at all has no project (a run refuses it); a catalog that cannot be read
        // is an error, not a project without runs.
        auto project_id = destination_project_id(ctx.inner()->catalog_path, root);
        if (project_id) {
            status.project_id = std::move(*project_id);
        } else if (!project_id.error().as<error::Io>()) {
            return std::unexpected(BridgeError::engine(project_id.error()));
        }
    }
    return status;
}

std::expected<DestinationDriveDto, BridgeError> destination_drive(const BridgeContext& ctx,
                                                                  const DestinationDriveArgs& args) {
    DestinationDriveDto reply;
    // A path the system would read as another (a NUL byte cuts it short) names no folder on any drive.
    if (args.root_path.find('\0') != std::string::npos || !fs::path(args.root_path).is_absolute()) {
        // A relative path or one cut short by a NUL byte ends the command here: no drive lookup,
        // no moved search and no overlap check.
        reply.drive_mounted = false;
        reply.message = "the folder is not an absolute path";
        return reply;
    }
    const auto& inner = *ctx.inner();
    const fs::path root(args.root_path);
    std::optional<fs::path> mount_point;
    // The mount folder comes back as an earlier answer gave it: in the escaped form that keeps a name's bytes.
    if (args.mount_point && !is_blank(*args.mount_point)) mount_point = requested_path(*args.mount_point);
    // The drive check comes first. When it reports the drive missing, its message is the reply;
    // otherwise the drive holding the folder now fills mountPoint, volumeUuid and rel.
    if (auto missing =
            destination_drive_missing(root, inner.volumes_root, args.volume_uuid, inner.catalog_path, mount_point)) {
        reply.drive_mounted = false;
        reply.message = std::move(missing->message);
    } else if (auto drive = drive_of(root)) {
        reply.mount_point = listed_path_text(drive->mount_point);
        reply.volume_uuid = std::move(drive->volume_uuid);
        reply.rel = listed_path_text(drive->below_mount);
    }
    // A folder kept by its drive's UUID and its place on that drive, not on that drive now: the drive may be mounted
    // at another folder (plugged in again, mounted by fstab under /mnt).
    if (args.rel && args.volume_uuid && !is_blank(*args.volume_uuid)) {
        std::error_code ec;
        // The folder counts as in place only if its drive is mounted, it is a directory there, and
        // the drive's identity matches the UUID sent. Any miss starts the search on that drive
        // wherever it is mounted.
        const bool there = reply.drive_mounted && fs::is_directory(root, ec) && reply.volume_uuid &&
                           platform::same_drive_identity(*reply.volume_uuid, *args.volume_uuid);
        if (!there) {
            if (auto moved = drive_folder_by_uuid(*args.volume_uuid, requested_path(*args.rel))) {
                reply.moved_to = listed_path_text(*moved);
            }
        }
    }
    // Blank entries are skipped and the first overlapping folder wins. Example: root /m/x/out with
    // apart-from /m/x gives overlapsAs "inside".
    for (const std::string& folder : args.apart_from.value_or(std::vector<std::string>{})) {
        if (is_blank(folder)) continue;
        const FolderOverlap overlap = folder_overlap(root, requested_path(folder));
        if (overlap == FolderOverlap::Apart) continue;
        // The folder text is echoed exactly as sent, so the caller can match it to its own list.
        reply.overlaps = folder;
        reply.overlaps_as = overlap == FolderOverlap::Same                ? "same"
                            : overlap == FolderOverlap::FirstInsideSecond ? "inside"
                                                                          : "holds";
        break;
    }
    return reply;
}

std::expected<std::vector<IngestRunRowDto>, BridgeError> list_ingest_runs(const BridgeContext& ctx,
                                                                          const ListIngestRunsArgs& args) {
    auto rows = engine_result(quivane::list_ingest_runs(ctx.inner()->catalog_path, args.project_id));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<IngestRunRowDto> out;
    out.reserve(rows->size());
    for (IngestRunRow& row : *rows) {
        IngestRunRowDto dto;
        dto.id = std::move(row.id);
        dto.project_id = std::move(row.project_id);
        dto.project_path = std::move(row.project_path);
        dto.started_at = row.started_at;
        dto.finished_at = row.finished_at;
        if (row.duration_seconds) {
            // The DTO holds a signed value, so longer durations are clamped rather than cast.
            // Example: 2^63 seconds becomes 2^63 - 1 instead of turning negative.
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            dto.duration_seconds = static_cast<std::int64_t>(std::min(*row.duration_seconds, kMax));
        }
        dto.cam_id = std::move(row.cam_id);
        dto.cam_name = std::move(row.cam_name);
        dto.card_id = std::move(row.card_id);
        dto.card_subfolder = std::move(row.card_subfolder);
        dto.status = std::move(row.status);
        dto.files_copied = row.files_copied;
        dto.files_skipped = row.files_skipped;
        dto.files_failed = row.files_failed;
        dto.files_filtered = row.files_filtered;
        dto.warnings = row.warnings;
        dto.bytes_copied = row.bytes_copied;
        dto.log_path = std::move(row.log_path);
        dto.integrity_issues_json = std::move(row.integrity_issues_json);
        dto.kind = std::move(row.kind);
        dto.files_verified = row.files_verified;
        dto.files_not_copied = row.files_not_copied;
        dto.verified_destination = std::move(row.verified_destination);
        dto.stop_reason = std::move(row.stop_reason);
        dto.stop_room = row.stop_room;
        dto.files_backed_up = row.files_backed_up;
        dto.bytes_backed_up = row.bytes_backed_up;
        out.push_back(std::move(dto));
    }
    return out;
}

std::expected<ClearIngestRunsResultDto, BridgeError> clear_ingest_runs(const BridgeContext& ctx,
                                                                       const ClearIngestRunsArgs& args) {
    // Setting the catalog aside and clearing are separate paths: with the flag set, no run is
    // cleared.
    if (args.set_aside_unreadable_catalog) {
        auto kept = engine_result(set_aside_unreadable_catalog(ctx.inner()->catalog_path));
        if (!kept) return std::unexpected(std::move(kept.error()));
        ClearIngestRunsResultDto dto;
        // The path is present only when a file was actually set aside; for a readable or missing
        // catalog the counts stay at their defaults and the path is absent.
        if (*kept) dto.set_aside_path = path_display(**kept);
        return dto;
    }
    auto cleared = engine_result(quivane::clear_ingest_runs(ctx.inner()->catalog_path, args.project_id));
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    // An ordinary clear never reports a set-aside path.
    return ClearIngestRunsResultDto{cleared->clear_before, cleared->visible_rows_cleared, cleared->rows_deleted,
                                    std::nullopt};
}

std::expected<RunReceiptDto, BridgeError> run_receipt(const BridgeContext& ctx, const RunReceiptArgs& args) {
    // The requested number of details per warning group is passed through only when asked;
    // otherwise no groups are requested.
    auto receipt = engine_result(
        quivane::run_receipt(ctx.inner()->catalog_path, args.project_id, args.run_id,
                             args.warning_details ? std::optional<std::size_t>(*args.warning_details) : std::nullopt));
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    RunReceiptDto dto;
    dto.run_id = std::move(receipt->run_id);
    dto.project_id = std::move(receipt->project_id);
    dto.card_id = std::move(receipt->card_id);
    dto.new_copied = receipt->new_copied;
    dto.already_offloaded = receipt->already_offloaded;
    dto.total_for_run = receipt->total_for_run;
    dto.filtered = receipt->filtered;
    dto.failed = receipt->failed;
    dto.warnings = receipt->warnings;
    dto.bytes_copied = receipt->bytes_copied;
    dto.not_copied = receipt->files_not_copied;
    dto.card_files_copied = receipt->card_files_copied;
    dto.card_files = receipt->card_files;
    dto.complete = receipt->complete;
    dto.stop_reason = std::move(receipt->stop_reason);
    dto.stop_room = receipt->stop_room;
    dto.files_backed_up = receipt->files_backed_up;
    dto.bytes_backed_up = receipt->bytes_backed_up;
    for (RunCopyNote& note : receipt->copy_notes) {
        dto.copy_notes.push_back(RunReceiptCopyNoteDto{
            std::move(note.rel_path), std::move(note.destination_id), std::move(note.destination_name),
            catalog_path_display(note.root_path), note.tier, std::move(note.verification_run_id), note.found_at,
            std::move(note.finding), std::move(note.replaced_by_run_id), note.replaced_at});
    }
    dto.status = std::move(receipt->status);
    for (RunReceiptDestination& d : receipt->destinations) {
        dto.destinations.push_back(RunReceiptDestinationDto{std::move(d.destination_id), std::move(d.display_name),
                                                            d.tier, std::move(d.root_path), d.verified, d.total,
                                                            d.not_started, d.complete});
    }
    dto.integrity_issues_json = std::move(receipt->integrity_issues_json);
    // Records whether details were asked, even when the engine returns no groups, so the caller
    // can tell "not asked" from "none".
    dto.warning_groups_asked = args.warning_details.has_value();
    // Groups are copied only when the engine produced them; each keeps its reason, its total count
    // and only the first details the engine returned.
    if (receipt->warning_groups) {
        auto& groups = dto.warning_groups.emplace();
        for (RunReceiptWarningGroup& group : *receipt->warning_groups) {
            RunReceiptWarningGroupDto out{std::move(group.reason), group.count, {}};
            for (RunReceiptWarning& detail : group.first) {
                out.details.push_back({std::move(detail.rel_path), std::move(detail.reason), std::move(detail.message),
                                       detail.not_copied, detail.needed_bytes, detail.free_bytes,
                                       detail.kept_free_percent});
            }
            groups.push_back(std::move(out));
        }
    }
    return dto;
}

std::expected<ReportDocumentText, BridgeError> report_data_for_run(const BridgeContext& ctx,
                                                                   const ReportDataForRunArgs& args) {
    auto text = engine_result(quivane::report_data_for_run(ctx.inner()->catalog_path, args.run_id));
    if (!text) return std::unexpected(std::move(text.error()));
    // The report text is wrapped so that the reply encodes it as one JSON string, which the caller
    // decodes twice.
    return ReportDocumentText{std::move(*text)};
}

std::expected<void, BridgeError> eject_volume(const BridgeContext& ctx, const EjectVolumeArgs& args) {
    // The engine unmounts only a volume directly under the context's volumes root: the path comes from outside.
    if (auto ejected = quivane::eject_volume(requested_path(args.mount_path), ctx.inner()->volumes_root); !ejected) {
        return std::unexpected(BridgeError::engine(ejected.error()));
    }
    // Success carries no reply body.
    return {};
}

}  // namespace commands

}  // namespace quivane::bridge
