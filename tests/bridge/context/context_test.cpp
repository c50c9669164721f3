/*
 * Tests the bridge context and its helpers: how a config plus an environment becomes the context's
 * settings, the session registry and the device-watch slot (each behind its own lock), and the
 * event queue, event envelopes and named threads. Sessions and the watch are reached through
 * `ctx.inner()`, so tests can poison `sessions_mutex` or `watch_mutex` directly and then check how
 * each public call answers. `idle_watch` and `poison` build the watch threads and broken locks
 * those tests need.
 */
#include "bridge/src/context.hpp"
#include "bridge/src/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace quivane::bridge;
using quivane::SessionControl;
using namespace std::chrono_literals;

namespace {

// No XDG_DATA_HOME is set, so the default app support folder comes from HOME: "/home/u" gives
// "/home/u/.local/share/com.quivane.app".
ContextEnvironment env_with_home() {
    ContextEnvironment env;
    env.home = "/home/u";
    env.default_volumes_root = "/media/u";
    return env;
}

// EXPECT rather than ASSERT, since an ASSERT cannot return from a function that yields a value.
BridgeContext make_context(const BridgeContextConfig& config = {}) {
    auto ctx = BridgeContext::create(config, env_with_home());
    EXPECT_TRUE(ctx);
    return std::move(*ctx);
}

// A watch whose thread runs until its stop flag is set.
DeviceWatchTask idle_watch() {
    DeviceWatchTask task;
    // The lambda keeps its own copy of the stop handle, so the flag it polls is the one the
    // context sets through the task; callers copy `task.stop` before moving the task so they can
    // check it afterwards.
    auto thread = spawn_named(kDeviceWatchThread, [stop = task.stop] {
        while (!stop->requested())
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(thread);
    task.thread = std::move(*thread);
    return task;
}

// Leaves `mutex` poisoned, as a thread ending by an internal fault while holding it would.
void poison(PoisonMutex& mutex) {
    // The guard is destroyed while the exception unwinds, which leaves the mutex poisoned; the
    // exception is caught so the caller carries on.
    try {
        PoisonMutex::Guard guard(mutex);
        throw std::runtime_error("internal fault");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

// Blank (whitespace-only) folders count as unset, and non-blank ones are kept verbatim, spaces
// included. A poll of 0 becomes 1 ms, an absent poll becomes 1000 ms, and UINT64_MAX saturates at
// milliseconds::max() instead of overflowing.
TEST(BridgeContextConfig, DefaultsBlankValuesAndPollInterval) {
    struct Case {
        BridgeContextConfig config;
        std::string app_support;
        std::string volumes_root;
        std::chrono::milliseconds poll;
    };
    const std::string home_default = "/home/u/.local/share/com.quivane.app";
    // Config fields in order: app support folder, volumes root, poll in milliseconds; e.g. {"",
    // "", 0} gives the home default, "/media/u" and 1 ms.
    const Case cases[] = {
        {{}, home_default, "/media/u", 1000ms},
        {{"   ", " \t", std::nullopt}, home_default, "/media/u", 1000ms},
        {{"", "", 0}, home_default, "/media/u", 1ms},
        {{" /data/q ", " /vol ", 1}, " /data/q ", " /vol ", 1ms},
        {{"/data/q", "/vol", 2}, "/data/q", "/vol", 2ms},
        {{std::nullopt, std::nullopt, 250}, home_default, "/media/u", 250ms},
        {{std::nullopt, std::nullopt, UINT64_MAX}, home_default, "/media/u", std::chrono::milliseconds::max()},
    };
    for (const auto& c : cases) {
        auto ctx = BridgeContext::create(c.config, env_with_home());
        ASSERT_TRUE(ctx);
        const auto& inner = *ctx->inner();
        EXPECT_EQ(inner.app_support_dir.native(), c.app_support);
        // The catalog path is always derived from the app support folder, whatever folder was
        // chosen.
        EXPECT_EQ(inner.catalog_path, inner.app_support_dir / "catalog.sqlite3");
        EXPECT_EQ(inner.volumes_root, c.volumes_root);
        EXPECT_EQ(inner.device_watch_poll, c.poll);
    }
}

TEST(BridgeContextConfig, ApplicationSupportFolderFromTheEnvironment) {
    ContextEnvironment env = env_with_home();
    env.xdg_data_home = "/xdg/data";
    // An absolute XDG_DATA_HOME takes the place of HOME's ".local/share".
    EXPECT_EQ(BridgeContext::create({}, env)->inner()->app_support_dir, "/xdg/data/com.quivane.app");
    // An empty or relative XDG_DATA_HOME is not a base folder.
    for (const char* ignored : {"", "relative/data"}) {
        env.xdg_data_home = ignored;
        EXPECT_EQ(BridgeContext::create({}, env)->inner()->app_support_dir, "/home/u/.local/share/com.quivane.app");
    }
    // Without HOME, an absolute XDG folder is enough. With neither, only an explicit non-blank app
    // support folder lets the create succeed.
    env.home.reset();
    env.xdg_data_home = "/xdg/data";
    EXPECT_TRUE(BridgeContext::create({}, env));

    env.xdg_data_home.reset();
    auto refused = BridgeContext::create({}, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), BridgeError("home_not_found", "HOME is required"));
    EXPECT_FALSE(BridgeContext::create({"  ", std::nullopt, std::nullopt}, env));
    EXPECT_TRUE(BridgeContext::create({"/data/q", std::nullopt, std::nullopt}, env));
}

TEST(BridgeContextSessions, RegistryRefusesDuplicatesUntilRemoved) {
    BridgeContext ctx = make_context();
    ASSERT_TRUE(ctx.insert_session("s1", SessionControl::create()));
    auto again = ctx.insert_session("s1", SessionControl::create());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), BridgeError("duplicate_session", "session already active: s1"));
    // "S1" is a different id from "s1", so it is admitted.
    EXPECT_TRUE(ctx.insert_session("S1", SessionControl::create()));  // ids compare byte for byte
    // Removing an id that was never registered does nothing and reports nothing.
    ctx.remove_session("unknown");
    ctx.remove_session("s1");
    EXPECT_TRUE(ctx.insert_session("s1", SessionControl::create()));
}

// Eight threads race on one id; more than one admission would mean the lookup and insert are not
// done under one lock.
TEST(BridgeContextSessions, ConcurrentStartsOfOneIdLetExactlyOneIn) {
    BridgeContext ctx = make_context();
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (ctx.insert_session("same", SessionControl::create())) ++admitted;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(admitted.load(), 1);
}

TEST(BridgeContextSessions, PoisonedLockRefusesRegistrationAndIgnoresRemoval) {
    BridgeContext ctx = make_context();
    ASSERT_TRUE(ctx.insert_session("s1", SessionControl::create()));
    // With the sessions lock poisoned, insert refuses with lock_poisoned, and remove quietly
    // leaves the entry in place.
    poison(ctx.inner()->sessions_mutex);
    auto refused = ctx.insert_session("s2", SessionControl::create());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), BridgeError("lock_poisoned", "session state lock poisoned"));
    ctx.remove_session("s1");
    EXPECT_EQ(ctx.inner()->sessions.count("s1"), 1u);
}

TEST(BridgeContextWatch, StopReplaceAndShutdown) {
    BridgeContext ctx = make_context();
    // Stop and shutdown both succeed when there is no watch, and can be repeated.
    EXPECT_TRUE(ctx.stop_device_watch());  // none running
    EXPECT_TRUE(ctx.stop_device_watch());
    EXPECT_TRUE(ctx.shutdown());  // no watch: only the checkpoint, which has nothing to do
    EXPECT_TRUE(ctx.shutdown());

    DeviceWatchTask first = idle_watch();
    auto first_stop = first.stop;
    ASSERT_TRUE(ctx.replace_device_watch(std::move(first)));
    DeviceWatchTask second = idle_watch();
    auto second_stop = second.stop;
    // Replacing the watch requests a stop on the old one and joins it before storing the new one.
    ASSERT_TRUE(ctx.replace_device_watch(std::move(second)));
    EXPECT_TRUE(first_stop->requested());  // the earlier watch was stopped and awaited
    EXPECT_FALSE(second_stop->requested());

    // Shutdown stops the current watch and empties the slot.
    EXPECT_TRUE(ctx.shutdown());
    EXPECT_TRUE(second_stop->requested());
    EXPECT_FALSE(ctx.inner()->watch.has_value());
    // The context stays usable after a shutdown.
    ASSERT_TRUE(ctx.replace_device_watch(idle_watch()));
    EXPECT_TRUE(ctx.stop_device_watch());
}

TEST(BridgeContextWatch, AWatchThreadThatFaultedFailsItsStop) {
    BridgeContext ctx = make_context();
    DeviceWatchTask task;
    // A thread that ends by throwing makes its join fail.
    auto thread = spawn_named(kDeviceWatchThread, [] { throw std::runtime_error("broken"); });
    ASSERT_TRUE(thread);
    task.thread = std::move(*thread);
    ASSERT_TRUE(ctx.replace_device_watch(std::move(task)));
    auto stopped = ctx.stop_device_watch();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), BridgeError("thread_join_failed", "device watch thread panicked"));
    // The failed stop still cleared the slot, so a second stop finds nothing to join.
    EXPECT_TRUE(ctx.stop_device_watch());  // the slot was emptied
}

// With the watch lock poisoned, all three calls refuse with the same error. Replace still requests
// a stop on the task it was given.
TEST(BridgeContextWatch, PoisonedSlotRefusesAndStopsTheNewWatch) {
    BridgeContext ctx = make_context();
    poison(ctx.inner()->watch_mutex);
    const BridgeError poisoned("lock_poisoned", "device watch lock poisoned");
    EXPECT_EQ(ctx.stop_device_watch().error(), poisoned);
    EXPECT_EQ(ctx.shutdown().error(), poisoned);
    DeviceWatchTask task = idle_watch();
    auto stop = task.stop;
    EXPECT_EQ(ctx.replace_device_watch(std::move(task)).error(), poisoned);
    EXPECT_TRUE(stop->requested());  // not left running unseen
}

TEST(EventQueue, DeliversInPushOrderAndWaitsUpToTheTimeout) {
    EventQueue queue;
    const auto start = std::chrono::steady_clock::now();
    // A zero timeout returns at once on an empty queue; the 2 s bound only separates an immediate
    // return from a real wait.
    EXPECT_FALSE(queue.next(0ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // does not wait

    queue.push({"device", "1"});
    queue.push({"session", "2"});
    EXPECT_EQ(queue.next(0ms)->payload_json, "1");
    EXPECT_EQ(queue.next(0ms)->payload_json, "2");

    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.push({"session", "3"});
    });
    // A waiting `next` returns when a push arrives, not when the timeout runs out.
    auto waited = queue.next(10s);  // returns when the event arrives, long before the timeout
    producer.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->payload_json, "3");

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.next(30ms));
    // An expired wait lasts at least the timeout given.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
}

TEST(EventQueue, EnvelopesWriteStreamBeforePayload) {
    // In each envelope "stream" comes before "payload".
    EXPECT_EQ(envelope_json(bridge_no_event_envelope()), R"({"stream":"bridge","payload":{"type":"noEvent"}})");
    // The fields are session "s", slot "r", 1 file copied and 2 bytes copied. filesSkipped is not
    // given and serializes as 0, and payload keys come out in alphabetical order.
    SessionEventDto event{SessionEventDto::SourceSafeToRemove{"s", "r", 1, 2}};
    EXPECT_EQ(envelope_json(session_envelope(event)),
              R"({"stream":"session","payload":{"bytesCopied":2,"filesCopied":1,"filesSkipped":0,"sessionId":"s",)"
              R"("slotId":"r",)"
              R"("type":"sourceSafeToRemove"}})");
}

// Linux thread names hold at most 15 characters plus the terminator, hence the 16-byte buffer;
// "qv-device-watch" is exactly 15.
TEST(NamedThreads, SystemNamesFitLinuxAndKeepThePurpose) {
    EXPECT_EQ(system_thread_name(kIngestThread), "qv-ingest");
    EXPECT_EQ(system_thread_name(kVerifyThread), "qv-verify");
    EXPECT_EQ(system_thread_name(kDeviceWatchThread), "qv-device-watch");

    std::string seen;
    auto thread = spawn_named(kDeviceWatchThread, [&seen] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->join());
    EXPECT_EQ(seen, "qv-device-watch");
}
