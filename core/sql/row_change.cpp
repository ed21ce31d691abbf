/*
 * Turns staged row edits into SQL text; nothing here talks to a server. A change built by one of
 * the RowChange factories reaches row_change_sql, where its kind decides which of its lists are
 * read. Table names pass through quote_table, column names through quote_ident_dialect and values
 * through column_value_literal, so the statement builders add only keywords and punctuation. The
 * overloads that take a table label resolve it and forward to the TableRef ones, and
 * row_changes_sql joins the single statements into one transaction script.
 */
#include "core/sql/row_change.h"

#include <cstdint>
#include <utility>

#include "core/sql/quote.h"

namespace quarn::core::sql {

// Lists that the kind does not use stay empty in all three factories. operator== compares every
// list, so a stray entry would make two equal edits differ.
RowChange RowChange::update(std::vector<ColumnValue> key, std::vector<ColumnValue> assignments) {
  RowChange c;
  c.kind = Kind::Update;
  c.key = std::move(key);
  c.assignments = std::move(assignments);
  return c;
}

RowChange RowChange::insert(std::vector<ColumnValue> values) {
  RowChange c;
  c.kind = Kind::Insert;
  c.values = std::move(values);
  return c;
}

RowChange RowChange::remove(std::vector<ColumnValue> key) {
  RowChange c;
  c.kind = Kind::Delete;
  c.key = std::move(key);
  return c;
}

std::string column_value_literal(Driver dialect, const ColumnValue& p) {
  // This test must come first, because the Bytes and Bit branches dereference the value.
  if (!p.value) return "NULL";
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (p.form == ColumnValue::Form::Bytes) {
    std::string hex;
    hex.reserve(p.value->size() * 2);
    // The byte must be unsigned: 0xE9 gives indexes 14 and 9, while a negative char would index
    // outside kHex.
    for (unsigned char b : *p.value) {
      hex += kHex[b >> 4];
      hex += kHex[b & 0xF];
    }
    // Empty bytes stay a value distinct from NULL: X'', 0x or '\x'::bytea.
    switch (dialect) {
      case Driver::MySQL:
        return "X'" + hex + "'";
      case Driver::SqlServer:
        return hex.empty() ? std::string("0x") : "0x" + hex;
      case Driver::Postgres:
        return "'\\x" + hex + "'::bytea";
    }
  }
  if (p.form == ColumnValue::Form::Bit && dialect == Driver::MySQL) {
    const std::string& v = *p.value;
    // 20 is the digit count of the largest uint64_t, 18446744073709551615. Longer text is not read
    // as a number, even if only leading zeros make it long.
    bool digits = !v.empty() && v.size() <= 20;
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      const uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests for overflow before multiplying. With n = 1844674407370955161, a next digit of 5
      // still fits, but 6 lowers the bound to 1844674407370955160 and the text is refused.
      if (n > (UINT64_MAX - d) / 10) {
        digits = false;
        break;
      }
      n = n * 10 + d;
    }
    if (digits) {
      std::string bits;
      // Low bits come out first and go to the front: 5 gives "1", "01", "101". The body runs at
      // least once, so 0 becomes b'0' and not an empty literal.
      do {
        bits.insert(bits.begin(), static_cast<char>('0' + (n & 1)));
        n >>= 1;
      } while (n != 0);
      return "b'" + bits + "'";
    }
  }
  // Also takes Bit values on other dialects and Bit text that is not a decimal number within 64
  // bits.
  return sql_literal(dialect, p.value);
}

std::string assignment_list_sql(Driver dialect, const std::vector<ColumnValue>& pairs) {
  std::string out;
  for (const ColumnValue& p : pairs) {
    if (!out.empty()) out += ", ";
    out += quote_ident_dialect(dialect, p.column);
    out += " = ";
    // "= NULL" is right here because SET assigns; key_condition_sql has to write IS NULL instead.
    out += column_value_literal(dialect, p);
  }
  return out;
}

std::string key_condition_sql(Driver dialect, const std::vector<ColumnValue>& pairs) {
  std::string out;
  for (const ColumnValue& p : pairs) {
    if (!out.empty()) out += " AND ";
    out += quote_ident_dialect(dialect, p.column);
    // In a condition "= NULL" is true for no row, so a key column without a value would never find
    // its row.
    if (p.value) {
      out += " = ";
      out += column_value_literal(dialect, p);
    } else {
      out += " IS NULL";
    }
  }
  return out;
}

namespace {

// On PostgreSQL a ctid is only unique within one physical table: a
// partitioned (or inherited) table has a row at the same ctid in each
// partition, so the row is named by tableoid and ctid together.
std::string postgres_one_row(const std::string& table, std::string_view condition) {
  // PostgreSQL has no LIMIT on UPDATE or DELETE, so the limit sits in this subquery. If no row
  // matches, the comparison yields NULL and nothing is changed.
  std::string out = "(tableoid, ctid) = (SELECT tableoid, ctid FROM ";
  out += table;
  out += " WHERE ";
  out += condition;
  out += " LIMIT 1)";
  return out;
}

std::string insert_sql(Driver dialect, const std::string& table,
                       const std::vector<ColumnValue>& values) {
  if (values.empty()) {
    // MySQL has no DEFAULT VALUES clause; empty column and value lists do the same.
    if (dialect == Driver::MySQL) return "INSERT INTO " + table + " () VALUES ()";
    return "INSERT INTO " + table + " DEFAULT VALUES";
  }
  std::string columns;
  std::string literals;
  for (const ColumnValue& p : values) {
    // Both lists grow in step, so one test serves both separators and the nth literal belongs to
    // the nth column.
    if (!columns.empty()) {
      columns += ", ";
      literals += ", ";
    }
    columns += quote_ident_dialect(dialect, p.column);
    literals += column_value_literal(dialect, p);
  }
  return "INSERT INTO " + table + " (" + columns + ") VALUES (" + literals + ")";
}

}  // namespace

std::string row_change_sql(Driver dialect, std::string_view database, std::string_view table,
                           const RowChange& change) {
  return row_change_sql(dialect, table_ref_of_label(dialect, database, table), change);
}

std::string row_change_sql(Driver dialect, const TableRef& table, const RowChange& change) {
  const std::string ref = quote_table(dialect, table);
  switch (change.kind) {
    case RowChange::Kind::Update: {
      // SET and WHERE are written whatever the lists hold, so an update needs at least one
      // assignment and one key column.
      const std::string set = assignment_list_sql(dialect, change.assignments);
      const std::string where = key_condition_sql(dialect, change.key);
      switch (dialect) {
        case Driver::MySQL:
          // A key made of every column can match several identical rows; the limit then changes
          // one of them.
          return "UPDATE " + ref + " SET " + set + " WHERE " + where + " LIMIT 1";
        case Driver::SqlServer:
          return "UPDATE TOP (1) " + ref + " SET " + set + " WHERE " + where;
        case Driver::Postgres:
          return "UPDATE " + ref + " SET " + set + " WHERE " + postgres_one_row(ref, where);
      }
      break;
    }
    case RowChange::Kind::Delete: {
      const std::string where = key_condition_sql(dialect, change.key);
      switch (dialect) {
        case Driver::MySQL:
          return "DELETE FROM " + ref + " WHERE " + where + " LIMIT 1";
        case Driver::SqlServer:
          return "DELETE TOP (1) FROM " + ref + " WHERE " + where;
        case Driver::Postgres:
          return "DELETE FROM " + ref + " WHERE " + postgres_one_row(ref, where);
      }
      break;
    }
    case RowChange::Kind::Insert:
      return insert_sql(dialect, ref, change.values);
  }
  return {};
}

std::string row_changes_sql(Driver dialect, std::string_view database, std::string_view table,
                            const std::vector<RowChange>& changes) {
  return row_changes_sql(dialect, table_ref_of_label(dialect, database, table), changes);
}

std::string row_changes_sql(Driver dialect, const TableRef& table,
                            const std::vector<RowChange>& changes) {
  std::string out;
  switch (dialect) {
    case Driver::MySQL:
      out = "START TRANSACTION;\n";
      break;
    case Driver::SqlServer:
      out = "BEGIN TRANSACTION;\n";
      break;
    case Driver::Postgres:
      out = "BEGIN;\n";
      break;
  }
  // Statements keep the order of the list, so a later change acts on what the earlier ones left.
  // An empty list gives just the opener and COMMIT.
  for (const RowChange& c : changes) {
    out += row_change_sql(dialect, table, c);
    out += ";\n";
  }
  out += "COMMIT;";
  return out;
}

}  // namespace quarn::core::sql
