/*
 * Lays a backdrop and a centred panel over the grid's viewport, shows one cell's text in it and
 * works out what an edit should stage. Buttons and key actions only call on_apply, on_cancel and
 * on_set_null, which the creator sets after construction; an empty one does nothing. apply()
 * changes neither the grid nor the panel's visibility: it returns an Applied for its caller to act
 * on. Two flags fixed at construction, cut_ and viewer_, make the text read-only and choose the
 * footer's resting line. open_viewer() wires its own closing, key handling and repositioning
 * around the same widget.
 */
#include "src/grid/value_editor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/grid/typed_parse.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::grid {

namespace {

using theme::PaletteToken;

// Style sheet form of a palette colour. The factor multiplies the alpha the token already has, so
// a token at 0.8 with a factor of 0.5 comes out as 0.400.
QString css(PaletteToken t, float alpha_factor = 1.0f) {
  QColor c = theme::ui_global().qcolor(t);
  c.setAlphaF(c.alphaF() * alpha_factor);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

// The panel keeps presses for itself, so none reaches the backdrop.
class Panel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // QWidget ignores a press by default and an ignored press goes on to the parent. Here that is
  // the ValueEditor, whose own handler cancels, so a click on the panel's empty space would close
  // it.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
};

// A line longer than this wraps at any character: wrapping it at word
// boundaries takes time that grows with the square of its length.
constexpr size_t kWordWrapLine = 16 * 1024;

// Lengths are bytes between newlines, not characters. A line of exactly 16384 bytes is still
// short, one of 16385 is long, and a last line without a newline counts too.
bool has_long_line(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kWordWrapLine) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// keyPressEvent is protected in QPlainTextEdit; take_key opens it to callers and runs the base
// handler directly, so the key does not pass through event filters again. The class sits outside
// the unnamed namespace because the header declares it by name.
class EditorText : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  void take_key(QKeyEvent* event) { QPlainTextEdit::keyPressEvent(event); }
};

// Defined here because turning an EditorText pointer into a QPlainTextEdit pointer needs the full
// class, which the header only declares.
QPlainTextEdit* ValueEditor::editor() const { return editor_; }

void value_editor_take_key(QPlainTextEdit* editor, QKeyEvent* event) {
  // Valid only for a text that really is an EditorText, such as the one ValueEditor::editor()
  // returns. The cast is unchecked, so any other QPlainTextEdit is undefined behaviour.
  static_cast<EditorText*>(editor)->take_key(event);
}

// The viewport is the parent, so it deletes the editor with itself. The initialisers and the body
// read column_ and initial_value_, not the parameters, which have been moved from; cut_ therefore
// has to stay declared after initial_value_. A value of exactly 262144 bytes is shown whole, one
// byte more sets cut_.
ValueEditor::ValueEditor(DataGrid* grid, uint64_t row, size_t col, std::string column_name,
                         ColumnEditor column, std::optional<std::string> initial_value, bool viewer)
    : QWidget(grid->viewport()),
      grid_(grid),
      row_(row),
      col_(col),
      column_(std::move(column)),
      initial_value_(std::move(initial_value)),
      viewer_(viewer),
      cut_(initial_value_ && initial_value_->size() > kValueEditorLimit) {
  setObjectName(QStringLiteral("value-editor-layer"));
  // A QWidget subclass does not paint a style sheet background without this attribute, and the
  // dimming behind the panel would be missing.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#value-editor-layer{background:rgba(0,0,0,0.25);}"));
  const bool json = column_.kind == EditorKind::Json;

  panel_ = new Panel(this);
  panel_->setObjectName(QStringLiteral("value-editor"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  keys::set_key_context(panel_, keys::kGridValueEditor);
  // The callback is looked up when the key is pressed, not now, so it may be set or replaced after
  // construction.
  keys::on_action(panel_, Action::ValueApply, [this] {
    if (on_apply) on_apply();
  });
  keys::on_action(panel_, Action::ValueCancel, [this] {
    if (on_cancel) on_cancel();
  });
  panel_->setStyleSheet(
      QStringLiteral("#value-editor{background:%1;border:1px solid %2;border-radius:10px;}"
                     "#ve-header{border-bottom:1px solid %3;}#ve-footer{border-top:1px solid %3;}"
                     "QLabel{color:%4;}QPushButton{color:%4;background:transparent;border:none;"
                     "padding:3px 8px;}#ve-apply{background:%5;color:white;border-radius:5px;}")
          .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong),
               css(PaletteToken::Border), css(PaletteToken::Text), css(PaletteToken::Accent)));
  auto* v = new QVBoxLayout(panel_);
  // One pixel on each side keeps the children off the panel's border, which they would otherwise
  // paint over.
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);

  auto* header = new QWidget(panel_);
  header->setObjectName(QStringLiteral("ve-header"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setFixedHeight(36);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(12, 0, 12, 0);
  h->setSpacing(8);
  auto* icon = new QLabel(json ? QStringLiteral("{ }") : QStringLiteral("¶"), header);
  icon->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::TextMuted)));
  h->addWidget(icon);
  const std::string title =
      column_.type_text.empty() ? std::string("value") : column_name + " · " + column_.type_text;
  auto* title_label = new QLabel(QString::fromStdString(title), header);
  title_label->setObjectName(QStringLiteral("ve-title"));
  QFont tf = title_label->font();
  tf.setPixelSize(13);
  tf.setWeight(QFont::DemiBold);
  title_label->setFont(tf);
  h->addWidget(title_label, 1);
  // Reformatting needs the whole document, so a cut value gets neither button. A whole value in a
  // viewer does get them, since setPlainText also works on a read-only text.
  if (json && !cut_) {
    auto* fmt = new QPushButton(QStringLiteral("Format"), header);
    fmt->setObjectName(QStringLiteral("ve-fmt"));
    connect(fmt, &QPushButton::clicked, this, [this] { format(true); });
    h->addWidget(fmt);
    auto* min = new QPushButton(QStringLiteral("Minify"), header);
    min->setObjectName(QStringLiteral("ve-min"));
    connect(min, &QPushButton::clicked, this, [this] { format(false); });
    h->addWidget(min);
  }
  v->addWidget(header);

  editor_ = new EditorText(panel_);
  editor_->setObjectName(QStringLiteral("ve-text"));
  QFont ef = theme::mono_font(12 * theme::ui_global().zoom);
  editor_->setFont(ef);
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:none;}")
                             .arg(css(PaletteToken::BgInput), css(PaletteToken::Text)));
  std::string first;
  if (cut_) {
    // The head is shown as it stands, without pretty-printing. initial_value_ keeps the full text,
    // which the footer needs for the total size.
    first = std::string(utf8_head(*initial_value_, kValueEditorLimit));
  } else {
    first = initial_value_.value_or("");
    if (json) {
      // Text that does not parse is shown unchanged, so a malformed value can still be read and
      // corrected.
      if (auto pretty = reformat_json(first, true)) first = *pretty;
    }
  }
  // Checked after pretty-printing, since the shown text is what gets laid out: a large minified
  // document is one long line as stored but many short ones here. Set before the text goes in, so
  // the first layout already uses the cheaper wrapping.
  if (has_long_line(first)) editor_->setWordWrapMode(QTextOption::WrapAnywhere);
  editor_->setPlainText(QString::fromStdString(first));
  if (cut_ || viewer_) {
    // setReadOnly replaces the interaction flags, so it has to come before the call that sets
    // them.
    editor_->setReadOnly(true);
    // Read, not written: the caret still moves and selects with the keys.
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  v->addWidget(editor_, 1);

  auto* footer = new QWidget(panel_);
  footer->setObjectName(QStringLiteral("ve-footer"));
  footer->setAttribute(Qt::WA_StyledBackground);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(12, 8, 12, 8);
  f->setSpacing(8);
  auto* null_button = new QPushButton(QStringLiteral("Set NULL"), footer);
  null_button->setObjectName(QStringLiteral("ve-null"));
  if (!column_.nullable) {
    // Dimmed, but it stays pressable and says why nothing happens.
    null_button->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::Text, 0.5f)));
  }
  // Called for a column that is not nullable as well; nothing here checks that, so the handler has
  // to refuse.
  connect(null_button, &QPushButton::clicked, this, [this] {
    if (on_set_null) on_set_null();
  });
  null_button->setVisible(!viewer_);
  f->addWidget(null_button);
  message_ = new QLabel(footer);
  message_->setObjectName(QStringLiteral("ve-message"));
  message_->setMinimumWidth(0);
  f->addWidget(message_, 1);
  auto* cancel =
      new QPushButton(viewer_ ? QStringLiteral("Close") : QStringLiteral("Cancel"), footer);
  cancel->setObjectName(QStringLiteral("ve-cancel"));
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (on_cancel) on_cancel();
  });
  f->addWidget(cancel);
  auto* apply_button = new QPushButton(QStringLiteral("Apply"), footer);
  apply_button->setObjectName(QStringLiteral("ve-apply"));
  connect(apply_button, &QPushButton::clicked, this, [this] {
    if (on_apply) on_apply();
  });
  // A value shown in part can't be applied: its start would replace it.
  apply_button->setVisible(!cut_ && !viewer_);
  f->addWidget(apply_button);
  v->addWidget(footer);

  // Fills the footer with its resting line. It needs message_, so it can't run before the footer
  // is built.
  set_error(std::nullopt);
  // Sized before it is shown, so the panel does not flash up at a default position.
  place();
  show();
  raise();
  editor_->setFocus(Qt::OtherFocusReason);
}

std::string ValueEditor::text() const { return editor_->toPlainText().toStdString(); }

// Replaces the whole document, which also clears the undo history and moves the caret to the
// start. The footer is left alone, so a caller that settles an error has to call set_error itself.
void ValueEditor::set_text(const std::string& text) {
  editor_->setPlainText(QString::fromStdString(text));
}

// Sets the footer by priority: an error first, then the notice of a cut value, then the viewer's
// hint, then the editing hint. Passing none clears the error and brings back whichever resting
// line applies.
void ValueEditor::set_error(std::optional<std::string> error) {
  error_ = std::move(error);
  QFont mf = message_->font();
  mf.setPixelSize(12);
  message_->setFont(mf);
  if (error_) {
    message_->setText(QString::fromStdString(*error_));
    message_->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::Danger)));
  } else if (cut_) {
    // cut_ is only true when there is an initial value, so reading its size here is valid.
    message_->setText(QString::fromStdString("Showing the first " +
                                             core::format_size(kValueEditorLimit) + " of " +
                                             core::format_size(initial_value_->size())));
    message_->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::TextDim)));
  } else if (viewer_) {
    message_->setText(QStringLiteral("Esc close"));
    message_->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::TextDim)));
  } else {
    message_->setText(QString::fromStdString(keys::keystroke_label("cmd-enter")) +
                      QStringLiteral(" apply · Esc cancel"));
    message_->setStyleSheet(QStringLiteral("color:%1;").arg(css(PaletteToken::TextDim)));
  }
}

// Rewrites the text in place and stages nothing. When the text is not JSON it stays as typed and
// the footer tells where parsing failed.
void ValueEditor::format(bool pretty) {
  const std::string t = text();
  if (auto out = reformat_json(t, pretty)) {
    set_text(*out);
    set_error(std::nullopt);
  } else {
    set_error(json_error_sentence(t));
  }
}

// Three outcomes: ok false means refused, ok alone means valid but unchanged, and ok with stage
// means value holds the text to stage.
ValueEditor::Applied ValueEditor::apply() {
  Applied a;
  // Hiding the Apply button does not stop the key action from calling on_apply, so the refusal has
  // to be made here too.
  if (cut_ || viewer_) {
    if (cut_) set_error("Too long to edit here");
    return a;
  }
  const std::string t = text();
  if (column_.kind == EditorKind::Json) {
    if (auto e = json_error_sentence(t)) {
      set_error(std::move(e));
      return a;
    }
    a.ok = true;
    // Opening and reformatting alone changes nothing on the server.
    if (initial_value_ && json_equal(*initial_value_, t)) return a;
    a.stage = true;
    // Stages the text as typed, not a normalised form. With {"a":1} stored and opened indented,
    // applying it untouched stages nothing, while changing 1 to 2 stages the indented text.
    a.value = t;
    return a;
  }
  auto parsed = parse_cell_input(column_, t);
  if (auto* f = std::get_if<ParseFailure>(&parsed)) {
    set_error(f->message);
    return a;
  }
  a.ok = true;
  auto& value = std::get<std::string>(parsed);
  // Compares the parser's result, not the typed text, byte for byte. A NULL cell has no initial
  // value to match, so whatever text the parser takes is staged.
  if (initial_value_ && *initial_value_ == value) return a;
  a.stage = true;
  a.value = std::move(value);
  return a;
}

// Covers the host and centres the panel at 86% of it, at most 820 by 560. A host of 1000 by 600
// gives a panel of 820 by 516 at (90, 42). No layout does this, so it must be called again when
// the host changes size.
void ValueEditor::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  setGeometry(host->rect());
  const int w = std::min(static_cast<int>(host->width() * 0.86), 820);
  const int hgt = std::min(static_cast<int>(host->height() * 0.86), 560);
  panel_->setGeometry((host->width() - w) / 2, (host->height() - hgt) / 2, w, hgt);
}

// Only presses on the backdrop arrive here. Every button is accepted, which keeps the press from
// the grid underneath, but only the left one cancels.
void ValueEditor::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && on_cancel) on_cancel();
}

namespace {

// Hands the viewer's keys to its text ahead of the grid's bindings, as the
// grid's own editors do; Escape still reaches the viewer's binding.
class ViewerKeys : public QObject {
 public:
  // Installed on the application, so it sees a key before the widget that has focus does. Being a
  // child of the viewer, it is deleted with it.
  explicit ViewerKeys(ValueEditor* viewer) : QObject(viewer), viewer_(viewer) {
    qApp->installEventFilter(this);
  }
  ~ViewerKeys() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    QWidget* focus = QApplication::focusWidget();
    // An application filter can see one press several times, first for the window and then for the
    // widget. Acting only when the receiver is the focused text handles it once.
    if (watched != focus || focus == nullptr || focus != viewer_->editor()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) return false;
    value_editor_take_key(viewer_->editor(), key);
    key->accept();  // an ignored press would travel on to the grid
    // Stops normal delivery; otherwise the text would handle the same key a second time.
    return true;
  }

 private:
  ValueEditor* viewer_;
};

}  // namespace

ValueEditor* ValueEditor::open_viewer(DataGrid* grid, uint64_t row, size_t col) {
  for (auto* open : grid->viewport()->findChildren<ValueEditor*>(Qt::FindDirectChildrenOnly)) {
    if (!open->viewer()) continue;
    // deleteLater waits for the event loop, so the old viewer is hidden now to keep two from
    // showing at once. Editors that are not viewers are left open.
    open->hide();
    open->deleteLater();
  }
  std::string name;
  // The name stays empty when there is no result or the column lies past its end.
  if (const auto& o = grid->outcome(); o && col < o->columns.size()) name = o->columns[col].name;
  auto* ve = new ValueEditor(grid, row, col, std::move(name), grid->column_editor_at(col),
                             grid->cell_value_at(row, col), true);
  new ViewerKeys(ve);
  QPointer<DataGrid> g(grid);
  // Can run from inside the viewer's own click or key handler, where deleting at once would
  // destroy the object still executing; hence the deferred delete. The grid is held weakly because
  // it may already be gone.
  ve->on_cancel = [ve, g] {
    ve->hide();
    ve->deleteLater();
    if (g) g->setFocus(Qt::OtherFocusReason);
  };
  // A new result closes it, as it closes the grid's editors; it follows the
  // grid's size meanwhile.
  connect(grid, &DataGrid::painted, ve,
          [ve, g, seen = std::weak_ptr<core::Outcome>(grid->outcome())] {
            if (!g) return;
            // The weak pointer does not keep the old result alive. If that result has been freed,
            // lock() gives null, which differs from any new result, even one at the same address.
            if (seen.lock() != g->outcome()) {
              ve->on_cancel();
              return;
            }
            // An unchanged geometry is a no-op in Qt, so calling this after each paint does not
            // set off another.
            ve->place();
          });
  return ve;
}

}  // namespace quarn::grid
