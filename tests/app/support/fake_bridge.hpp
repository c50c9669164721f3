// A scriptable stand-in for the bridge, so models are tested without the engine.
//
// Every operation records its call (the operation's name and the argument object the real client would send),
// then answers with its script: fixed replies (`returns`), failures (`fails`) or a function of its arguments
// (`answers`). An operation without a script succeeds with an empty list, a default record or no reply.
// Events are queued with pushEvent; nextEvent waits up to its timeout for one and otherwise answers the bridge's
// NoEvent, as the real bridge does. All of it is safe to use from several threads at once.
//
//   FakeBridge fake;
//   fake.on.listDevices.returns({card});
//   fake.on.previewSource.fails(BridgeClientError::bridgeFailure("engine_error", "source missing"));
//   ... model under test ...
//   EXPECT_EQ(fake.calls("previewSource").size(), 1u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::test {

// The answer of one operation. `Result` is a BridgeResult; `Args` are the operation's arguments.
template <class Result, class... Args>
class FakeScript {
public:
    using Handler = std::function<Result(const Args&...)>;
    static constexpr bool kVoid = std::is_void_v<typename Result::value_type>;

    // Every call answers with `handler`.
    void answers(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        queued_.clear();
    }
    // Every call answers with `value`.
    void returns(std::conditional_t<kVoid, std::monostate, typename Result::value_type> value) requires(!kVoid) {
        answers([v = Result(std::move(value))](const Args&...) { return v; });
    }
    void fails(app::BridgeClientError error) {
        answers([e = std::move(error)](const Args&...) { return Result(std::unexpect, e); });
    }
    // The next call answers with `result`; queued answers are used up in order before the standing one.
    void thenOnce(Result result) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(result));
    }

    Result call(const Args&... args) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (!queued_.empty()) {
                Result next = std::move(queued_.front());
                queued_.pop_front();
                return next;
            }
            handler = handler_;
        }
        if (handler) return handler(args...);
        return Result{};
    }

private:
    std::mutex mutex_;
    Handler handler_;
    std::deque<Result> queued_;
};

class FakeBridge final : public app::BridgeOperations {
public:
    struct Call {
        std::string operation;  // the operation's name, e.g. "listDevices"
        app::Json arguments;    // the argument object the real client sends for it
    };

    struct Scripts {
        FakeScript<app::BridgeResult<std::vector<app::VolumeDevice>>, std::optional<std::string>> listDevices;
        FakeScript<app::BridgeResult<std::vector<app::VolumeCandidate>>, std::vector<std::string>>
            listDestinationCandidates;
        FakeScript<app::BridgeResult<std::vector<app::IngestRunRow>>, std::optional<std::string>> listIngestRuns;
        FakeScript<app::BridgeResult<app::ClearIngestRunsResult>, std::string> clearIngestRuns;
        FakeScript<app::BridgeResult<std::optional<std::string>>> setAsideUnreadableCatalog;
        FakeScript<app::BridgeResult<app::RunReceipt>, std::string, std::string> runReceipt;
        FakeScript<app::BridgeResult<std::string>, std::string> reportDataDocument;
        FakeScript<app::BridgeResult<app::DestinationStatus>, std::string> destinationStatus;
        FakeScript<app::BridgeResult<app::DestinationDrive>, app::DestinationDriveQuery> destinationDrive;
        FakeScript<app::BridgeResult<app::PlanPreview>, app::PreviewRequest> previewSource;
        FakeScript<app::BridgeResult<void>, app::StartIngestRequest> startIngest;
        FakeScript<app::BridgeResult<void>, app::VerifyRunDestinationRequest> verifyRunDestination;
        FakeScript<app::BridgeResult<app::BackupStatus>, app::BackupStatusRequest> backupStatus;
        FakeScript<app::BridgeResult<void>, app::DeviceWatchRequest> startDeviceWatch;
        FakeScript<app::BridgeResult<void>> stopDeviceWatch;
        FakeScript<app::BridgeResult<void>, std::string> ejectVolume;
        FakeScript<app::BridgeResult<void>, std::string> cancelSession;
    };
    Scripts on;

    // Queues one event, or one failed pull, for nextEvent.
    void pushEvent(app::EventEnvelope envelope);
    void pushEventFailure(app::BridgeClientError error);
    // Every queued event was taken and a pull is waiting for the next one. A reader that applies what it took before
    // it pulls with a wait again (the model's drain) has therefore applied them all.
    bool eventsTaken() const;

    // Every call so far, in order (nextEvent is not recorded); or those of one operation.
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& operation) const;

    app::BridgeResult<std::vector<app::VolumeDevice>> listDevices(
        const std::optional<std::string>& destinationRoot) override;
    app::BridgeResult<std::vector<app::VolumeCandidate>> listDestinationCandidates(
        const std::vector<std::string>& sourcePaths = {},
        const std::optional<std::string>& destinationRoot = std::nullopt) override;
    app::BridgeResult<std::vector<app::IngestRunRow>> listIngestRuns(
        const std::optional<std::string>& projectId) override;
    app::BridgeResult<app::ClearIngestRunsResult> clearIngestRuns(const std::string& projectId) override;
    app::BridgeResult<std::optional<std::string>> setAsideUnreadableCatalog() override;
    app::BridgeResult<app::RunReceipt> runReceipt(const std::string& projectId, const std::string& runId,
                                                  bool withWarningDetails) override;
    app::BridgeResult<std::string> reportDataDocument(const std::string& runId) override;
    app::BridgeResult<app::DestinationStatus> destinationStatus(const std::string& destinationRoot) override;
    app::BridgeResult<app::DestinationDrive> destinationDrive(const app::DestinationDriveQuery& query) override;
    app::BridgeResult<app::PlanPreview> previewSource(const app::PreviewRequest& request) override;
    app::BridgeResult<void> startIngest(const app::StartIngestRequest& request) override;
    app::BridgeResult<void> verifyRunDestination(const app::VerifyRunDestinationRequest& request) override;
    app::BridgeResult<app::BackupStatus> backupStatus(const app::BackupStatusRequest& request) override;
    app::BridgeResult<void> startDeviceWatch(const app::DeviceWatchRequest& request) override;
    app::BridgeResult<void> stopDeviceWatch() override;
    app::BridgeResult<void> ejectVolume(const std::string& mountPath) override;
    app::BridgeResult<void> cancelSession(const std::string& sessionId) override;
    app::BridgeResult<app::EventEnvelope> nextEvent(std::chrono::milliseconds wait) override;

private:
    void record(std::string operation, app::Json arguments);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::condition_variable eventArrived_;
    std::deque<app::BridgeResult<app::EventEnvelope>> events_;
    int waitingPulls_ = 0;
};

}  // namespace quivane::test
