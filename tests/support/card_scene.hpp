// A card folder, a destination and a catalog path in one temporary folder, with the catalog road of an ingest
// done step by step through the engine's own calls: open the catalog session, plan each file, copy it, record it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/catalog_config.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/scan.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/pipeline.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

// An even number of seconds, so a file's modification key equals its time.
inline constexpr std::int64_t kCardTime = 1'700'000'000;

inline void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(unix_seconds));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

class CardScene {
public:
    CardScene() : dir_("quivane-card") {}

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path source() const { return dir_ / "CARD"; }
    std::filesystem::path dest() const { return dir_ / "dest"; }
    std::filesystem::path catalog() const { return dir_ / "app" / "catalog.sqlite3"; }

    // Writes a card file with the given modification time.
    void card_file(const std::filesystem::path& rel, std::string_view content, std::int64_t mtime = kCardTime) const {
        write_file(source() / rel, content);
        set_mtime(source() / rel, mtime);
    }

    // Two data files and a note that no media check applies to, so a clean run of them has no warnings.
    void plain_card_files() const {
        card_file("DCIM/C0001.DAT", std::string(3000, 'a'));
        card_file("DCIM/C0002.DAT", std::string(2000, 'b'));
        card_file("NOTES.TXT", "notes");
    }

    CatalogConfig config() const {
        CatalogConfig c;
        c.catalog_path = catalog();
        c.project_id = "Feature";
        c.cam_id = "cam-1";
        c.cam_name = "A-Cam";
        c.card_id = "card-1";
        c.card_subfolder = "A001";
        // As the device listing gives a FAT card: its volume UUID proves a returning card without reading it.
        c.card_identity.volume_uuid = "6B2A-11C4";
        c.card_identity.fingerprint = "0123456789abcdef";
        c.card_identity.volume_name = "CARD";
        return c;
    }

    // An ingest of every file of the card, recorded with `config()`.
    IngestOptions ingest_options() const {
        IngestOptions o;
        o.catalog = config();
        o.filter = FilterPreset::preset(FilterPreset::Kind::All);
        return o;
    }

    std::vector<CandidateFile> candidates() const {
        auto report = scan_source_report(source(), FilterPreset::preset(FilterPreset::Kind::All), false);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().display());
        return report ? report->candidates : std::vector<CandidateFile>{};
    }

    // Opens the catalog session the way an ingest with cam and card folders does, with the card's sampled camera.
    CatalogDb open(const std::filesystem::path& date_folder = {}, const CatalogConfig* config_override = nullptr,
                   ClipMetadataMap clip_metadata = {}, const CameraAttributionSummary& camera = {}) const {
        const auto files = candidates();
        // The ingest makes its destination root before it opens the session, which notes the drive found there.
        std::filesystem::create_directories(dest());
        auto db = CatalogDb::open(CatalogRunSetup{
            .config = config_override ? *config_override : config(),
            .source_root = source(),
            .destination_root = dest(),
            .camera_summary = camera,
            .layout_directories = layout_directories_for_manifest(files),
            .date_folder = date_folder,
            .include_cam_folder = true,
            .include_card_folder = true,
            .clip_metadata = std::move(clip_metadata),
            .candidates = files,
        });
        if (!db) ADD_FAILURE() << db.error().display();
        return std::move(*db);
    }

    // Plans every candidate; copies and records those planned as copies. Returns the run's result so far.
    IngestResult offload(CatalogDb& db) const {
        IngestResult result;
        auto runtime = SessionRuntime::with_events(std::nullopt, {});
        for (const auto& candidate : candidates()) {
            const auto source_file = source() / candidate.relative_path;
            auto plan = db.plan_candidate(source(), dest(), candidate, source_file, result);
            if (!plan) {
                ADD_FAILURE() << plan.error().display();
                continue;
            }
            if (!*plan) {
                ADD_FAILURE() << candidate.relative_path << ": " << plan->error().message;
                continue;
            }
            if ((*plan)->kind == DestinationPlanKind::AlreadyIdentical) {
                // A file found identical on the destination is adopted as this run's copy, as the ingest does.
                if ((*plan)->xxh64) {
                    if (auto recorded = db.record_copied(candidate, dest(), (*plan)->path, *(*plan)->xxh64);
                        !recorded) {
                        ADD_FAILURE() << recorded.error().display();
                    }
                }
                ++result.files_skipped;
                continue;
            }
            auto copied = copy_with_retry(source(), source_file, (*plan)->path, candidate, CopySettings{}, runtime);
            if (!copied) {
                ADD_FAILURE() << copied.error().message;
                continue;
            }
            ++result.files_copied;
            result.bytes_copied += copied->size;
            auto recorded = db.record_copied(candidate, dest(), (*plan)->path, copied->hash);
            if (!recorded) ADD_FAILURE() << recorded.error().display();
        }
        return result;
    }

private:
    TempDir dir_;
};

// A sink that keeps the warnings a run emits in `into`; an empty sink when `into` is null.
inline EventSink warning_collector(std::vector<FileWarning>* into) {
    if (into == nullptr) return {};
    return [into](const EngineEvent& e) {
        if (const auto* w = std::get_if<event::Warning>(&e)) into->push_back({w->path, w->message, w->reason});
    };
}

}  // namespace quivane::test
