// C4 identifiers (SMPTE ST 2114): "c4" followed by the SHA-512 digest of the content as 88 base-58 digits.
//
// All functions are pure or stream from the reader they are given; no shared state, callable from any thread.
#pragma once

#include "core/base/errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quivane::asc_mhl::c4 {

inline constexpr std::size_t kIdLength = 90;
inline constexpr std::size_t kReadChunk = 1024 * 1024;
using Digest = std::array<std::uint8_t, 64>;

// Fills the span with the next bytes of the input and returns how many; 0 means the input has ended.
using Reader = std::function<std::expected<std::size_t, IoError>(std::span<std::uint8_t>)>;

// Reads an open file descriptor (interrupted reads are repeated; every other failure is returned).
Reader fd_reader(int fd);

namespace decode_error {
struct InvalidLength {
    std::size_t actual;
};
struct InvalidPrefix {};
struct InvalidCharacter {
    unsigned char character;
    std::size_t index;
};
struct Overflow {};
}  // namespace decode_error

struct C4DecodeError {
    std::variant<decode_error::InvalidLength, decode_error::InvalidPrefix, decode_error::InvalidCharacter,
                 decode_error::Overflow>
        value;
    std::string display() const;
};

// The id of every byte the reader yields, read in 1 MiB chunks. A read error ends the hash with that error.
std::expected<std::string, IoError> hash_reader(const Reader& reader);

// The 90-character id of a SHA-512 digest.
std::string encode_sha512_digest(std::span<const std::uint8_t, 64> digest);

// The 64 digest bytes an id spells.
std::expected<Digest, C4DecodeError> decode_digest(std::string_view text);

// The SHA-512 digest of `bytes`, encoded as an id.
std::string id_of_bytes(std::span<const std::uint8_t> bytes);

// Message forms of raw bytes. A byte as a quoted character literal ('g', '\t', '\''; a byte above 127 as the
// character of that code). Bytes as a double-quoted string: valid UTF-8 copied with \" \\ \t \n \r and control
// characters escaped, every byte of an invalid sequence written as \xNN.
std::string char_literal(unsigned char byte);
std::string debug_string_literal(std::string_view bytes);

}  // namespace quivane::asc_mhl::c4
