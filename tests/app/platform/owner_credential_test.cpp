// The owner key file: where it is looked for, what it may hold, and every refusal, whose reason never shows the key.
#include "app/platform/owner_credential.hpp"

#include "app/base/localization.hpp"

#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace quivane::app::platform {
namespace {

namespace fs = std::filesystem;

class OwnerCredentialFile : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-owner-key"};
    // XDG_CONFIG_HOME points into the temp folder, so the default path resolves there and not to
    // the real user's config.
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    // The expected default location is $XDG_CONFIG_HOME/Quivane/publish-key.
    fs::path keyFile = temp / "config" / "Quivane" / "publish-key";

    // Each case sets the mode explicitly after writing, so it controls exactly which permission
    // bits the file has; the default 0600 is owner read and write.
    void writeKey(std::string_view content, mode_t mode = 0600) {
        quivane::test::write_file(keyFile, content);
        ASSERT_EQ(::chmod(keyFile.c_str(), mode), 0);
    }
};

TEST_F(OwnerCredentialFile, TheFirstLineTrimmedFromTheConfigFolder) {
    EXPECT_EQ(FileOwnerCredential::defaultPath().toStdString(), keyFile.string());
    // Leading spaces and the trailing space, tab and CR are trimmed, and everything after the
    // first newline is ignored.
    writeKey("  qk_live-5b1e7c0d9a \t\r\nsecond line\n");
    auto key = FileOwnerCredential().read();
    ASSERT_TRUE(key) << key.error().logText().toStdString();
    EXPECT_EQ(*key, QStringLiteral("qk_live-5b1e7c0d9a"));

    // 0400, owner read-only, is still accepted; the refusals below come from group or other bits.
    writeKey("read-only-key", 0400);
    EXPECT_EQ(FileOwnerCredential().read().value_or(QString()), QStringLiteral("read-only-key"));
}

TEST_F(OwnerCredentialFile, EveryUnusableFileIsRefusedWithItsReasonAndWithoutShowingTheKey) {
    using Kind = OwnerCredentialProblem::Kind;
    const std::string secret = "SECRET-KEY-9f8e";
    struct Case {
        const char* what;
        std::function<void()> make;
        Kind kind;
    };
    // Any group or other bit, read or write, gives notPrivate. A blank first line counts as empty
    // even though a key follows on line two, because only the first line is read.
    const Case cases[] = {
        {"missing", [] {}, Kind::missing},
        {"empty", [&] { writeKey(""); }, Kind::empty},
        {"blank first line", [&] { writeKey(" \t\n" + secret); }, Kind::empty},
        {"readable by the group", [&] { writeKey(secret, 0640); }, Kind::notPrivate},
        {"readable by others", [&] { writeKey(secret, 0604); }, Kind::notPrivate},
        {"what echo makes (644)", [&] { writeKey(secret, 0644); }, Kind::notPrivate},
        {"writable by group and others (622)", [&] { writeKey(secret, 0622); }, Kind::notPrivate},
        {"writable by the group", [&] { writeKey(secret, 0620); }, Kind::notPrivate},
        {"writable by others", [&] { writeKey(secret, 0602); }, Kind::notPrivate},
        {"owned by another user",
         [&] {
             writeKey(secret);
             // geteuid() + 4242 is a uid other than the test's, and a gid of -1 leaves the group
             // as it is.
             ASSERT_EQ(::chown(keyFile.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
         },
         Kind::notOwned},
        {"not printable ASCII", [&] { writeKey(secret + "\xc3\xa9"); }, Kind::notAKey},
        {"a control character", [&] { writeKey(secret + "\x01"); }, Kind::notAKey},
        {"too long", [&] { writeKey(std::string(5000, 'k')); }, Kind::notAKey},
        {"a folder", [&] { fs::create_directories(keyFile); }, Kind::notAFile},
        {"a symbolic link to a good file",
         [&] {
             // The link target is a private, valid key, so the only thing the reader can object to
             // is that keyFile is a link.
             quivane::test::write_file(temp / "elsewhere", secret);
             ::chmod((temp / "elsewhere").c_str(), 0600);
             fs::create_directories(keyFile.parent_path());
             fs::create_symlink(temp / "elsewhere", keyFile);
         },
         Kind::symbolicLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give a file to another user.
        if (c.kind == Kind::notOwned && ::geteuid() != 0) continue;
        // Both the config folder and the link target are removed before each case, so no file from
        // one case reaches the next; the "missing" case depends on this.
        fs::remove_all(temp / "config");
        fs::remove_all(temp / "elsewhere");
        c.make();
        auto key = FileOwnerCredential().read();
        // If the read unexpectedly succeeds, the key it returned is streamed to help diagnose the
        // failure.
        ASSERT_FALSE(key) << key->toStdString();
        EXPECT_EQ(key.error().kind, c.kind);
        EXPECT_EQ(key.error().path.toStdString(), keyFile.string());
        // Both texts must name the path but never any of the key, and "kkkk" catches a fragment of
        // the 5000-character key from the "too long" case.
        for (const QString& text : {key.error().logText(), key.error().userText()}) {
            EXPECT_TRUE(text.contains(QString::fromStdString(keyFile.string()))) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromStdString(secret))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("kkkk"))) << text.toStdString();
        }
    }
}

TEST_F(OwnerCredentialFile, TheSentenceNamesTheFileWhatIsWrongAndWhatToDoInBothLanguages) {
    using Kind = OwnerCredentialProblem::Kind;
    // With HOME set to the temp folder, the reported path is shortened with a tilde to
    // ~/config/Quivane/publish-key.
    quivane::test::ScopedEnv home{"HOME", temp.path().string()};
    const QString file = QStringLiteral("~/config/Quivane/publish-key");
    // Mode 0644 gives notPrivate, whose English and Chinese sentences are then checked exactly.
    writeKey("SECRET", 0644);
    auto refused = FileOwnerCredential().read();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().userText(),
              QStringLiteral("The publishing key file %1 must be readable only by you (chmod 600).").arg(file));
    // The interface language is global, so it is set back to English at once for the later
    // expectations; userText is built on each call, so the same problem reads differently after
    // the switch.
    setInterfaceLanguage(Language::TraditionalChinese);
    const QString chinese = refused.error().userText();
    setInterfaceLanguage(Language::English);
    EXPECT_EQ(chinese, QStringLiteral("發佈金鑰檔案 %1 必須設為只有你可讀取（chmod 600）。").arg(file));

    const std::pair<Kind, const char*> sentences[] = {
        {Kind::missing,
         "The publishing key file %1 was not found. Put your key on its first line and make it readable "
         "only by you (chmod 600)."},
        {Kind::symbolicLink,
         "The publishing key file %1 is a symbolic link. Replace it with the file itself, readable "
         "only by you (chmod 600)."},
        {Kind::notAFile,
         "The publishing key file %1 is not a file. Replace it with a file holding your key, readable "
         "only by you (chmod 600)."},
        {Kind::notOwned,
         "The publishing key file %1 belongs to another user. Make it your own file (chown), readable "
         "only by you (chmod 600)."},
        {Kind::empty, "The publishing key file %1 is empty. Put your key on its first line."},
        {Kind::notAKey, "The publishing key file %1 does not hold a key. Put your key alone on its first line."},
        {Kind::unreadable,
         "The publishing key file %1 cannot be read (Input/output error). Check the file and its "
         "folder."},
    };
    for (const auto& [kind, sentence] : sentences) {
        // The problems are built directly rather than read from disk, so every kind, including
        // unreadable, has its sentence checked; the third field is the system reason shown in
        // parentheses for unreadable.
        const OwnerCredentialProblem problem{kind, QString::fromStdString(keyFile.string()),
                                             QStringLiteral("Input/output error")};
        EXPECT_EQ(problem.userText(), QString::fromUtf8(sentence).arg(file));
        setInterfaceLanguage(Language::TraditionalChinese);
        const QString translated = problem.userText();
        setInterfaceLanguage(Language::English);
        // The Chinese sentence opens in one of three ways depending on the kind, so only the
        // opening and the embedded path are checked.
        EXPECT_TRUE(translated.startsWith(QStringLiteral("發佈金鑰檔案 ")) ||
                    translated.startsWith(QStringLiteral("找不到發佈金鑰檔案 ")) ||
                    translated.startsWith(QStringLiteral("無法讀取發佈金鑰檔案 ")))
            << translated.toStdString();
        EXPECT_TRUE(translated.contains(file)) << translated.toStdString();
    }
}

}  // namespace
}  // namespace quivane::app::platform
