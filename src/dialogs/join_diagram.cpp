/*
 * Paints a small picture of a join kind: two outlined circles with the kept regions tinted, or,
 * for a cross join, three dots a side with each left dot linked to each right one. The constructor
 * fixes the size and data, and each paint derives the geometry afresh from them. Texts go on last,
 * over the shape. They pair with the geometry's labels purely by index, so both lists must keep
 * the same order.
 */
#include "src/dialogs/join_diagram.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "core/text.h"
#include "src/theme/ui.h"

namespace quarn::join_builder {

using core::DiagramPoint;
using core::DiagramRegion;
using core::JoinKind;
using theme::PaletteToken;

namespace {

QColor token(PaletteToken t, float alpha_scale = 1) {
  QColor c = theme::ui_global().qcolor(t);
  c.setAlphaF(c.alphaF() * alpha_scale);
  return c;
}

// An empty list gives an empty path, which draws nothing; the early return also guards the read of
// points[0].
QPainterPath polygon_path(const std::vector<DiagramPoint>& points, bool close) {
  QPainterPath path;
  if (points.empty()) return path;
  path.moveTo(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
  if (close) path.closeSubpath();
  return path;
}

}  // namespace

JoinDiagram::JoinDiagram(JoinKind kind, int width, int height,
                         std::optional<std::pair<std::string, std::string>> names,
                         std::optional<std::array<uint64_t, 3>> counts, QWidget* parent)
    : QWidget(parent), kind_(kind), names_(std::move(names)), counts_(counts) {
  setFixedSize(width, height);
  // Clicks and hovers pass through to the widget beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Names come first, then the three counts. A cross join drops its counts even when they were
// given.
std::vector<QString> JoinDiagram::label_texts() const {
  std::vector<QString> out;
  out.push_back(names_ ? QString::fromStdString(names_->first) : QString("A"));
  out.push_back(names_ ? QString::fromStdString(names_->second) : QString("B"));
  if (counts_ && kind_ != JoinKind::Cross) {
    out.push_back(QString::fromStdString(core::format_count_compact((*counts_)[0])));
    out.push_back(QString::fromStdString(core::format_count_compact((*counts_)[1])));
    out.push_back(QString::fromStdString(core::format_count_compact((*counts_)[2])));
  }
  return out;
}

void JoinDiagram::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const float w = static_cast<float>(width());
  const float h = static_cast<float>(height());
  const bool named = names_.has_value();
  const bool counts = counts_.has_value();
  const core::JoinDiagramGeometry g = core::join_diagram_geometry(kind_, w, h, named, counts);
  if (kind_ == JoinKind::Cross) {
    const float m = named ? 30.0f : 15.0f;
    const float line = named ? 1.2f : 0.8f;
    const float dot = named ? 5.0f : 2.6f;
    const float avail = h - m - 6;
    // Centres of three equal bands between the top margin m and 6 pixels above the bottom: unnamed
    // at height 57, avail is 36 and the dots sit at 21, 33 and 45.
    const float ys[3] = {m + avail / 6, m + avail / 2, m + 5 * avail / 6};
    const float xl = 0.22f * w, xr = 0.78f * w;
    p.setPen(QPen(token(PaletteToken::Accent, 0.7f), line));
    for (float y0 : ys) {
      for (float y1 : ys) p.drawLine(QPointF(xl, y0), QPointF(xr, y1));
    }
    // Dots follow the lines so that they cover the line ends.
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Accent));
    for (float x : {xl, xr}) {
      for (float y : ys) p.drawPath(polygon_path(core::diagram_circle({x, y}, dot), true));
    }
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Accent, 0.42f));
    for (DiagramRegion r :
         {DiagramRegion::LeftOnly, DiagramRegion::Both, DiagramRegion::RightOnly}) {
      if (core::join_kind_keeps(kind_, r))
        p.drawPath(polygon_path(core::join_region_polygon(g, r), true));
    }
    // The brush is cleared first, or the outlines would tint both circles whole, whichever regions
    // are kept.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(token(PaletteToken::TextMuted, 0.75f), named ? 1.5 : 1.0));
    p.drawPath(polygon_path(core::diagram_circle(g.a, g.r), true));
    p.drawPath(polygon_path(core::diagram_circle(g.b, g.r), true));
  }
  const std::vector<QString> texts = label_texts();
  // Stops at the shorter list, so a label without a text is skipped.
  for (size_t i = 0; i < g.labels.size() && i < texts.size(); ++i) {
    const core::DiagramLabel& l = g.labels[i];
    QFont f = font();
    f.setPixelSize(static_cast<int>(l.size));
    const bool count_label = i >= 2;
    // Index 3, the middle count, shares the names' heavier weight; the outer counts stay normal.
    f.setWeight(count_label && i != 3 ? QFont::Normal : QFont::DemiBold);
    p.setFont(f);
    p.setPen(token(l.kept ? PaletteToken::Text : PaletteToken::TextMuted));
    // Measured after size and weight are set, since both change where the text is cut.
    const QFontMetricsF fm(f);
    const QString shown = fm.elidedText(texts[i], Qt::ElideRight, l.width);
    // The baseline sits three quarters of a font size below the top.
    const QRectF box(l.left, l.top, l.width, l.size * 1.3);
    p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, shown);
  }
}

}  // namespace quarn::join_builder
