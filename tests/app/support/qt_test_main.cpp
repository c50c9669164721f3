// main() of every application test executable: one QApplication for the whole run, so model tests can use an event
// loop and widget tests can create windows. Tests never need a display: without a platform named, offscreen is used
// (test discovery runs the executable outside CTest's environment).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
