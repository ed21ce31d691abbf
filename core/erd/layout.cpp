#include "core/erd/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>

namespace quarn::core::erd {

namespace {

using Edges = std::vector<LayoutEdge>;

// Wider than this a diagram no longer shows whole at 100 %: only then is its
// shape made to suit a screen.
constexpr float kFitsAScreen = 1200;
// A group wider than this, and more than three times as wide as tall, wraps
// its layers into bands; a narrower one keeps every parent left of its
// children, and shows whole at a zoom it can still be read at.
constexpr float kBandsFrom = 4000;

// Reorders the layer by barycentre, equal ones keeping their order: an
// insertion sort for short layers, else a sort of (barycentre, position).
void stable_order(std::vector<size_t>& l, const std::vector<float>& bary,
                  std::vector<std::pair<float, uint32_t>>& keys, std::vector<size_t>& scratch) {
  if (l.size() <= 20) {
    for (size_t i = 1; i < l.size(); ++i) {
      const size_t u = l[i];
      size_t j = i;
      for (; j > 0 && bary[u] < bary[l[j - 1]]; --j) l[j] = l[j - 1];
      l[j] = u;
    }
    return;
  }
  keys.clear();
  for (size_t i = 0; i < l.size(); ++i) keys.emplace_back(bary[l[i]], static_cast<uint32_t>(i));
  std::sort(keys.begin(), keys.end());
  scratch.assign(l.begin(), l.end());
  for (size_t i = 0; i < keys.size(); ++i) l[i] = scratch[keys[i].second];
}

// Adjacency lists in one flat array: the list of u is to[offset[u] ..
// offset[u + 1]).
struct Adjacency {
  std::vector<uint32_t> offset;
  std::vector<uint32_t> to;
  size_t size_of(size_t u) const { return offset[u + 1] - offset[u]; }
  const uint32_t* begin(size_t u) const { return to.data() + offset[u]; }
  const uint32_t* end(size_t u) const { return to.data() + offset[u + 1]; }
};

// Per card, the other ends of the pairs (a, b) that start at it (or, with
// `reverse`, end at it), each list in pair order.
Adjacency from_pairs(size_t m, const Edges& pairs, bool reverse) {
  Adjacency out;
  out.offset.assign(m + 1, 0);
  for (auto [a, b] : pairs) ++out.offset[(reverse ? b : a) + 1];
  for (size_t u = 0; u < m; ++u) out.offset[u + 1] += out.offset[u];
  out.to.resize(pairs.size());
  std::vector<uint32_t> fill(out.offset.begin(), out.offset.end() - 1);
  for (auto [a, b] : pairs) {
    const size_t from = reverse ? b : a;
    out.to[fill[from]++] = static_cast<uint32_t>(reverse ? a : b);
  }
  return out;
}

// Cycles broken by a depth-first search: an edge back onto the open path
// is dropped. The kept edges in order of their source, and how many leave
// each card.
std::pair<Edges, std::vector<size_t>> break_cycles(size_t m, const Adjacency& succ) {
  Edges kept;
  kept.reserve(succ.to.size());
  std::vector<uint8_t> kept_slot(succ.to.size(), 0);
  std::vector<uint8_t> state(m, 0);  // 0 new, 1 on the path, 2 done
  std::vector<std::pair<size_t, size_t>> stack;
  for (size_t root = 0; root < m; ++root) {
    if (state[root] != 0) continue;
    state[root] = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [u, next] = stack.back();
      if (next == succ.size_of(u)) {
        state[u] = 2;
        stack.pop_back();
        continue;
      }
      const size_t slot = succ.offset[u] + next++;
      const size_t v = succ.to[slot];
      if (state[v] == 1) continue;
      kept_slot[slot] = 1;
      if (state[v] == 0) {
        state[v] = 1;
        stack.emplace_back(v, 0);
      }
    }
  }
  std::vector<size_t> kept_out(m, 0);
  for (size_t u = 0; u < m; ++u) {
    for (size_t slot = succ.offset[u]; slot < succ.offset[u + 1]; ++slot) {
      if (!kept_slot[slot]) continue;
      kept.emplace_back(u, succ.to[slot]);
      ++kept_out[u];
    }
  }
  return {std::move(kept), std::move(kept_out)};
}

// Layers by the longest path to a sink, sinks moved next to the tables that
// use them; and how many layers.
std::pair<std::vector<uint32_t>, size_t> layers_of(size_t m, const Adjacency& kept_pred,
                                                   const std::vector<size_t>& kept_out) {
  std::vector<uint32_t> layer(m, 0);
  std::vector<size_t> count(kept_out);
  std::vector<size_t> queue;
  queue.reserve(m);
  for (size_t u = 0; u < m; ++u) {
    if (count[u] == 0) queue.push_back(u);
  }
  for (size_t at = 0; at < queue.size(); ++at) {
    const size_t c = queue[at];
    for (const uint32_t* u = kept_pred.begin(c); u != kept_pred.end(c); ++u) {
      layer[*u] = std::max(layer[*u], layer[c] + 1u);
      if (--count[*u] == 0) queue.push_back(*u);
    }
  }
  for (size_t u = 0; u < m; ++u) {
    if (kept_out[u] != 0 || kept_pred.size_of(u) == 0) continue;
    uint32_t low = layer[*kept_pred.begin(u)];
    for (const uint32_t* p = kept_pred.begin(u); p != kept_pred.end(u); ++p) {
      low = std::min(low, layer[*p]);
    }
    layer[u] = low == 0 ? 0 : low - 1;
  }
  size_t layers = 0;
  for (size_t u = 0; u < m; ++u) layers = std::max<size_t>(layers, layer[u] + 1u);
  return {std::move(layer), layers};
}

// Undirected neighbours, ascending, once each; and the busiest card.
std::pair<Adjacency, size_t> neighbours_of(size_t m, const Adjacency& succ, const Adjacency& pred,
                                           size_t edges) {
  Adjacency nb;
  nb.offset.assign(m + 1, 0);
  nb.to.reserve(2 * edges);
  size_t start = 0;
  for (size_t u = 0; u < m; ++u) {
    if (succ.size_of(u) + pred.size_of(u) > succ.size_of(start) + pred.size_of(start)) start = u;
    const size_t first = nb.to.size();
    nb.to.insert(nb.to.end(), succ.begin(u), succ.end(u));
    nb.to.insert(nb.to.end(), pred.begin(u), pred.end(u));
    auto b = nb.to.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(b, nb.to.end());
    nb.to.erase(std::unique(b, nb.to.end()), nb.to.end());
    nb.to.erase(std::remove(b, nb.to.end(), static_cast<uint32_t>(u)), nb.to.end());
    nb.offset[u + 1] = static_cast<uint32_t>(nb.to.size());
  }
  return {std::move(nb), start};
}

// The cards of each layer in visiting order (breadth first from the
// busiest card), then reordered by barycentre sweeps against the layers on
// either side.
std::vector<std::vector<size_t>> ordered_layers(size_t m, const Adjacency& nb, size_t start,
                                                const std::vector<uint32_t>& layer, size_t layers) {
  std::vector<size_t> order;
  order.reserve(m);
  std::vector<bool> seen(m, false);
  seen[start] = true;
  order.push_back(start);
  for (size_t at = 0; at < order.size(); ++at) {
    for (const uint32_t* v = nb.begin(order[at]); v != nb.end(order[at]); ++v) {
      if (!seen[*v]) {
        seen[*v] = true;
        order.push_back(*v);
      }
    }
  }
  for (size_t u = 0; u < m; ++u) {
    if (!seen[u]) order.push_back(u);
  }
  std::vector<std::vector<size_t>> in_layer(layers);
  for (size_t u : order) in_layer[layer[u]].push_back(u);
  std::vector<float> pos(m);
  auto number = [&pos](const std::vector<size_t>& l) {
    const float n = static_cast<float>(l.size());
    for (size_t i = 0; i < l.size(); ++i) pos[l[i]] = (static_cast<float>(i) + 0.5f) / n;
  };
  for (const auto& l : in_layer) number(l);

  std::vector<float> bary(m);
  std::vector<std::pair<float, uint32_t>> keys;
  std::vector<size_t> scratch;
  for (int sweep = 0; sweep < 8; ++sweep) {
    const bool down = sweep % 2 == 0;
    for (size_t step = 0; step + 1 < layers; ++step) {
      const size_t li = down ? step + 1 : layers - 2 - step;
      auto& l = in_layer[li];
      for (size_t u : l) {
        float sum = 0;
        int n = 0;
        for (const uint32_t* w = nb.begin(u); w != nb.end(u); ++w) {
          // Without a branch: whether a neighbour is one layer away is
          // as good as random.
          const size_t v = *w;
          const bool next = (layer[v] + 1 == li) | (li + 1 == layer[v]);
          sum += next ? pos[v] : 0.0f;
          n += next;
        }
        bary[u] = n > 0 ? sum / static_cast<float>(n) : pos[u];
      }
      stable_order(l, bary, keys, scratch);
      number(l);
    }
  }
  return in_layer;
}

struct Column {
  size_t layer;
  std::vector<size_t> cards;
  float height = 0;
  float width = 0;
};

// Columns: tall layers split at a height limit; and the column of each card.
std::pair<std::vector<Column>, std::vector<uint32_t>> columns_of(
    const std::vector<std::vector<size_t>>& in_layer, const std::vector<ErdSize>& size,
    const LayoutSpacing& sp) {
  float area = 0, tallest = 0;
  for (const ErdSize& s : size) {
    area += (s.w + sp.column_gap) * (s.h + sp.row_gap);
    tallest = std::max(tallest, s.h);
  }
  const float limit = std::max({600.0f, 0.85f * std::sqrt(area), tallest});
  std::vector<Column> columns;
  std::vector<uint32_t> column_of(size.size());
  for (size_t li = 0; li < in_layer.size(); ++li) {
    bool open = false;
    for (size_t u : in_layer[li]) {
      if (open && !columns.back().cards.empty() &&
          columns.back().height + sp.row_gap + size[u].h > limit) {
        open = false;
      }
      if (!open) {
        columns.push_back(Column{li, {}, 0, 0});
        open = true;
      }
      Column& c = columns.back();
      c.height += (c.cards.empty() ? 0 : sp.row_gap) + size[u].h;
      c.width = std::max(c.width, size[u].w);
      c.cards.push_back(u);
      column_of[u] = static_cast<uint32_t>(columns.size() - 1);
    }
  }
  return {std::move(columns), std::move(column_of)};
}

float gap_before(const std::vector<Column>& columns, size_t ci, const LayoutSpacing& sp) {
  return columns[ci - 1].layer == columns[ci].layer ? sp.column_gap : sp.layer_gap;
}

// The band of each column with the columns in about `wanted` bands of
// equal width, and how many bands that gives.
std::pair<std::vector<uint32_t>, size_t> bands_of(const std::vector<Column>& columns, size_t wanted,
                                                  const LayoutSpacing& sp) {
  float full = 0, widest_column = 0;
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    if (ci > 0) full += gap_before(columns, ci, sp);
    full += columns[ci].width;
    widest_column = std::max(widest_column, columns[ci].width);
  }
  std::vector<uint32_t> band_of(columns.size(), 0);
  size_t bands = 1;
  if (wanted > 1) {
    const float band_width = std::max(full / static_cast<float>(wanted), widest_column);
    float at = 0;
    for (size_t ci = 0; ci < columns.size(); ++ci) {
      const float gap = ci == 0 ? 0 : gap_before(columns, ci, sp);
      if (ci > 0 && at + gap + columns[ci].width > band_width * 1.02f) {
        ++bands;
        at = 0;
      } else {
        at += gap;
      }
      at += columns[ci].width;
      band_of[ci] = static_cast<uint32_t>(bands - 1);
    }
  }
  return {std::move(band_of), bands};
}

// Alignment towards the neighbours on one side, keeping each column's order
// and gaps (pool-adjacent-violators fit).
void align_columns(const std::vector<Column>& columns, const std::vector<uint32_t>& column_of,
                   const Adjacency& nb, const std::vector<ErdSize>& size, const LayoutSpacing& sp,
                   std::vector<ErdPoint>& out) {
  std::vector<float> target, offset;
  std::vector<std::pair<float, float>> blocks;  // sum, weight
  std::vector<size_t> block_end;
  for (int pass = 0; pass < 4; ++pass) {
    const bool up = pass % 2 == 0;
    for (size_t step = 0; step < columns.size(); ++step) {
      const size_t ci = up ? step : columns.size() - 1 - step;
      const auto& cards = columns[ci].cards;
      target.assign(cards.size(), 0);
      offset.assign(cards.size(), 0);
      for (size_t k = 0; k < cards.size(); ++k) {
        const size_t u = cards[k];
        float sum = 0;
        int n = 0;
        for (const uint32_t* w = nb.begin(u); w != nb.end(u); ++w) {
          const size_t v = *w;
          const size_t cv = column_of[v];
          if (up ? cv < ci : cv > ci) {
            sum += out[v].y + size[v].h * 0.5f;
            ++n;
          }
        }
        target[k] = n > 0 ? sum / static_cast<float>(n) - size[u].h * 0.5f : out[u].y;
        if (k > 0) offset[k] = offset[k - 1] + size[cards[k - 1]].h + sp.row_gap;
      }
      blocks.clear();
      block_end.clear();
      for (size_t k = 0; k < cards.size(); ++k) {
        blocks.emplace_back(target[k] - offset[k], 1.0f);
        block_end.push_back(k + 1);
        while (blocks.size() > 1) {
          auto& last = blocks[blocks.size() - 1];
          auto& prev = blocks[blocks.size() - 2];
          if (!(prev.first / prev.second > last.first / last.second)) break;
          prev.first += last.first;
          prev.second += last.second;
          block_end[block_end.size() - 2] = block_end.back();
          blocks.pop_back();
          block_end.pop_back();
        }
      }
      size_t k = 0;
      for (size_t b = 0; b < blocks.size(); ++b) {
        const float mean = blocks[b].first / blocks[b].second;
        for (; k < block_end[b]; ++k) out[cards[k]].y = offset[k] + mean;
      }
    }
  }
}

// The positions with the columns in about `wanted` bands of equal width,
// each band below the one before it with a layer's gap between.
std::vector<ErdPoint> place_columns(const std::vector<Column>& columns,
                                    const std::vector<uint32_t>& column_of, const Adjacency& nb,
                                    const std::vector<ErdSize>& size, const LayoutSpacing& sp,
                                    size_t wanted) {
  const size_t m = size.size();
  const auto [band_of, bands] = bands_of(columns, wanted, sp);
  std::vector<float> band_height(bands, 0);
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    band_height[band_of[ci]] = std::max(band_height[band_of[ci]], columns[ci].height);
  }

  std::vector<ErdPoint> out(m);
  float x = 0;
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    if (ci > 0 && band_of[ci] != band_of[ci - 1]) {
      x = 0;
    } else if (ci > 0) {
      x += columns[ci - 1].width + gap_before(columns, ci, sp);
    }
    for (size_t u : columns[ci].cards) out[u].x = x;
  }
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    const Column& c = columns[ci];
    float y = (band_height[band_of[ci]] - c.height) * 0.5f;
    for (size_t u : c.cards) {
      out[u].y = y;
      y += size[u].h + sp.row_gap;
    }
  }
  align_columns(columns, column_of, nb, size, sp, out);

  std::vector<float> band_top(bands, 0), band_bottom(bands, 0);
  std::vector<bool> band_seen(bands, false);
  for (size_t u = 0; u < m; ++u) {
    const uint32_t b = band_of[column_of[u]];
    if (!band_seen[b]) {
      band_seen[b] = true;
      band_top[b] = out[u].y;
      band_bottom[b] = out[u].y + size[u].h;
    }
    band_top[b] = std::min(band_top[b], out[u].y);
    band_bottom[b] = std::max(band_bottom[b], out[u].y + size[u].h);
  }
  std::vector<float> shift(bands, 0);
  float y = 0;
  for (size_t b = 0; b < bands; ++b) {
    shift[b] = y - band_top[b];
    y += band_bottom[b] - band_top[b] + sp.layer_gap;
  }
  for (size_t u = 0; u < m; ++u) out[u].y += shift[band_of[column_of[u]]];
  return out;
}

// One connected group (card indices ascending, two or more) laid out in
// layers; positions relative to the group's top-left, in the group's order.
// Its edges are given in local indices, each pair once, no self-reference:
// auto_layout buckets them once for all groups.
std::vector<ErdPoint> layout_graph(const std::vector<size_t>& group,
                                   const std::vector<ErdSize>& sizes, const Edges& local,
                                   const LayoutSpacing& sp) {
  const size_t m = group.size();
  std::vector<ErdSize> size(m);
  for (size_t i = 0; i < m; ++i) size[i] = sizes[group[i]];

  const Adjacency succ = from_pairs(m, local, false);
  const Adjacency pred = from_pairs(m, local, true);
  const auto [kept, kept_out] = break_cycles(m, succ);
  // Scanned by ascending u, so each card's list of kept predecessors is
  // ascending.
  const Adjacency kept_pred = from_pairs(m, kept, true);
  const auto [layer, layers] = layers_of(m, kept_pred, kept_out);
  const auto [nb, start] = neighbours_of(m, succ, pred, local.size());
  const auto in_layer = ordered_layers(m, nb, start, layer, layers);
  const auto [columns, column_of] = columns_of(in_layer, size, sp);

  // Bands: the columns wrapped into rows stacked downwards when laid side
  // by side they run far wider than tall (a long chain of tables, many
  // layers), so that the group keeps a shape a screen can show.
  auto extent = [&](const std::vector<ErdPoint>& out) {
    float w = 0, h = 0;
    for (size_t u = 0; u < m; ++u) {
      w = std::max(w, out[u].x + size[u].w);
      h = std::max(h, out[u].y + size[u].h);
    }
    return std::pair<float, float>{w, h};
  };
  std::vector<ErdPoint> out = place_columns(columns, column_of, nb, size, sp, 1);
  const auto [w, h] = extent(out);
  if (w > kBandsFrom && w > 3.0f * h) {
    // Bands of about the height one gives, as many as make the group about
    // 1.6 times as wide as tall; kept when that is nearer a screen's shape.
    const auto wanted = static_cast<size_t>(std::ceil(std::sqrt(w / (1.6f * (h + sp.layer_gap)))));
    std::vector<ErdPoint> banded =
        place_columns(columns, column_of, nb, size, sp, std::max<size_t>(wanted, 2));
    const auto [bw, bh] = extent(banded);
    const auto off = [](float x, float y) { return std::max(x / y, y / x) / 1.6f; };
    if (off(bw, bh) < off(w, h)) out = std::move(banded);
  }
  return out;
}

// The edges between two different cards, each pair once, sorted by (from,
// to) with a bucket per card: linear in the edges, as the few edges of one
// card are sorted by insertion.
Edges unique_edges(size_t n, const Edges& edges) {
  Edges valid;
  valid.reserve(edges.size());
  for (auto [a, b] : edges) {
    if (a != b && a < n && b < n) valid.emplace_back(a, b);
  }
  const Adjacency by_from = from_pairs(n, valid, false);
  Edges clean;
  clean.reserve(valid.size());
  std::vector<uint32_t> bucket;
  for (size_t a = 0; a < n; ++a) {
    bucket.assign(by_from.begin(a), by_from.end(a));
    for (size_t i = 1; i < bucket.size(); ++i) {
      const uint32_t v = bucket[i];
      size_t j = i;
      for (; j > 0 && v < bucket[j - 1]; --j) bucket[j] = bucket[j - 1];
      bucket[j] = v;
    }
    for (size_t i = 0; i < bucket.size(); ++i) {
      if (i == 0 || bucket[i] != bucket[i - 1]) clean.emplace_back(a, bucket[i]);
    }
  }
  return clean;
}

constexpr size_t kNoGroup = static_cast<size_t>(-1);

// The connected groups, each one's cards ascending, in order of their
// first card; and the group of each card.
std::pair<std::vector<std::vector<size_t>>, std::vector<size_t>> connected_groups(
    size_t n, const Edges& clean) {
  Edges both;
  both.reserve(2 * clean.size());
  for (auto [a, b] : clean) {
    both.emplace_back(a, b);
    both.emplace_back(b, a);
  }
  const Adjacency adj = from_pairs(n, both, false);
  std::vector<size_t> group_of(n, kNoGroup);
  std::vector<std::vector<size_t>> groups;
  for (size_t s = 0; s < n; ++s) {
    if (group_of[s] != kNoGroup) continue;
    const size_t g = groups.size();
    groups.push_back({s});
    group_of[s] = g;
    for (size_t at = 0; at < groups[g].size(); ++at) {
      const size_t c = groups[g][at];
      for (const uint32_t* w = adj.begin(c); w != adj.end(c); ++w) {
        const size_t v = *w;
        if (group_of[v] == kNoGroup) {
          group_of[v] = g;
          groups[g].push_back(v);
        }
      }
    }
    std::sort(groups[g].begin(), groups[g].end());
  }
  return {std::move(groups), std::move(group_of)};
}

// A group laid out on its own, and its width and height.
struct Related {
  const std::vector<size_t>* cards;
  std::vector<ErdPoint> rel;
  float w = 0, h = 0;
};

// The groups in rows of at most `row_width`, then the unrelated cards in a
// grid of `cell` below; the width and height of what that gives.
std::pair<float, float> pack(const std::vector<Related>& related, const std::vector<size_t>& single,
                             const std::vector<ErdSize>& sizes, const LayoutSpacing& sp, float cell,
                             float row_width, std::vector<ErdPoint>& out) {
  float x = 0, y = 0, row_h = 0, right = 0;
  for (const Related& g : related) {
    if (x > 0 && x + g.w > row_width) {
      y += row_h + sp.component_gap;
      x = 0;
      row_h = 0;
    }
    for (size_t i = 0; i < g.cards->size(); ++i) {
      out[(*g.cards)[i]] = ErdPoint{g.rel[i].x + x, g.rel[i].y + y};
    }
    row_h = std::max(row_h, g.h);
    right = std::max(right, x + g.w);
    x += g.w + sp.component_gap;
  }
  float bottom = y + row_h;
  if (!single.empty()) {
    size_t per_row = static_cast<size_t>(std::floor(row_width / cell));
    if (per_row < 1) per_row = 1;
    float gy = related.empty() ? 0 : y + row_h + sp.component_gap;
    for (size_t at = 0; at < single.size(); at += per_row) {
      float tallest = 0;
      for (size_t k = 0; k < per_row && at + k < single.size(); ++k) {
        const size_t c = single[at + k];
        out[c] = ErdPoint{static_cast<float>(k) * cell, gy};
        tallest = std::max(tallest, sizes[c].h);
        right = std::max(right, static_cast<float>(k) * cell + sizes[c].w);
      }
      bottom = gy + tallest;
      gy += sp.row_gap + tallest;
    }
  }
  return {right, bottom};
}

}  // namespace

std::vector<ErdPoint> auto_layout(const std::vector<ErdSize>& sizes, const Edges& edges,
                                  const LayoutSpacing& sp) {
  const size_t n = sizes.size();
  std::vector<ErdPoint> out(n);
  if (n == 0) return out;
  const Edges clean = unique_edges(n, edges);
  const auto [groups, group_of] = connected_groups(n, clean);

  std::vector<Related> related;
  std::vector<size_t> single;
  std::vector<size_t> related_of(groups.size(), kNoGroup);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() >= 2) {
      related_of[g] = related.size();
      related.push_back(Related{&groups[g], {}, 0, 0});
    } else {
      single.push_back(groups[g][0]);
    }
  }
  // Each group's edges in local indices, bucketed once.
  std::vector<size_t> local(n, 0);
  for (const auto& g : groups) {
    for (size_t i = 0; i < g.size(); ++i) local[g[i]] = i;
  }
  std::vector<Edges> own(related.size());
  for (auto [a, b] : clean) own[related_of[group_of[a]]].emplace_back(local[a], local[b]);
  for (size_t r = 0; r < related.size(); ++r) {
    Related& g = related[r];
    g.rel = layout_graph(*g.cards, sizes, own[r], sp);
    for (size_t i = 0; i < g.cards->size(); ++i) {
      const ErdSize& s = sizes[(*g.cards)[i]];
      g.w = std::max(g.w, g.rel[i].x + s.w);
      g.h = std::max(g.h, g.rel[i].y + s.h);
    }
  }
  std::stable_sort(related.begin(), related.end(), [](const Related& a, const Related& b) {
    const float aa = a.w * a.h, ab = b.w * b.h;
    if (aa > ab) return true;
    if (ab > aa) return false;
    return a.cards->front() < b.cards->front();
  });

  float total = 0, widest = 0;
  for (const ErdSize& s : sizes) total += (s.w + sp.column_gap) * (s.h + sp.row_gap);
  for (const Related& g : related) widest = std::max(widest, g.w);
  float widest_single = 0;
  for (size_t c : single) widest_single = std::max(widest_single, sizes[c].w);
  const float cell = 0.6f * sp.column_gap + widest_single;

  // Rows narrowed until the whole is at most about two and a half times as
  // wide as tall (a screen shows up to 3:1 well), never below the widest
  // group or card; a diagram a screen shows whole at 100 % stays as it is.
  const float narrowest = std::max(widest, widest_single);
  float row_width = std::max({800.0f, 1.6f * std::sqrt(total), narrowest});
  auto [w, h] = pack(related, single, sizes, sp, cell, row_width, out);
  for (int step = 0; step < 24 && w > 2.5f * h && w > kFitsAScreen && row_width > narrowest;
       ++step) {
    row_width = std::max(narrowest, std::min(row_width * 0.85f, w * 0.95f));
    std::tie(w, h) = pack(related, single, sizes, sp, cell, row_width, out);
  }
  return out;
}

std::vector<ErdPoint> place_new_cards(const std::vector<ErdRect>& existing,
                                      const std::vector<ErdSize>& sizes, const LayoutSpacing& sp) {
  float x = 0, top = 0, limit = 900;
  if (!existing.empty()) {
    float l = existing[0].x, t = existing[0].y, r = existing[0].right(), b = existing[0].bottom();
    for (const ErdRect& e : existing) {
      l = std::min(l, e.x);
      t = std::min(t, e.y);
      r = std::max(r, e.right());
      b = std::max(b, e.bottom());
    }
    x = r + sp.layer_gap;
    top = t;
    limit = top + std::max(b - t, 900.0f);
  }
  std::vector<ErdPoint> out;
  out.reserve(sizes.size());
  float y = top, width = 0;
  for (const ErdSize& s : sizes) {
    if (y > top && y + s.h > limit) {
      y = top;
      x += width + sp.column_gap;
      width = 0;
    }
    out.push_back(ErdPoint{x, y});
    y += s.h + sp.row_gap;
    width = std::max(width, s.w);
  }
  return out;
}

}  // namespace quarn::core::erd
