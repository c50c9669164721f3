/*
 * Checks the store that keeps one report logo in a folder and gathers the branding printed on
 * exported reports. installLogo copies a PNG or JPEG into the folder under a fixed name chosen by
 * the source's extension, refuses other types, files over the cap and undecodable content, and
 * replaces any earlier logo. loadLogo and removeLogo accept only those two fixed names, and only
 * inside the folder. brandingForExport reads the company name, the project info and the logo
 * filename from a defaults store. It yields nothing when none of them leads to a value, and both
 * normalisers trim values and turn line breaks into spaces. The helpers make real picture bytes in
 * memory and list a folder in a stable order.
 */
#include "app/reports/report_branding.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/waiting_pipe.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;
using Error = ReportBrandingStoreError;

namespace {

// Encodes a real 4x3 picture in the given Qt format, so a decoded logo can be checked by its size.
// A second colour keeps the JPEG's bytes apart from the PNG's in the byte-for-byte checks.
std::string imageBytes(const char* format, QColor color = Qt::red) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// Sorted so that comparing with an expected vector does not depend on the order the directory
// yields its entries.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ReportBrandingStore, InstallsPngAndJpegUnderTheirNamesWithTheirBytes) {
    quivane::test::TempDir dir("quivane-branding");
    // The folder does not exist yet; the first install has to create it, including the missing
    // parent.
    const fs::path folder = dir / "share/Quivane";
    const ReportBrandingStore store(q(folder));
    const std::string png = imageBytes("PNG");
    const std::string jpeg = imageBytes("JPEG", Qt::blue);
    // The upper-case extensions show that the type is matched without regard to case, while the
    // stored name is always lower case.
    quivane::test::write_file(dir / "in/Logo.PNG", png);
    quivane::test::write_file(dir / "in/photo.JPEG", jpeg);
    // Text under a .png name: it passes the extension check, so only decoding can refuse it.
    quivane::test::write_file(dir / "in/notes.png", "just some text, no picture");

    ASSERT_EQ(store.installLogo(q(dir / "in/Logo.PNG")), QStringLiteral("report-logo.png")) << "the folder is made";
    EXPECT_EQ(quivane::test::read_file(folder / "report-logo.png"), png);
    ASSERT_TRUE(store.loadLogo(QStringLiteral("report-logo.png")));
    EXPECT_EQ(store.loadLogo(QStringLiteral("report-logo.png"))->size(), QSize(4, 3));

    // A text named .png is no picture: the logo already there stays byte for byte.
    EXPECT_EQ(store.installLogo(q(dir / "in/notes.png")), std::unexpected(Error::invalidImage));
    EXPECT_EQ(quivane::test::read_file(folder / "report-logo.png"), png);
    // A source that does not exist is reported as invalidImage, the same as one that cannot be
    // decoded.
    EXPECT_EQ(store.installLogo(q(dir / "in/missing.png")), std::unexpected(Error::invalidImage));

    // A JPEG over the PNG leaves only the JPEG, its bytes unchanged.
    ASSERT_EQ(store.installLogo(q(dir / "in/photo.JPEG")), QStringLiteral("report-logo.jpg"));
    // Installing under the other extension removes the earlier logo, so the folder never holds
    // both names.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"report-logo.jpg"});
    EXPECT_EQ(quivane::test::read_file(folder / "report-logo.jpg"), jpeg);
    EXPECT_FALSE(store.loadLogo(QStringLiteral("report-logo.png")));
    EXPECT_TRUE(store.loadLogo(QStringLiteral("report-logo.jpg")));

    // The name follows the extension, whatever picture the file holds.
    quivane::test::write_file(dir / "in/jpeg-inside.png", jpeg);
    ASSERT_EQ(store.installLogo(q(dir / "in/jpeg-inside.png")), QStringLiteral("report-logo.png"));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"report-logo.png"});
    EXPECT_TRUE(store.loadLogo(QStringLiteral("report-logo.png")));
}

TEST(ReportBrandingStore, RefusesOtherTypesOversizedFilesAndAFolderItCannotMake) {
    quivane::test::TempDir dir("quivane-branding");
    const std::string png = imageBytes("PNG");
    // Every file holds valid PNG bytes, so any refusal here comes from the name alone: other
    // types, no extension, a trailing .txt, and a dotted folder above an extensionless file.
    for (const char* name : {"logo.gif", "logo.tiff", "logo", "logo.png.txt", "archive.d/logo"}) {
        quivane::test::write_file(dir / "in" / name, png);
        EXPECT_EQ(ReportBrandingStore(q(dir / "Quivane")).installLogo(q(dir / "in" / name)),
                  std::unexpected(Error::unsupportedFileType))
            << name;
    }
    EXPECT_FALSE(fs::exists(dir / "Quivane")) << "nothing written for an unsupported type";

    // Larger than the cap: refused before it is read.
    quivane::test::write_file(dir / "in/huge.png", png);
    // Pads the file to one byte over kMaxLogoBytes. The result is invalidImage, the same error as
    // a file that cannot be decoded.
    fs::resize_file(dir / "in/huge.png", ReportBrandingStore::kMaxLogoBytes + 1);
    EXPECT_EQ(ReportBrandingStore(q(dir / "Quivane")).installLogo(q(dir / "in/huge.png")),
              std::unexpected(Error::invalidImage));

    // A file where the folder belongs: the logo cannot be stored.
    quivane::test::write_file(dir / "in/logo.png", png);
    quivane::test::write_file(dir / "blocked", "a file, not a folder");
    EXPECT_EQ(ReportBrandingStore(q(dir / "blocked")).installLogo(q(dir / "in/logo.png")),
              std::unexpected(Error::couldNotStore));
    EXPECT_EQ(ReportBrandingStore(q(dir / "blocked/Quivane")).installLogo(q(dir / "in/logo.png")),
              std::unexpected(Error::couldNotStore));
    EXPECT_EQ(quivane::test::read_file(dir / "blocked"), "a file, not a folder");
}

TEST(ReportBrandingStore, LoadsAndRemovesOnlyTheTwoNames) {
    quivane::test::TempDir dir("quivane-branding");
    const fs::path folder = dir / "Quivane";
    const ReportBrandingStore store(q(folder));
    const std::string png = imageBytes("PNG");
    // Near misses of the allowed name inside the folder (upper case, .gif, a trailing space), plus
    // the real name one level up, outside the folder.
    for (const char* name : {"REPORT-LOGO.PNG", "report-logo.gif", "report-logo.png "})
        quivane::test::write_file(folder / name, png);
    quivane::test::write_file(dir / "report-logo.png", png);

    for (const std::optional<QString>& name :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("REPORT-LOGO.PNG")),
          std::optional<QString>(QStringLiteral("../report-logo.png")),
          std::optional<QString>(QStringLiteral("report-logo.gif")),
          std::optional<QString>(QStringLiteral("report-logo.png ")),
          std::optional<QString>(QStringLiteral("report-logo.png"))}) {
        // All six fail: no name; the near misses; a path leading out of the folder; and even the
        // exact name, because no such file exists inside the folder itself.
        EXPECT_FALSE(store.loadLogo(name)) << name.value_or(QStringLiteral("(none)")).toStdString();
    }

    // Removing an allowed name with no file behind it succeeds, so clearing a logo twice is not an
    // error.
    EXPECT_EQ(store.removeLogo(QStringLiteral("report-logo.png")), (std::expected<void, Error>{}))
        << "no file: no error";
    EXPECT_EQ(store.removeLogo(QStringLiteral("REPORT-LOGO.PNG")), std::unexpected(Error::invalidStoredFilename));
    EXPECT_EQ(store.removeLogo(QStringLiteral("../report-logo.png")), std::unexpected(Error::invalidStoredFilename));
    EXPECT_TRUE(fs::exists(folder / "REPORT-LOGO.PNG"));
    EXPECT_TRUE(fs::exists(dir / "report-logo.png"));

    quivane::test::write_file(folder / "report-logo.jpg", imageBytes("JPEG"));
    EXPECT_EQ(store.removeLogo(QStringLiteral("report-logo.jpg")), (std::expected<void, Error>{}));
    EXPECT_FALSE(fs::exists(folder / "report-logo.jpg"));
}

// A FIFO under the logo's name is no logo, in Settings and in an export alike, and neither waits on it for a writer.
TEST(ReportBrandingStore, AFifoUnderTheLogosNameIsNoLogoAndIsNeverWaitedOn) {
    quivane::test::TempDir dir("quivane-branding");
    const fs::path folder = dir / "Quivane";
    fs::create_directories(folder);
    const fs::path fifo = folder / "report-logo.png";
    // A FIFO opened for reading blocks until some writer opens it, so the store must not open this
    // entry as an ordinary file.
    ASSERT_TRUE(quivane::test::make_pipe(fifo));
    const ReportBrandingStore store(q(folder));
    app::test::FakeDefaultsStore defaults;
    defaults.setValue(QString(settings::keys::ReportBrandingLogoFilename), QStringLiteral("report-logo.png"));
    defaults.setValue(QString(settings::keys::ReportBrandingCompanyName), QStringLiteral("North Films"));
    {
        quivane::test::PipeWatchdog watchdog(fifo);
        EXPECT_FALSE(store.loadLogo(QStringLiteral("report-logo.png")));
        // Branding is still returned because the company name is set; only the logo is dropped.
        const auto branding = store.brandingForExport(defaults);
        ASSERT_TRUE(branding);
        EXPECT_EQ(branding->companyName, QStringLiteral("North Films"));
        EXPECT_FALSE(branding->logo);
    }
    // symlink_status confirms the FIFO itself is still there: it was neither removed nor replaced.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

TEST(ReportBrandingStore, BrandingForExportAndTheNormaliser) {
    quivane::test::TempDir dir("quivane-branding");
    const ReportBrandingStore store(q(dir / "Quivane"));
    app::test::FakeDefaultsStore defaults;
    namespace keys = settings::keys;

    // With no key set, brandingForExport yields nothing at all rather than an empty branding.
    EXPECT_FALSE(store.brandingForExport(defaults)) << "every key absent";
    defaults.setValue(QString(keys::ReportBrandingLogoFilename), QStringLiteral("report-logo.png"));
    // A logo key whose file is missing counts as unset, so on its own it still yields no branding.
    EXPECT_FALSE(store.brandingForExport(defaults)) << "a logo key whose file is gone";
    // Trimmed, with the inner line feed turned into a single space; this one field is enough to
    // make a branding.
    defaults.setValue(QString(keys::ReportProjectInfoDirector), QStringLiteral("  Jane\nDoe  "));
    const auto director = store.brandingForExport(defaults);
    ASSERT_TRUE(director);
    ReportProjectInfo onlyDirector;
    onlyDirector.director = QStringLiteral("Jane Doe");
    EXPECT_EQ(director->projectInfo, onlyDirector);
    EXPECT_FALSE(director->companyName);
    EXPECT_FALSE(director->logo);

    quivane::test::write_file(dir / "in/logo.png", imageBytes("PNG"));
    ASSERT_TRUE(store.installLogo(q(dir / "in/logo.png")));
    defaults.setValue(QString(keys::ReportBrandingCompanyName), QStringLiteral("\tNorth\r\nFilms "));
    defaults.remove(QString(keys::ReportProjectInfoDirector));
    const auto full = store.brandingForExport(defaults);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->companyName, QStringLiteral("North  Films"));
    ASSERT_TRUE(full->logo);
    EXPECT_EQ(full->logo->size(), QSize(4, 3));
    EXPECT_EQ(full->projectInfo, ReportProjectInfo{});

    // Absent, empty and whitespace-only inputs (U+2028 included) all give nothing. U+2028, U+0085,
    // vertical tab and form feed each become one space, runs of inner spaces are kept, and outer
    // line breaks are trimmed.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {std::nullopt, std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral(" \t\r\n \u2028 "), std::nullopt},
        {QStringLiteral("two\r\nwords"), QStringLiteral("two  words")},
        {QStringLiteral("a\u2028b\u0085c\u000bd\u000ce"), QStringLiteral("a b c d e")},
        {QStringLiteral("  keeps   inner  runs  "), QStringLiteral("keeps   inner  runs")},
        {QStringLiteral("\nline\n"), QStringLiteral("line")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ReportProjectInfo::normalizedValue(input), expected)
            << input.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_EQ(ReportBranding::normalizedCompanyName(QStringLiteral(" A\r\nB ")), QStringLiteral("A  B"));
}
