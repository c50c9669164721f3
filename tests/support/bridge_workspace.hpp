// A bridge context over a temporary application-support folder and volumes root, and the camera cards put there.
// For the bridge's own tests, which link the bridge library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/src/context.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

// A camera card at `root`: one clip in DCIM/100CANON whose bytes name it.
inline void write_camera_card(const std::filesystem::path& root, std::string_view clip) {
    write_file(root / "DCIM" / "100CANON" / clip, "frame data of " + std::string(clip));
}

// The two folders are made at once; `context` opens a context over them.
struct BridgeWorkspace {
    TempDir tmp;
    std::filesystem::path app_support = tmp / "app";
    std::filesystem::path volumes = tmp / "volumes";

    explicit BridgeWorkspace(std::string_view prefix) : tmp(prefix) {
        std::filesystem::create_directories(app_support);
        std::filesystem::create_directories(volumes);
    }

    // `adjust` may change the configuration before the context is made.
    bridge::BridgeContext context(const std::function<void(bridge::BridgeContextConfig&)>& adjust = {}) const {
        bridge::BridgeContextConfig config;
        config.app_support_dir = app_support.native();
        config.volumes_root = volumes.native();
        if (adjust) adjust(config);
        auto created = bridge::BridgeContext::create(config, bridge::ContextEnvironment{});
        EXPECT_TRUE(created);
        return std::move(*created);
    }
};

}  // namespace quivane::test
