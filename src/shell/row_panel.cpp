/*
 * Draws the row inspector: a scrolling list of one row's fields above a value section built around
 * an editor that the caller passes in. InspectorPanel::render takes a whole InspectorView, keeps a
 * copy in view_ and sets the visible parts from it; when the row, fields or choice differ, it
 * passes them on to InspectorFieldList::set_fields. The list holds widgets for the fields in view
 * and hands them other fields as the scroll bar moves. A click travels from FieldRow::on_click
 * through the list's on_pick to the panel's on_pick, and the selection stays as it was until
 * render is called again. render leaves the editor's text alone.
 */
#include "src/shell/row_panel.h"

#include <Qsci/qscilexerjson.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/shell/row_panel_rules.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

namespace {

using theme::PaletteToken;

// Looks the colour up at each call, so widgets that store a token and call this while painting
// follow a theme change at their next repaint.
QColor tok(PaletteToken t) { return theme::ui_global().qcolor(t); }

// A label that paints itself: one line in a palette colour, cut with "…" at
// its width, so a long value never widens the panel. text() keeps the whole
// text.
class LineLabel : public QLabel {
 public:
  LineLabel(const QString& text, PaletteToken color, QFont font, QWidget* parent)
      : QLabel(text, parent), color_(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    // Ignored keeps the text's width out of the layout's sums: the label takes the width it is
    // given and paintEvent cuts the text to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font).height());
  }
  PaletteToken color() const { return color_; }
  void set_color(PaletteToken color) {
    if (color == color_) return;
    color_ = color;
    update();
  }
  // A little room over the text's advance, which is fractional.
  QSize sizeHint() const override {
    const QFontMetricsF m(font());
    // An advance of 40.3 gives 41 + 2 = 43 px. Rounded down to 40, a text given its full hint
    // could still be cut by paintEvent.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 2,
            QFontMetrics(font()).height()};
  }
  // Width 0 lets a layout squeeze the label below its hint, which is what makes the cut text
  // possible under the Preferred policy too.
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(tok(color_));
    // The cut is worked out at each paint from the current width, so a resize needs no bookkeeping
    // and text() is never shortened.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment() | Qt::AlignVCenter), shown);
  }

 private:
  PaletteToken color_;
};

// A strip with a 1 px line in "border" along its top or bottom edge.
class EdgeStrip : public QWidget {
 public:
  EdgeStrip(bool top, QWidget* parent) : QWidget(parent), top_(top) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // In a strip 34 px high the bottom line fills y = 33. Layouts inside a strip keep a 1 px
    // margin on that edge, or their children would cover the line.
    p.fillRect(QRect(0, top_ ? 0 : height() - 1, width(), 1), tok(PaletteToken::Border));
  }

 private:
  bool top_;
};

// A LineLabel that asks for its text's width, where a bare one takes whatever is left. It comes
// back as a QLabel, so callers can change the text later but not the colour token.
QLabel* header_label(const QString& id, const QString& text, PaletteToken color, QFont font,
                     QWidget* parent) {
  auto* l = new LineLabel(text, color, std::move(font), parent);
  l->setObjectName(id);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return l;
}

}  // namespace

// One field of the row: its name and type above its value. The list moves
// its rows to the fields that come into view.
class FieldRow : public QWidget {
 public:
  static constexpr int kPadY = 5;
  static constexpr int kGap = 1;

  explicit FieldRow(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, kPadY, 12, kPadY);
    v->setSpacing(kGap);
    auto* line1 = new QHBoxLayout;
    line1->setContentsMargins(0, 0, 0, 0);
    line1->setSpacing(6);
    name_ = new LineLabel(QString(), PaletteToken::TextMuted, kit::ui_font(11), this);
    type_ = new LineLabel(QString(), PaletteToken::TextDim, kit::mono_font(10), this);
    type_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The name has the stretch and gives way first; the type keeps its hint's width at the right
    // end.
    line1->addWidget(name_, 1);
    line1->addWidget(type_);
    value_ = new LineLabel(QString(), PaletteToken::Text, kit::mono_font(12), this);
    v->addLayout(line1);
    v->addWidget(value_);
  }

  // The height every row has with the fonts of now.
  static int height_for_fonts() {
    // Must match the constructor's layout and fonts, since the list places rows by this height
    // without asking the layout. With line heights of 14 (name), 13 (type) and 16 (value) it gives
    // 2 * 5 + 14 + 1 + 16 = 41 px.
    const int line1 = std::max(QFontMetrics(kit::ui_font(11)).height(),
                               QFontMetrics(kit::mono_font(10)).height());
    return 2 * kPadY + line1 + kGap + QFontMetrics(kit::mono_font(12)).height();
  }

  // Puts a field into this widget, which may have shown another one before. The list calls it for
  // each row in view on every scroll step, so an unchanged row returns at once.
  void show_field(size_t index, const InspectorField& field, bool selected) {
    if (shown_ && index_ == index && field_ == field && selected_ == selected) return;
    // The object names carry the field's index, not the widget's place in the list, so they change
    // when the widget moves to another field. shown_ covers the first call, where index 0 would
    // otherwise look already named.
    const bool renamed = !shown_ || index_ != index;
    shown_ = true;
    index_ = index;
    field_ = field;
    selected_ = selected;
    if (renamed) {
      const QString id = QString("insp%1").arg(index);
      setObjectName(id);
      name_->setObjectName(id + "-name");
      type_->setObjectName(id + "-type");
      value_->setObjectName(id + "-value");
    }
    name_->setText(QString::fromStdString(field.name));
    type_->setText(QString::fromStdString(field.type));
    const FieldPreview preview = inspector_field_preview(field.value);
    QFont mono = kit::mono_font(12);
    // Italics and colour tell a NULL from a text value that happens to read the same.
    mono.setItalic(preview.kind == FieldPreview::Kind::Null);
    value_->setFont(mono);
    value_->set_color(preview.kind == FieldPreview::Kind::Null    ? PaletteToken::CellNull
                      : preview.kind == FieldPreview::Kind::Empty ? PaletteToken::TextDim
                                                                  : PaletteToken::Text);
    value_->setText(QString::fromStdString(preview.text));
    update();
  }
  size_t index() const { return index_; }
  std::function<void(size_t)> on_click;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (selected_) {
      p.fillRect(rect(), tok(PaletteToken::BgActive));
    } else if (underMouse()) {
      p.fillRect(rect(), tok(PaletteToken::BgHover));
    }
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* event) override {
    // index_ is read at the click because the widget's field changes with scrolling. The callback
    // may lead to this row being dropped from the list, so nothing here touches the row after it.
    if (event->button() == Qt::LeftButton && on_click) on_click(index_);
  }

 private:
  LineLabel* name_ = nullptr;
  LineLabel* type_ = nullptr;
  LineLabel* value_ = nullptr;
  bool shown_ = false;
  size_t index_ = 0;
  // A copy of the field last shown, kept for the comparison at the top of show_field.
  InspectorField field_;
  bool selected_ = false;
};

InspectorFieldList::InspectorFieldList(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("insp-fields");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setStyleSheet("QAbstractScrollArea { background: transparent; }");
  // With no fill of its own the viewport lets the panel's background show between and below the
  // rows.
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
  // Set before any resize can reach place_rows, which divides by it.
  row_height_ = FieldRow::height_for_fonts();
}

size_t InspectorFieldList::first_shown() const {
  // Rounds down, so a row partly scrolled off the top still counts: with rows of 40 px and a
  // scroll of 100 the first is 100 / 40 = 2.
  return static_cast<size_t>(std::max(0, verticalScrollBar()->value()) / row_height_);
}

void InspectorFieldList::set_fields(const std::vector<InspectorField>& fields, size_t selected,
                                    bool reveal) {
  // Compared before the members are overwritten. A refresh with the same choice and count leaves
  // the user's scroll position alone unless `reveal` is set.
  const bool moved = selected != selected_ || fields.size() != fields_.size();
  fields_ = fields;
  selected_ = selected;
  // The text size may have changed since the last rows were made.
  row_height_ = FieldRow::height_for_fonts();
  // The range comes before the reveal because the scroll bar clamps setValue to its range; with
  // the old range a choice near the end of a longer list would stay out of view. Both may move the
  // bar and so run place_rows, which is why fields_ and row_height_ are already new here.
  sync_range();
  if (moved || reveal) reveal_selected();
  place_rows();
}

void InspectorFieldList::sync_range() {
  // Multiplied as size_t and capped, since scroll bars count in int.
  const int total = static_cast<int>(
      std::min<size_t>(fields_.size() * static_cast<size_t>(row_height_), INT32_MAX));
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(std::max(1, row_height_ / 2));
  // The top position puts the last row at the viewport's bottom: 50 rows of 40 px in a 300 px
  // viewport scroll from 0 to 1700. Content that fits gives 0 to 0, which hides the bar.
  bar->setRange(0, std::max(0, total - viewport()->height()));
}

// Scrolls by the least that shows the chosen row whole, and not at all when it already is. A
// choice past the end, as in an empty list, does nothing.
void InspectorFieldList::reveal_selected() {
  if (selected_ >= fields_.size()) return;
  const int h = viewport()->height();
  if (h <= 0) {
    // Not laid out yet: once it is.
    reveal_pending_ = true;
    return;
  }
  reveal_pending_ = false;
  const int top = static_cast<int>(selected_) * row_height_;
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (top + row_height_ > bar->value() + h) {
    // Puts the row's bottom edge on the viewport's: row 7 of 40 px height in a 200 px viewport
    // gives 280 + 40 - 200 = 120.
    bar->setValue(top + row_height_ - h);
  }
}

// Makes the widgets match the scroll position: works out which fields are in view, trims or grows
// rows_ to that count, then gives widget k the field first + k. It starts from the scroll bar's
// value each time, so calling it again is harmless.
void InspectorFieldList::place_rows() {
  const int scroll = std::max(0, verticalScrollBar()->value());
  const int h = viewport()->height();
  const size_t first = first_shown();
  // The end is rounded up so that a row cut by the bottom edge is included. With rows of 40 px,
  // scroll 100 and height 200 it is (100 + 200 + 39) / 40 = 8, so fields 2 to 7 get widgets.
  const size_t end =
      std::min(fields_.size(),
               static_cast<size_t>((scroll + std::max(0, h) + row_height_ - 1) / row_height_));
  // The test guards the unsigned subtraction, which would wrap to a huge count if the scroll
  // position lay past the last field.
  const size_t count = end > first ? end - first : 0;
  while (rows_.size() > count) {
    // Gone at once for lookups by name; deleted later, since the click of
    // one of these rows may be what is running now.
    FieldRow* row = rows_.back();
    rows_.pop_back();
    row->hide();
    row->setObjectName(QString());
    for (QWidget* c : row->findChildren<QWidget*>()) c->setObjectName(QString());
    row->deleteLater();
  }
  while (rows_.size() < count) {
    auto* row = new FieldRow(viewport());
    // Looks on_pick up at the click, so the owner may set or replace it after rows exist.
    row->on_click = [this](size_t i) {
      if (on_pick) on_pick(i);
    };
    rows_.push_back(row);
  }
  const int w = viewport()->width();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = first + k;
    FieldRow* row = rows_[k];
    row->show_field(i, fields_[i], i == selected_);
    // Viewport coordinates: at scroll 100 field 2 sits at 80 - 100 = -20, half above the top edge
    // for a 40 px row.
    row->setGeometry(0, static_cast<int>(i) * row_height_ - scroll, w, row_height_);
    row->show();
  }
}

void InspectorFieldList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The new height changes the range and page step, which a waiting reveal depends on. place_rows
  // comes last, for the new width and for a count that may differ even if the bar did not move.
  sync_range();
  if (reveal_pending_) reveal_selected();
  place_rows();
}

// The deltas are not needed, since rows are placed from the bar's value. The base class's setValue
// path ends here, so moving the bar is enough to refresh the rows.
void InspectorFieldList::scrollContentsBy(int, int) { place_rows(); }

bool InspectorFieldList::viewportEvent(QEvent* event) {
  // The rows paint themselves over a transparent viewport.
  if (event->type() == QEvent::Paint) return true;
  // The other events must reach the base class, which turns the viewport's resize into the
  // resizeEvent above.
  return QAbstractScrollArea::viewportEvent(event);
}

// Builds both pages once; render later only switches, fills and hides their parts. The lexer and
// the hint label must exist before apply_editor_theme runs, as it uses them unchecked.
InspectorPanel::InspectorPanel(kit::CodeEditor* editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
  setObjectName("insp-panel");
  auto* v = new QVBoxLayout(this);
  // The left border is painted in the first pixel column.
  v->setContentsMargins(1, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new EdgeStrip(false, this);
  header->setObjectName("insp-header");
  header->setFixedHeight(34);
  auto* h = new QHBoxLayout(header);
  // The bottom pixel stays free for the strip's line.
  h->setContentsMargins(12, 0, 12, 1);
  h->setSpacing(0);
  h->addWidget(
      header_label("insp-title", "Inspector", PaletteToken::Text, kit::ui_font(12.5, 600), header));
  h->addStretch(1);
  row_label_ = header_label("insp-row", QString(), PaletteToken::TextDim, kit::ui_font(11), header);
  h->addWidget(row_label_);
  v->addWidget(header);

  body_ = new QStackedWidget(this);
  v->addWidget(body_, 1);

  empty_ = new QWidget(body_);
  empty_->setObjectName("insp-empty");
  auto* ev = new QVBoxLayout(empty_);
  ev->setSpacing(8);
  ev->addStretch(1);
  auto* icon = widgets::sized_icon("icons/panel-right.svg", 22, PaletteToken::BorderStrong, empty_);
  ev->addWidget(icon, 0, Qt::AlignHCenter);
  auto* hint = header_label("insp-empty-text", "Select a row to inspect", PaletteToken::TextDim,
                            kit::ui_font(12), empty_);
  ev->addWidget(hint, 0, Qt::AlignHCenter);
  ev->addStretch(1);
  body_->addWidget(empty_);

  content_ = new QWidget(body_);
  auto* cv = new QVBoxLayout(content_);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  fields_ = new InspectorFieldList(content_);
  fields_->setMinimumHeight(80);
  // The callbacks are tested when a click arrives, so an owner may leave any of them unset.
  fields_->on_pick = [this](size_t i) {
    if (on_pick) on_pick(i);
  };
  cv->addWidget(fields_, 1);

  auto* section = new EdgeStrip(true, content_);
  section->setObjectName("insp-value");
  // The section's height is fixed, so the cut note and the message take their room from the
  // editor. With both hidden it has 220 - 1 - 30 = 189 px.
  section->setFixedHeight(220);
  auto* sv = new QVBoxLayout(section);
  sv->setContentsMargins(0, 1, 0, 0);
  sv->setSpacing(0);
  auto* vh_box = new QWidget(section);
  vh_box->setFixedHeight(30);
  auto* vh = new QHBoxLayout(vh_box);
  vh->setContentsMargins(8, 0, 8, 0);
  vh->setSpacing(4);
  vh->addWidget(widgets::section_label("Value", vh_box));
  vh->addStretch(1);
  auto* copy = widgets::icon_button("insp-copy", "icons/copy.svg", vh_box);
  copy->setToolTip("Copy value");
  null_ = widgets::icon_text_button("insp-null", "icons/circle-x.svg", "NULL",
                                    PaletteToken::TextDim, vh_box);
  apply_ = widgets::icon_text_button("insp-apply", "icons/check.svg", "Apply", PaletteToken::Accent,
                                     vh_box);
  vh->addWidget(copy);
  vh->addWidget(null_);
  vh->addWidget(apply_);
  QObject::connect(copy, &QAbstractButton::clicked, this, [this] {
    if (on_copy) on_copy();
  });
  QObject::connect(null_, &QAbstractButton::clicked, this, [this] {
    if (on_null) on_null();
  });
  QObject::connect(apply_, &QAbstractButton::clicked, this, [this] {
    if (on_apply) on_apply();
  });
  sv->addWidget(vh_box);
  // A value too long for the editor: what it shows of it, and the way to
  // the whole of it.
  cut_box_ = new QWidget(section);
  cut_box_->setObjectName("insp-cut");
  auto* cb = new QVBoxLayout(cut_box_);
  cb->setContentsMargins(12, 0, 8, 6);
  cb->setSpacing(4);
  cut_note_ =
      header_label("insp-cut-note", QString(), PaletteToken::TextDim, kit::ui_font(11), cut_box_);
  // Overrides header_label's policy: a long note is cut at the section's width and does not ask
  // for a wider panel. The message below does the same.
  cut_note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  cb->addWidget(cut_note_);
  open_value_ = widgets::text_button("insp-open-value", "Open in Value Editor", cut_box_);
  QObject::connect(open_value_, &QAbstractButton::clicked, this, [this] {
    if (on_open_value) on_open_value();
  });
  cb->addWidget(open_value_, 0, Qt::AlignLeft);
  cut_box_->hide();
  sv->addWidget(cut_box_);
  // Why the last Apply or NULL staged nothing.
  message_box_ = new QWidget(section);
  auto* mb = new QHBoxLayout(message_box_);
  mb->setContentsMargins(12, 0, 12, 6);
  message_ =
      header_label("insp-message", QString(), PaletteToken::Danger, kit::ui_font(11), message_box_);
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  mb->addWidget(message_);
  message_box_->hide();
  sv->addWidget(message_box_);
  auto* editor_box = new QWidget(section);
  editor_box->setObjectName("insp-editor-box");
  auto* eb = new QVBoxLayout(editor_box);
  eb->setContentsMargins(0, 0, 0, 0);
  eb->setSpacing(0);
  // From here the editor belongs to the panel's widget tree and is deleted with it. setParent also
  // hides a widget, hence the show() below.
  editor_->setParent(editor_box);
  editor_->setMinimumHeight(0);
  eb->addWidget(editor_);
  editor_->show();
  sv->addWidget(editor_box, 1);
  cv->addWidget(section);
  body_->addWidget(content_);

  lexer_ = new QsciLexerJSON(editor_);
  lexer_->setHighlightComments(false);
  lexer_->setHighlightEscapeSequences(true);
  editor_->setLexer(lexer_);
  editor_->setWrapMode(QsciScintilla::WrapWord);
  // A child of the viewport, so it lies over the text area. It ignores the mouse, so a click on it
  // still puts the cursor in the editor.
  empty_value_ = new QLabel(editor_->viewport());
  empty_value_->setObjectName("insp-value-empty");
  empty_value_->setAttribute(Qt::WA_TransparentForMouseEvents);
  empty_value_->hide();
  connect(editor_, &QsciScintilla::textChanged, this, &InspectorPanel::place_empty_value);
  apply_editor_theme();
  // After the editor's own restyle on a theme change: the kit gives it back
  // its line numbers and plain colours.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          &InspectorPanel::apply_editor_theme);
  body_->setCurrentWidget(empty_);
}

// Writes the current theme's colours and fonts into the lexer and the hint label, which hold
// copies and would otherwise keep the old ones.
void InspectorPanel::apply_editor_theme() {
  const kit::ThemeConfig& t = kit::active_theme().current();
  const QColor bg = t.highlight_color("editor.background");
  const float zoom = theme::ui_installed() ? theme::ui_global().zoom : 1.0f;
  // Rounded to whole sizes: a zoom of 1.1 gives 13.2 and so 13.
  const QFont font = kit::mono_font(std::round(12.0 * zoom));
  lexer_->setDefaultPaper(bg);
  lexer_->setPaper(bg, -1);
  lexer_->setDefaultFont(font);
  lexer_->setFont(font, -1);
  lexer_->setDefaultColor(tok(PaletteToken::Text));
  // Style -1 means all styles, so this must come before the single styles below or it would wipe
  // their colours.
  lexer_->setColor(tok(PaletteToken::Text), -1);
  lexer_->setColor(tok(PaletteToken::SqlNumber), QsciLexerJSON::Number);
  lexer_->setColor(tok(PaletteToken::SqlString), QsciLexerJSON::String);
  lexer_->setColor(tok(PaletteToken::SqlString), QsciLexerJSON::UnclosedString);
  lexer_->setColor(tok(PaletteToken::SqlFunction), QsciLexerJSON::Property);
  lexer_->setColor(tok(PaletteToken::SqlKeyword), QsciLexerJSON::Keyword);
  lexer_->setColor(tok(PaletteToken::SqlKeyword), QsciLexerJSON::KeywordLD);
  lexer_->setColor(tok(PaletteToken::SqlOperator), QsciLexerJSON::Operator);
  lexer_->setColor(tok(PaletteToken::SqlNumber), QsciLexerJSON::EscapeSequence);
  lexer_->setColor(tok(PaletteToken::Text), QsciLexerJSON::Error);
  lexer_->setPaper(bg, QsciLexerJSON::Error);
  editor_->setMarginWidth(0, 0);
  // The 8 px left of the text match the x position place_empty_value gives its hint.
  editor_->SendScintilla(QsciScintilla::SCI_SETMARGINLEFT, 0, 8);
  editor_->recolor();
  QFont hint = font;
  hint.setItalic(true);
  empty_value_->setFont(hint);
  empty_value_->setStyleSheet("color: " + tok(PaletteToken::TextDim).name() +
                              "; background: transparent;");
  // The font may have changed, and with it the hint's size and the editor's line height.
  place_empty_value();
  update();
}

void InspectorPanel::place_empty_value() {
  if (!view_.row || view_.selected >= view_.fields.size() || editor_->length() > 0) {
    empty_value_->hide();
    return;
  }
  // Goes by the field's value in view_, not by what was typed: clearing the editor over "abc"
  // shows "Empty string", while typing over a NULL and erasing it shows "NULL" again.
  const bool null = !view_.fields[view_.selected].value.has_value();
  empty_value_->setText(null ? "NULL" : "Empty string");
  empty_value_->adjustSize();
  const int line_h =
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
  // Centres the hint on the first text line: a 16 px label on a 20 px line sits at y = 2. A label
  // taller than the line starts at 0.
  empty_value_->move(8, std::max(0, (line_h - empty_value_->height()) / 2));
  empty_value_->show();
}

void InspectorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), tok(PaletteToken::BgPanel));
  p.fillRect(QRect(0, 0, 1, height()), tok(PaletteToken::Border));
}

void InspectorPanel::render(const InspectorView& view) {
  // These comparisons need the old view_, so they come before it is replaced. built_ makes the
  // first call count as a change even for a view equal to the default one.
  const bool changed = !built_ || !(view == view_);
  const bool rows_changed = !built_ || view.fields != view_.fields ||
                            view.selected != view_.selected || view.row != view_.row;
  // Another row brings its chosen field into view, as a new pick does.
  const bool reveal = !built_ || view.row != view_.row;
  view_ = view;
  built_ = true;
  row_label_->setText(view_.row ? QString::fromStdString(inspector_row_label(*view_.row))
                                : QString());
  row_label_->setVisible(view_.row.has_value());
  // NULL stays available for a cut value, since it replaces the whole value and needs none of the
  // text.
  null_->setVisible(view_.row && view_.editable);
  // A value shown in part can't be applied: its start would replace it.
  apply_->setVisible(view_.row && view_.editable && !view_.cut);
  editor_->setReadOnly(!view_.editable || view_.cut);
  cut_box_->setVisible(view_.row && view_.cut);
  if (view_.cut) {
    cut_note_->setText(
        QString::fromStdString(inspector_cut_note(view_.cut->first, view_.cut->second)));
    open_value_->set_label(view_.editable ? "Open in Value Editor" : "Open in Value Viewer");
  }
  message_->setText(QString::fromStdString(view_.message));
  message_box_->setVisible(view_.row && !view_.message.empty());
  // Leaves the list with its old fields. That is harmless, as the next view with a row differs in
  // `row` and so refills it.
  if (!view_.row) {
    body_->setCurrentWidget(empty_);
    return;
  }
  body_->setCurrentWidget(content_);
  if (rows_changed) fields_->set_fields(view_.fields, view_.selected, reveal);
  // Needed even when the editor's text did not change: going from a NULL field to an empty string
  // leaves the editor empty and sends no textChanged, yet the hint must switch.
  place_empty_value();
  if (changed) update();
}

}  // namespace quarn::app
