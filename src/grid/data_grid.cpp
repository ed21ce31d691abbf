/*
 * Shows a result as a scrollable grid and keeps the selection, sorting, search and staged edits
 * over it. Display rows run through the filter order, else the sort order, with inserted rows
 * after them; map_row turns one into a loaded or an inserted index for reading, staging and
 * deleting. Edits are held by loaded row index, apart from the result, until pending_row_changes
 * turns them into statements' parts. A timer follows a result that is still loading, while sorts
 * and searches run as background tasks whose outdated answers are dropped. Scrolling and hit
 * testing read layout_, which the layout step fills.
 */
#include "src/grid/data_grid.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QResizeEvent>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/runtime.h"
#include "src/grid/cell_editors.h"
#include "src/grid/cell_text.h"
#include "src/grid/grid_menu.h"
#include "src/grid/grid_paint.h"
#include "src/grid/row_order.h"
#include "src/grid/typed_parse.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::grid {

namespace {

using Order = std::shared_ptr<const std::vector<uint32_t>>;

// Compares names and their order only; kinds and types may differ. With no earlier result the
// answer is false.
bool same_columns(const core::Outcome* a, const core::Outcome& b) {
  if (a == nullptr || a->columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < b.columns.size(); ++i) {
    if (a->columns[i].name != b.columns[i].name) return false;
  }
  return true;
}

// Statements need the table's own column name: for "id AS x" the name is x and org_name is id.
std::string base_name(const core::ResultColumn& c) {
  return c.org_name.empty() ? c.name : c.org_name;
}

}  // namespace

DataGrid::DataGrid(GridMode mode, QWidget* parent) : QAbstractScrollArea(parent), mode_(mode) {
  setObjectName(QStringLiteral("data-grid"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  // Qt's own bars stay off, since the grid keeps its scroll offsets itself and hit_test sets aside
  // strips of 10 pixels for its bars.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, mouse moves would arrive only while a button is held, and hovering would go
  // unseen.
  viewport()->setMouseTracking(true);
  // Qt no longer clears the background, so each paint has to cover the whole area it is asked for.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  keys::set_key_context(this, keys::kDataGrid);
  // The in-place and long-value editors come through the editor hooks; an
  // owner may set hooks of its own instead.
  if (mode != GridMode::List) attach_cell_editors(this);
  // About 60 looks a second at a result that is still loading.
  follow_timer_.setInterval(16);
  connect(&follow_timer_, &QTimer::timeout, this, [this] { follow_tick(); });
  hover_timer_.setSingleShot(true);
  hover_timer_.setInterval(450);
  connect(&hover_timer_, &QTimer::timeout, this, [this] {
    // Not over an open context menu.
    if (hover_header_ && !drag_ && QApplication::activePopupWidget() == nullptr) {
      header_tooltip_ = hover_header_;
      const size_t c = *hover_header_;
      // The result may have changed while the timer ran, so the column is checked again, as are
      // the two edges around it.
      if (outcome_ && c < outcome_->columns.size() && c + 1 < layout_.column_edges.size()) {
        // The tip starts at the column's left edge or, when that is scrolled under the gutter, at
        // the gutter's end.
        const float x = std::max(layout_.gutter_width,
                                 layout_.gutter_width + layout_.column_edges[c] - scroll_x_) +
                        4;
        const QString tip =
            QString::fromStdString(column_summary(column_editor_at(c), outcome_->columns[c].name));
        QToolTip::showText(viewport()->mapToGlobal(QPoint(
                               static_cast<int>(x), static_cast<int>(layout_.header_height + 2))),
                           tip, viewport());
      }
    }
  });
  bind_actions();
  install_grid_menu(*this);
}

DataGrid::~DataGrid() = default;

// ---------------------------------------------------------------------------
// Record.

float DataGrid::zoom() const { return theme::ui_installed() ? theme::ui_global().zoom : 1.0f; }

// Counts loaded rows only. The filter order comes first because apply_search builds it on top of
// the sort order, so it already reflects both.
uint64_t DataGrid::shown_rows() const {
  if (filter_order_) return filter_order_->size();
  if (sort_order_) return sort_order_->size();
  return outcome_ ? core::outcome_row_count(*outcome_) : 0;
}

// Inserted rows follow the shown ones: with 10 shown and 2 inserted the display rows are 0 to 11.
uint64_t DataGrid::display_row_count() const {
  return shown_rows() + (edit_ ? edit_->inserted_rows.size() : 0);
}

size_t DataGrid::column_count() const { return outcome_ ? outcome_->columns.size() : 0; }

QString DataGrid::sight_text() const {
  if (!outcome_) return {};
  const auto flat = [](std::string t) {
    for (char& ch : t) ch = ch == '\t' || ch == '\n' ? ' ' : ch;
    return t;
  };
  std::string out;
  for (size_t c = 0; c < outcome_->columns.size(); ++c) {
    out += (c > 0 ? "\t" : "") + flat(outcome_->columns[c].name);
  }
  // The text stops at 50 rows and at 200 bytes a cell, which keeps it small for a large result.
  const uint64_t rows = std::min<uint64_t>(display_row_count(), 50);
  for (uint64_t r = 0; r < rows; ++r) {
    out += '\n';
    for (size_t c = 0; c < outcome_->columns.size(); ++c) {
      const auto head = cell_head_at(r, c, 200);
      out += (c > 0 ? "\t" : "") + (head ? flat(head->text) : std::string("NULL"));
    }
  }
  return QString::fromStdString(out);
}

// With 10 shown rows and 2 inserted ones, display row 11 is inserted row 1 and row 12 gives
// nothing. A shown row goes through the order in force; without one its index is the loaded index.
std::optional<DataGrid::RowRef> DataGrid::map_row(uint64_t r) const {
  const uint64_t n = shown_rows();
  if (r < n) {
    const Order& order = filter_order_ ? filter_order_ : sort_order_;
    return RowRef{false, order ? (*order)[static_cast<size_t>(r)] : r};
  }
  if (edit_ && r - n < edit_->inserted_rows.size()) return RowRef{true, r - n};
  return std::nullopt;
}

// No value may mean NULL, a cell left to the server's default, or a row that does not exist; a
// caller that must tell these apart has to ask map_row as well.
std::optional<std::string> DataGrid::cell_value_at(uint64_t display_row, size_t column) const {
  if (!outcome_) return std::nullopt;
  const auto ref = map_row(display_row);
  if (!ref) return std::nullopt;
  if (ref->inserted) {
    const auto& row = edit_->inserted_rows[static_cast<size_t>(ref->index)];
    if (column >= row.size() || row[column].kind != CellEdit::Kind::Text) return std::nullopt;
    return row[column].text;
  }
  if (edit_) {
    auto it = edit_->changes.find(ref->index);
    if (it != edit_->changes.end()) {
      auto jt = it->second.find(column);
      // The staged value is itself optional, so a staged NULL is returned here and hides the
      // loaded text.
      if (jt != it->second.end()) return jt->second;
    }
  }
  return core::outcome_cell_text(*outcome_, ref->index, column);
}

std::string_view utf8_head(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Steps back while the first byte left out is a continuation byte. Cutting the bytes 61 C3 A9 at
  // 2 would split the second character, so n goes to 1 and only the first one stays.
  size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Gives the start of a value with its full byte size, so that a long value need not be copied
// whole. Staged texts come before loaded ones, as in cell_value_at.
std::optional<DataGrid::CellHead> DataGrid::cell_head_at(uint64_t display_row, size_t column,
                                                         size_t max_bytes) const {
  if (!outcome_ || column >= outcome_->columns.size()) return std::nullopt;
  const auto ref = map_row(display_row);
  if (!ref) return std::nullopt;
  const auto cut = [max_bytes](std::string_view text, uint64_t size) {
    const std::string_view head = utf8_head(text, max_bytes);
    return CellHead{std::string(head), size, head.size() == text.size()};
  };
  const std::string* edited = nullptr;
  if (ref->inserted) {
    const auto& row = edit_->inserted_rows[static_cast<size_t>(ref->index)];
    if (column >= row.size() || row[column].kind != CellEdit::Kind::Text) return std::nullopt;
    edited = &row[column].text;
  } else if (edit_) {
    if (auto it = edit_->changes.find(ref->index); it != edit_->changes.end()) {
      if (auto jt = it->second.find(column); jt != it->second.end()) {
        // A staged NULL must not fall through to the loaded value.
        if (!jt->second) return std::nullopt;
        edited = &*jt->second;
      }
    }
  }
  if (edited != nullptr) return cut(*edited, edited->size());
  // Rows may still be arriving, so the stores are read under the lock and the row is checked
  // against the count the lock shows.
  const core::OutcomeReadLock lock(*outcome_);
  if (column >= lock.stores().size() || ref->index >= lock.rows()) return std::nullopt;
  const auto bytes = lock.stores()[column].cell(ref->index);
  if (!bytes) return std::nullopt;
  // Only the head's bytes are read; their text (repaired, or hex for
  // bytes of a binary column) stands for the start of the value's.
  const std::string_view raw = utf8_head(*bytes, max_bytes);
  const core::CellText text = core::cell_display_text(raw, outcome_->columns[column].kind);
  // A value that fits is returned with its whole display text, even where hex makes that longer
  // than max_bytes.
  if (raw.size() == bytes->size()) return CellHead{text.str(), bytes->size(), true};
  // Hex or repaired text can outgrow max_bytes again, so it is cut once more. The flag is then
  // forced to false, because the cut may find nothing to shorten although the raw value was.
  CellHead head = cut(text.view(), bytes->size());
  head.whole = false;
  return head;
}

// Passes over staged edits on purpose of the lookup: it gives the text as loaded, and nothing for
// an inserted row, which was never loaded.
std::optional<std::string> DataGrid::loaded_cell_value(uint64_t display_row, size_t column) const {
  if (!outcome_ || column >= outcome_->columns.size()) return std::nullopt;
  const auto ref = map_row(display_row);
  if (!ref || ref->inserted) return std::nullopt;
  return core::outcome_cell_text(*outcome_, ref->index, column);
}

Order DataGrid::display_order() const { return filter_order_ ? filter_order_ : sort_order_; }

std::optional<std::pair<uint64_t, size_t>> DataGrid::cursor() const {
  if (!selection_.has_cursor) return std::nullopt;
  return std::make_pair(selection_.cursor_row, selection_.cursor_col);
}

size_t DataGrid::pending_change_count() const { return edit_ ? pending_count_of(*edit_) : 0; }

std::optional<DataGrid::RowValues> DataGrid::cursor_row_values() const {
  if (!outcome_ || !selection_.has_cursor || selection_.cursor_row >= display_row_count()) {
    return std::nullopt;
  }
  RowValues v;
  v.row = selection_.cursor_row;
  for (size_t c = 0; c < outcome_->columns.size(); ++c) {
    v.cells.emplace_back(outcome_->columns[c].name, outcome_->columns[c].type_name,
                         cell_value_at(selection_.cursor_row, c));
  }
  return v;
}

std::optional<SelectionStats> DataGrid::compute_selection_stats() const {
  if (!outcome_ || !selection_.has_cursor) return std::nullopt;
  SelectionStats st;
  const auto ranges = selection_ranges(selection_);
  // A single range needs a subtraction only: rows 3 to 7 are 5. Several ranges may share rows and
  // go through selection_row_count.
  st.rows = ranges.size() == 1 ? ranges[0].row_end - ranges[0].row_start + 1
                               : selection_row_count(selection_);
  const auto cols = selection_columns(selection_);
  st.cols = cols.size();
  std::vector<size_t> numeric;
  for (size_t c : cols) {
    if (c < outcome_->columns.size() && core::column_kind_is_numeric(outcome_->columns[c].kind)) {
      numeric.push_back(c);
    }
  }
  // Above three million numeric cells only the row and column counts are given. Two columns of
  // 1,000,000 rows are still summed; four are not.
  if (numeric.empty() ||
      static_cast<double>(numeric.size()) * static_cast<double>(st.rows) > 3'000'000.0) {
    return st;
  }
  double mn = std::numeric_limits<double>::max();
  double mx = -mn;
  const uint64_t total = display_row_count();
  const bool pending = pending_change_count() > 0;
  const Order order = display_order();
  auto add = [&](std::string_view text) {
    const auto v = core::parse_standard_f64(text);
    if (!v) return;
    st.sum += *v;
    st.numeric_count += 1;
    // NaN enters the sum and the count but is kept out of the smallest and largest value.
    if (!std::isnan(*v)) {
      mn = std::min(mn, *v);
      mx = std::max(mx, *v);
    }
  };
  // With staged changes each cell is looked up through cell_value_at, which knows the edits.
  // Without them the stores are read directly under one lock, which suits large selections better.
  if (pending) {
    for (const auto& rg : ranges) {
      // With no rows, total - 1 would wrap around to the largest number.
      if (total == 0) break;
      for (uint64_t r = rg.row_start; r <= std::min(rg.row_end, total - 1); ++r) {
        for (size_t c : numeric) {
          if (c < rg.col_start || c > rg.col_end) continue;
          if (auto t = cell_value_at(r, c)) add(*t);
        }
      }
    }
  } else {
    core::OutcomeReadLock lock(*outcome_);
    const auto& stores = lock.stores();
    for (const auto& rg : ranges) {
      if (total == 0) break;
      for (uint64_t r = rg.row_start; r <= std::min(rg.row_end, total - 1); ++r) {
        uint64_t o = r;
        // The stores are indexed by loaded row, so a display row has to pass through the order
        // first.
        if (order) {
          if (r >= order->size()) continue;
          o = (*order)[static_cast<size_t>(r)];
        }
        for (size_t c : numeric) {
          if (c < rg.col_start || c > rg.col_end || c >= stores.size()) continue;
          const auto cell = stores[c].cell(o);
          if (!cell) continue;
          add(*cell);
        }
      }
    }
  }
  // Keeps the average from dividing by zero when no cell held a number.
  if (st.numeric_count > 0) {
    st.has_numbers = true;
    st.avg = st.sum / static_cast<double>(st.numeric_count);
    st.min = mn;
    st.max = mx;
  }
  return st;
}

// Besides counting again it reports CursorChanged, so it belongs after each change of the
// selection; stage_cell only counts.
void DataGrid::refresh_selection_stats() {
  selection_stats_ = compute_selection_stats();
  emit_event(GridEvent::Kind::CursorChanged);
}

void DataGrid::emit_event(GridEvent::Kind kind) {
  GridEvent e;
  e.kind = kind;
  emit grid_event(e);
}

void DataGrid::emit_event(GridEvent event) { emit grid_event(event); }

void DataGrid::redraw() { viewport()->update(); }

// Metadata set by the owner wins; else the kind is worked out from the result column, and an
// unknown column gets a default ColumnEditor.
ColumnEditor DataGrid::column_editor_at(size_t column) const {
  if (column < column_meta_.size()) return column_meta_[column];
  if (outcome_ && column < outcome_->columns.size()) {
    return editor_kind_for_type(outcome_->columns[column]);
  }
  return ColumnEditor{};
}

// ---------------------------------------------------------------------------
// Rows into the grid.

void DataGrid::attach_outcome(core::OutcomePtr outcome) {
  if (!outcome) return;
  // Has to be worked out before outcome_ is replaced.
  const bool same = same_columns(outcome_.get(), *outcome);
  outcome_ = std::move(outcome);
  // The seen version and both row orders belong to the old result; a kept order would point at the
  // wrong rows of the new one.
  seen_version_.reset();
  sort_order_.reset();
  sort_.reset();
  filter_order_.reset();
  // start_follow_task does nothing while the timer runs, so it is stopped here and starts again
  // below if the new result is unfinished.
  follow_timer_.stop();
  // The search runs again in the background; until it answers, the rows show unfiltered.
  if (!search_text_.empty()) apply_search();
  const size_t n = outcome_->columns.size();
  if (same) {
    // keep_scroll_ holds for one attach and is cleared afterwards.
    if (!keep_scroll_) scroll_y_ = 0;
    keep_scroll_ = false;
    // The same columns keep their widths, their links and the cursor, which is pulled back into
    // range: row 40 becomes 9 in a result of 10 rows, and 0 in an empty one.
    selection_.ranges.clear();
    const uint64_t rows = display_row_count();
    const uint64_t last = rows == 0 ? 0 : rows - 1;
    selection_.anchor_row = std::min(selection_.anchor_row, last);
    selection_.cursor_row = std::min(selection_.cursor_row, last);
  } else {
    // Other columns make widths, links, scroll position and selection meaningless, so all of them
    // start over.
    column_widths_.assign(n, 0.0f);
    manual_widths_.assign(n, false);
    column_links_.assign(n, std::nullopt);
    scroll_x_ = 0;
    scroll_y_ = 0;
    keep_scroll_ = false;
    selection_ = GridSelection{};
  }
  grow_column_widths();
  start_follow_task();
  refresh_selection_stats();
  redraw();
}

// Builds a finished result from plain values and attaches it like a loaded one, so the rest of the
// grid needs no second path.
void DataGrid::set_rows(const std::vector<ColumnSpec>& specs,
                        const std::vector<std::vector<std::optional<std::string>>>& rows) {
  std::vector<core::ResultColumn> columns;
  for (const auto& s : specs) {
    core::ResultColumn c;
    c.name = s.name;
    c.org_name = s.name;
    c.kind = s.kind;
    c.type_name.clear();
    c.nullable = true;
    columns.push_back(std::move(c));
  }
  auto o = core::new_outcome_with_columns("", std::move(columns));
  core::CellBatch batch(specs.size(), rows.size());
  for (const auto& row : rows) {
    for (size_t c = 0; c < specs.size(); ++c) {
      // A row shorter than the columns is filled up with NULL; values past the last column are
      // ignored.
      if (c < row.size() && row[c]) {
        batch.push(*row[c]);
      } else {
        batch.push_null();
      }
    }
  }
  core::append_outcome_rows(*o, batch);
  // Marked as finished before it is attached, so no follow timer starts for it.
  core::outcome_end(*o, core::OutcomeState::Done);
  // Scroll position and selection survive if the number of columns is unchanged. They are saved
  // first, because attach_outcome resets the scroll and may reset the selection.
  const bool keep = outcome_ && outcome_->columns.size() == specs.size();
  const GridSelection kept = selection_;
  const float kx = scroll_x_, ky = scroll_y_;
  attach_outcome(std::move(o));
  if (keep) {
    selection_ = kept;
    scroll_x_ = kx;
    scroll_y_ = ky;
    clamp_scroll();
    redraw();
  }
}

void DataGrid::start_follow_task() {
  if (follow_timer_.isActive() || !outcome_ || outcome_->finished()) return;
  follow_timer_.start();
}

void DataGrid::follow_tick() {
  if (!outcome_) {
    follow_timer_.stop();
    return;
  }
  // Read the state before the version: a finish seen here has its last rows
  // published by the version read after it.
  const bool finished = outcome_->finished();
  const uint64_t v = outcome_->current_version();
  // Widths and screen are touched only when the version has moved, so an idle tick costs little.
  if (!seen_version_ || *seen_version_ != v) {
    seen_version_ = v;
    grow_column_widths();
    follow_redraws_ += 1;
    redraw();
  }
  if (finished) {
    follow_timer_.stop();
    // The numbers of the selection are counted once at the end, not on each batch of rows.
    refresh_selection_stats();
  }
}

void DataGrid::set_placeholder(QString text) {
  placeholder_ = std::move(text);
  redraw();
}

void DataGrid::set_editable(bool editable, std::vector<size_t> key_columns) {
  editable_ = editable;
  if (editable) {
    // Starts from a fresh EditState, so changes staged so far are lost, even if the grid was
    // editable before.
    edit_ = EditState{};
    edit_->key_columns = std::move(key_columns);
  } else {
    edit_.reset();
  }
  // An editable boolean column needs room for its check box.
  grow_column_widths();
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
}

void DataGrid::set_edit_form(std::vector<ColumnEditor> meta,
                             std::optional<std::vector<size_t>> keys) {
  // Stored before set_editable runs, since the column widths worked out there ask
  // column_editor_at.
  column_meta_ = std::move(meta);
  // No key list makes the grid read-only. An empty list is different: it allows editing, and every
  // column then serves as the key.
  if (keys) {
    set_editable(true, std::move(*keys));
  } else {
    set_editable(false);
  }
}

void DataGrid::set_read_only_reason(std::optional<std::string> reason) {
  read_only_reason_ = std::move(reason);
  redraw();
}
void DataGrid::set_source_table(std::optional<std::pair<std::string, std::string>> table) {
  source_table_ = std::move(table);
  redraw();
}
void DataGrid::set_origin_table(std::string table) { origin_table_ = std::move(table); }
void DataGrid::set_session(core::session::SessionPtr session) { session_ = std::move(session); }
void DataGrid::set_column_meta(std::vector<ColumnEditor> meta) {
  column_meta_ = std::move(meta);
  redraw();
}
void DataGrid::set_column_links(std::vector<std::optional<ColumnLink>> links) {
  column_links_ = std::move(links);
  // Links past the last column are cut off and missing ones are filled with none. Without a result
  // the column count is 0 and no link remains, so the result has to be attached first.
  column_links_.resize(column_count());
  redraw();
}
void DataGrid::set_sort_keys(std::vector<SortKey> keys) {
  sort_keys_ = std::move(keys);
  redraw();
}

// ---------------------------------------------------------------------------
// Edits.

void DataGrid::set_cell_value(uint64_t display_row, size_t column,
                              std::optional<std::string> value) {
  stage_cell(display_row, column, std::move(value));
}

// Stages one value without touching the loaded result, and answers false if the grid has no edit
// state or the cell does not exist.
bool DataGrid::stage_cell(uint64_t display_row, size_t column, std::optional<std::string> value) {
  if (!outcome_ || !edit_ || column >= outcome_->columns.size()) return false;
  const auto ref = map_row(display_row);
  if (!ref) return false;
  if (ref->inserted) {
    auto& row = edit_->inserted_rows[static_cast<size_t>(ref->index)];
    // An inserted row may hold fewer cells than the result has columns; the added ones stand for
    // the server's default.
    if (column >= row.size()) row.resize(outcome_->columns.size());
    row[column] = value ? CellEdit::with_text(std::move(*value)) : CellEdit::null();
  } else {
    const auto loaded = core::outcome_cell_text(*outcome_, ref->index, column);
    auto& cells = edit_->changes[ref->index];
    // Going back to the loaded value removes the change: "a" edited to "b" and then to "a" leaves
    // nothing pending. NULL on both sides counts as equal too.
    if (loaded == value) {
      cells.erase(column);
      // The lookup above may have made an empty entry; left in place it would turn into an update
      // that sets no column.
      if (cells.empty()) edit_->changes.erase(ref->index);
    } else {
      cells[column] = std::move(value);
    }
  }
  selection_stats_ = compute_selection_stats();
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of "<prefix>" followed by pairs of hex digits.
std::optional<std::string> hex_bytes(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix already fails the first test, so the subtraction cannot wrap.
  // An odd number of digits is refused, which also keeps text[i + 1] inside the text.
  if (text.substr(0, prefix.size()) != prefix || (text.size() - prefix.size()) % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = prefix.size(); i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4A" gives 4 * 16 + 10 = 74. A bare prefix yields an empty string, which is not the same as
    // no result.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A cell value as its statement writes it. Binary columns keep their bytes:
// PostgreSQL's text form "\x…" is bytea input as it stands; the grid's
// "0x…" form of bytes that are not text is decoded; any other text is taken
// as its UTF-8 bytes. MySQL BIT columns compare by number, as bit literals.
core::sql::ColumnValue sql_value(const core::ResultColumn& col, std::optional<std::string> v) {
  using Form = core::sql::ColumnValue::Form;
  core::sql::ColumnValue out{base_name(col), std::move(v)};
  // NULL needs no form, whatever the column's kind.
  if (!out.value) return out;
  if (core::column_kind_is_binary(col.kind)) {
    if (hex_bytes(*out.value, "\\x")) return out;
    if (auto bytes = hex_bytes(*out.value, "0x")) out.value = std::move(*bytes);
    out.form = Form::Bytes;
  } else if (col.kind == core::ColumnKind::Bit) {
    out.form = Form::Bit;
  }
  return out;
}

}  // namespace

// Turns the staged edits into changes in a fixed order: updates, then removals, then inserts.
std::vector<core::sql::RowChange> DataGrid::pending_row_changes() const {
  using core::sql::ColumnValue;
  using core::sql::RowChange;
  std::vector<RowChange> out;
  if (!edit_ || !outcome_) return out;
  const auto& cols = outcome_->columns;
  std::vector<size_t> keys = edit_->key_columns;
  // Without key columns a row is found by the values of all its columns.
  if (keys.empty()) {
    for (size_t c = 0; c < cols.size(); ++c) keys.push_back(c);
  }
  // The key is read from the loaded result, not from the staged values: if a key column itself was
  // edited, the server still knows the row by its old value.
  auto key_of = [&](uint64_t row) {
    std::vector<ColumnValue> key;
    core::OutcomeReadLock lock(*outcome_);
    for (size_t k : keys) {
      if (k >= cols.size() || k >= lock.stores().size()) continue;
      if (core::column_kind_is_binary(cols[k].kind) && row < lock.rows()) {
        // The stored bytes themselves: the "0x…" text of bytes that are not
        // UTF-8 would find no row.
        const auto raw = lock.stores()[k].cell(row);
        ColumnValue v{base_name(cols[k]),
                      raw ? std::optional<std::string>(std::string(*raw)) : std::nullopt};
        if (v.value && !hex_bytes(*v.value, "\\x")) v.form = ColumnValue::Form::Bytes;
        key.push_back(std::move(v));
        continue;
      }
      key.push_back(sql_value(cols[k], lock.cell_text(row, k)));
    }
    return key;
  };
  for (const auto& [row, cells] : edit_->changes) {
    // The removal below covers the row, so an update of it would be wasted.
    if (edit_->deleted_rows.count(row)) continue;
    std::vector<ColumnValue> set;
    for (const auto& [c, v] : cells) {
      if (c < cols.size()) set.push_back(sql_value(cols[c], v));
    }
    // Sorted by column name, so that the same edits give the same change in whatever order the
    // cells were stored.
    std::sort(set.begin(), set.end(), [](const ColumnValue& a, const ColumnValue& b) {
      if (a.column != b.column) return a.column < b.column;
      return a.value < b.value;  // NULL first
    });
    out.push_back(RowChange::update(key_of(row), std::move(set)));
  }
  for (uint64_t row : edit_->deleted_rows) out.push_back(RowChange::remove(key_of(row)));
  for (const auto& row : edit_->inserted_rows) {
    std::vector<ColumnValue> values;
    for (size_t c = 0; c < row.size() && c < cols.size(); ++c) {
      // Left out of the insert, so that the server fills in its default.
      if (row[c].kind == CellEdit::Kind::Default) continue;
      values.push_back(sql_value(cols[c], row[c].kind == CellEdit::Kind::Text
                                              ? std::optional<std::string>(row[c].text)
                                              : std::nullopt));
    }
    out.push_back(RowChange::insert(std::move(values)));
  }
  return out;
}

void DataGrid::clear_edits() { discard_edits(); }

void DataGrid::discard_edits() {
  // Goes first: an editor still open could otherwise commit its text after the edits have been
  // cleared.
  if (cancel_editor_hook_) cancel_editor_hook_();
  if (edit_) {
    edit_->changes.clear();
    edit_->deleted_rows.clear();
    edit_->inserted_rows.clear();
  }
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
}

void DataGrid::insert_row() {
  if (!edit_) return;
  const size_t n = column_count();
  // The new cells all start as the server's default.
  edit_->inserted_rows.emplace_back(n);
  // The new row is the last display row: with 10 shown and none inserted before, it is row 10.
  const uint64_t row = shown_rows() + edit_->inserted_rows.size() - 1;
  if (n > 0) scroll_to_cell(row, 0, false, false);
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
}

void DataGrid::set_selection_null() {
  if (!editable_) return;
  // A NOT NULL column takes no NULL: the server would refuse the commit.
  for (size_t c : selection_columns(selection_)) {
    const ColumnEditor e = column_editor_at(c);
    if (e.nullable) continue;
    GridEvent n;
    n.kind = GridEvent::Kind::Notice;
    std::string name = outcome_ && c < outcome_->columns.size() ? outcome_->columns[c].name : "";
    n.text = name.empty() ? "This column is NOT NULL" : name + " is NOT NULL";
    emit_event(std::move(n));
    return;
  }
  // Reached only if all the selected columns take NULL, so the selection is changed as a whole or
  // not at all. Each cell goes through stage_cell, which counts the selection and reports the edit
  // anew for each one.
  for (const auto& rg : selection_ranges(selection_)) {
    for (uint64_t r = rg.row_start; r <= rg.row_end; ++r) {
      for (size_t c = rg.col_start; c <= rg.col_end; ++c) set_cell_value(r, c, std::nullopt);
    }
  }
}

// Gives the first selected column that refuses an empty string; nothing means that none does, or
// that there is no cursor.
std::optional<size_t> DataGrid::column_without_empty_string() const {
  if (!selection_.has_cursor) return std::nullopt;
  for (size_t c : selection_columns(selection_)) {
    if (!takes_empty_string(column_editor_at(c))) return c;
  }
  return std::nullopt;
}

void DataGrid::set_selection_empty() {
  if (!editable_) return;
  // Checked before the first cell is written, so a mixed selection is refused whole.
  if (auto c = column_without_empty_string()) {
    GridEvent n;
    n.kind = GridEvent::Kind::Notice;
    std::string name = outcome_ && *c < outcome_->columns.size() ? outcome_->columns[*c].name : "";
    n.text = (name.empty() ? std::string("This column") : name) + " takes no empty string";
    emit_event(std::move(n));
    return;
  }
  for (const auto& rg : selection_ranges(selection_)) {
    for (uint64_t r = rg.row_start; r <= rg.row_end; ++r) {
      for (size_t c = rg.col_start; c <= rg.col_end; ++c) set_cell_value(r, c, std::string());
    }
  }
}

void DataGrid::set_selection_default() {
  if (!edit_) return;
  const uint64_t n = shown_rows();
  for (const auto& rg : selection_ranges(selection_)) {
    // Loaded rows have no default to go back to and are skipped. With 10 shown rows, 2 inserted
    // and rows 8 to 11 selected, only rows 10 and 11 are reset.
    for (uint64_t r = std::max(rg.row_start, n); r <= rg.row_end; ++r) {
      if (r - n >= edit_->inserted_rows.size()) break;
      auto& row = edit_->inserted_rows[static_cast<size_t>(r - n)];
      for (size_t c = rg.col_start; c <= rg.col_end && c < row.size(); ++c) row[c] = CellEdit{};
    }
  }
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
}

bool DataGrid::row_is_deleted(uint64_t display_row) const {
  const auto ref = map_row(display_row);
  return edit_ && ref && !ref->inserted && edit_->deleted_rows.count(ref->index) > 0;
}

std::vector<std::vector<CellEdit>> DataGrid::edited_row_values(
    const std::vector<uint64_t>& display_rows, const std::vector<bool>& skip) const {
  std::vector<std::vector<CellEdit>> rows;
  if (!outcome_) return rows;
  const size_t columns = outcome_->columns.size();
  // Inserted rows lie past the shown ones and are never copied.
  const uint64_t n = shown_rows();
  for (uint64_t r : display_rows) {
    if (r >= n) continue;
    std::vector<CellEdit> row(columns);
    for (size_t c = 0; c < columns; ++c) {
      if (c < skip.size() && skip[c]) continue;  // the server's default
      // Read through cell_value_at, so a copy carries the staged edits of its source row.
      const auto v = cell_value_at(r, c);
      row[c] = v ? CellEdit::with_text(*v) : CellEdit::null();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void DataGrid::duplicate_selected_rows() {
  if (!editable_ || !selection_.has_cursor || !outcome_) return;
  const auto& cols = outcome_->columns;
  std::vector<bool> placeholder(cols.size());
  for (size_t c = 0; c < cols.size(); ++c) {
    // These columns are left to the server, because copying the key of the source row would make
    // the new row clash with it.
    placeholder[c] = cols[c].auto_increment ||
                     (cols[c].primary_key && column_editor_at(c).kind == EditorKind::Integer);
  }
  std::vector<std::vector<CellEdit>> rows =
      edited_row_values(selection_rows(selection_), placeholder);
  const size_t count = rows.size();
  if (edit_) {
    for (auto& row : rows) edit_->inserted_rows.push_back(std::move(row));
  }
  // Counted after the copies were added, so the view moves to the last of them.
  const uint64_t total = display_row_count();
  if (total > 0) scroll_to_cell(total - 1, 0, false, false);
  emit_event(GridEvent::Kind::EditsChanged);
  GridEvent e;
  e.kind = GridEvent::Kind::Notice;
  e.text = "Staged " + std::to_string(count) + " duplicate row" + (count == 1 ? "" : "s") +
           " — commit with " + keys::keystroke_label("cmd-s");
  emit_event(std::move(e));
  redraw();
}

// Works as a switch for loaded rows: a second call takes the mark away. Inserted rows have nothing
// on the server and are removed at once.
void DataGrid::delete_selected_rows() {
  if (!editable_ || !edit_ || !selection_.has_cursor) return;
  const uint64_t n = shown_rows();
  std::vector<uint64_t> inserted;
  for (uint64_t r : selection_rows(selection_)) {
    const auto ref = map_row(r);
    if (!ref) continue;
    if (ref->inserted) {
      // Only collected here, since erasing within the loop would renumber the inserted rows that
      // map_row still has to find.
      inserted.push_back(ref->index);
    } else if (edit_->deleted_rows.count(ref->index)) {
      edit_->deleted_rows.erase(ref->index);
    } else {
      edit_->deleted_rows.insert(ref->index);
    }
  }
  std::sort(inserted.begin(), inserted.end());
  // Erased from the highest index down: with 0 and 2 to go, erasing 0 first would move row 2 to
  // index 1.
  for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
    edit_->inserted_rows.erase(edit_->inserted_rows.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  const uint64_t rows = n + edit_->inserted_rows.size();
  // Removed rows may leave the cursor past the end; it then moves to the last row, and the anchor
  // is not allowed beyond it.
  if (rows > 0 && selection_.cursor_row > rows - 1) {
    selection_.cursor_row = rows - 1;
    selection_.anchor_row = std::min(selection_.anchor_row, rows - 1);
  }
  emit_event(GridEvent::Kind::EditsChanged);
  refresh_selection_stats();
  redraw();
}

// Decides how the cell under the cursor is edited: a boolean flips at once, a long value gets the
// value editor, and the rest is edited in place. Rows marked as deleted are not edited.
void DataGrid::edit_cursor_cell(std::optional<std::string> initial_text) {
  if (!editable_ || !selection_.has_cursor) return;
  const auto ref = map_row(selection_.cursor_row);
  if (edit_ && ref && !ref->inserted && edit_->deleted_rows.count(ref->index)) return;
  const size_t c = selection_.cursor_col;
  const ColumnEditor editor = column_editor_at(c);
  const auto v = cell_value_at(selection_.cursor_row, c);
  // Flips without opening an editor if nothing or a space was typed. NULL counts as not true and
  // becomes "1".
  if (editor.kind == EditorKind::Boolean && (!initial_text || *initial_text == " ")) {
    set_cell_value(selection_.cursor_row, c,
                   std::string(v && boolean_text_is_true(*v) ? "0" : "1"));
    return;
  }
  // JSON, a line feed or more than 500 characters lead to the larger editor. A typed character
  // passes this by and starts the in-place input instead.
  const bool long_value =
      !initial_text && (editor.kind == EditorKind::Json ||
                        (v && (v->find('\n') != std::string::npos || utf8_length(*v) > 500)));
  if (long_value) {
    if (value_editor_hook_) value_editor_hook_(selection_.cursor_row, c, v);
    return;
  }
  if (inline_editor_hook_) {
    // A typed character replaces the old text; without one the input starts from the cell's value.
    inline_editor_hook_(selection_.cursor_row, c, initial_text ? initial_text : v);
  }
}

void DataGrid::apply_dev_edit(bool update_only) {
  if (!editable_) return;
  const uint64_t n = display_row_count();
  // The sample edits touch display rows 1 and 3 and are skipped for a grid of fewer than six rows.
  if (n < 6) return;
  const size_t cols = column_count();
  // The third column, or the last one if there are fewer: 5 columns give index 2, and 2 columns
  // give index 1.
  const size_t c = cols == 0 ? 0 : std::min<size_t>(cols, 3) - 1;
  set_cell_value(1, c, std::string("edited value"));
  if (update_only || !edit_) return;
  const Order order = display_order();
  if (order) {
    // deleted_rows holds loaded indices, so display row 3 is looked up in the order first.
    if (order->size() >= 4) edit_->deleted_rows.insert((*order)[3]);
  } else if (outcome_ && core::outcome_row_count(*outcome_) >= 4) {
    edit_->deleted_rows.insert(3);
  }
  std::vector<CellEdit> row(cols);
  if (cols >= 2) row[1] = CellEdit::with_text("new");
  edit_->inserted_rows.push_back(std::move(row));
  emit_event(GridEvent::Kind::EditsChanged);
  redraw();
}

void DataGrid::show_read_only_reason() {
  if (!read_only_reason_) return;
  const auto now = std::chrono::steady_clock::now();
  // Repeated key presses would otherwise send the same notice over and over; it is held back for
  // three seconds.
  if (reason_shown_at_ && now - *reason_shown_at_ < std::chrono::seconds(3)) return;
  reason_shown_at_ = now;
  GridEvent e;
  e.kind = GridEvent::Kind::Notice;
  e.text = *read_only_reason_;
  emit_event(std::move(e));
}

// ---------------------------------------------------------------------------
// Cursor and selection.

float DataGrid::visible_w() const {
  // Takes off the gutter and the 10 pixels of the scroll bar strip; a window smaller than that
  // counts as 0.
  return std::max(layout_.width - layout_.gutter_width - 10, 0.0f);
}
float DataGrid::visible_h() const {
  return std::max(layout_.height - layout_.header_height - 10, 0.0f);
}

// One row less than fits, so that a page step keeps a row in view: a height of 240 with rows of 24
// gives 9. Zero over zero is NaN and counts as no rows, and the step is at least 1.
int DataGrid::page_rows() const {
  const double q = std::floor(visible_h() / layout_.row_height);
  const double rows = std::isnan(q) ? 0 : q;
  return static_cast<int>(std::max(rows - 1, 1.0));
}

std::pair<float, float> DataGrid::max_scroll() const {
  // The last edge is the width of all columns together.
  const float content = layout_.column_edges.empty() ? 0 : layout_.column_edges.back();
  const float x = content - visible_w();
  const float y = layout_.row_height * static_cast<float>(display_row_count()) - visible_h();
  return {std::max(x, 0.0f), std::max(y, 0.0f)};
}

void DataGrid::clamp_scroll() {
  const auto [mx, my] = max_scroll();
  // Limits at 0 first and at the maximum after that; max_scroll gives no negative limit, so
  // content smaller than the view ends at 0.
  scroll_x_ = std::min(std::max(scroll_x_, 0.0f), mx);
  scroll_y_ = std::min(std::max(scroll_y_, 0.0f), my);
}

void DataGrid::set_scroll(float x, float y) {
  scroll_x_ = x;
  scroll_y_ = y;
  clamp_scroll();
  redraw();
}

void DataGrid::move_cursor(int64_t d_row, int64_t d_col, bool extend) {
  const uint64_t R = display_row_count();
  const size_t C = column_count();
  if (!outcome_ || R == 0 || C == 0) return;
  // Signed numbers let a step up from row 0 go to -1 and be clamped back. Without a cursor the
  // step counts from the first cell, so moving down lands on row 1.
  const int64_t br = selection_.has_cursor ? static_cast<int64_t>(selection_.cursor_row) : 0;
  const int64_t bc = selection_.has_cursor ? static_cast<int64_t>(selection_.cursor_col) : 0;
  const int64_t row = std::clamp<int64_t>(br + d_row, 0, static_cast<int64_t>(R) - 1);
  const int64_t col = std::clamp<int64_t>(bc + d_col, 0, static_cast<int64_t>(C) - 1);
  scroll_to_cell(static_cast<uint64_t>(row), static_cast<size_t>(col), extend, false);
}

// Moves the cursor, shapes the selection and scrolls as little as needed to show the cell. With
// add, the current block is kept and a new one begins; with extend, the anchor stays; with
// neither, the selection starts again at the cell.
void DataGrid::scroll_to_cell(uint64_t row, size_t col, bool extend, bool add) {
  const uint64_t R = display_row_count();
  const size_t C = column_count();
  if (!outcome_ || R == 0 || C == 0) return;
  row = std::min(row, R - 1);
  col = std::min(col, C - 1);
  auto& s = selection_;
  if (add && s.has_cursor) {
    // The live block between anchor and cursor is put into the list with its corners in order
    // before the anchor moves.
    s.ranges.push_back({std::min(s.anchor_row, s.cursor_row), std::max(s.anchor_row, s.cursor_row),
                        std::min(s.anchor_col, s.cursor_col),
                        std::max(s.anchor_col, s.cursor_col)});
    s.anchor_row = row;
    s.anchor_col = col;
  } else if (!(extend && s.has_cursor)) {
    s.ranges.clear();
    s.anchor_row = row;
    s.anchor_col = col;
  }
  s.cursor_row = row;
  s.cursor_col = col;
  s.has_cursor = true;
  // The cursor has already moved on, but the in-place editor commits by the row and column it
  // keeps itself.
  commit_editor();
  const float top = static_cast<float>(row) * layout_.row_height;
  if (top < scroll_y_) {
    scroll_y_ = top;
  } else if (top + layout_.row_height > scroll_y_ + visible_h()) {
    // Brings the row's lower edge to the bottom of the view: row 20 of height 24 ends at 504, so a
    // view of 240 scrolls to 264.
    scroll_y_ = top + layout_.row_height - visible_h();
  }
  // The edges come from the last layout and may not cover the column yet; the sideways scroll is
  // then left alone.
  if (col + 1 < layout_.column_edges.size()) {
    const float left = layout_.column_edges[col];
    const float right = layout_.column_edges[col + 1];
    if (scroll_x_ > left) {
      scroll_x_ = left;
    } else if (right > scroll_x_ + visible_w()) {
      // A column wider than the view is shown from its left edge: with edges at 100 and 700 and a
      // view of 400, the smaller of 300 and 100 is taken.
      scroll_x_ = std::min(right - visible_w(), left);
    }
  }
  clamp_scroll();
  refresh_selection_stats();
  redraw();
}

void DataGrid::select_all() {
  const uint64_t R = display_row_count();
  const size_t C = column_count();
  if (!outcome_ || R == 0 || C == 0) return;
  selection_.ranges.clear();
  selection_.anchor_row = 0;
  selection_.anchor_col = 0;
  // The cursor goes to the last cell, yet the view does not scroll there.
  selection_.cursor_row = R - 1;
  selection_.cursor_col = C - 1;
  selection_.has_cursor = true;
  refresh_selection_stats();
  redraw();
}

void DataGrid::select_column(size_t col) {
  const uint64_t R = display_row_count();
  if (R == 0) return;
  selection_.ranges.clear();
  selection_.anchor_row = 0;
  selection_.anchor_col = col;
  selection_.cursor_row = R - 1;
  selection_.cursor_col = col;
  selection_.has_cursor = true;
  refresh_selection_stats();
  redraw();
}

void DataGrid::select_range(uint64_t row1, size_t col1, uint64_t row2, size_t col2) {
  const uint64_t R = display_row_count();
  const size_t C = column_count();
  if (!outcome_ || R == 0 || C == 0) return;
  selection_.ranges.clear();
  // Each corner is pulled into the grid by itself, and the corners may come in either order, since
  // the anchor can lie after the cursor.
  selection_.anchor_row = std::min(row1, R - 1);
  selection_.anchor_col = std::min(col1, C - 1);
  selection_.cursor_row = std::min(row2, R - 1);
  selection_.cursor_col = std::min(col2, C - 1);
  selection_.has_cursor = true;
  refresh_selection_stats();
  setFocus(Qt::OtherFocusReason);
  redraw();
}

void DataGrid::clear_selection() {
  reset_selection();
  refresh_selection_stats();
  redraw();
}

// Changes the selection and nothing else; counting, reporting and redrawing are up to the caller,
// as in clear_selection.
void DataGrid::reset_selection() {
  selection_.ranges.clear();
  selection_.anchor_row = 0;
  selection_.anchor_col = 0;
  selection_.cursor_row = 0;
  selection_.cursor_col = 0;
  selection_.has_cursor = false;
}

QString DataGrid::selection_text(bool with_headers) const {
  if (!outcome_ || !selection_.has_cursor) return {};
  const auto rows = selection_rows(selection_);
  const auto cols = selection_columns(selection_);
  if (!with_headers && rows.size() == 1 && cols.size() == 1) {
    // One cell is no table: its text goes as it is, tabs and line feeds kept.
    const auto v = cell_value_at(rows[0], cols[0]);
    return v ? QString::fromStdString(*v) : QStringLiteral("NULL");
  }
  std::string out;
  if (with_headers) {
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) out += '\t';
      if (cols[i] < outcome_->columns.size()) out += outcome_->columns[cols[i]].name;
    }
    out += '\n';
  }
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    if (ri > 0) out += '\n';
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i > 0) out += '\t';
      // With several blocks the table spans all their rows and columns. A cell outside them leaves
      // an empty field, so that the others keep their columns.
      if (!selection_contains(selection_, rows[ri], cols[i])) continue;
      const auto v = cell_value_at(rows[ri], cols[i]);
      if (!v) {
        out += "NULL";
        continue;
      }
      // Within a table a tab or line feed would split the field, so both become spaces.
      for (char ch : *v) out += ch == '\t' || ch == '\n' ? ' ' : ch;
    }
  }
  return QString::fromStdString(out);
}

void DataGrid::copy_selection(bool with_headers) {
  if (!outcome_ || !selection_.has_cursor) return;
  QApplication::clipboard()->setText(selection_text(with_headers));
}

void DataGrid::copy_cursor_value() {
  if (!selection_.has_cursor) return;
  const auto v = cell_value_at(selection_.cursor_row, selection_.cursor_col);
  QApplication::clipboard()->setText(v ? QString::fromStdString(*v) : QStringLiteral("NULL"));
}

// ---------------------------------------------------------------------------
// Sorting and searching.

void DataGrid::toggle_sort(size_t column, bool add) {
  if (!outcome_ || column >= outcome_->columns.size()) return;
  // In this mode the grid does not reorder rows: it changes sort_keys_ and sends them with
  // SortRequested for its owner to act on.
  if (mode_ == GridMode::Table) {
    const std::string& name = outcome_->columns[column].name;
    auto it = std::find_if(sort_keys_.begin(), sort_keys_.end(),
                           [&](const SortKey& k) { return k.column == name; });
    if (it != sort_keys_.end()) {
      // With add, the column goes from ascending to descending to no key, and the other keys stay
      // in place.
      if (add) {
        if (it->ascending) {
          it->ascending = false;
        } else {
          sort_keys_.erase(it);
        }
      } else if (sort_keys_.size() == 1) {
        if (it->ascending) {
          it->ascending = false;
        } else {
          sort_keys_.clear();
        }
      } else {
        // Among several keys a plain toggle leaves this column alone, ascending.
        sort_keys_ = {{name, true}};
      }
    } else if (add) {
      sort_keys_.push_back({name, true});
    } else {
      sort_keys_ = {{name, true}};
    }
    GridEvent e;
    e.kind = GridEvent::Kind::SortRequested;
    e.sort_keys = sort_keys_;
    emit_event(std::move(e));
    redraw();
    return;
  }
  // Otherwise one column is sorted within the grid: ascending, then descending, then load order.
  // Another column starts ascending whatever the state was.
  std::optional<std::pair<size_t, bool>> next;
  if (!sort_) {
    next = {column, true};
  } else if (sort_->second) {
    next = {column, sort_->first != column};
  } else if (sort_->first != column) {
    next = {column, true};
  }
  sort_ = next;
  // Display rows are about to be renumbered, so the selection would end up on other data.
  reset_selection();
  if (next) {
    start_sort(column, next->second);
  } else {
    // Back to load order; a filter was built on the old order and is worked out again.
    sort_order_.reset();
    apply_search();
  }
  redraw();
}

void DataGrid::sort_by_column(size_t column, SortDirection direction) {
  if (!outcome_ || column >= outcome_->columns.size()) return;
  if (mode_ == GridMode::Table) {
    if (direction == SortDirection::None) {
      sort_keys_.clear();
    } else {
      sort_keys_ = {{outcome_->columns[column].name, direction == SortDirection::Ascending}};
    }
    GridEvent e;
    e.kind = GridEvent::Kind::SortRequested;
    e.sort_keys = sort_keys_;
    emit_event(std::move(e));
    redraw();
    return;
  }
  // Sets the state that comes just before the wanted one and lets toggle_sort take the step:
  // descending, for example, is reached from ascending on the same column.
  switch (direction) {
    case SortDirection::Ascending:
      sort_.reset();
      break;
    case SortDirection::Descending:
      sort_ = {column, true};
      break;
    case SortDirection::None:
      sort_ = {column, false};
      break;
  }
  toggle_sort(column, false);
}

void DataGrid::start_sort(size_t column, bool ascending) {
  // The task holds its own OutcomePtr, so outcome_ may be replaced while the sort runs.
  core::OutcomePtr outcome = outcome_;
  auto task = core::db_runtime().spawn_blocking(
      [outcome, column, ascending] { return sort_result_rows(*outcome, column, ascending); });
  // A later sort does not cancel this one; the check below drops a result
  // that no longer matches the sort.
  std::erase_if(sort_tasks_, [](const kit::UiTask& t) { return !t.pending(); });
  sort_tasks_.push_back(kit::deliver_to(
      this, task, [this, outcome, column, ascending](const core::Task<std::vector<uint32_t>>& t) {
        // A newer sort, or another result, won.
        if (outcome != outcome_ || !sort_ || sort_->first != column || sort_->second != ascending) {
          return;
        }
        // get() throws if the task failed; the order in force then stays.
        try {
          sort_order_ = std::make_shared<const std::vector<uint32_t>>(t.get());
        } catch (...) {
          return;
        }
        // The filter lists rows in sort order, so it has to be built again on the new one.
        apply_search();
        redraw();
      }));
}

bool DataGrid::sort_pending() const {
  return std::any_of(sort_tasks_.begin(), sort_tasks_.end(),
                     [](const kit::UiTask& t) { return t.pending(); });
}

void DataGrid::apply_search() {
  if (!outcome_) return;
  if (search_text_.empty()) {
    // With no search text nothing has to be computed: the filter goes at once and a running search
    // is cancelled. More rows or fewer may now show, hence the clamp.
    filter_order_.reset();
    search_task_.cancel();
    clamp_scroll();
    redraw();
    return;
  }
  const std::string text = search_text_;
  // The order is captured with the text, so that the matches come out in the sorted order.
  const Order order = sort_order_;
  core::OutcomePtr outcome = outcome_;
  auto task =
      core::db_runtime().spawn_blocking([outcome, text, order](const core::TaskContext& ctx) {
        // The search asks between its steps whether it was aborted, so an outdated one can end
        // early.
        return match_result_rows(*outcome, text, order.get(), [&ctx] { return ctx.aborted(); });
      });
  search_task_ = kit::deliver_to(
      this, task, [this, outcome, text](const core::Task<std::vector<uint32_t>>& t) {
        // An answer for an earlier text or another result is dropped.
        if (search_text_ != text || outcome != outcome_) return;
        try {
          filter_order_ = std::make_shared<const std::vector<uint32_t>>(t.get());
        } catch (...) {
          return;
        }
        // Filtered rows get new display numbers, so neither the selection nor the scroll position
        // still fits.
        reset_selection();
        scroll_y_ = 0;
        refresh_selection_stats();
        redraw();
      });
}

void DataGrid::set_search_text(std::string text) {
  if (text == search_text_) return;
  search_text_ = std::move(text);
  apply_search();
}

void DataGrid::fit_column_width(size_t c) {
  if (!outcome_ || c >= outcome_->columns.size()) return;
  const auto& col = outcome_->columns[c];
  // An estimate by character count: "id" of type "INT" takes 2 * 7.6 + 3 * 6.2 + 30 = 63.8.
  const float header = static_cast<float>(utf8_length(col.name)) * 7.6f +
                       static_cast<float>(col.type_name.size()) * 6.2f + 30;
  // Measures only the rows in view plus two: scrolled by 240 with rows of 24 and a view of 240,
  // that is rows 10 to 21.
  const double f = std::floor(scroll_y_ / layout_.row_height);
  // The comparison is false for NaN as well, so no invalid number reaches the cast.
  const uint64_t first = f > 0 ? static_cast<uint64_t>(f) : 0;
  const double v = std::floor(visible_h() / layout_.row_height);
  const uint64_t last =
      std::min<uint64_t>(first + (v > 0 ? static_cast<uint64_t>(v) : 0) + 2, display_row_count());
  size_t cells = 0;
  for (uint64_t r = first; r < last; ++r) {
    if (auto t = cell_value_at(r, c))
      cells = std::max(cells, std::min<size_t>(utf8_length(*t), 60));
  }
  // Cells count up to 60 characters, which gives 457, and the clamp then holds the column at 420.
  const float width =
      std::clamp(std::max(static_cast<float>(cells) * 7.25f + 16 + 6, header), 60.0f, 420.0f);
  if (column_widths_.size() <= c) column_widths_.resize(c + 1, 0);
  if (manual_widths_.size() <= c) manual_widths_.resize(c + 1, false);
  column_widths_[c] = width;
  // Marks the width as set by hand, so that grow_column_widths leaves it alone when more rows
  // arrive.
  manual_widths_[c] = true;
  redraw();
}

void DataGrid::grow_column_widths() {
  if (!outcome_) return;
  // An editable boolean cell's check box comes before its text.
  std::vector<bool> boxes;
  if (editable_) {
    for (size_t i = 0; i < outcome_->columns.size(); ++i) {
      boxes.push_back(column_editor_at(i).kind == EditorKind::Boolean);
    }
  }
  core::OutcomeReadLock lock(*outcome_);
  const auto& cols = lock.columns();
  const auto& stores = lock.stores();
  column_widths_.resize(cols.size(), 0);
  manual_widths_.resize(cols.size(), false);
  for (size_t i = 0; i < cols.size(); ++i) {
    if (manual_widths_[i]) continue;
    const float header = static_cast<float>(utf8_length(cols[i].name)) * 7.6f +
                         static_cast<float>(cols[i].type_name.size()) * 6.2f + 30;
    float content = 20;
    // The store knows its widest value, so no cell is read here. A widest value of 20 characters
    // gives 20 * 7.25 + 20 = 165.
    if (i < stores.size() && stores[i].row_count() > 0) {
      content = static_cast<float>(std::min<uint32_t>(stores[i].widest(), 60)) * 7.25f + 16 + 4;
    }
    // Room for what is drawn beside the text in JSON, linked and check box cells.
    if (cols[i].kind == core::ColumnKind::Json) content += 20;
    if (i < column_links_.size() && column_links_[i]) content += 16;
    if (i < boxes.size() && boxes[i]) content += 19;
    const float target = std::clamp(std::max(header, content), 60.0f, 420.0f);
    // Widths grow and do not shrink here, so columns do not jump back and forth while rows arrive.
    if (column_widths_[i] < target) column_widths_[i] = target;
  }
}

void DataGrid::set_column_width(size_t column, float width) {
  if (column >= column_widths_.size()) return;
  column_widths_[column] = width;
  manual_widths_[column] = true;
  redraw();
}

void DataGrid::hide_column(size_t column) {
  if (column >= column_widths_.size()) return;
  // A width of 0 is what hides a column; the manual mark keeps it from growing back with the next
  // rows.
  column_widths_[column] = 0;
  manual_widths_[column] = true;
  redraw();
}

void DataGrid::show_all_columns() {
  for (size_t i = 0; i < column_widths_.size(); ++i) {
    // A width above 0 is left as it is, set by hand or not. Hidden columns get 120 and lose the
    // manual mark, so the call below may widen them.
    if (column_widths_[i] > 0) continue;
    column_widths_[i] = 120;
    manual_widths_[i] = false;
  }
  grow_column_widths();
  redraw();
}

// ---------------------------------------------------------------------------
// Geometry and painting.

HitTarget DataGrid::hit_test(float px, float py) const {
  using K = HitTarget::Kind;
  const GridLayout& L = layout_;
  const float x = px - L.origin_x, y = py - L.origin_y;
  const float w = L.width, h = L.height;
  if (x < 0 || y < 0 || x >= w || y >= h) return {};
  // The scroll bar strips lie over the cells and are tested first. Where the two meet, the last 10
  // pixels count as the corner.
  if (x >= w - 10 && y >= L.header_height) {
    return {y >= h - 10 ? K::Corner : K::VerticalScrollbar, 0, 0, false};
  }
  if (y >= h - 10 && x >= L.gutter_width) return {K::HorizontalScrollbar, 0, 0, false};
  // From here on cx is measured in the content, with the gutter taken off and the scroll added,
  // like the column edges.
  const float cx = x - L.gutter_width + scroll_x_;
  std::optional<size_t> column;
  if (x >= L.gutter_width && L.column_edges.size() >= 2) {
    for (size_t e = 0; e + 1 < L.column_edges.size(); ++e) {
      // The right edge belongs to the next column, so a hidden column of width 0 cannot be hit.
      if (cx >= L.column_edges[e] && cx < L.column_edges[e + 1]) {
        column = e;
        break;
      }
    }
  }
  if (y < L.header_height) {
    if (x < L.gutter_width) return {K::Corner, 0, 0, false};
    for (size_t i = 0; i + 1 < L.column_edges.size(); ++i) {
      // Tested before the header itself, so that 4 pixels to either side of an edge grab the edge;
      // index i means the right edge of column i.
      if (std::fabs(L.column_edges[i + 1] - cx) <= 4) return {K::ColumnEdge, 0, i, false};
    }
    if (column) return {K::Header, 0, *column, false};
    return {};
  }
  const double rd =
      std::floor((static_cast<double>(scroll_y_) + y - L.header_height) / L.row_height);
  // The limits are tested before the cast, because converting a double outside the range of
  // uint64_t is undefined; 1.8e19 lies just below 2^64.
  const uint64_t row = rd <= 0        ? 0
                       : rd >= 1.8e19 ? std::numeric_limits<uint64_t>::max()
                                      : static_cast<uint64_t>(rd);
  if (row >= display_row_count()) return {};
  if (x < L.gutter_width) return {K::RowHeader, row, 0, false};
  if (!column) return {};
  // In a linked column the last 18 pixels of the cell belong to the link.
  const bool link = *column < column_links_.size() && column_links_[*column] &&
                    cx > L.column_edges[*column + 1] - 18;
  return {K::Cell, row, *column, link};
}

// Works out layout_ without painting, so that scroll limits can be taken from the new size before
// the next paint. It fills in only the part of the paint state that the layout is given.
void DataGrid::update_layout() {
  GridPaintState s;
  s.outcome = outcome_;
  s.column_widths = column_widths_;
  s.shown_rows = shown_rows();
  s.edit = edit_ ? &*edit_ : nullptr;
  s.zoom = zoom();
  if (theme::ui_installed() && theme::ui_global().mono_font) {
    s.mono_font = QString::fromStdString(*theme::ui_global().mono_font);
  }
  layout_for(s, QRectF(viewport()->rect()), layout_);
}

void DataGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  GridPaintState s;
  const bool installed = theme::ui_installed();
  if (installed) {
    const auto& ui = theme::ui_global();
    s.palette = ui.palette;
    s.zoom = ui.zoom;
    if (ui.mono_font) s.mono_font = QString::fromStdString(*ui.mono_font);
  }
  s.hover_link = hover_link_;
  s.column_widths = column_widths_;
  s.selection = selection_;
  // The painter gets a flag for each column, not the link itself.
  for (const auto& l : column_links_) s.link_columns.push_back(l.has_value());
  if (mode_ == GridMode::Table) {
    if (outcome_) {
      for (const auto& k : sort_keys_) {
        // Sort keys name their column, so the index is looked up; if names repeat, the first one
        // gets the mark.
        for (size_t c = 0; c < outcome_->columns.size(); ++c) {
          if (outcome_->columns[c].name == k.column) {
            s.sort_marks.push_back({c, k.ascending});
            break;
          }
        }
      }
    }
  } else if (sort_) {
    s.sort_marks.push_back({sort_->first, sort_->second});
  }
  // With nothing pending the painter gets no edit state at all, though edit_ may exist.
  if (edit_ && pending_count_of(*edit_) > 0) s.edit = &*edit_;
  if (outcome_) {
    for (size_t c = 0; c < outcome_->columns.size(); ++c) {
      s.bool_columns.push_back(editable_ && column_editor_at(c).kind == EditorKind::Boolean);
    }
  }
  s.placeholder = placeholder_;
  s.outcome = outcome_;
  s.row_order = display_order();
  s.shown_rows = shown_rows();
  s.scroll_x = scroll_x_;
  s.scroll_y = scroll_y_;
  s.focused = hasFocus();
  s.dragging = drag_.has_value();
  paint_data_grid(p, QRectF(viewport()->rect()), s, layout_);
  // Sent after the painting, so that listeners such as the cell editors place themselves by what
  // is now on the screen.
  emit painted();
}

void DataGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The layout comes first, since clamp_scroll takes its limits from it.
  update_layout();
  clamp_scroll();
}

void DataGrid::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A theme or zoom change reaches the grid as a new palette or style.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::FontChange) {
    redraw();
  }
}

// Joins what is known of a column into one line, such as "id  int · NOT NULL · PRIMARY KEY". The
// key codes are those MySQL reports for its columns; another code adds no part.
std::string column_summary(const ColumnEditor& e, const std::string& name) {
  std::vector<std::string> parts;
  parts.push_back(name + "  " + e.type_text);
  parts.push_back(e.nullable ? "NULL" : "NOT NULL");
  if (e.key == "PRI") parts.push_back("PRIMARY KEY");
  if (e.key == "UNI") parts.push_back("UNIQUE");
  if (e.key == "MUL") parts.push_back("INDEXED");
  if (!e.extra.empty()) parts.push_back(e.extra);
  if (e.default_value) parts.push_back("DEFAULT " + *e.default_value);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " \u00B7 ";
    out += parts[i];
  }
  return out;
}

}  // namespace quarn::grid
