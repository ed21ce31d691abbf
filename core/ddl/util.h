// Small pure functions the statement writers, checks and catalog readers of
// every dialect share: pairing loaded and edited elements, referential
// actions, the tests of default texts, and the MySQL row-size estimate.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/table_def.h"

namespace quarn::core::ddl {

using RenameMap = std::map<std::string, std::string, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// Loaded column name -> edited name, for every edited column that continues
// a loaded one (unchanged names included).
RenameMap column_rename_map(std::span<const ColumnDef> loaded, std::span<const ColumnDef> edited);

// Same kind, method (ASCII case ignored), parts (columns through the
// renames, trimmed expressions, direction, where NULLs sort, trimmed
// collation and operator class), included columns (through the renames) and
// trimmed condition; names, comments, visibility and prefix lengths are not
// compared.
bool index_unchanged(const IndexDef& loaded, const IndexDef& edited, const RenameMap& renames);

// Same name, columns (through the renames), referenced table (ASCII case
// ignored), referenced columns and actions as fk_action_text_mysql reads
// them.
bool fk_unchanged(const ForeignKeyDef& loaded, const ForeignKeyDef& edited,
                  const RenameMap& renames, bool restrict_is_no_action);

// True when one of the names, after its rename (if any), is among the
// changed columns; the index or key on them must then be written again
// around the change. Names compare exactly.
bool uses_changed_column(const NameSet& changed, const RenameMap& renames,
                         std::span<const std::string> columns);

// True when some index starts with exactly these columns as plain parts
// (ASCII case ignored), as a foreign key on them needs; with no columns,
// true when any index exists.
bool index_covers_columns(std::span<const std::string> columns, std::span<const IndexDef> indexes);

// The action as statements write it: trimmed, upper-cased, "_" as a space;
// the empty text reads as "NO ACTION".
std::string fk_action_text(std::string_view action);

// fk_action_text, with RESTRICT read as NO ACTION when the flag is set.
std::string fk_action_text_mysql(bool restrict_is_no_action, std::string_view action);

// The SQL Server keyword: fk_action_text with RESTRICT as NO ACTION.
std::string mssql_fk_action_keyword(std::string_view action);

// The MySQL keyword: upper-cased, the empty text read as RESTRICT.
std::string mysql_fk_action_keyword(std::string_view action);

// An optionally signed decimal (digits with at most one point) after
// trimming: at most one sign and at least one digit.
bool is_numeric_literal(std::string_view text);

// A trimmed, non-empty floating-point text that is not nan and holds no
// "inf".
bool is_plain_number(std::string_view text);

// A decimal floating-point number (sign, digits with an optional fraction,
// optional exponent) after trimming; infinities and nan are not.
bool is_float_literal(std::string_view text);

// The inner text of one single-quoted literal (N'', E'' prefixes taken),
// doubled quotes made single; none for anything else.
std::optional<std::string> unquote_sql_literal(std::string_view text);

// A bit or hexadecimal literal: b'..', x'..', 0b.., 0x.. (any case).
bool is_bit_literal(std::string_view text);

// The current date and time as a default: after removing outer parentheses,
// exactly NOW, LOCALTIME, LOCALTIMESTAMP or CURRENT_TIMESTAMP (any case),
// optionally followed by "(" digits ")": now(), (CURRENT_TIMESTAMP(3)),
// localtime. Anything more, such as NOW() + INTERVAL 1 DAY, is an
// expression of its own.
bool is_current_time_expression(std::string_view expression);

// Outer parentheses that enclose the whole text removed, repeatedly, and the
// rest trimmed; quoted parentheses don't count.
std::string strip_outer_parens(std::string_view text);

// The bytes a column of the type counts toward MySQL's 65,535-byte row.
uint32_t mysql_row_size(const TypeSpec& type, uint32_t bytes_per_char);

// The numbers of a type's argument text: the first as length, the second as
// scale; pieces that aren't unsigned decimals are passed over.
TypeSpec parse_type_arguments(std::string_view text);

// Every line after the first, its leading white space removed, begins with
// one of the words.
bool lines_contain_any(std::string_view text, std::span<const std::string_view> words);

}  // namespace quarn::core::ddl
