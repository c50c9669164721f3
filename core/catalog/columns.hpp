// Typed reads of result columns for the catalog's read queries, with the SQL layer's wording for values that do not
// fit the record they are read into.
//
// A stored count is a signed SQLite integer, while the engine's records hold counts unsigned: a negative value is
// not clamped but refused, because it means the catalog holds something the engine never wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane::sqlite {

// "Integer <value> out of range at index <index>".
SqliteError integer_out_of_range_error(std::int64_t value, int index);
// "Conversion error from type <type> at index: <index>, <message>".
SqliteError conversion_error(std::string_view type_name, int index, std::string_view message);
// "Invalid column type Null at index: <index>, name: <name>".
SqliteError null_column_error(int index, std::string_view name);

// `value` as unsigned, or the out-of-range error of column `index` when it is negative.
SqlResult<std::uint64_t> checked_unsigned(std::int64_t value, int index);
SqlResult<std::optional<std::uint64_t>> checked_unsigned(std::optional<std::int64_t> value, int index);
// `value` as unsigned 32-bit, or the out-of-range error of column `index` when it does not fit.
SqlResult<std::uint32_t> checked_unsigned32(std::int64_t value, int index);

// The text of a column that must not be NULL; NULL gives the type error naming the column (`name`, as the
// statement calls it).
SqlResult<std::string> column_required_text(const Statement& statement, int index, std::string_view name);

}  // namespace quivane::sqlite
