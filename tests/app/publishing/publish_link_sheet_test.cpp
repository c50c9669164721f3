// The "Manage Link…" sheet: the change set its draft asks for, and the sheet itself offscreen over the real controller
// with a publishing client that answers when the test says so.
#include "app/publishing/publish_link_settings_draft.hpp"
#include "app/publishing/publish_link_sheet_model.hpp"
#include "app/publishing/ui/publish_link_sheet.hpp"

#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_owner_credential.hpp"
#include "tests/app/support/fake_publish_client.hpp"
#include "app/base/ui/two_line_label.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using Kind = ProjectPublishError::Kind;

// A fixed UTC+01:00 zone, given by its offset in seconds, so the dates do not depend on the
// machine's zone or on summer time.
const QTimeZone plusOne(3600);
// 12 March 2026, 10:00 at UTC+01:00.
const qint64 kTwelfthAtTen = QDateTime(QDate(2026, 3, 12), QTime(10, 0), plusOne).toSecsSinceEpoch();
// An expiry is sent as the last second of its day in the given zone; for 13 March that is 23:59:59
// at +01:00, which is 22:59:59 UTC.
qint64 lastSecondOf(QDate day) { return QDateTime(day, QTime(23, 59, 59), plusOne).toSecsSinceEpoch(); }

// Each case loads `original` into a draft, applies one edit and encodes the resulting change set.
// Only fields that differ from what was loaded appear, and "{}" means nothing changed.
TEST(PublishLinkSettingsDraft, TheChangeSetOfEachEdit) {
    const PublishLinkSettings plain{false, std::nullopt, false, std::nullopt};
    const PublishLinkSettings guarded{true, kTwelfthAtTen, true, std::nullopt};
    // The load time, 1 March 23:30, is the day the "expiry turned on, day untouched" case sends,
    // as the last second of 1 March.
    const QDateTime loadedAt(QDate(2026, 3, 1), QTime(23, 30), plusOne);
    // Half past midnight on the 13th still yields the last second of the 13th; only the chosen day
    // matters, not its time.
    const QDateTime thirteenth(QDate(2026, 3, 13), QTime(0, 30), plusOne);
    struct Case {
        const char* what;
        PublishLinkSettings original;
        std::function<void(PublishLinkSettingsDraft&)> edit;
        QByteArray body;
    };
    const Case cases[] = {
        {"nothing changed", guarded, [](auto&) {}, "{}"},
        {"the expiry day kept, whatever its time", guarded,
         [&](auto& d) { d.expiryDate = QDateTime(QDate(2026, 3, 12), QTime(23, 0), plusOne); }, "{}"},
        {"the next day", guarded, [&](auto& d) { d.expiryDate = thirteenth; },
         "{\"expiresAt\":" + QByteArray::number(lastSecondOf(QDate(2026, 3, 13))) + "}"},
        {"expiry turned on, day untouched", plain, [](auto& d) { d.expires = true; },
         "{\"expiresAt\":" + QByteArray::number(lastSecondOf(QDate(2026, 3, 1))) + "}"},
        {"expiry turned off", guarded, [](auto& d) { d.expires = false; }, R"({"expiresAt":null})"},
        {"expiry off when there was none", plain, [](auto& d) { d.expires = false; }, "{}"},
        {"passphrase removed, typed text ignored", guarded,
         [](auto& d) {
             // Typed text together with the remove flag: removal wins, and the body sends
             // `"passphrase":null` without the typed text.
             d.passphrase = QStringLiteral("typed");
             d.removePassphrase = true;
         },
         R"({"passphrase":null})"},
        {"remove without a passphrase", plain, [](auto& d) { d.removePassphrase = true; }, "{}"},
        {"typed spaces are sent", plain, [](auto& d) { d.passphrase = QStringLiteral("  "); },
         R"({"passphrase":"  "})"},
        {"comments turned off", guarded, [](auto& d) { d.allowComments = false; }, R"({"allowComments":false})"},
    };
    // SCOPED_TRACE tags any failure with the case's description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublishLinkSettingsDraft draft = PublishLinkSettingsDraft::fromSettings(c.original, loadedAt);
        c.edit(draft);
        // The zone passed here turns the chosen day into its last second. Every case must produce
        // an update, even when the update is empty.
        auto update = draft.update(plusOne);
        ASSERT_TRUE(update);
        EXPECT_EQ(publish_protocol::encodeUpdate(*update), c.body);
    }
}

TEST(PublishLinkSettingsDraft, TheSummaryShowsTheSettingsAsLoaded) {
    const PublishLinkSettings guarded{true, kTwelfthAtTen, true, std::nullopt};
    // With a US English locale the expiry shows as "Mar 12, 2026". Default settings read "Expires:
    // never" even under the C locale.
    const auto summary = publishLinkState(guarded, plusOne, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(summary.passphrase, QStringLiteral("Passphrase: set"));
    EXPECT_EQ(summary.expiry, QStringLiteral("Expires: Mar 12, 2026"));
    EXPECT_EQ(publishLinkState({}, plusOne, QLocale::c()).expiry, QStringLiteral("Expires: never"));
}

// ---- the sheet ----

class LinkSheet : public ::testing::Test {
protected:
    test::FakeDefaultsStore defaults;
    test::FakeOwnerCredential credential;
    test::FakePublishClient client;
    // Port -1 is passed through as given. No request leaves the test, because the fake client only
    // records exchanges.
    const PublishServiceAddress address{QStringLiteral("https"), QStringLiteral("publish.example"), -1,
                                        QStringLiteral("/v1/publish")};
    std::unique_ptr<ProjectPublishController> controller;
    QuivaneProject project;
    // The settings that the fake hands back as a successful load. They report no passphrase, which
    // the later check on the remove box relies on.
    const PublishLinkSettings loaded{true, std::nullopt, false, std::nullopt};

    void SetUp() override {
        defaults.setValue(QString(settings::keys::CloudPublishEnabled), true);
        controller = std::make_unique<ProjectPublishController>(defaults, credential, client, address);
        project.id = QUuid::createUuid();
        project.name = QStringLiteral("Shoot <b>one</b>");
        // The project already has a published link, which is what the sheet loads settings for and
        // edits.
        project.publishedURL = QStringLiteral("https://publish.example/r/AbCdEfGhIjKlMnOpQr_-09");
    }

    // Each call builds a fresh model over the same project and controller; the closing test uses
    // two models in turn.
    std::unique_ptr<PublishLinkSheetModel> makeModel() {
        return std::make_unique<PublishLinkSheetModel>(project, *controller, plusOne);
    }
    // The sheet shown, with its first load answered by `ending`.
    void showLoaded(PublishLinkSheet& sheet, const test::FakePublishClient::Ending& ending) {
        // Showing the sheet starts its first load. The test waits until the fake has recorded it,
        // completes it with `ending` (settings or an error), and processes events so the widgets
        // catch up.
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client.exchanges.isEmpty(); }, 5000));
        client.finishLast(ending);
        QCoreApplication::processEvents();
    }
};

// Dates follow the interface language, not the system's locale; the project's name takes two lines at most, shortened
// in the middle; the state line is caption-sized; a wheel over the expiry day changes nothing.
TEST_F(LinkSheet, TheSheetSpeaksTheInterfaceLanguageInCaptionsOfItsOwnSize) {
    // A Chinese system locale, and the interface's pixel-sized font, for this test only.
    struct Scope {
        // Both values are copied at construction, before the changes below, and restored on scope
        // exit, including after an early ASSERT return.
        QLocale locale;
        QFont font = QApplication::font();
        ~Scope() {
            QLocale::setDefault(locale);
            QApplication::setFont(font);
        }
    } scope;
    // A Traditional Chinese default locale; an English expiry text then shows the sheet formats
    // dates in its interface language, not in the default locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    QFont pixels = scope.font;
    // With a 14 px body font the state line is expected at 12 px: 0.85 × 14 = 11.9, which rounds
    // to 12.
    pixels.setPixelSize(14);
    QApplication::setFont(pixels);
    // A name too long for two lines, so the label must keep its start and its end with an ellipsis
    // between them.
    project.name = QStringLiteral(
        "The very long name of a production that runs on and on, with its shooting "
        "days, its units and its second camera team, ending here: END");
    auto model = makeModel();
    PublishLinkSheet sheet(*model);
    showLoaded(sheet, PublishLinkSettings{true, kTwelfthAtTen, false, std::nullopt});

    EXPECT_TRUE(sheet.stateLabel()->text().contains(QStringLiteral("Expires: Mar 12, 2026")))
        << sheet.stateLabel()->text().toStdString();
    EXPECT_EQ(sheet.stateLabel()->font().pixelSize(), 12) << "0.85 of the 14 pixel body text";

    auto* name = sheet.findChild<TwoLineLabel*>(QStringLiteral("linkSheetProjectName"));
    ASSERT_NE(name, nullptr);
    const QString shown = name->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The very"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("END"))) << shown.toStdString();
    // At the label's content width, the shortened text wraps to exactly two lines.
    EXPECT_EQ(wrappedLineCount(shown, name->font(), name->contentsRect().width()), 2);
    EXPECT_GE(name->height(), 2 * name->fontMetrics().lineSpacing()) << "both lines whole, none clipped";

    QDateEdit* day = sheet.findChild<QDateEdit*>();
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->locale().language(), QLocale::English);
    // The expiry is turned on first, so an unchanged date cannot be put down to an unused day
    // editor.
    sheet.expiresBox()->setChecked(true);
    const QDate shownDay = day->date();
    // One upward wheel notch (120 units) at a point inside the editor, sent straight to it; the
    // date must stay as it was.
    QWheelEvent wheel(QPointF(5, 5), day->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(day, &wheel);
    EXPECT_EQ(day->date(), shownDay);
}

TEST_F(LinkSheet, AFailedLoadShowsTheMessageRetryAndADisabledSave) {
    auto model = makeModel();
    PublishLinkSheet sheet(*model);
    // The load fails: the message and retry are shown, the form and spinner are hidden, and save
    // is disabled.
    showLoaded(sheet, ProjectPublishError::of(Kind::linkNotFound));
    EXPECT_TRUE(sheet.errorLabel()->isVisible());
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("Link not found on the server"));
    EXPECT_TRUE(sheet.retryButton()->isVisible());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_FALSE(sheet.form()->isVisible());
    EXPECT_FALSE(sheet.loadingIndicator()->isVisible());

    // Clicking retry starts a new load at once, so the spinner is showing before the fake answers.
    QTest::mouseClick(sheet.retryButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.loadingIndicator()->isVisible());
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    client.finishLast(loaded);
    EXPECT_TRUE(sheet.form()->isVisible());
    EXPECT_FALSE(sheet.errorLabel()->isVisible());
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // With nothing to remove the remove box is disabled, and the passphrase field masks what is
    // typed.
    EXPECT_FALSE(sheet.removePassphraseBox()->isEnabled()) << "there is no passphrase to remove";
    EXPECT_EQ(sheet.passphraseField()->echoMode(), QLineEdit::Password);
}

TEST_F(LinkSheet, AFailedSaveKeepsTheDraftAndASecondSaveCloses) {
    auto model = makeModel();
    PublishLinkSheet sheet(*model);
    showLoaded(sheet, loaded);
    sheet.allowCommentsBox()->click();
    QTest::keyClicks(sheet.passphraseField(), QStringLiteral("open sesame"));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    // Exchange 0 was the load; exchange 1 is this save, whose change set holds only the two edits.
    ASSERT_EQ(client.exchanges.size(), 2);
    EXPECT_EQ(publish_protocol::encodeUpdate(*client.exchanges[1].update),
              QByteArray(R"({"passphrase":"open sesame","allowComments":false})"));
    // A failed save keeps the sheet open with the error, the form usable and both edits still in
    // place.
    client.finishLast(ProjectPublishError::of(Kind::rateLimited));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("Too many publishes — try again in a minute"));
    EXPECT_TRUE(sheet.form()->isEnabled());
    EXPECT_FALSE(sheet.allowCommentsBox()->isChecked()) << "the draft stays as edited";
    EXPECT_EQ(sheet.passphraseField()->text(), QStringLiteral("open sesame"));

    // The second save is exchange 2. Once it succeeds, the sheet closes as accepted and the
    // passphrase is cleared from both the field and the model's draft.
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_EQ(client.exchanges.size(), 3);
    client.finishLast(loaded);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(sheet.passphraseField()->text().isEmpty()) << "the passphrase goes with the sheet";
    EXPECT_TRUE(model->draft()->passphrase.isEmpty());
}

TEST_F(LinkSheet, NothingChangedSendsAnEmptyChangeAndCloses) {
    auto model = makeModel();
    PublishLinkSheet sheet(*model);
    showLoaded(sheet, loaded);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_EQ(client.exchanges.size(), 2);
    // Saving with no edits still sends an empty change set, and success closes the sheet as usual.
    EXPECT_EQ(publish_protocol::encodeUpdate(*client.exchanges[1].update), QByteArray("{}"));
    client.finishLast(loaded);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(LinkSheet, EscapeAndClosingDoNothingWhileSaving) {
    auto model = makeModel();
    PublishLinkSheet sheet(*model);
    showLoaded(sheet, loaded);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    // While a save is in flight, cancel and the form are disabled, and neither Escape nor close()
    // can dismiss the sheet.
    ASSERT_TRUE(model->isSaving());
    EXPECT_FALSE(sheet.cancelButton()->isEnabled());
    EXPECT_FALSE(sheet.form()->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.close());
    EXPECT_TRUE(sheet.isVisible());
    // Only the save's answer closes the sheet.
    client.finishLast(loaded);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(LinkSheet, ClosingCancelsTheFirstLoadButNotARetry) {
    auto first = makeModel();
    {
        PublishLinkSheet sheet(*first);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.exchanges.size() == 1; }, 5000));
        // The sheet is rejected and destroyed while its first load is still pending.
        sheet.reject();
    }
    // The fake still holds that load; finishing it now leaves the first model with no draft and no
    // longer loading.
    client.finishLast(loaded);
    EXPECT_FALSE(first->draft().has_value()) << "the closed sheet's load changes nothing";
    EXPECT_FALSE(first->isLoading());

    auto second = makeModel();
    {
        PublishLinkSheet sheet(*second);
        showLoaded(sheet, ProjectPublishError::of(Kind::unauthorized));
        QTest::mouseClick(sheet.retryButton(), Qt::LeftButton);
        // There are three exchanges because the fake client is shared: the first model's load, the
        // second model's load, and this retry.
        ASSERT_EQ(client.exchanges.size(), 3);
        sheet.reject();
    }
    // The retry is finished after its sheet has gone, yet it still fills the second model's draft.
    client.finishLast(loaded);
    EXPECT_TRUE(second->draft().has_value()) << "a retry is not tied to the sheet";
}

}  // namespace
}  // namespace quivane::app
