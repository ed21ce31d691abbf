// The pieces the settings page is made of: its page and shortcut tables, the
// rows and headings of a page, the navigation entries, the shortcut rows and
// the theme cards.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/kit/element.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

class QLabel;

namespace quarn::app {

struct SettingsPage {
  const char* icon;
  const char* label;
};
// Appearance, Editor & Results, Keyboard, General.
extern const std::array<SettingsPage, 4> kSettingsPages;
// The page shown for a chosen index: every index past the last is General.
size_t shown_settings_page(uint64_t page);

struct ShortcutEntry {
  const char* label;
  const char* keystroke;  // as written in the bindings ("cmd-" for the primary key)
};
// The Keyboard page's list, in order; display text only.
const std::vector<ShortcutEntry>& settings_shortcuts();

// The theme both card lists mark: the dark theme while the look is dark,
// else the light one.
size_t theme_in_use(const theme::Ui& ui);
// The zoom as the page shows it: 1.2 gives "120%".
QString zoom_percent(float zoom);
// A click on theme card i: the theme goes to the slot of its kind and that
// mode is applied (and saved). Indices past the table are ignored.
void choose_theme_card(size_t index);

// A label in a palette colour at a size in logical pixels.
QLabel* settings_label(const QString& text, double px, int weight, theme::PaletteToken color,
                       QWidget* parent);

// A box that draws a 1 px line in "border" along some of its edges.
class EdgeBox : public QWidget {
  Q_OBJECT
 public:
  EdgeBox(Qt::Edges edges, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Edges edges_;
};

// One row of a page: title over description on the left, the control at the
// right, a line below.
QWidget* settings_row(const QString& title, const QString& description, QWidget* control,
                      QWidget* parent);
QLabel* settings_section_heading(const QString& text, QWidget* parent);
// The navigation entry of page `index`, drawn selected when it is `current`.
kit::Element* settings_nav_entry(size_t index, size_t current, QWidget* parent);
// One row of the Keyboard page: the label and the keystroke's chip.
QWidget* settings_shortcut_row(size_t index, const ShortcutEntry& entry, QWidget* parent);

// The card of one built-in theme: a small preview of its own palette, its
// name, and a check mark when it is the theme in use. Checked = marked.
class ThemeCard : public QAbstractButton {
  Q_OBJECT
 public:
  ThemeCard(size_t index, bool in_use, QWidget* parent = nullptr);
  size_t index() const { return index_; }
  QSize sizeHint() const override { return {176, 34}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  size_t index_;
  theme::Palette own_;
};

// The cards of every built-in theme of one darkness, in table order, in rows
// that wrap. `on_click` gets the card's theme index.
QWidget* theme_list(bool dark, size_t in_use, const std::function<void(size_t)>& on_click,
                    QWidget* parent);

}  // namespace quarn::app
