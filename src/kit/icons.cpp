#include "src/kit/icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <memory>

namespace quarn::kit {

namespace {

QString resource_path(const QString& asset) { return ":/" + asset; }

// The SVG text with its stroke and fill colour given.
QByteArray tinted_svg(const QString& asset, const QColor& color) {
  static QHash<QString, QByteArray> sources;
  auto it = sources.find(asset);
  if (it == sources.end()) {
    QFile f(resource_path(asset));
    QByteArray data;
    if (f.open(QIODevice::ReadOnly)) data = f.readAll();
    it = sources.insert(asset, data);
  }
  QByteArray svg = *it;
  svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  return svg;
}

}  // namespace

bool icon_exists(const QString& asset) { return QFile::exists(resource_path(asset)); }

void paint_icon(QPainter& painter, const QString& asset, const QColor& color, const QRectF& rect) {
  QSvgRenderer renderer(tinted_svg(asset, color));
  if (!renderer.isValid()) return;
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer.render(&painter, rect);
  painter.restore();
}

QPixmap icon_pixmap(const QString& asset, const QColor& color, double px, double device_ratio) {
  if (device_ratio <= 0) device_ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  const QString key = asset + '|' + color.name(QColor::HexArgb) + '|' + QString::number(px) + '|' +
                      QString::number(device_ratio);
  static QHash<QString, QPixmap> cache;
  if (auto it = cache.find(key); it != cache.end()) return *it;
  const int side = qMax(1, qRound(px * device_ratio));
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint_icon(p, asset, color, QRectF(0, 0, side, side));
  }
  pm.setDevicePixelRatio(device_ratio);
  cache.insert(key, pm);
  return pm;
}

QIcon icon(const QString& asset, const QColor& color, double px) {
  return QIcon(icon_pixmap(asset, color, px));
}

QString icon_file(const QString& asset, const QColor& color, int px) {
  static std::unique_ptr<QTemporaryDir> dir;
  if (!dir) dir = std::make_unique<QTemporaryDir>();
  static QHash<QString, QString> files;
  const QString key = asset + '|' + color.name(QColor::HexArgb) + '|' + QString::number(px);
  if (auto it = files.find(key); it != files.end()) return *it;
  const QString path = dir->filePath(QString("icon-%1.png").arg(files.size()));
  icon_pixmap(asset, color, px, 2.0).save(path, "PNG");
  files.insert(key, path);
  return path;
}

}  // namespace quarn::kit
