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

namespace {

// Away from a card's side before the first bend, and the lanes beside
// the cards a line goes round.
constexpr float kStub = 22;
// A bend costs this much length: of two clear routes the one with fewer
// bends wins unless it is much longer.
constexpr float kBendCost = 60;

bool segment_crosses(ErdPoint a, ErdPoint b, const ErdRect& r, float gap) {
  const float l = std::min(a.x, b.x), rr = std::max(a.x, b.x);
  const float t = std::min(a.y, b.y), bb = std::max(a.y, b.y);
  return l < r.right() + gap && rr > r.x - gap && t < r.bottom() + gap && bb > r.y - gap;
}

bool clear_of(const std::vector<ErdPoint>& pts, const std::vector<ErdRect>& others) {
  for (size_t k = 0; k + 1 < pts.size(); ++k) {
    for (const ErdRect& o : others) {
      if (segment_crosses(pts[k], pts[k + 1], o, 6)) return false;
    }
  }
  return true;
}

float length_of(const std::vector<ErdPoint>& pts) {
  float n = 0;
  for (size_t k = 0; k + 1 < pts.size(); ++k) {
    n += std::fabs(pts[k + 1].x - pts[k].x) + std::fabs(pts[k + 1].y - pts[k].y);
  }
  return n + kBendCost * static_cast<float>(pts.size() - 2);
}

}  // namespace

bool route_crosses(const RelationRoute& route, const ErdRect& rect, float gap) {
  for (size_t k = 0; k + 1 < route.points.size(); ++k) {
    if (segment_crosses(route.points[k], route.points[k + 1], rect, gap)) return true;
  }
  return false;
}

RelationRoute route_around(const ErdRect& s, float sy, const ErdRect& t, float ty, float spread,
                           bool self_loop, const std::vector<ErdRect>& others) {
  RelationRoute plain = orthogonal_route(s, sy, t, ty, spread, self_loop);
  std::vector<ErdRect> blockers;
  for (const ErdRect& o : others) {
    if (route_crosses(plain, o)) blockers.push_back(o);
  }
  if (blockers.empty()) return plain;
  const float lane = kStub + std::fabs(spread);
  // A vertical piece on the outer side of a card the line leaves or enters.
  auto outside = [](const ErdRect& c, bool right, float x) {
    return right ? x >= c.right() + kStub - 0.5f : x <= c.x - kStub + 0.5f;
  };
  // First round: lanes and channels beside the cards in the plain route's
  // way; second: beside every card near enough to matter.
  for (int round = 0; round < 2; ++round) {
    std::vector<float> xs{plain.points[1].x, s.x - lane, s.right() + lane, t.x - lane,
                          t.right() + lane};
    std::vector<float> ys;
    for (const ErdRect& c : blockers) {
      xs.push_back(c.x - lane);
      xs.push_back(c.right() + lane);
      ys.push_back(c.y - lane);
      ys.push_back(c.bottom() + lane);
    }
    for (const ErdRect& c : {s, t}) {
      ys.push_back(c.y - lane);
      ys.push_back(c.bottom() + lane);
    }
    // Every candidate lies in this box: only the cards in it can be in the way.
    float l = std::min(s.x, t.x), r = std::max(s.right(), t.right());
    float top = std::min(sy, ty), bottom = std::max(sy, ty);
    for (float x : xs) l = std::min(l, x), r = std::max(r, x);
    for (float y : ys) top = std::min(top, y), bottom = std::max(bottom, y);
    const ErdRect box{l, top, r - l, bottom - top};
    std::vector<ErdRect> near;
    for (const ErdRect& o : others) {
      if (segment_crosses(ErdPoint{box.x, box.y}, ErdPoint{box.right(), box.bottom()}, o, 6)) {
        near.push_back(o);
      }
    }
    std::optional<RelationRoute> best;
    float best_cost = 0;
    RelationRoute cand;
    auto consider = [&] {
      const float cost = length_of(cand.points);
      if (best && cost >= best_cost) return;
      if (!clear_of(cand.points, near)) return;
      best_cost = cost;
      best = cand;
    };
    for (const bool start_right : {true, false}) {
      for (const bool end_right : {true, false}) {
        if (self_loop && !(start_right && end_right)) continue;
        const float x0 = start_right ? s.right() : s.x;
        const float x3 = end_right ? t.right() : t.x;
        cand.start_on_right = start_right;
        cand.end_on_right = end_right;
        // One lane from the source's side to the target's.
        for (const float xm : xs) {
          if (!outside(s, start_right, xm) || !outside(t, end_right, xm)) continue;
          cand.points = {ErdPoint{x0, sy}, ErdPoint{xm, sy}, ErdPoint{xm, ty}, ErdPoint{x3, ty}};
          consider();
        }
        // Out of the source, along a channel above or below the way, into
        // the target.
        for (const float xa : xs) {
          if (!outside(s, start_right, xa)) continue;
          for (const float xb : xs) {
            if (!outside(t, end_right, xb)) continue;
            for (const float yc : ys) {
              cand.points = {ErdPoint{x0, sy}, ErdPoint{xa, sy}, ErdPoint{xa, yc},
                             ErdPoint{xb, yc}, ErdPoint{xb, ty}, ErdPoint{x3, ty}};
              consider();
            }
          }
        }
      }
    }
    if (best) {
      best->detoured = true;
      return std::move(*best);
    }
    if (near.size() <= blockers.size()) break;
    // The nearest cards of the box, a bounded number of them.
    const float cx = (s.x + t.right()) / 2, cy = (sy + ty) / 2;
    std::sort(near.begin(), near.end(), [cx, cy](const ErdRect& a, const ErdRect& b) {
      return std::hypot(a.x + a.w / 2 - cx, a.y + a.h / 2 - cy) <
             std::hypot(b.x + b.w / 2 - cx, b.y + b.h / 2 - cy);
    });
    if (near.size() > 12) near.resize(12);
    blockers = std::move(near);
  }
  return plain;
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
  std::vector<ErdRect> others;
  for (size_t c = 0; c < cards; ++c) {
    if (c != rel.from && c != rel.to && card_shown(shown, c)) others.push_back(rects[c]);
  }
  return route_around(rects[rel.from], sy, rects[rel.to], ty, spread, rel.from == rel.to, others);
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
