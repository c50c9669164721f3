#include "core/ingest/paths.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quivane;


TEST(CollisionNames, SuffixAndName) {
    EXPECT_EQ(collision_suffix(0x1a2b3c4d5e6f7081ULL), "1a2b3c4d");
    EXPECT_EQ(collision_suffix(0x00ab12cdffffffffULL), "00ab12cd");
    EXPECT_EQ(collision_suffix(0), "00000000");

    struct Case {
        const char* planned;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/A001C003.MOV", "1a2b3c4d", "/d/A001C003_1a2b3c4d.MOV"},
        {"/d/A001C003.MOV", "1a2b3c4d_2", "/d/A001C003_1a2b3c4d_2.MOV"},
        {"/d/README", "00ab12cd", "/d/README_00ab12cd"},
        {"/d/.hidden", "00ab12cd", "/d/.hidden_00ab12cd"},
        {"/d/a.tar.gz", "00ab12cd", "/d/a.tar_00ab12cd.gz"},
        {"/d/odd.", "00ab12cd", "/d/odd_00ab12cd."},
        {"/d/\xFF\xFE.MOV", "00ab12cd", "/d/file_00ab12cd.MOV"},
        {"/d/clip.\xFF", "00ab12cd", "/d/clip_00ab12cd"},
        {"bare.wav", "00ab12cd", "bare_00ab12cd.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(suffixed_collision_path(c.planned, c.suffix).native(), c.expected);
}

