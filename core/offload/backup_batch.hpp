// The backup pass's batch: small copies, and copies found on the drive, wait here with their kept announcements
// until their folders are synced (durable_batch.hpp keeps the order). Its own rules: each placed copy settled as
// verified, or failed when its folder could not be synced (taken back first; on a drive that left, failed with the
// rest as its loss); each copy found on the drive confirmed or failed but never removed; every outcome written in one
// catalog transaction (core/catalog/backup_records.hpp), then published in file order. Owns which files' outcomes are
// recorded. One thread only: the pass's.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/offload/backup_outcomes.hpp"
#include "core/offload/durable_batch.hpp"

namespace quivane::backup_detail {

// A small copy placed but not yet durable.
struct BackupPlaced {
    BackupCopy copy;
    CopyOutcome outcome;
};

// One file's kept announcements and its outcome, or its placed copy or the copy found on the drive, whose outcome
// waits for its folder's sync.
struct BackupEntry {
    std::size_t index = 0;
    std::vector<Announcement> ops;
    std::optional<Settled> settled;
    std::optional<BackupPlaced> placed;
    std::optional<FoundCopy> found;
};

class BackupBatch final : private DurableBatch<BackupEntry>::Rules {
public:
    BackupBatch(CatalogDb& catalog, const BackupTarget& target, const std::vector<VerifiedPrimaryFile>& verified,
                const DriveRecord& drive, IngestResult& result, SessionRuntime& runtime, BackupOutcomes& outcomes,
                BackupEnd& end)
        : catalog_(catalog),
          target_(target),
          verified_(verified),
          result_(result),
          runtime_(runtime),
          outcomes_(outcomes),
          end_(end),
          settled_(verified.size(), false),
          durable_(drive, *this) {}
    BackupBatch(const BackupBatch&) = delete;
    BackupBatch& operator=(const BackupBatch&) = delete;

    // Makes the announcement now, or keeps it with the current file's while a batch waits.
    void announce(Announcement op);
    // The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced first.
    std::expected<void, CopyError> cooperate();
    // Records an outcome and announces it with the warnings it brought and `ops`; while a batch waits, it waits
    // with it.
    void announce_outcome(std::size_t index, Settled&& settled, std::vector<Announcement>&& ops);
    // Makes the waiting batch durable and announces it, then the file in its turn's kept announcements.
    void flush();

    void start_file() { durable_.start_file(); }
    void keep_file() { durable_.keep_file(); }
    std::vector<Announcement> take_current() { return durable_.take_current(); }
    // Adds a placed copy, or a copy found on the drive, to wait for its folder's sync.
    void add(BackupEntry entry) { durable_.add(std::move(entry), true); }
    bool due() const { return durable_.due(); }
    bool overdue() const { return durable_.overdue(); }

    // Whether the file's outcome is recorded; marked by the pass's ending for the files it settles itself.
    bool settled(std::size_t index) const { return settled_[index]; }
    void mark_settled(std::size_t index) { settled_[index] = true; }

private:
    void publish(const VerifiedPrimaryFile& file, Settled&& settled);

    std::optional<PlacedIn> folder_of(const BackupEntry& entry) const override;
    Settlement settle(std::span<BackupEntry> entries, const SyncedFolders& synced) override;
    Status record(std::span<BackupEntry> kept, const FolderSyncs& folders) override;
    Result<Announced> announce(BackupEntry& entry, const FolderSyncs& folders) override;

    CatalogDb& catalog_;
    const BackupTarget& target_;
    const std::vector<VerifiedPrimaryFile>& verified_;
    IngestResult& result_;
    SessionRuntime& runtime_;
    BackupOutcomes& outcomes_;
    BackupEnd& end_;
    std::vector<bool> settled_;  // per verified file: its outcome is recorded
    DurableBatch<BackupEntry> durable_;
};

}  // namespace quivane::backup_detail
