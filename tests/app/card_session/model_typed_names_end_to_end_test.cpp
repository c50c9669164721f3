// Names typed on a card row, through the real bridge and the row in the window's list: what the row shows before
// Start is what the run does. A camera or card name the run could not make one folder of is refused where it is
// typed, in the interface language, and the run files the card under the names the row kept; a typed card name
// another card holds on the drive gives way to a free one, and the row says so.
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/ui/editable_assignment_text.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

TEST(ModelTypedNamesEndToEnd, ANameThatIsNotOneFolderIsRefusedAtTypingAndTheRunKeepsTheRowsNames) {
    struct Case {
        const char* what;
        const char* camera;  // typed, or nothing to keep the camera's name
        const char* card;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"a card folder with a slash", nullptr, "Day1/A001",
         "“Day1/A001” not taken · a name is one folder, without “/”",
         "未採用「Day1/A001」 · 名稱是一個資料夾，不可含「/」"},
        {"a camera named ..", "..", nullptr, "“..” not taken · it cannot be a folder name",
         "未採用「..」 · 不能作為資料夾名稱"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quivane::test::TempDir temp("quivane-typed-names");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        const fs::path dest = temp / "dest";
        fs::create_directories(dest);
        writeTakes(volumes / "CARD", 'a', 'a');

        RealBridgeModel real(volumes);
        CardSessionModel& model = real.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        const std::string rowId = model.rows().at(0).id;
        CardSessionRows rows(model);
        CardRowListView list;
        list.setModel(&rows);
        list.resize(980, 200);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        real.chooser.choose(QString::fromStdString(dest.string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
        const CardRow before = model.rows().at(0);

        model.updateAssignment(rowId, c.camera ? c.camera : before.camDisplayName,
                               c.card ? c.card : before.cardDisplayName);
        const CardRow refused = model.rows().at(0);
        EXPECT_EQ(refused.camName, before.camName);
        EXPECT_EQ(refused.camDisplayName, before.camDisplayName);
        EXPECT_EQ(refused.cardSubfolder, before.cardSubfolder);
        EXPECT_EQ(refused.cardDisplayName, before.cardDisplayName);
        EXPECT_EQ(refused.state, CardRowState::ready);
        EXPECT_EQ(centerDetail(refused, refused.destinationRoot, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(centerDetail(refused, refused.destinationRoot, Language::TraditionalChinese),
                  QString::fromUtf8(c.chinese));
        CardRowView* view = list.rowView(rowId);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->status()->detailLabel()->text(), QString::fromUtf8(c.english));

        // Start files the card under the names its row kept.
        model.startIngest(rowId, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
            << model.footerStatus().toStdString();
        EXPECT_EQ(jpegCopiesByFolder(dest),
                  (std::map<std::string, int>{{before.camName + "/" + before.cardSubfolder, 3}}));
    }
}

TEST(ModelTypedNamesEndToEnd, ATypedCardNameTheDriveHoldsForAnotherCardIsSaidToBeTaken) {
    quivane::test::TempDir temp("quivane-typed-names");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);
    writeTakes(volumes / "CARD", 'a', 'a');

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(offloadFirstRowInto(real, dest));
    ASSERT_EQ(jpegCopiesByFolder(dest), (std::map<std::string, int>{{"Cam A/Card 1", 3}}));

    // Another card of the camera comes; its row takes the next free name. The user types the first card's name.
    fs::remove_all(volumes / "CARD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty(); }, 10000));
    writeTakes(volumes / "OTHER", 'q', 'q', 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 10000));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
    const std::string rowId = model.rows().at(0).id;
    ASSERT_EQ(model.rows().at(0).cardSubfolder, "Card 2");
    model.updateAssignment(rowId, "Cam A", "Card 1");
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
    const CardRow row = model.rows().at(0);
    EXPECT_EQ(row.cardSubfolder, "Card 2");
    EXPECT_EQ(row.cardDisplayName, "Card 2");
    EXPECT_EQ(centerNote(row, Language::English), QString("Card 1 is taken"));
    EXPECT_EQ(centerNote(row, Language::TraditionalChinese), QString::fromUtf8("「Card 1」已被使用"));

    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    EXPECT_FALSE(centerNote(model.rows().at(0)));
    EXPECT_EQ(jpegCopiesByFolder(dest), (std::map<std::string, int>{{"Cam A/Card 1", 3}, {"Cam A/Card 2", 3}}));
}

// What lies below `root`, its settings folder left out.
std::set<std::string> entriesBelow(const fs::path& root) {
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".quivane") {
            it.disable_recursion_pending();
            continue;
        }
        found.insert(fs::relative(it->path(), root).string());
    }
    return found;
}

// A card name typed in the row's editor that the destination's drive (exFAT) cannot hold: the row is planned again
// for it and says, in the interface language, that the drive refuses those names; Start pressed then runs what that
// plan said (the files fail alone, nothing is left on the drive). A name longer than any drive takes is refused where
// it is typed.
TEST(ModelTypedNamesEndToEnd, ACardNameTheDriveCannotHoldIsPlannedAgainAndTheRunDoesWhatThePlanSaid) {
    quivane::test::TempDir temp("quivane-typed-names");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    quivane::test::LoopDrive shuttle(temp / "shuttle.img", temp / "shuttle", 32,
                                     quivane::test::LoopDrive::Format::Exfat);
    if (!shuttle.mounted()) GTEST_SKIP() << "no exFAT drive here: " << shuttle.why();
    const fs::path dest = temp / "shuttle" / "Master";
    fs::create_directories(dest);
    writeTakes(volumes / "CARD", 'a', 'a');

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const std::string rowId = model.rows().at(0).id;
    CardSessionRows rows(model);
    CardRowListView list;
    list.setModel(&rows);
    list.resize(980, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().at(0).state == CardRowState::ready; }, 10000));
    ASSERT_EQ(model.rows().at(0).plan->filesNameRefused, 0);
    CardRowView* view = list.rowView(rowId);
    ASSERT_NE(view, nullptr);
    const auto type = [&](const QString& name) {
        EditableAssignmentText* card = view->cardEditor();
        QTest::mouseClick(card, Qt::LeftButton);
        ASSERT_TRUE(card->editor().editing());
        card->field()->selectAll();
        // The test's key presses are ASCII only: other letters come as an input method gives them, all at once.
        const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            QTest::keyClicks(card->field(), name);
        } else {
            card->field()->insert(name);
        }
        QTest::keyClick(card->field(), Qt::Key_Return);
    };

    // Longer than a folder name can be on any drive: refused where it is typed, saying so, the row keeps its name
    // and plan.
    const std::string before = model.rows().at(0).cardSubfolder;
    type(QString(256, u'R'));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    CardRow row = model.rows().at(0);
    EXPECT_EQ(row.cardSubfolder, before);
    EXPECT_EQ(row.state, CardRowState::ready);
    EXPECT_TRUE(centerDetail(row, row.destinationRoot, Language::English)
                    .endsWith("not taken · it is longer than any drive takes a folder name"));
    EXPECT_TRUE(centerDetail(row, row.destinationRoot, Language::TraditionalChinese)
                    .endsWith(QString::fromUtf8("比任何硬碟可接受的資料夾名稱都長")));

    // 128 "é" are 256 bytes and 128 of exFAT's UTF-16 units: taken, planned for, and the drive refuses none.
    const std::string accents = QString(128, QChar(0x00e9)).toStdString();
    type(QString::fromStdString(accents));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CardRow now = model.rows().at(0);
            return now.state == CardRowState::ready && now.plan && now.plan->destinationFolder &&
                   now.plan->destinationFolder->find(accents) != std::string::npos;
        },
        10000));
    row = model.rows().at(0);
    EXPECT_EQ(row.cardSubfolder, accents);
    EXPECT_FALSE(row.refusedName.has_value());
    EXPECT_EQ(row.plan->filesNameRefused, 0);

    // A name exFAT refuses: planned again, and the plan says the drive refuses those names.
    type(QStringLiteral("A:001"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CardRow now = model.rows().at(0);
            return now.state == CardRowState::ready && now.plan && now.plan->filesNameRefused == 3;
        },
        10000));
    row = model.rows().at(0);
    EXPECT_EQ(row.cardSubfolder, "A:001");
    EXPECT_TRUE(centerDetail(row, row.destinationRoot, Language::English).contains("3 names the destination refuses"))
        << centerDetail(row, row.destinationRoot, Language::English).toStdString();
    EXPECT_TRUE(centerDetail(row, row.destinationRoot, Language::TraditionalChinese)
                    .contains(QString::fromUtf8("3 個名稱目的地不接受")))
        << centerDetail(row, row.destinationRoot, Language::TraditionalChinese).toStdString();

    // Start runs that plan: the three files fail alone, and the drive is left as it was.
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CardRow now = model.rows().at(0);
            return now.runStarted && now.state != CardRowState::copying && now.filesFailed == 3;
        },
        30000))
        << centerDetail(model.rows().at(0), dest.string(), Language::English).toStdString();
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    EXPECT_EQ(entriesBelow(dest), std::set<std::string>{});
    list.setModel(nullptr);
}

}  // namespace
}  // namespace quivane::app::testing
