// The one background thread that pulls a bridge context's events and applies them on the main thread, one at a
// time, in the order the bridge queued them: the next event is not pulled before the previous one was applied.
//
// The thread hands each envelope to the receiver's thread and waits until it was applied, or until the drain is
// stopped: stopping from the receiver's own thread never deadlocks, since the wait ends with the stop. A failed pull
// is handed over as an error, and the drain goes on: an envelope that does not decode (invalidPayload) is skipped
// and the next one pulled at once; after a bridge error the next pull waits, longer after each error in a row
// (retryDelay), so a broken bridge is neither spun on nor given up for the life of the process. "noEvent" replies
// loop at once, the waiting happens inside the pull. Only the stop ends the drain.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app {

class EventDrain {
public:
    using Apply = std::function<void(const EventEnvelope&)>;
    using Fail = std::function<void(const BridgeClientError&)>;

    // Starts the thread. `apply` and `fail` run on `receiver`'s thread, never after the drain was stopped. The
    // receiver must outlive the drain (its owner keeps the drain). The drain holds `bridge` until its thread ends.
    EventDrain(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail);
    // Stops: the thread ends after its current pull returns (at most one pull's wait), and is awaited.
    ~EventDrain();
    EventDrain(const EventDrain&) = delete;
    EventDrain& operator=(const EventDrain&) = delete;

    // The wait of each pull.
    static constexpr std::chrono::milliseconds pullWait{250};
    // The pause before pulling again after the `failuresInARow`-th failed pull in a row (counted from 1): none after
    // a single undecodable envelope, otherwise 250 ms doubling up to 5 s.
    static std::chrono::milliseconds retryDelay(int failuresInARow, const BridgeClientError& error);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable handedOver;
        bool stopped = false;
        bool applied = false;
    };

    void run(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quivane::app
