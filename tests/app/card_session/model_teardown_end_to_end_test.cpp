// The card session model and its settings store destroyed while work the model handed to the thread pool still runs:
// the work opens its bridge client afterwards, and must read nothing that went with them.
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "app/base/thread_handoff.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/pool_work.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// Holds the calls of a bridge factory on their thread: once held, the calls after the next `passing` ones wait until
// it is released.
class FactoryGate {
public:
    void holdAfter(int passing) {
        std::lock_guard lock(mutex_);
        passing_ = passing;
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        opened_.notify_all();
    }
    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void pass() {
        std::unique_lock lock(mutex_);
        if (!holding_) return;
        if (passing_ > 0) {
            --passing_;
            return;
        }
        ++held_;
        opened_.wait(lock, [this] { return !holding_; });
        --held_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool holding_ = false;
    int passing_ = 0;
    int held_ = 0;
};

// A destination is chosen for the card; the recognition of the card against it is held on its worker before it opens
// its client. A second destination is chosen, and the worker asking whether it overlaps a source is held the same
// way. The model and its settings store go while both wait; then both go on, and the pool is waited for.
TEST(ModelTeardownEndToEnd, TheModelAndItsSettingsGoWhileARecognitionAndAnOverlapWorkerRun) {
    quivane::test::TempDir temp("quivane-model-teardown");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    fs::create_directories(volumes / "DRIVE" / "Shoot");
    fs::create_directories(volumes / "DRIVE" / "Other");

    auto activity = std::make_shared<BridgeActivity>();
    auto gate = std::make_shared<FactoryGate>();
    auto defaults = std::make_unique<app::test::FakeDefaultsStore>();
    defaults->setValue(QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string()));
    app::test::FakeUnmountWatcher unmounts;
    app::test::FakeFolderChooser chooser;
    CardSessionServices services;
    services.bridgeFactory = observedBridgeFactory(
        [gate, real = applicationBridgeFactory(*defaults)] {
            gate->pass();
            return real();
        },
        activity);
    services.defaults = defaults.get();
    services.unmountWatcher = &unmounts;
    services.folderChooser = &chooser;
    auto model = std::make_unique<CardSessionModel>(services);
    CardSessionModel* const raw = model.get();

    ASSERT_TRUE(bootstrapped(*model));
    ASSERT_TRUE(awaitModelAtRest(*activity));
    ASSERT_EQ(model->rows().size(), 1u);
    const std::string rowId = model->rows()[0].id;

    // The first choice's overlap question goes through; its recognition waits.
    gate->holdAfter(1);
    chooser.choose(QString::fromStdString((volumes / "DRIVE" / "Shoot").string()));
    model->chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->held() == 1; }, 10000));
    ASSERT_EQ(model->rows()[0].destinationRoot, (volumes / "DRIVE" / "Shoot").string());

    // While the second choice waits for its overlap answer, the model and its store go, then the workers go on.
    bool gone = false;
    QTimer teardown;
    QObject::connect(&teardown, &QTimer::timeout, [&] {
        if (gate->held() < 2) return;
        teardown.stop();
        model.reset();
        defaults.reset();
        gone = true;
        gate->release();
    });
    teardown.start(1);
    chooser.choose(QString::fromStdString((volumes / "DRIVE" / "Other").string()));
    raw->chooseDestination(rowId);
    EXPECT_TRUE(gone);
    if (!gone) {
        teardown.stop();
        gate->release();
    }

    EXPECT_TRUE(test::awaitPoolWorkHandedBack());
    QThreadPool::globalInstance()->waitForDone();
    handoffPoolWorkWaitedFor();
}

}  // namespace
}  // namespace quivane::app::testing
