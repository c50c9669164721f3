#include <QApplication>
#include <gtest/gtest.h>

// The application's test executables run under one offscreen QApplication.
TEST(AppFrame, RunsUnderOneApplication) {
    ASSERT_NE(QApplication::instance(), nullptr);
    EXPECT_EQ(QApplication::platformName(), "offscreen");
}
