/*
 * Takes a snapshot of the cell under the grid's cursor, turns it into the value entries of the
 * cell menu, and builds the query that counts a column's values. cell_context reads the grid;
 * quick_entries works from that copy alone and carries nothing out: an entry holds a grid event,
 * an action or an address for the caller to act on. count_by_column is the one function here that
 * emits, sending its SQL through the grid as an OpenQuery event.
 */
#include "src/grid/quick_filter.h"

#include <QString>

#include "core/json.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"

namespace quarn::grid {

CellContext cell_context(const DataGrid& grid) {
  CellContext c;
  const auto& sel = grid.selection();
  c.has_cursor = sel.has_cursor;
  c.row = sel.cursor_row;
  c.col = sel.cursor_col;
  const auto& outcome = grid.outcome();
  // A cursor column past the result's columns leaves `column` empty, and the editor lookup below
  // is then skipped too. Neither needs a cursor, unlike the value and the row count.
  if (outcome && c.col < outcome->columns.size()) c.column = outcome->columns[c.col];
  if (c.has_cursor) c.value = grid.cell_value_at(c.row, c.col);
  if (c.column) c.editor = grid.column_editor_at(c.col);
  if (c.col < grid.column_links().size()) c.link = grid.column_links()[c.col];
  if (c.has_cursor) c.selected_rows = selection_rows(sel).size();
  c.on_inserted_row = !outcome || (c.has_cursor && c.row >= grid.shown_rows());
  c.mode = grid.mode();
  c.editable = grid.editable();
  c.read_only_reason = grid.read_only_reason();
  return c;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points.
bool utf8_lead(unsigned char b) { return (b & 0xC0) != 0x80; }

size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char b : s) n += utf8_lead(b);
  return n;
}

// The first byte is tested before parsing, so scalars such as 12 or true, though valid JSON, don't
// count. Leading white space rules a value out as well.
bool parses_as_json(const std::string& v) {
  if (v.empty() || (v[0] != '{' && v[0] != '[')) return false;
  return static_cast<bool>(core::json::parse_value(v));
}

}  // namespace

std::string menu_value_label(const std::string& text) {
  if (char_count(text) < 25) return text;
  size_t chars = 0, i = 0;
  // Stops at the lead byte of the 25th character, so the cut never splits a multi-byte sequence:
  // with 30 two-byte characters, i ends at 48.
  for (; i < text.size(); ++i) {
    if (utf8_lead(static_cast<unsigned char>(text[i]))) {
      if (chars == 24) break;
      ++chars;
    }
  }
  return text.substr(0, i) + "…";
}

std::optional<std::string> link_address(const std::string& value) {
  const QString t = QString::fromStdString(value).trimmed();
  if (!t.startsWith(QLatin1String("http://")) && !t.startsWith(QLatin1String("https://")))
    return std::nullopt;
  for (QChar ch : t)
    if (ch.isSpace()) return std::nullopt;
  return t.toStdString();
}

std::vector<QuickEntry> quick_entries(const CellContext& c) {
  std::vector<QuickEntry> out;
  const std::string name = c.column ? c.column->name : std::string();
  auto event_entry = [&](std::string label, GridEvent e) {
    QuickEntry q;
    q.label = std::move(label);
    q.event = std::move(e);
    out.push_back(std::move(q));
  };
  auto filter = [&](const char* op, std::optional<std::string> value) {
    GridEvent e;
    e.kind = GridEvent::Kind::FilterByValue;
    e.column = name;
    e.op = op;
    // A missing value travels as an empty string, so `op` alone marks the IS NULL filter.
    e.value = value ? std::move(value) : std::optional<std::string>(std::string());
    return e;
  };
  if (c.mode == GridMode::Table && c.has_cursor) {
    // In SQL, = and <> against NULL match no row, so a NULL cell gets only the IS NULL entry.
    if (c.value) {
      event_entry("Filter Rows Where " + name + " = " + menu_value_label(*c.value),
                  filter("=", c.value));
      event_entry("Exclude " + menu_value_label(*c.value), filter("<>", c.value));
    }
    event_entry("Filter " + name + " IS NULL", filter("IS NULL", std::nullopt));
  }
  if (c.link && c.value) {
    GridEvent e;
    e.kind = GridEvent::Kind::FollowLink;
    e.link = c.link;
    e.value = c.value;
    event_entry("Open Referenced Row in " + c.link->table, std::move(e));
  }
  if (c.mode == GridMode::Table && c.column && c.column->primary_key && c.value) {
    GridEvent e;
    e.kind = GridEvent::Kind::ShowReferencingRows;
    e.column = name;
    e.value = c.value;
    event_entry("Rows Referencing This", std::move(e));
  }
  if (c.value) {
    const bool json_column = c.column && c.column->kind == core::ColumnKind::Json;
    auto view_value = [&] {
      GridEvent e;
      e.kind = GridEvent::Kind::ViewValue;
      e.column = name;
      e.value = c.value;
      return e;
    };
    // A Json column gets the JSON view even when its text does not parse; in other columns the
    // value must parse as an object or array.
    if (json_column || parses_as_json(*c.value)) {
      event_entry("View JSON…", view_value());
    } else if (char_count(*c.value) > 80 || c.value->find('\n') != std::string::npos) {
      if (c.editable) {
        QuickEntry q;
        q.label = "Open in Value Editor";
        q.action = QuickEntry::Action::ValueEditor;
        out.push_back(std::move(q));
      } else {
        event_entry("Open in Value Viewer", view_value());
      }
    }
    // Independent of the choice above, so a long address gets both a value entry and a link entry.
    if (auto url = link_address(*c.value)) {
      QuickEntry q;
      q.label = "Open Link";
      q.action = QuickEntry::Action::OpenLink;
      q.url = *url;
      out.push_back(std::move(q));
    }
  }
  return out;
}

std::string count_by_sql(core::Driver dialect, const core::ResultColumn& column,
                         const std::pair<std::string, std::string>& table) {
  // The query reads the table itself, so org_name, when set, goes before the name the result
  // shows.
  const std::string& name = column.org_name.empty() ? column.name : column.org_name;
  const std::string q = core::sql::quote_ident_dialect(dialect, name);
  const std::string k = core::sql::quote_ident_dialect(dialect, "count");
  const std::string columns = q + ", COUNT(*) AS " + k;
  const std::string ref = core::sql::quote_table_ref(dialect, table.first, table.second);
  // ORDER BY repeats the quoted alias from the column list, so both must come from `k`. For a
  // column city this groups by city and puts the most frequent value first.
  const std::string tail = "GROUP BY " + q + "\nORDER BY " + k + " DESC";
  return core::sql::select_rows_sql(dialect, columns, ref, tail, 1000);
}

void count_by_column(DataGrid& grid, size_t c) {
  // The dereferences below rely on these checks; without a source table there is nothing to count
  // from and no event is sent.
  if (!grid.outcome() || c >= grid.outcome()->columns.size() || !grid.source_table()) return;
  const core::Driver dialect = grid.session() ? grid.session()->driver() : core::Driver::MySQL;
  GridEvent e;
  e.kind = GridEvent::Kind::OpenQuery;
  e.text = count_by_sql(dialect, grid.outcome()->columns[c], *grid.source_table());
  emit grid.grid_event(e);
}

}  // namespace quarn::grid
