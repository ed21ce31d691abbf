#include "src/kit/icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/platform/platform.h"

namespace quarn::kit {

namespace {

QString resource_path(const QString& asset) { return ":/" + asset; }

constexpr const char* kIconFolderPrefix = "quarn-icons-";

// The process that made an icon folder ("quarn-icons-<pid>-XXXXXX"), or 0.
std::uint32_t icon_folder_pid(const QString& name) {
  if (!name.startsWith(kIconFolderPrefix)) return 0;
  const QString rest = name.mid(static_cast<int>(std::strlen(kIconFolderPrefix)));
  const int dash = rest.indexOf('-');
  if (dash <= 0 || rest.size() - dash - 1 != 6) return 0;
  bool ok = false;
  const uint pid = rest.left(dash).toUInt(&ok);
  return ok ? pid : 0;
}

// Only what icon_file writes: regular files named "icon-<n>.png".
bool holds_only_icons(const QString& path) {
  const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& e : entries) {
    if (e.isSymLink() || !e.isFile() || !e.fileName().startsWith("icon-") ||
        !e.fileName().endsWith(".png")) {
      return false;
    }
  }
  return true;
}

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

std::uint32_t png_crc(const QByteArray& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void append_be32(QByteArray& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t adler32(const QByteArray& bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : bytes) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) blocks. The icons are a few
// kilobytes read once from a temporary folder, and setting up deflate for
// each of them cost more at start than their bytes ever will.
QByteArray stored_zlib(const QByteArray& raw) {
  QByteArray out;
  out.reserve(raw.size() + raw.size() / 65535 * 5 + 11);
  out.append('\x78');
  out.append('\x01');
  qsizetype at = 0;
  do {
    const qsizetype n = std::min<qsizetype>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    out.append(last ? '\x01' : '\x00');
    const auto len = static_cast<std::uint16_t>(n);
    const auto nlen = static_cast<std::uint16_t>(~len);
    out.append(static_cast<char>(len & 0xFF));
    out.append(static_cast<char>(len >> 8));
    out.append(static_cast<char>(nlen & 0xFF));
    out.append(static_cast<char>(nlen >> 8));
    out.append(raw.constData() + at, n);
    at += n;
  } while (at < raw.size());
  append_be32(out, adler32(raw));
  return out;
}

// Written by hand: QImageWriter loads every image-format plugin to ask
// whether one of them writes PNG instead of Qt, and that is most of a start.
bool write_png(const QImage& source, const QString& path) {
  const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  const auto row_bytes = static_cast<qsizetype>(image.width()) * 4;
  QByteArray raw;
  raw.reserve((row_bytes + 1) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    raw.append('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(image.constScanLine(y)), row_bytes);
  }
  const QByteArray deflated = stored_zlib(raw);
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&out](const char* type, const QByteArray& data) {
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    append_be32(out, png_crc(typed));
  };
  QByteArray header;
  append_be32(header, static_cast<std::uint32_t>(image.width()));
  append_be32(header, static_cast<std::uint32_t>(image.height()));
  header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no interlace
  chunk("IHDR", header);
  chunk("IDAT", deflated);
  chunk("IEND", QByteArray());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

}  // namespace

bool icon_exists(const QString& asset) { return QFile::exists(resource_path(asset)); }

void paint_icon(QPainter& painter, const QString& asset, const QColor& color, const QRectF& rect) {
  // Parsed once per icon and colour: most of a paint was reading the SVG.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
  const QString key = asset + '|' + color.name(QColor::HexRgb);
  auto it = parsed.find(key);
  if (it == parsed.end()) {
    // The set of icons and theme colours is small; a bound keeps it so.
    if (parsed.size() >= 1024) parsed.clear();
    it = parsed.insert(key, std::make_shared<QSvgRenderer>(tinted_svg(asset, color)));
  }
  const std::shared_ptr<QSvgRenderer> renderer = *it;
  if (!renderer->isValid()) return;
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer->render(&painter, rect);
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

void remove_stale_icon_folders() {
  const QDir temp(QDir::tempPath());
  const std::uint32_t self = core::platform::current_process_id();
  for (const QFileInfo& e : temp.entryInfoList({QString(kIconFolderPrefix) + "*"},
                                               QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const std::uint32_t pid = icon_folder_pid(e.fileName());
    // Another user's folder cannot be removed from a shared temporary
    // folder anyway, so only the process and the content are looked at.
    if (pid == 0 || pid == self || e.isSymLink() || core::platform::process_alive(pid) ||
        !holds_only_icons(e.filePath())) {
      continue;
    }
    QDir(e.filePath()).removeRecursively();
  }
}

QString icon_file(const QString& asset, const QColor& color, int px) {
  // Named by the process, so that a start after a crash can tell its own
  // leftovers from the folders of programs still running.
  static std::unique_ptr<QTemporaryDir> dir;
  if (!dir) {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + kIconFolderPrefix +
                                          QString::number(core::platform::current_process_id()) +
                                          "-XXXXXX");
  }
  static QHash<QString, QString> files;
  const QString key = asset + '|' + color.name(QColor::HexArgb) + '|' + QString::number(px);
  if (auto it = files.find(key); it != files.end()) return *it;
  const QString path = dir->filePath(QString("icon-%1.png").arg(files.size()));
  write_png(icon_pixmap(asset, color, px, 2.0).toImage(), path);
  files.insert(key, path);
  return path;
}

}  // namespace quarn::kit
