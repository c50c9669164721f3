/*
 * Checks how the bridge turns request DTOs into engine options: filter names, date-folder presets
 * and custom patterns, card identities, catalog configuration, volume snapshot JSON, and the full
 * preview and start option sets, including DIT mode and the safety backup. Each translator returns
 * either the engine value or a BridgeError made of a code and a message. Expected values are built
 * through the engine's own constructors, so the request texts are tied to what the engine itself
 * produces. base_request gives preview and start requests one shared starting point, so each test
 * can change one field at a time.
 */
#include "bridge/src/options.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
namespace fs = std::filesystem;

TEST(OptionsFromRequests, FilterNames) {
    struct Case {
        std::string name;
        std::vector<std::string> extensions;
        std::optional<FilterPreset> filter;
        std::string error;
    };
    // "custom" needs a non-empty list, and its entries are kept untrimmed. Names match
    // case-sensitively. An inline "custom:mov,mp4" list or a named preset ignores the separate
    // extension list, and an unknown name is echoed in the error.
    const Case cases[] = {
        {"custom", {}, std::nullopt, "custom filter requires at least one extension"},
        {"custom", {" .MOV"}, FilterPreset::custom({" .MOV"}), ""},              // entries kept as given
        {"Custom", {"mov"}, std::nullopt, "unsupported filter preset: Custom"},  // not "custom": the engine's parser
        {"custom:mov,mp4", {"ignored"}, FilterPreset::custom({"mov", "mp4"}), ""},
        {"recognized-media", {"ignored"}, FilterPreset::preset(FilterPreset::Kind::RecognizedMedia), ""},
        {"pictures", {}, std::nullopt, "unsupported filter preset: pictures"},
    };
    for (const auto& c : cases) {
        auto filter = commands::filter_from_request(c.name, c.extensions);
        if (c.filter) {
            ASSERT_TRUE(filter) << c.name;
            EXPECT_EQ(*filter, *c.filter) << c.name;
        } else {
            ASSERT_FALSE(filter) << c.name;
            EXPECT_EQ(filter.error(), BridgeError("invalid_filter", c.error));
        }
    }
}

TEST(OptionsFromRequests, DateFolderPresetsAndFormats) {
    struct Case {
        DateFolderOrganizationDto dto;
        std::optional<DateFolderConfig> config;
        std::optional<BridgeError> error;
    };
    const BridgeError bad_preset_lower("invalid_date_preset", "unsupported date folder preset: yyyy-mm-dd");
    // Each preset name is tied to one engine preset index and is checked even while date folders
    // are off. Matching is case-sensitive with no trimming, which is why the message shows two
    // spaces. The custom text is ignored unless the preset is "custom". A malformed custom pattern
    // passes while the feature is off.
    const Case cases[] = {
        {{true, "YYYY/MM/DD", ""}, DateFolderConfig{true, *DateFolderFormat::preset(4)}, std::nullopt},
        {{false, "YYYY_MM_DD", "ignored"}, DateFolderConfig{false, *DateFolderFormat::preset(5)}, std::nullopt},
        {{false, "yyyy-mm-dd", ""}, std::nullopt, bad_preset_lower},  // checked even while off
        {{true, " YYYY-MM-DD", ""},
         std::nullopt,
         BridgeError("invalid_date_preset", "unsupported date folder preset:  YYYY-MM-DD")},
        {{false, "custom", "[[["}, DateFolderConfig{false, DateFolderFormat::custom("[[[")}, std::nullopt},
        {{true, "custom", "YY.MM.DD"}, DateFolderConfig{true, DateFolderFormat::custom("YY.MM.DD")}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto config = commands::date_folder_config_from_request(c.dto);
        if (c.config) {
            ASSERT_TRUE(config) << c.dto.selected_format_preset << ": " << config.error().message;
            EXPECT_EQ(*config, *c.config);
        } else {
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error(), *c.error);
        }
    }
    // An invalid custom pattern is refused only when date folders are on, with the engine's own message.
    DateFolderOrganizationDto invalid{true, "custom", "[[["};
    // The same "[[[" that passed while off is refused once on, and the message must equal the
    // engine's own validation error.
    auto refused = commands::date_folder_config_from_request(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_date_format");
    EXPECT_EQ(refused.error().message, DateFolderFormat::custom("[[[").validate().error());
}

TEST(OptionsFromRequests, CardIdentityAndCatalogConfig) {
    CardIdentityDto dto;
    dto.volume_serial = "";
    dto.filesystem = "exfat";
    // An empty volume serial stays an empty string instead of becoming absent, and the filesystem
    // carries through unchanged.
    CardIdentity identity = commands::card_identity_from_dto(dto);
    EXPECT_EQ(identity, (CardIdentity{std::nullopt, std::string(""), "", "", std::string("exfat")}));

    StartIngestRequestDto start;
    start.catalog_path = "/elsewhere/other.sqlite3";
    start.project_id = "/mnt/master";
    start.cam_id = "A";
    start.cam_name = "Cam A";
    start.card_id = "A001";
    start.card_subfolder = "A001_X";
    start.card_identity.fingerprint = "00112233aabbccdd";
    start.remember_cards_automatically = true;
    // The catalog path comes from the first argument, not from the request's catalog_path. The
    // project, names, subfolder, fingerprint and remember flag are copied from the request.
    CatalogConfig config = commands::catalog_config_from_start("/app/catalog.sqlite3", start);
    EXPECT_EQ(config.catalog_path, "/app/catalog.sqlite3");  // never the request's
    EXPECT_EQ(config.project_id, "/mnt/master");
    EXPECT_EQ(config.cam_name, "Cam A");
    EXPECT_EQ(config.card_subfolder, "A001_X");
    EXPECT_EQ(config.card_identity.fingerprint, "00112233aabbccdd");
    EXPECT_TRUE(config.remember_cards_automatically);
}

TEST(OptionsFromRequests, VolumeSnapshotTexts) {
    EXPECT_EQ(commands::destination_volumes_json({}), "[]");
    // Embedded quotes are escaped, non-ASCII text is written as is, and entries keep the order
    // they were given in.
    EXPECT_EQ(commands::destination_volumes_json({{"primary", "Raid \"1\"", "/mnt/r"}, {"mirror", "Ü", "/mnt/m"}}),
              R"([{"role":"primary","volumeName":"Raid \"1\"","rootPath":"/mnt/r"},)"
              R"({"role":"mirror","volumeName":"Ü","rootPath":"/mnt/m"}])");
    EXPECT_EQ(commands::source_volume_json({"CARD", "/media/u/CARD"}),
              R"({"volumeName":"CARD","rootPath":"/media/u/CARD"})");
}

namespace {

// Any request type with these fields works. "YYYYMMDD" and "video" are valid values, so each test
// only changes what it means to probe.
template <class Request>
Request base_request() {
    Request r;
    r.date_folder_organization = {true, "YYYYMMDD", ""};
    r.filter_preset = "video";
    r.include_cam_folder = false;
    r.cam_display = "Cam A";
    return r;
}

}  // namespace

// Besides the request's own filter, date folders and cam name, a preview gets fixed defaults: no
// safety backup, no catalog, a 4 << 20 = 4194304-byte copy buffer, verification on, an MHL hash
// list, the card folder kept, and no card name or fixed run date.
TEST(OptionsFromRequests, PreviewOptions) {
    auto request = base_request<PreviewRequestDto>();
    auto options = commands::options_from_preview_request(request);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->filter, FilterPreset::preset(FilterPreset::Kind::Video));
    EXPECT_EQ(options->date_folders, (DateFolderConfig{true, *DateFolderFormat::preset(1)}));
    EXPECT_FALSE(options->safety_backups.enabled);
    EXPECT_TRUE(options->safety_backups.destinations.empty());
    EXPECT_FALSE(options->catalog);
    EXPECT_EQ(options->copy_buffer_size, 4u << 20);
    EXPECT_TRUE(options->verify_after_copy);
    EXPECT_EQ(options->hash_lists, HashListFormats{HashListFormat::Mhl});
    EXPECT_FALSE(options->keep_card_layout);
    EXPECT_FALSE(options->copy_every_file);
    EXPECT_FALSE(options->keep_folder_hidden_attribute);
    EXPECT_FALSE(options->copy_camera_sidecar_files);
    EXPECT_FALSE(options->include_cam_folder);
    EXPECT_TRUE(options->include_card_folder);
    EXPECT_EQ(options->cam_display, "Cam A");
    EXPECT_FALSE(options->card_display);
    EXPECT_FALSE(options->fixed_run_date);

    // The filter is checked before the date folders.
    request.filter_preset = "custom";
    request.date_folder_organization.selected_format_preset = "nope";
    // Both fields are invalid here, and the filter error is the one reported; once "all" passes as
    // a filter, the date preset error shows.
    EXPECT_EQ(commands::options_from_preview_request(request).error().code, "invalid_filter");
    request.filter_preset = "all";
    EXPECT_EQ(commands::options_from_preview_request(request).error().code, "invalid_date_preset");

    // DIT mode and sidecar copying decide what a run copies, so the plan takes them as the start does: the one
    // flag sets each option it stands for, and the card's own layout holds the cameras' sidecar files.
    auto sidecars = base_request<PreviewRequestDto>();
    // On its own, the sidecar flag is kept.
    sidecars.copy_camera_sidecar_files = true;
    EXPECT_TRUE(commands::options_from_preview_request(sidecars)->copy_camera_sidecar_files);
    auto dit = sidecars;
    dit.asc_mhl_dit_mode_enabled = true;
    // With DIT mode on, the hash list becomes ASC MHL, the card layout, every file and hidden
    // attributes are kept, and sidecar copying is turned off even though it was requested.
    auto planned = commands::options_from_preview_request(dit);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->hash_lists, HashListFormats{HashListFormat::AscMhl});
    EXPECT_TRUE(planned->keep_card_layout);
    EXPECT_TRUE(planned->copy_every_file);
    EXPECT_TRUE(planned->keep_folder_hidden_attribute);
    EXPECT_FALSE(planned->copy_camera_sidecar_files);
}

// The start request carries DIT mode, empty destination volumes, a source volume and a padded
// backup destination. The result shows the same DIT options as a preview, the two snapshot texts,
// and a single tier-1 backup spec with the name and root trimmed.
TEST(OptionsFromRequests, StartOptionsAndTheSafetyBackup) {
    test::TempDir tmp;
    fs::create_directory(tmp / "backup-drive");
    auto request = base_request<StartIngestRequestDto>();
    request.asc_mhl_dit_mode_enabled = true;
    request.copy_camera_sidecar_files = true;
    request.destination_volumes = std::vector<DestinationVolumeDto>{};
    request.source_volume = SourceVolumeDto{"CARD", "/media/u/CARD"};
    request.backup_destination = BackupDestinationDto{
        "  Backup \t", " " + (tmp / "backup-drive/Mirror").native() + "\n", "UUID-IGNORED", "ignored/too"};
    auto start = commands::options_from_start_request(request);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->backup_warning);
    const IngestOptions& o = start->options;
    EXPECT_EQ(o.hash_lists, HashListFormats{HashListFormat::AscMhl});
    EXPECT_TRUE(o.keep_card_layout);
    EXPECT_TRUE(o.copy_every_file);
    EXPECT_TRUE(o.keep_folder_hidden_attribute);
    EXPECT_FALSE(o.copy_camera_sidecar_files);
    EXPECT_EQ(o.destination_volumes_json, "[]");
    EXPECT_EQ(o.source_volume_json, R"({"volumeName":"CARD","rootPath":"/media/u/CARD"})");
    ASSERT_TRUE(o.safety_backups.enabled);
    ASSERT_EQ(o.safety_backups.destinations.size(), 1u);
    const BackupSpec& backup = o.safety_backups.destinations[0];
    EXPECT_EQ(backup.root, tmp / "backup-drive/Mirror");
    EXPECT_EQ(backup.display_name, "Backup");
    EXPECT_EQ(backup.tier, 1u);
    // The run makes the folder on its drive; translating the request makes nothing.
    EXPECT_FALSE(fs::exists(tmp / "backup-drive/Mirror"));

    // A root that names no folder: no safety backup, and a warning naming the root.
    for (const std::string& unusable :
         {std::string("relative/Mirror"), (tmp / "a").native() + std::string("\0/M", 3)}) {
        // A relative root and one cut short by a NUL byte both drop the backup. The run still
        // starts, with a DestWriteError warning that carries the root text exactly as given.
        request.backup_destination->root_path = unusable;
        start = commands::options_from_start_request(request);
        ASSERT_TRUE(start);
        EXPECT_FALSE(start->options.safety_backups.enabled);
        EXPECT_TRUE(start->options.safety_backups.destinations.empty());
        ASSERT_TRUE(start->backup_warning);
        EXPECT_EQ(start->backup_warning->path.native(), unusable);
        EXPECT_EQ(start->backup_warning->reason, FileIssueReason::DestWriteError);
    }
    EXPECT_FALSE(fs::exists("relative"));

    // A blank root asks for no safety backup.
    request.backup_destination->root_path = " \t ";
    // Whitespace alone counts as no root, so there is neither a backup nor a warning.
    start = commands::options_from_start_request(request);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->options.safety_backups.enabled);
    EXPECT_FALSE(start->backup_warning);
}
