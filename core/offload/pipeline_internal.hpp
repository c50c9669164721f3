// Shared by the ingest pipeline's two files and nothing else: pipeline.cpp runs a card from its checks to its open
// catalog session, pipeline_finish.cpp from there to the run's end (preflight, copy loop, safety backup, hash lists,
// the run's row). The drives of the run's roots pass from one to the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/catalog/session.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/camera_sampling.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/drive_rules.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane::pipeline_detail {

namespace fs = std::filesystem;

// The drives of the run's roots, recorded where the run made or found each root.
struct RunDrives {
    DriveRecord primary;
    std::vector<DriveRecord> backups;  // one per backup root, in the options' order
    RoomAtStart primary_room{};        // the destination's room as the run started

    // Whether the drive of `root` (the destination root, or a backup root as the options give it) was seen gone.
    bool root_gone(const fs::path& destination_root, const IngestOptions& options, const fs::path& root) const {
        if (root == destination_root) return primary.gone().has_value();
        const auto& specs = options.safety_backups.destinations;
        for (std::size_t m = 0; m < specs.size() && m < backups.size(); ++m) {
            if (specs[m].root == root) return backups[m].gone().has_value();
        }
        return false;
    }
};

// Whether the session was asked to stop (pipeline.cpp).
bool cancel_requested(const SessionRuntime& runtime);

// The camera facts the catalog session stored for the card, as the run reports them (pipeline.cpp).
void take_catalog_camera(IngestResult& result, const CatalogDb& catalog);

// Records the card's camera facts with the run (with a catalog), merged into the card's, and reports them in `result`
// (pipeline.cpp). CatalogDetailed when they cannot be recorded.
Status record_camera(const CameraAttributionSummary& facts, CatalogDb* catalog, IngestResult& result);

// Says, once, what the card's camera facts left unread (`gap`): a camera_facts_unread warning naming the card at
// `source`, kept with the run and sent as it comes. Nothing for CameraFactsGap::None (pipeline.cpp).
void note_camera_gap(CameraFactsGap gap, const fs::path& source, IngestResult& result, SessionRuntime& runtime);

// Waits for the card's camera facts (at most kCameraFactsWait: those not in by then are left out) and records them
// (record_camera).
Status settle_camera(CameraSampling& camera, CatalogDb* catalog, IngestResult& result);

// Everything after the catalog session is open: the free-space preflight, the per-file loop and the run's end.
// `result` holds the counts reached when an error stops it; a run that ends is moved out of it (pipeline_finish.cpp).
// Once the copies are over and the camera facts taken, `candidates` is emptied: nothing after needs the card's list.
// Facts not in a short time after the copies do not hold the word that the card is safe to remove: they are taken,
// and `candidates` kept for them, until the run's end.
Result<IngestResult> plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                          const IngestOptions& options, SessionRuntime& runtime,
                                          std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
                                          CatalogDb* catalog, IngestResult& result, const RunDrives& drives,
                                          CameraSampling& camera);

}  // namespace quivane::pipeline_detail
