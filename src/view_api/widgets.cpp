/*
 * Builds small styled widgets for callers to place. Most builders fill an ElementStyle with sizes
 * and colour functions and pass it to a new Element with an id, an icon and a label. Colours
 * travel as a Tint captured in a closure, so the palette is read when the closure runs, and one
 * that runs after a theme change gives the new colour. Builders of mere marks, such as pills, dots
 * and dividers, set `interactive` to false and pass an empty id. highlighted_sql differs: it
 * writes its colours into the text it returns, which must be made again to follow a new theme.
 */
#include "src/view_api/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/dialect.h"
#include "core/saved.h"
#include "src/kit/theme.h"
#include "src/theme/colour.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::widgets {

using kit::ElementStyle;
using theme::Hsla;
using theme::PaletteToken;

QColor Tint::color() const { return theme::to_qcolor(hsla()); }

// Resolves whichever of the three forms `v_` holds: a bare token, a fixed colour, or a token
// paired with an alpha. The two get_if tests come first, so the final std::get can only meet the
// pair.
Hsla Tint::hsla() const {
  if (auto* t = std::get_if<PaletteToken>(&v_)) return theme::ui_global().color(*t);
  if (auto* c = std::get_if<Hsla>(&v_)) return *c;
  const auto& [token, alpha] = std::get<std::pair<PaletteToken, float>>(v_);
  return theme::ui_global().color(token).with_alpha(alpha);
}

Tint Tint::with_alpha(float alpha) const {
  Tint t = *this;
  if (auto* token = std::get_if<PaletteToken>(&v_)) {
    t.v_ = std::make_pair(*token, alpha);
  } else if (auto* c = std::get_if<Hsla>(&v_)) {
    t.v_ = c->with_alpha(alpha);
  } else {
    t.v_ = std::make_pair(std::get<std::pair<PaletteToken, float>>(v_).first, alpha);
  }
  return t;
}

// element_id("row", 3) gives "row-3". The second arg() searches the text the first one produced,
// so `name` must not itself hold a place marker such as %1.
QString element_id(const char* name, uint64_t index) {
  return QString("%1-%2").arg(QString::fromUtf8(name)).arg(index);
}

namespace {

// Turns a tint into the colour function an ElementStyle wants. The tint is captured by value, so
// the function may outlive the caller's argument, and the palette is asked again at every call.
kit::ColorFn fn(Tint t) {
  return [t] { return t.color(); };
}

}  // namespace

Element* icon_button(const QString& id, const QString& icon, QWidget* parent) {
  ElementStyle s;
  s.width = 30;
  s.height = 30;
  s.radius = 6;
  s.hover_background = fn(PaletteToken::BgHover);
  s.pressed_background = fn(PaletteToken::BgActive);
  s.icon_px = 15;
  s.icon_color = fn(PaletteToken::TextMuted);
  return new Element(id, s, icon, QString(), false, parent);
}

Element* icon_text_button(const QString& id, const QString& icon, const QString& label,
                          Tint icon_color, QWidget* parent) {
  ElementStyle s;
  s.height = 30;
  s.padding_x = 8;
  s.gap = 6;
  s.radius = 6;
  s.hover_background = fn(PaletteToken::BgHover);
  s.pressed_background = fn(PaletteToken::BgActive);
  s.icon_px = 14;
  s.icon_color = fn(icon_color);
  s.text_px = 12.5;
  s.text_color = fn(PaletteToken::Text);
  return new Element(id, s, icon, label, true, parent);
}

// Hover and press act through opacity here, not through palette tokens as in the other buttons,
// because the fill is worked out from the two tints and has no hover token of its own.
Element* primary_button(const QString& id, const QString& label, Tint background, Tint text,
                        QWidget* parent) {
  ElementStyle s;
  s.height = 30;
  s.padding_x = 12;
  s.gap = 6;
  s.radius = 6;
  // The fill gives way to its label: a light accent is deepened under white.
  s.background = [background, text] { return kit::fill_under(background.color(), text.color()); };
  s.text_color = fn(text);
  s.text_px = 12.5;
  s.weight = 500;
  s.hover_opacity = 0.9;
  s.pressed_opacity = 0.8;
  return new Element(id, s, QString(), label, true, parent);
}

Element* text_button(const QString& id, const QString& label, QWidget* parent) {
  ElementStyle s;
  s.height = 30;
  s.padding_x = 12;
  s.gap = 6;
  s.radius = 6;
  s.border = fn(PaletteToken::BorderStrong);
  s.background = fn(PaletteToken::BgElevated);
  s.hover_background = fn(PaletteToken::BgHover);
  s.text_px = 12.5;
  s.text_color = fn(PaletteToken::Text);
  return new Element(id, s, QString(), label, true, parent);
}

// Starts from the pill's own colour and passes the result of one panel on to the next, so the
// returned ink has been through all three.
QColor pill_ink(const QColor& color) {
  // The colour on its own tint is faint on the lighter panels of a dark
  // theme and the greyer ones of a light theme: the text gives way, in its
  // own hue, until it reads on the tint over each of them.
  QColor ink = color;
  for (const PaletteToken under :
       {PaletteToken::BgApp, PaletteToken::BgPanel, PaletteToken::BgElevated}) {
    const QColor surface = theme::ui_global().qcolor(under);
    // The shares are those of the 0.16 alpha that pill() gives its background, and the two must
    // change together. A channel of 1.0 over a surface of 0.1 gives 0.16 + 0.084 = 0.244.
    auto mix = [](double a, double b) { return a * 0.16 + b * 0.84; };
    const QColor tint = QColor::fromRgbF(static_cast<float>(mix(color.redF(), surface.redF())),
                                         static_cast<float>(mix(color.greenF(), surface.greenF())),
                                         static_cast<float>(mix(color.blueF(), surface.blueF())));
    // The ink takes the fill's place in this call and the tint the label's. The tint is mixed from
    // the original colour, not from the ink, since the painted background keeps the colour it was
    // given.
    ink = kit::fill_under(ink, tint);
  }
  return ink;
}

Element* pill(const QString& text, Tint color, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.height = 16;
  s.padding_x = 5;
  s.radius = 4;
  s.background = fn(color.with_alpha(0.16f));
  s.text_color = [color] { return pill_ink(color.color()); };
  s.text_px = 10;
  s.weight = 600;
  return new Element(QString(), s, QString(), text, true, parent);
}

Element* key_hint(const QString& label, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.height = 18;
  s.padding_x = 5;
  s.radius = 4;
  s.border = fn(PaletteToken::BorderStrong);
  s.background = fn(PaletteToken::BgInput);
  s.text_px = 10.5;
  s.text_color = fn(PaletteToken::TextMuted);
  return new Element(QString(), s, QString(), label, true, parent);
}

// The horizontal layout installed here is the one add_option casts to, so it must not be swapped
// for another kind. The fixed policy holds the frame at its size hint, whatever room its parent
// has.
SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // 2 px padding inside the 1 px border.
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  row->setAlignment(Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adding to the layout also makes the option a child of this control, which then owns and deletes
// it.
void SegmentedControl::add_option(QWidget* option) {
  static_cast<QHBoxLayout*>(layout())->addWidget(option, 0, Qt::AlignVCenter);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the border on whole pixels
  // and inside the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers
  // 0 to 100.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  p.fillPath(path, theme::ui_global().qcolor(PaletteToken::BgInput));
  p.setPen(QPen(theme::ui_global().qcolor(PaletteToken::Border), 1.0));
  p.drawPath(path);
}

SegmentedControl* segmented_control(QWidget* parent) { return new SegmentedControl(parent); }

Element* segmented_option(const QString& id, const QString& label, bool selected,
                          double control_height, QWidget* parent) {
  // `control_height` is that of the whole control. The option is 6 px lower, for the frame's 3 px
  // margin above and below: 30 gives an option of 24 with the small text, while 32 gives 26 with
  // the large one.
  const bool large = control_height > 30;
  ElementStyle s;
  s.height = control_height - 6;
  s.padding_x = large ? 12 : 10;
  s.text_px = large ? 13 : 12;
  s.radius = 5;
  if (selected) {
    s.background = fn(PaletteToken::BgActive);
    s.text_color = fn(PaletteToken::Text);
    s.weight = 500;
  } else {
    s.text_color = fn(PaletteToken::TextMuted);
    s.hover_background = fn(PaletteToken::BgHover);
  }
  return new Element(id, s, QString(), label, true, parent);
}

kit::DropdownButton* dropdown_field(const QString& id, const QString& label, int width,
                                    std::vector<std::string> options, std::string current,
                                    QString placeholder, QPointer<QObject> owner,
                                    DropdownHandler on_change, QWidget* parent) {
  auto* button = new kit::DropdownButton(id, label.isEmpty() ? placeholder : label, parent);
  button->setFixedSize(width, 30);
  button->set_menu_max_height(380);
  // The builder and each entry's callback need the handler, and the callback can outlive the call
  // that built the menu. Sharing one copy also keeps any state inside the handler common to them
  // all.
  auto handler = std::make_shared<DropdownHandler>(std::move(on_change));
  // The builder owns copies of the options and of `current`. Choosing an entry runs the handler
  // but changes neither the tick nor the button's label here, so the owner has to refresh the
  // field with the new value.
  button->set_menu_builder(
      [options = std::move(options), current = std::move(current), placeholder, owner, handler] {
        std::vector<kit::MenuEntry> entries;
        for (const std::string& option : options) {
          kit::MenuEntry e;
          // An empty option shows the placeholder but still reaches the handler as an empty
          // string. With options "" and "int" and a `current` of "", the placeholder entry is the
          // ticked one.
          e.label = option.empty() ? placeholder : QString::fromStdString(option);
          e.checked = option == current;
          e.on_trigger = [option, owner, handler] {
            // The owner may have closed while the menu was open.
            if (owner.isNull() || !*handler) return;
            (*handler)(owner.data(), option);
          };
          entries.push_back(std::move(e));
        }
        return entries;
      });
  return button;
}

Element* toolbar_divider(QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.width = 1;
  s.height = 16;
  s.margin_x = 4;
  s.background = fn(PaletteToken::Border);
  return new Element(QString(), s, QString(), QString(), false, parent);
}

Element* color_dot(Tint color, double size, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.width = size;
  s.height = size;
  // The oversized radius asks for full rounding whatever size the caller passes.
  s.radius = 9999;
  s.background = fn(color);
  return new Element(QString(), s, QString(), QString(), false, parent);
}

Element* section_label(const QString& text, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.center = false;
  s.text_px = 10.5;
  s.weight = 600;
  s.text_color = fn(PaletteToken::TextDim);
  // Full Unicode upper-case mapping: "ß" becomes "SS".
  return new Element(QString(), s, QString(), text.toUpper(), true, parent);
}

Element* sized_icon(const QString& icon, double size, Tint color, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.width = size;
  s.height = size;
  s.icon_px = size;
  s.icon_color = fn(color);
  return new Element(QString(), s, icon, QString(), false, parent);
}

// The brand colour comes from the dialect and becomes a fixed tint, so it stays the same in every
// theme.
Hsla driver_color(core::Driver d) { return theme::rgb_to_hsla(core::dialect(d).brand_rgb); }

// The length is passed along because a string_view need not end in a NUL.
QString driver_icon_asset(core::Driver d) {
  const std::string_view icon = core::dialect(d).icon;
  return QString::fromUtf8(icon.data(), static_cast<qsizetype>(icon.size()));
}

Element* driver_icon(core::Driver d, double size, QWidget* parent) {
  return sized_icon(driver_icon_asset(d), size, driver_color(d), parent);
}

Element* driver_tile(core::Driver d, double size, QWidget* parent) {
  ElementStyle s;
  s.interactive = false;
  s.width = size;
  s.height = size;
  // The corner grows with the tile but never falls below 3 px: a size of 32 gives 9.6, a size of 8
  // would give 2.4 and gets 3. The icon is rounded to whole pixels, 20.48 becoming 20 at size 32.
  s.radius = std::max(0.3 * size, 3.0);
  s.background = fn(driver_color(d));
  s.icon_px = std::round(size * 0.64);
  s.icon_color = fn(Hsla{0, 0, 1, 0.96f});
  return new Element(QString(), s, driver_icon_asset(d), QString(), false, parent);
}

QString highlighted_sql(std::string_view text, bool wrap) {
  // The offsets count bytes, and each piece is decoded on its own, so a run has to begin and end
  // between UTF-8 characters. Escaping comes before the line breaks are put in; the other way
  // round, the <br> tags would be escaped and show as text.
  auto piece = [&](size_t a, size_t b) {
    return QString::fromUtf8(text.data() + a, static_cast<qsizetype>(b - a))
        .toHtmlEscaped()
        .replace("\n", "<br>");
  };
  QString out = wrap ? "<span style='white-space:pre-wrap'>" : "<span style='white-space:pre'>";
  size_t at = 0;
  // `at` marks the end of what has been written, which relies on runs that come in order and do
  // not overlap. For "SELECT 1" the keyword covers 0 to 6, the blank between goes out uncoloured,
  // and the number covers 7 to 8.
  for (const core::SqlRun& r : core::sql_keyword_runs(text)) {
    out += piece(at, r.start);
    const PaletteToken t = r.kind == core::SqlRun::Kind::Keyword  ? PaletteToken::SqlKeyword
                           : r.kind == core::SqlRun::Kind::String ? PaletteToken::SqlString
                           : r.kind == core::SqlRun::Kind::Number ? PaletteToken::SqlNumber
                                                                  : PaletteToken::SqlComment;
    out += "<span style='color:" + theme::ui_global().qcolor(t).name() + "'>" +
           piece(r.start, r.end) + "</span>";
    at = r.end;
  }
  // Writes what follows the last run, which is the whole text when there are no runs, and closes
  // the outer span.
  out += piece(at, text.size()) + "</span>";
  return out;
}

}  // namespace quarn::widgets
