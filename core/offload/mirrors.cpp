#include "core/offload/mirrors.hpp"

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>

#include "core/base/file_issues.hpp"
#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/mirror_records.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/ingest/volumes.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;
using platform::file_io;

namespace {

// A file that could not be mirrored now is due for another try this much later.
constexpr std::int64_t kMirrorRetryDelaySeconds = 300;

// An optional "+" and hexadecimal digits of either case, as stored checksums are read back.
std::expected<std::uint64_t, std::string> parse_checksum_text(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse a checksum from empty text");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in checksum text");
    std::uint64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::unexpected("invalid digit found in checksum text");
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return std::unexpected("checksum text is too large for 64 bits");
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Whether `path` itself is a regular file of exactly `size` bytes: a symbolic link there is not, whatever it points
// at, and with `root` neither is a file reached through a link below it. Nothing there is false, another metadata
// failure is Io naming the path.
Result<bool> regular_file_of_size(const fs::path& path, std::uint64_t size, const fs::path& root = {}) {
    auto st = root.empty() ? file_io().lstat(path) : platform::lstat_beneath(root, path);
    if (!st) {
        if (st.error() == ENOENT || (!root.empty() && (st.error() == ELOOP || st.error() == ENOTDIR))) return false;
        return std::unexpected(QuivaneError::io_errno(path, st.error()));
    }
    return S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) == size;
}

// Whether the whole source still hashes to the verified tier-0 checksum. A read failure is Io naming the source and
// carrying the hashing error's text.
Result<bool> source_still_matches(const fs::path& source, std::uint64_t xxh64) {
    auto hash = hash_file(source);
    if (!hash) return std::unexpected(QuivaneError::io_message(source, hash.error().message));
    return *hash == xxh64;
}

// Whether nothing can be found at `path` any more.
bool source_vanished(const fs::path& path) {
    auto st = file_io().stat(path);
    return !st && st.error() == ENOENT;
}

CatalogWriteContext state_context(CatalogDb& catalog, std::string_view operation) {
    return CatalogWriteContext{catalog.conn.number(), std::nullopt, operation, kStateUpsertStatement};
}

Status ensure_mirror_destination(CatalogDb& catalog, const DestinationSpec& spec, const std::string& id) {
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    const std::int64_t now = now_unix_seconds();
    const DestinationRecord record{
        .last_seen_at = now,
        .id = id,
        .project_id = catalog.project_id,
        .display_name = spec.display_name,
        .root = spec.root,
        .created_at = now,
        .tier = spec.tier,
        .priority = spec.priority,
        .is_volume = spec.is_volume,
    };
    return insert_or_update_destination_locked_with_context(
        catalog.conn.connection(), catalog.catalog_path, record,
        CatalogWriteContext{catalog.conn.number(), std::nullopt, "ensure_mirror_destination.upsert_destination",
                            "INSERT INTO destinations(...) ON CONFLICT"});
}

struct MirrorPlan {
    fs::path path;
    bool identical = false;  // the identical file is already there
};

MirrorPlan identical_at(const fs::path& path) { return MirrorPlan{path, true}; }

Result<MirrorPlan> plan_mirror_destination(const fs::path& mirrored_path, const fs::path& planned, std::uint64_t xxh64,
                                           std::uint64_t size, const fs::path& relative_path, IngestResult& result) {
    auto same = destination_has_verified_file(planned, size, xxh64);
    if (!same) return std::unexpected(same.error());
    if (*same) return identical_at(planned);
    if (!file_io().lstat(planned)) return MirrorPlan{planned};

    const std::string suffix = collision_suffix(xxh64);
    fs::path candidate = suffixed_collision_path(planned, suffix);
    for (std::uint64_t counter = 1;; ++counter) {
        if (!file_io().lstat(candidate)) {
            result.warnings.push_back(FileWarning{relative_path,
                                                  "mirror destination existed with different content for " +
                                                      path_display(mirrored_path) + "; writing " +
                                                      path_display(candidate),
                                                  FileIssueReason::NameCollisionResolved});
            return MirrorPlan{candidate};
        }
        auto identical = destination_has_verified_file(candidate, size, xxh64);
        if (!identical) return std::unexpected(identical.error());
        if (*identical) return identical_at(candidate);
        candidate = suffixed_collision_path(planned, suffix + "_" + std::to_string(counter));
    }
}

struct MirrorTarget {
    const DestinationSpec& spec;
    const std::string& id;
};

// What became of one file on one mirror, decided but not yet recorded.
struct Settled {
    DestinationFileStatus status = DestinationFileStatus::Failed;
    MirrorCopySource source = MirrorCopySource::Unavailable;
    fs::path relative;                   // under the mirror root
    std::optional<std::string> message;  // why it is queued or failed
    std::int64_t attempts = 0;           // of a verified copy
    std::vector<FileWarning> warnings;   // planning warnings, kept before the outcome's own
};

Settled incomplete(DestinationFileStatus status, MirrorCopySource source, fs::path relative, std::string message,
                   std::vector<FileWarning> warnings = {}) {
    return Settled{status, source, std::move(relative), std::move(message), 1, std::move(warnings)};
}

Settled verified(MirrorCopySource source, fs::path relative, std::int64_t attempts,
                 std::vector<FileWarning> warnings = {}) {
    return Settled{
        DestinationFileStatus::Verified, source, std::move(relative), std::nullopt, attempts, std::move(warnings)};
}

std::int64_t retry_time() {
    const std::int64_t now = now_unix_seconds();
    return now > std::numeric_limits<std::int64_t>::max() - kMirrorRetryDelaySeconds
               ? std::numeric_limits<std::int64_t>::max()
               : now + kMirrorRetryDelaySeconds;
}

// The catalog row of an outcome: a verified copy now with its attempts; a queued or failed one with attempts 1, its
// message and its next try five minutes ahead.
DestinationFileStateRecord state_of(const CatalogDb& catalog, const std::string& destination_id,
                                    const VerifiedTier0File& file, const Settled& settled) {
    const bool done = settled.status == DestinationFileStatus::Verified;
    return DestinationFileStateRecord{
        .verified_at = done ? std::optional<std::int64_t>(now_unix_seconds()) : std::nullopt,
        .next_retry_at = done ? std::nullopt : std::optional<std::int64_t>(retry_time()),
        .project_id = catalog.project_id,
        .destination_id = destination_id,
        .dest_path = settled.relative,
        .xxh64 = xxh64_hex(file.xxh64),
        .file_id = file.entry.id,
        .size = file.candidate.size,
        .attempts = done ? settled.attempts : 1,
        .last_error = done ? std::nullopt : settled.message,
        .status = settled.status,
    };
}

// What an outcome adds to the run's result once its row is written: the planning warnings, a dest_disconnected
// warning for a file not mirrored, and the destination result.
void append_outcome(IngestResult& result, const DestinationSpec& spec, const std::string& destination_id,
                    const VerifiedTier0File& file, Settled&& settled) {
    result.warnings.insert(result.warnings.end(), std::make_move_iterator(settled.warnings.begin()),
                           std::make_move_iterator(settled.warnings.end()));
    if (settled.message) {
        result.warnings.push_back(
            FileWarning{file.candidate.relative_path, *settled.message, FileIssueReason::DestDisconnected});
    }
    result.destination_results.push_back(DestinationFileResult{destination_id, spec.root, std::move(settled.relative),
                                                               std::move(settled.message), spec.tier, spec.is_volume,
                                                               settled.source, settled.status});
}

// Where a file is copied from: the tier-0 copy while it is there at its size, else the card file under the same
// test. Nothing when neither is; a metadata failure other than "not found" is Io.
struct MirrorSource {
    const fs::path* path = nullptr;
    const fs::path* root = nullptr;
    MirrorCopySource from = MirrorCopySource::Unavailable;
};

Result<MirrorSource> choose_source(const fs::path& source_root, const VerifiedTier0File& file) {
    auto primary_usable = regular_file_of_size(file.destination_path, file.candidate.size, file.destination_root);
    if (!primary_usable) return std::unexpected(primary_usable.error());
    if (*primary_usable) return MirrorSource{&file.destination_path, &file.destination_root, MirrorCopySource::Primary};
    auto card_usable = regular_file_of_size(file.source_path, file.candidate.size);
    if (!card_usable) return std::unexpected(card_usable.error());
    if (*card_usable) return MirrorSource{&file.source_path, &source_root, MirrorCopySource::SourceCard};
    return MirrorSource{};
}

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

// The safety backup of the verified files onto one mirror, through the session's copy writer. The next files are
// written ahead on a thread of their own (copy_ahead.hpp) while this thread reads each copy back, places it and
// records it, in order. Small copies are made durable in batches: one folder sync per folder and one catalog
// transaction for the batch, with their announcements kept until then so the run's events and records come in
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
          ahead_(runtime, block_size_, [this] { return mount_.gone(); }),
          retry_writer_(block_size_),
          settled_(verified.size(), false) {}

    ~MirrorPass() { ahead_.stop(); }
    MirrorPass(const MirrorPass&) = delete;
    MirrorPass& operator=(const MirrorPass&) = delete;

    Status run() {
        for (;;) {
            speculate();
            if (slots_.empty()) break;
            Slot slot = std::move(slots_.front());
            slots_.pop_front();
            if (slot.request) {
                queued_paths_.erase(case_folded_path_key(slot.request->destination));
                bytes_ahead_ -= std::min(bytes_ahead_, slot.request->candidate.size);
            }
            // The next files are queued while this one is read back.
            speculate();
            auto done = turn(slot);
            if (error_) break;
            if (!done) {
                // The files before this one are recorded first, as they would have been.
                ahead_.stop();
                flush();
                return done;
            }
            if (gone_ || cancelled_) break;
            if (pending_files_ >= CopyPacing::kMaxBatchFiles ||
                (pending_files_ > 0 && now() - batch_started_ >= CopyPacing::kMaxBatchAge)) {
                flush();
                if (error_) break;
            }
        }
        ahead_.stop();
        if (!error_) flush();
        if (!error_ && gone_) fail_the_rest(*gone_);
        if (!error_ && cancelled_) note_not_reached();
        if (error_) return std::unexpected(*error_);
        if (cancelled_) record_stop(result_, verified_[*cancelled_].candidate.relative_path, cancelled_copy_error());
        return {};
    }

    // Whether a cancel ended the pass; the files after it were left as they were.
    bool cancelled() const { return cancelled_.has_value(); }

private:
    using Op = std::function<void()>;

    // A file of the pass, queued to the writing thread when its copy could be foreseen.
    struct Slot {
        std::size_t index = 0;
        std::optional<CopyRequest> request;
        std::shared_ptr<CopyAhead::Track> track;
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
        std::vector<Op> ops;
        std::optional<Settled> settled;
        std::optional<Placed> placed;
        std::optional<FoundCopy> found;
    };

    class Progress final : public CopyProgress {
    public:
        explicit Progress(MirrorPass& pass) : pass_(pass) {}
        std::expected<void, CopyError> cooperate() override { return pass_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            pass_.announce([&runtime = pass_.runtime_, n] { runtime.advance_bytes(n); });
        }
        void transition(SessionState state) override {
            pass_.announce([&runtime = pass_.runtime_, state] { runtime.transition(state); });
        }
        std::optional<CopyError> destination_gone() override { return pass_.mount_.gone(); }

    private:
        MirrorPass& pass_;
    };

    static std::chrono::steady_clock::time_point now() {
        return platform::Facility<platform::Clock>::get().monotonic_now();
    }

    // ---- writing ahead ----

    // The copy a file's turn will most likely ask for, foreseen from metadata alone: nothing at its mirror path and a
    // source there at its size. Anything else is left to its turn.
    std::optional<CopyRequest> foresee(const VerifiedTier0File& file) const {
        auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path);
        if (!mirror_path) return std::nullopt;
        if (auto st = file_io().lstat(*mirror_path); st || st.error() != ENOENT) return std::nullopt;
        auto source = choose_source(source_root_, file);
        if (!source || source->path == nullptr) return std::nullopt;
        return CopyRequest{*source->root, *source->path, *mirror_path,     file.candidate,
                           settings_,     file.xxh64,    target_.spec.root};
    }

    void speculate() {
        while (next_to_plan_ < verified_.size() && slots_.size() < CopyPacing::kMaxFilesAhead &&
               (slots_.empty() || bytes_ahead_ < CopyPacing::kMaxBytesAhead)) {
            Slot slot;
            slot.index = next_to_plan_++;
            if (auto request = foresee(verified_[slot.index]);
                request && !queued_paths_.contains(case_folded_path_key(request->destination))) {
                // Never two copies in flight whose names differ only in letter case: on a mirror drive that folds
                // case they are one file.
                queued_paths_.insert(case_folded_path_key(request->destination));
                bytes_ahead_ = saturating_add(bytes_ahead_, request->candidate.size);
                slot.track = ahead_.submit(*request);
                slot.request = std::move(request);
            }
            slots_.push_back(std::move(slot));
        }
    }

    // Gives up a file written ahead and waits until the writing thread has let go of it, so its temporary file is
    // gone before the same copy is made here.
    static void discard(Slot& slot) {
        if (!slot.track) return;
        slot.track->abandon();
        for (;;) {
            auto step = slot.track->next_for(CopyPacing::kStepWait);
            if (step && std::holds_alternative<CopyAhead::Written>(*step)) break;
        }
        slot.track.reset();
        slot.request.reset();
    }

    // ---- announcing in order ----

    void announce(Op op) {
        if (deferring_) {
            current_.push_back(std::move(op));
        } else {
            op();
        }
    }

    // The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced first.
    std::expected<void, CopyError> cooperate() {
        const auto& control = runtime_.control();
        if (control && (control->paused() || control->cancelled()) && (!pending_.empty() || !current_.empty())) {
            flush();
        }
        if (error_) return std::unexpected(cancelled_copy_error());
        if (gone_) return std::unexpected(*gone_);
        return runtime_.cooperate();
    }

    // Records an outcome and announces it with the warnings it brought.
    void announce_outcome(std::size_t index, Settled&& settled, std::vector<Op>&& ops) {
        if (!pending_.empty()) {
            pending_.push_back(Entry{index, std::move(ops), std::move(settled), std::nullopt, std::nullopt});
            return;
        }
        const VerifiedTier0File& file = verified_[index];
        const DestinationFileStateRecord state = state_of(catalog_, target_.id, file, settled);
        if (auto written = write_mirror_states(catalog_, std::span(&state, 1)); !written) {
            error_ = written.error();
            return;
        }
        for (Op& op : ops)
            op();
        publish(file, std::move(settled));
    }

    void publish(const VerifiedTier0File& file, Settled&& settled) {
        settled_[static_cast<std::size_t>(&file - verified_.data())] = true;
        const std::size_t warnings_before = result_.warnings.size();
        append_outcome(result_, target_.spec, target_.id, file, std::move(settled));
        if (runtime_.sink()) {
            runtime_.emit_new_warnings(std::span<const FileWarning>(result_.warnings).subspan(warnings_before));
        }
    }

    // Makes the waiting batch durable (one sync per folder), settles each placed copy (verified, or failed when its
    // folder could not be synced or the mirror drive left), writes every outcome of the batch in one transaction and
    // then announces them in order. A failure that ends the pass while a copy's failure is worded records the files
    // before it.
    void flush() {
        if (pending_.empty()) {
            announce_current();
            return;
        }
        std::map<fs::path, std::optional<CopyError>> folders;
        for (const Entry& entry : pending_) {
            if (entry.placed) folders.emplace(entry.placed->copy.destination.parent_path(), std::nullopt);
            if (entry.found) folders.emplace(entry.found->path.parent_path(), std::nullopt);
        }
        for (auto& [folder, failure] : folders) {
            if (auto synced = fsync_parent_dir(folder); !synced) failure = synced.error();
        }
        // The copies were read back and their folders synced through the mirror's path: they count only if that
        // path still leads to the drive they were written to.
        bool drive_left = false;
        if (!folders.empty()) {
            if (auto gone = mount_.gone()) {
                drive_left = true;
                for (auto& [folder, failure] : folders)
                    failure = *gone;
                // The batch fails as the drive's loss, and with it every file after it, at once.
                if (!gone_) gone_ = *gone;
            }
        }
        std::vector<Entry> entries = std::move(pending_);
        pending_.clear();
        pending_files_ = 0;
        std::optional<QuivaneError> ended;
        std::size_t settled_count = 0;
        for (; settled_count < entries.size(); ++settled_count) {
            Entry& entry = entries[settled_count];
            // On a drive that has left, the batch's copies fail with the files after them, as its loss (run()).
            if (entry.found) {
                if (drive_left) continue;
                // Not this run's file: it is never removed, only not counted.
                const auto& failure = folders[entry.found->path.parent_path()];
                entry.settled =
                    failure ? incomplete(DestinationFileStatus::Failed, MirrorCopySource::ExistingMirrorCopy,
                                         std::move(entry.found->relative), failure->message)
                            : verified(MirrorCopySource::ExistingMirrorCopy, std::move(entry.found->relative), 0);
                continue;
            }
            if (!entry.placed) continue;
            Placed& placed = *entry.placed;
            const auto& failure = folders[placed.copy.destination.parent_path()];
            if (!failure) {
                entry.settled = copied_outcome(verified_[entry.index], std::move(placed.copy), placed.outcome);
                continue;
            }
            remove_placed_copy(placed.copy.destination, placed.outcome.device, placed.outcome.inode);
            if (drive_left) continue;
            auto failed = failed_copy(verified_[entry.index], std::move(placed.copy), *failure);
            if (!failed) {
                ended = failed.error();
                break;
            }
            entry.settled = std::move(*failed);
        }
        std::vector<DestinationFileStateRecord> states;
        states.reserve(settled_count);
        for (std::size_t k = 0; k < settled_count; ++k) {
            if (!entries[k].settled) continue;
            states.push_back(state_of(catalog_, target_.id, verified_[entries[k].index], *entries[k].settled));
        }
        if (auto written = write_mirror_states(catalog_, states); !written) {
            error_ = written.error();
            return;
        }
        // The announcements of the batch come first, then those of the file in its turn, kept meanwhile.
        const bool was_deferring = deferring_;
        deferring_ = false;
        for (std::size_t k = 0; k < settled_count; ++k) {
            for (Op& op : entries[k].ops)
                op();
            if (entries[k].settled) publish(verified_[entries[k].index], std::move(*entries[k].settled));
        }
        deferring_ = was_deferring;
        if (ended) {
            error_ = std::move(ended);
            return;
        }
        announce_current();
    }

    // Announces what the file in its turn kept so far; a small copy keeps what follows for its own batch.
    void announce_current() {
        const bool was_deferring = deferring_;
        deferring_ = false;
        std::vector<Op> current = std::move(current_);
        current_.clear();
        for (Op& op : current)
            op();
        deferring_ = was_deferring && current_small_;
    }

    // ---- one file's turn ----

    // The outcome of a file that needs no copy, the verified copy found on the mirror, or the copy it needs, decided
    // as a copy made now would decide it. Errors end the pass.
    Result<std::variant<Settled, FoundCopy, MirrorCopy>> decide(const VerifiedTier0File& file) {
        const std::uint64_t size = file.candidate.size;
        const std::uint64_t xxh64 = file.xxh64;
        // The tier-0 relative path comes from the layout; joined unchecked, an absolute one would point the mirror
        // copy at the tier-0 copy itself.
        auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path);
        if (!mirror_path) return std::unexpected(mirror_path.error());
        fs::path relative = path_relative_to_root(*mirror_path, target_.spec.root);
        const std::string shown = path_display(file.relative_destination_path);

        // Nothing on the mirror is reached through a symbolic link: a link (or a file) in the way of the mirror
        // path fails the file, and what it leads to is never taken for the backup.
        auto reached = platform::lstat_beneath(target_.spec.root, *mirror_path);
        const bool blocked = !reached && reached.error() != ENOENT;
        if (!blocked) {
            auto existing = destination_has_verified_file(*mirror_path, size, xxh64);
            if (!existing) {
                // A copy there that cannot be read to its end is not proven: the file fails, the copy stays as it
                // is and the pass goes on. (On a drive that has left, turn() fails this file and the rest as its
                // loss.)
                if (mount_.gone()) return std::unexpected(existing.error());
                return incomplete(DestinationFileStatus::Failed, MirrorCopySource::ExistingMirrorCopy,
                                  std::move(relative), unproven_copy(shown, existing.error()));
            }
            if (*existing) return FoundCopy{std::move(*mirror_path), std::move(relative)};
        }

        auto source = choose_source(source_root_, file);
        if (!source) return std::unexpected(source.error());
        if (source->path == nullptr) {
            return incomplete(DestinationFileStatus::Queued, MirrorCopySource::Unavailable, std::move(relative),
                              "mirror source unavailable for " + shown + "; queued until Tier 0 returns");
        }
        if (blocked) {
            return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                              map_dest_io(*mirror_path, IoError::from_errno(reached.error())).message);
        }

        // The source must be proven against the tier-0 checksum before anything of it reaches the mirror. Rather than
        // hash it in a read of its own and read it again to copy it, the copy is told the checksum and proves the
        // bytes it reads before it places them. The outcome is settled as if the proof had come first: planning
        // warnings only count once the source is known to be right, and when the copy fails (other than by a
        // cancel) the source is hashed on its own to tell a changed or unreadable source from a failed copy.
        IngestResult planning;
        auto planned =
            plan_mirror_destination(*source->path, *mirror_path, xxh64, size, file.candidate.relative_path, planning);
        if (!planned) {
            auto intact = source_still_matches(*source->path, xxh64);
            if (!intact) return std::unexpected(intact.error());
            if (!*intact) {
                return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                                  source_changed(file));
            }
            // Planning reads what lies at the mirror path and its collision names; one that cannot be read fails
            // this file only.
            if (mount_.gone()) return std::unexpected(planned.error());
            return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                              unproven_copy(shown, planned.error()));
        }
        if (planned->identical) {
            // An earlier pass already put the identical file under a collision name. Copying onto it would fail
            // (copies never replace a file), so it is confirmed like a copy found at the mirror path itself.
            fs::path found_relative = path_relative_to_root(planned->path, target_.spec.root);
            return FoundCopy{std::move(planned->path), std::move(found_relative)};
        }
        return MirrorCopy{*source, std::move(planned->path), std::move(relative), std::move(planning.warnings)};
    }

    static std::string unproven_copy(const std::string& shown, const QuivaneError& error) {
        return "mirror copy found for " + shown + " could not be proven: " + error.display();
    }

    // Every file not yet settled fails as the mirror drive's loss, written in one transaction, with one warning for
    // all of them: once the drive is known gone, nothing more of it is looked at.
    void fail_the_rest(const CopyError& gone) {
        std::vector<std::size_t> rest;
        for (std::size_t i = 0; i < verified_.size(); ++i) {
            if (!settled_[i]) rest.push_back(i);
        }
        if (rest.empty()) return;
        std::vector<Settled> outcomes;
        std::vector<DestinationFileStateRecord> states;
        outcomes.reserve(rest.size());
        states.reserve(rest.size());
        for (const std::size_t i : rest) {
            const VerifiedTier0File& file = verified_[i];
            fs::path relative = file.relative_destination_path;
            if (auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path)) {
                relative = path_relative_to_root(*mirror_path, target_.spec.root);
            }
            outcomes.push_back(incomplete(DestinationFileStatus::Failed, MirrorCopySource::Primary, std::move(relative),
                                          gone.message));
            states.push_back(state_of(catalog_, target_.id, file, outcomes.back()));
        }
        if (auto written = write_mirror_states(catalog_, states); !written) {
            error_ = written.error();
            return;
        }
        for (std::size_t k = 0; k < rest.size(); ++k) {
            Settled& settled = outcomes[k];
            settled_[rest[k]] = true;
            result_.destination_results.push_back(DestinationFileResult{
                target_.id, target_.spec.root, std::move(settled.relative), std::move(settled.message),
                target_.spec.tier, target_.spec.is_volume, settled.source, settled.status});
        }
        if (gone.reason == FileIssueReason::DestFull) {
            // What the rest would have needed, and what the drive has: the user frees room or takes another drive.
            std::uint64_t needed = 0;
            for (const std::size_t i : rest)
                needed = saturating_add(needed, verified_[i].candidate.size);
            auto free_bytes = available_space_bytes(target_.spec.root);
            const std::string free_text = free_bytes && *free_bytes ? byte_size_text(**free_bytes) : "unknown";
            result_.warnings.push_back(
                FileWarning{target_.spec.root,
                            std::to_string(rest.size()) + " file(s) were not copied to " + target_.spec.display_name +
                                ": the drive is full: " + byte_size_text(needed) + " needed, " + free_text +
                                " free (" + gone.message + ")",
                            FileIssueReason::DestFull});
        } else {
            result_.warnings.push_back(FileWarning{target_.spec.root,
                                                   std::to_string(rest.size()) + " more file(s) were not copied to " +
                                                       target_.spec.display_name + ": " + gone.message,
                                                   FileIssueReason::DestDisconnected});
        }
        if (runtime_.sink()) runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1));
    }

    // The files a cancel left unsettled go into the run's own record as not backed up (pending there), so the run's
    // receipt counts them against the backup; their state on the mirror is left as it was.
    void note_not_reached() {
        std::vector<DestinationFileStateRecord> states;
        for (std::size_t i = 0; i < verified_.size(); ++i) {
            if (settled_[i]) continue;
            const VerifiedTier0File& file = verified_[i];
            fs::path relative = file.relative_destination_path;
            if (auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path)) {
                relative = path_relative_to_root(*mirror_path, target_.spec.root);
            }
            DestinationFileStateRecord state =
                state_of(catalog_, target_.id, file,
                         incomplete(DestinationFileStatus::Pending, MirrorCopySource::Unavailable, std::move(relative),
                                    cancelled_copy_error().message));
            states.push_back(std::move(state));
        }
        if (auto written = write_mirror_run_records(catalog_, states); !written) error_ = written.error();
    }

    std::string source_changed(const VerifiedTier0File& file) const {
        return "mirror source checksum no longer matches verified Tier 0 state for " +
               path_display(file.relative_destination_path);
    }

    // The outcome of a copy that failed with `error` (a drive that left is settled apart, in fail_the_rest). The
    // source is hashed on its own: a changed source fails the file as such; one that can no longer be read (its
    // drive left) is left to the copy's own failure; another read failure ends the pass.
    Result<Settled> failed_copy(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyError& error) {
        {
            auto intact = source_still_matches(*copy.source.path, file.xxh64);
            if (!intact) {
                if (!source_vanished(*copy.source.path)) return std::unexpected(intact.error());
            } else if (!*intact) {
                return incomplete(DestinationFileStatus::Failed, copy.source.from, std::move(copy.mirror_relative),
                                  source_changed(file));
            }
        }
        const bool source_unreadable =
            error.reason == FileIssueReason::SourceReadError || error.reason == FileIssueReason::SourceDisconnected;
        return incomplete(source_unreadable ? DestinationFileStatus::Queued : DestinationFileStatus::Failed,
                          copy.source.from, std::move(copy.mirror_relative), error.message, std::move(copy.planning));
    }

    Settled copied_outcome(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyOutcome& outcome) {
        if (outcome.hash != file.xxh64) {
            cleanup_failed_outputs(copy.destination);
            return incomplete(DestinationFileStatus::Failed, copy.source.from, std::move(copy.mirror_relative),
                              "mirror copy hash did not match verified Tier 0 state for " +
                                  path_display(file.relative_destination_path),
                              std::move(copy.planning));
        }
        const std::int64_t attempts = static_cast<std::int64_t>(
            std::min<std::uint64_t>(saturating_add(outcome.retries, 1), std::numeric_limits<std::int64_t>::max()));
        if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
            read_back_through_cache_said_ = true;
            copy.planning.push_back(read_back_through_cache_warning(target_.spec.root));
        }
        return verified(copy.source.from, path_relative_to_root(copy.destination, target_.spec.root), attempts,
                        std::move(copy.planning));
    }

    // The next step of a file written ahead. While it waits, a batch is not kept waiting and a pause or cancel is
    // taken at once.
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track) {
        for (;;) {
            if (auto step = track.next_for(CopyPacing::kStepWait)) return std::move(*step);
            if (!pending_.empty() && now() - batch_started_ >= CopyPacing::kMaxBatchAge) flush();
            if (error_) return std::unexpected(cancelled_copy_error());
            if (gone_) return std::unexpected(*gone_);
            const auto& control = runtime_.control();
            if (control && (control->paused() || control->cancelled())) {
                if (auto ok = cooperate(); !ok) return std::unexpected(ok.error());
            }
        }
    }

    // Whether a file written ahead was given back only because the writing thread stopped (after an earlier file's
    // fatal failure), not because the session was cancelled: its copy is then made here.
    bool stopped_without_cancel(const std::expected<WrittenCopy, AttemptFailure>& written) const {
        if (written || written.error().error.reason != FileIssueReason::CancelledByUser) return false;
        const auto& control = runtime_.control();
        return !control || !control->cancelled();
    }

    // One copy made here: the attempt, and a second one when the first may be mended by it.
    std::expected<CopyOutcome, AttemptFailure> copy_here(const CopyRequest& request, CopyProgress& progress,
                                                         bool sync_folder) {
        for (std::uint64_t attempt = 0;; ++attempt) {
            auto outcome =
                write_and_place(retry_writer_, request, progress, runtime_.handled_directories(), sync_folder);
            if (outcome) {
                outcome->retries = attempt;
                return outcome;
            }
            if (!outcome.error().retry || attempt > 0) return outcome;
        }
    }

    // The written copy of the slot's file replayed (its progress, with a pause and cancel point before each block)
    // and placed, with a second attempt made here when the first may be mended by it.
    std::expected<CopyOutcome, AttemptFailure> take_up(Slot& slot, const CopyRequest& request, Progress& progress,
                                                       bool sync_folder) {
        const auto cancelled = [&](const CopyError& error) {
            slot.track->abandon();
            return std::unexpected(AttemptFailure{error});
        };
        auto first = next_step(*slot.track);
        if (!first) return cancelled(first.error());
        CopyAhead::Step step = std::move(*first);
        if (auto ok = cooperate(); !ok) return cancelled(ok.error());
        while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
            if (auto ok = cooperate(); !ok) return cancelled(ok.error());
            progress.advance_bytes(*bytes);
            auto next = next_step(*slot.track);
            if (!next) return cancelled(next.error());
            step = std::move(*next);
        }
        auto written = std::move(std::get<CopyAhead::Written>(step).copy);
        if (stopped_without_cancel(written)) return copy_here(request, progress, sync_folder);
        auto outcome = [&]() -> std::expected<CopyOutcome, AttemptFailure> {
            if (!written) return std::unexpected(written.error());
            return place_copy(*written, progress, retry_writer_.read_back_buffer(), runtime_.handled_directories(),
                              sync_folder);
        }();
        if (!outcome && outcome.error().retry) {
            written = std::unexpected(AttemptFailure{});
            outcome = write_and_place(retry_writer_, request, progress, runtime_.handled_directories(), sync_folder);
            if (outcome) outcome->retries = 1;
        }
        return outcome;
    }

    Status turn(Slot& slot) {
        const VerifiedTier0File& file = verified_[slot.index];
        current_small_ = false;
        deferring_ = !pending_.empty();
        auto decided = decide(file);
        if (!decided) {
            discard(slot);
            // Whatever could not be looked at on a mirror drive that has left fails with the drive's loss.
            if (auto gone = mount_.gone()) {
                gone_ = *gone;
                return {};
            }
            return std::unexpected(decided.error());
        }
        if (auto* settled = std::get_if<Settled>(&*decided)) {
            discard(slot);
            announce_outcome(slot.index, std::move(*settled), {});
            return {};
        }
        if (auto* found = std::get_if<FoundCopy>(&*decided)) {
            // Confirmed with the batch: its folder is synced and the drive looked at before it is recorded, and a
            // copy of this pass it was found to be (two card files with one mirror path) stands or falls with it.
            discard(slot);
            if (pending_.empty()) batch_started_ = now();
            ++pending_files_;
            pending_.push_back(Entry{slot.index, {}, std::nullopt, std::nullopt, std::move(*found)});
            return {};
        }
        MirrorCopy copy = std::move(std::get<MirrorCopy>(*decided));
        const CopyRequest request{*copy.source.root, *copy.source.path, copy.destination, file.candidate,
                                  settings_,         file.xxh64,        target_.spec.root};
        if (slot.request &&
            (slot.request->source_file != request.source_file || slot.request->destination != request.destination)) {
            discard(slot);
        }
        // Nothing is written onto a mirror drive that has left: the path would now lead onto the disk beneath it.
        // This file fails as the drive's loss, and every later one with it, at once (run()).
        if (auto gone = mount_.gone()) {
            if (slot.track) slot.track->abandon();
            gone_ = *gone;
            return {};
        }

        // A copy of one block or more is announced as it goes, after everything before it.
        const bool small = file.candidate.size < block_size_;
        if (!small) {
            flush();
            if (error_ || gone_) return {};
        }
        current_small_ = small;
        deferring_ = small;
        Progress progress(*this);
        auto outcome = slot.track ? take_up(slot, request, progress, !small) : copy_here(request, progress, !small);
        // A batch made durable meanwhile ended the pass, or found the drive gone: this file goes with the rest.
        if (error_ || gone_) return {};
        std::vector<Op> ops = std::move(current_);
        current_.clear();
        deferring_ = false;
        if (!outcome && outcome.error().error.reason == FileIssueReason::CancelledByUser) {
            // Cancelled: the copy is given up, this file and the ones after it are left as they are.
            cancelled_ = slot.index;
            return {};
        }
        if (outcome && small) {
            if (pending_.empty()) batch_started_ = now();
            ++pending_files_;
            pending_.push_back(
                Entry{slot.index, std::move(ops), std::nullopt, Placed{std::move(copy), *outcome}, std::nullopt});
            return {};
        }
        // Read back, placed and its folder synced through the mirror's path, a copy counts only if that path still
        // leads to the drive it was written to; a copy that failed on a drive that has left failed of its loss.
        // Either way the file fails with the rest, as that loss.
        if (outcome || outcome.error().error.reason == FileIssueReason::DestDisconnected) {
            if (auto gone = mount_.gone()) {
                gone_ = *gone;
                return {};
            }
        }
        // A full drive takes no later file either: this one and the rest fail with it at once, as for a drive that
        // left, rather than each being tried (and refused) on its own.
        if (!outcome && outcome.error().error.reason == FileIssueReason::DestFull) {
            gone_ = outcome.error().error;
            return {};
        }
        if (!outcome) {
            auto failed = failed_copy(file, std::move(copy), outcome.error().error);
            if (!failed) return std::unexpected(failed.error());
            announce_outcome(slot.index, std::move(*failed), std::move(ops));
            return {};
        }
        announce_outcome(slot.index, copied_outcome(file, std::move(copy), *outcome), std::move(ops));
        return {};
    }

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
    std::unordered_set<std::string> queued_paths_;  // case_folded_path_key of each queued destination
    std::uint64_t bytes_ahead_ = 0;

    bool deferring_ = false;
    bool current_small_ = false;
    std::vector<Op> current_;
    std::vector<Entry> pending_;
    std::size_t pending_files_ = 0;
    std::chrono::steady_clock::time_point batch_started_{};
    std::optional<QuivaneError> error_;
    std::vector<bool> settled_;             // per verified file: its outcome is recorded
    std::optional<CopyError> gone_;         // the mirror drive's loss, once seen
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per pass
    std::optional<std::size_t> cancelled_;  // the file in hand when a cancel ended the pass
};

}  // namespace

std::string mirror_destination_id(std::string_view project_id, const DestinationSpec& spec,
                                  std::string_view canonical_root_text) {
    const std::string tier = std::to_string(spec.tier);
    std::string key(project_id);
    key += '|';
    key += tier;
    key += '|';
    key += std::to_string(spec.priority);
    key += '|';
    key += canonical_root_text;
    return std::string(spec.is_volume ? "local_volume" : "local_folder") + "-" + tier + "-" +
           xxh64_hex(XXH64(key.data(), key.size(), 0));
}

namespace {

// Looks the verified file up in the catalog and, with `write_state`, records its tier-0 state (verified now,
// attempts 0) before it is appended to `verified`.
Status note_verified_tier0_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                const fs::path& destination_root, const fs::path& destination_path,
                                std::vector<VerifiedTier0File>& verified, bool multi_destination_enabled,
                                bool write_state) {
    if (!multi_destination_enabled) return {};
    if (catalog == nullptr) {
        return std::unexpected(
            QuivaneError::io_message(destination_path, "multi-destination ingest requires a catalog entry"));
    }
    auto entry = catalog->lookup_file(candidate);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) {
        return std::unexpected(
            QuivaneError::io_message(destination_path, "verified Tier 0 file was not recorded in the catalog"));
    }
    if (write_state) {
        const DestinationFileStateRecord state{
            .verified_at = now_unix_seconds(),
            .next_retry_at = std::nullopt,
            .project_id = catalog->project_id,
            .destination_id = catalog->tier0_destination_id,
            .dest_path = fs::path((*entry)->dest_rel_path),
            .xxh64 = (*entry)->xxh64,
            .file_id = (*entry)->id,
            .size = candidate.size,
            .attempts = 0,
            .last_error = std::nullopt,
            .status = DestinationFileStatus::Verified,
        };
        if (auto r = upsert_destination_file_state_with_context(
                catalog->conn.connection(), catalog->catalog_path, state,
                state_context(*catalog, "record_primary_verified_for_entry.upsert_destination_file_state"));
            !r) {
            return r;
        }
    }
    auto xxh64 = parse_checksum_text((*entry)->xxh64);
    if (!xxh64) return std::unexpected(QuivaneError::io_message(destination_path, xxh64.error()));

    verified.push_back(VerifiedTier0File{
        .candidate = candidate,
        .source_path = source_file,
        .destination_root = destination_root,
        .destination_path = destination_path,
        .relative_destination_path = path_relative_to_root(destination_path, destination_root),
        .entry = std::move(**entry),
        .xxh64 = *xxh64,
    });
    return {};
}

}  // namespace

Status record_verified_tier0_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                  const fs::path& destination_root, const fs::path& destination_path,
                                  std::vector<VerifiedTier0File>& verified, bool multi_destination_enabled) {
    return note_verified_tier0_file(catalog, candidate, source_file, destination_root, destination_path, verified,
                                    multi_destination_enabled, true);
}

Status collect_verified_tier0_file(CatalogDb* catalog, const CandidateFile& candidate, const fs::path& source_file,
                                   const fs::path& destination_root, const fs::path& destination_path,
                                   std::vector<VerifiedTier0File>& verified, bool multi_destination_enabled) {
    return note_verified_tier0_file(catalog, candidate, source_file, destination_root, destination_path, verified,
                                    multi_destination_enabled, false);
}

Status run_local_mirrors(const fs::path& source_root, const IngestOptions& options, CatalogDb& catalog,
                         const std::vector<VerifiedTier0File>& verified, std::span<const DriveRecord> drives,
                         IngestResult& result, SessionRuntime& runtime) {
    const CopySettings settings = copy_settings(options);
    const auto& mirrors = options.multi_destination.destinations;
    if (drives.size() != mirrors.size()) {
        return std::unexpected(QuivaneError::io_message(mirrors.empty() ? fs::path() : mirrors.front().root,
                                                        "the mirror drives do not match the mirror roots"));
    }
    for (std::size_t m = 0; m < mirrors.size(); ++m) {
        const DestinationSpec& spec = mirrors[m];
        auto canonical_root = canonicalize_with_missing(spec.root);
        if (!canonical_root) return std::unexpected(canonical_root.error());
        auto root_text = path_to_catalog_text_result(*canonical_root);
        if (!root_text) return std::unexpected(root_text.error());
        const std::string id = mirror_destination_id(catalog.project_id, spec, *root_text);
        if (auto r = ensure_mirror_destination(catalog, spec, id); !r) return r;

        const MirrorTarget target{spec, id};
        // Each backup pass counts against its own total: the verified copies it mirrors.
        std::uint64_t pass_bytes = 0;
        for (const VerifiedTier0File& file : verified)
            pass_bytes = saturating_add(pass_bytes, file.candidate.size);
        runtime.begin_pass(verified.size(), pass_bytes);
        MirrorPass pass(source_root, settings, catalog, target, verified, drives[m], result, runtime);
        if (auto r = pass.run(); !r) return r;
        if (pass.cancelled()) break;
    }
    return {};
}

Status record_mirror_incomplete(CatalogDb& catalog, IngestResult& result, const MirrorIncomplete& outcome) {
    Settled settled = incomplete(outcome.status, outcome.source, outcome.relative_path, outcome.message);
    const DestinationFileStateRecord state = state_of(catalog, outcome.destination_id, outcome.file, settled);
    if (auto r = write_mirror_states(catalog, std::span(&state, 1)); !r) return r;
    append_outcome(result, outcome.spec, outcome.destination_id, outcome.file, std::move(settled));
    return {};
}

Result<bool> destination_has_verified_file(const fs::path& path, std::uint64_t size, std::uint64_t xxh64) {
    auto present = regular_file_of_size(path, size);
    if (!present || !*present) return present;
    auto hash = hash_found_copy_from_medium(path, size);
    if (!hash) return std::unexpected(QuivaneError::io_message(path, hash.error().message));
    return *hash && **hash == xxh64;
}

Result<fs::path> plan_mirror_destination_path(const fs::path& mirrored_path, const fs::path& planned,
                                              std::uint64_t xxh64, std::uint64_t size, const fs::path& relative_path,
                                              IngestResult& result) {
    auto plan = plan_mirror_destination(mirrored_path, planned, xxh64, size, relative_path, result);
    if (!plan) return std::unexpected(plan.error());
    return std::move(plan->path);
}

}  // namespace quivane
