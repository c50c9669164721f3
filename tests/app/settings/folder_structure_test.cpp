// The Folder Structure section: date-folder drafts stored only when valid, and the two path previews.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "app/settings/defaults_keys.hpp"
#include "app/settings/ui/folder_structure_settings_page.hpp"
#include "tests/app/settings/settings_support.hpp"

using namespace quivane::app;
using namespace quivane::app::settings;
using quivane::app::test::SettingsHarness;
namespace keys = quivane::app::settings::keys;

namespace {

// The exact message for a pattern lacking one year, one MM or one DD token. It is expected both
// under the field and under the preview heading.
const QString kTokenCount = "Date format must contain exactly one year token, one MM token, and one DD token.";

}  // namespace

// viewAppeared resets and stores YYYY-MM-DD when the preset is not an exact known name, as with
// wrong case, a leading space or an unknown word. The custom pattern is left as it was. A valid
// custom selection shows as Custom, with its row visible, and writes nothing.
TEST(FolderStructure, ShowingResetsAnUnknownPresetAndKeepsACustomPattern) {
    for (const QString stored : {"yyyy-mm-dd", " YYYY-MM-DD", "weekly"}) {
        SettingsHarness h({{keys::DateFolderSelectedFormatPreset, stored}, {keys::DateFolderCustomFormat, "MM.DD"}});
        h.model->viewAppeared();
        EXPECT_EQ(h.model->dateFolderDraftFormatPreset(), "YYYY-MM-DD") << stored.toStdString();
        EXPECT_EQ(h.defaults.stored.value(keys::DateFolderSelectedFormatPreset), "YYYY-MM-DD");
        EXPECT_EQ(h.model->dateFolderCustomFormatDraft(), "MM.DD");
    }

    // A custom preset with a valid stored pattern: showing the page must fill the controls without
    // any store writes.
    SettingsHarness h({{keys::DateFolderEnabled, true},
                       {keys::DateFolderSelectedFormatPreset, "custom"},
                       {keys::DateFolderCustomFormat, "DD.MM.YY"}});
    FolderStructureSettingsPage page(*h.model);
    h.model->viewAppeared();
    EXPECT_EQ(page.findChild<QComboBox*>("dateFolderFormat")->currentText(), "Custom");
    EXPECT_EQ(page.findChild<QLineEdit*>("customFormat")->text(), "DD.MM.YY");
    EXPECT_FALSE(page.findChild<QWidget*>("customFormatRow")->isHidden());
    EXPECT_EQ(h.defaults.writes, 0);
}

// Walks a page through several steps: choosing custom, typing an invalid and then a valid pattern,
// picking a preset, and turning date folders off and on. After each step it checks what reached
// the store.
TEST(FolderStructure, DraftsAreStoredOnlyWhenValidAndWhileDateFoldersAreOn) {
    SettingsHarness h({{keys::DateFolderEnabled, true}, {keys::DateFolderCustomFormat, "DD-MM-YYYY"}});
    FolderStructureSettingsPage page(*h.model);
    h.model->viewAppeared();
    auto* format = page.findChild<QComboBox*>("dateFolderFormat");
    auto* custom = page.findChild<QLineEdit*>("customFormat");
    // No preset is stored, so the default YYYY-MM-DD applies, which is not custom, and the custom
    // row starts hidden.
    EXPECT_TRUE(page.findChild<QWidget*>("customFormatRow")->isHidden());

    // Index 6 is the Custom entry. setCurrentIndex does not emit activated in Qt, so the signal is
    // emitted by hand to act like a user choice.
    format->setCurrentIndex(6);
    emit format->activated(6);
    EXPECT_FALSE(page.findChild<QWidget*>("customFormatRow")->isHidden());
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderSelectedFormatPreset), "custom");

    // An invalid pattern stores nothing and shows its message under the field and under the preview heading.
    const QVariantMap before = h.defaults.stored;
    // setText alone does not emit textEdited in Qt, so the signal is emitted by hand to act like
    // typing.
    custom->setText("YYYY/MM");
    emit custom->textEdited("YYYY/MM");
    EXPECT_EQ(h.defaults.stored, before);
    EXPECT_EQ(page.findChild<QLabel*>("customFormatMessage")->text(), kTokenCount);
    EXPECT_EQ(page.findChild<QLabel*>("previewMessage")->text(), kTokenCount);
    EXPECT_FALSE(page.findChild<QLabel*>("previewMessage")->isHidden());
    // The preview's outer container hides while the pattern is invalid, leaving only the message.
    EXPECT_TRUE(page.findChild<QWidget*>("primaryPreview")->parentWidget()->parentWidget()->isHidden());

    // A draft set through the model also refreshes the page, which hides the message once the
    // pattern is valid.
    h.model->setDateFolderCustomFormatDraft("YYYY/MM/DD");
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderSelectedFormatPreset), "custom");
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderCustomFormat), "YYYY/MM/DD");
    EXPECT_TRUE(page.findChild<QLabel*>("previewMessage")->isHidden());

    // A preset keeps the stored pattern.
    h.model->setDateFolderDraftFormatPreset("YYYYMMDD");
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderSelectedFormatPreset), "YYYYMMDD");
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderCustomFormat), "YYYY/MM/DD");

    // Off: nothing is stored, and the controls hide; on again stores the valid draft at once.
    page.findChild<QCheckBox*>("dateFolders")->click();
    EXPECT_TRUE(page.findChild<QWidget*>("dateFolderFormatRow")->isHidden());
    EXPECT_TRUE(page.findChild<QWidget*>("outputPathPreview")->isHidden());
    const QVariantMap off = h.defaults.stored;
    // While date folders are off, draft changes stay in the model only.
    h.model->setDateFolderDraftFormatPreset("custom");
    h.model->setDateFolderCustomFormatDraft("DD_MM_YYYY");
    EXPECT_EQ(h.defaults.stored, off);
    page.findChild<QCheckBox*>("dateFolders")->click();
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderSelectedFormatPreset), "custom");
    EXPECT_EQ(h.defaults.stored.value(keys::DateFolderCustomFormat), "DD_MM_YYYY");
}

// Checks the primary and backup previews for each case. A blank destination becomes a placeholder
// and a trailing slash is dropped. The backup path repeats the destination's last folder under the
// backup root, and DIT mode adds the card's DCIM subfolders. No backup gives a message, and an
// invalid pattern makes the preview unavailable.
TEST(FolderStructure, PreviewsJoinTheSampleUnderBothRoots) {
    const QVariantMap backup{
        {keys::BackupEnabled, true}, {keys::BackupRootPath, "/media/alex/Backup"}, {keys::BackupVolumeUuid, "U1"}};
    struct Case {
        QString destination;
        QVariantMap backup;
        bool dit;
        QString preset;
        QString custom;
        QString primary;
        QString safety;
    };
    const std::vector<Case> cases{
        {"/media/alex/RAID/Shoot", backup, false, "YYYY/MM/DD", "",
         "/media/alex/RAID/Shoot/2026/06/20/Cam A/Card 1/ZZ_0001.ARW",
         "/media/alex/Backup/Shoot/2026/06/20/Cam A/Card 1/ZZ_0001.ARW"},
        {"/media/alex/RAID/Shoot",
         {},
         true,
         "YYYY/MM/DD",
         "",
         "/media/alex/RAID/Shoot/2026/06/20/Cam A/Card 1/DCIM/100MSDCF/ZZ_0001.ARW",
         "no mirror destination configured"},
        {"  ", backup, false, "YYYY-MM-DD", "", "<destination>/2026-06-20/Cam A/Card 1/ZZ_0001.ARW",
         "/media/alex/Backup/<destination>/2026-06-20/Cam A/Card 1/ZZ_0001.ARW"},
        {"/media/alex/RAID/Shoot/", backup, false, "YYYY-MM-DD", "",
         "/media/alex/RAID/Shoot/2026-06-20/Cam A/Card 1/ZZ_0001.ARW",
         "/media/alex/Backup/Shoot/2026-06-20/Cam A/Card 1/ZZ_0001.ARW"},
        {"/media/alex/RAID",
         {{keys::BackupEnabled, true}, {keys::BackupRootPath, "/media/alex/Backup"}},
         false,
         "custom",
         "YY-MM-DD",
         "/media/alex/RAID/26-06-20/Cam A/Card 1/ZZ_0001.ARW",
         // A drive without a volume UUID is known by its folder.
         "/media/alex/Backup/RAID/26-06-20/Cam A/Card 1/ZZ_0001.ARW"},
        {"Shoot", {}, false, "custom", "YYYY", "preview unavailable", "no mirror destination configured"},
    };
    for (const Case& c : cases) {
        // Each case builds its own stored map from its backup settings, destination and DIT flag,
        // so no state passes between cases.
        QVariantMap stored = c.backup;
        stored.insert(keys::CurrentSessionDestination, c.destination);
        stored.insert(keys::AscMhlDitModeEnabled, c.dit);
        SettingsHarness h(stored);
        // The drafts are set without viewAppeared, and the previews read them straight from the
        // model.
        h.model->setDateFolderDraftFormatPreset(c.preset);
        h.model->setDateFolderCustomFormatDraft(c.custom);
        EXPECT_EQ(h.model->primaryDateFolderPreview(), c.primary) << c.destination.toStdString();
        EXPECT_EQ(h.model->backupDateFolderPreview(), c.safety) << c.destination.toStdString();
    }
    // A root that is not absolute stays as it is.
    SettingsHarness h;
    // The root is trimmed but, not being absolute, kept as given rather than replaced by a
    // placeholder.
    EXPECT_EQ(h.model->outputPathPreview(" Shoot "), "Shoot/2026-06-20/Cam A/Card 1/ZZ_0001.ARW");
}
