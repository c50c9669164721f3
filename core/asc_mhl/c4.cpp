/*
 * Computes C4 ids: the SHA-512 digest of content from OpenSSL's EVP interface, read as a 512-bit
 * big-endian number and written after "c4" as exactly 88 base-58 digits. decode_digest runs the
 * same arithmetic backwards and rejects a wrong length, prefix, digit or a value too large for 64
 * bytes. hash_reader streams its input in fixed chunks, while id_of_bytes hashes memory it is
 * given. The remaining functions render raw bytes as quoted literals for error messages.
 */
#include "core/asc_mhl/c4.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::asc_mhl::c4 {

namespace {

// 58 digits: 1 to 9 and the letters without I, O and l; a character's position is its digit value.
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// 58^87 < 2^512 ≤ 58^88, so 88 is the fewest base-58 digits that hold any 64-byte digest; with
// "c4" that makes kIdLength 90.
constexpr std::size_t kDigits = 88;

// "\u{7f}": a character code in lowercase hexadecimal.
std::string unicode_escape(unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    return buf;
}

// "\xE9": one byte of an invalid UTF-8 sequence.
std::string byte_escape(unsigned char byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    return buf;
}

// One ASCII character inside a quoted literal: the common escapes, the quote and backslash escaped, other
// control characters as a Unicode escape.
void append_escaped_ascii(std::string& out, unsigned char c, char quote) {
    switch (c) {
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\0':
            out += "\\0";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    // Only the quote of the surrounding literal is escaped, so a double quote inside a char
    // literal stays plain.
    if (c == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += quote;
    } else if (c < 0x20 || c == 0x7F) {
        out += unicode_escape(c);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

int digit_value(unsigned char c) {
    const auto pos = kAlphabet.find(static_cast<char>(c));
    // Characters outside the alphabet, such as '0', 'O', 'I' or 'l', give -1.
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// SHA-512 through the EVP interface; the context is freed on every path.
class Sha512 {
public:
    Sha512() : ctx_(EVP_MD_CTX_new()) {
        // A failure at any step clears ok_; later updates are skipped and finish reports the error
        // instead of a digest.
        ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_.get(), EVP_sha512(), nullptr) == 1;
    }
    void update(std::span<const std::uint8_t> bytes) {
        if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
    }
    // An OpenSSL failure here means the library itself is unusable (allocation failure); it is reported as an
    // I/O failure of the hash rather than as a wrong digest.
    std::expected<Digest, IoError> finish() {
        Digest out{};
        unsigned int len = 0;
        // A length other than 64 is treated as a failure too, so a partly filled digest is never
        // returned.
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1 || len != out.size()) {
            return std::unexpected(IoError::custom("SHA-512 computation failed"));
        }
        return out;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
    bool ok_ = false;
};

}  // namespace

Reader fd_reader(int fd) {
    // The reader captures the descriptor by value and never closes it; the caller keeps it open
    // while the reader is used.
    return [fd](std::span<std::uint8_t> buf) -> std::expected<std::size_t, IoError> {
        auto n = platform::file_io().read(fd, buf.data(), buf.size());
        if (!n) return std::unexpected(IoError::from_errno(n.error()));
        return *n;
    };
}

std::string C4DecodeError::display() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, decode_error::InvalidLength>) {
                return "invalid C4 digest length " + std::to_string(e.actual) + "; expected 90";
            } else if constexpr (std::is_same_v<T, decode_error::InvalidPrefix>) {
                return "invalid C4 digest prefix";
            } else if constexpr (std::is_same_v<T, decode_error::InvalidCharacter>) {
                return "invalid C4 digest character " + char_literal(e.character) + " at byte " +
                       std::to_string(e.index);
            } else {
                return "C4 digest does not fit in 64 bytes";
            }
        },
        value);
}

std::expected<std::string, IoError> hash_reader(const Reader& reader) {
    Sha512 sha;
    // The 1 MiB buffer is on the heap, not the thread's stack.
    auto buffer = std::make_unique<std::uint8_t[]>(kReadChunk);
    for (;;) {
        auto n = reader(std::span<std::uint8_t>(buffer.get(), kReadChunk));
        if (!n) return std::unexpected(n.error());
        // A read of 0 bytes ends the input; the digest covers everything read before it.
        if (*n == 0) break;
        sha.update(std::span<const std::uint8_t>(buffer.get(), *n));
    }
    auto digest = sha.finish();
    if (!digest) return std::unexpected(digest.error());
    return encode_sha512_digest(*digest);
}

std::string id_of_bytes(std::span<const std::uint8_t> bytes) {
    Sha512 sha;
    sha.update(bytes);
    auto digest = sha.finish();
    // Hashing memory fails only when OpenSSL cannot allocate its context: handled like any other allocation
    // failure (the process stops) rather than returning a digest that would be silently wrong.
    if (!digest) std::abort();
    return encode_sha512_digest(*digest);
}

std::string encode_sha512_digest(std::span<const std::uint8_t, 64> digest) {
    // The division below consumes the number in place, so it works on a copy of the digest.
    std::array<std::uint8_t, 64> number{};
    std::copy(digest.begin(), digest.end(), number.begin());
    std::string reversed;
    reversed.reserve(kDigits);
    auto is_zero = [&] { return std::all_of(number.begin(), number.end(), [](std::uint8_t b) { return b == 0; }); };
    // Each pass divides the big-endian number by 58 from its top byte down; the final remainder is
    // the least significant digit, so digits come out in reverse. A number of 59 gives 59 = 1·58 +
    // 1, digit '2', then 1 = 0·58 + 1, digit '2' again: "22".
    while (!is_zero()) {
        unsigned remainder = 0;
        for (auto& byte : number) {
            const unsigned value = remainder * 256 + byte;
            byte = static_cast<std::uint8_t>(value / 58);
            remainder = value % 58;
        }
        reversed.push_back(kAlphabet[remainder]);
    }
    std::string out = "c4";
    // Leading zero digits are written as '1', the digit of value 0, so every id is exactly 90
    // characters: the "22" above is preceded by 86 '1's.
    out.append(kDigits - reversed.size(), '1');
    out.append(reversed.rbegin(), reversed.rend());
    return out;
}

std::expected<Digest, C4DecodeError> decode_digest(std::string_view text) {
    if (text.size() != kIdLength) return std::unexpected(C4DecodeError{decode_error::InvalidLength{text.size()}});
    if (text.substr(0, 2) != "c4") return std::unexpected(C4DecodeError{decode_error::InvalidPrefix{}});
    Digest number{};
    // Each digit multiplies the number by 58 and adds the digit, carrying from the lowest byte
    // upwards; a carry left over past the top byte means the value exceeds 64 bytes, which 88
    // digits can express since 58^88 > 2^512.
    for (std::size_t i = 2; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int value = digit_value(byte);
        // The reported index counts the "c4" prefix, so the first digit is byte 2.
        if (value < 0) return std::unexpected(C4DecodeError{decode_error::InvalidCharacter{byte, i}});
        unsigned carry = static_cast<unsigned>(value);
        for (auto it = number.rbegin(); it != number.rend(); ++it) {
            // At most 255·58 + 57 = 14847, well within unsigned.
            const unsigned v = static_cast<unsigned>(*it) * 58 + carry;
            *it = static_cast<std::uint8_t>(v & 0xFF);
            carry = v >> 8;
        }
        if (carry != 0) return std::unexpected(C4DecodeError{decode_error::Overflow{}});
    }
    return number;
}

std::string char_literal(unsigned char byte) {
    std::string out = "'";
    if (byte < 0x80) {
        append_escaped_ascii(out, byte, '\'');
    } else if (byte <= 0xA0 || byte == 0xAD) {
        // C1 controls, the no-break space and the soft hyphen are not printable: shown as a Unicode escape.
        out += unicode_escape(byte);
    } else {
        // Bytes 0xA1 to 0xFF are written as the two-byte UTF-8 form of the code point with that
        // value: 0xE9 becomes 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    out += "'";
    return out;
}

std::string debug_string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            append_escaped_ascii(out, c, '"');
            ++i;
            continue;
        }
        // A length above 1 is copied as a whole character; otherwise only the lead byte is escaped
        // and scanning resumes at the very next byte.
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len > 1) {
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // C1 controls (U+0080..U+009F) are not printable and are escaped like the C0 ones.
            if (c == 0xC2 && c1 < 0xA0) {
                out += unicode_escape(c1);
            } else {
                out.append(bytes.substr(i, len));
            }
            i += len;
        } else {
            out += byte_escape(c);
            ++i;
        }
    }
    out += "\"";
    return out;
}

}  // namespace quivane::asc_mhl::c4
