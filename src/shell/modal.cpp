/*
 * Builds the contents of modal dialogs and the frame around them. The body functions each return a
 * parentless widget tree; modal_frame takes such a body, adopts it and adds a title and a footer
 * with buttons, while view_frame wraps a ready view with no header or footer. Long messages go
 * through message_box, whose LinesBox works out its own height from its wrapped lines, and the
 * benchmark tiles go through WrapRow. Colours are read from the current theme while the widgets
 * are built, so style sheets made here keep the old colours after a theme change; ModalDialog
 * reads its own on every paint.
 */
#include "src/shell/modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "src/grid/grid_bench.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/modal_rows.h"
#include "src/view_api/rules.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// Keeps the alpha: the name has the form #AARRGGBB, which Qt style sheets read as a translucent
// colour.
QString css(PaletteToken t) { return theme::ui_global().qcolor(t).name(QColor::HexArgb); }

QFont mono(double px) { return theme::mono_font(px); }

// A message box: each line of the message its own line, in the monospace
// font at 12 px; at most `max_height` high, scrolling beyond. The box is as
// high as its lines at the width it is given, and when they need more than
// the cap it shows as many whole lines as fit: a box cut through a line
// reads as if the message ended there.
class LinesBox : public QScrollArea {
 public:
  // The font must be the one the labels use, since line_ is what wrapped rows are counted with.
  LinesBox(int max_height, int pad, const QFont& font)
      : max_height_(max_height), pad_(pad), line_(QFontMetrics(font).lineSpacing()) {
    // The padding stands outside the scrolled lines, so that the first
    // visible line starts at it and the last one ends at it.
    setViewportMargins(pad, pad, pad, pad);
    // Fixed together with height-for-width makes the layout give the box exactly the height
    // computed below, neither stretching nor squeezing it.
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Fixed);
    p.setHeightForWidth(true);
    setSizePolicy(p);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // The cap includes frame and padding. With a cap of 260, padding 10 and no frame, 240 pixels
    // are left for lines.
    const int frame = 2 * frameWidth() + 2 * pad_;
    const int room = std::max(0, max_height_ - frame);
    const int all = lines_height(w - frame);
    if (all <= room) return all + frame;
    // Scrolling: the lines wrap beside the scroll bar.
    const int bar = verticalScrollBar()->sizeHint().width();
    // The narrower width can wrap more lines, so heights are measured anew instead of reusing the
    // sum above. With rows 17 high and 240 pixels of room, 14 rows fit and the lines take 238.
    return whole_lines_within(w - frame - bar, room) + frame;
  }
  QSize sizeHint() const override { return {480, heightForWidth(480)}; }
  // The zero width lets the dialog make the box as narrow as it needs; the height is that for the
  // 480 wide hint.
  QSize minimumSizeHint() const override { return {0, heightForWidth(480)}; }

 private:
  std::vector<int> label_heights(int width) const {
    std::vector<int> out;
    const QWidget* inner = widget();
    // Until the inner widget is set there are no lines, and the box is just its frame.
    if (inner == nullptr || inner->layout() == nullptr) return out;
    const QLayout* l = inner->layout();
    for (int i = 0; i < l->count(); ++i) {
      const QLayoutItem* item = l->itemAt(i);
      // Skips the trailing stretch, which is a layout item without a widget.
      if (item->widget() == nullptr) continue;
      out.push_back(item->hasHeightForWidth() ? item->heightForWidth(std::max(1, width))
                                              : item->sizeHint().height());
    }
    return out;
  }
  int lines_height(int width) const {
    int sum = 0;
    for (int h : label_heights(width)) sum += h;
    return sum;
  }
  // The height of the lines from the top that fit `room` whole, a wrapped
  // line counted by its rows.
  int whole_lines_within(int width, int room) const {
    int top = 0;
    int fit = 0;
    for (int h : label_heights(width)) {
      // Adding half a line before dividing rounds to the nearest row count, so a label a pixel or
      // two off a multiple still counts right: 46 high with 15 pixel lines gives 53 / 15 = 3 rows.
      const int rows = std::max(1, (h + line_ / 2) / line_);
      for (int r = 1; r <= rows; ++r) {
        // Scaling by r / rows makes the last row end exactly at the label's height. For 46 in 3
        // rows the bottoms are 15, 30 and 46.
        const int bottom = top + h * r / rows;
        // When not even the first row fits, the box still shows one line's height, or the whole
        // room if that is smaller.
        if (bottom > room) return std::max(fit, std::min(room, line_));
        fit = bottom;
      }
      top += h;
    }
    return fit;
  }

  int max_height_;
  int pad_;
  int line_;
};

// The id names the box and is the stem for the inner widget, the lines and the style sheet
// selectors, so it must be usable as a selector name. With panel set the box gets padding, a
// background and a border; without it the lines stand bare.
QScrollArea* message_box(const QString& id, const std::string& message, int max_height,
                         bool panel) {
  // Each character drawn as itself: the code font's ligatures would show
  // "!=" or "->" as one sign, and a wrap inside "/*" would drop the "/".
  QFont f = mono(12);
  f.setStyleStrategy(QFont::PreferNoShaping);
  auto* area = new LinesBox(max_height, panel ? 10 : 0, f);
  area->setObjectName(id);
  // The inner widget follows the viewport's width, which is what makes the labels wrap; with the
  // horizontal bar off there is no other way to reach a long line's end.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  inner->setObjectName(id + "-lines");
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  const std::vector<std::string> lines = message_lines(message);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto* l = new QLabel(QString::fromStdString(lines[i]), inner);
    l->setObjectName(widgets::element_id((id + "-line").toUtf8().constData(), i));
    l->setFont(f);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty message line would otherwise collapse; this keeps it as a blank row.
    l->setMinimumHeight(QFontMetrics(f).height());
    v->addWidget(l);
  }
  // Takes up spare height, so the labels stay together at the top.
  v->addStretch(1);
  area->setWidget(inner);
  // The lines' look is one rule of the box's sheet: a sheet of each line's
  // own is parsed and polished line by line, tens of milliseconds for a
  // question of a few statements.
  const QString lines_rule =
      QString(
          " QWidget#%1-lines { background: transparent; }"
          " QWidget#%1-lines > QLabel { color: %2; background: transparent; }")
          .arg(id, css(PaletteToken::Text));
  if (panel) {
    area->setStyleSheet(QString("QScrollArea#%1 { background: %2; border: 1px solid %3;"
                                " border-radius: 6px; }")
                            .arg(id, css(PaletteToken::BgInput), css(PaletteToken::Border)) +
                        lines_rule);
  } else {
    area->setStyleSheet(
        QString("QScrollArea#%1 { background: transparent; border: none; }").arg(id) + lines_rule);
  }
  area->viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget switches this on for its widget, so it has to be switched off after
  // that call for the box's own background to show through.
  inner->setAutoFillBackground(false);
  area->setMinimumWidth(0);
  return area;
}

QLabel* text_label(const QString& id, const QString& text, double px, PaletteToken color,
                   QWidget* parent, int weight = 400) {
  // Weight 400 is the normal one; the dialog title asks for 600.
  auto* l = new QLabel(text, parent);
  l->setObjectName(id);
  l->setFont(kit::ui_font(px, weight));
  l->setStyleSheet("color: " + css(color) + ";");
  return l;
}

// Children laid out in lines that wrap: as many of at least `min_width` as
// fit a line, sharing its width.
class WrapRow : public QWidget {
 public:
  WrapRow(int min_width, int gap, QWidget* parent) : QWidget(parent), min_(min_width), gap_(gap) {
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
  }
  // Only records the child. Its position is set in the next resizeEvent, so children belong in the
  // row before it is shown.
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measuring and placing share one routine, so the height promised to the layout is the height
  // the children really take.
  int heightForWidth(int w) const override { return place(w, false); }
  QSize sizeHint() const override {
    return {4 * min_ + 3 * gap_, heightForWidth(4 * min_ + 3 * gap_)};
  }
  QSize minimumSizeHint() const override { return {min_, heightForWidth(min_)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  int per_line(int w) const {
    // The last cell in a line has no gap after it, which is why one gap is added to the width.
    // With 130 pixel cells and gaps of 8, a width of 544 gives 552 / 138 = 4 cells and 543 gives
    // 3. The result is at least 1 and at most the number of children.
    return std::max(1, std::min(static_cast<int>(items_.size()), (w + gap_) / (min_ + gap_)));
  }
  int place(int w, bool apply) const {
    if (items_.empty()) return 0;
    const int n = per_line(w);
    // Spare width is shared out: four cells in 600 pixels get (600 - 24) / 4 = 144 each. In a row
    // narrower than one cell the minimum wins and the child runs past the edge.
    const int cell = std::max(min_, (w - (n - 1) * gap_) / n);
    int y = 0;
    int line_h = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      const int col = static_cast<int>(i) % n;
      if (col == 0 && i > 0) {
        y += line_h + gap_;
        line_h = 0;
      }
      const int h = items_[i]->sizeHint().height();
      // The tallest child decides where the next line starts; shorter ones keep their own height.
      line_h = std::max(line_h, h);
      if (apply) items_[i]->setGeometry(col * (cell + gap_), y, cell, h);
    }
    return y + line_h;
  }
  int min_;
  int gap_;
  std::vector<QWidget*> items_;
};

}  // namespace

ModalDialog::ModalDialog(bool danger, QWidget* parent) : QWidget(parent), danger_(danger) {
  setObjectName("modal");
  setFocusPolicy(Qt::StrongFocus);
  // The background is painted in paintEvent, so the style sheet isn't asked to draw one.
  setAttribute(Qt::WA_StyledBackground, false);
}

void ModalDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::Ui& ui = theme::ui_global();
  QPainterPath path;
  // The half pixel inset puts the 1 pixel outline on whole pixels and inside the widget, where it
  // stays sharp.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, ui.qcolor(PaletteToken::BgElevated));
  if (danger_) {
    // The clip rounds the strip's ends with the corners, and restoring removes it again before the
    // outline is drawn.
    p.save();
    p.setClipPath(path);
    p.fillRect(QRectF(0, 0, width(), 3), ui.qcolor(PaletteToken::Danger));
    p.restore();
  }
  QColor border = ui.qcolor(danger_ ? PaletteToken::Danger : PaletteToken::BorderStrong);
  if (danger_) border.setAlphaF(border.alphaF() * 0.7);
  p.setPen(QPen(border, 1.0));
  p.drawPath(path);
}

// An ignored press would travel on to the parent widget; accepting it ends it at the dialog.
void ModalDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }

void style_modal_input(QLineEdit* input) {
  input->setFixedHeight(36);
  input->setFont(kit::ui_font(13));
  input->setStyleSheet("QLineEdit { padding: 0 10px; }");
  input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  input->setMinimumWidth(0);
}

// The returned dialog has no parent, so the caller has to give it one or delete it. It owns
// frame.body from here on. Without an ok_label there is a single "Close" button wired to
// on_cancel, and on_ok is never called.
ModalDialog* modal_frame(ModalFrame frame, std::function<void()> on_cancel,
                         std::function<void()> on_ok) {
  auto* dialog = new ModalDialog(frame.danger);
  auto* v = new QVBoxLayout(dialog);
  // The strip takes the top 3 px.
  v->setContentsMargins(1, frame.danger ? 3 : 1, 1, 1);
  v->setSpacing(0);

  auto* header = new QWidget(dialog);
  header->setObjectName("m-header");
  auto* h = new QHBoxLayout(header);
  // The top margin makes up for the strip: 3 + 13 with danger and 1 + 15 without both put the
  // header's content 16 pixels down.
  h->setContentsMargins(17, frame.danger ? 13 : 15, 17, 10);
  h->setSpacing(8);
  if (frame.danger) {
    auto* icon = widgets::sized_icon("icons/triangle-alert.svg", 16, PaletteToken::Danger, header);
    icon->setObjectName("m-danger-icon");
    h->addWidget(icon, 0, Qt::AlignVCenter);
  }
  auto* title = text_label("m-title", frame.title, 14, PaletteToken::Text, header, 600);
  // Ignored keeps a long title from widening the dialog; it wraps within the width it is given.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title->setMinimumWidth(0);
  // A long question ("This will update 1 row, ... on a Production
  // connection.") takes a second line rather than losing its end.
  title->setWordWrap(true);
  h->addWidget(title, 1);
  v->addWidget(header);

  auto* holder = new QWidget(dialog);
  holder->setObjectName("m-body");
  auto* b = new QVBoxLayout(holder);
  b->setContentsMargins(17, 0, 17, 14);
  b->setSpacing(0);
  if (frame.body != nullptr) {
    frame.body->setParent(holder);
    b->addWidget(frame.body);
  }
  v->addWidget(holder, 1);

  auto* rule = new QWidget(dialog);
  rule->setObjectName("m-footer-rule");
  rule->setFixedHeight(1);
  rule->setStyleSheet("background: " + css(PaletteToken::Border) + ";");
  v->addWidget(rule);
  auto* footer = new QWidget(dialog);
  footer->setObjectName("m-footer");
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(17, 12, 17, 12);
  f->setSpacing(8);
  f->addStretch(1);
  auto* cancel = widgets::text_button("m-cancel", frame.ok_label ? "Cancel" : "Close", footer);
  cancel->style().height = 36;
  cancel->updateGeometry();
  // Naming the dialog as context drops the connection when the dialog goes. The function is called
  // without a check, so it must not be empty; the same holds for on_ok when an ok_label is given.
  QObject::connect(cancel, &QAbstractButton::clicked, dialog,
                   [on_cancel = std::move(on_cancel)] { on_cancel(); });
  f->addWidget(cancel);
  if (frame.ok_label) {
    auto* ok = widgets::primary_button("m-ok", *frame.ok_label,
                                       frame.danger ? PaletteToken::Danger : PaletteToken::Accent,
                                       theme::Hsla{0, 0, 1, 1}, footer);
    ok->style().height = 36;
    ok->updateGeometry();
    QObject::connect(ok, &QAbstractButton::clicked, dialog,
                     [on_ok = std::move(on_ok)] { on_ok(); });
    f->addWidget(ok);
  }
  v->addWidget(footer);
  // Nothing in this function applies the width; it is left on the dialog as a dynamic property.
  dialog->setProperty("modal-width", frame.width);
  return dialog;
}

ModalDialog* view_frame(QWidget* view) {
  auto* dialog = new ModalDialog(false);
  auto* v = new QVBoxLayout(dialog);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  if (view != nullptr) {
    view->setParent(dialog);
    // Changing a widget's parent hides it, so the view has to be shown again explicitly.
    view->show();
    v->addWidget(view, 1);
  }
  return dialog;
}

QWidget* confirm_body(const std::string& message, const std::optional<std::string>& sql) {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(message_box("confirm-body", message, 260, true));
  // The statement gets a box of its own with its own cap, so a long message and a long statement
  // scroll separately. An absent or empty statement adds no box.
  if (sql && !sql->empty()) v->addWidget(message_box("confirm-sql", *sql, 260, true));
  return body;
}

QWidget* error_body(const std::string& message) {
  auto* body = new QWidget;
  auto* h = new QHBoxLayout(body);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* icon = widgets::sized_icon("icons/circle-x.svg", 18, PaletteToken::Danger, body);
  icon->setObjectName("err-icon");
  // Aligned to the top, so the icon stays beside the first line of a long message.
  h->addWidget(icon, 0, Qt::AlignTop);
  h->addWidget(message_box("err", message, 300, false), 1);
  return body;
}

// The editor becomes a child of the returned box and is destroyed with it, unless it is given
// another parent before then.
QWidget* text_view_body(kit::CodeEditor* editor, float zoom) {
  auto* box = new QFrame;
  box->setObjectName("text-view");
  box->setFixedHeight(420);
  box->setStyleSheet("QFrame#text-view { border: 1px solid " + css(PaletteToken::Border) +
                     "; border-radius: 6px; }");
  auto* v = new QVBoxLayout(box);
  // The 1 pixel margin keeps the editor from covering the border.
  v->setContentsMargins(1, 1, 1, 1);
  editor->setParent(box);
  editor->apply_theme();
  // 12 px times the zoom, in the editor's own monospace font.
  const int px = static_cast<int>(std::lround(12.0 * zoom));
  // Read after apply_theme, so that it is the size the editor will really start from.
  const int base = static_cast<int>(
      editor->SendScintilla(QsciScintilla::SCI_STYLEGETSIZE, QsciScintilla::STYLE_DEFAULT));
  // Scintilla's zoom is a number of points added to the style's size, not a factor. At 96 dpi a
  // pixel is 0.75 points: zoom 1.5 gives 18 px, 13.5 points rounded to 14, so a base of 9 needs a
  // zoom of 5.
  editor->zoomTo(static_cast<int>(std::lround(px * 0.75)) - base);
  editor->show();
  v->addWidget(editor);
  return box;
}

QWidget* query_params_body(const std::vector<QString>& names, const std::vector<QLineEdit*>& inputs,
                           const std::vector<bool>& raw_flags,
                           const std::function<void(size_t)>& on_toggle) {
  auto* body = new QWidget;
  body->setObjectName("params-body");
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // The shorter list decides, so a name without an input, or the reverse, gets no row.
  const size_t n = std::min(names.size(), inputs.size());
  for (size_t i = 0; i < n; ++i) {
    // A missing flag counts as off.
    const bool raw = i < raw_flags.size() && raw_flags[i];
    // Each row's handler holds its own copy of on_toggle, because the reference passed in may not
    // outlive this call, while the row does.
    v->addWidget(query_param_row(
        names[i], inputs[i], raw, i, [on_toggle, i] { on_toggle(i); }, body));
  }
  auto* note = text_label("params-note",
                          "Values are quoted as strings unless SQL/raw is on. Remembered per name.",
                          11.5, PaletteToken::TextDim, body);
  note->setWordWrap(true);
  v->addWidget(note);
  return body;
}

QWidget* rename_body(QLineEdit* input) {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  // The input now belongs to the body and goes with it; a caller that keeps the pointer must not
  // use it after that.
  input->setParent(body);
  style_modal_input(input);
  v->addWidget(input);
  return body;
}

QWidget* bench_form_body(QLineEdit* table, QLineEdit* rows, const std::string& refusal) {
  auto* body = new QWidget;
  body->setObjectName("bench-body");
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* about = text_label("bench-about",
                           "Runs SELECT * FROM <table> LIMIT <N>, then auto-scrolls the grid "
                           "top→bottom at ~6,000 rows/s and across to the last column, sampling "
                           "frame times. Appends to bench.jsonl.",
                           12, PaletteToken::TextMuted, body);
  // The text contains <table> and <N>, which automatic format detection could take for markup and
  // swallow.
  about->setTextFormat(Qt::PlainText);
  about->setWordWrap(true);
  v->addWidget(about);
  // Captures by reference, which holds only because it is called within this function. It also
  // moves each input into its row, so the form owns both.
  const auto row = [&](const QString& label, QLineEdit* input) {
    auto* r = new QWidget(body);
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* l = text_label(QString(), label, 12, PaletteToken::TextMuted, r);
    // One width for both captions lines the inputs up under each other.
    l->setFixedWidth(70);
    h->addWidget(l);
    input->setParent(r);
    style_modal_input(input);
    h->addWidget(input, 1);
    v->addWidget(r);
  };
  row("Table", table);
  row("Rows (N)", rows);
  // The reason for a refused entry stands last, and an empty one leaves no gap in the layout.
  if (!refusal.empty()) {
    auto* l =
        text_label("bench-error", QString::fromStdString(refusal), 12, PaletteToken::Danger, body);
    l->setWordWrap(true);
    v->addWidget(l);
  }
  return body;
}

QWidget* bench_results_body(const core::BenchResult& result) {
  auto* body = new QWidget;
  body->setObjectName("bench-results");
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* summary = text_label("bench-summary", QString::fromStdString(bench_summary(result)), 12,
                             PaletteToken::TextMuted, body);
  summary->setWordWrap(true);
  v->addWidget(summary);
  // The tiles share a line; where a line has no room for another 130 px
  // tile they wrap onto the next.
  auto* tiles = new WrapRow(130, 8, body);
  tiles->setObjectName("bench-tiles");
  // Tiles appear in the order bench_tiles returns them, left to right and then down.
  for (const auto& [label, value] : bench_tiles(result)) {
    tiles->add(labeled_row(QString::fromStdString(label), QString::fromStdString(value), tiles));
  }
  v->addWidget(tiles);
  auto* json = new QLabel(QString::fromStdString(grid::bench_result_json(result)), body);
  json->setObjectName("bench-json");
  json->setFont(mono(10.5));
  json->setWordWrap(true);
  // Selectable with the mouse, so the result can be copied out of the dialog.
  json->setTextInteractionFlags(Qt::TextSelectableByMouse);
  json->setStyleSheet("color: " + css(PaletteToken::TextDim) + ";");
  v->addWidget(json);
  return body;
}

}  // namespace quarn::app
