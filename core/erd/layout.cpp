#include "core/erd/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace quarn::core::erd {

namespace {

using Edges = std::vector<LayoutEdge>;

void sort_unique(std::vector<size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Edges given in local indices, each pair once and no self-reference.
std::vector<ErdPoint> layout_local(const std::vector<size_t>& group,
                                   const std::vector<ErdSize>& sizes, const Edges& local,
                                   const LayoutSpacing& sp) {
  const size_t m = group.size();
  std::vector<ErdSize> size(m);
  for (size_t i = 0; i < m; ++i) size[i] = sizes[group[i]];

  std::vector<std::vector<size_t>> succ(m), pred(m);
  for (auto [a, b] : local) {
    succ[a].push_back(b);
    pred[b].push_back(a);
  }

  // Cycles broken by a depth-first search: an edge back onto the open path
  // is dropped.
  std::vector<std::vector<size_t>> kept(m);
  std::vector<uint8_t> state(m, 0);  // 0 new, 1 on the path, 2 done
  std::vector<std::pair<size_t, size_t>> stack;
  for (size_t root = 0; root < m; ++root) {
    if (state[root] != 0) continue;
    state[root] = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [u, next] = stack.back();
      if (next == succ[u].size()) {
        state[u] = 2;
        stack.pop_back();
        continue;
      }
      const size_t v = succ[u][next++];
      if (state[v] == 1) continue;
      kept[u].push_back(v);
      if (state[v] == 0) {
        state[v] = 1;
        stack.emplace_back(v, 0);
      }
    }
  }

  // Layers by the longest path to a sink.
  std::vector<std::vector<size_t>> kept_pred(m);
  for (size_t u = 0; u < m; ++u) {
    for (size_t v : kept[u]) kept_pred[v].push_back(u);
  }
  for (auto& l : kept_pred) std::sort(l.begin(), l.end());
  std::vector<size_t> layer(m, 0), count(m);
  std::deque<size_t> queue;
  for (size_t u = 0; u < m; ++u) {
    count[u] = kept[u].size();
    if (count[u] == 0) queue.push_back(u);
  }
  while (!queue.empty()) {
    const size_t c = queue.front();
    queue.pop_front();
    for (size_t u : kept_pred[c]) {
      layer[u] = std::max(layer[u], layer[c] + 1);
      if (--count[u] == 0) queue.push_back(u);
    }
  }
  // Sinks move next to the tables that use them.
  for (size_t u = 0; u < m; ++u) {
    if (!kept[u].empty() || kept_pred[u].empty()) continue;
    size_t low = layer[kept_pred[u][0]];
    for (size_t p : kept_pred[u]) low = std::min(low, layer[p]);
    layer[u] = low == 0 ? 0 : low - 1;
  }
  size_t layers = 0;
  for (size_t u = 0; u < m; ++u) layers = std::max(layers, layer[u] + 1);

  std::vector<std::vector<size_t>> nb(m);
  size_t start = 0;
  for (size_t u = 0; u < m; ++u) {
    if (succ[u].size() + pred[u].size() > succ[start].size() + pred[start].size()) start = u;
    nb[u] = succ[u];
    nb[u].insert(nb[u].end(), pred[u].begin(), pred[u].end());
    sort_unique(nb[u]);
    nb[u].erase(std::remove(nb[u].begin(), nb[u].end(), u), nb[u].end());
  }

  // Visiting order, breadth first from the busiest card.
  std::vector<size_t> order;
  order.reserve(m);
  std::vector<bool> seen(m, false);
  seen[start] = true;
  order.push_back(start);
  for (size_t at = 0; at < order.size(); ++at) {
    for (size_t v : nb[order[at]]) {
      if (!seen[v]) {
        seen[v] = true;
        order.push_back(v);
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

  // Barycentre sweeps against the layers on either side.
  std::vector<float> bary(m);
  for (int sweep = 0; sweep < 8; ++sweep) {
    const bool down = sweep % 2 == 0;
    for (size_t step = 0; step + 1 < layers; ++step) {
      const size_t li = down ? step + 1 : layers - 2 - step;
      auto& l = in_layer[li];
      for (size_t u : l) {
        float sum = 0;
        int n = 0;
        for (size_t v : nb[u]) {
          if (layer[v] + 1 == li || li + 1 == layer[v]) {
            sum += pos[v];
            ++n;
          }
        }
        bary[u] = n > 0 ? sum / static_cast<float>(n) : pos[u];
      }
      std::stable_sort(l.begin(), l.end(),
                       [&bary](size_t a, size_t b) { return bary[a] < bary[b]; });
      number(l);
    }
  }

  // Columns: tall layers split at a height limit.
  float area = 0, tallest = 0;
  for (const ErdSize& s : size) {
    area += (s.w + sp.column_gap) * (s.h + sp.row_gap);
    tallest = std::max(tallest, s.h);
  }
  const float limit = std::max({600.0f, 0.85f * std::sqrt(area), tallest});
  struct Column {
    size_t layer;
    std::vector<size_t> cards;
    float height = 0;
    float width = 0;
  };
  std::vector<Column> columns;
  std::vector<size_t> column_of(m);
  for (size_t li = 0; li < layers; ++li) {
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
      column_of[u] = columns.size() - 1;
    }
  }

  std::vector<ErdPoint> out(m);
  float x = 0, tallest_column = 0;
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    if (ci > 0) {
      const Column& prev = columns[ci - 1];
      x += prev.width + (prev.layer == columns[ci].layer ? sp.column_gap : sp.layer_gap);
    }
    for (size_t u : columns[ci].cards) out[u].x = x;
    tallest_column = std::max(tallest_column, columns[ci].height);
  }
  for (const Column& c : columns) {
    float y = (tallest_column - c.height) * 0.5f;
    for (size_t u : c.cards) {
      out[u].y = y;
      y += size[u].h + sp.row_gap;
    }
  }

  // Alignment towards the neighbours on one side, keeping each column's
  // order and gaps (pool-adjacent-violators fit).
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
        for (size_t v : nb[u]) {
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

  float top = out.empty() ? 0 : out[0].y;
  for (const ErdPoint& p : out) top = std::min(top, p.y);
  for (ErdPoint& p : out) p.y -= top;
  return out;
}

}  // namespace

std::vector<ErdPoint> layout_graph(const std::vector<size_t>& group,
                                   const std::vector<ErdSize>& sizes, const Edges& edges,
                                   const LayoutSpacing& spacing) {
  std::unordered_map<size_t, size_t> local;
  for (size_t i = 0; i < group.size(); ++i) local[group[i]] = i;
  Edges own;
  for (auto [a, b] : edges) {
    auto fa = local.find(a);
    auto fb = local.find(b);
    if (fa != local.end() && fb != local.end() && a != b) own.emplace_back(fa->second, fb->second);
  }
  return layout_local(group, sizes, own, spacing);
}

std::vector<ErdPoint> auto_layout(const std::vector<ErdSize>& sizes, const Edges& edges,
                                  const LayoutSpacing& sp) {
  const size_t n = sizes.size();
  std::vector<ErdPoint> out(n);
  if (n == 0) return out;
  Edges clean;
  for (auto [a, b] : edges) {
    if (a != b && a < n && b < n) clean.emplace_back(a, b);
  }
  std::sort(clean.begin(), clean.end());
  clean.erase(std::unique(clean.begin(), clean.end()), clean.end());

  std::vector<std::vector<size_t>> adj(n);
  for (auto [a, b] : clean) {
    adj[a].push_back(b);
    adj[b].push_back(a);
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> group_of(n, kNone);
  std::vector<std::vector<size_t>> groups;
  for (size_t s = 0; s < n; ++s) {
    if (group_of[s] != kNone) continue;
    const size_t g = groups.size();
    groups.push_back({s});
    group_of[s] = g;
    for (size_t at = 0; at < groups[g].size(); ++at) {
      for (size_t v : adj[groups[g][at]]) {
        if (group_of[v] == kNone) {
          group_of[v] = g;
          groups[g].push_back(v);
        }
      }
    }
    std::sort(groups[g].begin(), groups[g].end());
  }

  struct Related {
    const std::vector<size_t>* cards;
    std::vector<ErdPoint> rel;
    float w = 0, h = 0;
  };
  std::vector<Related> related;
  std::vector<size_t> single;
  std::vector<size_t> related_of(groups.size(), kNone);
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
    g.rel = layout_local(*g.cards, sizes, own[r], sp);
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
  const float row_width = std::max({800.0f, 1.6f * std::sqrt(total), widest});

  float x = 0, y = 0, row_h = 0;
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
    x += g.w + sp.component_gap;
  }

  if (!single.empty()) {
    float widest_single = 0;
    for (size_t c : single) widest_single = std::max(widest_single, sizes[c].w);
    const float cell = 0.6f * sp.column_gap + widest_single;
    size_t per_row = static_cast<size_t>(std::floor(row_width / cell));
    if (per_row < 1) per_row = 1;
    float gy = related.empty() ? 0 : y + row_h + sp.component_gap;
    for (size_t at = 0; at < single.size(); at += per_row) {
      float tallest = 0;
      for (size_t k = 0; k < per_row && at + k < single.size(); ++k) {
        const size_t c = single[at + k];
        out[c] = ErdPoint{static_cast<float>(k) * cell, gy};
        tallest = std::max(tallest, sizes[c].h);
      }
      gy += sp.row_gap + tallest;
    }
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
