#include "src/kit/icons.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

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

// The PNG of `image` as RGBA rows, each unfiltered, in stored blocks, with
// `key` in a text chunk ahead of the pixels (readers pass over it).
// Written by hand: QImageWriter loads every image-format plugin to ask
// whether one of them writes PNG instead of Qt, and that is most of a start.
QByteArray encode_png(const QImage& source, const QByteArray& key) {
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
  chunk("tEXt", QByteArray("quarn-icon", 11) + key);
  chunk("IDAT", deflated);
  chunk("IEND", QByteArray());
  return out;
}

// Where the pixel rows begin in what encode_png writes: the signature,
// IHDR, the text chunk, IDAT's length and type, the zlib header, the first
// block's header.
qsizetype first_pixel_at(const QByteArray& key) {
  return 8 + 25 + 12 + 11 + key.size() + 8 + 2 + 5;
}

qsizetype square_png_size(int side, const QByteArray& key) {
  const qsizetype raw_size = (static_cast<qsizetype>(side) * 4 + 1) * side;
  const qsizetype blocks = std::max<qsizetype>(1, (raw_size + 65534) / 65535);
  return first_pixel_at(key) - 5 + blocks * 5 + raw_size + 4 + 4 + 12;
}

// Whether `file` is exactly what encode_png writes for some square image
// of `side` pixels under `key`: a cut-off, overwritten or foreign file is
// not, nor one of another icon. The pixels are read out of it and encoded
// again, so that every header, length and checksum is compared.
bool holds_square_png(const QByteArray& file, int side, const QByteArray& key) {
  const qsizetype row_bytes = static_cast<qsizetype>(side) * 4;
  if (side <= 0 || file.size() != square_png_size(side, key)) return false;
  const qsizetype first = first_pixel_at(key);
  QImage image(side, side, QImage::Format_RGBA8888);
  qsizetype raw_at = 0;  // offset in the unwrapped zlib data
  auto raw_byte_at = [first](qsizetype i) {
    // Each stored block is 65535 bytes of data behind a 5-byte header.
    return first + i + (i / 65535) * 5;
  };
  for (int y = 0; y < side; ++y) {
    ++raw_at;  // the row's filter byte, compared below by encoding again
    uchar* line = image.scanLine(y);
    for (qsizetype x = 0; x < row_bytes; ++x) {
      line[x] = static_cast<uchar>(file[raw_byte_at(raw_at++)]);
    }
  }
  return encode_png(image, key) == file;
}

}  // namespace

bool icon_exists(const QString& asset) { return QFile::exists(resource_path(asset)); }

namespace {

QString renderer_key(const QString& asset, const QColor& color) {
  return asset + '|' + color.name(QColor::HexRgb);
}

// Parsed once per icon and colour, on the window's thread: most of a paint
// was reading the SVG.
QHash<QString, std::shared_ptr<QSvgRenderer>>& parsed_icons() {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> parsed;
  return parsed;
}

// Icons read ahead of their first paint, on a thread of the pool: a widget
// names its icon when it is made, and its first paint takes what was read.
// A widget that knows the icon's size has it drawn there too: its paints
// then copy those pixels instead of drawing the SVG again.
struct ReadAhead {
  struct Queued {
    QString key;
    QByteArray svg;
    int side = 0;  // device pixels of the raster, 0 for none
    double device_ratio = 1.0;
  };
  std::mutex mutex;
  std::condition_variable read;
  std::deque<Queued> queue;
  QHash<QString, std::shared_ptr<QSvgRenderer>> ready;
  QHash<QString, QImage> ready_rasters;
  QSet<QString> waiting;  // queued or being read
  bool reading = false;
};

// Never destroyed: the pool's thread may still be reading at exit.
ReadAhead& read_ahead() {
  static auto* ahead = new ReadAhead;
  return *ahead;
}

// The icon on a transparent square of `side` device pixels.
QImage rastered(QSvgRenderer& renderer, int side, double device_ratio) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, side, side));
  }
  image.setDevicePixelRatio(device_ratio);
  return image;
}

void read_queued_icons() {
  ReadAhead& a = read_ahead();
  std::unique_lock lock(a.mutex);
  while (!a.queue.empty()) {
    ReadAhead::Queued q = std::move(a.queue.front());
    a.queue.pop_front();
    lock.unlock();
    auto renderer = std::make_shared<QSvgRenderer>(q.svg);
    QImage raster;
    if (q.side > 0 && renderer->isValid()) raster = rastered(*renderer, q.side, q.device_ratio);
    // Drawn on the window's thread.
    if (QCoreApplication* app = QCoreApplication::instance()) renderer->moveToThread(app->thread());
    lock.lock();
    a.ready.insert(q.key, std::move(renderer));
    if (!raster.isNull()) a.ready_rasters.insert(q.key, std::move(raster));
    a.waiting.remove(q.key);
    a.read.notify_all();
  }
  a.reading = false;
}

// What was read ahead for `key`, once its reading is over; null when it was
// never asked for. Its raster, if one was asked for, goes to `raster`.
std::shared_ptr<QSvgRenderer> take_read_ahead(const QString& key, QImage& raster) {
  ReadAhead& a = read_ahead();
  std::unique_lock lock(a.mutex);
  a.read.wait(lock, [&] { return !a.waiting.contains(key); });
  raster = a.ready_rasters.take(key);
  return a.ready.take(key);
}

// Rasters taken from the reading ahead, by icon and colour; one size each.
QHash<QString, QImage>& rastered_icons() {
  static QHash<QString, QImage> rasters;
  return rasters;
}

bool on_window_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

bool copies_exactly(const QPainter& painter, const QImage& raster, const QRectF& rect) {
  if (painter.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale) return false;
  const double ratio = raster.devicePixelRatio();
  if (std::abs(t.m11() - ratio) > 1e-9 || std::abs(t.m22() - ratio) > 1e-9) return false;
  const QRectF device = t.mapRect(rect);
  const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  return whole(device.x()) && whole(device.y()) &&
         std::abs(device.width() - raster.width()) < 1e-6 &&
         std::abs(device.height() - raster.height()) < 1e-6;
}

void read_icon_ahead(const QString& asset, const QColor& color, double px) {
  if (!on_window_thread()) return;
  const QString key = renderer_key(asset, color);
  if (parsed_icons().contains(key)) return;
  ReadAhead& a = read_ahead();
  std::lock_guard lock(a.mutex);
  if (a.waiting.contains(key) || a.ready.contains(key)) return;
  a.waiting.insert(key);
  // The text is made here: its sources are kept on this thread.
  ReadAhead::Queued q;
  q.key = key;
  q.svg = tinted_svg(asset, color);
  if (px > 0) {
    q.device_ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    q.side = qMax(1, qRound(px * q.device_ratio));
  }
  a.queue.push_back(std::move(q));
  if (!a.reading) {
    a.reading = true;
    QThreadPool::globalInstance()->start(read_queued_icons);
  }
}

void paint_icon(QPainter& painter, const QString& asset, const QColor& color, const QRectF& rect) {
  QHash<QString, std::shared_ptr<QSvgRenderer>>& parsed = parsed_icons();
  QHash<QString, QImage>& rasters = rastered_icons();
  const QString key = renderer_key(asset, color);
  auto it = parsed.find(key);
  if (it == parsed.end()) {
    // The set of icons and theme colours is small; a bound keeps it so.
    if (parsed.size() >= 1024) {
      parsed.clear();
      rasters.clear();
    }
    QImage raster;
    std::shared_ptr<QSvgRenderer> renderer = take_read_ahead(key, raster);
    if (!renderer) renderer = std::make_shared<QSvgRenderer>(tinted_svg(asset, color));
    if (!raster.isNull()) rasters.insert(key, std::move(raster));
    it = parsed.insert(key, std::move(renderer));
  }
  const std::shared_ptr<QSvgRenderer> renderer = *it;
  if (!renderer->isValid()) return;
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  const auto raster = rasters.constFind(key);
  if (raster != rasters.constEnd() && copies_exactly(painter, *raster, rect)) {
    painter.drawImage(rect, *raster);
  } else {
    renderer->render(&painter, rect);
  }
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

namespace {

// Style sheets read their icons as files at twice their size.
constexpr double kIconFileRatio = 2.0;

QImage icon_file_image(const QString& asset, const QColor& color, int px) {
  return icon_pixmap(asset, color, px, kIconFileRatio).toImage();
}

// The per-user folder of icon files kept across runs, made private to the
// user; empty when there is none to write.
const QString& icon_cache_folder() {
  static const QString folder = [] {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) return QString();
    const QString path = base + "/Quarn-rs/icons";
    if (QFileInfo(path).isDir()) return path;
    if (!QDir().mkpath(path)) return QString();
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }();
  return folder;
}

// This process's own temporary folder, for when the cache folder cannot be
// written.
QString process_icon_file(const QString& asset, const QColor& color, int px) {
  // Named by the process, so that a start after a crash can tell its own
  // leftovers from the folders of programs still running.
  static std::unique_ptr<QTemporaryDir> dir;
  static int written = 0;
  if (!dir) {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + kIconFolderPrefix +
                                          QString::number(core::platform::current_process_id()) +
                                          "-XXXXXX");
  }
  if (!dir->isValid()) return QString();
  const QString path = dir->filePath(QString("icon-%1.png").arg(written++));
  const QByteArray png = encode_png(icon_file_image(asset, color, px), QByteArray());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size()) return QString();
  return path;
}

// Everything the pixels depend on: the icon's source, its colour and size,
// the way it is drawn (the library's version) and written.
QByteArray icon_key(const QString& asset, const QColor& color, int px) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData("quarn icon file 2\n");
  h.addData(qVersion());
  h.addData("\n");
  h.addData(asset.toUtf8());
  h.addData("\n");
  h.addData(tinted_svg(asset, color));
  h.addData(QString("\n%1 %2 %3").arg(color.rgba()).arg(px).arg(kIconFileRatio).toLatin1());
  return h.result().toHex().left(40);
}

QString file_name_of(const QByteArray& key) { return "icon-" + QString::fromLatin1(key) + ".png"; }

}  // namespace

QString icon_file_name(const QString& asset, const QColor& color, int px) {
  return file_name_of(icon_key(asset, color, px));
}

QString stored_icon_file(const QString& folder, const QString& asset, const QColor& color, int px) {
  if (folder.isEmpty()) return QString();
  const QByteArray key = icon_key(asset, color, px);
  const QString path = folder + "/" + file_name_of(key);
  const int side = qMax(1, qRound(px * kIconFileRatio));
  {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.size() == square_png_size(side, key) &&
        holds_square_png(f.readAll(), side, key)) {
      return path;
    }
  }
  // Another run may write the same name at once: each writes a whole
  // file of its own and renames it over, and both hold the same bytes.
  // Not synced to the disk: a file cut short by a crash is written again.
  const QByteArray png = encode_png(icon_file_image(asset, color, px), key);
  QTemporaryFile out(folder + "/partial-XXXXXX");
  if (!out.open() || out.write(png) != png.size() || !out.flush()) return QString();
  out.close();
  std::error_code failed;
  std::filesystem::rename(std::filesystem::path(out.fileName().toStdU16String()),
                          std::filesystem::path(path.toStdU16String()), failed);
  if (failed) return QString();
  out.setAutoRemove(false);  // it is the icon now
  return path;
}

QString icon_file(const QString& asset, const QColor& color, int px) {
  static QHash<QString, QString> files;
  const QString key = asset + '|' + color.name(QColor::HexArgb) + '|' + QString::number(px);
  if (auto it = files.find(key); it != files.end()) return *it;
  QString path = stored_icon_file(icon_cache_folder(), asset, color, px);
  if (path.isEmpty()) path = process_icon_file(asset, color, px);
  files.insert(key, path);
  return path;
}

}  // namespace quarn::kit
