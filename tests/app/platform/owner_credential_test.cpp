// The owner key file: where it is looked for, what it may hold, and every refusal, whose reason never shows the key.
#include "app/platform/owner_credential.hpp"

#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace quivane::app::platform {
namespace {

namespace fs = std::filesystem;

class OwnerCredentialFile : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-owner-key"};
    quivane::test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    fs::path keyFile = temp / "config" / "Quivane" / "publish-key";

    void writeKey(std::string_view content, mode_t mode = 0600) {
        quivane::test::write_file(keyFile, content);
        ASSERT_EQ(::chmod(keyFile.c_str(), mode), 0);
    }
};

TEST_F(OwnerCredentialFile, TheFirstLineTrimmedFromTheConfigFolder) {
    EXPECT_EQ(FileOwnerCredential::defaultPath().toStdString(), keyFile.string());
    writeKey("  qk_live-5b1e7c0d9a \t\r\nsecond line\n");
    auto key = FileOwnerCredential().read();
    ASSERT_TRUE(key) << key.error().toStdString();
    EXPECT_EQ(*key, QStringLiteral("qk_live-5b1e7c0d9a"));

    writeKey("read-only-key", 0400);
    EXPECT_EQ(FileOwnerCredential().read().value_or(QString()), QStringLiteral("read-only-key"));
}

TEST_F(OwnerCredentialFile, EveryUnusableFileIsRefusedWithoutShowingTheKey) {
    const std::string secret = "SECRET-KEY-9f8e";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"empty", [&] { writeKey(""); }},
        {"blank first line", [&] { writeKey(" \t\n" + secret); }},
        {"readable by the group", [&] { writeKey(secret, 0640); }},
        {"readable by others", [&] { writeKey(secret, 0604); }},
        {"not printable ASCII", [&] { writeKey(secret + "\xc3\xa9"); }},
        {"a control character", [&] { writeKey(secret + "\x01"); }},
        {"a folder", [&] { fs::create_directories(keyFile); }},
        {"a symbolic link to a good file",
         [&] {
             quivane::test::write_file(temp / "elsewhere", secret);
             ::chmod((temp / "elsewhere").c_str(), 0600);
             fs::create_directories(keyFile.parent_path());
             fs::create_symlink(temp / "elsewhere", keyFile);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp / "config");
        fs::remove_all(temp / "elsewhere");
        c.make();
        auto key = FileOwnerCredential().read();
        ASSERT_FALSE(key) << key->toStdString();
        EXPECT_FALSE(key.error().isEmpty());
        EXPECT_FALSE(key.error().contains(QString::fromStdString(secret)));
    }
}

}  // namespace
}  // namespace quivane::app::platform
