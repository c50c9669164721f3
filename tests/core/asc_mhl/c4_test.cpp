/*
 * Tests the C4 id: a SHA-512 digest written as "c4" plus 88 digits, 90 characters in all. Bytes
 * are hashed from memory, from a reader handing out chunks, or from a file descriptor, and each
 * route must give the same id. Ids are decoded back to digests, and malformed text yields an error
 * whose displayed message names the fault. A reader's failure ends the hash with that I/O error.
 */
#include "core/asc_mhl/c4.hpp"

#include "core/base/errors.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace quivane;
using namespace quivane::asc_mhl;

namespace {

// The id of zero bytes of input: the first test hashes an empty reader to it and decodes it to the
// SHA-512 of "".
constexpr std::string_view kEmptyId =
    "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT";

c4::Digest sha512_of(std::string_view bytes) {
    c4::Digest d{};
    SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

// A reader over memory that hands out at most `step` bytes per call.
c4::Reader memory_reader(const std::string& data, std::size_t step) {
    auto pos = std::make_shared<std::size_t>(0);
    // The lambda is not mutable, so it cannot change a position captured by value; the shared
    // pointer lets it advance. `data` is held by reference and must outlive the reader.
    return [&data, step, pos](std::span<std::uint8_t> buf) -> std::expected<std::size_t, IoError> {
        // Reads are capped by the step, the buffer and what is left: 10 bytes with step 4 come out
        // as 4, 4, 2, then 0 from every later call.
        const std::size_t n = std::min({step, buf.size(), data.size() - *pos});
        std::copy_n(data.data() + *pos, n, buf.data());
        *pos += n;
        return n;
    };
}

}  // namespace

TEST(C4, EmptyInputHasTheStandardIdAndDecodesToItsDigest) {
    const std::string empty;
    auto id = c4::hash_reader(memory_reader(empty, 1));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, kEmptyId);
    EXPECT_EQ(id->size(), 90u);

    auto digest = c4::decode_digest(kEmptyId);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, sha512_of(""));
    EXPECT_EQ(c4::encode_sha512_digest(*digest), kEmptyId);
}

TEST(C4, EncodingPadsWithOnesAndRoundTripsTheExtremes) {
    c4::Digest zero{};
    // A zero digest still takes all 88 digits, each '1', so '1' is the digit for zero and pads the
    // id to its fixed length.
    EXPECT_EQ(c4::encode_sha512_digest(zero), "c4" + std::string(88, '1'));
    auto back = c4::decode_digest("c4" + std::string(88, '1'));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, zero);

    c4::Digest one{};
    // Byte 63 is the least significant: setting it to 1 changes only the last digit, to '2'.
    one[63] = 1;
    EXPECT_EQ(c4::encode_sha512_digest(one), "c4" + std::string(87, '1') + "2");

    // All 0xFF is the largest digest, so the round trip shows 88 digits are enough for it.
    c4::Digest max;
    max.fill(0xFF);
    const std::string max_id = c4::encode_sha512_digest(max);
    ASSERT_EQ(max_id.size(), 90u);
    auto decoded = c4::decode_digest(max_id);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, max);
}

TEST(C4, StreamedInputInOddChunksAndFromAFileGivesTheIdOfAllBytes) {
    // 3 MiB plus 17 bytes, not a multiple of the 4093-byte chunks, so the last read is short.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) % 251);
    const std::string expected = c4::encode_sha512_digest(sha512_of(data));
    EXPECT_EQ(c4::id_of_bytes({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}), expected);

    auto chunked = c4::hash_reader(memory_reader(data, 4093));
    ASSERT_TRUE(chunked.has_value());
    EXPECT_EQ(*chunked, expected);

    test::TempDir dir;
    test::write_file(dir / "big.bin", data);
    const int fd = ::open((dir / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto from_file = c4::hash_reader(c4::fd_reader(fd));
    ::close(fd);
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, expected);
}

TEST(C4, ReaderErrorEndsTheHash) {
    int calls = 0;
    c4::Reader failing = [&calls](std::span<std::uint8_t> buf) -> std::expected<std::size_t, IoError> {
        // The first call yields one byte and the second fails, so a partial read must not produce
        // an id.
        if (++calls == 1) {
            buf[0] = 'x';
            return 1;
        }
        return std::unexpected(IoError::from_errno(EIO));
    };
    auto id = c4::hash_reader(failing);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().os_code, EIO);
}

TEST(C4, DecodeErrorsNameTheFault) {
    const std::string digits(kEmptyId.substr(2));
    // The replacement overwrites bytes in place, so a two-byte character still leaves 90 bytes and
    // reaches the character check, not the length check.
    auto with_digit_at = [&](std::size_t offset, std::string_view replacement) {
        std::string text(kEmptyId);
        text.replace(offset, replacement.size(), replacement);
        return text;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {std::string(kEmptyId.substr(0, 89)), "invalid C4 digest length 89; expected 90"},
        {std::string(kEmptyId) + "1", "invalid C4 digest length 91; expected 90"},
        {"C4" + digits, "invalid C4 digest prefix"},
        {"c5" + digits, "invalid C4 digest prefix"},
        {with_digit_at(2, "0"), "invalid C4 digest character '0' at byte 2"},
        {with_digit_at(2, "O"), "invalid C4 digest character 'O' at byte 2"},
        {with_digit_at(40, "I"), "invalid C4 digest character 'I' at byte 40"},
        {with_digit_at(89, "l"), "invalid C4 digest character 'l' at byte 89"},
        {with_digit_at(10, "\t"), "invalid C4 digest character '\\t' at byte 10"},
        // A two-byte UTF-8 character fails at its first byte, shown as the character of that byte's code.
        {with_digit_at(10, "\xC3\xA9"), "invalid C4 digest character '\xC3\x83' at byte 10"},
        {"c4" + std::string(88, 'z'), "C4 digest does not fit in 64 bytes"},
    };
    for (const Case& c : cases) {
        // Keeps the table consistent: only texts whose length is not 90 expect a length message.
        ASSERT_EQ(c.text.size() == 90, c.message.find("length") == std::string::npos) << c.text;
        auto decoded = c4::decode_digest(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().display(), c.message);
    }
}
