// The database picker of the sidebar's header: the button that names the
// current database and its drop-down of the server's databases with their
// sizes.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "src/kit/menu.h"
#include "src/shell/connect_tasks.h"

class QWidgetAction;

namespace quarn::app {

// The button: a database icon, the current database's name (or "Select
// database"), a chevron.
class DatabasePickerButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit DatabasePickerButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {160, 30}; }
  QSize minimumSizeHint() const override { return {60, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

// One entry of the drop-down.
struct DatabasePickerRow {
  std::string name;
  std::string size;  // already formatted
  bool current = false;
  bool system = false;
};

std::vector<DatabasePickerRow> database_picker_rows(const std::vector<DatabaseInfo>& databases,
                                                    const std::string& current);

// The content of one entry: the check mark or the database icon, the name
// (dimmed for a system database), the size. A click runs `on_click`.
class DatabasePickerItem : public QWidget {
  Q_OBJECT
 public:
  DatabasePickerItem(DatabasePickerRow row, QWidget* parent = nullptr);
  const DatabasePickerRow& row() const { return row_; }
  std::function<void()> on_click;
  // The menu entry it is drawn for; drawn highlighted while it is active.
  QPointer<QWidgetAction> action;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  DatabasePickerRow row_;
  bool hovered_ = false;
};

DatabasePickerItem* database_picker_item(const DatabasePickerRow& row, QWidget* parent);

// Fills `menu` with the databases in the order given, one separator before
// the first system database; choosing an entry runs `choose` with its name.
// The menu's accessible name lists the entries ("-" for the separator).
void database_picker_menu(kit::PopupMenu* menu, const std::vector<DatabaseInfo>& databases,
                          const std::string& current,
                          std::function<void(const std::string&)> choose);

}  // namespace quarn::app
