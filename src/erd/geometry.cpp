#include "src/erd/geometry.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace quarn::erd {

namespace {

// Min and max that let a NaN give way to the other value.
float lo(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float hi(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

size_t utf8_chars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<ErdRect> group_rect(const std::vector<std::string>& tables, const ErdGraph& graph,
                                  const std::vector<ErdRect>& rects) {
  std::optional<ErdRect> box;
  for (const std::string& name : tables) {
    auto it = graph.index.find(name);
    if (it == graph.index.end() || it->second >= rects.size()) continue;
    const ErdRect& r = rects[it->second];
    if (!box) {
      box = r;
      continue;
    }
    const float l = lo(box->x, r.x), t = lo(box->y, r.y);
    const float rr = hi(box->right(), r.right()), b = hi(box->bottom(), r.bottom());
    box = ErdRect{l, t, rr - l, b - t};
  }
  if (!box) return std::nullopt;
  return ErdRect{box->x - 22, box->y - 18, box->w + 44, box->h + 40};
}

float wrap_note_text(const core::ErdNote& note) {
  const float width = std::max(note.w, 120.0f);
  const float per_line = std::max(8.0f, (width - 20) / 6.6f);
  float lines = 0;
  std::string_view text = note.text;
  size_t at = 0;
  while (true) {
    const size_t nl = text.find('\n', at);
    const std::string_view piece = text.substr(at, nl == text.npos ? text.npos : nl - at);
    lines += std::max(std::ceil(static_cast<float>(utf8_chars(piece)) / per_line), 1.0f);
    if (nl == text.npos) break;
    at = nl + 1;
  }
  return std::max(20 + 18 * lines, 40.0f);
}

float column_anchor_y(const std::vector<core::erd::ErdTable>& tables,
                      const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
                      size_t card, const std::string& column) {
  const float y = rects[card].y;
  const auto& cols = tables[card].columns;
  std::optional<size_t> k;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (core::ascii_eq_ignore_case(cols[i].name, column)) {
      k = i;
      break;
    }
  }
  if (!k) return y + 17;
  const ErdCard& layout = layouts[card];
  for (size_t p = 0; p < layout.columns.size(); ++p) {
    if (layout.columns[p] == *k) return y + kHeader + kRow * static_cast<float>(p) + 11;
  }
  if (layout.hidden > 0 && layout.cut) {
    return y + kHeader + kRow * static_cast<float>(layout.columns.size()) + 11;
  }
  return y + 17;
}

RelationRoute orthogonal_route(const ErdRect& s, float sy, const ErdRect& t, float ty, float spread,
                               bool self_loop) {
  RelationRoute r;
  float x0, xm, x3;
  if (self_loop) {
    if (std::fabs(sy - ty) < 4) {
      sy -= 5;
      ty += 5;
    }
    x0 = x3 = s.right();
    xm = s.right() + 28 + std::fabs(spread);
    r.start_on_right = r.end_on_right = true;
  } else if (t.x >= s.right() + 44) {
    x0 = s.right();
    x3 = t.x;
    xm = std::clamp((s.right() + t.x) / 2 + spread, s.right() + 22, t.x - 22);
    r.start_on_right = true;
    r.end_on_right = false;
  } else if (s.x >= t.right() + 44) {
    x0 = s.x;
    x3 = t.right();
    xm = std::clamp((s.x + t.right()) / 2 + spread, t.right() + 22, s.x - 22);
    r.start_on_right = false;
    r.end_on_right = true;
  } else {
    const float right_lane = std::max(s.right(), t.right()) + 22 + std::fabs(spread);
    const float left_lane = std::min(s.x, t.x) - 22 - std::fabs(spread);
    const float cost_right = (right_lane - t.right()) + (right_lane - s.right());
    const float cost_left = (t.x - left_lane) + (s.x - left_lane);
    if (cost_right <= cost_left) {
      x0 = s.right();
      xm = right_lane;
      x3 = t.right();
      r.start_on_right = r.end_on_right = true;
    } else {
      x0 = s.x;
      xm = left_lane;
      x3 = t.x;
      r.start_on_right = r.end_on_right = false;
    }
  }
  r.points = {ErdPoint{x0, sy}, ErdPoint{xm, sy}, ErdPoint{xm, ty}, ErdPoint{x3, ty}};
  return r;
}

std::optional<RelationRoute> route_relationship_line(const ErdGraph& graph,
                                                     const std::vector<ErdCard>& layouts,
                                                     const std::vector<ErdRect>& rects,
                                                     const ShownFlags& shown, size_t relation) {
  const size_t cards = std::min({rects.size(), layouts.size(), graph.tables.size()});
  if (relation >= graph.relations.size()) return std::nullopt;
  const auto& rel = graph.relations[relation];
  if (rel.from >= cards || rel.to >= cards || !card_shown(shown, rel.from) ||
      !card_shown(shown, rel.to)) {
    return std::nullopt;
  }
  static const std::string kNoName;
  const float sy = column_anchor_y(graph.tables, layouts, rects, rel.from,
                                   rel.columns.empty() ? kNoName : rel.columns[0]);
  const float ty = column_anchor_y(graph.tables, layouts, rects, rel.to,
                                   rel.ref_columns.empty() ? kNoName : rel.ref_columns[0]);
  const uint32_t product = static_cast<uint32_t>(rel.to) * 0x9E3779B1u;
  const uint16_t h = static_cast<uint16_t>(product >> 16);
  const float spread = static_cast<float>(static_cast<int>(h % 7) - 3) * 9;
  return orthogonal_route(rects[rel.from], sy, rects[rel.to], ty, spread, rel.from == rel.to);
}

std::vector<std::optional<RelationRoute>> route_relationship_lines(
    const ErdGraph& graph, const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
    const ShownFlags& shown) {
  std::vector<std::optional<RelationRoute>> out;
  out.reserve(graph.relations.size());
  for (size_t i = 0; i < graph.relations.size(); ++i) {
    out.push_back(route_relationship_line(graph, layouts, rects, shown, i));
  }
  return out;
}

EndMarker child_marker(const core::erd::ErdRelation& r) {
  return r.one_to_one ? EndMarker::ZeroOrOne : EndMarker::ZeroOrMany;
}

EndMarker parent_marker(const core::erd::ErdRelation& r) {
  return r.nullable ? EndMarker::ZeroOrOne : EndMarker::ExactlyOne;
}

void build_small_vector_path(QPainter& painter, QPointF from, QPointF to, float width,
                             const QColor& color) {
  if (!std::isfinite(from.x()) || !std::isfinite(from.y()) || !std::isfinite(to.x()) ||
      !std::isfinite(to.y()) || !(width > 0)) {
    return;
  }
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(4);
  painter.setPen(pen);
  painter.drawLine(from, to);
}

void draw_end_marker(QPainter& painter, float x, float y, float d, EndMarker marker, float zoom,
                     float stroke_width, const QColor& line, const QColor& fill) {
  const float s = std::clamp(zoom, 0.35f, 1.6f);
  auto bar = [&](float o) {
    const float bx = x + o * s * d;
    build_small_vector_path(painter, QPointF(bx, y - 6 * s), QPointF(bx, y + 6 * s), stroke_width,
                            line);
  };
  auto circle = [&](float o) {
    const float r = 3.6f * s;
    const QRectF box(x + o * s * d - r, y - r, 2 * r, 2 * r);
    painter.setPen(QPen(line, std::max(stroke_width, 1.0f)));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, r, r);
    painter.setBrush(Qt::NoBrush);
  };
  switch (marker) {
    case EndMarker::ExactlyOne:
      bar(7);
      bar(12);
      break;
    case EndMarker::ZeroOrOne:
      bar(7);
      circle(15.5f);
      break;
    case EndMarker::ZeroOrMany: {
      const QPointF tip(x + 11 * s * d, y);
      build_small_vector_path(painter, QPointF(x, y - 6.5f * s), tip, stroke_width, line);
      build_small_vector_path(painter, QPointF(x, y + 6.5f * s), tip, stroke_width, line);
      circle(17);
      break;
    }
  }
}

}  // namespace quarn::erd
