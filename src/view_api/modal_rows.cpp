/*
 * Builds the small rows that dialogs are made of: value tiles, framed groups of form rows,
 * parameter inputs and statement choices. The builders create their widgets under the given
 * parent, so Qt's parent tree frees them, and keep no pointer of their own. Selection comes in as
 * plain arguments and is read once during building; a click only runs the caller's callback. The
 * statement choices are one fixed table, and pure functions translate between its entries and the
 * caller's format and mode pair.
 */
#include "src/view_api/modal_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// Resolves the colour at the time of the call, so a style sheet built from it keeps that colour
// until it is set again. HexArgb keeps the alpha channel, which plain hex would drop.
QString css(PaletteToken t) { return theme::ui_global().qcolor(t).name(QColor::HexArgb); }

// A rounded box with a 1 px border; its colours are read when it paints, so
// a theme change shows at once.
class RoundedBox : public QWidget {
 public:
  RoundedBox(PaletteToken background, PaletteToken border, double radius, QWidget* parent)
      : QWidget(parent), background_(background), border_(border), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the stroke inside the
    // widget. At width 100 the path runs from 0.5 to 99.5 and the border covers 0 to 1 and 99 to
    // 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    const theme::Ui& ui = theme::ui_global();
    // The fill goes first, because it reaches half-way under the border and would otherwise cover
    // that part of the stroke.
    p.fillPath(path, ui.qcolor(background_));
    p.setPen(QPen(ui.qcolor(border_), 1.0));
    p.drawPath(path);
  }

 private:
  PaletteToken background_;
  PaletteToken border_;
  double radius_;
};

}  // namespace

QWidget* labeled_row(const QString& label, const QString& value, QWidget* parent) {
  auto* tile = new RoundedBox(PaletteToken::BgPanel, PaletteToken::Border, 8, parent);
  tile->setObjectName("stat-tile");
  tile->setMinimumWidth(130);
  tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* v = new QVBoxLayout(tile);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(0);
  auto* l = widgets::section_label(label, tile);
  l->setObjectName("stat-label");
  v->addWidget(l, 0, Qt::AlignLeft);
  auto* value_label = new QLabel(value, tile);
  value_label->setObjectName("stat-value");
  value_label->setFont(kit::ui_font(18, 600));
  value_label->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
  value_label->setContentsMargins(0, 2, 0, 0);
  v->addWidget(value_label);
  return tile;
}

// Takes over the widgets in `rows` and stacks them in the given order. Each pointer must be
// non-null, as it is dereferenced.
QWidget* connection_form_row(PaletteToken background, PaletteToken border, PaletteToken label_color,
                             const QString& label, const std::vector<QWidget*>& rows,
                             QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName("form-section");
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* title = new QLabel(label, section);
  title->setObjectName("form-section-label");
  title->setFont(kit::ui_font(10.5, 600));
  title->setStyleSheet("color: " + css(label_color) + "; padding: 0 2px;");
  v->addWidget(title);
  auto* box = new RoundedBox(background, border, 8, section);
  box->setObjectName("form-section-box");
  auto* inner = new QVBoxLayout(box);
  // The 1 px margin keeps the rows from painting over the border that the box draws along its
  // edge.
  inner->setContentsMargins(1, 1, 1, 1);
  inner->setSpacing(0);
  for (QWidget* r : rows) {
    r->setParent(box);
    inner->addWidget(r);
  }
  v->addWidget(box);
  return section;
}

QWidget* query_param_row(const QString& name, QLineEdit* input, bool raw, uint64_t index,
                         std::function<void()> on_toggle, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(widgets::element_id("param-row", index));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* label = new QLabel(":" + name, row);
  label->setObjectName(widgets::element_id("param-name", index));
  label->setFixedWidth(110);
  label->setFont(kit::mono_font(12.5));
  label->setStyleSheet("color: " + css(PaletteToken::SqlOperator) + ";");
  h->addWidget(label);
  // The row now owns the input and deletes it with itself; a caller that wants to keep the input
  // must give it another parent first.
  input->setParent(row);
  input->setFixedHeight(36);
  input->setFont(kit::ui_font(13));
  input->setStyleSheet("QLineEdit { padding: 0 10px; }");
  input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  input->setMinimumWidth(0);
  h->addWidget(input, 1);
  // Framed, so the switch reads as one on every row whether it is on or off.
  auto* frame = widgets::segmented_control(row);
  auto* option =
      widgets::segmented_option(widgets::element_id("raw", index), "SQL/raw", raw, 30, frame);
  option->setCheckable(true);
  option->setChecked(raw);
  // `clicked` does not fire for setChecked, so building a row never runs the callback. An empty
  // `on_toggle` would throw on the first click.
  QObject::connect(option, &QAbstractButton::clicked, row,
                   [on_toggle = std::move(on_toggle)] { on_toggle(); });
  frame->add_option(option);
  h->addWidget(frame);
  return row;
}

const std::vector<StatementChoice>& statement_choices() {
  // Mode 255 marks a choice that ignores the mode. The position in this list is the index that
  // `statement_option` takes.
  static const std::vector<StatementChoice> choices = {
      {"INSERT", 7, 0}, {"IGNORE", 7, 1},   {"REPLACE", 7, 2},
      {"UPSERT", 7, 3}, {"UPDATE", 8, 255}, {"DELETE", 9, 255},
  };
  return choices;
}

// With format 7 and mode 2 only REPLACE is selected; with format 8 UPDATE is selected whatever the
// mode.
bool statement_choice_selected(const StatementChoice& c, uint8_t format, uint8_t mode) {
  return format == c.format && (c.mode == 255 || mode == c.mode);
}

// The old format plays no part, and a 255 choice carries the old mode along: UPDATE applied to (7,
// 2) gives (8, 2), while INSERT applied to that gives (7, 0).
std::pair<uint8_t, uint8_t> statement_choice_apply(const StatementChoice& c, uint8_t,
                                                   uint8_t mode) {
  return {c.format, c.mode == 255 ? mode : c.mode};
}

QWidget* statement_option(uint64_t index, uint8_t format, uint8_t mode,
                          std::function<void()> on_click, QWidget* parent) {
  // `at` throws for an index past the table, here 6 or more.
  const StatementChoice& c = statement_choices().at(index);
  auto* option = widgets::segmented_option(widgets::element_id("st", index), c.label,
                                           statement_choice_selected(c, format, mode), 30, parent);
  option->setCheckable(true);
  option->setChecked(statement_choice_selected(c, format, mode));
  QObject::connect(option, &QAbstractButton::clicked, option,
                   [on_click = std::move(on_click)] { on_click(); });
  return option;
}

}  // namespace quarn::app
