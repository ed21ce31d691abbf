#include "src/erd/geometry.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <bit>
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
constexpr float kGap = 6;

bool segment_crosses(ErdPoint a, ErdPoint b, const ErdRect& r, float gap) {
  const float l = std::min(a.x, b.x), rr = std::max(a.x, b.x);
  const float t = std::min(a.y, b.y), bb = std::max(a.y, b.y);
  return l < r.right() + gap && rr > r.x - gap && t < r.bottom() + gap && bb > r.y - gap;
}

float length_of(const ErdPoint* pts, size_t n) {
  float len = 0;
  for (size_t k = 0; k + 1 < n; ++k) {
    len += std::fabs(pts[k + 1].x - pts[k].x) + std::fabs(pts[k + 1].y - pts[k].y);
  }
  return len + kBendCost * static_cast<float>(n - 2);
}

// The cards a line must keep clear of, bucketed in a grid so a line asks
// only about the cards near it: routing cost follows the cards near a
// line, not the cards of the diagram. Rectangles that are not finite, or
// too large for the grid, are kept aside and asked every time.
class Obstacles {
 public:
  Obstacles(const std::vector<ErdRect>& rects, const std::vector<uint8_t>* skip)
      : rects_(rects), seen_(rects.size(), 0) {
    float l = 0, t = 0, r = 0, b = 0;
    size_t n = 0;
    std::vector<uint32_t> gridded;
    for (size_t i = 0; i < rects.size(); ++i) {
      if (skip && (*skip)[i]) continue;
      const ErdRect& c = rects[i];
      if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.right()) ||
          !std::isfinite(c.bottom())) {
        aside_.push_back(static_cast<uint32_t>(i));
        continue;
      }
      l = n ? std::min(l, c.x) : c.x;
      t = n ? std::min(t, c.y) : c.y;
      r = n ? std::max(r, c.right()) : c.right();
      b = n ? std::max(b, c.bottom()) : c.bottom();
      ++n;
      gridded.push_back(static_cast<uint32_t>(i));
    }
    if (gridded.empty()) return;
    x0_ = l;
    y0_ = t;
    // About one card a cell, never finer than a lane.
    const double area = std::max(1.0, static_cast<double>(r - l) * static_cast<double>(b - t));
    cell_ = static_cast<float>(std::max(64.0, std::sqrt(area / static_cast<double>(n))));
    // A far-flung card must not make the grid huge: a few cells a card.
    while (true) {
      cols_ = std::clamp(static_cast<int>((r - l) / cell_) + 1, 1, 4096);
      rows_ = std::clamp(static_cast<int>((b - t) / cell_) + 1, 1, 4096);
      if (static_cast<size_t>(cols_) * static_cast<size_t>(rows_) <= 4 * n + 64) break;
      cell_ *= 2;
    }
    start_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_) + 1, 0);
    std::vector<uint32_t> kept;
    for (uint32_t i : gridded) {
      const Span sp = span(rects[i].x, rects[i].y, rects[i].right(), rects[i].bottom());
      // A card over many cells is cheaper asked each time than bucketed.
      if (static_cast<size_t>(sp.c1 - sp.c0 + 1) * static_cast<size_t>(sp.r1 - sp.r0 + 1) > 64) {
        aside_.push_back(i);
        continue;
      }
      kept.push_back(i);
      for (int rr = sp.r0; rr <= sp.r1; ++rr) {
        for (int cc = sp.c0; cc <= sp.c1; ++cc) ++start_[static_cast<size_t>(rr * cols_ + cc) + 1];
      }
    }
    for (size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    entries_.resize(start_.back());
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (uint32_t i : kept) {
      const Span sp = span(rects[i].x, rects[i].y, rects[i].right(), rects[i].bottom());
      for (int rr = sp.r0; rr <= sp.r1; ++rr) {
        for (int cc = sp.c0; cc <= sp.c1; ++cc) {
          entries_[fill[static_cast<size_t>(rr * cols_ + cc)]++] = i;
        }
      }
    }
    std::sort(aside_.begin(), aside_.end());
  }

  // Whether the segment passes over a card, or closer than the gap;
  // `except` are the line's own cards (none is npos).
  bool crosses(ErdPoint a, ErdPoint b, size_t e1, size_t e2) const {
    bool hit = false;
    visit(a, b, [&](uint32_t i) {
      if (i == e1 || i == e2) return false;
      hit = segment_crosses(a, b, rects_[i], kGap);
      return hit;
    });
    return hit;
  }
  bool clear(const ErdPoint* pts, size_t n, size_t e1, size_t e2) const {
    for (size_t k = 0; k + 1 < n; ++k) {
      if (crosses(pts[k], pts[k + 1], e1, e2)) return false;
    }
    return true;
  }
  // The cards any of the segments passes over or near, in card order.
  std::vector<uint32_t> touching(const ErdPoint* pts, size_t n, size_t e1, size_t e2) const {
    std::vector<uint32_t> out;
    ++epoch_;
    for (size_t k = 0; k + 1 < n; ++k) {
      visit(pts[k], pts[k + 1], [&](uint32_t i) {
        if (i == e1 || i == e2 || seen_[i] == epoch_) return false;
        if (segment_crosses(pts[k], pts[k + 1], rects_[i], kGap)) {
          seen_[i] = epoch_;
          out.push_back(i);
        }
        return false;
      });
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const ErdRect& rect(uint32_t i) const { return rects_[i]; }

 private:
  struct Span {
    int c0, r0, c1, r1;
  };
  int clamp_col(float x) const {
    const float f = std::floor((x - x0_) / cell_);
    return f < 0 ? 0 : f >= static_cast<float>(cols_) ? cols_ - 1 : static_cast<int>(f);
  }
  int clamp_row(float y) const {
    const float f = std::floor((y - y0_) / cell_);
    return f < 0 ? 0 : f >= static_cast<float>(rows_) ? rows_ - 1 : static_cast<int>(f);
  }
  Span span(float l, float t, float r, float b) const {
    return Span{clamp_col(l), clamp_row(t), clamp_col(r), clamp_row(b)};
  }
  // Calls `f` with every card that may meet the segment's box grown by
  // the gap (some more than once) until it answers true.
  template <class F>
  void visit(ErdPoint a, ErdPoint b, F&& f) const {
    for (uint32_t i : aside_) {
      if (f(i)) return;
    }
    if (entries_.empty()) return;
    const float l = std::min(a.x, b.x) - kGap, r = std::max(a.x, b.x) + kGap;
    const float t = std::min(a.y, b.y) - kGap, bb = std::max(a.y, b.y) + kGap;
    // A NaN end meets no card (the comparisons fail).
    if (!(l <= r) || !(t <= bb)) return;
    if (r < x0_ || bb < y0_) return;
    const Span sp = span(l, t, r, bb);
    for (int rr = sp.r0; rr <= sp.r1; ++rr) {
      for (int cc = sp.c0; cc <= sp.c1; ++cc) {
        const size_t cell = static_cast<size_t>(rr * cols_ + cc);
        for (uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
          if (f(entries_[k])) return;
        }
      }
    }
  }

  const std::vector<ErdRect>& rects_;
  std::vector<uint32_t> aside_;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> entries_;
  float x0_ = 0, y0_ = 0, cell_ = 1;
  int cols_ = 1, rows_ = 1;
  mutable std::vector<uint32_t> seen_;
  mutable uint32_t epoch_ = 0;
};

constexpr size_t kNone = static_cast<size_t>(-1);

// What is known of the straight pieces from one point to a list of others
// along one axis, a bit each. A piece holds the pieces to nearer ends on its
// side: when it is clear so are they, and when it is blocked so are those
// farther on.
struct Reach {
  uint64_t known = 0, blocked = 0;
};

// Whether the piece from `from` to `to[r]` is clear; `hit` asks the cards.
template <class Hit>
bool reaches(Reach& m, const std::vector<float>& to, size_t r, float from, Hit&& hit) {
  const uint64_t bit = uint64_t{1} << r;
  if (!(m.known & bit)) {
    const float end = to[r];
    const bool blocked = hit(end);
    const float reach = std::fabs(end - from);
    const bool before = end < from;
    for (size_t k = 0; k < to.size(); ++k) {
      const float other = to[k];
      if (!(before ? other <= from : other >= from)) continue;
      const float d = std::fabs(other - from);
      if (blocked ? d >= reach : d <= reach) {
        m.known |= uint64_t{1} << k;
        if (blocked) m.blocked |= uint64_t{1} << k;
      }
    }
    m.known |= bit;
    if (blocked) m.blocked |= bit;
  }
  return !(m.blocked & bit);
}

// Makes every piece of `m` known, asking about a few: each answer settles
// the pieces nearer or farther on its side.
template <class Hit>
void settle(Reach& m, const std::vector<float>& to, float from, Hit&& hit) {
  const uint64_t all = to.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << to.size()) - 1;
  std::array<std::pair<float, uint32_t>, 64> open;
  while ((m.known & all) != all) {
    // The unknown pieces on the side of the first unknown one, by length;
    // the middle one is asked.
    const auto first = static_cast<size_t>(std::countr_zero(~m.known & all));
    const bool before = to[first] < from;
    size_t n = 0;
    for (size_t k = 0; k < to.size(); ++k) {
      if (m.known >> k & 1) continue;
      if ((to[k] < from) != before) continue;
      open[n++] = {std::fabs(to[k] - from), static_cast<uint32_t>(k)};
    }
    std::sort(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(n));
    reaches(m, to, open[n / 2].second, from, hit);
  }
}

// The cards by the distance of their centres from (cx, cy), nearest first
// (in a stable order when asked), at most `most` of them.
std::vector<ErdRect> nearest_cards(std::vector<ErdRect> cards, float cx, float cy, size_t most,
                                   bool stable) {
  using Far = std::pair<float, ErdRect>;
  std::vector<Far> far;
  far.reserve(cards.size());
  for (const ErdRect& c : cards) {
    far.emplace_back(std::hypot(c.x + c.w / 2 - cx, c.y + c.h / 2 - cy), c);
  }
  auto nearer = [](const Far& a, const Far& b) { return a.first < b.first; };
  if (stable) {
    std::stable_sort(far.begin(), far.end(), nearer);
  } else {
    std::sort(far.begin(), far.end(), nearer);
  }
  std::vector<ErdRect> out;
  for (size_t k = 0; k < far.size() && k < most; ++k) out.push_back(far[k].second);
  return out;
}

// The lanes (x) and channels (y) a detour may take beside the cards in its
// way and its own two cards, the channels ranked by the length they add to
// going straight across.
struct Lanes {
  std::vector<float> xs, ys;
  std::vector<std::pair<double, int>> by_climb;
  std::vector<float> channel_y;
};

Lanes lanes_for(const RelationRoute& plain, const ErdRect& s, float sy, const ErdRect& t, float ty,
                const std::vector<ErdRect>& blockers, float lane) {
  Lanes out;
  std::vector<float>& xs = out.xs;
  std::vector<float>& ys = out.ys;
  xs = {plain.points[1].x, s.x - lane, s.right() + lane, t.x - lane, t.right() + lane};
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
  const double rise = std::fabs(static_cast<double>(ty) - sy);
  // The channels by the length they add to going straight across.
  std::vector<std::pair<double, int>>& by_climb = out.by_climb;
  for (size_t k = 0; k < ys.size(); ++k) {
    const double climb = std::fabs(static_cast<double>(ys[k]) - sy) +
                         std::fabs(static_cast<double>(ty) - ys[k]) - rise;
    by_climb.emplace_back(climb, static_cast<int>(k));
  }
  std::sort(by_climb.begin(), by_climb.end());
  std::vector<float>& channel_y = out.channel_y;
  channel_y.resize(ys.size());
  for (size_t r = 0; r < ys.size(); ++r) channel_y[r] = ys[static_cast<size_t>(by_climb[r].second)];
  return out;
}

// A vertical piece on the outer side of a card the line leaves or enters.
bool outside(const ErdRect& c, bool right, float x) {
  return right ? x >= c.right() + kStub - 0.5f : x <= c.x - kStub + 0.5f;
}

// The cheapest clear detour through the lanes and channels, if any. Of
// equal ones the first in the order lanes, then channels, each side pair in
// turn wins. Candidates are tried cheapest first so most are turned down on
// their cost alone; `key` keeps the winner the same as trying them in that
// order.
std::optional<RelationRoute> best_detour(const Lanes& lanes, const ErdRect& s, float sy,
                                         const ErdRect& t, float ty, bool self_loop,
                                         const Obstacles& cards, size_t own_from, size_t own_to,
                                         double rise) {
  const std::vector<float>& xs = lanes.xs;
  const std::vector<float>& ys = lanes.ys;
  const auto& by_climb = lanes.by_climb;
  const std::vector<float>& channel_y = lanes.channel_y;
  std::optional<RelationRoute> best;
  float best_cost = 0;
  std::array<int, 5> best_key{};
  ErdPoint pts[6];
  // Candidates share their pieces: each piece is asked of the cards once,
  // and a candidate is clear when all of its pieces are.
  const size_t nx = xs.size(), ny = ys.size();
  auto crosses = [&](ErdPoint a, ErdPoint b) { return cards.crosses(a, b, own_from, own_to); };
  // Out of the source's side and into the target's, by lane and side.
  Reach out_of[2], into[2];
  std::vector<uint8_t> lane_piece(nx, 0);
  // Up from a lane to a channel and down from one, by lane and the
  // channel's rank; along a channel from a lane, by lane and rank.
  std::vector<Reach> up(nx), down(nx), along(nx * ny);
  const uint64_t every_channel = ny >= 64 ? ~uint64_t{0} : (uint64_t{1} << ny) - 1;
  auto take = [&](size_t n, bool start_right, bool end_right, std::array<int, 5> key, float cost) {
    best_cost = cost;
    best_key = key;
    best.emplace();
    best->points.assign(pts, pts + n);
    best->start_on_right = start_right;
    best->end_on_right = end_right;
  };
  auto loses = [&](float cost, const std::array<int, 5>& key) {
    return best && (cost > best_cost || (cost == best_cost && key >= best_key));
  };
  // Above what no candidate can win: the slack covers the float sums.
  auto beyond = [&](double floor) {
    return best && floor > static_cast<double>(best_cost) * (1 + 1e-5) + 1e-3;
  };
  for (const int kind : {0, 1}) {
    for (int side = 0; side < 4; ++side) {
      const bool start_right = side < 2, end_right = side % 2 == 0;
      if (self_loop && !(start_right && end_right)) continue;
      const float x0 = start_right ? s.right() : s.x;
      const float x3 = end_right ? t.right() : t.x;
      auto leaves = [&](size_t i) {
        return reaches(out_of[start_right], xs, i, x0, [&](float x) {
          return crosses({x0, sy}, {x, sy});
        });
      };
      auto enters = [&](size_t j) {
        return reaches(into[end_right], xs, j, x3, [&](float x) {
          return crosses({x, ty}, {x3, ty});
        });
      };
      if (kind == 0) {
        // One lane from the source's side to the target's.
        for (size_t i = 0; i < nx; ++i) {
          const float xm = xs[i];
          if (!outside(s, start_right, xm) || !outside(t, end_right, xm)) continue;
          pts[0] = {x0, sy};
          pts[1] = {xm, sy};
          pts[2] = {xm, ty};
          pts[3] = {x3, ty};
          const std::array<int, 5> key{side, 0, static_cast<int>(i), 0, 0};
          const float cost = length_of(pts, 4);
          if (loses(cost, key) || !leaves(i)) continue;
          if (lane_piece[i] == 0) lane_piece[i] = crosses(pts[1], pts[2]) ? 2 : 1;
          if (lane_piece[i] != 1 || !enters(i)) continue;
          take(4, start_right, end_right, key, cost);
        }
        continue;
      }
      // Out of the source, along a channel above or below the way, into
      // the target.
      for (size_t i = 0; i < nx; ++i) {
        const float xa = xs[i];
        if (!outside(s, start_right, xa) || !leaves(i)) continue;
        settle(up[i], channel_y, sy, [&](float to) { return crosses({xa, sy}, {xa, to}); });
        if ((every_channel & ~up[i].blocked) == 0) continue;
        for (size_t j = 0; j < nx; ++j) {
          const float xb = xs[j];
          if (!outside(t, end_right, xb) || !enters(j)) continue;
          settle(down[j], channel_y, ty, [&](float to) { return crosses({xb, to}, {xb, ty}); });
          if ((every_channel & ~(up[i].blocked | down[j].blocked)) == 0) continue;
          const double floor = std::fabs(static_cast<double>(xa) - x0) +
                               std::fabs(static_cast<double>(xb) - xa) +
                               std::fabs(static_cast<double>(x3) - xb) + rise + 4.0 * kBendCost;
          // The channels by rank of climb, less those known to be blocked.
          uint64_t open = every_channel & ~(up[i].blocked | down[j].blocked);
          while (open != 0) {
            const auto r = static_cast<size_t>(std::countr_zero(open));
            open &= open - 1;
            const auto& [climb, k] = by_climb[r];
            if (beyond(floor + climb)) break;
            if (along[i * ny + r].blocked >> j & 1) continue;
            const float yc = channel_y[r];
            pts[0] = {x0, sy};
            pts[1] = {xa, sy};
            pts[2] = {xa, yc};
            pts[3] = {xb, yc};
            pts[4] = {xb, ty};
            pts[5] = {x3, ty};
            const std::array<int, 5> key{side, 1, static_cast<int>(i), static_cast<int>(j), k};
            const float cost = length_of(pts, 6);
            if (loses(cost, key)) continue;
            if (!reaches(up[i], channel_y, r, sy,
                         [&](float to) {
                           return crosses({xa, sy}, {xa, to});
                         }) ||
                !reaches(down[j], channel_y, r, ty,
                         [&](float to) {
                           return crosses({xb, to}, {xb, ty});
                         }) ||
                !reaches(along[i * ny + r], xs, j, xa, [&](float to) {
                  return crosses({xa, yc}, {to, yc});
                })) {
              continue;
            }
            take(6, start_right, end_right, key, cost);
          }
        }
      }
    }
  }
  return best;
}

// The box every candidate lay in, grown by the last round's, as left, top,
// right and bottom: the cards in it are those near enough to matter.
std::array<float, 4> searched_box(const ErdRect& s, float sy, const ErdRect& t, float ty,
                                  const Lanes& lanes, const std::optional<ErdRect>& searched) {
  float l = std::min(s.x, t.x), r = std::max(s.right(), t.right());
  float top = std::min(sy, ty), bottom = std::max(sy, ty);
  for (float x : lanes.xs) l = std::min(l, x), r = std::max(r, x);
  for (float y : lanes.ys) top = std::min(top, y), bottom = std::max(bottom, y);
  if (searched) {
    l = std::min(l, searched->x), r = std::max(r, searched->right());
    top = std::min(top, searched->y), bottom = std::max(bottom, searched->bottom());
  }
  return {l, top, r, bottom};
}

RelationRoute route_among(const ErdRect& s, float sy, const ErdRect& t, float ty, float spread,
                          bool self_loop, const Obstacles& cards, size_t own_from, size_t own_to) {
  RelationRoute plain = orthogonal_route(s, sy, t, ty, spread, self_loop);
  std::vector<ErdRect> blockers;
  for (uint32_t i : cards.touching(plain.points.data(), plain.points.size(), own_from, own_to)) {
    blockers.push_back(cards.rect(i));
  }
  if (blockers.empty()) return plain;
  const float cx = (s.x + t.right()) / 2, cy = (sy + ty) / 2;
  // The detours grow with the cube of the cards they go round: a long line
  // over a dense diagram goes round the nearest of them, a bounded number.
  constexpr size_t kMostBlockers = 12;
  static_assert(2 * kMostBlockers + 4 <= 64, "the channels of a line are bits of a word");
  if (blockers.size() > kMostBlockers) {
    blockers = nearest_cards(std::move(blockers), cx, cy, kMostBlockers, true);
  }
  const float lane = kStub + std::fabs(spread);
  const double rise = std::fabs(static_cast<double>(ty) - sy);
  std::optional<ErdRect> searched;
  // First round: lanes and channels beside the cards in the plain route's
  // way; second: beside the cards nearest the line.
  for (int round = 0; round < 2; ++round) {
    const Lanes lanes = lanes_for(plain, s, sy, t, ty, blockers, lane);
    std::optional<RelationRoute> best =
        best_detour(lanes, s, sy, t, ty, self_loop, cards, own_from, own_to, rise);
    const auto [l, top, r, bottom] = searched_box(s, sy, t, ty, lanes, searched);
    searched = ErdRect{l, top, r - l, bottom - top};
    if (best) {
      best->detoured = true;
      best->searched = searched;
      return std::move(*best);
    }
    if (round == 1) break;
    const ErdPoint diagonal[2] = {ErdPoint{l, top}, ErdPoint{r, bottom}};
    std::vector<ErdRect> near;
    for (uint32_t i : cards.touching(diagonal, 2, own_from, own_to)) near.push_back(cards.rect(i));
    if (near.size() <= blockers.size()) break;
    // The nearest cards of the box, a bounded number of them.
    blockers = nearest_cards(std::move(near), cx, cy, kMostBlockers, false);
  }
  plain.searched = searched;
  return plain;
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
  const Obstacles cards(others, nullptr);
  return route_among(s, sy, t, ty, spread, self_loop, cards, kNone, kNone);
}

namespace {

std::optional<RelationRoute> route_one(const ErdGraph& graph, const std::vector<ErdCard>& layouts,
                                       const std::vector<ErdRect>& rects, const ShownFlags& shown,
                                       size_t relation, size_t cards, const Obstacles& obstacles) {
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
  return route_among(rects[rel.from], sy, rects[rel.to], ty, spread, rel.from == rel.to, obstacles,
                     rel.from, rel.to);
}

// The drawn cards among the first `cards`: the obstacles of every line.
std::vector<uint8_t> undrawn_cards(const std::vector<ErdRect>& rects, const ShownFlags& shown,
                                   size_t cards) {
  std::vector<uint8_t> skip(rects.size(), 0);
  for (size_t c = 0; c < rects.size(); ++c) skip[c] = c >= cards || !card_shown(shown, c);
  return skip;
}

}  // namespace

std::optional<RelationRoute> route_relationship_line(const ErdGraph& graph,
                                                     const std::vector<ErdCard>& layouts,
                                                     const std::vector<ErdRect>& rects,
                                                     const ShownFlags& shown, size_t relation) {
  const size_t cards = std::min({rects.size(), layouts.size(), graph.tables.size()});
  const std::vector<uint8_t> skip = undrawn_cards(rects, shown, cards);
  const Obstacles obstacles(rects, &skip);
  return route_one(graph, layouts, rects, shown, relation, cards, obstacles);
}

std::vector<std::optional<RelationRoute>> route_relationship_lines(
    const ErdGraph& graph, const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
    const ShownFlags& shown) {
  const size_t cards = std::min({rects.size(), layouts.size(), graph.tables.size()});
  const std::vector<uint8_t> skip = undrawn_cards(rects, shown, cards);
  const Obstacles obstacles(rects, &skip);
  std::vector<std::optional<RelationRoute>> out;
  out.reserve(graph.relations.size());
  for (size_t i = 0; i < graph.relations.size(); ++i) {
    out.push_back(route_one(graph, layouts, rects, shown, i, cards, obstacles));
  }
  return out;
}

std::vector<std::optional<RelationRoute>> plain_relationship_lines(
    const ErdGraph& graph, const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
    const ShownFlags& shown) {
  const size_t cards = std::min({rects.size(), layouts.size(), graph.tables.size()});
  const std::vector<uint8_t> none(rects.size(), 1);
  const Obstacles obstacles(rects, &none);
  std::vector<std::optional<RelationRoute>> out;
  out.reserve(graph.relations.size());
  for (size_t i = 0; i < graph.relations.size(); ++i) {
    out.push_back(route_one(graph, layouts, rects, shown, i, cards, obstacles));
  }
  return out;
}

void reroute_relationship_lines(const ErdGraph& graph, const std::vector<ErdCard>& layouts,
                                const std::vector<ErdRect>& rects, const ShownFlags& shown,
                                const std::vector<size_t>& relations, RouteList& routes) {
  if (relations.empty()) return;
  const size_t cards = std::min({rects.size(), layouts.size(), graph.tables.size()});
  const std::vector<uint8_t> skip = undrawn_cards(rects, shown, cards);
  const Obstacles obstacles(rects, &skip);
  for (size_t rel : relations) {
    if (rel < routes.size())
      routes[rel] = route_one(graph, layouts, rects, shown, rel, cards, obstacles);
  }
}

bool route_may_change(const RelationRoute& route, const ErdRect& before, const ErdRect& after) {
  if (!route.searched) return route_crosses(route, after);
  // A little over the gap the search keeps, so that no card it saw is missed.
  constexpr float kNear = kGap + 1;
  const ErdRect& b = *route.searched;
  auto meets = [&](const ErdRect& c) {
    return !(c.x > b.right() + kNear || c.right() < b.x - kNear || c.y > b.bottom() + kNear ||
             c.bottom() < b.y - kNear);
  };
  return meets(before) || meets(after);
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
