// main() of every application test executable: one QApplication for the whole run, so model tests can use an event
// loop and widget tests can create windows. Tests never need a display: without a platform named, offscreen is used
// (test discovery runs the executable outside CTest's environment).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/base/thread_handoff.hpp"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // The application object waited for the pool's work as it went; the statics that work read go after this.
    quivane::app::handoffPoolWorkWaitedFor();
    return status;
}
