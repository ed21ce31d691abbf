// What the manager's pages are built from: text conversions, theme colours,
// labels and panels that keep their colour token for a change of theme, and
// the swaps a page makes when it rebuilds a layout.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <string>
#include <string_view>

#include "src/theme/colour.h"
#include "src/view_api/widgets.h"
#include "src/welcome/model.h"

class QLayout;
class QVBoxLayout;
class QWidget;

namespace quarn::welcome {

// The drag of connection rows onto a group row.
inline constexpr const char* kMime = "application/x-quarn-connections";

inline QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
inline std::string s(const QString& t) { return t.toStdString(); }

inline QColor tok(theme::PaletteToken t) { return widgets::Tint(t).color(); }

inline QColor hex(const std::string& text) {
  return theme::to_qcolor(theme::parse_hex_color(text));
}

theme::PaletteToken env_token(Environment e);

QLabel* label(const QString& text, theme::PaletteToken color, double px, int weight,
              QWidget* parent, const QString& id = {});
void set_label_color(QLabel* l, theme::PaletteToken color);

// Empties a layout whose widgets are built anew.
void clear_layout(QLayout* layout);

// The kit's elements paint no disabled look of their own: a disabled one
// is drawn faded.
void set_enabled(QWidget* w, bool on);

// A widget filled with a palette colour.
QWidget* panel(QWidget* parent, theme::PaletteToken bg);
void fill_panel(QWidget* w, theme::PaletteToken bg);

// The colours of the theme now, on every label and panel built with a token.
void restyle_tree(QWidget* root);

// The column of a page beside the list, with the margins all of them share.
QVBoxLayout* side_column(QWidget* page);

}  // namespace quarn::welcome
