/*
 * Supplies the tables, rows, cards and small state changes from which the settings pages are put
 * together. Label colours are written into style sheets when a label is made, while edge lines and
 * card frames read the palette at each paint, so a theme change needs new labels. Two flow-layout
 * users rely on fixed widget sizes here: theme cards and shortcut rows. A card click passes its
 * table index to the callback, and choose_theme_card turns such an index into a stored choice and
 * an applied mode.
 */
#include "src/shell/settings_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/shell/settings_flow.h"
#include "src/theme/apply.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

using theme::PaletteToken;

// The order is a contract: the navigation passes positions in this table, and the page switch in
// render_settings uses the same numbers.
const std::array<SettingsPage, 4> kSettingsPages = {{
    {"icons/palette.svg", "Appearance"},
    {"icons/square-terminal.svg", "Editor & Results"},
    {"icons/keyboard.svg", "Keyboard"},
    {"icons/settings.svg", "General"},
}};

// Compared as 64 bits before the cast, so a huge value cannot be cut down to a valid index where
// size_t is narrower. Page 2 gives 2; 3, 4 and anything above give 3.
size_t shown_settings_page(uint64_t page) { return page < 3 ? static_cast<size_t>(page) : 3; }

const std::vector<ShortcutEntry>& settings_shortcuts() {
  // The text-size keys come as the three the window answers, reset included.
  static const std::vector<ShortcutEntry> entries = {
      {"Run statement", "cmd-enter"},
      {"Run all", "shift-cmd-enter"},
      {"Stop", "cmd-."},
      {"Format SQL", "shift-cmd-f"},
      {"Explain", "cmd-e"},
      {"Toggle comment", "cmd-/"},
      {"New query tab", "cmd-t"},
      {"Close tab", "cmd-w"},
      {"Command palette", "cmd-k"},
      {"Open table", "cmd-p"},
      {"Switch database", "shift-cmd-d"},
      {"Connections", "alt-cmd-c"},
      {"Save changes", "cmd-s"},
      {"Refresh", "cmd-r"},
      {"Find", "cmd-f"},
      {"Sidebar", "cmd-b"},
      {"Inspector", "alt-cmd-i"},
      {"Text size +", "cmd-="},
      {"Text size \u2212", "cmd--"},
      {"Text size reset", "cmd-0"},
      {"Settings", "cmd-,"},
  };
  return entries;
}

size_t theme_in_use(const theme::Ui& ui) {
  return static_cast<size_t>(ui.is_dark ? ui.dark_theme : ui.light_theme);
}

QString zoom_percent(float zoom) {
  // Rounded to no decimals, which hides float error: a product slightly off 120 still reads
  // "120%".
  return QString::number(static_cast<double>(zoom * 100.0f), 'f', 0) + "%";
}

void choose_theme_card(size_t index) {
  if (index >= theme::kThemeCount) return;
  theme::Ui& ui = theme::ui_global_mut();
  const bool dark = theme::BUILTIN_THEMES[index].dark;
  // Only the slot of the card's kind changes. Picking a light theme while the look is dark keeps
  // the dark choice for later.
  if (dark) {
    ui.dark_theme = index;
  } else {
    ui.light_theme = index;
  }
  // Comes after the slot is written, because the call takes a mode but no theme index. The mode is
  // 0 for a dark card and 1 for a light one, so a look that followed the system is now fixed.
  theme::apply_theme_mode(dark ? 0 : 1, dark);
}

QLabel* settings_label(const QString& text, double px, int weight, PaletteToken color,
                       QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(kit::ui_font(px, weight));
  // HexArgb keeps the alpha of the palette colour, which the plain hex name would drop.
  l->setStyleSheet("color: " + theme::ui_global().qcolor(color).name(QColor::HexArgb) +
                   "; background: transparent;");
  return l;
}

EdgeBox::EdgeBox(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges_(edges) {}

void EdgeBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor c = theme::ui_global().qcolor(PaletteToken::Border);
  // Bottom and right are the edges drawn; other flags have no effect. The line lies inside the
  // widget, so layouts on it leave a pixel of margin for it.
  if (edges_ & Qt::BottomEdge) p.fillRect(QRect(0, height() - 1, width(), 1), c);
  if (edges_ & Qt::RightEdge) p.fillRect(QRect(width() - 1, 0, 1, height()), c);
}

QWidget* settings_row(const QString& title, const QString& description, QWidget* control,
                      QWidget* parent) {
  auto* row = new EdgeBox(Qt::BottomEdge, parent);
  auto* h = new QHBoxLayout(row);
  // 8 px above and below, the line inside the lower one.
  h->setContentsMargins(0, 8, 0, 9);
  h->setSpacing(12);
  auto* text = new QWidget(row);
  // With no least width the text side gives way first: the description wraps while the control
  // keeps its size.
  text->setMinimumWidth(0);
  auto* v = new QVBoxLayout(text);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* t = settings_label(title, 12.5, 400, PaletteToken::Text, text);
  t->setObjectName("settings-row-title");
  auto* d = settings_label(description, 11, 400, PaletteToken::TextDim, text);
  d->setObjectName("settings-row-description");
  d->setWordWrap(true);
  d->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(t);
  v->addWidget(d);
  h->addWidget(text, 1);
  // The control arrives as a child of the page and belongs to the row from here on, so it is
  // deleted with it.
  control->setParent(row);
  h->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

QLabel* settings_section_heading(const QString& text, QWidget* parent) {
  auto* l = settings_label(text, 10.5, 600, PaletteToken::TextDim, parent);
  l->setContentsMargins(0, 4, 0, 2);
  return l;
}

kit::Element* settings_nav_entry(size_t index, size_t current, QWidget* parent) {
  const bool selected = index == current;
  kit::ElementStyle s;
  s.height = 30;
  s.gap = 8;
  s.padding_x = 10;
  s.radius = 6;
  s.icon_px = 14;
  s.text_px = 12.5;
  s.center = false;
  // Returns a function instead of a colour, so the palette is read when the style is asked for it
  // and not when the entry is built.
  const auto token = [](PaletteToken t) { return [t] { return theme::ui_global().qcolor(t); }; };
  if (selected) {
    s.background = token(PaletteToken::BgActive);
    s.text_color = token(PaletteToken::Text);
    s.icon_color = token(PaletteToken::Accent);
    s.weight = 500;
  } else {
    s.hover_background = token(PaletteToken::BgHover);
    s.text_color = token(PaletteToken::TextMuted);
    s.icon_color = token(PaletteToken::TextDim);
  }
  // The index is not checked, so it must be a position in kSettingsPages.
  auto* e = new kit::Element(widgets::element_id("set-nav", index), s, kSettingsPages[index].icon,
                             QString::fromUtf8(kSettingsPages[index].label), true, parent);
  e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The widget tree tells the selected entry by its checked state.
  e->setCheckable(true);
  e->setChecked(selected);
  return e;
}

QWidget* settings_shortcut_row(size_t index, const ShortcutEntry& entry, QWidget* parent) {
  auto* row = new EdgeBox(Qt::BottomEdge, parent);
  row->setObjectName(widgets::element_id("shortcut", index));
  // The flow layout places items by their size hint, and the fixed size pins that hint; equal
  // widths are what line the rows up in columns.
  row->setFixedSize(250, 28);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 1);
  h->setSpacing(0);
  auto* label =
      settings_label(QString::fromUtf8(entry.label), 12, 400, PaletteToken::TextMuted, row);
  label->setObjectName(widgets::element_id("shortcut-label", index));
  label->setMinimumWidth(0);
  h->addWidget(label, 1);
  auto* chip =
      widgets::key_hint(QString::fromStdString(keys::keystroke_label(entry.keystroke)), row);
  chip->setObjectName(widgets::element_id("shortcut-key", index));
  h->addWidget(chip, 0, Qt::AlignVCenter);
  return row;
}

// The index must lie inside the theme table, as it is used unchecked. The card's own palette is
// built once here and does not follow the theme in use.
ThemeCard::ThemeCard(size_t index, bool in_use, QWidget* parent)
    : QAbstractButton(parent),
      index_(index),
      own_(theme::build_palette(theme::BUILTIN_THEMES[index])) {
  setObjectName(widgets::element_id("theme", index));
  // Built from pointer and length, so the name need not end in a null character.
  setText(QString::fromUtf8(theme::BUILTIN_THEMES[index].name.data(),
                            static_cast<qsizetype>(theme::BUILTIN_THEMES[index].name.size())));
  setAccessibleName(text());
  setCheckable(true);
  setChecked(in_use);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint the card when the pointer enters or leaves; paintEvent depends on that for
  // its hover fill.
  setAttribute(Qt::WA_Hover);
  setFixedSize(176, 34);
  setFont(kit::ui_font(12));
}

void ThemeCard::paintEvent(QPaintEvent*) {
  const theme::Ui& ui = theme::ui_global();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, the 1 px pen covers whole pixels: on a 176 px card the frame runs from 0.5 to
  // 175.5.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath frame;
  frame.addRoundedRect(box, 7, 7);
  const bool marked = isChecked();
  QColor fill(0, 0, 0, 0);
  if (marked) {
    fill = theme::to_qcolor(ui.color(PaletteToken::Accent).with_alpha(0.10f));
  }
  // Hover replaces the accent tint, so a marked card under the pointer is told by its border and
  // check mark.
  if (underMouse()) fill = ui.qcolor(PaletteToken::BgHover);
  if (fill.alpha() > 0) p.fillPath(frame, fill);
  p.setPen(QPen(ui.qcolor(marked ? PaletteToken::Accent : PaletteToken::Border), 1.0));
  p.drawPath(frame);

  // The preview of the theme's own colours: panel strip, app background,
  // keyword bar and accent bar.
  const QRectF sw(8, (height() - 22) / 2.0, 22, 22);
  QPainterPath swatch;
  swatch.addRoundedRect(sw, 5, 5);
  p.save();
  p.setClipPath(swatch);
  p.fillRect(sw, theme::to_qcolor(own_[PaletteToken::BgApp]));
  p.fillRect(QRectF(sw.left(), sw.top(), 7, sw.height()),
             theme::to_qcolor(own_[PaletteToken::BgPanel]));
  // With the swatch from x = 8 to 30, the bars start at 17, 2 px after the strip, and the longer
  // one is 11 px wide, ending 2 px before the edge.
  const double bars_x = sw.left() + 7 + 2;
  const double bars_w = sw.width() - 7 - 4;
  const double mid = sw.center().y();
  p.setPen(Qt::NoPen);
  p.setBrush(theme::to_qcolor(own_[PaletteToken::SqlKeyword]));
  p.drawRoundedRect(QRectF(bars_x, mid - 3, bars_w, 2), 1, 1);
  p.setBrush(theme::to_qcolor(own_[PaletteToken::Accent]));
  p.drawRoundedRect(QRectF(bars_x, mid + 1, 7, 2), 1, 1);
  // Lifts the clip before the outline is drawn, or the outer half of its stroke would be cut off.
  p.restore();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(theme::to_qcolor(ui.color(PaletteToken::TextDim).with_alpha(0.30f)), 1.0));
  p.drawPath(swatch);

  double right = width() - 8;
  if (marked) {
    const QRectF check(right - 13, (height() - 13) / 2.0, 13, 13);
    kit::paint_icon(p, "icons/check.svg", ui.qcolor(PaletteToken::Accent), check);
    // On a 176 px card the check takes 155 to 168 and the name may run from 38 to 147, 109 px;
    // without a mark it gets 130 px.
    right = check.left() - 8;
  }
  const QRectF name(sw.right() + 8, 0, std::max(0.0, right - sw.right() - 8), height());
  p.setFont(kit::ui_font(12));
  p.setPen(ui.qcolor(PaletteToken::Text));
  const QString shown = QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, name.width());
  p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

QWidget* theme_list(bool dark, size_t in_use, const std::function<void(size_t)>& on_click,
                    QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName(dark ? "themes-dark" : "themes-light");
  auto* flow = new FlowLayout(6, 6, list);
  for (size_t i = 0; i < theme::kThemeCount; ++i) {
    // Skipped themes keep their numbers: i stays the index in the whole table, which is what
    // in_use and the callback work with.
    if (theme::BUILTIN_THEMES[i].dark != dark) continue;
    auto* card = new ThemeCard(i, i == in_use, list);
    // The callback is copied into the handler because the reference passed in may not outlive this
    // call.
    QObject::connect(card, &QAbstractButton::clicked, list, [on_click, i] { on_click(i); });
    flow->addWidget(card);
  }
  return list;
}

}  // namespace quarn::app
