/*
 * Tests of the pure display helpers that turn engine values into shown text: the tone and failure
 * count of a history run, the safe-to-remove detail, issue reasons, path pieces, title-cased
 * codes, camera attribution, the mirror destination and path containment. Each test feeds inputs
 * straight to one helper and compares the exact result, so its expected strings and values are the
 * contract a change must keep. Only the last test touches the disk, building a small tree with a
 * symbolic link in a temporary folder.
 */
#include "app/shell/display_helpers.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

namespace quivane::app {
namespace {

// The largest count, used to show that sums stop at this value instead of wrapping round to a
// negative one.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(HistoryRunTone, ExactStatusWords) {
  EXPECT_EQ(historyRunTone("completed"), HistoryRunTone::completed);
  EXPECT_EQ(historyRunTone("completed_with_warnings"), HistoryRunTone::completedWithWarnings);
  EXPECT_EQ(historyRunTone("failed"), HistoryRunTone::failed);
  for (const char* other : {"Completed", "cancelled", "running", "", "FAILED"}) {
    EXPECT_EQ(historyRunTone(other), HistoryRunTone::neutral) << other;
  }
}

// A failure count exists only when the status is exactly "failed"; the total adds copied, skipped
// and failed files, each negative taken as zero, and the sum saturates.
TEST(HistoryFailureCount, OnlyForFailedRunsNegativesAsZeroSaturating) {
  struct Case {
    const char* status;
    std::int64_t copied, skipped, failed;
    std::optional<HistoryFailureCount> expected;
  };
  // Traced: 10 + 2 + 3 gives {3, 15}; kMax + 1 stops at kMax; kMax - 1, with -9 taken as zero,
  // plus kMax also stops at kMax.
  const Case cases[] = {
      {"failed", 10, 2, 3, HistoryFailureCount{3, 15}},
      {"failed", -1, -1, -1, HistoryFailureCount{0, 0}},
      {"failed", kMax, 1, 0, HistoryFailureCount{0, kMax}},
      {"failed", kMax - 1, -9, kMax, HistoryFailureCount{kMax, kMax}},
      {"completed", 1, 1, 1, std::nullopt},
      {"Failed", 1, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(historyFailureCount(c.status, c.copied, c.skipped, c.failed), c.expected)
        << c.status << " " << c.copied << " " << c.skipped << " " << c.failed;
  }
}

// A non-zero first count, even a negative one shown as 0, picks the "verified" wording; only a
// zero first count falls back to the second count with "already verified". A count of exactly 1
// takes the singular "file".
TEST(SafeToRemoveDetail, PicksTheKeyByVerifiedFilesAndShowsNegativesAsZero) {
  EXPECT_EQ(safeToRemoveDetailText(0, 12, Language::English), "Safe to remove - 12 files already verified");
  EXPECT_EQ(safeToRemoveDetailText(-5, 12, Language::English), "Safe to remove - 0 files verified");
  EXPECT_EQ(safeToRemoveDetailText(0, -2, Language::English), "Safe to remove - 0 files already verified");
  EXPECT_EQ(safeToRemoveDetailText(1, 40, Language::English), "Safe to remove - 1 file verified");
  EXPECT_EQ(safeToRemoveDetailText(0, 1, Language::English), "Safe to remove - 1 file already verified");
  EXPECT_EQ(safeToRemoveDetailText(37, 0, Language::TraditionalChinese), "可安全移除 - 已驗證 37 個檔案");
}

// Only the missing destination root becomes the reconnect hint; any other summary passes through
// unchanged.
TEST(VerifyFailureIssueSummary, RewordsOnlyAMissingDestinationRoot) {
  EXPECT_EQ(verifyFailureIssueSummary("engine_error: Destination Root Not Found: /media/x", Language::English),
            "Destination not found — reconnect the drive and try again");
  EXPECT_EQ(verifyFailureIssueSummary("checksum mismatch", Language::English), "checksum mismatch");
}

// Surrounding whitespace is trimmed and trailing or repeated slashes are ignored. When nothing but
// blanks or slashes is left, the input comes back as it was given, so "   " and "/" return
// themselves.
TEST(LastPathComponent, TrimsThenTakesTheLastPiece) {
  const std::pair<const char*, const char*> cases[] = {
      {"  /Volumes/CARD_01/ \n", "CARD_01"}, {"", ""},         {"   ", "   "}, {"/", "/"},
      {"a//b///", "b"},                      {"name", "name"}, {"//x//", "x"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(lastPathComponent(path), expected) << path;
}

// Underscores split the code and empty pieces are dropped, so "___" gives "". Only each piece's
// first character is raised, which is why "fULL" becomes "FULL" and "1st" stays as it is.
TEST(TitleizeCode, UpperCasesEachPieceKeepingTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"dest_full", "Dest Full"}, {"DEST_fULL", "DEST FULL"}, {"", ""}, {"___", ""},
      {"_a__b_", "A B"},          {"x9_1st", "X9 1st"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(titleizeCode(code), expected) << code;
}

// The table holds 21 codes. A code outside it is title-cased first, and that form is looked up
// again as a label, which is how the trailing underscore case still reaches its Chinese text.
TEST(IssueReason, TableLabelElseTitleizedCodeLocalised) {
  EXPECT_EQ(issueReasonLocalizationKeys().size(), 21u);
  EXPECT_EQ(localizedIssueReason("missing_destination_file", Language::English), "File Missing");
  EXPECT_EQ(localizedIssueReason("dest_full", Language::TraditionalChinese), "目的地已滿");
  EXPECT_EQ(localizedIssueReason("brand_new_reason", Language::TraditionalChinese), "Brand New Reason");
  // A code outside the table whose title-cased form is a known label is localised too.
  EXPECT_EQ(localizedIssueReason("checksum_mismatch_", Language::TraditionalChinese), "校驗碼不符");
}

// The maker word is dropped only when more text follows it and its case matches, so "Canon" alone
// and "canon EOS" are kept. For "OM SYSTEM OM-1" only the first word goes, and input that is blank
// after trimming gives no model.
TEST(CameraAttribution, DropsMakerAndModelPrefixes) {
  using O = std::optional<QString>;
  EXPECT_EQ(displayCameraAttributionModel(O("  Canon EOS R5 ")), O("EOS R5"));
  EXPECT_EQ(displayCameraAttributionModel(O("Canon")), O("Canon"));
  EXPECT_EQ(displayCameraAttributionModel(O("OM SYSTEM OM-1")), O("SYSTEM OM-1"));
  EXPECT_EQ(displayCameraAttributionModel(O("canon EOS")), O("canon EOS"));
  EXPECT_EQ(displayCameraAttributionModel(O(" \n")), std::nullopt);
  EXPECT_EQ(displayCameraAttributionModel(std::nullopt), std::nullopt);

  // The model is removed from the serial only when a space follows it. A blank or absent model
  // leaves the trimmed serial whole, and a blank serial gives nothing.
  EXPECT_EQ(displayCameraAttributionSerial(O("ILCE-7SM3"), O("ILCE-7SM3 1234567")), O("1234567"));
  EXPECT_EQ(displayCameraAttributionSerial(std::nullopt, O(" 1234567 ")), O("1234567"));
  EXPECT_EQ(displayCameraAttributionSerial(O("  "), O("1234567")), O("1234567"));
  EXPECT_EQ(displayCameraAttributionSerial(O("ILCE"), O("ILCE-7 99")), O("ILCE-7 99"));
  EXPECT_EQ(displayCameraAttributionSerial(O("ILCE"), O("   ")), std::nullopt);
}

// Nothing is shown unless the flag is set and the UUID is non-blank after trimming.
TEST(MirrorDestinationForDisplay, ShownOnlyWithAVolumeUuid) {
  EXPECT_EQ(nativeMirrorDestinationForDisplay(true, "/Volumes/Backup", "", ""), std::nullopt);
  EXPECT_EQ(nativeMirrorDestinationForDisplay(true, "/Volumes/Backup", "Backup", " "), std::nullopt);
  EXPECT_EQ(nativeMirrorDestinationForDisplay(false, "/Volumes/Backup", "Backup", "UUID-1"), std::nullopt);
  struct Case {
    const char* root;
    const char* name;
    MirrorDestination expected;
  };
  // The shown name is the trimmed name, else the last piece of the trimmed root, else the UUID.
  // The root keeps its trailing slash, and the UUID " UUID-1\n" is stored trimmed.
  const Case cases[] = {
      {" /Volumes/Backup/ ", "", {"Backup", "/Volumes/Backup/", "UUID-1", std::nullopt}},
      {"/Volumes/Backup", "  Shuttle 2 ", {"Shuttle 2", "/Volumes/Backup", "UUID-1", std::nullopt}},
      {"  ", "", {"UUID-1", "", "UUID-1", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nativeMirrorDestinationForDisplay(true, c.root, c.name, " UUID-1\n"), c.expected) << c.root;
  }
}

// "AB" shares the text prefix of "A" without lying inside it, and "linkA" points at "A", so the
// test can tell whole-component matching from plain string prefixes.
TEST(PathContainsOrEquals, ComparesWholeComponentsThroughLinks) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString root = temp.path();
  ASSERT_TRUE(QDir(root).mkpath("Volumes/A/B"));
  ASSERT_TRUE(QDir(root).mkpath("Volumes/AB"));
  ASSERT_TRUE(QFile::link(root + "/Volumes/A", root + "/linkA"));

  EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/A/B"));
  EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A/", root + "/Volumes/A"));
  // The shared prefix "A" of "AB" must not count as containment.
  EXPECT_FALSE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/AB"));
  EXPECT_FALSE(pathContainsOrEquals(root + "/Volumes/A/B", root + "/Volumes/A"));
  EXPECT_TRUE(pathContainsOrEquals(root + "/linkA", root + "/Volumes/A/B"));
  // A path below a link that does not exist yet still resolves through the link to "A".
  EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/linkA/B/not-yet-made"));
  // "AB/../A/B" is normalised before comparison and lands inside "A".
  EXPECT_TRUE(pathContainsOrEquals(root + "/Volumes/A", root + "/Volumes/AB/../A/B"));
}

}  // namespace
}  // namespace quivane::app
