// What a card row shows and decides, worked out without widgets.
#include "app/card_session/inline_assignment_editor.hpp"
#include "app/card_session/progress_estimate.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/base/display_format.hpp"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <QDateTime>

#include <string>
#include <tuple>
#include <vector>

namespace quivane::app {
namespace {

// Every check passes a language; this shortens the English one, while the Traditional Chinese
// checks name theirs in full.
constexpr Language en = Language::English;
using State = CardRowState;
using Tone = IssueTone;

// Builds a row with its names, mount, destination and an empty plan already filled, so each test
// changes only the fields its case is about. Tests that need a plan-less row reset the plan
// themselves.
CardRow cardRow(State state) {
    CardRow row;
    row.id = "card-1";
    row.state = state;
    row.camId = "cam-a";
    row.camName = "Cam A";
    row.camDisplayName = "Cam A";
    row.cardDisplayName = "Card 1";
    row.mountPath = "/media/A001";
    row.destinationRoot = "/srv/RAID/Project";
    row.plan = PlanPreview{};
    return row;
}

// Turns the UTF-8 literals, the Chinese expectations among them, into QString so they compare
// directly with what the presentation functions return.
QString str(const char* text) { return QString::fromUtf8(text); }

// Fills only the counts and layout folders a preview line reads. Files to check, files needing
// backup, refused names and hidden files keep a default PlanPreview's values until a test sets
// them.
PlanPreview plan(std::int64_t scanned, std::int64_t fresh, std::int64_t already, std::int64_t filtered,
                 std::uint64_t bytes, std::vector<std::string> layout = {}) {
    PlanPreview preview;
    preview.filesScanned = scanned;
    preview.filesNew = fresh;
    preview.filesAlreadyOffloaded = already;
    preview.filesFiltered = filtered;
    preview.bytesToCopy = bytes;
    preview.layoutDirectories = std::move(layout);
    return preview;
}

// Builds what an active row shows under its title. A throughput of nullopt is the case the row
// prints as "-- MB/s".
RowProgress progress(double percent, std::int64_t done, std::int64_t total, std::optional<double> mbps) {
    RowProgress value;
    value.percent = percent;
    value.filesDone = done;
    value.filesTotal = total;
    value.throughputMbps = mbps;
    return value;
}

// The UUID is passed through as given, so a blank " " and a real one can be compared in how the
// backup line treats them.
BackupDestination backup(const char* name, const char* root, std::optional<std::string> uuid) {
    BackupDestination destination;
    destination.displayName = name;
    destination.rootPath = root;
    destination.volumeUuid = std::move(uuid);
    return destination;
}

// Each state, with or without a tone, maps to a title and three colours. A done row's title and
// rail stay in the completed colour whatever the tone, and only info and warning tones change its
// detail colour. A warning row takes the tone's colour everywhere, with cancelled or no tone
// falling to neutral.
TEST(RowStatus, TitleAndColoursForEachStateAndTone) {
    const QColor secondary = palette::secondaryTextColor();
    const QColor primary = palette::primaryTextColor();
    const QColor completed = palette::runStatusCompletedColor();
    const QColor warnings = palette::runStatusWarningsColor();
    const QColor failed = palette::runStatusFailedColor();
    const QColor neutral = palette::runStatusNeutralColor();
    const QColor info = palette::secondCameraInfoColor();
    // The active rails are written here as literal RGB values, so a change to those colours in the
    // code under test has to be repeated in these two lines.
    const QColor blue = QColor::fromRgbF(0.36f, 0.62f, 1.0f);
    const QColor lightBlue = QColor::fromRgbF(0.50f, 0.73f, 1.0f);
    struct Case {
        State state;
        std::optional<Tone> tone;
        const char* title;
        // title_ holds the expected title colour; the underscore keeps it apart from the title
        // text field above.
        QColor title_, detail, rail;
    };
    const std::vector<Case> cases{
        {State::empty, {}, "No card", secondary, secondary, blue},
        {State::detected, {}, "Idle", secondary, secondary, blue},
        {State::scanning, {}, "Scanning", secondary, secondary, blue},
        {State::ready, Tone::warning, "Ready", secondary, secondary, blue},
        {State::copying, {}, "Copying", primary, secondary, blue},
        {State::verifying, {}, "Verifying", primary, secondary, lightBlue},
        {State::done, {}, "Done", completed, completed, completed},
        {State::done, Tone::info, "Done", completed, info, completed},
        {State::done, Tone::warning, "Done", completed, warnings, completed},
        {State::done, Tone::failed, "Done", completed, completed, completed},
        {State::done, Tone::cancelled, "Done", completed, completed, completed},
        {State::warning, Tone::info, "Needs attention", info, info, info},
        {State::warning, Tone::warning, "Needs attention", warnings, warnings, warnings},
        {State::warning, Tone::failed, "Needs attention", failed, failed, failed},
        {State::warning, Tone::cancelled, "Needs attention", neutral, neutral, neutral},
        {State::warning, {}, "Needs attention", neutral, neutral, neutral},
    };
    for (const Case& c : cases) {
        // The trace carries only the title, and five cases share "Done" and five "Needs
        // attention", so a failure there is told apart by the state and tone in the expectation,
        // not by the trace.
        SCOPED_TRACE(c.title);
        EXPECT_EQ(centerTitle(c.state, en), str(c.title));
        EXPECT_EQ(titleColor(c.state, c.tone), c.title_);
        EXPECT_EQ(detailColor(c.state, c.tone), c.detail);
        EXPECT_EQ(progressColor(c.state, c.tone), c.rail);
    }
    // One localised check is enough to show the title follows the language argument.
    EXPECT_EQ(centerTitle(State::copying, Language::TraditionalChinese), str("拷貝中"));
}

// A single row is changed step by step, so each expectation inherits every field set before it;
// reordering the steps changes what the later lines should read.
TEST(RowStatus, DetailForEachState) {
    CardRow row = cardRow(State::empty);
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Insert a card to begin."));

    row.state = State::detected;
    // With no destination the detected row asks for one; given the row's own destination it offers
    // a preview instead.
    EXPECT_EQ(centerDetail(row, std::nullopt, en), str("Card detected - choose a destination folder"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Card detected - ready to preview."));

    row.state = State::scanning;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Scanning card and building the preview plan..."));

    row.state = State::ready;
    // A ready row with no plan reads "Preview ready.". With plan(20, 12, 5, 3, 144'000'000) the
    // bytes are shown in decimal megabytes: 144,000,000 / 1,000,000 = 144 MB.
    row.plan.reset();
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Preview ready."));
    row.plan = plan(20, 12, 5, 3, 144'000'000);
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("12 new · 144 MB · 5 already offloaded · 3 filtered"));
    // With nothing new the bytes disappear and the line leads with "Nothing new to copy -".
    row.plan->filesNew = 0;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("Nothing new to copy - 5 already offloaded · 3 filtered"));
    // Nothing new, but the safety backup lacks some of the card: Start backs them up.
    row.plan->filesNeedingBackup = 4;
    // Files still lacking from the backup replace "Nothing new to copy". The 5 is the
    // already-offloaded count: 4 of those 5 are not yet backed up. The Chinese wording puts that 5
    // first.
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("4 of 5 still to back up · 5 already offloaded · 3 filtered"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::TraditionalChinese),
              str("5 個中仍有 4 個待備份 · 5 個已卸載 · 3 個已篩除"));
    // The backup's lack is said whatever else the plan says: beside files to check, and beside new files.
    row.plan->filesToCheck = 5;
    // Here all five files to check are also the five already offloaded, so 5 − 5 = 0 and that part
    // is left out. A plan with nothing offloaded and nothing to check still writes "0 already
    // offloaded", as the drive cases further down show.
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("5 to check against earlier copies · 4 of 5 still to back up · 3 filtered"));
    // With two new files the bytes come back, and with nothing to check the full 5 already
    // offloaded shows again.
    row.plan->filesNew = 2;
    row.plan->filesToCheck = 0;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("2 new · 144 MB · 4 of 5 still to back up · 5 already offloaded · 3 filtered"));
    // New files a drive will refuse by name are warned of before Start, naming the drive.
    row.plan->filesNameRefused = 1;
    // Refused names follow the new count and bytes and come before the backup's lack; 1 takes
    // "name", 2 takes "names".
    row.plan->filesNameRefusedByBackup = 2;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("2 new · 144 MB · 1 name the destination refuses · 2 names the backup refuses · 4 of 5 still to back "
                  "up · 5 already offloaded · 3 filtered"));
    EXPECT_EQ(
        centerDetail(row, row.destinationRoot, Language::TraditionalChinese),
        str("2 個新檔案 · 144 MB · 1 個名稱目的地不接受 · 2 個名稱備份不接受 · 5 個中仍有 4 個待備份 · 5 個已卸載 · "
            "3 個已篩除"));
    // Back to a plain nothing-new plan, so the hidden-file checks below see only the hidden count
    // change.
    row.plan->filesNameRefused = 0;
    row.plan->filesNameRefusedByBackup = 0;
    row.plan->filesNew = 0;
    row.plan->filesNeedingBackup = 0;
    // Hidden files the run would leave on the card are counted beside the title, in either language; the plan line
    // and its colour stay as they are.
    EXPECT_FALSE(centerNote(row, en));
    // Hidden files go to the note beside the title, with singular and plural forms. The detail
    // line below is the same one as before they were set.
    row.plan->filesHidden = 1;
    EXPECT_EQ(centerNote(row, en), str("1 hidden file skipped"));
    row.plan->filesHidden = 2;
    EXPECT_EQ(centerNote(row, en), str("2 hidden files skipped"));
    EXPECT_EQ(centerNote(row, Language::TraditionalChinese), str("已略過 2 個隱藏檔案"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("Nothing new to copy - 5 already offloaded · 3 filtered"));
    // The two overloads agree, so a hidden-file note does not tint the detail line.
    EXPECT_EQ(detailColor(row), detailColor(State::ready, row.issueTone));
    // Files the run reads and compares before it skips them are never called offloaded, nor the card done with.
    struct Checked {
        std::int64_t fresh;
        std::int64_t toCheck;
        const char* english;
        const char* chinese;
    };
    // Each case subtracts the files to check from the 5 already offloaded: 5 leaves 0 and the part
    // is dropped, 2 leaves 3. With 12 new the bytes show, and the check count is listed beside
    // "new", never instead of it.
    for (const Checked& c : {
             Checked{0, 5, "5 to check against earlier copies · 3 filtered", "5 個待與先前的拷貝比對 · 3 個已篩除"},
             Checked{0, 2, "2 to check against earlier copies · 3 already offloaded · 3 filtered",
                     "2 個待與先前的拷貝比對 · 3 個已卸載 · 3 個已篩除"},
             Checked{12, 5, "12 new · 144 MB · 5 to check against earlier copies · 3 filtered",
                     "12 個新檔案 · 144 MB · 5 個待與先前的拷貝比對 · 3 個已篩除"},
         }) {
        row.plan->filesNew = c.fresh;
        row.plan->filesToCheck = c.toCheck;
        EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str(c.english));
        EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::TraditionalChinese), str(c.chinese));
    }
    // Reset so the copying and verifying steps start from a plan with nothing to check.
    row.plan->filesToCheck = 0;

    row.state = State::copying;
    // A throughput of 143.5 prints as 144 MB/s. With no current file the copying row ends with
    // "Copying media".
    row.progress = progress(3.5, 12, 340, 143.5);
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("12 / 340 files · 144 MB/s · Copying media"));
    row.state = State::verifying;
    // A verifying row names its current file, and a throughput that was cleared prints as "--".
    row.currentFile = "A001C003.mov";
    row.progress.throughputMbps.reset();
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("12 / 340 files · -- MB/s · Verifying A001C003.mov"));

    row.state = State::warning;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Run needs attention."));
    // The issue summary is shown exactly as given, markup included. Without one the line falls
    // back to "Run needs attention.".
    row.issueSummary = "2 files failed <b>checksum</b>";
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("2 files failed <b>checksum</b>"));
}

TEST(RowStatus, DoneDetailTakesTheIssueOnlyForTheWarningToneAndEndsWithTheSafetyBackup) {
    CardRow row = cardRow(State::done);
    row.verifiedFiles = 12;
    // A done row with no issue reads "Safe to remove" with its verified count.
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Safe to remove - 12 files verified"));
    row.issueSummary = "1 file skipped";
    row.issueSummaryHelp = "A001C001.mov could not be read";
    // A failed tone leaves the done line as it was and shows the issue only through the tooltip's
    // help text.
    row.issueTone = Tone::failed;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Safe to remove - 12 files verified"));
    EXPECT_EQ(detailTooltip(row), str("A001C001.mov could not be read"));
    // The warning tone lets the issue take the line, and the backup suffix follows it: 3 of 10
    // files while backing up gives "mirroring 3/10".
    row.issueTone = Tone::warning;
    row.backupState = BackupState::backingUp;
    row.backupVerifiedFiles = 3;
    row.backupTotalFiles = 10;
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("1 file skipped · mirroring 3/10"));
    // Without help text, the tooltip falls back to the issue summary itself.
    row.issueSummaryHelp.reset();
    EXPECT_EQ(detailTooltip(row), str("1 file skipped"));
}

// Warnings that leave every copy's proof intact (tone info) do not take the detail line: the row reads "Done" in
// green and "Safe to remove", with its warnings as a note beside the title.
TEST(RowStatus, ADoneRowsNoteStandsBesideTheTitleAndTheLineStillSaysSafeToRemove) {
    // A confirmed, finished backup adds "mirrored" to the safe-to-remove line. The info-toned
    // issue becomes both the note and the tooltip.
    CardRow row = cardRow(State::done);
    row.verifiedFiles = 3;
    row.issueSummary = "3 warnings logged";
    row.issueTone = Tone::info;
    row.backupState = BackupState::done;
    row.backupCompletionConfirmed = true;
    EXPECT_EQ(centerTitle(row, en), str("Done"));
    EXPECT_EQ(titleColor(row), palette::runStatusCompletedColor());
    EXPECT_EQ(centerNote(row), str("3 warnings logged"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Safe to remove - 3 files verified · mirrored"));
    EXPECT_EQ(detailColor(row), palette::runStatusCompletedColor());
    EXPECT_EQ(detailTooltip(row), str("3 warnings logged"));
    // A warning that touches a copy's proof keeps the line, in the warning colour; no note.
    row.issueTone = Tone::warning;
    // Switching to the warning tone removes the note and puts the issue at the head of the line in
    // the warning colour.
    EXPECT_FALSE(centerNote(row));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("3 warnings logged · mirrored"));
    EXPECT_EQ(detailColor(row), palette::runStatusWarningsColor());
    // Only a done row has a note.
    row.issueTone = Tone::info;
    // The same info tone on a warning row gives no note.
    row.state = State::warning;
    EXPECT_FALSE(centerNote(row));
}

// A run whose safety backup failed is never a plain green "Done": the title says the backup failed, title and rail
// in the failure colour; the line keeps the primary copy's verdict and ends with the backup's failure.
TEST(RowStatus, AFailedSafetyBackupIsTitledBackupFailed) {
    // The title and rail take the failure colour, but the detail colour still follows the warning
    // tone. Nothing is verified on the backup, so 0 of the 60000 files counts as backed up.
    CardRow row = cardRow(State::done);
    row.verifiedFiles = 60000;
    row.issueSummary = "60000 warnings logged";
    row.issueTone = Tone::warning;
    row.backupState = BackupState::failed;
    row.backupTotalFiles = 60000;
    row.backupFailedFiles = 60000;
    EXPECT_TRUE(safetyBackupFailed(row));
    EXPECT_EQ(centerTitle(row, en), str("Backup failed"));
    EXPECT_EQ(centerTitle(row, Language::TraditionalChinese), str("備份失敗"));
    EXPECT_EQ(titleColor(row), palette::runStatusFailedColor());
    EXPECT_EQ(progressColor(row), palette::runStatusFailedColor());
    EXPECT_EQ(detailColor(row), palette::runStatusWarningsColor());
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("60000 warnings logged · 0 of 60000 backed up"));
    // Some files failed while others went on: failed as well.
    row.backupState = BackupState::backingUp;
    row.backupFailedFiles = 1;
    EXPECT_EQ(centerTitle(row, en), str("Backup failed"));
    // Confirmed complete, still backing up or none at all: "Done".
    for (const auto& [state, failed, confirmed] :
         {std::tuple{"done", 0, true}, std::tuple{"mirroring", 0, false}, std::tuple{"", 0, false}}) {
        // An empty word leaves backupState unset. "mirroring" is the word read as backing up, as
        // the suffix cases below also show.
        CardRow other = cardRow(State::done);
        if (*state != '\0') other.backupState = backupStateFromWord(state);
        other.backupFailedFiles = failed;
        other.backupCompletionConfirmed = confirmed;
        EXPECT_FALSE(safetyBackupFailed(other)) << state;
        EXPECT_EQ(centerTitle(other, en), str("Done")) << state;
        EXPECT_EQ(titleColor(other), palette::runStatusCompletedColor()) << state;
    }
    // Not done (the run itself needs attention): its own title.
    row.state = State::warning;
    EXPECT_EQ(centerTitle(row, en), str("Needs attention"));
}

// A backup left incomplete (its offload ended before it reached every file, which wait for the card's next
// offload) is not complete and not failed: the title says so in the warning colour, the line says how much of the
// card the backup holds; a card that copied nothing new counts the files the run found already offloaded.
TEST(RowStatus, AnIncompleteSafetyBackupIsTitledBackupIncomplete) {
    // Nothing new was verified, so the line counts the 40 already verified. The backup holds 4 of
    // those 40, and the other 36 were not copied.
    CardRow row = cardRow(State::done);
    row.verifiedFiles = 0;
    row.alreadyVerifiedFiles = 40;
    row.backupState = BackupState::queued;
    row.backupVerifiedFiles = 4;
    row.backupTotalFiles = 40;
    row.backupNotCopiedFiles = 36;
    EXPECT_FALSE(safetyBackupFailed(row));
    EXPECT_TRUE(safetyBackupIncomplete(row));
    EXPECT_EQ(centerTitle(row, en), str("Backup incomplete"));
    EXPECT_EQ(centerTitle(row, Language::TraditionalChinese), str("備份未完成"));
    EXPECT_EQ(titleColor(row), palette::runStatusWarningsColor());
    EXPECT_EQ(progressColor(row), palette::runStatusWarningsColor());
    EXPECT_EQ(detailColor(row), palette::runStatusWarningsColor());
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en),
              str("Safe to remove - 40 files already verified · Backup incomplete · 4 of 40"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::TraditionalChinese)
                  .endsWith(str(" · 備份未完成 · 40 個中的 4 個")),
              true);
    // Completed by the next offload: "Done", backed up.
    row.backupState = BackupState::done;
    row.backupVerifiedFiles = 40;
    row.backupNotCopiedFiles = 0;
    row.backupCompletionConfirmed = true;
    EXPECT_FALSE(safetyBackupIncomplete(row));
    EXPECT_EQ(centerTitle(row, en), str("Done"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Safe to remove - 40 files already verified · mirrored"));
    // Failed files win over files not copied.
    row.backupCompletionConfirmed = false;
    row.backupState = BackupState::failed;
    row.backupFailedFiles = 2;
    row.backupNotCopiedFiles = 3;
    EXPECT_FALSE(safetyBackupIncomplete(row));
    EXPECT_EQ(centerTitle(row, en), str("Backup failed"));
}

// A plan a start would refuse before it copies is not "Ready": its title names the drive's cause, a full one's line
// gives the bytes needed with the share kept free and the bytes free; a plan that leaves its safety backup out stays
// ready and says so first, in either language.
TEST(RowStatus, APlanSaysWhatAStartWouldFindOfTheDrivesBeforeStart) {
    // Each case sets one drive condition through set. title and detail hold the English text at
    // index 0 and the Chinese at 1, and refused says whether the title takes the failure colour.
    struct Case {
        const char* name;
        void (*set)(PlanPreview&);
        const char* title[2];
        const char* detail[2];
        bool refused;
    };
    const Case cases[] = {
        {"read-only destination",
         [](PlanPreview& p) { p.destinationReadOnly = true; },
         {"Destination drive read-only", "目的地硬碟為唯讀"},
         {"20 new · 2 MB · 0 already offloaded · 0 filtered", "20 個新檔案 · 2 MB · 0 個已卸載 · 0 個已篩除"},
         true},
        {"destination short of room",
         [](PlanPreview& p) {
             // Read from the expected text: 52,400,000 bytes needed shows as 52.4 MB, 53,400,000
             // free as 53.4 MB, and 2 is the percent of the drive kept free.
             p.destinationShortOfRoom = DriveRoom{52'400'000, 53'400'000, 2};
         },
         {"Destination drive full", "目的地硬碟已滿"},
         {"52.4 MB needed with the 2 % kept free, 53.4 MB free · 20 new · 2 MB · 0 already offloaded · 0 filtered",
          "需要 52.4 MB（另保留 2% 空間），可用 53.4 MB · 20 個新檔案 · 2 MB · 0 個已卸載 · 0 個已篩除"},
         true},
        {"backup on the destination's drive",
         [](PlanPreview& p) { p.backupOnDestinationDrive = true; },
         {"Ready", "就緒"},
         {"No backup: it is on the destination's drive · 20 new · 2 MB · 0 already offloaded · 0 filtered",
          "不備份：備份位於目的地所在的硬碟 · 20 個新檔案 · 2 MB · 0 個已卸載 · 0 個已篩除"},
         false},
        {"read-only backup",
         [](PlanPreview& p) { p.backupReadOnly = true; },
         {"Ready", "就緒"},
         {"No backup: the backup drive is read-only · 20 new · 2 MB · 0 already offloaded · 0 filtered",
          "不備份：備份硬碟為唯讀 · 20 個新檔案 · 2 MB · 0 個已卸載 · 0 個已篩除"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRow row = cardRow(State::ready);
        // Twenty new files of 2,000,000 bytes give the base line "20 new · 2 MB · 0 already
        // offloaded · 0 filtered" that each condition's words are put in front of.
        row.plan = plan(20, 20, 0, 0, 2'000'000);
        c.set(*row.plan);
        const Language languages[] = {en, Language::TraditionalChinese};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(centerTitle(row, languages[i]), str(c.title[i]));
            EXPECT_EQ(centerDetail(row, row.destinationRoot, languages[i]), str(c.detail[i]));
        }
        // Only a refused start colours the title as a failure; a missing backup keeps the plain
        // ready title colour. Every case colours the detail line as a warning.
        EXPECT_EQ(titleColor(row), c.refused ? palette::runStatusFailedColor() : titleColor(State::ready, {}));
        EXPECT_EQ(detailColor(row), palette::runStatusWarningsColor());
    }
}

// A backup a drive's trouble left short: the line leads with that trouble under the title "Backup incomplete" and
// says only how much the backup holds, never "Backup incomplete" a second time.
TEST(RowStatus, ABackupsDriveTroubleUnderBackupIncompleteIsNotSaidIncompleteTwice) {
    // The backup is idle with all 8 files not copied, and the issue is flagged as backup trouble.
    // The title carries "Backup incomplete", so the line adds only the count.
    CardRow row = cardRow(State::done);
    row.verifiedFiles = 8;
    row.issueSummary = "Backup drive read-only";
    row.issueTone = Tone::warning;
    row.issueIsBackupTrouble = true;
    row.backupState = BackupState::idle;
    row.backupTotalFiles = 8;
    row.backupNotCopiedFiles = 8;
    ASSERT_TRUE(safetyBackupIncomplete(row));
    EXPECT_EQ(centerTitle(row, en), str("Backup incomplete"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Backup drive read-only · 0 of 8 backed up"));
    EXPECT_EQ(backupIncompleteWords(row, en), str("0 of 8 backed up"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, Language::TraditionalChinese),
              str("Backup drive read-only · 8 個中已備份 0 個"));
}

// The rules are tried in order and the first that matches decides. With no state, nothing is added
// even when confirmed. Done and confirmed gives "mirrored". Any failed files, or a failed state
// with a count, gives "N of M backed up". A failed state with a total of 0 adds nothing. Otherwise
// the state's own word is used.
TEST(RowStatus, SafetyBackupSuffixFirstRuleWins) {
    struct Case {
        std::optional<std::string> state;
        bool confirmed;
        std::int64_t failed, verified, total;
        const char* suffix;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, 1, 3, 10, ""},
        {"done", true, 1, 10, 10, " · mirrored"},
        {"mirroring", false, 2, 3, 10, " · 3 of 10 backed up"},
        {"failed", false, 0, 3, 10, " · 3 of 10 backed up"},
        {"failed", false, 0, 0, 0, ""},  // a failed status call: the title alone says it
        {"mirroring", false, 0, 3, 10, " · mirroring 3/10"},
        {"queued", false, 0, 0, 0, " · mirror queued"},
        {"resting", false, 0, 3, 10, " · mirror resting"},  // a state this version does not know, as it came
    };
    for (const Case& c : cases) {
        CardRow row = cardRow(State::done);
        // fromWord keeps a word it does not know, so "resting" still reaches the suffix as "mirror
        // resting".
        row.backupState = c.state ? std::optional(BackupStateWord::fromWord(*c.state)) : std::nullopt;
        row.backupCompletionConfirmed = c.confirmed;
        row.backupFailedFiles = c.failed;
        row.backupVerifiedFiles = c.verified;
        row.backupTotalFiles = c.total;
        EXPECT_EQ(backupSuffix(row, en), str(c.suffix)) << c.suffix;
    }
}

// Under a minute reads as less than a minute. Longer times round up: 61 s → ceil(61/60) = 2
// minutes, 3599 s → 60 minutes. From 3600 s the unit is hours: 3601 s → 2 and 7201 s →
// ceil(7201/3600) = 3.
TEST(RowProgress, TimeRemainingWording) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases{
        {0, "Less than a minute remaining"}, {59, "Less than a minute remaining"}, {60, "About 1 minute remaining"},
        {61, "About 2 minutes remaining"},   {3599, "About 60 minutes remaining"}, {3600, "About 1 hour remaining"},
        {3601, "About 2 hours remaining"},   {7201, "About 3 hours remaining"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(finderEstimatedTimeRemainingText(seconds, en), str(text));
    EXPECT_EQ(finderEstimatedTimeRemainingText(61, Language::TraditionalChinese), str("大約剩餘 2 分鐘"));
}

TEST(RowProgress, PercentStatsAndWhatTheTitleLineShows) {
    // Percentages round half up: 99.5 → 100, 42.5 → 43, and 0.49 → 0.
    EXPECT_EQ(percentText(99.5), str("100%"));
    EXPECT_EQ(percentText(0.49), str("0%"));
    EXPECT_EQ(percentText(42.5), str("43%"));
    EXPECT_EQ(progressStats(progress(3.5, 12, 340, 143.5), en), str("12 / 340 files · 144 MB/s"));
    EXPECT_EQ(progressStats(progress(3.5, 12, 340, std::nullopt), en), str("12 / 340 files · -- MB/s"));

    // The time remaining shows only with an estimate and only while the row is running; the
    // percentage shows for a done row too, but not for a ready one.
    CardRow row = cardRow(State::copying);
    EXPECT_FALSE(showsTimeRemaining(row));  // no estimate: a spacer, but the percentage shows
    EXPECT_TRUE(showsPercent(row.state));
    row.progress.etaSeconds = 90;
    EXPECT_TRUE(showsTimeRemaining(row));
    row.state = State::done;
    EXPECT_FALSE(showsTimeRemaining(row));
    EXPECT_TRUE(showsPercent(row.state));
    EXPECT_FALSE(showsPercent(State::ready));
}

// A returning card's run first proves the copies earlier runs made, copying nothing yet: the row says so, with the
// count of those it checked, never "Copying 0 %" with files that are not its to copy. Once it copies, it copies.
TEST(RowProgress, ACopyingRowThatProvesEarlierCopiesSaysSo) {
    const Language tw = Language::TraditionalChinese;
    // No bytes copied and no current file, with files to check, titles the row "Checking" and
    // counts checked against to-check rather than against all 14657 files.
    CardRow row = cardRow(State::copying);
    row.currentFile.reset();
    row.progress = RowProgress{};
    row.progress.filesTotal = 14657;
    row.progress.filesToCheck = 5343;
    row.progress.filesChecked = 1797;
    EXPECT_EQ(centerTitle(row, en), str("Checking"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Checking earlier copies · 1797 / 5343"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, tw), str("正在檢查先前的拷貝 · 1797 / 5343"));
    row.progress.filesChecked = 5343;
    // One byte copied is enough to turn the row back into "Copying".
    row.progress.bytesDone = 1;
    row.currentFile = "DCIM/100TEST/IMG_5344.JPG";
    EXPECT_EQ(centerTitle(row, en), str("Copying"));

    SessionProgress proving;
    proving.state = "copying";
    proving.filesTotal = 14657;
    proving.bytesTotal = 1'000'000;
    proving.filesToCheck = 5343;
    proving.filesChecked = 1797;
    EXPECT_TRUE(provingEarlierCopies(proving));
    // While proving, the percent is checked over to-check: 1797 / 5343 ≈ 33.6 %. Once 4096 of
    // 1,000,000 bytes are copied it is bytes instead: 0.4096 %.
    EXPECT_NEAR(progressPercent(proving), 100.0 * 1797 / 5343, 1e-9);
    proving.bytesDone = 4096;
    EXPECT_FALSE(provingEarlierCopies(proving));
    EXPECT_NEAR(progressPercent(proving), 0.4096, 1e-9);

    // A card with nothing else to copy stays "Checking" at every copy proven until its run ends: never a
    // "Verifying 0%" of no files between the checks and "Safe to remove".
    proving = SessionProgress{};
    // A verifying run with every file checked and nothing else to copy still counts as proving, at
    // exactly 100 %.
    proving.state = "verifying";
    proving.filesToCheck = proving.filesChecked = 5343;
    EXPECT_TRUE(provingEarlierCopies(proving));
    EXPECT_EQ(progressPercent(proving), 100.0);
    row = cardRow(State::verifying);
    row.currentFile.reset();
    row.progress = RowProgress{};
    row.progress.filesToCheck = row.progress.filesChecked = 5343;
    row.progress.percent = 100;
    EXPECT_EQ(centerTitle(row, en), str("Checking"));
    EXPECT_EQ(centerDetail(row, row.destinationRoot, en), str("Checking earlier copies · 5343 / 5343"));
}

TEST(RowProgress, RailClampsItsFraction) {
    // The fraction is the percent divided by 100 and clamped to 0–1. NaN gives 0, so a missing
    // percent draws an empty rail.
    EXPECT_EQ(railFraction(-20), 0.0);
    EXPECT_EQ(railFraction(170), 1.0);
    EXPECT_DOUBLE_EQ(railFraction(42), 0.42);
    EXPECT_EQ(railFraction(std::nan("")), 0.0);
}

TEST(RowAnimation, ArrowSweepAndDrivePulse) {
    // Over one phase, the arrow's opacity rises from 0 to 0.72 and its offset moves from -3 to 7,
    // reaching 2 half-way.
    const FlowArrowCurve& c = kRowFlowArrow;
    EXPECT_DOUBLE_EQ(arrowActiveOpacity(0, c), 0);
    EXPECT_DOUBLE_EQ(arrowOffset(0, c), -3);
    EXPECT_DOUBLE_EQ(arrowActiveOpacity(0.5, c), 0.72);
    EXPECT_NEAR(arrowOffset(0.5, c), 2, 1e-12);
    // Half-way through each fade the smoothstep is at half the maximum.
    EXPECT_NEAR(arrowActiveOpacity(0.09, c), 0.36, 1e-12);
    EXPECT_NEAR(arrowActiveOpacity(0.91, c), 0.36, 1e-12);
    EXPECT_NEAR(arrowActiveOpacity(0.045, c), 0.72 * 0.25 * 0.25 * 2.5, 1e-12);
    EXPECT_DOUBLE_EQ(arrowActiveOpacity(0.18, c), 0.72);
    EXPECT_NEAR(arrowOffset(1, c), 7, 1e-12);

    // Unix seconds and seconds since 2001 give the same phase.
    const double unix = 1'765'000'000.2;
    // The epoch offset is a whole number of each period (978,307,200 / 0.8 = 1,222,884,000), so
    // both clocks give the same phase.
    for (double period : {0.8, 1.6, 4.5}) {
        EXPECT_NEAR(animationPhase(unix, period), animationPhase(unix - 978'307'200, period), 1e-6) << period;
    }
    // 4502.25 s over a 4.5 s period is 1000.5 periods, which is phase 0.5.
    EXPECT_NEAR(animationPhase(4.5 * 1000 + 2.25, 4.5), 0.5, 1e-9);

    // With a 0.8 s period, 0.2 s in is a quarter phase and the icon is fully opaque; 0.6 s in is
    // three quarters and its opacity drops to 0.52.
    EXPECT_NEAR(driveIconOpacity(100 * 0.8 + 0.2, 0.8), 1.0, 1e-9);
    EXPECT_NEAR(driveIconOpacity(100 * 0.8 + 0.6, 0.8), 0.52, 1e-9);
}

TEST(DestinationColumn, FolderNames) {
    // Trailing and doubled slashes are skipped to reach the last folder. A path made only of
    // slashes, and the empty string, come back as given.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"/Volumes/RAID/Project/", "Project"},
        {"Project", "Project"},
        {"//Volumes//RAID//", "RAID"},
        {"/", "/"},
        {"", ""},
        {"///", "///"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(destinationFolderName(str(path)), str(name)) << path;
}

TEST(DestinationColumn, BackupLineNamesAndTooltip) {
    // A UUID of only a space does not lock the line to a volume. The folder is the root's last
    // folder, and the help names both folder and drive.
    const BackupLinePresentation blank =
        backupLinePresentation(backup("Backup", "/Volumes/Backup/Cards", " "), false, false, en);
    EXPECT_FALSE(blank.volumeLocked);
    EXPECT_EQ(blank.folderName, str("Cards"));
    EXPECT_EQ(blank.driveName, str("Backup"));
    EXPECT_EQ(blank.helpText, str("Mirrors to Cards on Backup"));

    // A real UUID locks the line. The whitespace-only display name is not used, and the drive
    // still reads "Backup", the root's last folder. With the root being that folder, the help
    // names it once.
    const BackupLinePresentation locked = backupLinePresentation(
        backup(" \n", "/Volumes/Backup", "2F1C6A0E-7D11-4C55-9E0B-6D1A2F3B4C5D"), false, false, en);
    EXPECT_TRUE(locked.volumeLocked);
    EXPECT_EQ(locked.driveName, str("Backup"));
    EXPECT_EQ(locked.driveText, str("Backup"));
    EXPECT_EQ(locked.helpText, str("Mirrors to Backup"));
}

// A single letter or digit, trimmed and without case, picks its own index: letters count from A =
// 0 modulo 6, so G → 0 and F → 5, and digits go modulo 6, so 7 → 1 and 9 → 3. Longer text, "É" or
// empty text falls back to the key's stable index. An empty key gives 5.
TEST(IdentityBadge, LetterOrDigitElseTheKeysStableIndex) {
    struct Case {
        const char* text;
        const char* key;
        int index;
    };
    const std::vector<Case> cases{
        {"a", "cam-b", 0}, {" A ", "cam-b", 0}, {"G", "x", 0}, {"b", "cam-a", 1},  {"F", "", 5},
        {"1", "", 1},      {"7", "", 1},        {"9", "", 3},  {"AB", "cam-a", 2}, {"AB", "cam-b", 1},
        {"", "cam-2", 5},  {"É", "cam-3", 4},   {"", "", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identityPaletteIndex(str(c.text), str(c.key)), c.index) << c.text << " / " << c.key;
    }
}

TEST(IdentityBadge, FnvOneA64Vectors) {
    // These are the standard FNV-1a 64-bit test vectors; the empty string hashes to the offset
    // basis.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    // The stable index is the hash of the UTF-8 bytes modulo 6, so the empty text gives the offset
    // basis modulo 6, which is 5.
    EXPECT_EQ(stablePaletteIndex(QString()), 5);
    EXPECT_EQ(stablePaletteIndex(str("É")), static_cast<int>(fnv1a64("\xC3\x89") % 6));
    // Indices 0 and 5 fix both ends of the six badge colours.
    EXPECT_EQ(identityBadgeColor(0), QColor::fromRgbF(0.23f, 0.51f, 0.96f));
    EXPECT_EQ(identityBadgeColor(5), QColor::fromRgbF(0.52f, 0.80f, 0.09f));
}

// A folder source with only a path and a camera name shows seven rows. Missing fields read "--",
// no volume reads "No source", and a missing card name reads "-". A plan adds Layout and Scanned,
// making nine rows.
TEST(InfoPopover, RowsWithTheirFallbacksInTheUsersWords) {
    CardRow folder;
    folder.isFolderSource = true;
    folder.mountPath = "/home/dit/DAY_01";
    folder.camDisplayName = "Cam B";
    const auto rows = slotInfoRows(folder, en);
    const std::vector<std::pair<QString, QString>> expected{
        {"Volume", "No source"}, {"Filesystem", "--"},  {"Source", "/home/dit/DAY_01"},
        {"Role", "--"},          {"Card", "Cam B · -"}, {"Identity", "Not recognised as an earlier card"},
        {"Reason", "--"},
    };
    EXPECT_EQ(rows, expected);
    // The engine's own words are not shown as they are: the role and why its volume counts as a card read as the
    // user would say them, in both languages.
    folder.role = RowRole::folderSource;
    EXPECT_EQ(slotInfoRows(folder, en)[3], std::make_pair(str("Role"), str("Folder source")));
    EXPECT_EQ(slotInfoRows(folder, Language::TraditionalChinese)[3], std::make_pair(str("類型"), str("資料夾來源")));
    EXPECT_EQ(slotInfoRows(folder, Language::TraditionalChinese)[0], std::make_pair(str("磁碟區"), str("沒有來源")));

    CardRow card = cardRow(State::ready);
    card.volumeName = "A001";
    card.role = RowRole::sourceCard;
    // The engine's reason and role words are turned into sentences: "camera_structure" becomes
    // camera folders on the card, and a source card becomes a camera card.
    card.classificationReason = "camera_structure";
    card.cardIdentity = CardIdentity{};
    card.cardIdentity->volumeUuid = "UUID-1";
    card.cardIdentity->fingerprint = "3b6711fc8454d63b";
    // Layout joins the destination folder with its media folders: braces for two or more, the bare
    // name for one, and nothing after it for none. An empty destination folder reads "No
    // subfolders".
    card.plan = plan(412, 0, 0, 0, 0, {"JPEG", "Video"});
    card.plan->destinationFolder = "2026-12-14/Cam A/Card 1";
    auto withPlan = slotInfoRows(card, en);
    ASSERT_EQ(withPlan.size(), 9u);
    EXPECT_EQ(withPlan[0].second, str("A001"));
    EXPECT_EQ(withPlan[3].second, str("Camera card"));
    EXPECT_EQ(withPlan[4], std::make_pair(str("Card"), str("Cam A · Card 1")));
    // Which card and why, never an identifier of the engine's.
    EXPECT_EQ(withPlan[5], std::make_pair(str("Identity"), str("Not recognised as an earlier card")));
    EXPECT_EQ(withPlan[6].second, str("Camera folders on the card"));
    // Where the files land: the date, camera and card folders, then the media-type folders.
    EXPECT_EQ(withPlan[7], std::make_pair(str("Layout"), str("2026-12-14/Cam A/Card 1/{JPEG, Video}")));
    EXPECT_EQ(withPlan[8], std::make_pair(str("Scanned"), str("412 files")));
    card.plan->layoutDirectories = {"Video"};
    // One scanned file takes the singular "file".
    card.plan->filesScanned = 1;
    EXPECT_EQ(slotInfoRows(card, en)[7].second, str("2026-12-14/Cam A/Card 1/Video"));
    EXPECT_EQ(slotInfoRows(card, en)[8].second, str("1 file"));
    card.plan->layoutDirectories.clear();
    EXPECT_EQ(slotInfoRows(card, en)[7].second, str("2026-12-14/Cam A/Card 1"));
    card.plan->destinationFolder = "";
    EXPECT_EQ(slotInfoRows(card, en)[7].second, str("No subfolders"));
    card.plan->destinationFolder = "2026-12-14/Cam A/Card 1";

    struct Evidence {
        const char* method;
        std::optional<std::int64_t> lastSeenAt;
        const char* english;
        const char* chinese;
    };
    // Noon local time, so reading the timestamp back as a local date lands on the same day in the
    // fingerprint sentence.
    const std::int64_t dec14 = QDateTime(QDate(2026, 12, 14), QTime(12, 0)).toSecsSinceEpoch();
    for (const Evidence& e : {
             // Each identity method becomes a sentence. A fingerprint match names the earlier
             // card, and its day when one is known. A method word with no sentence is shown
             // unchanged in both languages.
             Evidence{"marker", std::nullopt, "Known by its marker", "依記憶卡標記辨識"},
             Evidence{"volume_uuid", std::nullopt, "Known by its volume UUID", "依磁碟區 UUID 辨識"},
             Evidence{"volume_serial", std::nullopt, "Known by its volume serial number", "依磁碟區序號辨識"},
             Evidence{"fingerprint", dec14, "Same files as Card 1 of 14 Dec", "與 12月14日 的 Card 1 檔案相同"},
             Evidence{"fingerprint", std::nullopt, "Same files as Card 1", "與 Card 1 的檔案相同"},
             Evidence{"volume_label", std::nullopt, "volume_label", "volume_label"},  // a word this version lacks
         }) {
        card.recognizedCard = RecognizedCard{"cam-a", "Cam A", "card-1", "Card 1", e.method, e.lastSeenAt};
        EXPECT_EQ(slotInfoRows(card, en)[5].second, str(e.english)) << e.method;
        EXPECT_EQ(slotInfoRows(card, Language::TraditionalChinese)[5].second, str(e.chinese)) << e.method;
    }
    // The last case's recognition, the cleared layout folders and the single scanned file still
    // hold, so these rows show the localised labels over those values.
    const auto chinese = slotInfoRows(card, Language::TraditionalChinese);
    EXPECT_EQ(chinese[4], std::make_pair(str("記憶卡"), str("Cam A · Card 1")));
    EXPECT_EQ(chinese[5].first, str("辨識方式"));
    EXPECT_EQ(chinese[7], std::make_pair(str("資料夾結構"), str("2026-12-14/Cam A/Card 1")));
    EXPECT_EQ(chinese[8], std::make_pair(str("已掃描"), str("1 個檔案")));
}

TEST(InfoPopover, ValuesAreShortenedInTheMiddleToTwoLines) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const double width = 200;
    const QString oneLine = str("/media/A001");
    const QString path =
        str("/media/dit/A_very_long_volume_folder/with/several/levels/of/folders/below/it/"
            "and/then/some/more/levels/CLIP_0001.mov");
    // The long path needs more than two lines at this width, so the truncation below is really
    // exercised.
    ASSERT_GT(wrappedLineCount(path, font, width, 2), 2);

    EXPECT_EQ(middleTruncated(oneLine, font, width, 2), oneLine);
    EXPECT_EQ(wrappedLineCount(oneLine, font, width, 2), 1);
    // A value that wraps to a second line at a word boundary, or inside a long word, is kept whole.
    for (const QString& twoLines : {str("a few words that need a second line but not a third one"),
                                    path.left(static_cast<int>(path.size() / 3))}) {
        // The second value is a third of the path, which has no spaces, so it wraps inside a word;
        // both values fit in two lines and come back unchanged.
        ASSERT_EQ(wrappedLineCount(twoLines, font, width, 2), 2) << twoLines.toStdString();
        EXPECT_EQ(middleTruncated(twoLines, font, width, 2), twoLines);
    }

    // The cut keeps a prefix and a suffix of the path around a single U+2026 ellipsis, keeps the
    // extension at the end and still fits in two lines.
    const QString shown = middleTruncated(path, font, width, 2);
    EXPECT_LE(wrappedLineCount(shown, font, width, 2), 2);
    const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
    ASSERT_GT(ellipsis, 0);
    EXPECT_TRUE(path.startsWith(shown.left(ellipsis)));
    EXPECT_TRUE(path.endsWith(shown.mid(ellipsis + 1)));
    EXPECT_TRUE(shown.endsWith(str(".mov")));
    // As much as fits: the start and end together fill more than one line.
    EXPECT_GT(QFontMetricsF(font).horizontalAdvance(shown), width * 1.5);

    // Characters outside the basic plane are never cut in half.
    const QString faces = QString(str("\U0001F600")).repeated(80);
    // Eighty copies of a character outside the basic plane, each a surrogate pair, must be
    // shortened without leaving half a pair.
    const QString cut = middleTruncated(faces, font, width, 2);
    EXPECT_NE(cut, faces);
    EXPECT_TRUE(cut.isValidUtf16());
}

TEST(RowDecisions, StartSlotAndNameEditorsByState) {
    struct Case {
        State state;
        bool shown, enabled, editable, arrows;
    };
    const std::vector<Case> cases{
        {State::empty, true, false, false, false},     {State::detected, true, true, true, false},
        {State::scanning, false, false, false, false}, {State::ready, true, true, true, false},
        {State::copying, false, false, false, true},   {State::verifying, false, false, false, true},
        {State::done, true, true, false, false},       {State::warning, true, true, false, false},
    };
    // Per state, the table fixes whether the start slot shows, whether Start is enabled, whether
    // names can be edited and whether the flow arrows move. Scanning, copying and verifying hide
    // the slot; only copying and verifying animate.
    for (const Case& c : cases) {
        const CardRow row = cardRow(c.state);
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(startSlotVisible(row), c.shown);
        EXPECT_EQ(startButtonEnabled(row, false, false), c.enabled);
        EXPECT_EQ(namesEditable(c.state), c.editable);
        EXPECT_EQ(flowArrowsActive(c.state), c.arrows);
    }
    CardRow ready = cardRow(State::ready);
    // Either flag set turns Start off for a ready row, and so does an empty destination root.
    EXPECT_FALSE(startButtonEnabled(ready, true, false));
    EXPECT_FALSE(startButtonEnabled(ready, false, true));
    ready.destinationRoot = "";
    EXPECT_FALSE(startButtonEnabled(ready, false, false));
    CardRow verify = cardRow(State::ready);
    // A verify-only row has no start slot, even when ready.
    verify.isVerifyOnly = true;
    EXPECT_FALSE(startSlotVisible(verify));
}

TEST(RowDecisions, HeightsNamesAndTheSourceAction) {
    CardRow card = cardRow(State::ready);
    // A card row is 60 high and 72 with the flag set. A folder source is 72 even with the flag
    // clear.
    EXPECT_EQ(cardRowHeight(card, false), 60);
    EXPECT_EQ(cardRowHeight(card, true), 72);
    CardRow folder = cardRow(State::ready);
    folder.isFolderSource = true;
    folder.mountPath = "/home/dit/DAY_01/";
    EXPECT_EQ(cardRowHeight(folder, false), 72);
    // The folder name drops the trailing slash. A root path stays "/", and with no path the row
    // falls back to the localised "Folder source".
    EXPECT_EQ(folderSourceDisplayName(folder, en), str("DAY_01"));
    folder.mountPath = "/";
    EXPECT_EQ(folderSourceDisplayName(folder, en), str("/"));
    folder.mountPath.reset();
    EXPECT_EQ(folderSourceDisplayName(folder, en), str("Folder source"));

    // A mounted card offers Eject, enabled only with the first flag set and the second clear.
    const SourceActionPresentation eject = sourceAction(card, true, false, en);
    EXPECT_EQ(eject.action, SourceAction::eject);
    EXPECT_EQ(eject.title, str("Eject"));
    EXPECT_EQ(eject.symbol, str("eject.fill"));
    EXPECT_TRUE(eject.enabled);
    EXPECT_FALSE(sourceAction(card, false, false, en).enabled);
    EXPECT_FALSE(sourceAction(card, true, true, en).enabled);
    // A card pulled away leaves its row: nothing to eject, the control takes the row away and says so.
    CardRow pulled = cardRow(State::warning);
    pulled.mountPath.reset();
    const SourceActionPresentation keptRow = sourceAction(pulled, true, false, en);
    EXPECT_EQ(keptRow.title, str("Remove"));
    EXPECT_EQ(keptRow.symbol, str("minus.circle"));
    const SourceActionPresentation remove = sourceAction(folder, true, false, en);
    EXPECT_EQ(remove.action, SourceAction::removeFolderSource);
    EXPECT_EQ(remove.title, str("Remove"));
    EXPECT_EQ(remove.symbol, str("minus.circle"));

    // A verify-only row with no mount has no action while verifying. Once done or needing
    // attention it offers Remove of the verification, enabled even with both flags clear.
    CardRow verify = cardRow(State::verifying);
    verify.isVerifyOnly = true;
    verify.mountPath.reset();
    EXPECT_FALSE(sourceAction(verify, false, false, en).visible);
    for (State ended : {State::done, State::warning}) {
        verify.state = ended;
        const SourceActionPresentation finished = sourceAction(verify, false, false, en);
        EXPECT_TRUE(finished.visible);
        EXPECT_TRUE(finished.enabled);
        EXPECT_EQ(finished.action, SourceAction::removeVerification);
        EXPECT_EQ(finished.title, str("Remove"));
    }
}

TEST(RowDecisions, WindowShortcutTarget) {
    // With exactly one flagged candidate, it is the target whatever the current one is. With two
    // flagged, only a current one that is flagged is taken, and an unflagged current gives no
    // target.
    const std::vector<ShortcutCandidate> one{{"a", false}, {"b", true}, {"c", false}};
    EXPECT_EQ(shortcutTarget(one, std::nullopt), "b");
    EXPECT_EQ(shortcutTarget(one, "a"), "b");
    const std::vector<ShortcutCandidate> two{{"a", true}, {"b", true}, {"c", false}};
    EXPECT_EQ(shortcutTarget(two, std::nullopt), std::nullopt);
    EXPECT_EQ(shortcutTarget(two, "b"), "b");
    EXPECT_EQ(shortcutTarget(two, "c"), std::nullopt);
    EXPECT_EQ(shortcutTarget({{"a", false}}, "a"), std::nullopt);
}

// ---- inline editor --------------------------------------------------------------------------------------------------

struct EditorProbe {
    // Each callback is recorded as a string, so the tests check the order of reports as well as
    // their content.
    std::vector<std::string> events;
    // The editor starts from "Cam A", editable. Its callbacks report editing on or off (the QUuid
    // is ignored), commit text and release focus.
    InlineAssignmentEditor editor{
        str("Cam A"), true, [this](const QUuid&, bool editing) { events.push_back(editing ? "active" : "inactive"); },
        [this](const QString& text) { events.push_back("commit '" + text.toStdString() + "'"); },
        [this] { events.push_back("release focus"); }};
};

// Starting and showing the field each report active. Return reports inactive, then commits with
// only leading blanks removed, then releases focus. The focus loss that follows adds nothing, and
// the draft keeps the trailing blank.
TEST(InlineEditor, ReturnCommitsOnceWithoutLeadingBlanksAfterReportingInactive) {
    EditorProbe probe;
    probe.editor.startEdit();
    probe.editor.fieldShown();
    EXPECT_EQ(probe.editor.draft(), str("Cam A"));
    probe.editor.setDraft(str("  Cam B "));
    probe.editor.commitEdit();
    probe.editor.commitEdit();  // the focus loss that follows Return
    const std::vector<std::string> expected{"active", "active", "inactive", "commit 'Cam B '", "release focus"};
    EXPECT_EQ(probe.events, expected);
    EXPECT_FALSE(probe.editor.editing());
    EXPECT_EQ(probe.editor.draft(), str("Cam B "));
}

// Cancelling puts the draft back to the value and reports inactive without committing. Turning
// read-only mid-edit ends the edit the same way, and starting an edit while read-only does
// nothing.
TEST(InlineEditor, EscapeAndTurningReadOnlyCancelWithoutCommitting) {
    EditorProbe probe;
    probe.editor.startEdit();
    probe.editor.setDraft(str("Cam Z"));
    probe.editor.cancelEdit();
    EXPECT_EQ(probe.editor.draft(), str("Cam A"));
    EXPECT_EQ(probe.events, (std::vector<std::string>{"active", "inactive"}));

    probe.events.clear();
    probe.editor.startEdit();
    probe.editor.setDraft(str("Cam Z"));
    probe.editor.setEditable(false);
    EXPECT_FALSE(probe.editor.editing());
    EXPECT_EQ(probe.events, (std::vector<std::string>{"active", "inactive"}));
    probe.editor.startEdit();  // read-only: nothing happens
    EXPECT_FALSE(probe.editor.editing());
}

// While editing, an outside value leaves the draft alone and the commit sends the typed text.
// After the edit, the next outside value replaces the draft.
TEST(InlineEditor, OutsideValueIgnoredWhileEditingAndFollowedAfterwards) {
    EditorProbe probe;
    probe.editor.startEdit();
    probe.editor.setDraft(str("Cam Q"));
    probe.editor.setValue(str("Cam C"));
    EXPECT_EQ(probe.editor.draft(), str("Cam Q"));
    probe.editor.commitEdit();
    EXPECT_EQ(probe.events.back(), "release focus");
    EXPECT_EQ(probe.events[probe.events.size() - 2], "commit 'Cam Q'");
    probe.editor.setValue(str("Cam D"));
    EXPECT_EQ(probe.editor.draft(), str("Cam D"));
}

// The width is the text's advance plus 6, kept between a minimum of 22 and the given maximum. The
// empty text and a single dash both get 22, and a maximum below 22 wins.
TEST(InlineEditor, WidthFollowsTheTextBetweenTheMinimumAndTheMaximum) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    EXPECT_EQ(inlineAssignmentWidth(QString(), 70, font), 22);
    EXPECT_EQ(inlineAssignmentWidth(str("-"), 70, font), 22);
    EXPECT_DOUBLE_EQ(inlineAssignmentWidth(str("Cam A"), 70, font), metrics.horizontalAdvance(str("Cam A")) + 6);
    EXPECT_EQ(inlineAssignmentWidth(str("A very long camera name"), 70, font), 70);
    EXPECT_EQ(inlineAssignmentWidth(QString(), 10, font), 10);  // the maximum wins over the minimum
}

TEST(SafeToRemoveDetail, PicksTheKeyByVerifiedFilesAndShowsNegativesAsZero) {
    // A nonzero verified count picks the "verified" wording and an exactly zero one the "already
    // verified" wording. The count is then shown with negatives as 0: (-5, 12) reads "0 files
    // verified", (0, -2) "0 files already verified". Only 1 takes the singular.
    EXPECT_EQ(safeToRemoveDetailText(0, 12, Language::English), "Safe to remove - 12 files already verified");
    EXPECT_EQ(safeToRemoveDetailText(-5, 12, Language::English), "Safe to remove - 0 files verified");
    EXPECT_EQ(safeToRemoveDetailText(0, -2, Language::English), "Safe to remove - 0 files already verified");
    EXPECT_EQ(safeToRemoveDetailText(1, 40, Language::English), "Safe to remove - 1 file verified");
    EXPECT_EQ(safeToRemoveDetailText(0, 1, Language::English), "Safe to remove - 1 file already verified");
    EXPECT_EQ(safeToRemoveDetailText(37, 0, Language::TraditionalChinese), "可安全移除 - 已驗證 37 個檔案");
}

}  // namespace
}  // namespace quivane::app
