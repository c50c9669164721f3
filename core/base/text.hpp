// Text helpers every floor shares: UTF-8 checks and lossy rendering, case folding, the checksum's hex form and
// the one JSON string escaper of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quivane {

// Renders a path for a message as escaped_name_text does: a byte that is not UTF-8, a control character (a line feed
// in a name) and an invisible mark (one that reorders text, or shows nothing) are written as escapes, so a message
// is one line showing the path's bytes in their order.
std::string path_display(const std::filesystem::path& path);
// The same for raw bytes.
std::string lossy_utf8(std::string_view bytes);
// A file's name or relative path as the text formats the engine writes carry it (JSON, the catalog's issue lists,
// and from them CSV and reports): unchanged when it is valid UTF-8 free of control characters and of invisible
// marks; otherwise each byte that is not part of valid UTF-8, and each byte of a control character (U+0000 to
// U+001F, U+007F, U+0080 to U+009F), of the noncharacters U+FFFE and U+FFFF, of a reordering mark (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) or of an invisible format character (U+00AD, U+200B to U+200D,
// U+2060, U+FEFF; "zw" U+200B "sp.JPG" would read as "zwsp.JPG"), is written as a backslash, "x" and two
// lower-case hexadecimal digits (byte 0xFF as \xff, a line feed as \x0a, U+0085 as \xc2\x85). A backslash that would
// read as such an escape (one followed by "x" and two lower-case hexadecimal digits) is written \x5c, so two
// different names never give one text and name_bytes_from_escaped_text gives the bytes back; any other backslash
// stays. The result is valid UTF-8 without control characters. The file itself keeps its exact bytes; this is only
// how text shows it.
std::string escaped_name_text(std::string_view bytes);
// Whether escaped_name_text changes `bytes`.
bool name_needs_escaping(std::string_view bytes);
// The same name as hash lists (XML 1.0 documents) carry it, for readers that take a listed name literally as the
// file's name: a name XML can hold (the tab, line feed and carriage return included, which the list's writer makes
// character references, U+007F, the C1 controls, the invisible marks and backslashes) is written exactly as it
// is. Only a name holding what XML cannot hold (other C0 controls, U+FFFE, U+FFFF, bytes that are not UTF-8) is
// escaped, as above (a backslash in it that would read as an escape is \x5c). `taken`, when given, tells whether a
// text is the real name of another entry in the name's folder: an escaped form never is, more of its leading
// characters being escaped until it is no entry's name (name_bytes_from_escaped_text still gives its bytes).
std::string hash_list_name_text(std::string_view bytes, const std::function<bool(std::string_view)>& taken = {});
// The same text appended to `out`.
void append_hash_list_name_text(std::string& out, std::string_view bytes,
                                const std::function<bool(std::string_view)>& taken = {});
// The bytes of a name from its escaped text: each "\x" followed by two lower-case hexadecimal digits becomes that
// byte, everything else is kept. The inverse of escaped_name_text, and of hash_list_name_text for a name it escaped.
std::string name_bytes_from_escaped_text(std::string_view text);
// Text read from a card's files or a tool's output about them (camera model, serial, lens, codec, clip metadata),
// made safe to store and show: the escaped form of escaped_name_text, its invisible marks escaped as well, cut to
// at most `max_characters` characters (an escape counts as its four) and ending in "…" when cut; never an escape
// cut in half.
inline constexpr std::size_t kMetadataTextMaxCharacters = 256;
std::string bounded_metadata_text(std::string_view text, std::size_t max_characters = kMetadataTextMaxCharacters);
bool is_valid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence starting at bytes[i] (i < size), or 0 when the bytes there are not valid UTF-8.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// Appends the UTF-8 encoding of the code point `c`.
void append_utf8(std::string& out, char32_t c);
// `text` without leading and trailing characters of the Unicode White_Space property; `text` should be UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);
// Equality with ASCII letters folded; other bytes compare exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
// `bytes` as a drive that folds letter case (exFAT, FAT32, NTFS) compares them: every letter upper-cased and then
// lower-cased by the C library's Unicode mapping (ASCII letters only where that mapping is not available), bytes that
// are not UTF-8 kept, so letters a drive folds either way ("σ" and "ς" both upper-case to "Σ") share one text.
std::string case_folded(std::string_view bytes);
// The same text appended to `out`.
void append_case_folded(std::string& out, std::string_view bytes);
// An XXH64 value as the engine writes checksums: 16 lower-case hexadecimal digits, zero-padded.
std::string xxh64_hex(std::uint64_t value);
// A byte count as a size in the engine's messages, in decimal units as a file manager shows them: below 1000 the
// bytes themselves ("0 bytes", "1 byte", "200 bytes"), then whole kilobytes, megabytes with one decimal, gigabytes
// and terabytes with two, each rounded half up and without trailing zeros ("98.3 MB", "1 MB", "1.25 GB").
std::string byte_size_text(std::uint64_t bytes);
// How much of a text a JSON string escapes besides the quote and the backslash.
enum class JsonEscapes : std::uint8_t {
    // Every C0 and C1 control and DEL: \t \n \r short, the others as \u00XX. The issue lists kept in the catalog.
    Controls,
    // Only the C0 controls JSON requires, with the short forms \b \f \n \r \t. The bridge's replies and events.
    Required,
};
// Appends `text` as the inside of a JSON string; its bytes are copied as they are apart from the escapes.
void push_json_string_content(std::string& out, std::string_view text, JsonEscapes escapes = JsonEscapes::Controls);

}  // namespace quivane
