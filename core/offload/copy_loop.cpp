#include "core/offload/copy_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/base/text.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

bool stops_loop(FileIssueReason reason) { return is_fatal_reason(reason); }

// Records the failure of one file, tells the sink and counts the file done.
void fail_file(IngestResult& result, SessionRuntime& runtime, const fs::path& path, const CopyError& error) {
    record_failure(result, path, error);
    runtime.emit_failure(result.failures.back());
    runtime.finish_file();
}

// What the loop does after one candidate.
enum class NextStep : std::uint8_t { Continue, Stop };

constexpr std::size_t kMaxFilesAhead = CopyPacing::kMaxFilesAhead;
constexpr std::uint64_t kMaxBytesAhead = CopyPacing::kMaxBytesAhead;
constexpr std::size_t kMaxBatchFiles = CopyPacing::kMaxBatchFiles;
constexpr std::chrono::milliseconds kMaxBatchAge = CopyPacing::kMaxBatchAge;
constexpr std::chrono::milliseconds kStepWait = CopyPacing::kStepWait;

// A candidate planned ahead of its turn.
struct Slot {
    std::size_t index = 0;
    std::optional<fs::path> source_file;  // unset when the card path and the file's path do not join
    std::optional<CopyError> join_error;
    std::vector<FileWarning> plan_warnings;
    std::vector<FileIntegrityIssue> plan_integrity_issues;  // a damaged copy planning moved aside
    Result<CandidatePlanOutcome> plan = std::unexpected(QuivaneError::io_message({}, "not planned"));
    std::shared_ptr<CopyAhead::Track> track;  // set when the file is queued for writing
    // Planned again at its turn: its destination was the one of a file still in flight, or something lies there
    // that planning ahead does not read.
    bool replan = false;
    bool room_taken = false;  // its bytes are taken from the room the free-space preflight left
};

// The per-file loop. Files are planned in card order a little ahead of their turn and queued to the writing thread
// (copy_ahead.hpp); this thread takes them in card order, replays each file's progress, reads its copy back, places
// it, makes it durable and records it, and only then counts and announces it. Small copies are made durable in
// batches: their events, counts and records wait until their folders are synced, and the files after them wait
// too, so a run's events and results come in card order whatever is in flight.
class CopyLoop {
public:
    CopyLoop(CopyRun& run, const std::vector<CandidateFile>& candidates)
        : run_(run),
          candidates_(candidates),
          block_size_(std::max<std::size_t>(run.settings.copy_buffer_size, 1)),
          ahead_(
              run.runtime, block_size_, [&mount = run.destination_drive] { return mount.gone(); },
              CopyPacing::kWriters),
          retry_writer_(block_size_),
          in_totals_(run.expected_copy) {
        in_totals_.resize(candidates.size(), true);
    }

    ~CopyLoop() { ahead_.stop(); }

    Status run() {
        for (;;) {
            plan_ahead();
            if (in_flight_.empty()) break;
            Slot slot = std::move(in_flight_.front());
            in_flight_.pop_front();
            auto step = commit(slot);
            if (!step) return std::unexpected(step.error());
            if (error_) return std::unexpected(*error_);
            if (*step == NextStep::Stop || stop_at_) break;
            if (pending_files_ >= kMaxBatchFiles || (pending_files_ > 0 && now() - batch_started_ >= kMaxBatchAge)) {
                flush();
                if (error_) return std::unexpected(*error_);
                if (stop_at_) break;
            }
        }
        // Nothing after a stop is written any more; files written ahead are removed when their tracks go.
        ahead_.stop();
        in_flight_.clear();
        flush();
        if (error_) return std::unexpected(*error_);
        if (stop_at_) {
            // The files after the stop were never attempted: they are not copied, not failed. A cancel fails no
            // file: the one in hand is not copied either, and the cancel is recorded as what stopped the run.
            std::size_t first_left = stop_at_->index + 1;
            if (!stop_at_->file_failed) {
                record_stop(run_.result, candidates_[stop_at_->index].relative_path, stop_at_->error);
                first_left = stop_at_->index;
            }
            account_not_copied(run_.result, candidates_.size() - first_left);
        }
        return {};
    }

private:
    using Op = std::function<Status()>;
    // A file whose copy is placed but not yet durable, or a file found already on the destination (`adopted`) that
    // becomes this run's copy once its folder is synced.
    struct Placed {
        fs::path source_file;
        CopiedFileRecord record;
        CopyOutcome outcome;
        fs::path folder;
        bool adopted = false;
        std::size_t index = 0;  // the candidate's
    };
    // One file's announcements kept for the batch, with its placed copy when it has one.
    struct Entry {
        std::size_t index = 0;
        std::vector<Op> ops;
        std::optional<Placed> placed;
    };

    // Reports a copy's progress through the loop's announcements and pause point.
    class Progress final : public CopyProgress {
    public:
        explicit Progress(CopyLoop& loop) : loop_(loop) {}
        std::expected<void, CopyError> cooperate() override { return loop_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            loop_.announce([&runtime = loop_.run_.runtime, n] {
                runtime.advance_bytes(n);
                return Status{};
            });
        }
        void transition(SessionState state) override {
            loop_.announce([&runtime = loop_.run_.runtime, state] {
                runtime.transition(state);
                return Status{};
            });
        }
        std::optional<CopyError> destination_gone() override { return loop_.run_.destination_drive.gone(); }

    private:
        CopyLoop& loop_;
    };

    static std::chrono::steady_clock::time_point now() {
        return platform::Facility<platform::Clock>::get().monotonic_now();
    }

    // ---- planning ahead ----

    Slot plan_slot(std::size_t i) {
        Slot slot;
        slot.index = i;
        const CandidateFile& candidate = candidates_[i];
        auto joined = checked_join(run_.source, candidate.relative_path);
        if (!joined) {
            slot.join_error = CopyError{joined.error().display(), FileIssueReason::PathTooLong};
            return slot;
        }
        slot.source_file = *joined;
        plan_into(slot, false);
        take_room(slot);
        return slot;
    }

    // A file the free-space preflight counted as nothing until proven, whose proof failed, takes its room from what
    // the preflight left; without room it fails as a full destination, with its numbers, before a byte is written.
    void take_room(Slot& slot) {
        FreeRoom& room = run_.room;
        if (!room.spare || slot.room_taken || !is_copy(slot) || slot.index >= room.to_be_proven.size() ||
            !room.to_be_proven[slot.index]) {
            return;
        }
        const std::uint64_t size = candidates_[slot.index].size;
        if (saturating_mul(size, 102) > saturating_mul(*room.spare, 100)) {
            slot.plan = CandidatePlanOutcome(std::unexpected(
                CopyError{"not enough free space on the destination for " + path_display((*slot.plan)->path) + ": " +
                              byte_size_text(size) + " needed, " + byte_size_text(*room.spare) + " free",
                          FileIssueReason::DestFull}));
            return;
        }
        *room.spare -= size;
        slot.room_taken = true;
    }

    // Plans the file; with `compare`, a file already at its destination is read and compared (its turn has come),
    // otherwise it is only looked up.
    void plan_into(Slot& slot, bool compare) {
        const CandidateFile& candidate = candidates_[slot.index];
        IngestResult scratch;
        if (run_.catalog) {
            slot.plan = run_.catalog->plan_candidate(run_.source, run_.destination_root, candidate, *slot.source_file,
                                                     scratch, compare);
        } else {
            auto planned = run_.layout.no_catalog_destination_path(candidate.relative_path);
            slot.plan = planned
                            ? plan_destination_path(run_.source, *slot.source_file, *planned, candidate.relative_path,
                                                    scratch, compare, run_.destination_root)
                            : CandidatePlanOutcome(
                                  std::unexpected(CopyError{planned.error().display(), FileIssueReason::PathTooLong}));
        }
        slot.plan_warnings = std::move(scratch.warnings);
        slot.plan_integrity_issues = std::move(scratch.integrity_issues);
    }

    static bool is_kind(const Slot& slot, DestinationPlanKind kind) {
        return slot.plan && *slot.plan && (*slot.plan)->kind == kind;
    }
    static bool is_copy(const Slot& slot) { return is_kind(slot, DestinationPlanKind::Copy); }

    bool stopped() const { return stop_at_.has_value() || error_.has_value(); }

    CopyRequest request_for(const Slot& slot) const {
        return CopyRequest{run_.source,   *slot.source_file, (*slot.plan)->path,   candidates_[slot.index],
                           run_.settings, std::nullopt,      run_.destination_root};
    }

    void queue(Slot& slot) {
        slot.track = ahead_.submit(request_for(slot));
        queued_paths_.insert(case_folded_path_key((*slot.plan)->path));
        bytes_ahead_ = saturating_add(bytes_ahead_, candidates_[slot.index].size);
    }

    void plan_ahead() {
        while (!held_at_ && next_to_plan_ < candidates_.size() && in_flight_.size() < kMaxFilesAhead &&
               (in_flight_.empty() || bytes_ahead_ < kMaxBytesAhead)) {
            Slot slot = plan_slot(next_to_plan_++);
            // Planning waits at a file that may end the run or must be planned again at its turn, until that turn.
            if (slot.join_error) {
                // Fails alone; nothing was planned.
            } else if (!slot.plan) {
                held_at_ = slot.index;  // the catalog failed: the run ends at this file
            } else if (!*slot.plan) {
                const FileIssueReason reason = slot.plan->error().reason;
                if (stops_loop(reason) || reason == FileIssueReason::CancelledByUser) held_at_ = slot.index;
            } else if (is_kind(slot, DestinationPlanKind::Occupied)) {
                // Comparing reads both files: that waits for the file's turn, and planning waits with it.
                slot.replan = true;
                held_at_ = slot.index;
            } else if (is_copy(slot)) {
                if (queued_paths_.contains(case_folded_path_key((*slot.plan)->path))) {
                    // Its destination is still free only because an earlier file has not yet been placed there
                    // (under this name, or under one that differs only in letter case: on a drive that folds case
                    // that is the same file, and the file system's own lookup at its turn settles it).
                    slot.replan = true;
                    held_at_ = slot.index;
                } else {
                    queue(slot);
                }
            }
            in_flight_.push_back(std::move(slot));
        }
    }

    // ---- announcing in card order ----

    // Runs an announcement now, or keeps it with the current file's while a batch waits.
    void announce(Op op) {
        if (!deferring_) {
            if (auto done = op(); !done && !error_) error_ = done.error();
            return;
        }
        current_.ops.push_back(std::move(op));
    }

    // The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced
    // first, so the pause is seen after the files before it.
    std::expected<void, CopyError> cooperate() {
        const auto& control = run_.runtime.control();
        if (control && (control->paused() || control->cancelled()) &&
            (pending_files_ > 0 || !pending_.empty() || !current_.ops.empty())) {
            flush();
        }
        return run_.runtime.cooperate();
    }

    void fail(std::size_t index, const CopyError& error) {
        announce([this, index, error] {
            count_as_copy(index, 0);
            fail_file(run_.result, run_.runtime, candidates_[index].relative_path, error);
            return Status{};
        });
    }

    // ---- the run's totals ----

    // A file about to be copied, or failed, that the totals did not count (it was expected to be found copied
    // already) joins them, with `bytes` of its size: its bytes and its end then never pass the totals.
    void count_as_copy(std::size_t index, std::uint64_t bytes) {
        if (in_totals_[index]) return;
        in_totals_[index] = true;
        run_.runtime.count_in(1, bytes, 1);
    }
    // A file found copied already: out of the totals when they counted it, and counted as checked.
    void count_as_checked(std::size_t index) {
        if (in_totals_[index]) {
            in_totals_[index] = false;
            run_.runtime.count_out(candidates_[index].size);
        }
        run_.runtime.check_file();
    }

    // The current file's kept announcements join the batch.
    void close_entry(std::size_t index, std::optional<Placed> placed) {
        if (!deferring_) return;
        current_.index = index;
        current_.placed = std::move(placed);
        if (current_.placed) {
            if (pending_files_ == 0) batch_started_ = now();
            ++pending_files_;
        }
        pending_.push_back(std::move(current_));
        current_ = Entry{};
    }

    // The attempts a copy's tier-0 state is recorded with: a run with a safety backup records its verified tier-0
    // files with none, as it does files it found already copied, and their record is then the copy's own.
    std::int64_t tier0_attempts() const { return run_.options.multi_destination.enabled ? 0 : 1; }

    // What a verified and durable copy adds to the result, announced.
    Status copy_counted(const CandidateFile& candidate, const fs::path& source_file, const fs::path& destination,
                        const CopyOutcome& outcome) {
        IngestResult& result = run_.result;
        result.files_copied = saturating_add(result.files_copied, 1);
        result.bytes_copied = saturating_add(result.bytes_copied, candidate.size);
        result.files_retried = saturating_add(result.files_retried, outcome.retries);
        if (outcome.integrity_warning) {
            result.integrity_issues.push_back(integrity_issue_from_warning(*outcome.integrity_warning));
            result.warnings.push_back(*outcome.integrity_warning);
            run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        if (auto escaped = escaped_name_warning(candidate.relative_path)) {
            result.warnings.push_back(std::move(*escaped));
            run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
            read_back_through_cache_said_ = true;
            result.warnings.push_back(read_back_through_cache_warning(run_.destination_root));
            run_.runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        if (auto noted =
                collect_verified_tier0_file(run_.catalog, candidate, source_file, run_.destination_root, destination,
                                            run_.verified_tier0, run_.options.multi_destination.enabled);
            !noted) {
            return noted;
        }
        run_.runtime.finish_file();
        return {};
    }

    // What a file already on the destination adds to the result once it is this run's proven copy, announced.
    Status adopted_counted(const Placed& placed) {
        IngestResult& r = run_.result;
        r.files_skipped = saturating_add(r.files_skipped, 1);
        if (auto noted = collect_verified_tier0_file(run_.catalog, placed.record.candidate, placed.source_file,
                                                     run_.destination_root, placed.record.destination_path,
                                                     run_.verified_tier0, run_.options.multi_destination.enabled);
            !noted) {
            return noted;
        }
        count_as_checked(placed.index);
        return {};
    }

    // Makes the waiting batch durable (one sync per folder, one catalog transaction), then announces its files and
    // the current file's kept announcements, in order. A folder that cannot be synced fails the files placed in it,
    // and the copies this run placed there are taken away from their final names; when that failure ends the run,
    // nothing after that file is announced. A destination that is gone once the folders are synced fails them all.
    void flush() {
        FolderSyncs folders = sync_batch_folders();
        take_back_unsynced(folders);
        // Only files before a failure that ends the run are recorded and announced.
        const std::size_t announced = files_to_announce(folders);
        record_batch(folders, announced);
        std::vector<Entry> entries = std::move(pending_);
        pending_.clear();
        pending_files_ = 0;
        Entry current = std::move(current_);
        current_ = Entry{};
        const bool was_deferring = deferring_;
        deferring_ = false;
        const bool folder_stop = announce_batch(entries, folders, announced);
        if (error_ || folder_stop) return;
        for (Op& op : current.ops) {
            if (auto done = op(); !done) {
                error_ = done.error();
                return;
            }
        }
        deferring_ = was_deferring && deferring_current_file_;
    }

    // Each folder the batch placed files in, with why its sync failed (nothing when it held).
    using FolderSyncs = std::map<fs::path, std::optional<CopyError>>;

    // Syncs each folder of the batch once.
    FolderSyncs sync_batch_folders() const {
        FolderSyncs folders;
        for (const Entry& entry : pending_) {
            if (entry.placed) folders.emplace(entry.placed->folder, std::nullopt);
        }
        for (auto& [folder, failure] : folders) {
            if (auto synced = fsync_parent_dir(folder); !synced) failure = synced.error();
        }
        // The copies were read back and their folders synced through the destination's path: they count only if
        // that path still leads to the drive they were written to.
        if (!folders.empty()) {
            if (auto gone = run_.destination_drive.gone()) {
                for (auto& [folder, failure] : folders)
                    failure = *gone;
            }
        }
        return folders;
    }

    // Takes the copies this run placed in a folder that failed away from their final names.
    void take_back_unsynced(FolderSyncs& folders) const {
        for (const Entry& entry : pending_) {
            const auto& placed = entry.placed;
            if (placed && !placed->adopted && folders[placed->folder]) {
                remove_placed_copy(placed->record.destination_path, placed->outcome.device, placed->outcome.inode);
            }
        }
    }

    // How many of the batch's files come before a folder failure that ends the run, that file included.
    std::size_t files_to_announce(FolderSyncs& folders) const {
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            const auto& placed = pending_[k].placed;
            if (!placed) continue;
            const auto& failure = folders[placed->folder];
            if (failure && stops_loop(failure->reason)) return k + 1;
        }
        return pending_.size();
    }

    // Records the first `announced` files of the batch whose folders synced, in one catalog transaction.
    void record_batch(FolderSyncs& folders, std::size_t announced) {
        std::vector<CopiedFileRecord> records;
        for (std::size_t k = 0; k < announced; ++k) {
            const auto& placed = pending_[k].placed;
            if (placed && !folders[placed->folder]) records.push_back(placed->record);
        }
        if (run_.catalog && !records.empty()) {
            if (auto recorded = run_.catalog->record_copied_batch(run_.destination_root, records, tier0_attempts());
                !recorded) {
                error_ = recorded.error();
            }
        }
    }

    // Announces the first `announced` files of the batch in order: each one's kept announcements, then its count,
    // or its failure when its folder failed. Whether a folder failure stopped the run.
    bool announce_batch(std::vector<Entry>& entries, FolderSyncs& folders, std::size_t announced) {
        bool folder_stop = false;
        for (std::size_t k = 0; k < announced && !error_; ++k) {
            Entry& entry = entries[k];
            for (Op& op : entry.ops) {
                if (auto done = op(); !done) {
                    error_ = done.error();
                    break;
                }
            }
            if (error_ || !entry.placed) continue;
            const Placed& placed = *entry.placed;
            if (const auto& failure = folders[placed.folder]) {
                count_as_copy(entry.index, 0);
                fail_file(run_.result, run_.runtime, placed.record.candidate.relative_path, *failure);
                if (stops_loop(failure->reason)) {
                    stop_at_ = Stop{entry.index, *failure, true};
                    folder_stop = true;
                }
                continue;
            }
            if (auto counted = placed.adopted ? adopted_counted(placed)
                                              : copy_counted(placed.record.candidate, placed.source_file,
                                                             placed.record.destination_path, placed.outcome);
                !counted) {
                error_ = counted.error();
            }
        }
        return folder_stop;
    }

    // ---- one file's turn ----

    // The file's next step from the writing thread. While it waits, a pause or cancel is taken at once.
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track) {
        for (;;) {
            if (auto step = track.next_for(kStepWait)) return std::move(*step);
            // A batch is not kept waiting on a slow file after it.
            if (pending_files_ > 0 && now() - batch_started_ >= kMaxBatchAge) flush();
            // The batch's failure ended the run: the caller looks at that before the error.
            if (stopped()) return std::unexpected(cancelled_copy_error());
            const auto& control = run_.runtime.control();
            if (control && (control->paused() || control->cancelled())) {
                auto ok = cooperate();
                if (stopped()) return std::unexpected(cancelled_copy_error());
                if (!ok) return std::unexpected(ok.error());
            }
        }
    }

    Result<NextStep> commit(Slot& slot) {
        deferring_ = pending_files_ > 0 || !pending_.empty();
        deferring_current_file_ = false;
        if (slot.track) {
            queued_paths_.erase(case_folded_path_key((*slot.plan)->path));
            bytes_ahead_ -= std::min(bytes_ahead_, candidates_[slot.index].size);
        }
        std::optional<Placed> placed;
        auto step = commit_file(slot, placed);
        if (step && stop_at_ && stop_at_->index < slot.index) {
            // A batch made durable while this file waited (at a pause, or on a slow file) ended the run before it:
            // the file counts as not attempted, so nothing of it is announced and a copy it placed is taken back.
            if (slot.track) slot.track->abandon();
            if (placed && !placed->adopted) {
                remove_placed_copy(placed->record.destination_path, placed->outcome.device, placed->outcome.inode);
            }
            current_ = Entry{};
        } else if (step) {
            close_entry(slot.index, std::move(placed));
        }
        if (held_at_ == slot.index) held_at_.reset();
        return step;
    }

    // Where the loop stops and why. Every later candidate counts as not attempted for the reason that stops the
    // loop: after this file's own failure (`stop_after`), or (a cancel) with this file, which then counts as not
    // attempted too (`stop_with`).
    NextStep stop_after(std::size_t index, const CopyError& error) {
        stop_at_ = Stop{index, error, true};
        return NextStep::Stop;
    }
    NextStep stop_with(std::size_t index, const CopyError& error) {
        stop_at_ = Stop{index, error, false};
        return NextStep::Stop;
    }

    // A file whose plan or copy failed: a cancel takes it back untouched and stops the run; any other failure fails
    // the file, and one that ends the run stops it after the file.
    NextStep end_failed_file(std::size_t index, const CopyError& error) {
        if (error.reason == FileIssueReason::CancelledByUser) return stop_with(index, error);
        fail(index, error);
        return stops_loop(error.reason) ? stop_after(index, error) : NextStep::Continue;
    }

    // A cancel (or a broken pause lock) part way through a copy: the copy is given up and the run stops.
    NextStep give_up_copy(Slot& slot, const CopyError& error) {
        slot.track->abandon();
        return stop_with(slot.index, error);
    }

    // A pause point inside a copy: nothing while the copy goes on, else how the file's turn ends.
    std::optional<NextStep> copy_pause_point(Slot& slot) {
        if (auto ok = cooperate(); stopped()) {
            return NextStep::Stop;
        } else if (!ok) {
            return give_up_copy(slot, ok.error());
        }
        return std::nullopt;
    }

    // A phase of a file's turn gives what the next phase takes, or (unexpected) the loop's next step when the
    // file's turn ends there.
    template <typename T>
    using Phase = std::expected<T, NextStep>;

    // One file's turn: made ready, then ended by its plan (a failure, a file already on the destination) or copied:
    // its copy taken from the writing thread, read back and placed, then counted now or with the batch. `placed`
    // gets a copy (or an adopted file) that waits for its folder's sync.
    Result<NextStep> commit_file(Slot& slot, std::optional<Placed>& placed) {
        const bool small = candidates_[slot.index].size < block_size_;
        if (auto ended = ready_turn(slot, small)) return std::move(*ended);
        const CandidatePlanOutcome& plan = *slot.plan;
        if (!plan) return end_failed_file(slot.index, plan.error());
        if (plan->kind == DestinationPlanKind::AlreadyIdentical) return already_on_destination(slot, placed);

        // A copy of one block or more is announced as it goes, after everything before it; a smaller one waits with
        // the batch.
        if (!small && deferring_) {
            flush();
            if (stopped()) return NextStep::Stop;
        }
        deferring_ = small || deferring_;
        deferring_current_file_ = small;

        auto written = take_written(slot);
        if (!written) return written.error();
        auto outcome = place_written(slot, written->copy, small);
        if (!outcome) return outcome.error();
        return count_copy(slot, std::move(*outcome), small, placed);
    }

    // Makes the file's turn ready: a waiting batch made durable first when a large copy comes, the pause point, the
    // file planned again when it had to wait, and its plan's findings announced. Nothing when the turn goes on, else
    // how it ends (a path that does not join fails the file; a catalog that fails ends the run).
    std::optional<Result<NextStep>> ready_turn(Slot& slot, bool small) {
        // A copy of one block or more is announced as it goes, after everything before it.
        if (!small && deferring_ && !slot.replan && is_copy(slot)) {
            flush();
            if (stopped()) return NextStep::Stop;
        }
        // Every pause point may have made a waiting batch durable, and a failure there may have ended the run.
        auto cooperated = cooperate();
        if (stopped()) return NextStep::Stop;
        if (!cooperated) return stop_with(slot.index, cooperated.error());
        if (slot.join_error) {
            fail(slot.index, *slot.join_error);
            return NextStep::Continue;
        }
        if (slot.replan) {
            plan_into(slot, true);
            take_room(slot);
            if (slot.plan && is_copy(slot)) slot.track = ahead_.submit(request_for(slot));
        }
        if (!slot.plan) return std::unexpected(slot.plan.error());
        announce_plan_findings(slot);
        return std::nullopt;
    }

    // The warnings and integrity issues planning found for the file (a damaged copy moved aside), announced.
    void announce_plan_findings(Slot& slot) {
        announce(
            [this, warnings = std::move(slot.plan_warnings), issues = std::move(slot.plan_integrity_issues)]() mutable {
                IngestResult& r = run_.result;
                for (FileIntegrityIssue& issue : issues)
                    r.integrity_issues.push_back(std::move(issue));
                const std::size_t before = r.warnings.size();
                for (FileWarning& w : warnings)
                    r.warnings.push_back(std::move(w));
                run_.runtime.emit_new_warnings(std::span<const FileWarning>(r.warnings).subspan(before));
                return Status{};
            });
    }

    // A file its plan found already on the destination.
    NextStep already_on_destination(const Slot& slot, std::optional<Placed>& placed) {
        const CandidateFile& candidate = candidates_[slot.index];
        const DestinationPlan& plan = **slot.plan;
        const fs::path source_file = *slot.source_file;
        if (plan.xxh64) {
            // Found on the destination, synced and read from the medium: it becomes this run's copy with the batch,
            // once its folder is synced too.
            deferring_ = true;
            deferring_current_file_ = true;
            placed = Placed{source_file,   CopiedFileRecord{candidate, plan.path, *plan.xxh64, true},
                            CopyOutcome{}, plan.path.parent_path(),
                            true,          slot.index};
            return NextStep::Continue;
        }
        // The catalog records this copy, proven when it was recorded.
        announce([this, &candidate, index = slot.index, source_file, destination = plan.path] {
            IngestResult& r = run_.result;
            r.files_skipped = saturating_add(r.files_skipped, 1);
            if (run_.catalog) {
                if (auto noted = run_.catalog->note_skipped(candidate); !noted) return noted;
            }
            if (auto noted =
                    record_verified_tier0_file(run_.catalog, candidate, source_file, run_.destination_root, destination,
                                               run_.verified_tier0, run_.options.multi_destination.enabled);
                !noted) {
                return noted;
            }
            count_as_checked(index);
            return Status{};
        });
        return NextStep::Continue;
    }

    // Takes the file's copy from the writing thread: its start announced, its progress replayed block by block with
    // a pause point before each, and one more for the read of the source's end. A copy the writing thread could not
    // start (its drive was gone) fails the file and stops the run.
    Phase<CopyAhead::Written> take_written(Slot& slot) {
        const CandidateFile& candidate = candidates_[slot.index];
        auto first = next_step(*slot.track);
        if (stopped()) return std::unexpected(NextStep::Stop);
        if (!first) return std::unexpected(give_up_copy(slot, first.error()));
        CopyAhead::Step step = std::move(*first);
        if (auto* written = std::get_if<CopyAhead::Written>(&step); written && written->before_start) {
            const CopyError error = written->copy.error().error;
            fail(slot.index, error);
            return std::unexpected(stop_after(slot.index, error));
        }
        announce([this, index = slot.index, path = candidate.relative_path] {
            count_as_copy(index, candidates_[index].size);
            run_.runtime.start_file(path);
            return Status{};
        });
        Progress progress(*this);
        if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
        while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
            if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
            progress.advance_bytes(*bytes);
            auto next = next_step(*slot.track);
            if (stopped()) return std::unexpected(NextStep::Stop);
            if (!next) return std::unexpected(give_up_copy(slot, next.error()));
            step = std::move(*next);
        }
        CopyAhead::Written written = std::move(std::get<CopyAhead::Written>(step));
        if (written.copy) {
            // The read of the source's end.
            if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
        }
        return written;
    }

    // Reads the written copy back from the medium and places it under its final name, with one second attempt here
    // and now when the first may be retried. A copy placed when a batch made durable at a pause point ended the run
    // is taken back.
    Phase<CopyOutcome> place_written(Slot& slot, std::expected<WrittenCopy, AttemptFailure>& written, bool small) {
        SessionRuntime& runtime = run_.runtime;
        Progress progress(*this);
        auto outcome = [&]() -> std::expected<CopyOutcome, AttemptFailure> {
            if (!written) return std::unexpected(written.error());
            return place_copy(*written, progress, retry_writer_.read_back_buffer(), runtime.handled_directories(),
                              !small);
        }();
        if (!outcome && outcome.error().retry) {
            // One second attempt, here and now, as the copy would have made it: its bytes are read again, and the
            // totals count them again.
            announce([this, bytes = candidates_[slot.index].size] {
                run_.runtime.count_in(0, bytes);
                return Status{};
            });
            written = std::unexpected(AttemptFailure{});
            outcome =
                write_and_place(retry_writer_, request_for(slot), progress, runtime.handled_directories(), !small);
            if (outcome) outcome->retries = 1;
        }
        if (stopped()) {
            // The second attempt's pause point made a batch durable that ended the run.
            if (outcome) remove_placed_copy((*slot.plan)->path, outcome->device, outcome->inode);
            return std::unexpected(NextStep::Stop);
        }
        // Cancelled while the copy was read back or made again: the copy is taken back, nothing failed.
        if (!outcome) return std::unexpected(end_failed_file(slot.index, outcome.error().error));
        return std::move(*outcome);
    }

    // Counts a placed copy: a small one waits with the batch for its folder's sync; a large one, its folder synced
    // already, is checked to be still on its drive, recorded and counted now.
    Result<NextStep> count_copy(const Slot& slot, CopyOutcome outcome, bool small, std::optional<Placed>& placed) {
        const CandidateFile& candidate = candidates_[slot.index];
        const fs::path& destination = (*slot.plan)->path;
        if (small) {
            placed = Placed{*slot.source_file,
                            CopiedFileRecord{candidate, destination, outcome.hash},
                            std::move(outcome),
                            destination.parent_path(),
                            false,
                            slot.index};
            return NextStep::Continue;
        }
        // Read back, placed and its folder synced through the destination's path: it counts only if that path
        // still leads to the drive it was written to.
        if (auto gone = run_.destination_drive.gone()) {
            fail(slot.index, *gone);
            return stop_after(slot.index, *gone);
        }
        if (run_.catalog) {
            if (auto recorded = run_.catalog->record_copied(candidate, run_.destination_root, destination, outcome.hash,
                                                            tier0_attempts());
                !recorded) {
                return std::unexpected(recorded.error());
            }
        }
        if (auto counted = copy_counted(candidate, *slot.source_file, destination, outcome); !counted) {
            return std::unexpected(counted.error());
        }
        return NextStep::Continue;
    }

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    CopyAhead ahead_;
    CopyWriter retry_writer_;  // the read-back buffer, and a second attempt's copy
    // Whether the run's totals count each candidate as a file to copy (else as one to check).
    std::vector<bool> in_totals_;

    std::deque<Slot> in_flight_;
    std::size_t next_to_plan_ = 0;
    std::optional<std::size_t> held_at_;            // the file planning waits at
    std::unordered_set<std::string> queued_paths_;  // case_folded_path_key of each queued destination
    std::uint64_t bytes_ahead_ = 0;

    bool deferring_ = false;
    bool deferring_current_file_ = false;
    Entry current_;
    std::vector<Entry> pending_;
    std::size_t pending_files_ = 0;
    std::chrono::steady_clock::time_point batch_started_{};

    std::optional<QuivaneError> error_;
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per run
    // Where the loop stopped and why; `file_failed` when that file failed of it, else (a cancel) it was left.
    struct Stop {
        std::size_t index = 0;
        CopyError error;
        bool file_failed = true;
    };
    std::optional<Stop> stop_at_;
};

}  // namespace

Status run_copy_loop(CopyRun& run, const std::vector<CandidateFile>& candidates) {
    CopyLoop loop(run, candidates);
    return loop.run();
}

}  // namespace quivane
