#include "core/offload/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <unordered_set>
#include <set>
#include <sys/stat.h>

#include "core/asc_mhl/generation.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/camera.hpp"
#include "core/ingest/clip_meta.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/mhl/sidecars.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/marker.hpp"
#include "core/offload/mirrors.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

Status create_directories_0777(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(QuivaneError::io_errno(folder, ec.value()));
    return {};
}

// Removes leftover temporary copies from the folder a run writes into.
Result<std::uint64_t> remove_orphan_partials(const fs::path& root, const IngestOptions& options,
                                             const fs::path& date_folder) {
    auto folder = orphan_partial_cleanup_root(root, options.catalog, date_folder, options.include_cam_folder,
                                              options.include_card_folder);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = create_directories_0777(*folder); !made) return std::unexpected(made.error());
    return cleanup_orphan_partials(*folder);
}

// The mirror roots must be distinct from each other and from the primary, outside the source, and of tier 1 or more.
Status check_multi_destination(const fs::path& source, const fs::path& destination_root,
                               const IngestOptions& options) {
    if (!options.catalog) {
        return std::unexpected(
            QuivaneError::io_message(destination_root, "multi-destination ingest requires --catalog"));
    }
    std::set<std::string> roots;
    auto root_text = [](const fs::path& root) -> Result<std::string> {
        auto canonical = canonicalize_with_missing(root);
        if (!canonical) return std::unexpected(canonical.error());
        return path_to_catalog_text_result(*canonical);
    };
    auto primary = root_text(destination_root);
    if (!primary) return std::unexpected(primary.error());
    roots.insert(*primary);
    for (const auto& mirror : options.multi_destination.destinations) {
        if (auto inside = reject_destination_inside_source(source, mirror.root); !inside) return inside;
        if (mirror.tier == 0) {
            return std::unexpected(QuivaneError::io_message(mirror.root, "mirror tier must be 1 or higher"));
        }
        auto text = root_text(mirror.root);
        if (!text) return std::unexpected(text.error());
        if (!roots.insert(*text).second) {
            return std::unexpected(QuivaneError::io_message(mirror.root, "duplicate local destination root"));
        }
    }
    return {};
}

bool stops_loop(FileIssueReason reason) { return is_fatal_reason(reason); }

bool source_is_safe_to_remove(const IngestResult& result) {
    if (result.files_failed != 0) return false;
    for (const auto& failure : result.failures) {
        if (failure.reason == FileIssueReason::CancelledByUser || is_fatal_reason(failure.reason)) return false;
    }
    return true;
}

void take_catalog_camera(IngestResult& result, const CatalogDb& catalog);
Result<IngestResult> plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                          const IngestOptions& options, SessionRuntime& runtime,
                                          const std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
                                          CatalogDb* catalog, IngestResult& result);

}  // namespace

CopySettings copy_settings(const IngestOptions& options) {
    CopySettings settings;
    settings.copy_buffer_size = static_cast<std::size_t>(options.copy_buffer_size);
    settings.verify_after_copy = options.verify_after_copy;
    settings.asc_mhl_dit_mode = options.asc_mhl_dit_mode;
    return settings;
}

Result<IngestResult> ingest_internal(const fs::path& source, const fs::path& destination_root,
                                     const IngestOptions& options, SessionRuntime& runtime) {
    const PowerAssertion awake = PowerAssertion::acquire();

    if (auto inside = reject_destination_inside_source(source, destination_root); !inside) {
        return std::unexpected(inside.error());
    }
    if (auto names = validate_destination_names(destination_root, options.catalog, options.cam_display,
                                                options.card_display, options.asc_mhl_dit_mode);
        !names) {
        return std::unexpected(names.error());
    }
    if (options.multi_destination.enabled) {
        if (auto checked = check_multi_destination(source, destination_root, options); !checked) {
            return std::unexpected(checked.error());
        }
    }

    auto date_run = DateFolderRun::from_options(options, destination_root);
    if (!date_run) return std::unexpected(date_run.error());
    const fs::path date_folder = date_run->folder;

    if (auto made = create_directories_0777(destination_root); !made) return std::unexpected(made.error());

    std::uint64_t orphan_partials_removed = 0;
    {
        auto removed = remove_orphan_partials(destination_root, options, date_folder);
        if (!removed) return std::unexpected(removed.error());
        orphan_partials_removed = saturating_add(orphan_partials_removed, *removed);
        if (options.multi_destination.enabled) {
            for (const auto& mirror : options.multi_destination.destinations) {
                auto mirror_removed = remove_orphan_partials(mirror.root, options, date_folder);
                if (!mirror_removed) return std::unexpected(mirror_removed.error());
                orphan_partials_removed = saturating_add(orphan_partials_removed, *mirror_removed);
            }
        }
    }

    runtime.transition(SessionState::Scanning);
    auto scanned = scan_source_report(source, options.filter, options.asc_mhl_dit_mode);
    if (!scanned) return std::unexpected(scanned.error());
    ScanReport report = std::move(*scanned);
    if (options.copy_camera_sidecar_files && !options.asc_mhl_dit_mode) {
        if (auto added = append_camera_sidecar_files(source, report.candidates, report.files_filtered); !added) {
            return std::unexpected(added.error());
        }
    }
    const std::vector<CandidateFile>& candidates = report.candidates;

    ClipMetadataMap clip_metadata = read_clip_metadata_for_candidates(source, candidates);
    const std::vector<std::string> layout_directories =
        options.asc_mhl_dit_mode ? std::vector<std::string>{} : layout_directories_for_manifest(candidates);
    const CameraAttributionSummary camera = sample_camera_attribution_for_card(source, candidates);

    std::uint64_t total_bytes = 0;
    for (const auto& candidate : candidates) total_bytes = saturating_add(total_bytes, candidate.size);
    runtime.set_totals(candidates.size(), total_bytes);
    runtime.transition(SessionState::Planning);

    std::optional<CatalogDb> catalog;
    if (options.catalog) {
        auto opened = CatalogDb::open(CatalogRunSetup{
            .config = *options.catalog,
            .source_root = source,
            .destination_root = destination_root,
            .camera_summary = camera,
            .layout_directories = layout_directories,
            .date_folder = date_folder,
            .include_cam_folder = options.include_cam_folder,
            .include_card_folder = options.include_card_folder,
            .dit_mode = options.asc_mhl_dit_mode,
            .cam_display = options.cam_display,
            .card_display = options.card_display,
            .destination_volumes_json = options.destination_volumes_json,
            .source_volume_json = options.source_volume_json,
            .clip_metadata = std::move(clip_metadata),
        });
        if (!opened) return std::unexpected(opened.error());
        catalog.emplace(std::move(*opened));
        catalog->refresh_clip_metadata_for_existing_files(candidates);
    }

    IngestResult result;
    result.date_folder = date_folder.native();
    result.files_scanned = report.files_scanned;
    result.files_filtered = report.files_filtered;
    result.orphan_partials_removed = orphan_partials_removed;
    result.sidecar_codec = camera.sidecar_codec;
    result.second_camera = camera.second_camera;
    if (catalog) take_catalog_camera(result, *catalog);

    auto outcome = plan_copy_and_finish(source, destination_root, options, runtime, candidates, total_bytes,
                                        catalog ? &*catalog : nullptr, result);
    // Whatever stops an ingest once its run is recorded still ends that run, as failed with the counts reached,
    // so the catalog never shows a stopped ingest as running. The error the caller sees is the first one.
    if (!outcome && catalog) catalog->finish_run_after_error(result);
    return outcome;
}

namespace {

// The camera facts the catalog session stored for the card, as the run reports them.
void take_catalog_camera(IngestResult& result, const CatalogDb& catalog) {
    result.camera_serial = catalog.camera_serial;
    result.camera_model = catalog.camera_model;
    result.camera_lens = catalog.camera_lens;
    result.multi_camera_mismatch = catalog.multi_camera_mismatch;
}

// The destination root as it was when the run began. When its drive is unmounted mid-run (Linux then removes the
// mount folder), creating the copy's folders again would quietly put every later copy on the system disk and report
// it verified; the loop checks before each copy that the root still sits on the same, attached device.
class DestinationMount {
public:
    explicit DestinationMount(fs::path root) : root_(std::move(root)) {
        if (auto st = platform::Facility<platform::FileIo>::get().stat(root_)) device_ = st->st_dev;
    }

    std::optional<CopyError> gone() const {
        if (!device_) return std::nullopt;
        auto& io = platform::Facility<platform::FileIo>::get();
        auto st = io.stat(root_);
        int code = 0;
        if (!st) {
            code = st.error();
        } else if (st->st_dev != *device_ || !io.device_attached(st->st_dev)) {
            code = ENODEV;
        }
        if (code == 0) return std::nullopt;
        return CopyError{"failed to write " + path_display(root_) + ": " + IoError::from_errno(code).text(),
                         FileIssueReason::DestDisconnected};
    }

private:
    fs::path root_;
    std::optional<dev_t> device_;
};

// Records the failure of one file and tells the sink; with `finished`, the file also counts as done.
void fail_file(IngestResult& result, SessionRuntime& runtime, const fs::path& path, const CopyError& error,
               bool finished = true) {
    record_failure(result, path, error);
    runtime.emit_failure(result.failures.back());
    if (finished) runtime.finish_file();
}

// What the loop does after one candidate.
enum class NextStep : std::uint8_t { Continue, Stop };

// The run's fixed inputs while it copies, shared by every candidate.
struct CopyRun {
    const fs::path& source;
    const fs::path& destination_root;
    const IngestOptions& options;
    SessionRuntime& runtime;
    CatalogDb* catalog;
    IngestResult& result;
    const DestinationMount& destination_mount;
    const CopySettings& settings;
    const DitLayout& layout;
    std::vector<VerifiedTier0File>& verified_tier0;
};

// Free-space preflight: below 102 % of the bytes to copy nothing is copied and the failed result is returned.
// "Cannot tell" skips it.
Result<std::optional<IngestResult>> preflight_free_space(const fs::path& destination_root,
                                                         const std::vector<CandidateFile>& candidates,
                                                         std::uint64_t total_bytes, CatalogDb* catalog,
                                                         const IngestResult& result) {
    auto available = available_space_bytes(destination_root);
    if (!available) return std::unexpected(available.error());
    if (!available->has_value()) return std::nullopt;
    const std::uint64_t free_bytes = **available;
    std::uint64_t planned_bytes = total_bytes;
    if (catalog) {
        // A returning card brings files whose catalogued copies are in place; they are not copied again, so only
        // what will be copied (the preview's rule) has to fit.
        auto to_copy = catalog->bytes_to_copy(destination_root, candidates);
        if (!to_copy) return std::unexpected(to_copy.error());
        planned_bytes = *to_copy;
    }
    if (saturating_mul(planned_bytes, 102) <= saturating_mul(free_bytes, 100)) return std::nullopt;
    IngestResult failed = preflight_dest_full_result(candidates, result.files_scanned, result.files_filtered,
                                                     result.orphan_partials_removed, free_bytes, planned_bytes,
                                                     result.date_folder);
    if (catalog) {
        failed.run_id = catalog->run_id;
        take_catalog_camera(failed, *catalog);
        if (auto finished = catalog->finish_run(failed); !finished) return std::unexpected(finished.error());
    }
    return failed;
}

// How far planning and writing run ahead of the file being read back: at most this many files, and no new file
// once this many bytes are planned ahead (a single larger file still goes).
constexpr std::size_t kMaxFilesAhead = 32;
constexpr std::uint64_t kMaxBytesAhead = 64ull * 1024 * 1024;
// Copies smaller than one read block are made durable in batches: one sync per folder and one catalog transaction
// for up to this many files, or for what was placed within this time.
constexpr std::size_t kMaxBatchFiles = 64;
constexpr std::chrono::milliseconds kMaxBatchAge{50};
// How long the loop waits for the writing thread before it looks at a pause or cancel request.
constexpr std::chrono::milliseconds kStepWait{50};

// A candidate planned ahead of its turn.
struct Slot {
    std::size_t index = 0;
    std::optional<fs::path> source_file;   // unset when the card path and the file's path do not join
    std::optional<CopyError> join_error;
    std::vector<FileWarning> plan_warnings;
    Result<CandidatePlanOutcome> plan = std::unexpected(QuivaneError::io_message({}, "not planned"));
    std::shared_ptr<CopyAhead::Track> track;  // set when the file is queued for writing
    bool replan = false;  // its destination was the one of a file still in flight: planned again at its turn
};

// The per-file loop. Files are planned in card order a little ahead of their turn and queued to the writing thread
// (copy_ahead.hpp); this thread takes them in card order, replays each file's progress, reads its copy back, places
// it, makes it durable and records it, and only then counts and announces it. Small copies are made durable in
// batches: their events, counts and records wait until their folders are synced, and the files after them wait
// too, so a run's events and results come in card order whatever is in flight.
class CopyLoop {
public:
    CopyLoop(CopyRun& run, const std::vector<CandidateFile>& candidates)
        : run_(run), candidates_(candidates),
          block_size_(std::max<std::size_t>(run.settings.copy_buffer_size, 1)),
          ahead_(run.runtime, block_size_, [&mount = run.destination_mount] { return mount.gone(); }),
          retry_writer_(block_size_) {}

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
            account_remaining_failures(run_.result,
                                       candidates_.begin() + static_cast<std::ptrdiff_t>(stop_at_->first) + 1,
                                       candidates_.end(), stop_at_->second.reason, stop_at_->second.message);
        }
        return {};
    }

private:
    using Op = std::function<Status()>;
    // A file whose copy is placed but not yet durable.
    struct Placed {
        fs::path source_file;
        CopiedFileRecord record;
        CopyOutcome outcome;
        fs::path folder;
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
        plan_into(slot);
        return slot;
    }

    void plan_into(Slot& slot) {
        const CandidateFile& candidate = candidates_[slot.index];
        IngestResult scratch;
        if (run_.catalog) {
            slot.plan = run_.catalog->plan_candidate(run_.source, run_.destination_root, candidate,
                                                     *slot.source_file, scratch);
        } else {
            auto planned = run_.layout.no_catalog_destination_path(candidate.relative_path);
            slot.plan = planned ? plan_destination_path(run_.source, *slot.source_file, *planned,
                                                        candidate.relative_path, scratch)
                                : CandidatePlanOutcome(std::unexpected(
                                      CopyError{planned.error().display(), FileIssueReason::PathTooLong}));
        }
        slot.plan_warnings = std::move(scratch.warnings);
    }

    static bool is_copy(const Slot& slot) {
        return slot.plan && *slot.plan && (*slot.plan)->kind != DestinationPlanKind::AlreadyIdentical;
    }

    CopyRequest request_for(const Slot& slot) const {
        return CopyRequest{run_.source,      *slot.source_file, (*slot.plan)->path, candidates_[slot.index],
                           run_.settings, std::nullopt};
    }

    void queue(Slot& slot) {
        slot.track = ahead_.submit(request_for(slot));
        queued_paths_.insert((*slot.plan)->path.native());
        bytes_ahead_ = saturating_add(bytes_ahead_, candidates_[slot.index].size);
    }

    void plan_ahead() {
        while (!planning_held_ && next_to_plan_ < candidates_.size() && in_flight_.size() < kMaxFilesAhead &&
               (in_flight_.empty() || bytes_ahead_ < kMaxBytesAhead)) {
            Slot slot = plan_slot(next_to_plan_++);
            if (!slot.plan) {
                planning_held_ = true;  // the catalog failed: the run ends at this file
            } else if (!*slot.plan) {
                const FileIssueReason reason = slot.plan->error().reason;
                if (stops_loop(reason) || reason == FileIssueReason::CancelledByUser) planning_held_ = true;
            } else if (is_copy(slot)) {
                if (queued_paths_.contains((*slot.plan)->path.native())) {
                    // Its destination is still free only because an earlier file has not yet been placed there.
                    slot.replan = true;
                    planning_held_ = true;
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
        if (control && (control->paused() || control->cancelled()) && (pending_files_ > 0 || !pending_.empty() ||
                                                                      !current_.ops.empty())) {
            flush();
        }
        return run_.runtime.cooperate();
    }

    void fail(const fs::path& path, const CopyError& error, bool finished = true) {
        announce([this, path, error, finished] {
            fail_file(run_.result, run_.runtime, path, error, finished);
            return Status{};
        });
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
        if (auto noted = record_verified_tier0_file(run_.catalog, candidate, source_file, run_.destination_root,
                                                    destination, run_.verified_tier0,
                                                    run_.options.multi_destination.enabled);
            !noted) {
            return noted;
        }
        run_.runtime.finish_file();
        return {};
    }

    // Makes the waiting batch durable (one sync per folder, one catalog transaction), then announces its files and
    // the current file's kept announcements, in order. A folder that cannot be synced fails the files placed in it;
    // when that failure ends the run, nothing after that file is announced.
    void flush() {
        std::map<fs::path, std::optional<CopyError>> folders;
        for (const Entry& entry : pending_) {
            if (entry.placed) folders.emplace(entry.placed->folder, std::nullopt);
        }
        for (auto& [folder, failure] : folders) {
            if (auto synced = fsync_parent_dir(folder); !synced) failure = synced.error();
        }
        // Only files before a failure that ends the run are recorded and announced.
        std::size_t announced = pending_.size();
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            const auto& placed = pending_[k].placed;
            if (!placed) continue;
            const auto& failure = folders[placed->folder];
            if (failure && stops_loop(failure->reason)) {
                announced = k + 1;
                break;
            }
        }
        std::vector<CopiedFileRecord> records;
        for (std::size_t k = 0; k < announced; ++k) {
            const auto& placed = pending_[k].placed;
            if (placed && !folders[placed->folder]) records.push_back(placed->record);
        }
        if (run_.catalog && !records.empty()) {
            if (auto recorded = run_.catalog->record_copied_batch(run_.destination_root, records); !recorded) {
                error_ = recorded.error();
            }
        }
        std::vector<Entry> entries = std::move(pending_);
        pending_.clear();
        pending_files_ = 0;
        Entry current = std::move(current_);
        current_ = Entry{};
        const bool was_deferring = deferring_;
        deferring_ = false;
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
                fail_file(run_.result, run_.runtime, placed.record.candidate.relative_path, *failure);
                if (stops_loop(failure->reason)) {
                    stop_at_ = std::make_pair(entry.index, *failure);
                    folder_stop = true;
                }
                continue;
            }
            if (auto counted = copy_counted(placed.record.candidate, placed.source_file,
                                            placed.record.destination_path, placed.outcome);
                !counted) {
                error_ = counted.error();
            }
        }
        if (error_ || folder_stop) return;
        for (Op& op : current.ops) {
            if (auto done = op(); !done) {
                error_ = done.error();
                return;
            }
        }
        deferring_ = was_deferring && deferring_current_file_;
    }

    // ---- one file's turn ----

    // The file's next step from the writing thread. While it waits, a pause or cancel is taken at once.
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track) {
        for (;;) {
            if (auto step = track.next_for(kStepWait)) return std::move(*step);
            // A batch is not kept waiting on a slow file after it.
            if (pending_files_ > 0 && now() - batch_started_ >= kMaxBatchAge) flush();
            const auto& control = run_.runtime.control();
            if (control && (control->paused() || control->cancelled())) {
                if (auto ok = cooperate(); !ok) return std::unexpected(ok.error());
            }
        }
    }

    Result<NextStep> commit(Slot& slot) {
        deferring_ = pending_files_ > 0 || !pending_.empty();
        deferring_current_file_ = false;
        if (slot.track) {
            queued_paths_.erase((*slot.plan)->path.native());
            bytes_ahead_ -= std::min(bytes_ahead_, candidates_[slot.index].size);
        }
        std::optional<Placed> placed;
        auto step = commit_file(slot, placed);
        if (step) close_entry(slot.index, std::move(placed));
        if (slot.replan || !step || *step == NextStep::Stop) planning_held_ = false;
        return step;
    }

    Result<NextStep> commit_file(Slot& slot, std::optional<Placed>& placed) {
        const std::size_t i = slot.index;
        const CandidateFile& candidate = candidates_[i];
        SessionRuntime& runtime = run_.runtime;
        // Every later candidate counts as not attempted for the reason that stops the loop.
        const auto stop = [&](const CopyError& error) {
            stop_at_ = std::make_pair(i, error);
            return NextStep::Stop;
        };

        // A copy of one block or more is announced as it goes, after everything before it.
        const bool small = candidate.size < block_size_;
        if (!small && deferring_ && !slot.replan && is_copy(slot)) {
            flush();
            if (error_ || stop_at_) return NextStep::Stop;
        }
        if (auto cooperated = cooperate(); !cooperated) {
            fail(candidate.relative_path, cooperated.error(), false);
            return stop(cooperated.error());
        }
        if (slot.join_error) {
            fail(candidate.relative_path, *slot.join_error);
            return NextStep::Continue;
        }
        if (slot.replan) {
            plan_into(slot);
            if (slot.plan && is_copy(slot)) slot.track = ahead_.submit(request_for(slot));
        }
        if (!slot.plan) return std::unexpected(slot.plan.error());
        announce([this, warnings = std::move(slot.plan_warnings)]() mutable {
            IngestResult& r = run_.result;
            const std::size_t before = r.warnings.size();
            for (FileWarning& w : warnings) r.warnings.push_back(std::move(w));
            run_.runtime.emit_new_warnings(std::span<const FileWarning>(r.warnings).subspan(before));
            return Status{};
        });

        const CandidatePlanOutcome& plan = *slot.plan;
        if (!plan) {
            fail(candidate.relative_path, plan.error());
            if (stops_loop(plan.error().reason) || plan.error().reason == FileIssueReason::CancelledByUser) {
                return stop(plan.error());
            }
            return NextStep::Continue;
        }
        const fs::path source_file = *slot.source_file;
        if (plan->kind == DestinationPlanKind::AlreadyIdentical) {
            announce([this, &candidate, source_file, destination = plan->path] {
                IngestResult& r = run_.result;
                r.files_skipped = saturating_add(r.files_skipped, 1);
                if (auto noted = record_verified_tier0_file(run_.catalog, candidate, source_file,
                                                            run_.destination_root, destination, run_.verified_tier0,
                                                            run_.options.multi_destination.enabled);
                    !noted) {
                    return noted;
                }
                run_.runtime.finish_file();
                return Status{};
            });
            return NextStep::Continue;
        }

        if (!small && deferring_) {
            flush();
            if (error_ || stop_at_) return NextStep::Stop;
        }
        deferring_ = small || deferring_;
        deferring_current_file_ = small;

        auto first = next_step(*slot.track);
        if (!first) {
            slot.track->abandon();
            fail(candidate.relative_path, first.error(), false);
            return stop(first.error());
        }
        CopyAhead::Step step = std::move(*first);
        if (auto* written = std::get_if<CopyAhead::Written>(&step); written && written->before_start) {
            const CopyError error = written->copy.error().error;
            fail(candidate.relative_path, error);
            return stop(error);
        }
        announce([&runtime, path = candidate.relative_path] {
            runtime.start_file(path);
            return Status{};
        });
        Progress progress(*this);
        const auto cancelled = [&](const CopyError& error) {
            slot.track->abandon();
            fail(candidate.relative_path, error);
            return NextStep::Continue;
        };
        if (auto ok = cooperate(); !ok) return cancelled(ok.error());
        while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
            if (auto ok = cooperate(); !ok) return cancelled(ok.error());
            progress.advance_bytes(*bytes);
            auto next = next_step(*slot.track);
            if (!next) return cancelled(next.error());
            step = std::move(*next);
        }
        auto written = std::move(std::get<CopyAhead::Written>(step).copy);
        if (written) {
            // The read of the source's end.
            if (auto ok = cooperate(); !ok) return cancelled(ok.error());
        }
        const CopyRequest request = request_for(slot);
        auto outcome = [&]() -> std::expected<CopyOutcome, AttemptFailure> {
            if (!written) return std::unexpected(written.error());
            return place_copy(*written, progress, retry_writer_.read_back_buffer(), runtime.handled_directories(),
                              !small);
        }();
        if (!outcome && outcome.error().retry) {
            // One second attempt, here and now, as the copy would have made it.
            written = std::unexpected(AttemptFailure{});
            outcome = write_and_place(retry_writer_, request, progress, runtime.handled_directories(), !small);
            if (outcome) outcome->retries = 1;
        }
        if (!outcome) {
            const CopyError error = outcome.error().error;
            fail(candidate.relative_path, error);
            return stops_loop(error.reason) ? stop(error) : NextStep::Continue;
        }

        if (small) {
            placed = Placed{source_file, CopiedFileRecord{candidate, plan->path, outcome->hash}, std::move(*outcome),
                            plan->path.parent_path()};
            return NextStep::Continue;
        }
        if (run_.catalog) {
            if (auto recorded = run_.catalog->record_copied(candidate, run_.destination_root, plan->path,
                                                            outcome->hash);
                !recorded) {
                return std::unexpected(recorded.error());
            }
        }
        if (auto counted = copy_counted(candidate, source_file, plan->path, *outcome); !counted) {
            return std::unexpected(counted.error());
        }
        return NextStep::Continue;
    }

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    CopyAhead ahead_;
    CopyWriter retry_writer_;  // the read-back buffer, and a second attempt's copy

    std::deque<Slot> in_flight_;
    std::size_t next_to_plan_ = 0;
    bool planning_held_ = false;
    std::unordered_set<std::string> queued_paths_;
    std::uint64_t bytes_ahead_ = 0;

    bool deferring_ = false;
    bool deferring_current_file_ = false;
    Entry current_;
    std::vector<Entry> pending_;
    std::size_t pending_files_ = 0;
    std::chrono::steady_clock::time_point batch_started_{};

    std::optional<QuivaneError> error_;
    std::optional<std::pair<std::size_t, CopyError>> stop_at_;
};

// The run's end once every candidate had its turn: the card marker, the announcement that the card is safe to
// remove and the safety backup, the hash lists and the catalog's run row.
Result<IngestResult> finish_ingest(const fs::path& source, const fs::path& destination_root,
                                   const IngestOptions& options, SessionRuntime& runtime, CatalogDb* catalog,
                                   IngestResult& result, const std::vector<VerifiedTier0File>& verified_tier0) {
    result.source_safe_to_remove = source_is_safe_to_remove(result);
    const auto write_marker = [&]() -> Result<void> {
        auto marker = write_marker_if_enabled(catalog->conn, catalog->catalog_path, catalog->project_id,
                                              catalog->card_id, catalog->remember_cards_automatically, source);
        if (!marker) return std::unexpected(marker.error());
        if (*marker) {
            result.warnings.push_back(std::move(**marker));
            runtime.emit_new_warnings(std::span<const FileWarning>(&result.warnings.back(), 1));
        }
        return {};
    };
    // A card announced safe to remove may be taken away at once: its marker must already be on it, or the card is
    // not recognised when it returns.
    const bool marker_before_announcement =
        catalog && result.source_safe_to_remove && options.multi_destination.enabled;
    // The safety backup is made only from a card that is safe to remove, and only after saying so.
    if (result.source_safe_to_remove && options.multi_destination.enabled) {
        if (marker_before_announcement) {
            if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
        }
        if (runtime.sink()) {
            runtime.sink()(EngineEvent{event::SourceSafeToRemove{result.files_copied, result.bytes_copied}});
        }
        if (catalog) {
            if (auto mirrored = run_local_mirrors(source, options, *catalog, verified_tier0, result, runtime);
                !mirrored) {
                return std::unexpected(mirrored.error());
            }
        }
    }

    runtime.transition(SessionState::Finalizing);
    if (!catalog) {
        update_result_status(result);
        runtime.transition(end_state_for(result.status));
        return result;
    }

    result.run_id = catalog->run_id;
    if (result.source_safe_to_remove && !marker_before_announcement) {
        if (auto marked = write_marker(); !marked) return std::unexpected(marked.error());
    }
    // The run's hash lists, read through the session's own connection; their problems are warnings only.
    std::vector<FileWarning> list_warnings =
        options.asc_mhl_dit_mode
            ? asc_mhl::write_asc_mhl_generation_one_sidecar_warnings_for_ingest_result(*catalog, result)
            : write_classic_mhl_sidecar_warnings_for_ingest_result(catalog->conn.connection(), catalog->catalog_path,
                                                                   destination_root, result);
    const std::size_t warnings_before = result.warnings.size();
    for (FileWarning& warning : list_warnings) result.warnings.push_back(std::move(warning));
    runtime.emit_new_warnings(std::span<const FileWarning>(result.warnings).subspan(warnings_before));
    update_result_status(result);
    if (auto finished = catalog->finish_run(result); !finished) return std::unexpected(finished.error());
    runtime.transition(end_state_for(result.status));
    return result;
}

// Everything after the catalog session is open: the free-space preflight, the per-file loop and the run's end.
// `result` holds the counts reached when an error stops it.
Result<IngestResult> plan_copy_and_finish(const fs::path& source, const fs::path& destination_root,
                                          const IngestOptions& options, SessionRuntime& runtime,
                                          const std::vector<CandidateFile>& candidates, std::uint64_t total_bytes,
                                          CatalogDb* catalog, IngestResult& result) {
    const DestinationMount destination_mount(destination_root);

    auto short_of_space = preflight_free_space(destination_root, candidates, total_bytes, catalog, result);
    if (!short_of_space) return std::unexpected(short_of_space.error());
    if (*short_of_space) {
        runtime.transition(SessionState::Failed);
        return std::move(**short_of_space);
    }

    runtime.transition(SessionState::Copying);

    const CopySettings settings = copy_settings(options);
    std::vector<VerifiedTier0File> verified_tier0;
    const DitLayout layout{destination_root,
                           result.date_folder,
                           options.cam_display,
                           options.card_display,
                           options.include_cam_folder,
                           options.include_card_folder,
                           options.asc_mhl_dit_mode};
    CopyRun run{source, destination_root, options, runtime, catalog, result, destination_mount, settings, layout,
                verified_tier0};
    {
        CopyLoop loop(run, candidates);
        if (auto copied = loop.run(); !copied) return std::unexpected(copied.error());
    }

    return finish_ingest(source, destination_root, options, runtime, catalog, result, verified_tier0);
}

}  // namespace

Result<IngestResult> ingest_with_events(const fs::path& source, const fs::path& destination_root,
                                        IngestOptions options, std::optional<SessionControl> control,
                                        EventSink sink) {
    SessionRuntime runtime = SessionRuntime::with_events(std::move(control), std::move(sink));
    return ingest_internal(source, destination_root, options, runtime);
}

}  // namespace quivane
