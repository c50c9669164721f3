// A batch of small copies made durable, recorded and announced in the one order that lets a copy count (the rules
// are written at the head of copy_loop.hpp): each folder synced once, the drive looked at, the batch written in one
// catalog transaction, and only then its kept announcements made, in the order the files came. The copy loop and the
// backup pass share these stages; what a failed folder or a lost drive means for a file, and what is written, stays
// each one's own rule (DurableBatch::Rules).
//
// One thread only: the one that takes the files in their turn. A batch's record may run on a thread of its own
// (flush_aside) while that thread goes on with the files after it; nothing of the batch or after it is announced
// until the record is taken in.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/drive_record.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

// An announcement (an event, a count, a warning) made now or kept until the copies before it are durable. A
// failure is a record that could not be written, and ends the run.
using Announcement = std::function<Status()>;

// Each folder a batch placed files in, with why its sync failed (nothing when it held).
using FolderSyncs = std::map<std::filesystem::path, std::optional<CopyError>>;

// The folder an entry's copy lies in, with the folder held open it was renamed in when that one is proven with the
// batch (CopyOutcome::held_folder).
struct PlacedIn {
    std::filesystem::path folder;
    std::shared_ptr<copy_detail::HeldFolder> held;
};

// The folders synced, each once, then each folder held open that copies were renamed in proven to be the one the
// destination root leads to (a folder that is not fails), then the drive looked at. The copies were read back and
// their folders synced through the drive's path: they count only if that path still leads to the drive they were
// written to, so a drive that is gone fails every folder with its loss (`drive_gone`). With no folder, nothing is
// synced or looked at.
struct SyncedFolders {
    FolderSyncs folders;
    std::optional<CopyError> drive_gone;
};
SyncedFolders sync_folders(const std::vector<PlacedIn>& placed, const DriveRecord& drive);

// How many of a synced batch's entries, from the first, are recorded and announced, and an error that ends the run
// once they are.
struct Settlement {
    std::size_t kept = 0;
    std::optional<QuivaneError> ended;
};

// Whether announcing an entry ended the run (a folder failure that stops it): nothing after it is announced.
enum class Announced : std::uint8_t { Next, Stop };

// How a flush ended when nothing failed: everything announced, or stopped at an entry that ended the run.
enum class Flushed : std::uint8_t { Done, Stopped };

// The thread a batch's record is written on while the loop goes on: one record at a time. It starts with the first
// record and ends with the object, after the record in hand.
class RecordingThread {
public:
    RecordingThread() = default;
    RecordingThread(const RecordingThread&) = delete;
    RecordingThread& operator=(const RecordingThread&) = delete;
    ~RecordingThread();

    // Hands a record over; none may be in hand.
    void start(std::function<Status()> record);
    // Whether the record handed over has been written (or failed).
    bool done();
    // Waits for the record handed over and gives its outcome.
    Status wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable handed_;   // a record, or the end
    std::condition_variable written_;  // the record in hand is done
    std::function<Status()> record_;
    std::optional<Status> outcome_;
    bool ending_ = false;
    std::thread thread_;
};

// The batch and the announcements kept while it waits. `Entry` is the batcher's record of one file and holds the
// file's kept announcements as `std::vector<Announcement> ops`.
template <typename Entry>
class DurableBatch {
public:
    // The batcher's own rules, at each stage of a flush.
    class Rules {
    public:
        // The folder the entry's copy lies in, synced (and proven, when held open) before it counts; nothing for an
        // entry that only announces.
        virtual std::optional<PlacedIn> folder_of(const Entry& entry) const = 0;
        // After the syncs and the look at the drive: takes back what cannot count and decides each entry's outcome.
        virtual Settlement settle(std::span<Entry> entries, const SyncedFolders& synced) = 0;
        // Writes the kept entries' records in one catalog transaction.
        virtual Status record(std::span<Entry> kept, const FolderSyncs& folders) = 0;
        // Announces one kept entry's outcome, after its kept announcements.
        virtual Result<Announced> announce(Entry& entry, const FolderSyncs& folders) = 0;
        // Whether `record` may run on the recording thread for a batch in which nothing failed, while the loop goes
        // on with the files after it (flush_aside). It then touches nothing the loop's thread touches meanwhile.
        virtual bool records_aside() const { return false; }
        // The kept entries' records are written: called on the loop's thread, on either path, before the first of
        // them is announced.
        virtual void recorded() {}

    protected:
        ~Rules() = default;
    };

    // Files at which a batch is made durable at once, and the age at which a waiting one is.
    static constexpr std::size_t kMaxFiles = CopyPacing::kMaxBatchFiles;
    static constexpr std::chrono::milliseconds kMaxAge = CopyPacing::kMaxBatchAge;
    static constexpr std::chrono::milliseconds kFirstAge = CopyPacing::kFirstBatchAge;

    DurableBatch(const DriveRecord& drive, Rules& rules) : drive_(drive), rules_(rules) {}
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;

    // A file's turn begins: its announcements are kept while a batch waits or is recorded aside, else made at once.
    void start_file() {
        keeping_ = !entries_.empty() || aside_.has_value();
        keep_current_ = false;
    }

    // The file in its turn is a small copy (or a copy found on the drive) that joins the batch: its announcements
    // are kept from now on, and after a flush made meanwhile.
    void keep_file() {
        keeping_ = true;
        keep_current_ = true;
    }

    bool keeping() const { return keeping_; }

    // Makes the announcement now, or keeps it with the current file's while a batch waits.
    Status announce(Announcement op) {
        if (keeping_) {
            current_.push_back(std::move(op));
            return {};
        }
        return op();
    }

    // The current file's kept announcements, handed to its entry; nothing is kept after them.
    std::vector<Announcement> take_current() {
        std::vector<Announcement> ops = std::move(current_);
        current_ = spare_ops();
        keeping_ = false;
        return ops;
    }

    // The current file's kept announcements, dropped: the file is not announced at all.
    void drop_current() { current_.clear(); }

    // Adds an entry; `holds_copy` when it waits for its folder's sync (it counts towards the batch's size and age).
    void add(Entry entry, bool holds_copy) {
        if (holds_copy) {
            if (files_ == 0) started_ = now();
            ++files_;
        }
        entries_.push_back(std::move(entry));
    }

    bool empty() const { return entries_.empty(); }
    // Whether anything waits: entries, a batch recorded aside, or the current file's kept announcements.
    bool waiting() const { return !entries_.empty() || aside_.has_value() || !current_.empty(); }
    // Whether the batch holds copies that have waited long enough. The first batch waits kFirstAge only: the run's
    // first copies are announced almost as soon as they are durable, not a whole batch's age later.
    bool overdue() const { return files_ > 0 && now() - started_ >= (made_durable_ ? kMaxAge : kFirstAge); }
    // Whether the batch is due: full, or overdue.
    bool due() const { return files_ >= kMaxFiles || overdue(); }
    // How long the batch's copies may still wait before it is overdue (none once it is); the full age when it holds
    // none. A loop waiting on a slow file waits no longer than this, so a batch is made durable at its age, not at
    // the loop's next look.
    std::chrono::milliseconds until_overdue() const {
        if (files_ == 0) return kMaxAge;
        const auto left = (made_durable_ ? kMaxAge : kFirstAge) - (now() - started_);
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds::zero());
    }

    // Makes the batch durable and announces it: a batch recorded aside taken in first, then the folders synced and
    // the drive looked at, the batcher's rules settling each entry, the kept entries recorded in one transaction,
    // then each one's kept announcements and outcome announced in order, and last the current file's kept so far. A
    // failed record or announcement is the error, and nothing after it is announced; so is the settlement's error,
    // after the kept entries.
    Result<Flushed> flush() { return make_durable(false); }

    // As flush, but a batch in which nothing failed, with rules that record aside, is synced and settled here and
    // recorded on the recording thread: the loop goes on, and the batch's announcements, with every one after it,
    // are kept until its record is taken in (take_recorded, or the next flush). Called between files' turns.
    Result<Flushed> flush_aside() { return make_durable(true); }

    // Takes in the batch recorded aside, if any: with `wait` once its record is written, else only if it is
    // already. Taken in, its kept entries are announced in order, as a flush announces them; a failed record is the
    // error, and nothing of the batch is announced.
    Result<Flushed> take_recorded(bool wait) {
        if (!aside_ || (!wait && !recording_.done())) return Flushed::Done;
        Status written = recording_.wait();
        Aside batch = std::move(*aside_);
        aside_.reset();
        if (!written) return std::unexpected(written.error());
        rules_.recorded();
        auto announced = announce_kept(batch.entries, batch.folders);
        if (!announced || *announced == Flushed::Stopped) return announced;
        recycle(std::move(batch.entries));
        return Flushed::Done;
    }

    // Whether a batch is being recorded aside and not yet taken in.
    bool recording_aside() const { return aside_.has_value(); }

    // While a file's turn waits: takes in the batch recorded aside once its record is written (without waiting for
    // it), and, when no batch waits after it, makes the file's own kept announcements as well, as a flush does: the
    // run's announcements go on once the batch before them is recorded, not when the file's turn ends.
    Result<Flushed> take_recorded_in_turn() {
        if (!aside_ || !recording_.done()) return Flushed::Done;
        auto taken = take_recorded(false);
        if (!taken || *taken == Flushed::Stopped || !entries_.empty()) return taken;
        return announce_current();
    }

private:
    // A batch synced, settled with nothing failed, and recorded on the recording thread.
    struct Aside {
        std::vector<Entry> entries;
        FolderSyncs folders;
    };

    Result<Flushed> make_durable(bool aside) {
        if (auto taken = take_recorded(true); !taken || *taken == Flushed::Stopped) return taken;
        if (entries_.empty()) return announce_current();
        std::vector<PlacedIn> placed;
        placed.reserve(entries_.size());
        for (const Entry& entry : entries_) {
            if (auto in = rules_.folder_of(entry)) placed.push_back(std::move(*in));
        }
        SyncedFolders synced = sync_folders(placed, drive_);
        made_durable_ = made_durable_ || files_ > 0;
        std::vector<Entry> entries = std::move(entries_);
        entries_ = std::move(spare_entries_);
        entries_.clear();
        files_ = 0;
        Settlement settled = rules_.settle(entries, synced);
        if (aside && can_record_aside(entries, settled, synced)) {
            aside_.emplace(Aside{std::move(entries), std::move(synced.folders)});
            recording_.start([this, kept = std::span<Entry>(aside_->entries), &folders = aside_->folders] {
                return rules_.record(kept, folders);
            });
            keeping_ = true;
            return Flushed::Done;
        }
        const std::span<Entry> kept = std::span<Entry>(entries).first(settled.kept);
        if (auto recorded = rules_.record(kept, synced.folders); !recorded) return std::unexpected(recorded.error());
        rules_.recorded();
        const bool was_keeping = keeping_;
        keeping_ = false;
        auto announced = announce_kept(kept, synced.folders);
        if (!announced) return announced;
        if (settled.ended) return std::unexpected(std::move(*settled.ended));
        if (*announced == Flushed::Stopped) return Flushed::Stopped;
        keeping_ = was_keeping;
        recycle(std::move(entries));
        return announce_current();
    }

    // Announces the kept entries in order, each one's kept announcements then its outcome. A failed announcement is
    // the error, and nothing after it is announced; Stopped when an entry ended the run, and nothing after that
    // entry is announced either.
    Result<Flushed> announce_kept(std::span<Entry> kept, const FolderSyncs& folders) {
        for (Entry& entry : kept) {
            for (Announcement& op : entry.ops) {
                if (auto done = op(); !done) return std::unexpected(done.error());
            }
            auto announced = rules_.announce(entry, folders);
            if (!announced) return std::unexpected(announced.error());
            if (*announced == Announced::Stop) return Flushed::Stopped;
        }
        return Flushed::Done;
    }

    // Whether the settled batch may be recorded aside: every entry kept, no folder failed, the drive still there,
    // and rules that record aside. Anything else is announced at once, as it ends the run or fails a file.
    bool can_record_aside(const std::vector<Entry>& entries, const Settlement& settled,
                          const SyncedFolders& synced) const {
        if (!rules_.records_aside() || settled.ended || settled.kept != entries.size() || synced.drive_gone) {
            return false;
        }
        for (const auto& [folder, failure] : synced.folders) {
            if (failure) return false;
        }
        return true;
    }

    static std::chrono::steady_clock::time_point now() {
        return platform::Facility<platform::Clock>::get().monotonic_now();
    }

    // Makes the current file's kept announcements; a small copy keeps what follows for its own batch.
    Result<Flushed> announce_current() {
        const bool was_keeping = keeping_;
        keeping_ = false;
        std::vector<Announcement> ops = std::move(current_);
        current_ = spare_ops();
        for (Announcement& op : ops) {
            if (auto done = op(); !done) return std::unexpected(done.error());
        }
        keeping_ = was_keeping && keep_current_;
        ops.clear();
        spare_ops_.push_back(std::move(ops));
        return Flushed::Done;
    }

    // The lists a flush is done with are kept for the files to come, so a file's kept announcements and a batch's
    // entries take no allocation of their own once the first batches have gone.
    std::vector<Announcement> spare_ops() {
        if (spare_ops_.empty()) return {};
        std::vector<Announcement> ops = std::move(spare_ops_.back());
        spare_ops_.pop_back();
        return ops;
    }
    void recycle(std::vector<Entry> entries) {
        for (Entry& entry : entries) {
            if (spare_ops_.size() > kMaxFiles || entry.ops.capacity() == 0) continue;
            entry.ops.clear();
            spare_ops_.push_back(std::move(entry.ops));
        }
        entries.clear();
        spare_entries_ = std::move(entries);
    }

    const DriveRecord& drive_;
    Rules& rules_;
    std::vector<Entry> entries_;
    std::size_t files_ = 0;  // entries holding a copy
    std::chrono::steady_clock::time_point started_{};
    bool made_durable_ = false;  // a batch of copies was made durable already
    bool keeping_ = false;       // the current file's announcements are kept
    bool keep_current_ = false;  // and stay kept after a flush (a small copy's own)
    std::vector<Announcement> current_;
    std::vector<std::vector<Announcement>> spare_ops_;
    std::vector<Entry> spare_entries_;
    std::optional<Aside> aside_;  // touched by the loop's thread only while no record is in hand
    // Last, so it ends first: a record in hand is let finish before anything it reads goes.
    RecordingThread recording_;
};

}  // namespace quivane
