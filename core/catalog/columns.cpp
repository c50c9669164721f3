/*
 * Builds the SQL layer's type-mismatch errors and checks signed column integers before they are
 * narrowed into unsigned record fields. Every error carries SQLITE_MISMATCH and names the column
 * index, so a bad stored value is reported the same way wherever it is read.
 */
#include "core/catalog/columns.hpp"

#include <sqlite3.h>

#include <limits>

namespace quivane::sqlite {

SqliteError integer_out_of_range_error(std::int64_t value, int index) {
    return SqliteError{SQLITE_MISMATCH,
                       "Integer " + std::to_string(value) + " out of range at index " + std::to_string(index)};
}

SqliteError conversion_error(std::string_view type_name, int index, std::string_view message) {
    return SqliteError{SQLITE_MISMATCH, "Conversion error from type " + std::string(type_name) +
                                            " at index: " + std::to_string(index) + ", " + std::string(message)};
}

SqliteError null_column_error(int index, std::string_view name) {
    return SqliteError{SQLITE_MISMATCH,
                       "Invalid column type Null at index: " + std::to_string(index) + ", name: " + std::string(name)};
}

SqlResult<std::uint64_t> checked_unsigned(std::int64_t value, int index) {
    // Only the lower bound is checked, since every non-negative int64 fits in uint64; -1 gives
    // "Integer -1 out of range at index <index>".
    if (value < 0) return std::unexpected(integer_out_of_range_error(value, index));
    return static_cast<std::uint64_t>(value);
}

SqlResult<std::optional<std::uint64_t>> checked_unsigned(std::optional<std::int64_t> value, int index) {
    // A NULL column stays none rather than an error; only a present negative value fails.
    if (!value) return std::optional<std::uint64_t>{};
    auto v = checked_unsigned(*value, index);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint64_t>{*v};
}

SqlResult<std::uint32_t> checked_unsigned32(std::int64_t value, int index) {
    // Both ends are checked: -1 and 4294967296 are refused, 0 and 4294967295 are kept.
    if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::unexpected(integer_out_of_range_error(value, index));
    }
    return static_cast<std::uint32_t>(value);
}

SqlResult<std::string> column_required_text(const Statement& statement, int index, std::string_view name) {
    // A NULL is reported with the column's name before any text is read.
    if (statement.column_is_null(index)) return std::unexpected(null_column_error(index, name));
    return statement.column_text(index);
}

}  // namespace quivane::sqlite
