/*
 * Checks two display helpers. The first rewords a bridge failure message only when it reports a
 * missing destination root, and passes any other text through unchanged. The second decides
 * whether a backup destination is shown at all and what it is called. It trims surrounding
 * whitespace from the root, name and volume UUID. A blank UUID counts as absent, and an empty name
 * falls back to the root's last folder, or to the UUID when the root is blank.
 */
#include "app/card_session/display_helpers.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

TEST(VerifyFailureIssueSummary, RewordsOnlyAMissingDestinationRoot) {
    EXPECT_EQ(verifyFailureIssueSummary("engine_error: Destination Root Not Found: /media/x", Language::English),
              "Destination not found — reconnect the drive and try again");
    // Any other failure text is returned exactly as given.
    EXPECT_EQ(verifyFailureIssueSummary("checksum mismatch", Language::English), "checksum mismatch");
}

TEST(BackupDestinationForDisplay, ShownWithAVolumeUuidOrElseAFolder) {
    // A root and UUID that are both blank leave nothing to show, even when a name is given.
    EXPECT_EQ(backupDestinationForDisplay(true, " ", "Backup", " "), std::nullopt);
    // A disabled backup is never shown, however complete its details are.
    EXPECT_EQ(backupDestinationForDisplay(false, "/Volumes/Backup", "Backup", "UUID-1"), std::nullopt);
    // A drive without a volume UUID is known by its folder.
    EXPECT_EQ(backupDestinationForDisplay(true, "/Volumes/Backup", "", ""),
              (BackupDestination{"Backup", "/Volumes/Backup", std::nullopt, std::nullopt}));
    EXPECT_EQ(backupDestinationForDisplay(true, "/Volumes/Backup", "Share", " "),
              (BackupDestination{"Share", "/Volumes/Backup", std::nullopt, std::nullopt}));
    struct Case {
        const char* root;
        const char* name;
        BackupDestination expected;
    };
    const Case cases[] = {
        {" /Volumes/Backup/ ", "", {"Backup", "/Volumes/Backup/", "UUID-1", std::nullopt}},
        {"/Volumes/Backup", "  Shuttle 2 ", {"Shuttle 2", "/Volumes/Backup", "UUID-1", std::nullopt}},
        {"  ", "", {"UUID-1", "", "UUID-1", std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backupDestinationForDisplay(true, c.root, c.name, " UUID-1\n"), c.expected) << c.root;
    }
}

}  // namespace
}  // namespace quivane::app
