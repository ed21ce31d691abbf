// The small shared widgets every view is made of: buttons and chips,
// segmented controls, the dropdown field of the designers, and small marks.
// Each builder returns one widget carrying the caller's id as its object name;
// the caller places it, connects its click and adds a tooltip. Sizes are
// fixed logical pixels; colours come from the `Ui` palette when painting.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records/connection.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/theme/colour.h"
#include "src/theme/tokens.h"

namespace quarn::widgets {

// A colour a widget paints with: a palette token (it follows the theme) or a
// fixed colour.
class Tint {
 public:
  Tint(theme::PaletteToken token) : v_(token) {}  // NOLINT: implicit by design
  Tint(theme::Hsla color) : v_(color) {}          // NOLINT
  QColor color() const;
  theme::Hsla hsla() const;
  // The same colour with its alpha replaced.
  Tint with_alpha(float alpha) const;

 private:
  std::variant<theme::PaletteToken, theme::Hsla, std::pair<theme::PaletteToken, float>> v_;
};

// The id of one of a list's repeated elements: "name-<index>".
QString element_id(const char* name, uint64_t index);

using Element = kit::Element;

Element* icon_button(const QString& id, const QString& icon, QWidget* parent = nullptr);
Element* icon_text_button(const QString& id, const QString& icon, const QString& label,
                          Tint icon_color, QWidget* parent = nullptr);
Element* primary_button(const QString& id, const QString& label, Tint background, Tint text,
                        QWidget* parent = nullptr);
Element* text_button(const QString& id, const QString& label, QWidget* parent = nullptr);
Element* pill(const QString& text, Tint color, QWidget* parent = nullptr);
// A pill's text colour: `color`, moved as far as it must be to read at 4.5:1
// on its own tint over the theme's panels.
QColor pill_ink(const QColor& color);
Element* key_hint(const QString& label, QWidget* parent = nullptr);

// The frame around a row of segmented options.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentedControl(QWidget* parent = nullptr);
  void add_option(QWidget* option);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

SegmentedControl* segmented_control(QWidget* parent = nullptr);
Element* segmented_option(const QString& id, const QString& label, bool selected,
                          double control_height, QWidget* parent = nullptr);

// The value picker of the designers. Choosing an entry runs `on_change` with
// the owner and the option (empty for an empty option) while the owner exists.
using DropdownHandler = std::function<void(QObject* owner, const std::string& option)>;
kit::DropdownButton* dropdown_field(const QString& id, const QString& label, int width,
                                    std::vector<std::string> options, std::string current,
                                    QString placeholder, QPointer<QObject> owner,
                                    DropdownHandler on_change, QWidget* parent = nullptr);

Element* toolbar_divider(QWidget* parent = nullptr);
Element* color_dot(Tint color, double size, QWidget* parent = nullptr);
Element* section_label(const QString& text, QWidget* parent = nullptr);
Element* sized_icon(const QString& icon, double size, Tint color, QWidget* parent = nullptr);

// The colour and icon of a kind of database.
theme::Hsla driver_color(core::Driver d);
QString driver_icon_asset(core::Driver d);
Element* driver_icon(core::Driver d, double size, QWidget* parent = nullptr);
Element* driver_tile(core::Driver d, double size, QWidget* parent = nullptr);

// SQL as rich text with its keywords, strings, numbers and comments in their
// colours; every piece is escaped, so it shows as written. `wrap`: long lines
// wrap at the label's width instead of running on.
QString highlighted_sql(std::string_view text, bool wrap);

}  // namespace quarn::widgets
