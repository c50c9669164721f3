// The one background thread that pulls a bridge context's events and applies them on the main thread, in batches,
// in the order the bridge queued them.
//
// Hand-off points. On the drain thread, takeBatch pulls a batch: the first pull waits (pullWait), then every event
// already waiting is taken without waiting, batchLimit at most, and a session's progress is folded to its latest
// value (foldProgress). handOver gives the batch to the receiver's thread with one queued call and waits there until
// the whole batch was applied, or until the drain is stopped: stopping from the receiver's own thread never
// deadlocks, since the wait ends with the stop. The receiver's thread applies the batch in slices (applySlice): one
// slice runs for sliceBudget at most, then `settle` runs and the rest of the batch follows after the event loop had a
// turn, so a large batch neither freezes the window nor lets anything overtake it. A batch is taken at most every
// batchInterval (unless the last one was full): what arrives meanwhile waits in the bridge's queue for the next.
//
// A failed pull is handed over as an error and ends its batch, and the drain goes on: an envelope that does not
// decode (invalidPayload) is skipped and the next batch pulled at once; after a bridge error the next pull waits,
// longer after each error in a row (retryDelay), so a broken bridge is neither spun on nor given up for the life of
// the process. "noEvent" replies loop at once, the waiting happens inside the pull. Only the stop ends the drain.
#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app {

class EventDrain {
public:
    using Apply = std::function<void(const EventEnvelope&)>;
    using Fail = std::function<void(const BridgeClientError&)>;
    // Runs after each applied slice of a batch: what the slice changed can be announced once.
    using Settle = std::function<void()>;
    using Pulled = BridgeResult<EventEnvelope>;

    // Starts the thread. `apply`, `fail` and `settle` run on `receiver`'s thread, never after the drain was stopped.
    // The receiver must outlive the drain (its owner keeps the drain). The drain holds `bridge` until its thread
    // ends.
    EventDrain(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail, Settle settle = {});
    // Stops: the thread ends after its current pull returns (at most one pull's wait), and is awaited.
    ~EventDrain();
    EventDrain(const EventDrain&) = delete;
    EventDrain& operator=(const EventDrain&) = delete;

    // The wait of a batch's first pull.
    static constexpr std::chrono::milliseconds pullWait{250};
    // The shortest time from one batch's hand-over to the next (the display's rate).
    static constexpr std::chrono::milliseconds batchInterval{40};
    // The most envelopes one batch takes; a full batch is followed by the next at once.
    static constexpr std::size_t batchLimit = 4096;
    // The receiver's thread applies a batch for this long at most before the event loop gets a turn.
    static constexpr std::chrono::milliseconds sliceBudget{10};
    // The pause before pulling again after the `failuresInARow`-th failed pull in a row (counted from 1): none after
    // a single undecodable envelope, otherwise 250 ms doubling up to 5 s.
    static std::chrono::milliseconds retryDelay(int failuresInARow, const BridgeClientError& error);
    // Drops every "progress" envelope of a session that a later one of the same session follows with no other
    // envelope of that session, and no device envelope or failed pull, in between. Everything else keeps its order.
    static void foldProgress(std::vector<Pulled>& batch);

private:
    struct Handlers {
        Apply apply;
        Fail fail;
        Settle settle;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable handedOver;
        bool stopped = false;
        bool applied = false;
    };
    struct Batch {
        std::vector<Pulled> items;
        std::size_t next = 0;  // the first item not yet applied
    };

    void run(std::shared_ptr<BridgeOperations> bridge, QObject* receiver);
    // Drain thread: the next batch; `failuresInARow` is counted on, and `pause` is the wait its last error asks for.
    std::vector<Pulled> takeBatch(BridgeOperations& bridge, int& failuresInARow, std::chrono::milliseconds& pause);
    // Drain thread: hands `batch` to the receiver's thread and waits until it was applied; false once stopped.
    bool handOver(std::vector<Pulled> batch, QObject* receiver);
    // Receiver's thread: applies one slice of `batch`, then posts the next slice or reports the batch applied.
    static void applySlice(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const Handlers>& handlers,
                           const std::shared_ptr<Batch>& batch, QObject* receiver);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const Handlers> handlers_;
    std::thread thread_;
};

}  // namespace quivane::app
