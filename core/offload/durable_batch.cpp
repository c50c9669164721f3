// The first stages of making a batch durable, shared by every batcher: the folders synced, the folders held open
// proven, then the drive looked at.
#include "core/offload/durable_batch.hpp"

#include <set>
#include <utility>

namespace quivane {

SyncedFolders sync_folders(const std::vector<PlacedIn>& placed, const DriveRecord& drive) {
    SyncedFolders synced;
    for (const PlacedIn& in : placed)
        synced.folders.try_emplace(in.folder, std::nullopt);
    for (auto& [folder, failure] : synced.folders) {
        if (auto done = fsync_parent_dir(folder); !done) failure = done.error();
    }
    // Each held folder once, however many copies were renamed in it; its folder fails with the first one refused.
    std::set<const copy_detail::HeldFolder*> proven;
    for (const PlacedIn& in : placed) {
        if (!in.held || !proven.insert(in.held.get()).second) continue;
        auto& failure = synced.folders.at(in.folder);
        if (failure) continue;
        failure = prove_held_folder(*in.held);
    }
    if (!synced.folders.empty()) {
        if ((synced.drive_gone = drive.gone())) {
            for (auto& [folder, failure] : synced.folders)
                failure = *synced.drive_gone;
        }
    }
    return synced;
}

RecordingThread::~RecordingThread() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    handed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void RecordingThread::start(std::function<Status()> record) {
    {
        const std::lock_guard lock(mutex_);
        record_ = std::move(record);
        outcome_.reset();
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    } else {
        handed_.notify_one();
    }
}

bool RecordingThread::done() {
    const std::lock_guard lock(mutex_);
    return outcome_.has_value();
}

Status RecordingThread::wait() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return outcome_.has_value(); });
    Status outcome = std::move(*outcome_);
    outcome_.reset();
    return outcome;
}

// Writes each record handed over, one at a time; a record in hand is always written before the thread ends.
void RecordingThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        handed_.wait(lock, [this] { return record_ != nullptr || ending_; });
        if (!record_) return;
        std::function<Status()> record = std::move(record_);
        record_ = nullptr;
        lock.unlock();
        Status outcome = record();
        lock.lock();
        outcome_ = std::move(outcome);
        written_.notify_one();
    }
}

}  // namespace quivane
