// The interface font as the application loads it (Inter, DejaVu Sans behind it, WenQuanYi Micro Hei for Chinese),
// and the texts of the main window's rows and status bar measured in their own fonts at the window's default width,
// in English and in Traditional Chinese: each must fit the width it is given, not be cut or shortened.
#include "app/base/font_files.hpp"
#include "app/shell/content_layout.hpp"
#include "app/base/fonts.hpp"
#include "app/shell/footer_logic.hpp"
#include "app/base/localization.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "tests/app/support/fake_card_rows.hpp"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace quivane::app {
namespace {

// The default content width as whole pixels, used as the width every measured widget is given.
const int kWindowWidth = static_cast<int>(kContentWidth);

// Fonts load once for the suite. Each test stops in SetUp when a font file is missing, and
// TearDown resets the language to English so a Chinese pass does not leak into the next test.
class InterfaceFont : public ::testing::Test {
protected:
    static void SetUpTestSuite() { missing_ = loadInterfaceFonts(); }
    void SetUp() override {
        ASSERT_TRUE(missing_.isEmpty()) << "run scripts/setup.sh: " << missing_.join(", ").toStdString();
    }
    void TearDown() override { setInterfaceLanguage(Language::English); }
    static QStringList missing_;
};
QStringList InterfaceFont::missing_;

// The families that draw `text` in `font`, in order of appearance.
std::set<QString> familiesDrawing(const QString& text, const QFont& font) {
    // One laid-out line is enough to make Qt pick a font for every character. std::set keeps the
    // families sorted and without repeats, not in the order they appear.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::set<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families.insert(run.rawFont().familyName());
    return families;
}

// Every row carries a full plan and finished progress with 1,200 files and 123.4 GB, so count and
// size texts reach their widest forms.
CardRow row(const std::string& id, CardRowState state) {
    CardRow r;
    r.id = id;
    r.state = state;
    r.camId = "cam-" + id;
    r.camName = "A";
    r.camDisplayName = "A";
    r.cardDisplayName = "1";
    r.mountPath = "/media/" + id;
    r.destinationRoot = "/srv/Day1";
    r.role = RowRole::sourceCard;
    r.plan = PlanPreview{};
    r.plan->filesScanned = 1200;
    r.plan->filesNew = 1200;
    r.plan->bytesToCopy = 123'400'000'000;
    r.progress.percent = 100;
    r.progress.filesDone = 1200;
    r.progress.filesTotal = 1200;
    r.progress.bytesDone = 123'400'000'000;
    r.progress.bytesTotal = 123'400'000'000;
    return r;
}

// The rows of every kind: a card in each state, one with no destination yet, a folder source, a verification.
std::vector<CardRow> rowsOfEveryKind() {
    std::vector<CardRow> rows;
    for (CardRowState state :
         {CardRowState::empty, CardRowState::detected, CardRowState::scanning, CardRowState::ready,
          CardRowState::copying, CardRowState::verifying, CardRowState::done, CardRowState::warning}) {
        rows.push_back(row("card-" + std::to_string(static_cast<int>(state)), state));
    }
    CardRow choose = row("no-destination", CardRowState::ready);
    choose.destinationRoot.reset();
    rows.push_back(choose);
    CardRow folder = row("folder", CardRowState::ready);
    folder.isFolderSource = true;
    folder.role = RowRole::folderSource;
    rows.push_back(folder);
    // A verification row has no mount path and no plan, exercising the texts shown without them.
    CardRow verify = row("verify", CardRowState::verifying);
    verify.isVerifyOnly = true;
    verify.mountPath.reset();
    verify.plan.reset();
    verify.role = RowRole::verifyDestination;
    rows.push_back(verify);
    return rows;
}

// Every shown text under `root` that does not fit its widget, as "text (needs N, has M)".
std::vector<std::string> textsThatDoNotFit(QWidget* root) {
    std::vector<std::string> cut;
    const auto check = [&cut](const QString& text, int needed, int has) {
        if (!text.isEmpty() && needed > has) {
            cut.push_back(text.toStdString() + " (needs " + std::to_string(needed) + ", has " + std::to_string(has) +
                          ")");
        }
    };
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) continue;
        if (auto* label = qobject_cast<ElidedLabel*>(widget)) {
            check(label->text(), label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            check(label->text(), label->sizeHint().width(), label->width());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            check(button->text(), button->sizeHint().width(), button->width());
        }
    }
    return cut;
}

TEST_F(InterfaceFont, InterDrawsLatinDejaVuWhatInterLacksAndWenQuanYiChinese) {
    for (const FontFace& face : interfaceFontFaces()) {
        EXPECT_FALSE(findFontFile(face).isEmpty()) << face.relativePath.toStdString();
    }
    // The first three entries of the family list are the interface families, in their fallback
    // order.
    EXPECT_EQ(interfaceFontFamilies().mid(0, 3), interfaceFontFamilyNames());
    for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}) {
        EXPECT_EQ(QFontInfo(interfaceFont(13, weight)).family(), QStringLiteral("Inter")) << weight;
    }
    const QFont font = interfaceFont(13);
    EXPECT_EQ(familiesDrawing(QStringLiteral("Start"), font), std::set<QString>{QStringLiteral("Inter")});
    EXPECT_EQ(familiesDrawing(QStringLiteral("選擇目的地"), font),
              std::set<QString>{QStringLiteral("WenQuanYi Micro Hei")});
    // A sign Inter does not have comes from DejaVu Sans, not from the Chinese face.
    EXPECT_EQ(familiesDrawing(QStringLiteral("\u2707"), font), std::set<QString>{QStringLiteral("DejaVu Sans")});
}

TEST_F(InterfaceFont, RowTextsFitTheirWidthsInEachLanguage) {
    for (Language language : {Language::English, Language::TraditionalChinese}) {
        setInterfaceLanguage(language);
        SCOPED_TRACE(languageCode(language).toStdString());
        FakeCardRows model;
        model.rowList = rowsOfEveryKind();
        auto list = std::make_unique<CardRowListView>();
        list->setModel(&model);
        list->resize(kWindowWidth, 900);
        list->show();
        // The window must be exposed so the rows are laid out at their final widths before
        // anything is measured.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        for (const CardRow& shown : model.rowList) {
            CardRowView* view = list->rowView(shown.id);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(textsThatDoNotFit(view), std::vector<std::string>{}) << shown.id;
        }
        // The list is detached from the model before the model goes out of scope at the end of the
        // loop.
        list->setModel(nullptr);
    }
}

TEST_F(InterfaceFont, StatusBarTextsFitTheirWidthsInEachLanguage) {
    for (Language language : {Language::English, Language::TraditionalChinese}) {
        setInterfaceLanguage(language);
        SCOPED_TRACE(languageCode(language).toStdString());
        StatusBar bar;
        bar.resize(kWindowWidth, 32);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        // An empty project list, so the left zone shows only the status text under test.
        bar.setProjects({}, std::nullopt);
        bar.setDestinationLabel(QStringLiteral("Day1"));
        bar.setFreeSpaceLabel(localizedFormat("%1$@ free", {QStringLiteral("123.4 GB")}));
        // The left zone with each status the model sets, then each notice.
        for (std::string_view key :
             {"Starting bridge...", "Bridge ready", "Watching for cards", "No inserted card found",
              "Destination selected", "Choose a destination to preview", "Starting verification...",
              "Verification running", "Verification failed to start", "Device list failed", "Device watch failed",
              "Event stream failed", "Preview failed", "Ready"}) {
            bar.setStatus(localizedText(key));
            // Lets the bar lay out the new text before it is measured.
            QApplication::processEvents();
            EXPECT_EQ(textsThatDoNotFit(&bar), std::vector<std::string>{}) << key;
        }
        // Each notice is derived from the same helper as in the application: one for a bridge
        // failure and one for a project destination.
        for (const auto& notice : {leftZoneNotice(QStringLiteral("no library"), std::nullopt),
                                   leftZoneNotice(std::nullopt, QStringLiteral("Day1"))}) {
            bar.setNotice(notice);
            QApplication::processEvents();
            EXPECT_EQ(textsThatDoNotFit(&bar), std::vector<std::string>{}) << notice->text.toStdString();
        }
    }
}

}  // namespace
}  // namespace quivane::app
