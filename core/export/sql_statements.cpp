// The SQL formats of the export writer: INSERT (plain, ignoring duplicates,
// replacing, upserting) in batches, and one UPDATE or DELETE per row that
// matches its row by key columns and touches at most that one row.
#include <algorithm>

#include "core/export/formats_p.h"
#include "core/export/support.h"
#include "core/json.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::export_::detail {

namespace {

constexpr uint64_t kDefaultBatch = 500;

// Bytes as the dialect's binary literal: X'..' (MySQL), 0x.. (SQL Server),
// '\x..'::bytea (PostgreSQL).
std::string binary_literal(Driver dialect, std::string_view bytes) {
  std::string hex = hex_literal(bytes).substr(2);
  switch (dialect) {
    case Driver::MySQL:
      return "X'" + hex + "'";
    case Driver::SqlServer:
      return "0x" + hex;
    case Driver::Postgres:
      return "'\\x" + hex + "'::bytea";
  }
  return "0x" + hex;
}

std::string trimmed_create(std::string_view text) {
  std::string_view t = trim_unicode(text);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(t);
}

class SqlFormat final : public Format {
 public:
  explicit SqlFormat(Context& ctx) : ctx_(ctx), dialect_(ctx.request.dialect) {}

  Status open() override {
    const ExportRequest& req = ctx_.request;
    const auto& cols = ctx_.outcome.columns;
    const bool with_database = req.sql.include_database && req.database && !req.database->empty();
    if (req.table_name.empty()) {
      table_ = with_database ? sql::quote_table_ref(dialect_, *req.database, "table_name")
                             : sql::quote_object_name(dialect_, "table_name");
    } else if (dialect_ == Driver::MySQL) {
      table_ = with_database ? sql::quote_table_ref(dialect_, *req.database, req.table_name)
                             : sql::quote_object_name(dialect_, req.table_name);
    } else {
      // Always the table's own schema: a bare name would follow the search
      // path (or the login's default schema) of whoever runs the script, and
      // could reach a same-named table elsewhere.
      table_ = sql::quote_table_ref(dialect_, with_database ? *req.database : "", req.table_name);
    }
    for (const auto& c : cols) quoted_.push_back(sql::quote_ident_dialect(dialect_, c.name));

    bool real_keys = false;
    if (req.key_columns && !req.key_columns->empty()) {
      for (size_t k : *req.key_columns) {
        if (k >= cols.size()) {
          return fail("Key column " + std::to_string(k + 1) + " is not in the result, which has " +
                      std::to_string(cols.size()) + " " +
                      std::string(count_noun(cols.size(), "column", "columns")));
        }
      }
      keys_ = *req.key_columns;
      real_keys = true;
    } else {
      for (size_t c = 0; c < cols.size(); ++c) {
        if (cols[c].primary_key) keys_.push_back(c);
      }
      real_keys = !keys_.empty();
    }
    const ExportFormat fmt = req.format;
    const InsertMode mode = req.sql.mode;
    if (!real_keys && fmt == ExportFormat::Insert && dialect_ != Driver::MySQL &&
        (mode == InsertMode::Upsert || mode == InsertMode::Replace)) {
      // ON CONFLICT and MERGE name the key that finds an existing row; every
      // column is no key the server knows.
      return fail(std::string("Can't write ") +
                  (mode == InsertMode::Upsert ? "UPSERT" : "REPLACE") +
                  " statements without key columns: the result has no primary key and none "
                  "were chosen, so no statement could tell which existing row to change. "
                  "Choose the key columns.");
    }
    if (!real_keys && (fmt == ExportFormat::Update || fmt == ExportFormat::Delete)) {
      if (!req.match_all_columns) {
        return fail(std::string("Can't write ") +
                    (fmt == ExportFormat::Update ? "UPDATE" : "DELETE") +
                    " statements without key columns: the result has no primary key and none "
                    "were chosen, so a statement could also change other rows with the same "
                    "values. Choose the key columns, or confirm matching every column.");
      }
      // Confirmed: each row is found by all of the result's columns.
      match_all_ = true;
      keys_.clear();
      for (size_t c = 0; c < cols.size(); ++c) keys_.push_back(c);
    } else if (!real_keys) {
      keys_ = ctx_.columns;
    }
    is_key_.assign(cols.size(), false);
    for (size_t k : keys_) is_key_[k] = true;
    // The result's primary key, whole, finds one row by itself; other keys
    // may match more and are limited to one row.
    if (real_keys && !match_all_) {
      size_t flagged = 0;
      for (size_t c = 0; c < cols.size(); ++c) flagged += cols[c].primary_key;
      std::vector<bool> seen(cols.size(), false);
      size_t distinct = 0;
      bool all_primary = true;
      for (size_t k : keys_) {
        all_primary = all_primary && cols[k].primary_key;
        if (!seen[k]) ++distinct;
        seen[k] = true;
      }
      by_primary_key_ = all_primary && distinct == flagged;
    }

    for (size_t c : ctx_.columns) {
      if (req.sql.include_auto_increment || !cols[c].auto_increment) insert_columns_.push_back(c);
    }
    batch_ = req.sql.batch == 0 ? kDefaultBatch : req.sql.batch;
    if (fmt == ExportFormat::Insert) build_head_and_tail();

    std::string out;
    if (match_all_) {
      out += "-- No key columns: every statement finds its row by the values of all " +
             std::to_string(cols.size()) + " " +
             std::string(count_noun(cols.size(), "column", "columns")) +
             " and changes at most one such row.\n";
    }
    if (req.sql.structure && req.create_sql) {
      std::string create = trimmed_create(*req.create_sql);
      if (!create.empty()) out += create + ";\n\n";
    }
    return ctx_.sink.write(out);
  }

  Status row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool more) override {
    switch (ctx_.request.format) {
      case ExportFormat::Insert:
        return insert_row(storage, row, index, more);
      case ExportFormat::Update:
        return update_row(storage, row);
      default:
        return delete_row(storage, row);
    }
  }

  Status close(bool) override {
    if (!open_statement_) return {};
    open_statement_ = false;
    return ctx_.sink.write(statement_end());
  }

 private:
  std::string cell_sql_value(const ColumnBatch& storage, uint64_t row, size_t column) {
    if (column >= storage.size()) return "NULL";
    auto cell = storage[column].cell(row);
    if (!cell) return "NULL";
    const ResultColumn& col = ctx_.outcome.columns[column];
    if (column_holds_bytes(col.kind))
      return binary_literal(dialect_, binary_cell_bytes(col, *cell));
    std::string text = json::valid_utf8(*cell) ? std::string(*cell) : utf8_lossy(*cell);
    // A BIT cell holds its decimal number, which the server takes back as the
    // same bits; as a string literal it would be the bytes of its digits.
    const bool number = column_kind_is_numeric(col.kind) || col.kind == ColumnKind::Bit;
    // Anything else a numeric column holds (NaN, Infinity) goes out as a
    // string literal, which the server reads back as the same value.
    if (number && is_plain_number(text)) return text;
    return sql::sql_literal(dialect_, text);
  }

  void build_head_and_tail() {
    const auto& cols = ctx_.outcome.columns;
    std::string list;
    for (size_t i = 0; i < insert_columns_.size(); ++i) {
      if (i) list += ", ";
      list += quoted_[insert_columns_[i]];
    }
    std::vector<size_t> non_key;
    for (size_t c : insert_columns_) {
      if (!is_key_[c]) non_key.push_back(c);
    }
    // Each column's piece is `pattern` with every "%" replaced by its quoted
    // name; the pieces joined by `sep`.
    auto join_with = [&](const std::vector<size_t>& which, std::string_view pattern,
                         std::string_view sep) {
      std::string out;
      for (size_t i = 0; i < which.size(); ++i) {
        if (i) out += sep;
        for (char ch : pattern) {
          if (ch == '%') {
            out += quoted_[which[i]];
          } else {
            out += ch;
          }
        }
      }
      return out;
    };
    const InsertMode mode = ctx_.request.sql.mode;
    switch (dialect_) {
      case Driver::MySQL: {
        const char* verb = mode == InsertMode::InsertIgnore ? "INSERT IGNORE INTO"
                           : mode == InsertMode::Replace    ? "REPLACE INTO"
                                                            : "INSERT INTO";
        head_ = std::string(verb) + " " + table_ + " (" + list + ") VALUES";
        if (mode == InsertMode::Upsert && !insert_columns_.empty()) {
          std::vector<size_t> not_pk;
          for (size_t c : insert_columns_) {
            if (!cols[c].primary_key) not_pk.push_back(c);
          }
          tail_ = "\nON DUPLICATE KEY UPDATE ";
          if (not_pk.empty()) {
            const std::string& first = quoted_[insert_columns_.front()];
            tail_ += first + " = " + first;
          } else {
            tail_ += join_with(not_pk, "% = VALUES(%)", ", ");
          }
        }
        break;
      }
      case Driver::SqlServer:
        if (mode == InsertMode::Insert) {
          head_ = "INSERT INTO " + table_ + " (" + list + ") VALUES";
          break;
        }
        head_ = "MERGE INTO " + table_ + " AS t\nUSING (VALUES";
        tail_ = "\n) AS s (" + list + ")\nON " + join_with(keys_, "t.% = s.%", " AND ");
        if (mode != InsertMode::InsertIgnore && !non_key.empty()) {
          tail_ += "\nWHEN MATCHED THEN UPDATE SET " + join_with(non_key, "t.% = s.%", ", ");
        }
        tail_ += "\nWHEN NOT MATCHED THEN INSERT (" + list + ") VALUES (" +
                 join_with(insert_columns_, "s.%", ", ") + ")";
        break;
      case Driver::Postgres:
        head_ = "INSERT INTO " + table_ + " (" + list + ")" +
                (ctx_.request.override_identity ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES";
        if (mode == InsertMode::InsertIgnore) {
          tail_ = "\nON CONFLICT DO NOTHING";
        } else if (mode != InsertMode::Insert) {
          tail_ = "\nON CONFLICT (" + join_with(keys_, "%", ", ") + ") ";
          tail_ += non_key.empty() ? "DO NOTHING"
                                   : "DO UPDATE SET " + join_with(non_key, "% = EXCLUDED.%", ", ");
        }
        break;
    }
    size_t lead = tail_.find_first_not_of('\n');
    tail_closing_ = lead == std::string::npos ? std::string() : tail_.substr(lead);
    one_line_tail_ = tail_;
    std::replace(one_line_tail_.begin(), one_line_tail_.end(), '\n', ' ');
  }

  // What ends an INSERT statement after its last row.
  std::string statement_end() const {
    return tail_.empty() ? std::string(";\n") : "\n" + tail_closing_ + ";\n";
  }

  Status insert_row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool more) {
    if (insert_columns_.empty()) return {};
    line_.clear();
    std::string values;
    for (size_t i = 0; i < insert_columns_.size(); ++i) {
      if (i) values += ", ";
      values += cell_sql_value(storage, row, insert_columns_[i]);
    }
    if (batch_ == 1) {
      line_ = head_ + " (" + values + ")" + one_line_tail_ + ";\n";
      return ctx_.sink.write(line_);
    }
    // A row's separator is written when the next row comes, so that a stop
    // can still end the statement after the last row written.
    if (open_statement_) line_ += ",\n";
    if (index % batch_ == 0) {
      line_ += head_;
      line_ += '\n';
    }
    line_ += "  (" + values + ")";
    open_statement_ = true;
    if (!more || (index + 1) % batch_ == 0) {
      line_ += statement_end();
      open_statement_ = false;
    }
    return ctx_.sink.write(line_);
  }

  std::string key_condition(const ColumnBatch& storage, uint64_t row) {
    std::string where;
    for (size_t i = 0; i < keys_.size(); ++i) {
      size_t k = keys_[i];
      if (i) where += " AND ";
      bool null = k >= storage.size() || storage[k].is_null(row);
      where += quoted_[k];
      where += null ? " IS NULL" : " = " + cell_sql_value(storage, row, k);
    }
    return where;
  }

  // The WHERE clause that limits a statement to one matching row. PostgreSQL
  // has no LIMIT on UPDATE and DELETE: unless the primary key finds the row,
  // it is picked by its physical address (its table, for partitions, and its
  // tuple id).
  std::string one_row_where(const std::string& where) const {
    if (dialect_ != Driver::Postgres || by_primary_key_) return where;
    return "(tableoid, ctid) = (SELECT tableoid, ctid FROM " + table_ + " WHERE " + where +
           " LIMIT 1)";
  }

  Status update_row(const ColumnBatch& storage, uint64_t row) {
    std::string set;
    for (size_t c : ctx_.columns) {
      if (is_key_[c] && !match_all_) continue;
      if (!set.empty()) set += ", ";
      set += quoted_[c] + " = " + cell_sql_value(storage, row, c);
    }
    if (set.empty()) return {};
    std::string where = one_row_where(key_condition(storage, row));
    switch (dialect_) {
      case Driver::MySQL:
        line_ = "UPDATE " + table_ + " SET " + set + " WHERE " + where + " LIMIT 1;\n";
        break;
      case Driver::SqlServer:
        line_ = "UPDATE TOP (1) " + table_ + " SET " + set + " WHERE " + where + ";\n";
        break;
      case Driver::Postgres:
        line_ = "UPDATE " + table_ + " SET " + set + " WHERE " + where + ";\n";
        break;
    }
    return ctx_.sink.write(line_);
  }

  Status delete_row(const ColumnBatch& storage, uint64_t row) {
    std::string where = one_row_where(key_condition(storage, row));
    switch (dialect_) {
      case Driver::MySQL:
        line_ = "DELETE FROM " + table_ + " WHERE " + where + " LIMIT 1;\n";
        break;
      case Driver::SqlServer:
        line_ = "DELETE TOP (1) FROM " + table_ + " WHERE " + where + ";\n";
        break;
      case Driver::Postgres:
        line_ = "DELETE FROM " + table_ + " WHERE " + where + ";\n";
        break;
    }
    return ctx_.sink.write(line_);
  }

  Context& ctx_;
  const Driver dialect_;
  std::string table_;
  std::vector<std::string> quoted_;  // per result column
  std::vector<size_t> keys_;
  std::vector<bool> is_key_;
  std::vector<size_t> insert_columns_;
  bool match_all_ = false;
  bool by_primary_key_ = false;
  uint64_t batch_ = kDefaultBatch;
  std::string head_, tail_, tail_closing_, one_line_tail_;
  bool open_statement_ = false;
  std::string line_;
};

}  // namespace

std::unique_ptr<Format> make_sql_format(Context& ctx) { return std::make_unique<SqlFormat>(ctx); }

}  // namespace quarn::core::export_::detail
