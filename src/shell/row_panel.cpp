#include "src/shell/row_panel.h"

#include <Qsci/qscilexerjson.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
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
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font).height());
  }
  PaletteToken color() const { return color_; }
  // A little room over the text's advance, which is fractional.
  QSize sizeHint() const override {
    const QFontMetricsF m(font());
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 2,
            QFontMetrics(font()).height()};
  }
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(tok(color_));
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
    p.fillRect(QRect(0, top_ ? 0 : height() - 1, width(), 1), tok(PaletteToken::Border));
  }

 private:
  bool top_;
};

// One field of the row: its name and type above its value.
class FieldRow : public QWidget {
 public:
  FieldRow(size_t index, const InspectorField& field, bool selected, QWidget* parent)
      : QWidget(parent), selected_(selected) {
    setObjectName(QString("insp%1").arg(index));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 5, 12, 5);
    v->setSpacing(1);
    auto* line1 = new QHBoxLayout;
    line1->setContentsMargins(0, 0, 0, 0);
    line1->setSpacing(6);
    auto* name = new LineLabel(QString::fromStdString(field.name), PaletteToken::TextMuted,
                               kit::ui_font(11), this);
    name->setObjectName(objectName() + "-name");
    auto* type = new LineLabel(QString::fromStdString(field.type), PaletteToken::TextDim,
                               kit::mono_font(10), this);
    type->setObjectName(objectName() + "-type");
    type->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line1->addWidget(name, 1);
    line1->addWidget(type);
    const FieldPreview preview = inspector_field_preview(field.value);
    QFont mono = kit::mono_font(12);
    mono.setItalic(preview.kind == FieldPreview::Kind::Null);
    const PaletteToken color = preview.kind == FieldPreview::Kind::Null    ? PaletteToken::CellNull
                               : preview.kind == FieldPreview::Kind::Empty ? PaletteToken::TextDim
                                                                           : PaletteToken::Text;
    auto* value = new LineLabel(QString::fromStdString(preview.text), color, mono, this);
    value->setObjectName(objectName() + "-value");
    v->addLayout(line1);
    v->addWidget(value);
  }
  std::function<void()> on_click;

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
    if (event->button() == Qt::LeftButton && on_click) on_click();
  }

 private:
  bool selected_;
};

QLabel* header_label(const QString& id, const QString& text, PaletteToken color, QFont font,
                     QWidget* parent) {
  auto* l = new LineLabel(text, color, std::move(font), parent);
  l->setObjectName(id);
  l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return l;
}

}  // namespace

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
  fields_ = new QScrollArea(content_);
  fields_->setObjectName("insp-fields");
  fields_->setFrameShape(QFrame::NoFrame);
  fields_->setMinimumHeight(80);
  fields_->setWidgetResizable(true);
  fields_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fields_->setStyleSheet("QScrollArea { background: transparent; }");
  fields_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setObjectName("insp-list");
  list_->setAutoFillBackground(false);
  list_->setStyleSheet("#insp-list { background: transparent; }");
  list_layout_ = new QVBoxLayout(list_);
  list_layout_->setContentsMargins(0, 0, 0, 0);
  list_layout_->setSpacing(0);
  fields_->setWidget(list_);
  cv->addWidget(fields_, 1);

  auto* section = new EdgeStrip(true, content_);
  section->setObjectName("insp-value");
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
  auto* editor_box = new QWidget(section);
  editor_box->setObjectName("insp-editor-box");
  auto* eb = new QVBoxLayout(editor_box);
  eb->setContentsMargins(0, 0, 0, 0);
  eb->setSpacing(0);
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
  apply_editor_theme();
  // After the editor's own restyle on a theme change: the kit gives it back
  // its line numbers and plain colours.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          &InspectorPanel::apply_editor_theme);
  body_->setCurrentWidget(empty_);
}

void InspectorPanel::apply_editor_theme() {
  const kit::ThemeConfig& t = kit::active_theme().current();
  const QColor bg = t.highlight_color("editor.background");
  const float zoom = theme::ui_installed() ? theme::ui_global().zoom : 1.0f;
  const QFont font = kit::mono_font(std::round(12.0 * zoom));
  lexer_->setDefaultPaper(bg);
  lexer_->setPaper(bg, -1);
  lexer_->setDefaultFont(font);
  lexer_->setFont(font, -1);
  lexer_->setDefaultColor(tok(PaletteToken::Text));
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
  editor_->SendScintilla(QsciScintilla::SCI_SETMARGINLEFT, 0, 8);
  editor_->recolor();
  update();
}

void InspectorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), tok(PaletteToken::BgPanel));
  p.fillRect(QRect(0, 0, 1, height()), tok(PaletteToken::Border));
}

void InspectorPanel::rebuild_rows() {
  while (QLayoutItem* item = list_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Gone at once for lookups by name; deleted later, since the click of
      // one of these rows may be what is running now.
      w->hide();
      w->setObjectName(QString());
      for (QWidget* c : w->findChildren<QWidget*>()) c->setObjectName(QString());
      w->deleteLater();
    }
    delete item;
  }
  QPointer<QWidget> chosen;
  for (size_t i = 0; i < view_.fields.size(); ++i) {
    auto* row = new FieldRow(i, view_.fields[i], i == view_.selected, list_);
    row->on_click = [this, i] {
      if (on_pick) on_pick(i);
    };
    list_layout_->addWidget(row);
    if (i == view_.selected) chosen = row;
  }
  list_layout_->addStretch(1);
  // The chosen field in view once the new rows are laid out.
  QTimer::singleShot(0, this, [this, chosen] {
    if (chosen) fields_->ensureWidgetVisible(chosen, 0, 0);
  });
}

void InspectorPanel::render(const InspectorView& view) {
  const bool changed = !built_ || !(view == view_);
  const bool rows_changed = !built_ || view.fields != view_.fields ||
                            view.selected != view_.selected || view.row != view_.row;
  view_ = view;
  built_ = true;
  row_label_->setText(view_.row ? QString::fromStdString(inspector_row_label(*view_.row))
                                : QString());
  row_label_->setVisible(view_.row.has_value());
  null_->setVisible(view_.row && view_.editable);
  apply_->setVisible(view_.row && view_.editable);
  editor_->setReadOnly(!view_.editable);
  if (!view_.row) {
    body_->setCurrentWidget(empty_);
    return;
  }
  body_->setCurrentWidget(content_);
  if (rows_changed) rebuild_rows();
  if (changed) update();
}

}  // namespace quarn::app
