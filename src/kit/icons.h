// The icon set: the SVGs embedded under "icons/<name>.svg", drawn in any
// colour at any size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace quarn::kit {

bool icon_exists(const QString& asset);
// The icon in `color` on a transparent square of `px` logical pixels.
QPixmap icon_pixmap(const QString& asset, const QColor& color, double px, double device_ratio = 0);
void paint_icon(QPainter& painter, const QString& asset, const QColor& color, const QRectF& rect);
QIcon icon(const QString& asset, const QColor& color, double px);
// A PNG file of the tinted icon, for stylesheets (kept for the process, in
// a temporary folder named by its process id).
QString icon_file(const QString& asset, const QColor& color, int px);
// Removes the icon folders that processes which no longer run left in the
// temporary folder (a crash or a kill skips the removal at exit).
void remove_stale_icon_folders();

}  // namespace quarn::kit
