// Shared by the safety backup's own files (core/offload/mirror*.cpp) and nothing else: what an outcome is, where a
// mirror copy comes from and goes, and the pass over one mirror, whose steps live in a file each:
//   mirror_queue.cpp    the loop, the files written ahead on the copy thread and taken up in turn;
//   mirror_turn.cpp     one file's turn: what it needs, its copy, and its outcome;
//   mirror_batches.cpp  the pass's own rules for a batch made durable (the order itself: durable_batch.hpp);
//   mirror_endings.cpp  the files a lost or full drive, or a cancel, left unsettled;
//   mirror_outcomes.cpp an outcome's catalog row and result; mirror_sources.cpp where a copy comes from and goes.
// The pass calls the copy path (core/ingest/copy.hpp), the copy-ahead thread, the drive record and the catalog's
// mirror records (core/catalog/mirror_records.hpp); it runs no SQL of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/session.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/durable_batch.hpp"
#include "core/offload/mirrors.hpp"
#include "core/platform/clock.hpp"

namespace quivane::mirror_detail {

namespace fs = std::filesystem;
using platform::file_io;

struct MirrorTarget {
    const DestinationSpec& spec;
    const std::string& id;
    const std::string& primary_name;  // the primary destination's drive, as a warning names it
};

// What became of one file on one mirror, decided but not yet recorded.
struct Settled {
    DestinationFileStatus status = DestinationFileStatus::Failed;
    MirrorCopySource source = MirrorCopySource::Unavailable;
    fs::path relative;                   // under the mirror root
    std::optional<std::string> message;  // why it is queued or failed
    // What kind of failure the message tells of, as the file's warning says it: a name the drive refuses, a full
    // drive, an I/O error, a source copy that changed; dest_disconnected only for a drive that is gone.
    FileIssueReason reason = FileIssueReason::DestWriteError;
    std::int64_t attempts = 0;          // of a verified copy
    std::vector<FileWarning> warnings;  // planning warnings, kept before the outcome's own
};

Settled incomplete(DestinationFileStatus status, MirrorCopySource source, fs::path relative, std::string message,
                   FileIssueReason reason, std::vector<FileWarning> warnings = {});
// The same for a failure told as a CopyError: its message and its reason.
Settled incomplete(DestinationFileStatus status, MirrorCopySource source, fs::path relative, CopyError why,
                   std::vector<FileWarning> warnings = {});
Settled verified(MirrorCopySource source, fs::path relative, std::int64_t attempts,
                 std::vector<FileWarning> warnings = {});

// The catalog row of an outcome: a verified copy now with its attempts; a queued or failed one with attempts 1, its
// message and its next try five minutes ahead.
DestinationFileStateRecord state_of(const CatalogDb& catalog, const std::string& destination_id,
                                    const VerifiedTier0File& file, const Settled& settled);

// What an outcome adds to the run's result once its row is written: the planning warnings, a warning for a file not
// mirrored with the outcome's own reason, and the destination result.
void append_outcome(IngestResult& result, const DestinationSpec& spec, const std::string& destination_id,
                    const VerifiedTier0File& file, Settled&& settled);

// Where a file is copied from: the tier-0 copy while it is there at its size, else the card file under the same
// test. Nothing when neither is; a metadata failure other than "not found" is Io.
struct MirrorSource {
    const fs::path* path = nullptr;
    const fs::path* root = nullptr;
    MirrorCopySource from = MirrorCopySource::Unavailable;
};
Result<MirrorSource> choose_source(const fs::path& source_root, const VerifiedTier0File& file);

// A file that needs copying: from where, to where, and the planning warnings that count once the copy is made.
struct MirrorCopy {
    MirrorSource source;
    fs::path destination;
    fs::path mirror_relative;  // the mirror path under the root, as an outcome that is no copy names it
    std::vector<FileWarning> planning;
};

// A file already on the mirror, proven from the medium to be the verified one (synced, its cached pages dropped,
// hashed): it becomes the mirror's copy once its folder is synced and the mirror's drive is still there.
struct FoundCopy {
    fs::path path;
    fs::path relative;  // under the mirror root
};

// Where a mirror copy goes: the planned path, or the collision name plan_mirror_destination_path (mirrors.hpp)
// gives, and whether the identical file is there already.
struct MirrorPlan {
    fs::path path;
    bool identical = false;  // the identical file is already there
};
Result<MirrorPlan> plan_mirror_destination(const fs::path& mirrored_path, const fs::path& planned, std::uint64_t xxh64,
                                           std::uint64_t size, const fs::path& relative_path, IngestResult& result);

// Whether the whole source still hashes to the verified tier-0 checksum. A read failure is Io naming the source and
// carrying the hashing error's text.
Result<bool> source_still_matches(const fs::path& source, std::uint64_t xxh64);

// The safety backup of the verified files onto one mirror, through the session's copy writer. The next files are
// written ahead on writing threads of their own (copy_ahead.hpp: as many as an ingest's copies use, so several small
// copies are written and synced at once, a larger one only by the first) while this thread reads each copy back,
// places it and records it, in order. Small copies are made durable in batches: one folder sync per folder and one
// catalog transaction for the batch, with their announcements kept until then so the run's events and records come in
// order. Each file's outcome is decided at its turn exactly as a copy made then would decide it; the file written
// ahead is taken up only when it is the copy that decision asks for.
class MirrorPass {
public:
    MirrorPass(const fs::path& source_root, const CopySettings& settings, CatalogDb& catalog,
               const MirrorTarget& target, const std::vector<VerifiedTier0File>& verified, const DriveRecord& drive,
               IngestResult& result, SessionRuntime& runtime)
        : source_root_(source_root),
          settings_(settings),
          catalog_(catalog),
          target_(target),
          verified_(verified),
          result_(result),
          runtime_(runtime),
          block_size_(std::max<std::size_t>(settings.copy_buffer_size, 1)),
          mount_(drive),
          ahead_(
              runtime, block_size_, [this] { return mount_.gone(); }, CopyPacing::kWriters),
          retry_writer_(block_size_),
          settled_(verified.size(), false),
          primary_changed_(verified.size(), false) {}

    ~MirrorPass() { ahead_.stop(); }
    MirrorPass(const MirrorPass&) = delete;
    MirrorPass& operator=(const MirrorPass&) = delete;

    // The pass: every file's turn in order, then its ending (mirror_queue.cpp).
    Status run();

    // Whether a cancel ended the pass; the files after it were left as they were.
    bool cancelled() const { return cancelled_.has_value(); }

private:
    // A file of the pass, queued to the writing thread when its copy could be foreseen.
    struct Slot {
        std::size_t index = 0;
        std::optional<CopyRequest> request;
        std::shared_ptr<CopyAhead::Track> track;
        std::optional<fs::path> mirror_path;  // counted in flight until its turn ends
    };

    // A small copy placed but not yet durable.
    struct Placed {
        MirrorCopy copy;
        CopyOutcome outcome;
    };

    // One file's kept announcements and its outcome, or its placed copy or the copy found on the mirror, whose
    // outcome waits for its folder's sync.
    struct Entry {
        std::size_t index = 0;
        std::vector<Announcement> ops;
        std::optional<Settled> settled;
        std::optional<Placed> placed;
        std::optional<FoundCopy> found;
    };

    // The backup's own rules for a batch made durable: a copy whose folder failed is taken back and its file failed
    // as the copy's failure (or, on a drive that left, with the rest as its loss), a copy found on the drive is
    // confirmed or failed but never removed, and every outcome is written in one transaction, then published.
    class BatchRules final : public DurableBatch<Entry>::Rules {
    public:
        explicit BatchRules(MirrorPass& pass) : pass_(pass) {}
        std::optional<fs::path> folder_of(const Entry& entry) const override;
        Settlement settle(std::span<Entry> entries, const SyncedFolders& synced) override;
        Status record(std::span<Entry> kept, const FolderSyncs& folders) override;
        Result<Announced> announce(Entry& entry, const FolderSyncs& folders) override;

    private:
        MirrorPass& pass_;
    };

    class Progress final : public CopyProgress {
    public:
        explicit Progress(MirrorPass& pass) : pass_(pass) {}
        std::expected<void, CopyError> cooperate() override { return pass_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            pass_.announce([&runtime = pass_.runtime_, n] {
                runtime.advance_bytes(n);
                return Status{};
            });
        }
        void transition(SessionState state) override {
            pass_.announce([&runtime = pass_.runtime_, state] {
                runtime.transition(state);
                return Status{};
            });
        }
        std::optional<CopyError> destination_gone() override { return pass_.mount_.gone(); }

    private:
        MirrorPass& pass_;
    };

    // ---- mirror_queue.cpp: writing ahead, and taking a written copy up ----
    std::optional<CopyRequest> foresee(const VerifiedTier0File& file) const;
    void speculate();
    static void discard(Slot& slot);
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track);
    bool stopped_without_cancel(const std::expected<WrittenCopy, AttemptFailure>& written) const;
    std::expected<CopyOutcome, AttemptFailure> copy_here(const CopyRequest& request, CopyProgress& progress,
                                                         bool sync_folder);
    std::expected<CopyOutcome, AttemptFailure> take_up(Slot& slot, const CopyRequest& request, Progress& progress,
                                                       bool sync_folder);

    // ---- mirror_batches.cpp: announcing in order, and making a batch durable ----
    void announce(Announcement op);
    std::expected<void, CopyError> cooperate();
    void announce_outcome(std::size_t index, Settled&& settled, std::vector<Announcement>&& ops);
    void publish(const VerifiedTier0File& file, Settled&& settled);
    void flush();

    // ---- mirror_turn.cpp: one file's turn ----
    Status turn(Slot& slot);
    Result<std::variant<Settled, FoundCopy, MirrorCopy>> decide(const VerifiedTier0File& file);
    Status refuse_changed_primary(const VerifiedTier0File& file);
    static std::string unproven_copy(const std::string& shown, const QuivaneError& error);
    std::string source_changed(const VerifiedTier0File& file) const;
    Result<Settled> failed_copy(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyError& error);
    // A file that failed as its drive's loss (a driver that died answers every later look with "not connected",
    // before the pass's own look at the drive) is not settled on its own once the drive is confirmed gone: the pass
    // ends with that loss, and the file fails with the rest at the pass's ending, in one warning. True when it was.
    bool ends_with_drive_loss(const Settled& failed);
    Settled copied_outcome(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyOutcome& outcome);

    // ---- mirror_endings.cpp: the files a lost drive or a cancel left ----
    void fail_the_rest(const CopyError& gone);
    void note_not_reached();

    const fs::path& source_root_;
    const CopySettings& settings_;
    CatalogDb& catalog_;
    const MirrorTarget& target_;
    const std::vector<VerifiedTier0File>& verified_;
    IngestResult& result_;
    SessionRuntime& runtime_;
    const std::size_t block_size_;
    const DriveRecord mount_;  // recorded where the run made the mirror root
    CopyAhead ahead_;
    CopyWriter retry_writer_;  // the read-back buffer, and the copies made here

    std::deque<Slot> slots_;
    std::size_t next_to_plan_ = 0;
    FoldedPathsInFlight in_flight_paths_;  // the mirror paths of the files planned and not yet through their turn
    std::uint64_t bytes_ahead_ = 0;

    BatchRules batch_rules_{*this};
    DurableBatch<Entry> batch_{mount_, batch_rules_};
    std::optional<QuivaneError> error_;
    std::vector<bool> settled_;      // per verified file: its outcome is recorded
    std::optional<CopyError> gone_;  // the mirror drive's loss, once seen
    // The first copy the mirror drive refused for want of room. Several copies are written at once, so the room it
    // lacked may have gone to copies of later files written beside it: those already written are still taken up in
    // their turn (read back, placed, recorded), every other file fails with the drive's fullness at the pass's ending.
    std::optional<CopyError> full_;
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per pass
    std::vector<bool> primary_changed_;          // per verified file: its primary copy was found changed
    std::optional<std::size_t> cancelled_;       // the file in hand when a cancel ended the pass
};

}  // namespace quivane::mirror_detail
