/*
 * Tests the integrity check made on files during ingest: an IntegrityInspector is built for a kind
 * chosen from the path's extension, fed the file's bytes in blocks, then asked for a warning given
 * the path, an open descriptor and a file size. Helpers build ISO base media boxes with 32-bit or
 * 64-bit lengths, so the QuickTime and CR3 cases can set out their layouts byte by byte. The tests
 * cover the extension mapping, the head and tail bytes kept across block sizes, the warning for
 * each kind, and what a read error means for MOV compared with CR3.
 */
#include "core/ingest/integrity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;

namespace {

// Writes v as four big-endian bytes, most significant first; for example 512 gives 00 00 02 00.
std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

// The length field counts the 8-byte header as well as the payload, so an mdat box with a 64-byte
// payload begins with a length of 72.
std::string box(std::string_view type, std::string_view payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + std::string(type) + std::string(payload);
}

// A box with a 64-bit length.
std::string large_box(std::string_view type, std::string_view payload) {
    // A size field of 1 marks a 64-bit length after the type, so the header is 16 bytes. The
    // length is written as two big-endian 32-bit halves.
    const std::uint64_t len = payload.size() + 16;
    return be32(1) + std::string(type) + be32(static_cast<std::uint32_t>(len >> 32)) +
           be32(static_cast<std::uint32_t>(len)) + std::string(payload);
}

// Each ftyp payload is a major brand, a minor version and then the compatible brands. Only
// kCrxFtyp has the "crx " major brand, which CR3 files need: the IMG_0002 case fails with the isom
// brand.
const std::string kIsomFtyp = box("ftyp", std::string("isom") + be32(512) + "isommp41");
const std::string kCrxFtyp = box("ftyp", std::string("crx ") + be32(1) + "crx isom");
const std::string kMoov = box("moov", box("mvhd", std::string(100, '\0')));
const std::string kMdat = box("mdat", std::string(64, 'x'));

// Feeds a file's bytes through an inspector in blocks of `block` bytes and asks for its warning.
std::optional<FileWarning> inspect(const test::TempDir& dir, const std::string& relative, const std::string& bytes,
                                   std::size_t block = 7, std::optional<std::uint64_t> size = std::nullopt) {
    // The file is written as well as fed, because warning() is also given a descriptor to that
    // file.
    const auto path = dir / relative;
    test::write_file(path, bytes);
    IntegrityInspector inspector(inspection_kind_for_path(relative));
    // The default block of 7 bytes makes box headers straddle feed calls.
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::size_t n = std::min(block, bytes.size() - at);
        inspector.feed(std::as_bytes(std::span(bytes.data() + at, n)));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A size larger than the bytes written makes the inspector expect data past the real end of
    // the file.
    auto warning = inspector.warning(relative, fd, size.value_or(bytes.size()));
    ::close(fd);
    return warning;
}

}  // namespace

// Only the last extension counts, in any case and after trimming spaces. A name that is only an
// extension, a missing extension or a non-ASCII byte gives None.
TEST(IntegrityKind, ByNormalisedExtension) {
    const std::pair<const char*, InspectionKind> cases[] = {
        {"DCIM/IMG_0001.JPG", InspectionKind::Jpeg},
        {"a.jpeg", InspectionKind::Jpeg},
        {"VID.insp", InspectionKind::Jpeg},
        {"a. jpg", InspectionKind::Jpeg},
        {"a..JPG", InspectionKind::Jpeg},
        {"x.NEF", InspectionKind::RawTiff},
        {"x.arw", InspectionKind::RawTiff},
        {"x.dng", InspectionKind::RawTiff},
        {"x.pef", InspectionKind::RawTiff},
        {"x.CR3", InspectionKind::Cr3},
        {"CLIP/A001C003.MOV", InspectionKind::QuickTime},
        {"x.mp4", InspectionKind::QuickTime},
        {"x.m4v", InspectionKind::QuickTime},
        {"ZOOM0001.WAV", InspectionKind::None},
        {".jpg", InspectionKind::None},
        {"noext", InspectionKind::None},
        {"x.jp\xFFg", InspectionKind::None},
        {"x.cr3.xml", InspectionKind::None},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(inspection_kind_for_path(path), kind) << path;
}

TEST(IntegrityInspector, KeepsFirstAndLast512BytesWhateverTheBlockSize) {
    std::string bytes(2000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    // The sizes test one byte under, at and over the 512-byte window, single bytes, and one block
    // holding the whole file.
    for (std::size_t block : {1u, 100u, 511u, 512u, 513u, 4096u}) {
        IntegrityInspector inspector(InspectionKind::Jpeg);
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            inspector.feed(std::as_bytes(std::span(bytes.data() + at, std::min(block, bytes.size() - at))));
        }
        auto text = [](std::span<const std::byte> s) {
            return std::string(reinterpret_cast<const char*>(s.data()), s.size());
        };
        EXPECT_EQ(text(inspector.head()), bytes.substr(0, 512)) << block;
        EXPECT_EQ(text(inspector.tail()), bytes.substr(bytes.size() - 512)) << block;
        EXPECT_EQ(inspector.size(), bytes.size());
    }
    // For a file under 512 bytes, the head and the tail both hold all of it.
    IntegrityInspector shorter(InspectionKind::Jpeg);
    shorter.feed(std::as_bytes(std::span(bytes.data(), 10)));
    EXPECT_EQ(shorter.head().size(), 10u);
    EXPECT_EQ(shorter.tail().size(), 10u);
}

TEST(IntegrityInspector, WarningTable) {
    test::TempDir dir;
    // A valid JPEG here only needs FF D8 at its start and FF D9 at its end.
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(600, 'j') + "\xFF\xD9";
    const std::string jpeg_detail = "JPEG missing SOI/EOI marker";
    const std::string raw_detail = "RAW/TIFF header invalid or size below 16 bytes";
    const std::string cr3_detail = "CR3 missing Canon crx brand, moov or media data, or has an invalid box structure";
    const std::string mov_detail =
        "MOV/MP4 missing required top-level ftyp or moov atom, or has an invalid box structure";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> detail;  // nullopt: passes
    };
    // Per C0005 and C0006, a leading free box is accepted when the ftyp type starts at byte 31 but
    // not at byte 36. A RAW file needs at least 16 bytes and a matching byte-order mark and magic
    // number, such as "MM\0*" but not "MM*\0".
    const Case cases[] = {
        {"DCIM/IMG_0001.JPG", jpeg, {}},
        {"DCIM/IMG_0002.JPG", jpeg.substr(0, jpeg.size() - 2), jpeg_detail},  // truncated before its end marker
        {"DCIM/IMG_0003.JPG", "\xFF\xD8", jpeg_detail},
        {"DCIM/IMG_0004.JPG", "", jpeg_detail},
        {"DSC_0001.NEF", std::string("II*\0", 4) + std::string(11, 'r'), raw_detail},  // 15 bytes
        {"DSC_0002.NEF", std::string("II*\0", 4) + std::string(12, 'r'), {}},
        {"DSC_0003.ARW", std::string("MM\0*", 4) + std::string(100, 'r'), {}},
        {"DSC_0004.ARW", std::string("MM*\0", 4) + std::string(100, 'r'), raw_detail},
        {"C0001.MP4", kIsomFtyp + kMoov + kMdat, {}},
        {"C0002.MOV", kIsomFtyp + kMoov, {}},                                            // no mdat needed
        {"C0003.MP4", kIsomFtyp + kMdat + be32(0) + "moov" + std::string(20, 'm'), {}},  // last box runs to the end
        {"C0004.MP4", kIsomFtyp + large_box("mdat", std::string(40, 'x')) + kMoov, {}},
        {"C0005.MP4", box("free", std::string(24, '\0')) + kIsomFtyp + kMoov, mov_detail},  // "ftyp" at byte 36
        {"C0006.MP4", box("free", std::string(19, '\0')) + kIsomFtyp + kMoov, {}},          // "ftyp" at byte 31
        {"C0007.MP4", kIsomFtyp + kMoov + kMdat + "abc", mov_detail},                       // boxes end 3 bytes early
        {"C0008.MP4", kIsomFtyp + kMdat, mov_detail},                                       // no moov
        {"C0009.MP4", kIsomFtyp + be32(4) + "moov", mov_detail},                            // box size below 8
        {"C0010.MP4", kIsomFtyp + be32(4096) + "moov", mov_detail},                         // box longer than the file
        {"C0011.MP4", "", mov_detail},
        {"IMG_0001.CR3", kCrxFtyp + kMoov + kMdat, {}},
        {"IMG_0002.CR3", kIsomFtyp + kMoov + kMdat, cr3_detail},           // major brand is not "crx "
        {"IMG_0003.CR3", kCrxFtyp + kMoov + box("mdat", ""), cr3_detail},  // empty media data
        {"IMG_0004.CR3", kCrxFtyp + kMoov, cr3_detail},
        {"IMG_0005.CR3", box("ftyp", std::string("crx ") + be32(1) + "c"), cr3_detail},  // length not a multiple of 4
        {"IMG_0006.CR3", kCrxFtyp + box("moov", "1234567") + kMdat, cr3_detail},         // moov payload below 8 bytes
        {"ZOOM0001.WAV", "garbage", {}},
    };
    for (const auto& c : cases) {
        auto warning = inspect(dir, c.name, c.bytes);
        if (!c.detail) {
            EXPECT_FALSE(warning.has_value()) << c.name << ": " << (warning ? warning->message : "");
            continue;
        }
        ASSERT_TRUE(warning.has_value()) << c.name;
        // The message has the form "integrity_suspect: <path>: <detail>", and the path is kept as
        // given.
        EXPECT_EQ(warning->message, std::string("integrity_suspect: ") + c.name + ": " + *c.detail);
        EXPECT_EQ(warning->path, c.name);
        EXPECT_EQ(warning->reason, FileIssueReason::IntegritySuspect);
    }
}

TEST(IntegrityInspector, QuickTimeReadErrorPassesOnlyWithMoovInTheKeptBytes) {
    test::TempDir dir;
    // The walk is told the file is longer than it is, so reading the next box header hits the end of the file.
    const std::string with_moov = kIsomFtyp + kMoov;
    // A block of 4096 feeds the whole file at once. With 100 bytes claimed past the end, the MOV
    // passes only because its moov is among the kept bytes.
    EXPECT_FALSE(inspect(dir, "A.MOV", with_moov, 4096, with_moov.size() + 100).has_value());
    const std::string without = kIsomFtyp + kMdat;
    EXPECT_TRUE(inspect(dir, "B.MOV", without, 4096, without.size() + 100).has_value());
    // For a CR3 a read error is a failure.
    const std::string cr3 = kCrxFtyp + kMoov + kMdat;
    EXPECT_TRUE(inspect(dir, "C.CR3", cr3, 4096, cr3.size() + 100).has_value());
}
