// The data grid's keys and pointer: actions, presses, drags and the wheel.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "src/grid/data_grid.h"
#include "src/grid/grid_menu.h"
#include "src/view_api/keys.h"

namespace quarn::grid {

// ---------------------------------------------------------------------------
// Keys and pointer.

void DataGrid::bind_actions() {
  using A = Action;
  auto on = [this](A a, std::function<void()> f) { keys::on_action(this, a, std::move(f)); };
  // Both counts are taken when the key is pressed, not when the action is bound, because rows and
  // columns change after binding.
  const auto rows = [this] { return static_cast<int64_t>(display_row_count()); };
  const auto cols = [this] { return static_cast<int64_t>(column_count()); };
  on(A::GridUp, [this] { move_cursor(-1, 0, false); });
  on(A::GridDown, [this] { move_cursor(1, 0, false); });
  on(A::GridLeft, [this] { move_cursor(0, -1, false); });
  on(A::GridRight, [this] { move_cursor(0, 1, false); });
  on(A::GridSelUp, [this] { move_cursor(-1, 0, true); });
  on(A::GridSelDown, [this] { move_cursor(1, 0, true); });
  on(A::GridSelLeft, [this] { move_cursor(0, -1, true); });
  on(A::GridSelRight, [this] { move_cursor(0, 1, true); });
  on(A::GridPageUp, [this] { move_cursor(-page_rows(), 0, false); });
  on(A::GridPageDown, [this] { move_cursor(page_rows(), 0, false); });
  on(A::GridSelPageUp, [this] { move_cursor(-page_rows(), 0, true); });
  on(A::GridSelPageDown, [this] { move_cursor(page_rows(), 0, true); });
  // A step of the whole row count reaches the edge from wherever the cursor is. From row 5 of 10
  // it aims at row -5, so this needs move_cursor to stop at the first row. The three bindings
  // below work the same way.
  on(A::GridFirstRow, [this, rows] { move_cursor(-rows(), 0, false); });
  on(A::GridLastRow, [this, rows] { move_cursor(rows(), 0, false); });
  on(A::GridFirstCol, [this, cols] { move_cursor(0, -cols(), false); });
  on(A::GridLastCol, [this, cols] { move_cursor(0, cols(), false); });
  on(A::GridTab, [this] {
    // The commit has to come before the focus change and the move: on false the editor still holds
    // text that did not parse, and cursor and focus must stay with it.
    if (!commit_editor()) return;
    setFocus(Qt::TabFocusReason);
    move_cursor(0, 1, false);
  });
  on(A::GridShiftTab, [this] {
    if (!commit_editor()) return;
    setFocus(Qt::BacktabFocusReason);
    move_cursor(0, -1, false);
  });
  on(A::GridSelectAll, [this] { select_all(); });
  on(A::GridCopy, [this] { copy_selection(false); });
  on(A::GridCopyHeaders, [this] { copy_selection(true); });
  on(A::GridCopyValue, [this] { copy_cursor_value(); });
  on(A::GridEdit, [this] {
    // One key has three meanings, tried in this order: edit where editing is allowed, activate the
    // row in a list, otherwise explain why the cell is read-only. An editable list therefore edits
    // and does not activate.
    if (editable_) {
      edit_cursor_cell();
    } else if (mode_ == GridMode::List && selection_.has_cursor) {
      GridEvent e;
      e.kind = GridEvent::Kind::RowActivated;
      e.row = selection_.cursor_row;
      emit_event(std::move(e));
    } else if (selection_.has_cursor) {
      show_read_only_reason();
    }
  });
  on(A::GridEditLong, [this] {
    // editable_ is not tested here, so the value editor hook also runs for read-only cells. It
    // gets the value with pending edits applied, and none for NULL.
    if (!selection_.has_cursor || !value_editor_hook_) return;
    value_editor_hook_(selection_.cursor_row, selection_.cursor_col,
                       cell_value_at(selection_.cursor_row, selection_.cursor_col));
  });
  on(A::GridDelete, [this] { delete_selected_rows(); });
  on(A::GridSetNull, [this] { set_selection_null(); });
  on(A::GridEscape, [this] { escape(); });
}

// Escape undoes one layer per press: first an open inline editor, then a selection larger than the
// cursor cell, and only then does the key go to the surrounding views. Each step returns, so one
// press never does two of them.
void DataGrid::escape() {
  if (cancel_editor_hook_ && cancel_editor_hook_()) {
    setFocus(Qt::OtherFocusReason);
    redraw();
    return;
  }
  auto& s = selection_;
  if (s.has_cursor && (s.anchor_row != s.cursor_row || s.anchor_col != s.cursor_col)) {
    // Collapses onto the cursor, not the anchor: after extending from row 2 to row 6, row 6 stays
    // selected. Ranges added earlier with Ctrl go too.
    s.ranges.clear();
    s.anchor_row = s.cursor_row;
    s.anchor_col = s.cursor_col;
    refresh_selection_stats();
    redraw();
    return;
  }
  // Nothing to collapse: the key belongs to the views around the grid.
  QWidget* outer = parentWidget();
  if (outer == nullptr) return;
  keys::Keystroke esc;
  esc.key = "escape";
  // The search starts at the parent because the grid's own escape handler is the code running now.
  // Bindings are tried in ranked order until one reports that it handled the key.
  for (const keys::Binding* b : keys::rank_bindings(esc, outer)) {
    if (keys::dispatch(b->action, outer)) return;
  }
}

// Typing a character over a cell starts an edit with that text. Keys without printable text, and
// those with Ctrl, Alt or Meta, go to the base class.
void DataGrid::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  const QString text = event->text();
  bool printable = !text.isEmpty();
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    // Control characters count as unprintable, so Backspace (0x08) or Delete (0x7F) can't start an
    // edit with an invisible character as its text.
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) printable = false;
  }
  // Shift is left out of the mask on purpose: a capital letter must start an edit as a small one
  // does.
  const bool plain = !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (printable && plain) {
    if (editable_) {
      edit_cursor_cell(text.toStdString());
    } else if (selection_.has_cursor) {
      show_read_only_reason();
    }
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool DataGrid::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::Resize:
      return QAbstractScrollArea::viewportEvent(event);
    case QEvent::Leave:
      // Forgetting the header lets the tooltip delay start again when the pointer returns to the
      // same column, since mouseMoveEvent starts the timer only when the hovered column changes.
      hover_header_.reset();
      header_tooltip_.reset();
      hover_timer_.stop();
      return QAbstractScrollArea::viewportEvent(event);
    default:
      return QAbstractScrollArea::viewportEvent(event);
  }
}

// Takes single and double presses of the left and right buttons. The hit target decides what
// happens, and some targets leave a drag_ behind that later move events carry on until the
// release.
void DataGrid::mousePressEvent(QMouseEvent* event) {
  using K = HitTarget::Kind;
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  setFocus(Qt::MouseFocusReason);
  const auto mods = event->modifiers();
  const bool alt = mods & Qt::AltModifier, shift = mods & Qt::ShiftModifier,
             ctrl = mods & Qt::ControlModifier;
  const bool left = event->button() == Qt::LeftButton;
  const bool dbl = event->type() == QEvent::MouseButtonDblClick;
  const QPointF pos = event->position();
  const HitTarget hit = hit_test(static_cast<float>(pos.x()), static_cast<float>(pos.y()));
  // Cleared on every left or right press, so the context menu can't pick up a column from an
  // earlier one. A right press on a header sets it again and leaves the selection as it was.
  header_menu_column_.reset();
  if (!left && (hit.kind == K::Header || hit.kind == K::ColumnEdge)) {
    header_menu_column_ = hit.column;
    return;
  }
  const uint64_t R = display_row_count();
  const size_t C = column_count();
  auto& s = selection_;
  // Stores the current rectangle as a finished range, so it must run before anchor and cursor are
  // overwritten. The corners are ordered: anchor (5, 3) and cursor (2, 1) give rows 2 to 5 and
  // columns 1 to 3.
  auto push_rect = [&] {
    s.ranges.push_back({std::min(s.anchor_row, s.cursor_row), std::max(s.anchor_row, s.cursor_row),
                        std::min(s.anchor_col, s.cursor_col),
                        std::max(s.anchor_col, s.cursor_col)});
  };
  switch (hit.kind) {
    case K::Header:
      if (!left) return;
      if (alt) {
        // Without rows there is nothing to select, and the unsigned R - 1 below would wrap to a
        // huge row number. The check of C under RowHeader does the same for columns.
        if (R == 0) return;
        if (ctrl && s.has_cursor) {
          push_rect();
        } else {
          s.ranges.clear();
        }
        s.anchor_row = 0;
        s.anchor_col = hit.column;
        s.cursor_row = R - 1;
        s.cursor_col = hit.column;
        s.has_cursor = true;
        refresh_selection_stats();
        redraw();
      } else {
        toggle_sort(hit.column, shift);
      }
      return;
    case K::ColumnEdge:
      if (!left) return;
      if (dbl) {
        fit_column_width(hit.column);
        redraw();
      } else {
        // Keeps the pointer position and the width at the press. Each move computes the new width
        // from these two, so rounding does not add up over a long drag.
        drag_ = GridDrag{DragKind::ColumnResize, static_cast<float>(pos.x()),
                         hit.column < column_widths_.size() ? column_widths_[hit.column] : 100,
                         hit.column};
      }
      return;
    case K::RowHeader:
      if (C == 0) return;
      // Shift keeps the anchor row and the stored ranges, and stretches the rectangle over all
      // columns. With the anchor on row 3, a press on row 7 selects rows 3 to 7 whole.
      if (shift && s.has_cursor) {
        s.cursor_row = hit.row;
        s.anchor_col = 0;
        s.cursor_col = C - 1;
      } else {
        if (ctrl && s.has_cursor) {
          push_rect();
        } else {
          s.ranges.clear();
        }
        s.anchor_row = hit.row;
        s.anchor_col = 0;
        s.cursor_row = hit.row;
        s.cursor_col = C - 1;
      }
      s.has_cursor = true;
      drag_ = GridDrag{DragKind::Rows, 0, 0, 0};
      commit_editor();
      refresh_selection_stats();
      redraw();
      return;
    case K::Cell:
      press_cell(hit, static_cast<float>(pos.x()), left, dbl, shift, ctrl);
      return;
    case K::VerticalScrollbar:
    case K::HorizontalScrollbar:
      press_scrollbar(hit.kind == K::VerticalScrollbar, static_cast<float>(pos.x()),
                      static_cast<float>(pos.y()));
      return;
    case K::Corner:
      select_all();
      return;
    case K::Nothing:
      return;
  }
}

// The special cases come first and return: a right press, a link, the box of a boolean. What is
// left is an ordinary selection that starts a drag or, on a double-click, opens or activates the
// cell.
void DataGrid::press_cell(const HitTarget& hit, float x, bool left, bool dbl, bool shift,
                          bool ctrl) {
  auto& s = selection_;
  if (!left) {
    // A right press inside the selection keeps it, so that a menu can act on all of it. Outside,
    // the pressed cell becomes the selection first.
    if (s.has_cursor && selection_contains(s, hit.row, hit.column)) return;
    scroll_to_cell(hit.row, hit.column, false, false);
    return;
  }
  if (hit.on_link && !ctrl && !shift && hit.column < column_links_.size() &&
      column_links_[hit.column]) {
    // A NULL link has no row to go to, so the press falls through and only selects the cell.
    if (auto v = cell_value_at(hit.row, hit.column)) {
      scroll_to_cell(hit.row, hit.column, false, false);
      GridEvent e;
      e.kind = GridEvent::Kind::FollowLink;
      e.link = column_links_[hit.column];
      e.value = v;
      emit_event(std::move(e));
      return;
    }
  }
  if (!ctrl && !shift && editable_ && column_editor_at(hit.column).kind == EditorKind::Boolean &&
      hit.column < layout_.column_edges.size()) {
    // Distance of the press from the column's left edge, in content coordinates. With origin 0,
    // gutter 50, scroll 30 and the edge at 100, x = 130 gives 130 - 50 + 30 - 100 = 10, which is
    // under 26 and toggles. A NULL boolean has nothing to toggle here and is selected instead.
    const float off =
        x - layout_.origin_x - layout_.gutter_width + scroll_x_ - layout_.column_edges[hit.column];
    if (off < 26 && cell_value_at(hit.row, hit.column)) {
      scroll_to_cell(hit.row, hit.column, false, false);
      edit_cursor_cell();
      return;
    }
  }
  scroll_to_cell(hit.row, hit.column, shift, ctrl);
  drag_ = GridDrag{DragKind::Cells, 0, 0, 0};
  if (!dbl) return;
  // The drag just set is dropped again, otherwise a small movement before the release would
  // stretch the selection while the cell is being edited or activated.
  drag_.reset();
  if (editable_) {
    edit_cursor_cell();
  } else if (mode_ == GridMode::List) {
    GridEvent e;
    e.kind = GridEvent::Kind::RowActivated;
    e.row = hit.row;
    emit_event(std::move(e));
  } else {
    copy_read_only_cell(hit.row, hit.column);
  }
  return;
}

void DataGrid::copy_read_only_cell(uint64_t row, size_t column) {
  const auto v = cell_value_at(row, column);
  QApplication::clipboard()->setText(v ? QString::fromStdString(*v) : QStringLiteral("NULL"));
  reason_shown_at_ = std::chrono::steady_clock::now();
  std::string reason = "read-only";
  if (read_only_reason_) {
    reason = *read_only_reason_;
    // Cuts the standard phrases so that only the cause stays: "This result can't be edited: no
    // key" becomes "Copied · read-only (no key)". Each erase shortens the text and neither phrase
    // is empty, so the inner loop ends.
    for (const std::string cut : {"This result can't be edited: ", " \u2014 editing is off"}) {
      for (size_t at; (at = reason.find(cut)) != std::string::npos;) reason.erase(at, cut.size());
    }
  }
  GridEvent e;
  e.kind = GridEvent::Kind::Notice;
  e.text = "Copied \u00B7 read-only (" + reason + ")";
  emit_event(std::move(e));
}

// A press on a scroll bar takes its thumb where it was pressed, or by its
// middle when the press is off the thumb.
void DataGrid::press_scrollbar(bool vertical, float x, float y) {
  if (vertical) {
    const uint64_t R = display_row_count();
    const auto [mx, my] = max_scroll();
    if (my <= 0) return;
    const float vh = visible_h();
    const float content = layout_.row_height * static_cast<float>(R);
    float thumb = vh, top = 0;
    if (vh > 0 && content > vh) {
      // The thumb takes the share of the track that is visible, but at least 28 px. For a height
      // of 400 and content of 2000 it is 80 px, and at scroll 800 its top is 320 * 800 / 1600 =
      // 160. grid_drag_move repeats this formula, and the two must agree or the thumb jumps when
      // pressed.
      thumb = std::min(vh, std::max(vh * vh / content, 28.0f));
      top = (vh - thumb) * scroll_y_ / (content - vh);
    }
    const float p = y - layout_.origin_y - layout_.header_height;
    // The grab is the distance from the thumb's top to the pointer. With that thumb at 160 to 240,
    // a press at 200 gives 40 and leaves the view still; a press at 300 also gives 40, half the
    // thumb, and centres it there.
    drag_ = GridDrag{DragKind::VerticalThumb, p >= top && p <= top + thumb ? p - top : thumb * 0.5f,
                     0, 0};
  } else {
    const float vw = visible_w();
    const float content = layout_.column_edges.empty() ? 0 : layout_.column_edges.back();
    float thumb = vw, l = 0;
    if (vw > 0 && content > vw) {
      thumb = std::min(vw, std::max(vw * vw / content, 28.0f));
      l = (vw - thumb) * scroll_x_ / (content - vw);
    }
    const float p = x - layout_.origin_x - layout_.gutter_width;
    drag_ =
        GridDrag{DragKind::HorizontalThumb, p >= l && p <= l + thumb ? p - l : thumb * 0.5f, 0, 0};
  }
  // Applied at once, so a press beside the thumb scrolls without waiting for the pointer to move.
  grid_drag_move(x, y);
}

void DataGrid::grid_drag_move(float x, float y) {
  if (!drag_) return;
  const float lx = x - layout_.origin_x, ly = y - layout_.origin_y;
  const auto [max_x, max_y] = max_scroll();
  const float vh = visible_h(), vw = visible_w();
  const uint64_t R = display_row_count();
  switch (drag_->kind) {
    case DragKind::ColumnResize: {
      // Pointer distance is in screen pixels and widths are stored unzoomed, hence the division:
      // at zoom 2, 50 px to the right turn a width of 100 into 125. The clamp keeps a dragged
      // column from vanishing.
      const float w = std::clamp(drag_->start_width + (x - drag_->grab) / zoom(), 40.0f, 2000.0f);
      set_column_width(drag_->column, w);
      return;
    }
    case DragKind::VerticalThumb: {
      const float content = layout_.row_height * static_cast<float>(R);
      float thumb = vh;
      if (vh > 0 && content > vh) thumb = std::min(vh, std::max(vh * vh / content, 28.0f));
      // When everything fits, the thumb fills the track and there is no way to travel; the check
      // also prevents a division by zero.
      if (vh - thumb > 0) {
        scroll_y_ = max_y * std::clamp((ly - layout_.header_height - drag_->grab) / (vh - thumb),
                                       0.0f, 1.0f);
        redraw();
      }
      return;
    }
    case DragKind::HorizontalThumb: {
      const float content = layout_.column_edges.empty() ? 0 : layout_.column_edges.back();
      float thumb = vw;
      if (vw > 0 && content > vw) thumb = std::min(vw, std::max(vw * vw / content, 28.0f));
      if (vw - thumb > 0) {
        scroll_x_ = max_x * std::clamp((lx - layout_.gutter_width - drag_->grab) / (vw - thumb),
                                       0.0f, 1.0f);
        redraw();
      }
      return;
    }
    case DragKind::Cells:
    case DragKind::Rows: {
      // Past the top or bottom edge the view scrolls one row per call. Calls come from mouse
      // moves, so the scrolling stops when the pointer rests.
      if (ly < layout_.header_height) {
        scroll_y_ -= layout_.row_height;
      } else if (ly > layout_.header_height + vh) {
        scroll_y_ += layout_.row_height;
      }
      if (drag_->kind == DragKind::Cells) {
        if (lx < layout_.gutter_width) {
          scroll_x_ -= 20;
        } else if (lx > layout_.gutter_width + vw) {
          scroll_x_ += 20;
        }
      }
      // Must come before the row and column are worked out, because both are computed from the
      // scroll position.
      clamp_scroll();
      if (R == 0) return;
      // With scroll 45, the pointer 30 px below the header and rows 24 px high, 75 / 24 gives row
      // 3. A pointer below the last row is held at R - 1.
      const double rr =
          std::floor((scroll_y_ + std::max(ly - layout_.header_height, 0.0f)) / layout_.row_height);
      const uint64_t row = std::min<uint64_t>(rr > 0 ? static_cast<uint64_t>(rr) : 0, R - 1);
      const auto& E = layout_.column_edges;
      const size_t n = E.empty() ? 0 : E.size() - 1;
      // The last column is the default: a row drag keeps it, so whole rows stay selected, and a
      // cell drag past the right end of the columns lands on it. With edges 0, 100, 250, a cx of
      // 120 finds column 1.
      size_t col = n == 0 ? 0 : n - 1;
      const float cx = std::max(lx - layout_.gutter_width, 0.0f) + scroll_x_;
      if (drag_->kind == DragKind::Cells) {
        for (size_t c = 0; c < n; ++c) {
          if (E[c] <= cx && cx < E[c + 1]) {
            col = c;
            break;
          }
        }
      }
      // Only the cursor end moves. The anchor from the press stays, and the two span the selected
      // rectangle.
      selection_.cursor_row = row;
      selection_.cursor_col = col;
      refresh_selection_stats();
      redraw();
      return;
    }
  }
}

void DataGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (drag_) {
    if (event->buttons() & Qt::LeftButton) {
      grid_drag_move(static_cast<float>(pos.x()), static_cast<float>(pos.y()));
    } else {
      // A move without the left button means the release never arrived here, so the drag ends now
      // instead of following a free pointer.
      drag_.reset();
      redraw();
    }
    return;
  }
  using K = HitTarget::Kind;
  const HitTarget hit = hit_test(static_cast<float>(pos.x()), static_cast<float>(pos.y()));
  viewport()->setCursor(hit.kind == K::ColumnEdge ? Qt::SplitHCursor : Qt::ArrowCursor);
  if (hit.kind == K::Header) {
    // Only a change of column restarts the delay; otherwise each small movement within one header
    // would put the tooltip off again.
    if (hover_header_ != hit.column) {
      hover_header_ = hit.column;
      if (header_tooltip_) QToolTip::hideText();
      header_tooltip_.reset();
      hover_timer_.start();
    }
    if (hover_link_) {
      hover_link_.reset();
      redraw();
    }
    return;
  }
  if (hover_header_) {
    hover_header_.reset();
    if (header_tooltip_) QToolTip::hideText();
    header_tooltip_.reset();
    hover_timer_.stop();
  }
  if (hit.kind == K::Cell && hit.on_link) {
    const std::pair<uint64_t, size_t> cell{hit.row, hit.column};
    // Redraws only when the hovered link changes, not on every mouse move over it.
    if (hover_link_ != cell) {
      hover_link_ = cell;
      redraw();
    }
  } else if (hover_link_) {
    hover_link_.reset();
    redraw();
  }
}

void DataGrid::mouseReleaseEvent(QMouseEvent*) {
  if (drag_) {
    drag_.reset();
    redraw();
  }
}

void DataGrid::wheelEvent(QWheelEvent* event) {
  float dx, dy;
  // Devices that report exact pixels, such as touchpads, scroll by those; the others go by wheel
  // steps.
  if (!event->pixelDelta().isNull()) {
    dx = static_cast<float>(event->pixelDelta().x());
    dy = static_cast<float>(event->pixelDelta().y());
  } else {
    // 120 units are one line; a line scrolls one row.
    dx = static_cast<float>(event->angleDelta().x()) / 120.0f * layout_.row_height;
    dy = static_cast<float>(event->angleDelta().y()) / 120.0f * layout_.row_height;
  }
  // Shift turns a vertical wheel sideways. The test of dx leaves events alone that already carry a
  // horizontal part, as some platforms swap the axes themselves.
  if ((event->modifiers() & Qt::ShiftModifier) && dx == 0) {
    dx = dy;
    dy = 0;
  }
  const float ox = scroll_x_, oy = scroll_y_;
  // A positive delta moves towards the start: one step of 120 with rows of 24 px lowers scroll_y_
  // by 24.
  scroll_x_ -= dx;
  scroll_y_ -= dy;
  clamp_scroll();
  // Nothing moved after clamping, so the grid is at its end. Ignoring the event lets a parent
  // scroll instead, and an open inline editor is left alone.
  if (ox == scroll_x_ && oy == scroll_y_) {
    event->ignore();
    return;
  }
  commit_editor();
  redraw();
  event->accept();
}

}  // namespace quarn::grid
