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
// Reads the icon in `color` on a thread of the pool for its first
// paint_icon, which waits for it if it comes first. For a widget that knows
// its icon when it is made; only on the window's thread. Given the icon's
// size in logical pixels, it is drawn there at that size too, and a paint
// of it at that size on whole device pixels copies those pixels.
void read_icon_ahead(const QString& asset, const QColor& color, double px = 0);
QIcon icon(const QString& asset, const QColor& color, double px);
// Whether `raster` lands exactly on the device's pixels when drawn in `rect`
// by `painter`: unscaled beyond its own ratio, at a whole pixel, blending
// over what is there.
bool copies_exactly(const QPainter& painter, const QImage& raster, const QRectF& rect);
// A PNG file of the tinted icon at twice `px`, for stylesheets: kept in
// the user's cache folder across runs under a name made from what its
// pixels depend on (in a temporary folder of the process's own when the
// cache folder cannot be written).
QString icon_file(const QString& asset, const QColor& color, int px);
// The cache's file name of an icon, and the file in `folder`: reused when
// it holds a whole icon of the right size, else written again. Empty when
// it cannot be written.
QString icon_file_name(const QString& asset, const QColor& color, int px);
QString stored_icon_file(const QString& folder, const QString& asset, const QColor& color, int px);
// Removes the icon folders that processes which no longer run left in the
// temporary folder (a crash or a kill skips the removal at exit).
void remove_stale_icon_folders();

}  // namespace quarn::kit
