/*
 * Works out, from data handed in and without keeping state, which staged mark an item carries,
 * which groups get a box and which cards an export covers. The mark lookups share find_mark, while
 * export_scope joins the shown flags with a hop search from the focused table.
 */
#include "src/erd/frame.h"

#include "src/erd/geometry.h"

namespace quarn::erd {

namespace {

template <class Map, class Key>
StagedMark find_mark(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? StagedMark::None : it->second;
}

}  // namespace

StagedMark table_mark(const StagedStatus& marks, const std::string& table) {
  return find_mark(marks.tables, table);
}

StagedMark column_mark(const StagedStatus& marks, const std::string& table,
                       const std::string& column) {
  // Saves building the key, which copies both strings, when nothing is marked.
  if (marks.columns.empty()) return StagedMark::None;
  return find_mark(marks.columns, std::make_pair(table, column));
}

StagedMark relation_mark(const StagedStatus& marks, const std::string& table,
                         const std::string& constraint) {
  if (marks.relations.empty()) return StagedMark::None;
  return find_mark(marks.relations, std::make_pair(table, constraint));
}

std::vector<GroupBox> group_boxes(const std::vector<core::ErdGroup>& groups, const ErdGraph& graph,
                                  const std::vector<ErdRect>& rects) {
  std::vector<GroupBox> out;
  for (const auto& g : groups) {
    if (auto r = group_rect(g.tables, graph, rects)) {
      out.push_back(GroupBox{*r, theme::parse_hex_color(g.color), g.name});
    }
  }
  return out;
}

ErdScope export_scope(const ErdGraph& graph, const ShownFlags& shown,
                      const std::optional<std::string>& focused, size_t depth) {
  std::optional<size_t> focus;
  if (focused) focus = core::erd::table_index_by_name(graph, *focused);
  bool any_hidden = false;
  for (uint8_t b : shown) any_hidden = any_hidden || b == 0;
  // No value stands for the whole diagram, unlike the empty set returned when every card is
  // hidden.
  if (!focus && !any_hidden) return std::nullopt;
  std::unordered_set<size_t> within;
  if (focus) within = core::erd::erd_tables_within_hops(graph, *focus, depth);
  std::unordered_set<size_t> out;
  // With four cards, flags {1, 0, 1} and a focus reaching 0, 1 and 3, the result is {0, 3}: 1 is
  // hidden, 2 is too far, and 3 lies past the flags and so counts as shown.
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    if (!card_shown(shown, i)) continue;
    if (focus && !within.count(i)) continue;
    out.insert(i);
  }
  return out;
}

}  // namespace quarn::erd
