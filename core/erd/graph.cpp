/*
 * Turns a loaded schema into cards and relationships, and answers questions about neighbours,
 * distance and name search. erd_graph_tables lists the cards and picks the keys, then
 * erd_graph_relations builds the name index and resolves each key through it. Relationships and
 * the index refer to cards by position, so the table list must not be reordered once the graph is
 * built. The hop search walks neighbour lists that ignore direction.
 */
#include "core/erd/graph.h"

#include <algorithm>
#include <deque>

#include "core/text.h"

namespace quarn::core::erd {

namespace {

ErdColumn erd_column(const session::ColumnInfo& c) {
  ErdColumn out;
  out.name = c.name;
  out.type_text = c.column_type;
  out.nullable = c.nullable;
  // The key field is compared as one whole code, so at most one of these three marks is set: a
  // primary key column is not also marked unique.
  out.primary_key = c.key == "PRI";
  out.unique = c.key == "UNI";
  out.indexed = c.key == "MUL";
  out.auto_increment = ascii_lower(c.extra).find("auto_increment") != std::string::npos;
  return out;
}

ErdColumn* find_column(ErdTable& t, std::string_view name) {
  for (ErdColumn& c : t.columns) {
    if (ascii_eq_ignore_case(c.name, name)) return &c;
  }
  return nullptr;
}

// True for a single column that is unique or is the whole primary key, or for as many columns as
// the primary key has, all belonging to it. With primary key (a, b), a key on (b, a) passes; one
// on a alone fails unless a is marked unique.
bool one_to_one(const ErdTable& child, const std::vector<std::string>& columns) {
  std::vector<const std::string*> pk;
  for (const ErdColumn& c : child.columns) {
    if (c.primary_key) pk.push_back(&c.name);
  }
  if (columns.size() == 1) {
    for (const ErdColumn& c : child.columns) {
      if (!ascii_eq_ignore_case(c.name, columns[0])) continue;
      if (c.unique || (c.primary_key && pk.size() == 1)) return true;
      break;
    }
  }
  if (pk.empty() || pk.size() != columns.size()) return false;
  return std::all_of(columns.begin(), columns.end(), [&pk](const std::string& col) {
    return std::any_of(pk.begin(), pk.end(),
                       [&col](const std::string* p) { return ascii_eq_ignore_case(*p, col); });
  });
}

// A wildcard piece: parts between "*" in order, the first a prefix, the last
// a suffix that does not overlap the earlier matches.
bool wildcard_match(std::string_view name, std::string_view piece) {
  // "a*b" gives {"a", "b"} and "ord*" gives {"ord", ""}. An empty part constrains nothing, so a
  // star at an end leaves that end open.
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    size_t star = piece.find('*', at);
    parts.push_back(piece.substr(at, star == std::string_view::npos ? piece.npos : star - at));
    if (star == std::string_view::npos) break;
    at = star + 1;
  }
  size_t pos = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.empty()) continue;
    if (i == 0) {
      if (name.substr(0, p.size()) != p) return false;
      pos = p.size();
    } else if (i + 1 == parts.size()) {
      // The length test stops overlap: "ab*ba" on "aba" has pos 2 and needs 4 characters, so it
      // fails.
      if (name.size() < pos + p.size() || name.substr(name.size() - p.size()) != p) return false;
    } else {
      // The leftmost hit leaves the most room for later parts, so no backtracking is needed.
      size_t found = name.find(p, pos);
      if (found == std::string_view::npos) return false;
      pos = found + p.size();
    }
  }
  return true;
}

}  // namespace

ErdGraph erd_graph_tables(const session::SchemaInfo& schema) {
  std::vector<std::string> names = schema.tables;
  std::unordered_set<std::string> listed(names.begin(), names.end());
  std::vector<std::string> extra;
  for (const auto& [name, cols] : schema.columns) {
    if (!listed.count(name)) extra.push_back(name);
  }
  std::sort(extra.begin(), extra.end());  // a stable order for the map's extras
  names.insert(names.end(), extra.begin(), extra.end());

  std::vector<ErdTable> tables;
  tables.reserve(names.size());
  for (std::string& name : names) {
    ErdTable t;
    if (const auto* cols = schema.table_columns(name)) {
      t.columns.reserve(cols->size());
      for (const auto& c : *cols) t.columns.push_back(erd_column(c));
    }
    // Moved only after the column lookup above, which still needs the name.
    t.name = std::move(name);
    tables.push_back(std::move(t));
  }
  std::vector<session::ForeignKeyInfo> keys;
  for (const auto& fk : schema.foreign_keys) {
    // An empty schema counts as the loaded database. Other schemas are left out because keys are
    // matched by table name alone and could hit a local table of the same name.
    if (fk.ref_schema.empty() || ascii_eq_ignore_case(fk.ref_schema, schema.database)) {
      keys.push_back(fk);
    }
  }
  ErdGraph g = erd_graph_relations(schema.database, std::move(tables), keys);
  g.dialect = schema.dialect;
  return g;
}

ErdGraph erd_graph_relations(std::string database, std::vector<ErdTable> tables,
                             const std::vector<session::ForeignKeyInfo>& keys) {
  ErdGraph g;
  g.database = std::move(database);
  g.tables = std::move(tables);
  g.index.reserve(g.tables.size());
  for (size_t i = 0; i < g.tables.size(); ++i) g.index[g.tables[i].name] = i;
  for (const auto& fk : keys) {
    auto child = g.index.find(fk.table);
    auto parent = g.index.find(fk.ref_table);
    if (child == g.index.end() || parent == g.index.end()) continue;
    ErdTable& t = g.tables[child->second];
    ErdRelation r;
    for (const std::string& name : fk.columns) {
      // One nullable column makes the whole relationship nullable. A name that isn't found is
      // skipped, but the relationship is still added.
      if (ErdColumn* c = find_column(t, name)) {
        c->foreign_key = true;
        r.nullable = r.nullable || c->nullable;
      }
    }
    r.one_to_one = one_to_one(t, fk.columns);
    r.name = fk.name;
    r.columns = fk.columns;
    r.ref_columns = fk.ref_columns;
    r.on_update = fk.on_update;
    r.on_delete = fk.on_delete;
    r.from = child->second;
    r.to = parent->second;
    g.relations.push_back(std::move(r));
  }
  return g;
}

std::optional<size_t> table_index_by_name(const ErdGraph& graph, std::string_view name) {
  auto it = graph.index.find(std::string(name));
  if (it == graph.index.end()) return std::nullopt;
  return it->second;
}

std::vector<std::vector<size_t>> table_neighbours(const ErdGraph& graph) {
  std::vector<std::vector<size_t>> out(graph.tables.size());
  for (const ErdRelation& r : graph.relations) {
    if (r.from == r.to || r.from >= out.size() || r.to >= out.size()) continue;
    out[r.from].push_back(r.to);
    out[r.to].push_back(r.from);
  }
  for (auto& list : out) {
    std::sort(list.begin(), list.end());
    // Two keys between the same tables add the same neighbour twice; unique removes only adjacent
    // copies, hence the sort.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

std::unordered_set<size_t> erd_tables_within_hops(const ErdGraph& graph, size_t start,
                                                  size_t depth) {
  const auto neighbours = table_neighbours(graph);
  std::unordered_set<size_t> seen{start};
  std::deque<std::pair<size_t, size_t>> queue{{start, 0}};
  while (!queue.empty()) {
    auto [card, distance] = queue.front();
    queue.pop_front();
    if (distance >= depth || card >= neighbours.size()) continue;
    for (size_t n : neighbours[card]) {
      // Marking a card as it is queued keeps it from being queued twice. Cards leave in order of
      // distance, so each is first reached by its shortest path; depth 0 returns just the start.
      if (seen.insert(n).second) queue.emplace_back(n, distance + 1);
    }
  }
  return seen;
}

bool matches_search(std::string_view name, std::string_view search) {
  std::string_view trimmed = trim_unicode(search);
  if (trimmed.empty()) return true;
  const std::string text = ascii_lower(trimmed);
  const std::string lower = ascii_lower(name);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(", ", at);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + at, end - at);
    // "user, *_log" yields "user", an empty piece and "*_log". The empty one is skipped, as find
    // would match it in every name.
    if (!piece.empty()) {
      const bool hit = piece.find('*') == std::string_view::npos
                           ? lower.find(piece) != std::string::npos
                           : wildcard_match(lower, piece);
      if (hit) return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace quarn::core::erd
