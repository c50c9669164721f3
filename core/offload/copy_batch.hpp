// The copy loop's batch: small copies, and files found already on the destination, wait here with their kept
// announcements until their folders are synced (durable_batch.hpp keeps the order). Its own rules: a copy whose
// folder could not be synced is taken back and fails its file, a failure that ends the run ends the batch's
// announcements at its file, and the rest are recorded in one transaction and counted. Every announcement of a file's
// turn goes through here, so none passes a copy before it that is not yet durable. One thread only: the loop's,
// but for a batch's catalog record, which may be written on the recording thread while the loop plans and copies
// the files after it (flush_aside); the batch and everything after it is announced only once that record is taken
// in.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/copy_counts.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/copy_loop_end.hpp"
#include "core/offload/durable_batch.hpp"

namespace quivane::copy_loop_detail {

// A file whose copy is placed but not yet durable, or a file found already on the destination (`adopted`) that
// becomes this run's copy once its folder is synced. Its catalog record is made from it, and from its candidate,
// only when the batch is recorded.
struct Placed {
    std::filesystem::path source_file;
    std::filesystem::path destination;
    std::uint64_t xxh64 = 0;
    CopyOutcome outcome;
    std::filesystem::path folder;
    bool adopted = false;
    std::size_t index = 0;  // the candidate's
};

// A file the catalog records as copied and proven, in a run with a safety backup: its primary state is written with
// the batch's record, and it is counted after it.
struct Recorded {
    std::filesystem::path source_file;
    std::filesystem::path destination;
};

// One file's announcements kept for the batch, with its placed copy or its recorded one when it has one, and the
// catalog row the batch's record looked up for it.
struct CopyEntry {
    std::size_t index = 0;
    std::vector<Announcement> ops;
    std::optional<Placed> placed;
    std::optional<Recorded> recorded;
    BatchRow row;
};

class CopyBatch final : private DurableBatch<CopyEntry>::Rules {
public:
    CopyBatch(CopyRun& run, const std::vector<CandidateFile>& candidates, CopyCounts& counts, LoopEnd& end)
        : run_(run), candidates_(candidates), counts_(counts), end_(end) {}
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Makes the announcement now, or keeps it with the current file's while a batch waits.
    void announce(Announcement op);
    // The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced
    // first, so the pause is seen after the files before it.
    std::expected<void, CopyError> cooperate();
    // The file's failure, announced in its place.
    void fail(std::size_t index, const CopyError& error);
    // Makes the waiting batch durable and announces it, then the current file's kept announcements. A folder
    // failure that ends the run leaves nothing after that file announced.
    void flush();
    // Between files' turns: makes the waiting batch durable, its catalog record written on the recording thread
    // when nothing in it failed (else as flush).
    void flush_aside();
    // Between files' turns, or before the loop ends: takes in the batch recorded aside, announcing it, once its
    // record is written (with `wait`, waiting for it). A failed record is the run's error.
    void take_recorded(bool wait);
    // While a file's turn waits: takes in the batch recorded aside once its record is written, then the file's own
    // kept announcements when no batch waits after it. Whether a batch is still being recorded aside.
    void take_recorded_in_turn();
    bool recording_aside() const { return durable_.recording_aside(); }

    // A file's turn begins; its announcements are kept while a batch waits.
    void start_file() { durable_.start_file(); }
    // The file joins the batch (a small copy, or a file found on the destination).
    void keep_file() { durable_.keep_file(); }
    bool keeping() const { return durable_.keeping(); }
    // The file in its turn is not announced at all (a stop before it counts it as not attempted).
    void drop_current() { durable_.drop_current(); }
    // The file's turn is over: its kept announcements, with its placed or recorded copy, join the batch.
    void close_file(std::size_t index, std::optional<Placed> placed, std::optional<Recorded> recorded);

    bool due() const { return durable_.due(); }
    bool overdue() const { return durable_.overdue(); }
    std::chrono::milliseconds until_overdue() const { return durable_.until_overdue(); }

private:
    std::optional<PlacedIn> folder_of(const CopyEntry& entry) const override;
    Settlement settle(std::span<CopyEntry> entries, const SyncedFolders& synced) override;
    Status record(std::span<CopyEntry> kept, const FolderSyncs& folders) override;
    Result<Announced> announce(CopyEntry& entry, const FolderSyncs& folders) override;
    bool records_aside() const override;
    void recorded() override;

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    CopyCounts& counts_;
    LoopEnd& end_;
    // The rows the card's copies learn once the batch recorded last is taken in.
    CatalogDb::WrittenCopies written_;
    DurableBatch<CopyEntry> durable_{run_.destination_drive, *this};
};

}  // namespace quivane::copy_loop_detail
