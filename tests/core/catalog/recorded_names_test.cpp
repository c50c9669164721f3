#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/recorded_copies.hpp"
#include "core/catalog/session.hpp"

namespace quivane {
namespace {

struct Seen {
    std::string card_path;
    std::optional<std::uint64_t> xxh64;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const RecordedNames& names, const std::string& name, std::string_view asker) {
    std::vector<Seen> out;
    for (const RecordedNames::Claim& claim : names.others(name, std::nullopt, asker)) {
        EXPECT_EQ(claim.file_id, 0);
        EXPECT_FALSE(claim.verified);
        out.push_back({claim.card_path, claim.xxh64});
    }
    return out;
}

// Names given in the run's folder (with the card's folders, or in a folder of the file's kind), beside it under
// another name, to two card files at once, and again with the copy's checksum: each asker sees every other card file's
// claim on exactly that name, and never its own.
TEST(RecordedNames, NamesGivenAreClaimedByTheirCardFilesOnly) {
    RecordedNames names;
    names.give("Day1/A-Cam/DCIM/A001.MOV", "DCIM/A001.MOV", std::nullopt);
    names.give("Day1/A-Cam/DCIM/A001 (1).MOV", "DCIM/A001.MOV.bak", 7);
    names.give("Day1/B-Cam/DCIM/A001.MOV", "DCIM/A001.MOV", 9);
    names.give("Day1/A-Cam/X.WAV", "X.WAV", 3);
    names.give("Day1/A-Cam/X.WAV", "SOUND/X.WAV", 4);
    names.give("Day1/A-Cam/A001/Video/C0001.MP4", "PRIVATE/M4ROOT/CLIP/C0001.MP4", 6);
    // Given again once its copy is read: the claim takes the checksum, and stays one claim.
    names.give("Day1/A-Cam/DCIM/A001.MOV", "DCIM/A001.MOV", 5);

    const struct {
        std::string name;
        std::string asker;
        std::vector<Seen> expected;
    } cases[] = {
        {"Day1/A-Cam/DCIM/A001.MOV", "DCIM/A001.MOV", {}},
        {"Day1/A-Cam/DCIM/A001.MOV", "DCIM/A002.MOV", {{"DCIM/A001.MOV", 5}}},
        {"Day1/B-Cam/DCIM/A001.MOV", "DCIM/A002.MOV", {{"DCIM/A001.MOV", 9}}},
        {"Day1/A-Cam/DCIM/A001 (1).MOV", "DCIM/A001.MOV", {{"DCIM/A001.MOV.bak", 7}}},
        {"Day1/A-Cam/DCIM/A001 (1).MOV", "DCIM/A001.MOV.bak", {}},
        {"Day1/A-Cam/X.WAV", "X.WAV", {{"SOUND/X.WAV", 4}}},
        {"Day1/A-Cam/X.WAV", "SOUND/X.WAV", {{"X.WAV", 3}}},
        {"Day1/A-Cam/X.WAV", "Y.WAV", {{"X.WAV", 3}, {"SOUND/X.WAV", 4}}},
        {"Day1/A-Cam/A001/Video/C0001.MP4", "C0002.MP4", {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 6}}},
        {"Day1/A-Cam/A001/Video/C0001.MP4", "PRIVATE/M4ROOT/CLIP/C0001.MP4", {}},
        {"Day1/A-Cam/A001/Audio/C0001.MP4", "Z", {}},
        {"Day1/A-Cam/A001/Video/CLIP/C0001.MP4", "Z", {}},
        // Names that share a folder, a card path or a spelling's ends with one given are not it.
        {"Day1/A-Cam/DCIM/A001.MO", "Z", {}},
        {"Day1/A-Ca/DCIM/A001.MOV", "Z", {}},
        {"Day1/A-Cam/DCIM/A001.MOV/", "Z", {}},
        {"Day1/A-Cam//DCIM/A001.MOV", "Z", {}},
        {"DCIM/A001.MOV", "Z", {}},
        {"Day1/A-Cam/SOUND/X.WAV", "Z", {}},
        {"", "Z", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seen(names, c.name, c.asker), c.expected) << c.name << " asked by " << c.asker;
    }
}

// A card's worth of names, given with and without room made for them first, in many folders: every one is found
// with its own checksum after the table has grown many times.
TEST(RecordedNames, EveryNameOfALargeCardIsFound) {
    for (const bool expected : {false, true}) {
        RecordedNames names;
        constexpr int kFiles = 20000;
        if (expected) names.expect(kFiles);
        const auto card_path = [](int i) { return "D" + std::to_string(i / 200) + "/F" + std::to_string(i) + ".WAV"; };
        const auto name = [&](int i) {
            // Every tenth name is given beside its laid-out one, every third laid out in a folder of its kind.
            if (i % 10 == 0) return "Day1/C-" + std::to_string(i) + ".WAV";
            if (i % 3 == 0) return "Day1/Card/Audio/F" + std::to_string(i) + ".WAV";
            return "Day1/Card/" + card_path(i);
        };
        for (int i = 0; i < kFiles; ++i)
            names.give(name(i), card_path(i), static_cast<std::uint64_t>(i) * 31);
        for (int i = 0; i < kFiles; ++i) {
            const std::vector<Seen> want{{card_path(i), static_cast<std::uint64_t>(i) * 31}};
            ASSERT_EQ(seen(names, name(i), "other"), want) << i << (expected ? " with room made" : "");
            ASSERT_TRUE(seen(names, name(i), card_path(i)).empty()) << i;
        }
        EXPECT_TRUE(seen(names, "Day1/Card/" + card_path(kFiles), "other").empty());
    }
}

// A card's paths given in any order with repeats: each is found, and nothing else, whatever bytes it holds.
TEST(SortedTexts, HoldsEachTextGivenAndNoOther) {
    const SortedTexts texts({"DCIM/B.MOV", "DCIM/A.MOV", "\xc3\xa9t\xc3\xa9.WAV", "DCIM/A.MOV", "", "DCIM/A", "Z\xff"});
    for (std::string_view held : {"DCIM/A.MOV", "DCIM/B.MOV", "DCIM/A", "", "\xc3\xa9t\xc3\xa9.WAV", "Z\xff"}) {
        EXPECT_TRUE(texts.contains(held)) << held;
    }
    for (std::string_view other : {"DCIM/A.MO", "DCIM/A.MOVX", "DCIM", "dcim/a.mov", "Z", "\xff", "DCIM/C.MOV"}) {
        EXPECT_FALSE(texts.contains(other)) << other;
    }
    EXPECT_FALSE(SortedTexts().contains(""));
}

}  // namespace
}  // namespace quivane
