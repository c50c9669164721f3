// A card row stopped by a run history the engine cannot use, over the real bridge: the row says so in the window's
// words and offers the history's own way forward; once the file is set aside (kept beside, never deleted) the same
// row plans at once, the card never taken out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "app/bridge_client/bridge_client.hpp"
#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "app/base/ui/elided_label.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// The files beside the catalog whose names begin with the kept name, with their kinds.
std::map<std::string, fs::file_type> keptBeside(const fs::path& catalog) {
    // Lists the names in the catalog's folder that begin with "<catalog name>.unreadable-".
    // symlink_status gives each entry's own kind, so a kept FIFO reports fifo.
    std::map<std::string, fs::file_type> kept;
    for (const auto& entry : fs::directory_iterator(catalog.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(catalog.filename().string() + ".unreadable-")) kept[name] = entry.symlink_status().type();
    }
    return kept;
}

// Three kinds of damage, each tried in both interface languages. Every pass gets its own temporary
// folder and XDG_DATA_HOME, so no catalog carries over between passes.
TEST(ModelDamagedHistoryEndToEnd, ARowStoppedByADamagedHistoryOffersItsWayForwardAndPlansOnceItIsSetAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& catalog)> damage;
        fs::file_type kept;
    };
    // The first case fills a regular file with 8192 bytes of one repeated value. The FIFO case
    // needs no bytes at all.
    const std::vector<Case> cases = {
        {"random bytes", [](const fs::path& c) { quivane::test::write_file(c, std::string(8192, '\x5a')); },
         fs::file_type::regular},
        {"cut short",
         [](const fs::path& c) {
             // The catalog the engine makes, then cut to half its length.
             {
                 // The client is made inside XDG_DATA_HOME with an empty volumes folder, and
                 // listing runs has the engine create a real catalog. The inner scope ends the
                 // client before the file is cut.
                 auto client = BridgeClient::create(std::nullopt, 500, (c.parent_path() / "no-volumes").string());
                 ASSERT_TRUE(client) << client.error().description();
                 ASSERT_TRUE((*client)->listIngestRuns(std::nullopt));
             }
             // Integer halving: a file of n bytes keeps n / 2, which cuts into its contents.
             fs::resize_file(c, fs::file_size(c) / 2);
         },
         fs::file_type::regular},
        {"a FIFO",
         [](const fs::path& c) {
             fs::create_directories(c.parent_path());
             // A FIFO stands where the catalog file would be. The check fails the pass if mkfifo
             // does not return 0.
             ASSERT_EQ(::mkfifo(c.c_str(), 0644), 0);
         },
         fs::file_type::fifo},
    };
    for (const Case& c : cases) {
        for (const Language language : {Language::English, Language::TraditionalChinese}) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " en" : " zh"));
            test::InterfaceLanguageScope scope(language);
            quivane::test::TempDir temp("quivane-damaged-history");
            quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
            // The path the damage is written to, inside the XDG_DATA_HOME set just above.
            const fs::path catalog = temp / "data" / "com.quivane.app" / "catalog.sqlite3";
            const fs::path volumes = temp / "volumes";
            writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3);
            fs::create_directories(temp / "dest");
            c.damage(catalog);
            // Only a regular file has bytes to compare with the kept copy later. For the FIFO this
            // stays empty, and the check at the end is skipped.
            const std::string damagedBytes =
                fs::is_regular_file(catalog) ? quivane::test::read_file(catalog) : std::string();

            RealBridgeModel real(volumes);
            CardSessionModel& model = real.model;
            ASSERT_TRUE(bootstrapped(model));
            ASSERT_TRUE(awaitModelAtRest(*real.activity));
            ASSERT_EQ(model.rows().size(), 1u);
            const std::string rowId = model.rows()[0].id;
            real.chooser.choose(QString::fromStdString((temp / "dest").string()));
            model.chooseDestination(rowId);
            ASSERT_TRUE(awaitModelAtRest(*real.activity));

            // A real list view is shown over the model, so the row's own label and button can be
            // checked as drawn.
            CardSessionRows rows(model);
            CardRowListView list;
            list.setModel(&rows);
            list.resize(980, 200);
            list.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
            CardRowView* view = list.rowView(rowId);
            ASSERT_NE(view, nullptr);

            // Said in the window's words, with what to do, and the way forward in place of Start.
            const CardRow& stopped = model.rows()[0];
            EXPECT_EQ(stopped.state, CardRowState::warning);
            // The detail shows the translated line for this reason, never the raw code.
            EXPECT_EQ(view->status()->detailLabel()->text(), reasonWords("catalog_unreadable", "").line());
            EXPECT_FALSE(view->status()->detailLabel()->text().contains(QStringLiteral("catalog_unreadable")));
            // The start slot's button becomes the way forward: shown, enabled, with its own text
            // and tooltip.
            QPushButton* wayForward = view->startSlot()->button();
            EXPECT_TRUE(wayForward->isVisible());
            EXPECT_TRUE(wayForward->isEnabled());
            EXPECT_EQ(wayForward->text(), localizedText("New History"));
            EXPECT_EQ(wayForward->toolTip(), localizedText("Set Aside and Start a New History"));
            // The button is at least as wide as its text in either language, so the label is not
            // cut.
            EXPECT_GE(wayForward->width(), wayForward->fontMetrics().horizontalAdvance(wayForward->text()));
            // When QUIVANE_TEST_GRAB_DIR is set, a picture of the list is saved there, named by
            // case and language.
            const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR");
            if (!grabs.isEmpty()) {
                list.grab().save(QString::fromUtf8(grabs) + "/row-damaged-history-" +
                                 QString::fromUtf8(c.name).replace(u' ', u'-') + "-" + languageCode(language) + ".png");
            }

            // The user's word: the file is kept beside, of its kind and bytes, and the same row plans at once.
            QTest::mouseClick(wayForward, Qt::LeftButton);
            // The click sets the file aside. The same row must then reach ready within 20 seconds;
            // if not, its issue summary is printed.
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::ready; }, 20000))
                << model.rows()[0].issueSummary.value_or("");
            ASSERT_TRUE(awaitModelAtRest(*real.activity));
            // The id is unchanged, so the row was planned again rather than replaced.
            EXPECT_EQ(model.rows()[0].id, rowId);
            ASSERT_TRUE(model.rows()[0].plan);
            EXPECT_EQ(model.rows()[0].plan->filesNew, 3);
            EXPECT_EQ(view->startSlot()->button()->text(), localizedText("Start"));
            const auto kept = keptBeside(catalog);
            // Exactly one file is kept beside the catalog. It has the damaged file's kind and, for
            // a regular file, the same bytes.
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept.begin()->second, c.kept);
            if (!damagedBytes.empty()) {
                EXPECT_EQ(quivane::test::read_file(catalog.parent_path() / kept.begin()->first), damagedBytes);
            }
            // Detaches the view from the rows model before this pass ends.
            list.setModel(nullptr);
        }
    }
}

// The run history's drive full when a start comes: the start is refused before anything is copied, and the row says
// the run history's drive is full, naming it, in both languages.
TEST(ModelDamagedHistoryEndToEnd, AStartOnAFullRunHistoryDriveCopiesNothingAndNamesTheDrive) {
    // Each language gets a fresh folder with a tmpfs mounted over the data folder, so filling it
    // touches no real disk. The test is skipped if the tmpfs cannot be mounted.
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(language == Language::English ? "en" : "zh");
        test::InterfaceLanguageScope scope(language);
        quivane::test::TempDir temp("quivane-full-history");
        app::test::ScopedTmpfs history(temp / "data");
        if (!history.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted: " << history.failure;
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3);
        fs::create_directories(temp / "dest");

        RealBridgeModel real(volumes);
        CardSessionModel& model = real.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        const std::string rowId = model.rows()[0].id;
        real.chooser.choose(QString::fromStdString((temp / "dest").string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        ASSERT_EQ(model.rows()[0].state, CardRowState::ready);

        // The drive under the run history fills.
        const int filler = ::open((temp / "data" / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        const std::string chunk(4096, 'x');
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        ::close(filler);

        // The row was ready before the drive filled. The start must now turn it to warning
        // instead.
        model.startIngest(rowId, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].state == CardRowState::warning; }, 20000))
            << model.footerStatus().toStdString();
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        // The summary is the translated catalog_full line and contains the data folder's path,
        // naming the drive.
        EXPECT_EQ(model.rows()[0].issueSummary, reasonWords("catalog_full", "").line().toStdString());
        EXPECT_TRUE(QString::fromStdString(model.rows()[0].issueSummary.value_or(""))
                        .contains(QString::fromStdString((temp / "data").string())));
        // The destination is still empty, so the start was refused before anything was copied.
        EXPECT_TRUE(fs::is_empty(temp / "dest")) << "nothing placed that could not be recorded";
    }
}

}  // namespace
}  // namespace quivane::app::testing
