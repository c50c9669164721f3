// Which hash-list formats a run writes beside its copies.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace quivane {

// One format of list: classic MHL v1.1 lists in ".quivane/mhl", or ASC MHL v2.0 generations in "ascmhl" folders
// with their chain.
enum class HashListFormat : std::uint8_t { Mhl, AscMhl };

// Every format, in the order a run writes them.
inline constexpr std::array<HashListFormat, 2> kHashListFormats{HashListFormat::Mhl, HashListFormat::AscMhl};

// A set of formats; empty writes no list.
class HashListFormats {
public:
    constexpr HashListFormats() = default;
    constexpr HashListFormats(std::initializer_list<HashListFormat> formats) {
        for (const HashListFormat format : formats)
            add(format);
    }

    constexpr void add(HashListFormat format) { bits_ |= bit(format); }
    constexpr bool contains(HashListFormat format) const { return (bits_ & bit(format)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool operator==(const HashListFormats&) const = default;

private:
    static constexpr unsigned bit(HashListFormat format) { return 1U << static_cast<unsigned>(format); }
    unsigned bits_ = 0;
};

}  // namespace quivane
