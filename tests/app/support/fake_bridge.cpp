/*
 * Implements the fake bridge's operations. Each one first appends its name and the argument object
 * built by the shared `arguments` helpers to the call log, then returns what its script in `on`
 * answers. One mutex guards the call log, the event queue and the count of waiting pulls.
 * pushEvent and pushEventFailure append to the queue and wake nextEvent through the condition
 * variable, and eventsTaken reads the queue and that count together. Scripts keep their own lock
 * and are asked only after record has released this one.
 */
#include "tests/app/support/fake_bridge.hpp"

namespace quivane::test {

using namespace quivane::app;

// Operations call this before asking their script, so a call is logged even when its script
// answers with a failure.
void FakeBridge::record(std::string operation, Json arguments) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(operation), std::move(arguments)});
}

// Returns a copy taken under the lock, so a test can read it while other threads keep calling.
std::vector<FakeBridge::Call> FakeBridge::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Matches the exact name given to record, which is not always the method's name.
std::vector<FakeBridge::Call> FakeBridge::calls(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
        if (c.operation == operation) out.push_back(c);
    }
    return out;
}

// The lock is released before notify_all, so a woken nextEvent can take the mutex at once. Its
// predicate re-checks the queue, so a wake-up that finds no event just goes back to waiting.
void FakeBridge::pushEvent(EventEnvelope envelope) {
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::move(envelope));
    }
    eventArrived_.notify_all();
}

// Queues an error in the same order as events, so the pull that reaches it returns the error
// instead of an envelope.
void FakeBridge::pushEventFailure(BridgeClientError error) {
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::unexpect, std::move(error));
    }
    eventArrived_.notify_all();
}

// Both conditions are read under one lock. The answer is false while an event is still queued, or
// while no pull is blocked in nextEvent, for example when the drain pulls with a zero wait.
bool FakeBridge::eventsTaken() const {
    std::lock_guard lock(mutex_);
    return events_.empty() && waitingPulls_ > 0;
}

BridgeResult<std::vector<VolumeDevice>> FakeBridge::listDevices(const std::optional<std::string>& destinationRoot) {
    record("listDevices", arguments::listDevices(destinationRoot));
    return on.listDevices.call(destinationRoot);
}

BridgeResult<std::vector<VolumeCandidate>> FakeBridge::listDestinationCandidates(
    const std::vector<std::string>& sourcePaths, const std::optional<std::string>& destinationRoot) {
    record("listDestinationCandidates", arguments::listDestinationCandidates(sourcePaths, destinationRoot));
    // The script receives only sourcePaths; destinationRoot shows up only in the recorded
    // arguments.
    return on.listDestinationCandidates.call(sourcePaths);
}

BridgeResult<std::vector<IngestRunRow>> FakeBridge::listIngestRuns(const std::optional<std::string>& projectId) {
    record("listIngestRuns", arguments::listIngestRuns(projectId));
    return on.listIngestRuns.call(projectId);
}

BridgeResult<ClearIngestRunsResult> FakeBridge::clearIngestRuns(const std::string& projectId) {
    record("clearIngestRuns", arguments::clearIngestRuns(projectId));
    return on.clearIngestRuns.call(projectId);
}

BridgeResult<std::optional<std::string>> FakeBridge::setAsideUnreadableCatalog() {
    record("setAsideUnreadableCatalog", arguments::setAsideUnreadableCatalog());
    return on.setAsideUnreadableCatalog.call();
}

BridgeResult<RunReceipt> FakeBridge::runReceipt(const std::string& projectId, const std::string& runId,
                                                bool withWarningDetails) {
    record("runReceipt", arguments::runReceipt(projectId, runId, withWarningDetails));
    // withWarningDetails is kept only in the recorded arguments; the script sees just the project
    // and run ids.
    return on.runReceipt.call(projectId, runId);
}

BridgeResult<std::string> FakeBridge::reportDataDocument(const std::string& runId) {
    record("reportDataDocument", arguments::reportDataForRun(runId));
    return on.reportDataDocument.call(runId);
}

BridgeResult<DestinationStatus> FakeBridge::destinationStatus(const std::string& destinationRoot) {
    record("destinationStatus", arguments::destinationStatus(destinationRoot));
    return on.destinationStatus.call(destinationRoot);
}

BridgeResult<DestinationDrive> FakeBridge::destinationDrive(const DestinationDriveQuery& query) {
    record("destinationDrive", arguments::destinationDrive(query));
    return on.destinationDrive.call(query);
}

BridgeResult<PlanPreview> FakeBridge::previewSource(const PreviewRequest& request) {
    record("previewSource", arguments::previewSource(request));
    return on.previewSource.call(request);
}

BridgeResult<void> FakeBridge::startIngest(const StartIngestRequest& request) {
    record("startIngest", arguments::startIngest(request));
    return on.startIngest.call(request);
}

BridgeResult<void> FakeBridge::verifyRunDestination(const VerifyRunDestinationRequest& request) {
    record("verifyRunDestination", arguments::verifyRunDestination(request));
    return on.verifyRunDestination.call(request);
}

BridgeResult<BackupStatus> FakeBridge::backupStatus(const BackupStatusRequest& request) {
    // Recorded under "mirrorStatus", so tests must pass that name to calls(), not the method's
    // name.
    record("mirrorStatus", arguments::backupStatus(request));
    return on.backupStatus.call(request);
}

BridgeResult<void> FakeBridge::startDeviceWatch(const DeviceWatchRequest& request) {
    record("startDeviceWatch", arguments::startDeviceWatch(request));
    return on.startDeviceWatch.call(request);
}

BridgeResult<void> FakeBridge::stopDeviceWatch() {
    record("stopDeviceWatch", arguments::stopDeviceWatch());
    return on.stopDeviceWatch.call();
}

BridgeResult<void> FakeBridge::ejectVolume(const std::string& mountPath) {
    record("ejectVolume", arguments::ejectVolume(mountPath));
    return on.ejectVolume.call(mountPath);
}

BridgeResult<void> FakeBridge::cancelSession(const std::string& sessionId) {
    record("cancelSession", arguments::cancelSession(sessionId));
    return on.cancelSession.call(sessionId);
}

BridgeResult<EventEnvelope> FakeBridge::nextEvent(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Only a pull that waits counts: the event drain pulls without waiting to take the rest of a batch, and waits
    // again only once the batch was applied.
    const int waiting = wait.count() > 0 ? 1 : 0;
    // Example: a pull with 250 ms raises the count to 1 for as long as it blocks, which is what
    // eventsTaken looks for; a pull with 0 ms adds nothing.
    waitingPulls_ += waiting;
    // Returns at once when an event is already queued and ignores wake-ups that find the queue
    // empty; it waits for `wait` at most.
    eventArrived_.wait_for(lock, wait, [this] { return !events_.empty(); });
    waitingPulls_ -= waiting;
    // A timeout yields a successful NoEvent envelope from "bridge", not an error; only
    // pushEventFailure produces failed pulls.
    if (events_.empty()) return EventEnvelope{"bridge", event::NoEvent{}};
    // Events leave in the order they were pushed, failures included.
    auto next = std::move(events_.front());
    events_.pop_front();
    return next;
}

}  // namespace quivane::test
