/*
 * Builds and runs the widget that edits one grid cell in place, as a child of the grid's viewport.
 * The constructor creates the input, the hidden error label and, for time kinds and non-empty enum
 * or set options, a panel below them. Typing, the Now button and set toggles change the input's
 * text, while Enter, enum picks and Apply only call the owner's callbacks. The error and the set
 * checks are kept as members; restyle and the two rebuild methods redraw from them and end in
 * place, which fits the editor to its cell again.
 */
#include "src/grid/inline_editor.h"

#include <QDateTime>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"

namespace quarn::grid {

namespace {

using theme::PaletteToken;

// Turns a palette colour into style sheet text. The factor scales the colour's own alpha instead
// of replacing it: an opaque colour with 0.15 ends in 0.150, one at half alpha in 0.075.
QString css(PaletteToken t, float alpha_factor = 1.0f) {
  QColor c = theme::ui_global().qcolor(t);
  c.setAlphaF(c.alphaF() * alpha_factor);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

bool is_time_kind(EditorKind k) {
  return k == EditorKind::Date || k == EditorKind::DateTime || k == EditorKind::Time ||
         k == EditorKind::Year;
}

const char* hint_of(EditorKind k) {
  switch (k) {
    case EditorKind::Date:
      return "YYYY-MM-DD";
    case EditorKind::DateTime:
      return "YYYY-MM-DD HH:MM:SS";
    case EditorKind::Time:
      return "HH:MM:SS";
    case EditorKind::Year:
      return "YYYY";
    default:
      return "";
  }
}

QString now_text(EditorKind k) {
  const QDateTime now = QDateTime::currentDateTime();
  switch (k) {
    case EditorKind::Date:
      return now.toString(QStringLiteral("yyyy-MM-dd"));
    case EditorKind::DateTime:
      return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Qt patterns tell MM (month) from mm (minutes), so these strings can't be shared with the
    // hints, which write both as MM.
    case EditorKind::Time:
      return now.toString(QStringLiteral("HH:mm:ss"));
    // Year lands here; the Now button exists only for the four time kinds.
    default:
      return now.toString(QStringLiteral("yyyy"));
  }
}

float zoom() { return theme::ui_global().zoom; }

QFont mono() { return theme::mono_font(); }

QString panel_css() {
  return QStringLiteral("#edpanel{background:%1;border:1px solid %2;border-radius:6px;}")
      .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong));
}

// A row of a pick list that reacts to the left button going down.
class PickRow : public QWidget {
 public:
  explicit PickRow(std::function<void()> on_press) : on_press_(std::move(on_press)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A plain QWidget subclass draws a style sheet background only with this attribute; without it
    // the hover colour would not show.
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Accepted before the callback, which may rebuild the list and take this row out of it.
    // Nothing in the handler touches the row after the callback returns.
    e->accept();
    if (e->button() == Qt::LeftButton && on_press_) on_press_();
  }

 private:
  std::function<void()> on_press_;
};

// A label that acts on the left button going down, not on release. As a label it takes no focus of
// its own, so the press can fall through to the editor's focus proxy.
class PressButton : public QLabel {
 public:
  PressButton(const QString& text, std::function<void()> on_press)
      : QLabel(text), on_press_(std::move(on_press)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && on_press_) on_press_();
  }

 private:
  std::function<void()> on_press_;
};

}  // namespace

void EditorLine::focusOutEvent(QFocusEvent* event) {
  // The base class finishes its own handling first; the owner's callback comes last, since it may
  // end the edit.
  QLineEdit::focusOutEvent(event);
  // Only a move of the focus inside the window ends the edit; switching
  // windows or opening a popup keeps it open.
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
    return;
  }
  if (on_focus_lost) on_focus_lost();
}

// Filters by substring after lowering both sides, except that an exact, case-sensitive match shows
// the whole list, so a cell opened on its current value still offers the alternatives. With small,
// medium, large: "ME" leaves medium, "medium" leaves all three, "xl" leaves none.
std::vector<std::string> enum_pick_members(const std::vector<std::string>& options,
                                           const std::string& typed) {
  const bool exact = std::find(options.begin(), options.end(), typed) != options.end();
  if (typed.empty() || exact) return options;
  const std::string needle = core::ascii_lower(typed);
  std::vector<std::string> out;
  for (const auto& m : options) {
    if (core::ascii_lower(m).find(needle) != std::string::npos) out.push_back(m);
  }
  return out;
}

// Follows the order of the options, not the order of ticking: a, b, c with the first and third
// checked gives "a,c". The loop stops at the shorter vector, so a missing check counts as
// unchecked.
std::string set_text_of(const std::vector<std::string>& options, const std::vector<bool>& checked) {
  std::string out;
  bool first = true;
  for (size_t j = 0; j < std::min(options.size(), checked.size()); ++j) {
    if (!checked[j]) continue;
    if (!first) out += ',';
    out += options[j];
    first = false;
  }
  return out;
}

// Returns one flag per option, in option order. Pieces are compared whole, without trimming or
// case folding: "a,c" against a, b, c gives true, false, true, while "a, c" checks only a.
std::vector<bool> set_checks_of(const std::vector<std::string>& options,
                                const std::optional<std::string>& value) {
  std::vector<std::string> pieces;
  const std::string v = value.value_or("");
  size_t start = 0;
  while (true) {
    const size_t comma = v.find(',', start);
    // The last piece has no comma after it and runs to the end of the string, so it is stored
    // before the loop breaks.
    pieces.push_back(
        v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<bool> out;
  for (const auto& o : options) {
    out.push_back(std::find(pieces.begin(), pieces.end(), o) != pieces.end());
  }
  return out;
}

// The editor lives in the viewport's coordinates, which is what place computes. `column` is moved
// into column_ here, so the body must read column_ only.
InlineEditor::InlineEditor(DataGrid* grid, uint64_t row, size_t col, ColumnEditor column,
                           const std::optional<std::string>& value, const std::string& text)
    : QWidget(grid->viewport()), grid_(grid), row_(row), col_(col), column_(std::move(column)) {
  setObjectName(QStringLiteral("inline-editor"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("edbox"));
  box_->setAttribute(Qt::WA_StyledBackground);
  auto* box_layout = new QHBoxLayout(box_);
  box_layout->setContentsMargins(2, 2, 2, 2);
  input_ = new EditorLine(box_);
  input_->setObjectName(QStringLiteral("ed-input"));
  input_->setFrame(false);
  QFont f = mono();
  f.setPixelSize(static_cast<int>(std::lround(12 * zoom())));
  input_->setFont(f);
  // The placeholder shows only while the input is empty, and so tells a NULL value from an empty
  // string.
  if (!value) {
    input_->setPlaceholderText(QStringLiteral("NULL"));
  } else {
    input_->setPlaceholderText(QString::fromUtf8(hint_of(column_.kind)));
  }
  input_->setText(QString::fromStdString(text));
  input_->setCursorPosition(static_cast<int>(input_->text().size()));
  box_layout->addWidget(input_);
  outer->addWidget(box_);

  error_label_ = new QLabel(this);
  error_label_->setObjectName(QStringLiteral("ed-error"));
  error_label_->setWordWrap(true);
  error_label_->hide();
  outer->addWidget(error_label_);

  // textEdited fires for the user's typing but not for setText, so set_text has to clear the error
  // and refresh the enum list itself.
  connect(input_, &QLineEdit::textEdited, this, [this] {
    if (error_) set_error(std::nullopt);
    if (column_.kind == EditorKind::Enum) rebuild_enum_list();
  });
  connect(input_, &QLineEdit::returnPressed, this, [this] {
    if (on_enter) on_enter();
  });

  // An enum or set column without options gets no panel and stays a plain input; list_layout_ is
  // then null, which the rebuild methods check.
  const bool has_list = (column_.kind == EditorKind::Enum || column_.kind == EditorKind::Set) &&
                        !column_.options.empty();
  if (is_time_kind(column_.kind) || has_list) {
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("edpanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(panel_);
  }
  if (is_time_kind(column_.kind)) {
    auto* row_layout = new QHBoxLayout(panel_);
    row_layout->setContentsMargins(8, 4, 8, 4);
    row_layout->setSpacing(8);
    auto* hint = new QLabel(QString::fromUtf8(hint_of(column_.kind)), panel_);
    hint->setFont(mono());
    hint->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::TextDim)));
    row_layout->addWidget(hint, 1);
    auto* now = new PressButton(QStringLiteral("Now"), [this] {
      if (is_time_kind(column_.kind)) set_text(now_text(column_.kind).toStdString());
    });
    now->setObjectName(QStringLiteral("ed-now"));
    now->setStyleSheet(QStringLiteral("#ed-now{padding:2px 8px;border-radius:4px;background:%1;"
                                      "color:%2;}#ed-now:hover{background:%3;}")
                           .arg(css(PaletteToken::Accent, 0.15f), css(PaletteToken::Accent),
                                css(PaletteToken::Accent, 0.25f)));
    row_layout->addWidget(now);
  } else if (has_list) {
    auto* v = new QVBoxLayout(panel_);
    v->setContentsMargins(1, 4, 1, 1);
    v->setSpacing(0);
    auto* scroll = new QScrollArea(panel_);
    scroll->setObjectName(column_.kind == EditorKind::Enum ? QStringLiteral("enum-pick")
                                                           : QStringLiteral("set-pick"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A press on the list must not take the focus from the input, which
    // would end the edit.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(240);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget hands ownership to the scroll area.
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("edlist"));
    list_layout_ = new QVBoxLayout(inner);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    scroll->setWidget(inner);
    v->addWidget(scroll);
    if (column_.kind == EditorKind::Set) {
      // The checks must be filled before rebuild_set_list, which draws its ticks from them.
      set_checked_ = set_checks_of(column_.options, value);
      auto* footer = new QWidget(panel_);
      footer->setObjectName(QStringLiteral("edfooter"));
      footer->setAttribute(Qt::WA_StyledBackground);
      auto* fl = new QHBoxLayout(footer);
      fl->setContentsMargins(8, 4, 8, 4);
      fl->addStretch(1);
      auto* apply = new PressButton(QStringLiteral("Apply"), [this] {
        if (on_apply) on_apply();
      });
      apply->setObjectName(QStringLiteral("set-apply"));
      apply->setStyleSheet(
          QStringLiteral(
              "#set-apply{padding:2px 10px;border-radius:4px;background:%1;color:white;}")
              .arg(css(PaletteToken::Accent)));
      fl->addWidget(apply);
      footer->setStyleSheet(
          QStringLiteral("#edfooter{border-top:1px solid %1;}").arg(css(PaletteToken::Border)));
      v->addWidget(footer);
      rebuild_set_list();
    } else {
      rebuild_enum_list();
    }
  }
  // A press anywhere on the editor keeps the focus in its input instead of
  // handing it to the grid below, which would end the edit.
  setFocusPolicy(Qt::ClickFocus);
  setFocusProxy(input_);
  // Size and position are settled while the editor is still hidden, so it does not appear in the
  // wrong place. A child added to a visible parent stays hidden until show, and raise puts it
  // above its siblings.
  restyle();
  place();
  show();
  raise();
  input_->setFocus(Qt::OtherFocusReason);
}

std::string InlineEditor::text() const { return input_->text().toStdString(); }

// Replaces the input's text from code. The set list is not refreshed here; toggle_set_member does
// that after calling this.
void InlineEditor::set_text(const std::string& text) {
  input_->setText(QString::fromStdString(text));
  error_.reset();
  restyle();
  if (column_.kind == EditorKind::Enum) rebuild_enum_list();
}

void InlineEditor::set_error(std::optional<std::string> error) {
  error_ = std::move(error);
  restyle();
}

void InlineEditor::restyle() {
  const QString border = css(error_ ? PaletteToken::Danger : PaletteToken::SelectionBorder);
  // The QLineEdit rule reaches the input because it is a child of the box; the border colour is
  // what signals an error.
  box_->setStyleSheet(
      QStringLiteral("#edbox{background:%1;border:2px solid %2;}QLineEdit{background:transparent;"
                     "color:%3;padding:0 6px;}")
          .arg(css(PaletteToken::BgInput), border, css(PaletteToken::Text)));
  if (error_) {
    error_label_->setText(QString::fromStdString(*error_));
    QFont f = error_label_->font();
    // Rounded to whole pixels: 11.5 becomes 12 at zoom 1 and 23 at zoom 2.
    f.setPixelSize(static_cast<int>(std::lround(11.5 * zoom())));
    error_label_->setFont(f);
    error_label_->setStyleSheet(
        QStringLiteral("#ed-error{background:%1;border:1px solid %2;border-radius:5px;"
                       "padding:4px 6px;color:%3;}")
            .arg(css(PaletteToken::BgElevated), css(PaletteToken::Danger, 0.6f),
                 css(PaletteToken::Danger)));
    error_label_->show();
  } else {
    error_label_->hide();
  }
  if (panel_) {
    // Labels without a colour of their own, such as the member names of a set, take it from this
    // rule; a label's own style sheet wins over it.
    panel_->setStyleSheet(
        panel_css() +
        QStringLiteral("QLabel{color:%1;}PickRow:hover{}").arg(css(PaletteToken::Text)));
  }
  // Showing or hiding the error changes the height the editor needs, so it is measured and placed
  // again.
  adjustSize();
  place();
}

// Converts the cell's content position to viewport pixels using the layout of the last paint. With
// edges 0, 80, 300, origin 0, gutter 44 and scroll 10, column 1 starts at 80 + 44 - 10 = 114 and
// is 220 wide.
void InlineEditor::place() {
  // The guarded pointer turns null once the grid is destroyed.
  if (!grid_) return;
  const GridLayout& L = grid_->layout();
  const auto& edges = L.column_edges;
  // A column beyond the known edges falls back to content x 0, and one without a right edge to a
  // width of 100.
  const float x0 = col_ < edges.size() ? edges[col_] : 0.0f;
  const float x1 = col_ + 1 < edges.size() ? edges[col_ + 1] : x0 + 100.0f;
  const float left = L.origin_x + x0 + L.gutter_width - std::round(grid_->scroll_x());
  // Computed in double because a float can't hold every whole number above 16777216; row 1000000
  // at a height of 26 already lies at 26000000.
  const double top = L.origin_y + static_cast<double>(row_) * L.row_height + L.header_height -
                     std::round(static_cast<double>(grid_->scroll_y()));
  // Narrow columns get a wider editor: one of 80 pixels gives 140, or 220 for time kinds, which
  // need room for the hint beside Now.
  const float min_w = is_time_kind(column_.kind) ? 220.0f : 140.0f;
  const int width = static_cast<int>(std::lround(std::max(x1 - x0, min_w)));
  // The box height and the editor width are fixed first, because the size hint read next depends
  // on them.
  box_->setFixedHeight(static_cast<int>(std::lround(L.row_height)));
  setFixedWidth(width);
  const int height = sizeHint().height();
  setGeometry(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)), width,
              height);
}

void InlineEditor::toggle_set_member(size_t index) {
  // An index out of range changes no check, but the text is still rewritten from the checks.
  if (index < set_checked_.size()) set_checked_[index] = !set_checked_[index];
  set_text(set_text_of(column_.options, set_checked_));
  // set_text refreshes only enum lists, so the ticks have to be redrawn here.
  rebuild_set_list();
}

// Repeats the filter and order of rebuild_enum_list, with NULL last; the two must change together
// to agree with what is on screen.
std::vector<std::string> InlineEditor::shown_enum_entries() const {
  std::vector<std::string> out = enum_pick_members(column_.options, text());
  if (column_.nullable) out.emplace_back("NULL");
  return out;
}

void InlineEditor::mousePressEvent(QMouseEvent* event) {
  // No press inside the editor reaches the grid below.
  event->accept();
}

namespace {

// takeAt passes the item to the caller, and deleting it leaves its widget alive, so both need
// handling. The loop ends when the layout is empty and takeAt returns null.
void clear_layout(QVBoxLayout* l) {
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once (a row may be inside its own press).
      w->hide();
      w->setParent(nullptr);
      // The deletion waits for the event loop because toggling a set member gets here from inside
      // the pressed row's own callback, which that row owns.
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace

void InlineEditor::rebuild_enum_list() {
  if (!list_layout_) return;
  clear_layout(list_layout_);
  const std::string typed = text();
  const auto members = enum_pick_members(column_.options, typed);
  const QString hover = css(PaletteToken::BgHover);
  int i = 0;
  auto add = [&](const QString& label, std::optional<std::string> value, bool dim, bool mark) {
    // The value is captured by copy: the press comes long after the local member list is gone.
    // nullopt stands for the NULL entry, distinct from a member spelled "NULL".
    auto* row = new PickRow([this, value] {
      if (on_pick) on_pick(value);
    });
    // Numbers the rows as shown, not the options: after filtering to two members they are enum0
    // and enum1, and the NULL entry is enum2.
    row->setObjectName(QStringLiteral("enum%1").arg(i++));
    row->setStyleSheet(QStringLiteral("#%1:hover{background:%2;}").arg(row->objectName(), hover));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 3, 8, 3);
    h->setSpacing(6);
    auto* m = new QLabel(mark ? QStringLiteral("✓") : QString(), row);
    m->setFixedWidth(12);
    m->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::Accent)));
    h->addWidget(m);
    auto* l = new QLabel(label, row);
    l->setFont(mono());
    l->setStyleSheet(
        QStringLiteral("color:%1;").arg(css(dim ? PaletteToken::TextDim : PaletteToken::Text)));
    h->addWidget(l, 1);
    list_layout_->addWidget(row);
  };
  // The tick needs an exact match with the input, so text that only passes the filter leaves every
  // row unmarked.
  for (const auto& m : members) add(QString::fromStdString(m), m, false, m == typed);
  if (column_.nullable) add(QStringLiteral("NULL"), std::nullopt, true, false);
  adjustSize();
  place();
}

// Shows every option whatever the input holds, so a row's number is also its index in the options
// and in set_checked_, which toggle_set_member relies on.
void InlineEditor::rebuild_set_list() {
  if (!list_layout_) return;
  clear_layout(list_layout_);
  const QString hover = css(PaletteToken::BgHover);
  for (size_t i = 0; i < column_.options.size(); ++i) {
    auto* row = new PickRow([this, i] { toggle_set_member(i); });
    row->setObjectName(QStringLiteral("set%1").arg(i));
    row->setStyleSheet(QStringLiteral("#%1:hover{background:%2;}").arg(row->objectName(), hover));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 3, 8, 3);
    h->setSpacing(6);
    const bool on = i < set_checked_.size() && set_checked_[i];
    auto* box = new QLabel(on ? QStringLiteral("✓") : QString(), row);
    box->setFixedSize(13, 13);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("border-radius:3px;border:1px solid %1;background:%2;"
                                      "color:white;font-size:9px;")
                           .arg(css(on ? PaletteToken::Accent : PaletteToken::BorderStrong),
                                css(on ? PaletteToken::Accent : PaletteToken::BgInput)));
    h->addWidget(box);
    auto* l = new QLabel(QString::fromStdString(column_.options[i]), row);
    l->setFont(mono());
    h->addWidget(l, 1);
    list_layout_->addWidget(row);
  }
  // The number of rows may have changed the height, so the editor is fitted to its cell again.
  adjustSize();
  place();
}

}  // namespace quarn::grid
