// One version: the engine's constant, written into every hash list, is the version the project builds and installs
// and the application shows.
#include <gtest/gtest.h>

#include "core/base/version.hpp"

TEST(Version, EngineVersionIsTheProjectVersion) {
    EXPECT_EQ(quivane::kEngineVersion, QUIVANE_PROJECT_VERSION);
    EXPECT_EQ(quivane::kProductName, "Quivane");
}
