/*
 * Builds the grid's right-click menus as lists of entries and shows them in a popup. A right click
 * reaches popup_grid_menu, which takes its rows from grid_menu_entries: the header menu when the
 * grid names a header column, otherwise the cell menu. Labels and disabled flags are fixed from
 * the grid's state at opening, while handlers act on the grid as it is when they are chosen.
 * Entries bound to an Action go through the key dispatcher, so menu and keyboard share one path;
 * the others call the grid, the copy and export helpers or Qt directly.
 */
#include "src/grid/grid_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QPointer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>

#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/quick_filter.h"
#include "src/view_api/keys.h"

namespace quarn::grid {

namespace {

using Entry = kit::MenuEntry;
using core::ExportFormat;

// Does nothing on an empty list or straight after another separator, so a caller can start an
// optional group without checking what came before. A trailing separator is not removed, so ask
// for one when an entry is sure to follow.
void add_separator(std::vector<Entry>& m) {
  if (m.empty() || m.back().kind == Entry::Kind::Separator) return;
  Entry e;
  e.kind = Entry::Kind::Separator;
  m.push_back(std::move(e));
}

Entry label_row(std::string text) {
  Entry e;
  e.label = QString::fromStdString(text);
  e.disabled = true;
  e.name = QStringLiteral("label");
  return e;
}

// An entry whose handler runs on the grid while it still exists.
template <class F>
Entry handler_entry(std::string label, QPointer<DataGrid> grid, bool disabled, F run) {
  Entry e;
  e.label = QString::fromStdString(label);
  e.disabled = disabled;
  // Captured by value, because the entry outlives this call; the QPointer becomes null when the
  // grid is destroyed.
  e.on_trigger = [grid, run] {
    if (grid) run(*grid);
  };
  return e;
}

// An entry bound to an action: it dispatches to the grid as the key does,
// and shows the key.
Entry action_entry(std::string label, QPointer<DataGrid> grid, bool disabled, Action a) {
  Entry e =
      handler_entry(std::move(label), grid, disabled, [a](DataGrid& g) { keys::dispatch(a, &g); });
  e.name = QString::fromUtf8(action_name(a));
  // An action with no written keystroke leaves the shortcut text unset.
  if (auto written = keys::written_keystroke(a))
    e.shortcut = QString::fromStdString(keys::keystroke_label(*written));
  return e;
}

// Returns no entries when there is no result or the column index lies past its columns;
// popup_grid_menu then opens nothing.
std::vector<Entry> header_menu(DataGrid& grid, size_t c) {
  std::vector<Entry> m;
  const auto& outcome = grid.outcome();
  if (!outcome || c >= outcome->columns.size()) return m;
  QPointer<DataGrid> g(&grid);
  // A copy, so that the copy-name handler does not depend on the outcome still being there when it
  // runs.
  const std::string name = outcome->columns[c].name;
  // Each handler first clears the grid's header-menu column, the value grid_menu_entries chooses
  // the menu by. The action itself relies on the index captured in c, so clearing first does not
  // lose it.
  auto entry = [&](std::string label, auto run) {
    m.push_back(handler_entry(std::move(label), g, false, [run](DataGrid& d) {
      d.clear_header_menu_column();
      run(d);
    }));
  };
  m.push_back(label_row(column_summary(grid.column_editor_at(c), name)));
  add_separator(m);
  entry("Sort Ascending", [c](DataGrid& d) { d.sort_by_column(c, SortDirection::Ascending); });
  entry("Sort Descending", [c](DataGrid& d) { d.sort_by_column(c, SortDirection::Descending); });
  entry("Clear Sort", [c](DataGrid& d) { d.sort_by_column(c, SortDirection::None); });
  add_separator(m);
  entry("Copy Column Name",
        [name](DataGrid&) { QApplication::clipboard()->setText(QString::fromStdString(name)); });
  // copy_column_values is given just the grid, so the column has to be selected before the call.
  entry("Copy Column Values", [c](DataGrid& d) {
    d.select_column(c);
    copy_column_values(d);
  });
  entry("Select Column", [c](DataGrid& d) { d.select_column(c); });
  add_separator(m);
  entry("Resize to Fit", [c](DataGrid& d) {
    d.fit_column_width(c);
    d.viewport()->update();
  });
  entry("Hide Column", [c](DataGrid& d) { d.hide_column(c); });
  const auto& widths = grid.column_widths();
  // A width of zero or less counts as hidden: widths of 120, 0 and 80 bring up the entry, 120 and
  // 80 do not.
  if (std::any_of(widths.begin(), widths.end(), [](float w) { return w <= 0; }))
    entry("Show All Columns", [](DataGrid& d) { d.show_all_columns(); });
  if (grid.source_table()) {
    add_separator(m);
    entry("Count by " + name, [c](DataGrid& d) { count_by_column(d, c); });
  }
  return m;
}

std::vector<Entry> copy_as_menu(QPointer<DataGrid> g) {
  std::vector<Entry> m;
  auto fmt = [&](const char* label, ExportFormat f) {
    m.push_back(handler_entry(label, g, false, [f](DataGrid& d) { copy_selection_as(d, f); }));
  };
  fmt("CSV", ExportFormat::Csv);
  fmt("TSV (for spreadsheets)", ExportFormat::Tsv);
  fmt("JSON", ExportFormat::Json);
  fmt("Markdown Table", ExportFormat::Markdown);
  fmt("HTML Table", ExportFormat::Html);
  add_separator(m);
  fmt("SQL INSERT", ExportFormat::Insert);
  fmt("SQL UPDATE", ExportFormat::Update);
  fmt("SQL DELETE", ExportFormat::Delete);
  add_separator(m);
  m.push_back(handler_entry("SQL with Options…", g, false,
                            [](DataGrid& d) { open_export_dialog(d, true, true); }));
  return m;
}

std::vector<Entry> cell_menu(DataGrid& grid) {
  std::vector<Entry> m;
  QPointer<DataGrid> g(&grid);
  const CellContext c = cell_context(grid);
  const bool off = !c.has_cursor;
  // None or one selected row reads "Delete Row"; three read "Delete 3 Rows".
  const std::string row_word =
      c.selected_rows < 2 ? std::string("Row") : std::to_string(c.selected_rows) + " Rows";

  m.push_back(action_entry("Copy", g, off, Action::GridCopy));
  m.push_back(action_entry("Copy with Column Names", g, off, Action::GridCopyHeaders));
  m.push_back(action_entry("Copy Cell Value", g, off, Action::GridCopyValue));
  m.push_back(
      handler_entry("Copy Column Values", g, off, [](DataGrid& d) { copy_column_values(d); }));
  Entry copy_as;
  copy_as.kind = Entry::Kind::Submenu;
  copy_as.label = QStringLiteral("Copy As");
  copy_as.submenu = copy_as_menu(g);
  m.push_back(std::move(copy_as));

  // Worked out from the same cell context as the rest of the menu. The list may be empty, and then
  // its separator is left out too.
  const auto quick = quick_entries(c);
  if (!quick.empty()) add_separator(m);
  for (const QuickEntry& q : quick) {
    switch (q.action) {
      case QuickEntry::Action::Event:
        // The event is copied into the handler, since the list of quick entries is gone once this
        // function returns.
        m.push_back(
            handler_entry(q.label, g, off, [e = q.event](DataGrid& d) { emit d.grid_event(e); }));
        break;
      case QuickEntry::Action::ValueEditor:
        m.push_back(action_entry(q.label, g, off, Action::GridEditLong));
        break;
      case QuickEntry::Action::OpenLink:
        m.push_back(handler_entry(q.label, g, off, [url = q.url](DataGrid&) {
          QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        }));
        break;
    }
  }

  add_separator(m);
  // The selected-rows and all-rows exports differ in the last argument alone.
  m.push_back(
      handler_entry("Export Selected " + std::string(c.selected_rows < 2 ? "Row" : "Rows") + "…", g,
                    off, [](DataGrid& d) { open_export_dialog(d, false, true); }));
  m.push_back(handler_entry("Export All Rows…", g, off,
                            [](DataGrid& d) { open_export_dialog(d, false, false); }));
  // An editable grid gets the editing group. Otherwise a disabled row gives the reason, if there
  // is one and the grid is not in list mode; failing that, nothing is added.
  if (c.editable) {
    add_separator(m);
    m.push_back(action_entry("Edit Cell", g, off, Action::GridEdit));
    m.push_back(action_entry("Edit in Value Editor…", g, off, Action::GridEditLong));
    m.push_back(action_entry("Set NULL", g, off || !c.editor.nullable, Action::GridSetNull));
    m.push_back(handler_entry("Set Empty String", g, off || grid.column_without_empty_string(),
                              [](DataGrid& d) { d.set_selection_empty(); }));
    // DEFAULT is offered on inserted rows alone: a staged change to a loaded row is painted as
    // text or NULL and has no form for DEFAULT.
    if (c.on_inserted_row)
      m.push_back(
          handler_entry("Set DEFAULT", g, off, [](DataGrid& d) { d.set_selection_default(); }));
    add_separator(m);
    m.push_back(handler_entry("Duplicate " + row_word, g, off,
                              [](DataGrid& d) { d.duplicate_selected_rows(); }));
    m.push_back(handler_entry("Insert Row", g, off, [](DataGrid& d) { d.insert_row(); }));
    m.push_back(action_entry("Delete " + row_word, g, off, Action::GridDelete));
  } else if (c.read_only_reason && c.mode != GridMode::List) {
    add_separator(m);
    m.push_back(label_row(editing_off_label(*c.read_only_reason)));
  }
  return m;
}

// Searches from the start after every removal, until nothing is found. The text to remove must not
// be empty: find would then succeed at 0 forever.
void erase_all(std::string& s, const std::string& what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

}  // namespace

// For example, "This result can't be edited: no key — editing is off" becomes "Editing off — no
// key". A reason without the stock parts is kept whole.
std::string editing_off_label(const std::string& reason) {
  std::string r = reason;
  erase_all(r, "This result can't be edited: ");
  erase_all(r, " — editing is off");
  return "Editing off — " + r;
}

std::vector<kit::MenuEntry> grid_menu_entries(DataGrid& grid) {
  if (auto c = grid.header_menu_column()) return header_menu(grid, *c);
  return cell_menu(grid);
}

QMenu* popup_grid_menu(DataGrid& grid, QPoint pos) {
  auto* menu = new kit::PopupMenu(&grid);
  // Takes effect on closing, so a menu that is not shown has to be deleted by hand, as below. A
  // caller must not use the returned pointer after the menu closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("grid_menu"));
  menu->setMinimumWidth(250);
  menu->add_entries(grid_menu_entries(grid));
  if (menu->isEmpty()) {
    delete menu;
    return nullptr;
  }
  QToolTip::hideText();  // a header's tooltip would cover the menu
  menu->popup(grid.viewport()->mapToGlobal(pos));
  return menu;
}

void install_grid_menu(DataGrid& grid) {
  // Qt emits customContextMenuRequested under this policy alone. The grid is also the connection's
  // context object, so the connection ends with it.
  grid.setContextMenuPolicy(Qt::CustomContextMenu);
  QPointer<DataGrid> g(&grid);
  QObject::connect(&grid, &QWidget::customContextMenuRequested, &grid, [g](const QPoint& pos) {
    if (g) popup_grid_menu(*g, pos);
  });
}

}  // namespace quarn::grid
