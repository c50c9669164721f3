// The settings layer against real INI files under a temporary HOME and XDG folders.
#include "app/platform/application_folders.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/settings/defaults_arguments.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/launch_defaults.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/waiting_pipe.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using platform::LinuxDefaultsStore;
using namespace settings;

// Converts a filesystem path to a QString through std::string, so expected file paths can be
// compared directly with the QString that filePath returns.
QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A user with a fresh home: HOME and both XDG folders point into a temporary folder.
class FreshUser : public ::testing::Test {
protected:
    // Declared first because members are built in declaration order, so dir exists before the
    // three environment overrides below build their paths from it.
    quivane::test::TempDir dir{"quivane-defaults"};
    // HOME and both XDG variables each point to a separate subfolder of dir, so the store under
    // test resolves its config folder inside the temporary folder, as configFolder expects.
    quivane::test::ScopedEnv home{"HOME", (dir / "home").string()};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};

    // The config folder the store should use: XDG_CONFIG_HOME joined with Quivane. This matches
    // the absolute-variable case in the ApplicationFolders test below.
    std::filesystem::path configFolder() const { return dir / "config" / "Quivane"; }
    // Builds a new store on each call, so one test can hold several stores over the same file.
    // argv defaults to the program name alone, which parses to no arguments because the first
    // entry is always skipped.
    std::unique_ptr<LinuxDefaultsStore> open(const QStringList& argv = {QStringLiteral("quivane")}) {
        return std::make_unique<LinuxDefaultsStore>(platform::applicationConfigFolder(), parseDefaultsArguments(argv));
    }
};

// Reads every key on an empty file, compares each with its table default, then runs the launch
// hooks and checks what reaches the disk. The migration flag is written, but the registered
// cloud-publish value is not.
TEST_F(FreshUser, EveryKeyReadsItsTableDefaultAndTheFirstLaunchSetsTheMigrationFlag) {
    auto store = open();
    EXPECT_EQ(store->filePath(), qpath(configFolder() / "Quivane.ini"));
    // Streams the key name into the failure message, so a mismatch names the key whose default
    // differs.
    for (const SettingKey& key : settingKeys()) {
        EXPECT_EQ(readSetting(*store, key.name), settingDefault(key)) << key.name.data();
    }
    // Spot values as the table states them, so a slip in the table shows.
    EXPECT_EQ(readSetting(*store, keys::CompletionSoundName), QVariant(QStringLiteral("Glass")));
    EXPECT_EQ(readSetting(*store, keys::FailureSoundName), QVariant(QStringLiteral("Basso")));
    EXPECT_EQ(readSetting(*store, keys::DateFolderSelectedFormatPreset), QVariant(QStringLiteral("YYYY-MM-DD")));
    EXPECT_EQ(readSetting(*store, keys::HistoryScope), QVariant(QStringLiteral("currentDestination")));
    EXPECT_TRUE(readBoolSetting(*store, keys::CopyCameraSidecarFiles));
    EXPECT_TRUE(readBoolSetting(*store, keys::CompletionNotifications));
    EXPECT_FALSE(readBoolSetting(*store, keys::BackupEnabled));
    // readStringSetting gives an empty QString for BackupRootPath but nullopt for
    // ReportProjectInfoDIT, so the table separates an empty default from having no default.
    EXPECT_EQ(readStringSetting(*store, keys::BackupRootPath), QString());
    EXPECT_EQ(readStringSetting(*store, keys::ReportProjectInfoDIT), std::nullopt);
    // These two keys have no default at all, so readSetting returns an invalid QVariant rather
    // than an empty value.
    EXPECT_FALSE(readSetting(*store, keys::AppleLanguages).isValid());
    EXPECT_FALSE(readSetting(*store, keys::VolumesRoot).isValid());

    // BuildInfo{} carries no cloud-publish text, so by the registration test below the registered
    // value is false.
    runLaunchDefaultsHooks(*store, BuildInfo{});
    EXPECT_FALSE(readBoolSetting(*store, keys::CloudPublishEnabled));
    EXPECT_TRUE(readBoolSetting(*store, keys::DidMigrateFromNativeRowDomain));
    // sync must succeed before the file is read back; otherwise the INI text need not yet hold the
    // flag.
    ASSERT_TRUE(store->sync());
    const std::string ini = quivane::test::read_file(configFolder() / "Quivane.ini");
    EXPECT_NE(ini.find("didMigrateFromNativeRowDomain=true"), std::string::npos) << ini;
    // CloudPublishEnabled reads false yet does not appear in the file, so registration supplies a
    // fallback value instead of writing one.
    EXPECT_EQ(ini.find("QuivaneCloudPublishEnabled"), std::string::npos) << "a registered value is never stored";
}

// Checks the XDG rule. An unset or relative variable falls back to HOME/.config and
// HOME/.local/share, while an absolute one is used as given. Its trailing slash is not doubled:
// /x/y/ becomes /x/y/Quivane.
TEST(ApplicationFolders, FollowXdgVariablesOnlyWhenAbsolute) {
    quivane::test::TempDir dir{"quivane-folders"};
    const std::string home = (dir / "h").string();
    quivane::test::ScopedEnv homeEnv{"HOME", home};
    struct Case {
        std::optional<std::string> xdg;
        QString config;
        QString data;
    };
    const QString h = QString::fromStdString(home);
    const Case cases[] = {
        {std::nullopt, h + "/.config/Quivane", h + "/.local/share/Quivane"},
        {std::string("relative/x"), h + "/.config/Quivane", h + "/.local/share/Quivane"},
        {std::string("/x/y/"), "/x/y/Quivane", "/x/y/Quivane"},
    };
    for (const Case& c : cases) {
        // Both variables take the same case value, so one loop checks the config and data folders
        // together.
        quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", c.xdg};
        quivane::test::ScopedEnv data{"XDG_DATA_HOME", c.xdg};
        EXPECT_EQ(platform::applicationConfigFolder(), c.config);
        EXPECT_EQ(platform::applicationDataFolder(), c.data);
    }
}

// Tries the build's cloud-publish text. Only the exact text true registers true; false, yes and no
// text all register false. Each value reads back typed as bool. Last, a value already stored beats
// the registered one.
TEST_F(FreshUser, RegistrationTakesOnlyTheTextsTrueAndFalseAndAStoredValueWins) {
    const std::pair<std::optional<QString>, bool> cases[] = {{QStringLiteral("true"), true},
                                                             {QStringLiteral("false"), false},
                                                             {QStringLiteral("yes"), false},
                                                             {std::nullopt, false}};
    for (const auto& [setting, expected] : cases) {
        // A fresh store for each case, so one case's registration cannot carry into the next.
        auto store = open();
        registerLaunchDefaults(*store, BuildInfo{setting});
        EXPECT_EQ(readBoolSetting(*store, keys::CloudPublishEnabled), expected)
            << setting.value_or("(unset)").toStdString();
        // The raw value(), not only readBoolSetting, holds a bool QVariant, so a caller reading
        // raw values also gets a bool rather than text.
        EXPECT_EQ(store->value(keys::CloudPublishEnabled).typeId(), QMetaType::Bool);
    }
    auto store = open();
    // Stores false first; registering true afterwards must leave the stored false in place.
    store->setValue(keys::CloudPublishEnabled, false);
    registerLaunchDefaults(*store, BuildInfo{QStringLiteral("true")});
    EXPECT_FALSE(readBoolSetting(*store, keys::CloudPublishEnabled));
}

// Writes a legacy INI beside the current one, then checks what the first launch does. It copies
// only the legacy keys the current store lacks, including a key no table names, and skips the
// cloud-publish key. The legacy file stays byte for byte as written.
TEST_F(FreshUser, MigrationCopiesUnsetLegacyKeysOnceAndNeverWritesTheLegacyFile) {
    const auto legacyPath = configFolder() / "com.quivane.native-row.ini";
    const std::string legacy =
        "[General]\nQuivaneNativeCompletionSoundName=Ping\nQuivaneNativeFailureSoundName=Sosumi\n"
        "QuivaneCloudPublishEnabled=true\nQuivaneNativeMirrorRootPath=/media/u/BACKUP\n"
        "someOlderKey=kept\nQuivaneNativeReportProjectInfoDIT=Ana\n";
    quivane::test::write_file(legacyPath, legacy);
    // The current file already holds FailureSoundName=Tink, so the legacy Sosumi must not replace
    // it.
    quivane::test::write_file(configFolder() / "Quivane.ini", "[General]\nQuivaneNativeFailureSoundName=Tink\n");
    {
        // A value given on the command line counts as present too.
        auto store = open({"quivane", "-QuivaneNativeReportProjectInfoDIT", "Bo"});
        // ReportProjectInfoDIT is given as an argument, so migration treats it as present and
        // skips the legacy Ana. Arguments are never stored, so the file check further down finds
        // no such key at all.
        runLaunchDefaultsHooks(*store, BuildInfo{});
        EXPECT_EQ(store->stringValue(keys::CompletionSoundName), QStringLiteral("Ping"));
        EXPECT_EQ(store->stringValue(keys::FailureSoundName), QStringLiteral("Tink"));
        // BackupRootPath is filled from the legacy QuivaneNativeMirrorRootPath line. someOlderKey,
        // which no key table lists, is copied too.
        EXPECT_EQ(store->stringValue(keys::BackupRootPath), QStringLiteral("/media/u/BACKUP"));
        EXPECT_EQ(store->stringValue(QStringLiteral("someOlderKey")), QStringLiteral("kept"));
        // The legacy file sets QuivaneCloudPublishEnabled=true, yet the value reads false, because
        // that key is not carried over.
        EXPECT_FALSE(readBoolSetting(*store, keys::CloudPublishEnabled));
        ASSERT_TRUE(store->sync());
    }
    // Read after the store's scope has ended, so the text shows what its sync wrote.
    const std::string ini = quivane::test::read_file(configFolder() / "Quivane.ini");
    EXPECT_EQ(ini.find("QuivaneCloudPublishEnabled"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("ReportProjectInfoDIT"), std::string::npos) << ini;
    // The legacy file must be unchanged, so migration reads it without ever writing it back.
    EXPECT_EQ(quivane::test::read_file(legacyPath), legacy);

    // The second launch does not look at the legacy domain again, even when it changed.
    quivane::test::write_file(legacyPath, legacy + "QuivaneHistoryScope=allDestinations\n");
    // The first store synced the migration flag, so this launch sees it set and skips the legacy
    // domain. The HistoryScope line added to the legacy file therefore never arrives.
    auto again = open();
    runLaunchDefaultsHooks(*again, BuildInfo{});
    EXPECT_FALSE(again->contains(keys::HistoryScope));

    // The fake counts reads of the legacy domain. With the flag already true, migration must make
    // zero such reads.
    test::FakeDefaultsStore migrated;
    migrated.stored.insert(keys::DidMigrateFromNativeRowDomain, true);
    migrateDefaultsFromNativeRowDomainIfNeeded(migrated);
    EXPECT_EQ(migrated.domainReads, 0);
}

TEST_F(FreshUser, MigrationWithoutALegacyDomainStillSetsTheFlag) {
    auto store = open();
    // With no legacy file at all, migration still sets the flag, so later launches do not look for
    // one again.
    migrateDefaultsFromNativeRowDomainIfNeeded(*store);
    EXPECT_TRUE(store->boolValueOr(keys::DidMigrateFromNativeRowDomain, false));
}

// Only pairs become settings: a single-dash name starting with a letter, then the next entry as
// its value. argv[0], double-dash options, a bare dash and plain words are skipped. A value may
// start with a dash, and a repeated name keeps its first value. A name with no value is dropped. A
// parenthesised list becomes a QStringList without its quotes and outer spaces.
TEST(DefaultsArguments, PairsOfOneDashAndALetter) {
    struct Case {
        QStringList argv;
        QVariantMap expected;
    };
    const Case cases[] = {
        {{"q", "-AppleLanguages", "(zh-Hant)"}, {{"AppleLanguages", QStringList{"zh-Hant"}}}},
        {{"q", "-AppleLanguages", R"( (en, "zh-Hant") )"}, {{"AppleLanguages", QStringList{"en", "zh-Hant"}}}},
        {{"q", "-AppleLanguages", "()"}, {{"AppleLanguages", QStringList{}}}},
        {{"q", "--bridge-smoke-count", "2", "-QuivaneVolumesRoot", "/v"}, {{"QuivaneVolumesRoot", "/v"}}},
        {{"q", "-QuivaneVolumesRoot", "-x", "-1", "y"}, {{"QuivaneVolumesRoot", "-x"}}},
        {{"q", "-A", "first", "-A", "second", "-B"}, {{"A", "first"}}},
        {{"-NotTheProgram", "x"}, {}},
        {{"q", "plain", "-", "x"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDefaultsArguments(c.argv), c.expected) << c.argv.join(' ').toStdString();

    // argumentText returns one named value as text and keeps inner spaces. It gives nullopt when
    // the value is all blanks or the name has no value.
    EXPECT_EQ(argumentText({"q", "-QuivaneVolumesRoot", "/v w"}, "QuivaneVolumesRoot"), QStringLiteral("/v w"));
    EXPECT_EQ(argumentText({"q", "-QuivaneVolumesRoot", "  "}, "QuivaneVolumesRoot"), std::nullopt);
    EXPECT_EQ(argumentText({"q", "-QuivaneVolumesRoot"}, "QuivaneVolumesRoot"), std::nullopt);
}

// An argument overrides the file for the whole life of the store, even after a later setValue.
// sync writes neither argument to the file.
TEST_F(FreshUser, AnArgumentHidesTheStoredValueAndIsNeverStored) {
    {
        auto store = open();
        store->setValue(keys::AppleLanguages, QStringList{"en"});
        ASSERT_TRUE(store->sync());
    }
    // YES is read as true for BackupEnabled when given as an argument, unlike registration, which
    // accepted only the exact text true.
    auto store = open({"quivane", "-AppleLanguages", "(zh-Hant)", "-QuivaneNativeMirrorEnabled", "YES"});
    EXPECT_EQ(readSetting(*store, keys::AppleLanguages), QVariant(QStringList{"zh-Hant"}));
    EXPECT_TRUE(readBoolSetting(*store, keys::BackupEnabled));
    // Writing while an argument is active does not change what is read; the argument still wins.
    store->setValue(keys::AppleLanguages, QStringList{"en", "fr"});
    EXPECT_EQ(readSetting(*store, keys::AppleLanguages), QVariant(QStringList{"zh-Hant"}));
    ASSERT_TRUE(store->sync());
    const std::string ini = quivane::test::read_file(configFolder() / "Quivane.ini");
    EXPECT_EQ(ini.find("zh-Hant"), std::string::npos) << ini;
    // MirrorEnabled is the stored name of BackupEnabled, as the type test below shows, so its
    // absence means the YES argument was not written.
    EXPECT_EQ(ini.find("MirrorEnabled"), std::string::npos) << ini;
}

// bridgeVolumesRoot takes a non-blank argument first, then the stored value, and gives nullopt
// otherwise. A blank argument with nothing stored also yields nullopt.
TEST_F(FreshUser, TheBridgeVolumesRootComesFromTheArgumentsOrTheFile) {
    EXPECT_EQ(bridgeVolumesRoot(*open()), std::nullopt);
    EXPECT_EQ(bridgeVolumesRoot(*open({"quivane", "-QuivaneVolumesRoot", "  "})), std::nullopt);
    EXPECT_EQ(bridgeVolumesRoot(*open({"quivane", "--bridge-smoke-count", "-QuivaneVolumesRoot", "/v w"})), "/v w");
    {
        // No explicit sync here; the next store still sees /srv/volumes after this one is
        // destroyed.
        auto store = open();
        store->setValue(keys::VolumesRoot, QStringLiteral("/srv/volumes"));
    }
    EXPECT_EQ(bridgeVolumesRoot(*open()), "/srv/volumes");
    EXPECT_EQ(bridgeVolumesRoot(*open({"quivane", "-QuivaneVolumesRoot", "/v"})), "/v");
}

// Round-trips four values through the INI file: a bool, a string with a comma, ampersand, equals
// sign and quotes, a list, and a path with a space. Each must read back with the same type and
// text.
TEST_F(FreshUser, ValuesKeepTheirTypesThroughTheFile) {
    {
        auto store = open();
        store->setValue(keys::BackupEnabled, true);
        store->setValue(keys::ReportBrandingCompanyName, QStringLiteral("North, South & Co = \"x\""));
        store->setValue(keys::AppleLanguages, QStringList{"en"});
        store->setValue(keys::BackupRootPath, QStringLiteral("/media/u/A B"));
        ASSERT_TRUE(store->sync());
    }
    const std::string ini = quivane::test::read_file(configFolder() / "Quivane.ini");
    // The bool is written as the text true under its stored key name.
    EXPECT_NE(ini.find("QuivaneNativeMirrorEnabled=true"), std::string::npos) << ini;
    auto store = open();
    EXPECT_TRUE(readBoolSetting(*store, keys::BackupEnabled));
    EXPECT_EQ(readStringSetting(*store, keys::ReportBrandingCompanyName), QStringLiteral("North, South & Co = \"x\""));
    EXPECT_EQ(readSetting(*store, keys::AppleLanguages), QVariant(QStringList{"en"}));
    EXPECT_EQ(readStringSetting(*store, keys::BackupRootPath), QStringLiteral("/media/u/A B"));
}

// Two stores share one file. A write or removal through one fires changed on both, and the
// reader's handler already sees the new value, or none after removal, when it runs.
TEST_F(FreshUser, AWriteOrRemovalReachesEveryReaderThroughChanged) {
    auto writer = open();
    auto reader = open();
    QString seen;
    QObject::connect(reader.get(), &platform::DefaultsStore::changed, [&](const QString& key) {
        seen = key + u'=' + reader->stringValue(key).value_or(QStringLiteral("<none>"));
    });
    QSignalSpy writerSpy(writer.get(), &platform::DefaultsStore::changed);
    writer->setValue(keys::CompletionSoundName, QStringLiteral("Hero"));
    EXPECT_EQ(seen, QStringLiteral("QuivaneNativeCompletionSoundName=Hero"));
    writer->remove(keys::CompletionSoundName);
    EXPECT_EQ(seen, QStringLiteral("QuivaneNativeCompletionSoundName=<none>"));
    // The writer also signals its own changes, once for the setValue and once for the remove.
    EXPECT_EQ(writerSpy.count(), 2);
}

// The settings file, or its lock file, found as a FIFO is never opened: the launch reads the defaults, keeps its
// changes for the process and says a sync failed, as over a file that cannot be read, and the FIFO stays.
TEST_F(FreshUser, ASettingsFileThatIsAFifoIsNeverWaitedOn) {
    // Both the settings file and its lock file are tried, each in a freshly made config folder.
    for (const char* name : {"Quivane.ini", "Quivane.ini.lock"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(configFolder());
        const std::filesystem::path fifo = configFolder() / name;
        ASSERT_TRUE(quivane::test::make_pipe(fifo));
        {
            quivane::test::PipeWatchdog watchdog(fifo);
            auto store = open();
            // The default still reads and the hooks still set the flag in memory, though the file
            // cannot be used; only sync reports the failure.
            EXPECT_EQ(readSetting(*store, keys::CompletionSoundName), QVariant(QStringLiteral("Glass")));
            runLaunchDefaultsHooks(*store, BuildInfo{});
            EXPECT_TRUE(readBoolSetting(*store, keys::DidMigrateFromNativeRowDomain));
            EXPECT_FALSE(store->sync());
        }
        // symlink_status checks the path itself, so it must still exist as a FIFO and not have
        // been replaced by a regular file.
        EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
        // Clears the whole config folder so the next name starts without a FIFO.
        std::filesystem::remove_all(configFolder());
    }
}

TEST_F(FreshUser, SyncReportsAFolderThatCannotBeMade) {
    // A regular file named config blocks creation of the config folder, so sync must fail while
    // the value set in memory still reads back.
    quivane::test::write_file(dir / "config", "a file where the config folder should be");
    auto store = open();
    store->setValue(keys::BackupEnabled, true);
    EXPECT_FALSE(store->sync());
    EXPECT_TRUE(readBoolSetting(*store, keys::BackupEnabled));
}

}  // namespace
}  // namespace quivane::app
