/*
 * Draws the button that shows the current database and fills the popup menu that picks another.
 * The database list becomes plain rows first, and each row becomes a custom-painted entry wrapped
 * in a widget action. A mouse click on an entry triggers its action, so the choice reaches the
 * caller's callback through that one signal. The widgets paint themselves from the active theme on
 * every paint, and their accessible names carry the visible content as text.
 */
#include "src/shell/db_picker.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

#include "core/text.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"

namespace quarn::app {

namespace {

using theme::PaletteToken;

QColor color(PaletteToken t) { return theme::ui_global().qcolor(t); }

}  // namespace

DatabasePickerButton::DatabasePickerButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("db-picker");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(30);
}

void DatabasePickerButton::enterEvent(QEnterEvent* event) {
  // The paint code reads this flag, so each change needs an update to become visible.
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DatabasePickerButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DatabasePickerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const kit::ActiveTheme& theme = kit::active_theme();
  const kit::ThemeConfig& t = theme.current();
  // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp and inside
  // the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, t.radius, t.radius);
  // Pressed is tested before hovered, because the pointer is normally over the button while it is
  // pressed.
  if (isDown()) {
    p.fillPath(path, t.color("secondary.active.background"));
  } else if (hovered_) {
    p.fillPath(path, t.color("secondary.background"));
  }
  // The focus ring colour needs both keyboard focus and a theme that has outlines turned on.
  p.setPen(QPen(hasFocus() && theme.outline ? t.color("ring") : t.color("input.border"), 1.0));
  p.drawPath(path);
  const double icon_y = (height() - 14) / 2.0;
  p.drawPixmap(QPointF(10, icon_y),
               kit::icon_pixmap("icons/database.svg", color(PaletteToken::TextMuted), 14,
                                devicePixelRatioF()));
  const QFont font = kit::ui_font(12.5);
  p.setFont(font);
  p.setPen(t.color("foreground"));
  // Leaves room for both icons. At a width of 200 the text runs from 32 to 174 and the chevron
  // from 178 to 192; a longer name is elided.
  const QRectF text_rect = QRectF(rect()).adjusted(10 + 14 + 8, 0, -26, 0);
  p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(font).elidedText(text(), Qt::ElideRight, text_rect.width()));
  p.drawPixmap(QPointF(width() - 22, (height() - 14) / 2.0),
               kit::icon_pixmap("icons/chevron-down.svg", t.color("muted.foreground"), 14,
                                devicePixelRatioF()));
}

// Keeps the order of the input and marks each row whose name equals the current one. If no name
// matches, no row gets the check mark.
std::vector<DatabasePickerRow> database_picker_rows(const std::vector<DatabaseInfo>& databases,
                                                    const std::string& current) {
  std::vector<DatabasePickerRow> rows;
  rows.reserve(databases.size());
  for (const DatabaseInfo& d : databases) {
    rows.push_back({d.name, core::format_size(d.bytes), d.name == current, d.system});
  }
  return rows;
}

DatabasePickerItem::DatabasePickerItem(DatabasePickerRow row, QWidget* parent)
    : QWidget(parent), row_(std::move(row)) {
  // Reads row_ and not the parameter, which has already been moved from.
  setObjectName(QString::fromStdString("dbi-" + row_.name));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  QString probe = QString::fromStdString(row_.name + " · " + row_.size);
  if (row_.current) probe += " · current";
  if (row_.system) probe += " · system";
  setAccessibleName(probe);
}

// Adds up the same paddings that paintEvent uses, so the two must change together. With a name 60
// wide and a size 30 wide the hint is 141: 10 + 13 + 8 + 60 + 8 + 30 + 12.
QSize DatabasePickerItem::sizeHint() const {
  const double name =
      QFontMetricsF(kit::ui_font(12.5)).horizontalAdvance(QString::fromStdString(row_.name));
  const double size =
      QFontMetricsF(kit::ui_font(11)).horizontalAdvance(QString::fromStdString(row_.size));
  return {static_cast<int>(10 + 13 + 8 + name + 8 + size + 12), 28};
}

void DatabasePickerItem::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void DatabasePickerItem::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void DatabasePickerItem::mouseReleaseEvent(QMouseEvent* event) {
  // The release must be inside the entry, so dragging off before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      on_click) {
    // The handler may close the menu that owns this entry.
    auto click = on_click;
    // Runs a local copy of the handler, which stays alive even if the call destroys this entry and
    // its on_click member.
    click();
  }
}

void DatabasePickerItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const kit::ThemeConfig& t = kit::active_theme().current();
  // The second test covers keyboard movement, where the menu's active action changes without the
  // pointer entering the entry. It holds only while the entry's parent is a QMenu.
  const bool active = hovered_ || (action && parentWidget() != nullptr &&
                                   qobject_cast<QMenu*>(parentWidget()) != nullptr &&
                                   static_cast<QMenu*>(parentWidget())->activeAction() == action);
  const QRectF box = QRectF(rect()).adjusted(4, 1, -4, -1);
  if (active) {
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, t.color("accent.background"));
  }
  double x = 10;
  const double icon_y = (height() - 13) / 2.0;
  p.drawPixmap(QPointF(x, icon_y),
               row_.current ? kit::icon_pixmap("icons/check.svg", color(PaletteToken::Accent), 13,
                                               devicePixelRatioF())
                            : kit::icon_pixmap("icons/database.svg", color(PaletteToken::TextDim),
                                               13, devicePixelRatioF()));
  x += 13 + 8;
  const QFont small = kit::ui_font(11);
  const QString size = QString::fromStdString(row_.size);
  // The size is measured first and kept whole; the name gets what remains. At a width of 141 with
  // a size 30 wide, the name has 129 - 30 - 8 - 31 = 60.
  const double size_w = QFontMetricsF(small).horizontalAdvance(size);
  const double right = width() - 12;
  p.setFont(small);
  p.setPen(color(PaletteToken::TextDim));
  p.drawText(QRectF(right - size_w, 0, size_w, height()), Qt::AlignRight | Qt::AlignVCenter, size);
  const QFont font = kit::ui_font(12.5);
  p.setFont(font);
  p.setPen(color(row_.system ? PaletteToken::TextDim : PaletteToken::Text));
  const double name_w = right - size_w - 8 - x;
  p.drawText(
      QRectF(x, 0, name_w, height()), Qt::AlignLeft | Qt::AlignVCenter,
      QFontMetricsF(font).elidedText(QString::fromStdString(row_.name), Qt::ElideRight, name_w));
}

DatabasePickerItem* database_picker_item(const DatabasePickerRow& row, QWidget* parent) {
  return new DatabasePickerItem(row, parent);
}

// Expects the system databases last, since only one separator is placed, before the first of them.
// For shop, blog and the system database mysql the accessible name becomes "shop|blog|-|mysql".
void database_picker_menu(kit::PopupMenu* menu, const std::vector<DatabaseInfo>& databases,
                          const std::string& current,
                          std::function<void(const std::string&)> choose) {
  menu->setObjectName("db-picker-menu");
  menu->setMinimumWidth(std::max(240, menu->minimumWidth()));
  menu->set_max_height(460);
  QStringList probe;
  bool system_seen = false;
  for (const DatabasePickerRow& row : database_picker_rows(databases, current)) {
    if (row.system && !system_seen) {
      system_seen = true;
      const QList<QAction*> actions = menu->actions();
      // No separator goes at the top of the menu or after an existing one, so a list of system
      // databases alone starts without a line.
      if (!actions.isEmpty() && !actions.back()->isSeparator()) {
        menu->addSeparator();
        probe << "-";
      }
    }
    auto* action = new QWidgetAction(menu);
    auto* item = database_picker_item(row, menu);
    item->action = action;
    action->setDefaultWidget(item);
    // The name and the callback are captured by value, because both outlive this call and the
    // loop's row.
    const std::string name = row.name;
    QPointer<kit::PopupMenu> weak = menu;
    QObject::connect(action, &QAction::triggered, menu, [choose, name] {
      if (choose) choose(name);
    });
    // The menu is hidden before the action fires, so the callback runs with the popup already
    // closed. The weak pointer skips the hiding if the menu is gone.
    item->on_click = [action, weak] {
      if (weak) weak->hide();
      action->trigger();
    };
    menu->addAction(action);
    probe << QString::fromStdString(row.name);
  }
  menu->setAccessibleName(probe.join('|'));
}

}  // namespace quarn::app
