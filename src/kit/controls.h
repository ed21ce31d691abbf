// The kit's controls: the small outline button with its dropdown menu, the
// switch, and the one-line text input.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "src/kit/menu.h"

namespace quarn::kit {

// The kit's small outline button that opens a dropdown menu on click. The
// menu is built afresh each time it opens.
class DropdownButton : public QAbstractButton {
  Q_OBJECT
 public:
  DropdownButton(QString id, QString label, QWidget* parent = nullptr);
  // Builds the entries of the menu, each time it opens.
  void set_menu_builder(std::function<std::vector<MenuEntry>()> builder);
  void set_menu_max_height(int px) { max_height_ = px; }
  // An icon before the label ("icons/database.svg"); none by default.
  void set_icon(QString asset);
  const QString& icon_asset() const { return icon_; }
  // The menu while it is open (tests choose its entries).
  PopupMenu* open_menu();
  PopupMenu* menu() const { return menu_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<std::vector<MenuEntry>()> builder_;
  QPointer<PopupMenu> menu_;
  int max_height_ = 0;
  bool hovered_ = false;
  QString icon_;
};

// An on/off switch.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(QString id, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {34, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The one-line text input.
class TextInput : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextInput(QString id, QString placeholder = {}, QWidget* parent = nullptr);
};

// Sets a tooltip, with the hint of a keystroke after the text when given.
void set_tooltip(QWidget* widget, const QString& text, const QString& key_hint = {});

// setVisible, but a child that was never shown or hidden and whose parent is
// not shown yet is left alone: it appears with its parent in any case, and
// showing it now would polish it and lay it out at the size it has before
// the window's first show, work that show then does again at the real size.
void set_shown(QWidget* widget, bool shown);

// Nameless and hidden at once (a new row may take its name); deleted later,
// because it may be the one whose event caused the change.
void drop_widget(QWidget* w);

}  // namespace quarn::kit
