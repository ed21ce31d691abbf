/*
 * Writes SVG text to disk byte for byte, or as a PNG drawn in memory. For a PNG the text is
 * checked as XML, loaded by QSvgRenderer, sized through png_size, painted and encoded into a byte
 * array. A failure in these steps returns before the target path is touched.
 */
#include "src/erd/export_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>

#include "core/store.h"

namespace quarn::erd {

QSize png_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
  // The smallest ratio scales both sides, which keeps the proportions: 10000 by 4000 gets s = 1.6
  // and becomes 16000 by 6400.
  const double s = std::min({2.0, kPngSideLimit / width, kPngSideLimit / height});
  // The product can land a hair above a whole number; the limit still holds.
  const double w = std::min(std::ceil(width * s - 1e-6), kPngSideLimit);
  const double h = std::min(std::ceil(height * s - 1e-6), kPngSideLimit);
  // A sliver's side can come out as 0 above; it is kept at one pixel, so an empty size only means
  // rejected input.
  return QSize(std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h)));
}

core::Status write_diagram_file(std::string_view svg, const std::filesystem::path& path, bool png) {
  if (!png) return core::write_file_atomic(path, svg, core::FileFor::User);
  // No copy is made, so the caller's text must outlive the rendering.
  const QByteArray bytes = QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size()));
  auto unreadable = [](const QString& why) {
    return core::Status(core::fail("the diagram picture could not be read: " + why.toStdString()));
  };
  {
    // Parsed to the end first because the reader can give a reason, which isValid cannot.
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return unreadable(xml.errorString());
  }
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return unreadable("not an SVG document");
  const QRectF box = renderer.viewBoxF();
  const QSize doc = renderer.defaultSize();
  const double width = doc.isValid() ? doc.width() : box.width();
  const double height = doc.isValid() ? doc.height() : box.height();
  const QSize px = png_size(width, height);
  if (px.isEmpty()) return core::fail("image too large");
  QImage image(px, QImage::Format_ARGB32_Premultiplied);
  // Null means the buffer could not be allocated; 16000 by 16000 pixels take about 1 GB.
  if (image.isNull()) return core::fail("image too large");
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, px.width(), px.height()));
  }
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
      return core::fail(writer.errorString().toStdString());
    }
  }
  image = QImage();
  return core::write_file_atomic(
      path, std::string_view(encoded.constData(), static_cast<size_t>(encoded.size())),
      core::FileFor::User);
}

}  // namespace quarn::erd
