// The derived texts and tests of a card row.
#include <gtest/gtest.h>

#include "app/card_session/card_row.hpp"
#include "app/card_session/row_presentation.hpp"

namespace quivane::app {
namespace {

// The row meets every start condition: ready, mounted, a destination and a plan. Each case below
// changes one field from this baseline.
CardRow startableRow() {
    CardRow row;
    row.state = CardRowState::ready;
    row.mountPath = "/media/u/CARD";
    row.destinationRoot = "/media/u/RAID/Shoot";
    row.plan = PlanPreview{};
    return row;
}

TEST(CardRow, BadgeTakesTheLetterAfterCamElseTheFirstCharacter) {
    const struct {
        const char* camName;
        const char* badge;
    } cases[] = {
        {"Cam A", "A"},  {"Cam b", "B"},    {"cam 7", "7"}, {"  cam   x  ", "X"}, {"Camera", "C"}, {"", "A"},
        {" \n\t ", "A"}, {"7th unit", "7"}, {"cam", "C"},   {"CAM\tq", "Q"},      {"éclair", "É"}, {"Cam -", "C"},
    };
    for (const auto& c : cases) {
        CardRow row;
        row.camName = c.camName;
        EXPECT_EQ(badgeText(row), c.badge) << '"' << c.camName << '"';
    }
}

TEST(CardRow, CanStartNeedsAMountedNonVerifyRowWithDestinationPlanAndAnIdleState) {
    EXPECT_TRUE(canStart(startableRow()));
    const struct {
        const char* what;
        void (*change)(CardRow&);
        bool startable;
    } cases[] = {
        {"verification row with a plan", [](CardRow& r) { r.isVerifyOnly = true; }, false},
        {"no mount path", [](CardRow& r) { r.mountPath.reset(); }, false},
        {"no destination", [](CardRow& r) { r.destinationRoot.reset(); }, false},
        {"empty destination", [](CardRow& r) { r.destinationRoot = ""; }, false},
        {"no plan", [](CardRow& r) { r.plan.reset(); }, false},
        {"empty", [](CardRow& r) { r.state = CardRowState::empty; }, false},
        {"copying", [](CardRow& r) { r.state = CardRowState::copying; }, false},
        {"verifying", [](CardRow& r) { r.state = CardRowState::verifying; }, false},
        {"done", [](CardRow& r) { r.state = CardRowState::done; }, true},
        {"warning", [](CardRow& r) { r.state = CardRowState::warning; }, true},
        {"detected", [](CardRow& r) { r.state = CardRowState::detected; }, true},
    };
    // Done, warning and detected rows can be started again. Empty, copying and verifying rows
    // cannot, nor can a verification-only row.
    for (const auto& c : cases) {
        CardRow row = startableRow();
        c.change(row);
        EXPECT_EQ(canStart(row), c.startable) << c.what;
    }
}

// Mirroring or queued counts as active, unless a file failed or completion was confirmed. Done and
// failed count as active only while files are still in progress. No state gives false.
TEST(CardRow, BackupIsActiveWhileBackingUpOrQueuedOrFilesInProgressUntilFailedOrConfirmed) {
    const struct {
        std::optional<std::string> state;
        std::int64_t failed;
        std::int64_t inProgress;
        bool confirmed;
        bool active;
    } cases[] = {
        {"mirroring", 0, 0, false, true},   {"queued", 0, 0, false, true},     {"mirroring", 1, 0, false, false},
        {"queued", 0, 3, true, false},      {"done", 0, 2, false, true},       {"done", 0, 0, false, false},
        {std::nullopt, 0, 0, false, false}, {"Mirroring", 0, 0, false, false}, {"failed", 0, 1, false, true},
    };
    for (const auto& c : cases) {
        CardRow row;
        // The backup word is parsed case-sensitively, so "Mirroring" does not count as mirroring
        // and the row is not active.
        row.backupState = c.state ? std::optional(backupStateFromWord(*c.state)) : std::nullopt;
        row.backupFailedFiles = c.failed;
        row.backupInProgressFiles = c.inProgress;
        row.backupCompletionConfirmed = c.confirmed;
        EXPECT_EQ(backupIsActivelyInProgress(row), c.active)
            << c.state.value_or("<none>") << " failed " << c.failed << " in progress " << c.inProgress;
    }
}

// A label with text keeps its spaces as given. An empty or whitespace-only label is shown as "-".
TEST(CardRow, AssignmentLabelIsKeptUntrimmedUnlessBlank) {
    EXPECT_EQ(assignmentSnapshotDisplay("  Cam A  "), "  Cam A  ");
    EXPECT_EQ(assignmentSnapshotDisplay("\n "), "-");
    EXPECT_EQ(assignmentSnapshotDisplay(""), "-");
}

}  // namespace
}  // namespace quivane::app
