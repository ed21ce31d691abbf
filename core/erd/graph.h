// The graph of a loaded schema: one card per table with its columns and key
// marks, one relationship per foreign key, and a name-to-card index. A card
// is its index in `tables` everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/session/catalog.h"

namespace quarn::core::erd {

struct ErdColumn {
  std::string name;
  std::string type_text;
  bool nullable = false;
  bool primary_key = false;
  bool foreign_key = false;  // set by the relationship pass
  bool unique = false;
  bool indexed = false;
  bool auto_increment = false;
};

struct ErdTable {
  std::string name;
  std::vector<ErdColumn> columns;
};

struct ErdRelation {
  std::string name;
  std::vector<std::string> columns;      // of the child
  std::vector<std::string> ref_columns;  // of the parent, pairwise
  std::string on_update;
  std::string on_delete;
  size_t from = 0;  // child card
  size_t to = 0;    // parent card
  bool nullable = false;
  bool one_to_one = false;
};

struct ErdGraph {
  std::string database;
  Driver dialect = Driver::MySQL;  // whose labels the card names are
  std::vector<ErdTable> tables;
  std::vector<ErdRelation> relations;
  std::unordered_map<std::string, size_t> index;  // exact names; a later card wins
};

// The cards of the schema (its table list, then tables known only by their
// columns), and the relationships of the keys that stay within the loaded
// database.
ErdGraph erd_graph_tables(const session::SchemaInfo& schema);
// The graph of the given cards and keys; marks the child columns of every key
// whose two tables are cards.
ErdGraph erd_graph_relations(std::string database, std::vector<ErdTable> tables,
                             const std::vector<session::ForeignKeyInfo>& keys);

// The cards an export covers; none: every card.
using ErdScope = std::optional<std::unordered_set<size_t>>;

std::optional<size_t> table_index_by_name(const ErdGraph& graph, std::string_view name);
// Per card, the cards joined to it, ascending, without itself.
std::vector<std::vector<size_t>> table_neighbours(const ErdGraph& graph);
// The cards within `depth` relationships of `start`, the start included.
std::unordered_set<size_t> erd_tables_within_hops(const ErdGraph& graph, size_t start,
                                                  size_t depth);
// Whether the table name matches the search text: pieces split at commas and
// spaces, any one matching; a piece with "*" is a wildcard pattern.
bool matches_search(std::string_view name, std::string_view search);

}  // namespace quarn::core::erd
