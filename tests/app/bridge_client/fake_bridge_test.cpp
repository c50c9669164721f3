// The scripted stand-in later model tests rely on.
#include <gtest/gtest.h>

#include <thread>

#include "tests/app/support/fake_bridge.hpp"

using namespace quivane::app;
using quivane::test::FakeBridge;

// A call that has not been scripted succeeds with an empty result, so a test only has to script
// the calls it cares about.
TEST(FakeBridge, ScriptsRecordsAndQueuesEvents) {
    FakeBridge fake;
    EXPECT_TRUE(fake.listDevices(std::nullopt)->empty());  // unscripted: an empty success

    VolumeDevice card;
    card.mountPath = "/v/CARD";
    fake.on.listDevices.returns({card});
    // thenOnce queues a reply that is used ahead of the standing one from returns. The next call
    // fails, and the one after gets the card.
    fake.on.listDevices.thenOnce(std::unexpected(BridgeClientError::bridgeFailure("engine_error", "busy")));
    // description() joins the error code and its message with ": ".
    EXPECT_EQ(fake.listDevices("/d").error().description(), "engine_error: busy");
    EXPECT_EQ(fake.listDevices("/d").value(), std::vector{card});

    fake.on.startIngest.fails(BridgeClientError::invalidPayload("Bridge is not ready"));
    StartIngestRequest start;
    start.sessionId = "s-1";
    EXPECT_FALSE(fake.startIngest(start));

    const auto calls = fake.calls();
    // Four calls were recorded: the unscripted list, two lists with "/d", and the start. calls[1]
    // is the first "/d" list, and a nullopt argument leaves the arguments object empty.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].arguments.dump(), R"({"destinationRoot":"/d"})");
    ASSERT_EQ(fake.calls("startIngest").size(), 1u);
    EXPECT_EQ(fake.calls("startIngest")[0].arguments["request"]["sessionId"], "s-1");

    // With nothing queued, a zero timeout gives NoEvent on the "bridge" stream at once. The thread
    // below then pushes while nextEvent waits up to 10 s.
    EXPECT_EQ(fake.nextEvent(std::chrono::milliseconds(0)).value(), (EventEnvelope{"bridge", event::NoEvent{}}));
    std::thread producer([&] { fake.pushEvent({"device", event::Mounted{card}}); });
    const auto pulled = fake.nextEvent(std::chrono::seconds(10));
    producer.join();
    EXPECT_EQ(pulled.value(), (EventEnvelope{"device", event::Mounted{card}}));
}
