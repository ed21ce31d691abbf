// The read-only catalog snapshot that completion, the join writers and the
// join builder read: the tables, columns and foreign keys of one database.
// Built once (from the session's catalog read) and shared; never changed
// afterwards, so readers take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::core::complete {

// What a catalog label names besides a plain table; completion labels each
// kind with its own word.
enum class RelationKind : uint8_t {
  Table = 0,
  View = 1,
  MaterializedView = 2,
  ForeignTable = 3,
  Sequence = 4,
};

struct SchemaColumn {
  std::string name;
  std::string type;  // the type as the catalog writes it
  std::string key;   // "PRI" for the primary key, another text for other keys, empty outside keys

  bool operator==(const SchemaColumn&) const = default;
};

struct SchemaForeignKey {
  std::string name;
  std::string table;  // label of the table that holds the key
  std::vector<std::string> columns;
  std::string schema;  // of the referenced table; may be empty
  std::string referenced_table;
  std::vector<std::string> referenced_columns;  // pairwise with columns
  std::string on_update;
  std::string on_delete;

  bool operator==(const SchemaForeignKey&) const = default;
};

// Lookups by string_view without building a key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Lookups derived from a snapshot's names, so that a keystroke does not walk
// every column of a large catalog. Places are positions in `tables` and in
// the table's column list, each list in catalog order.
struct SchemaNameIndex {
  using Place = std::pair<uint32_t, uint32_t>;         // (table, column)
  TextMap<std::vector<uint32_t>> tables_by_form;       // table_name_forms, first
  TextMap<std::vector<uint32_t>> tables_by_bare_form;  // table_name_forms, second
  TextMap<std::vector<Place>> columns_by_stem;         // fk_column_stem
  TextMap<std::vector<Place>> columns_by_bare_stem;    // the stem without "_"
  // Each distinct column name, ASCII-lower-cased, with the place where it
  // first occurs; sorted.
  std::vector<std::pair<std::string, Place>> names;
};

struct SchemaModel {
  std::string database;
  std::vector<std::string> tables;  // labels, in catalog order
  std::vector<SchemaForeignKey> foreign_keys;
  // By exact label, the labels that name something else than a plain table.
  TextMap<RelationKind> kinds;
  // By exact label, each list in the table's column order.
  TextMap<std::vector<SchemaColumn>> columns;
  // Built by index_schema_names from the fields above as they were then; a
  // model changed afterwards is indexed again or left without (null), which
  // every reader handles by walking the catalog instead.
  std::shared_ptr<const SchemaNameIndex> index;
};
using SchemaModelPtr = std::shared_ptr<const SchemaModel>;

// Builds (or rebuilds) the model's name index.
void index_schema_names(SchemaModel& model);

// The columns of the table of exactly that label (byte for byte); empty when
// the snapshot has none. A view into the snapshot.
std::span<const SchemaColumn> schema_table_columns(const SchemaModel& model,
                                                   std::string_view table);

// The foreign keys that reference `table` from the snapshot's own database
// (both compared byte for byte), in list order.
std::vector<const SchemaForeignKey*> foreign_keys_of_table(const SchemaModel& model,
                                                           std::string_view table);

// A foreign key without its schema, for the diagram.
struct DiagramRelation {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string referenced_table;
  std::vector<std::string> referenced_columns;
  std::string on_update;
  std::string on_delete;

  bool operator==(const DiagramRelation&) const = default;
};

// The next foreign key of `rest` that points into `database` (empty schema,
// or equal ignoring ASCII case), as a relation; `rest` is moved on past it.
// None when the list is exhausted.
std::optional<DiagramRelation> own_schema_foreign_keys(std::span<const SchemaForeignKey>& rest,
                                                       std::string_view database);

// The next word of `text` of at least two bytes, lower-cased (full Unicode);
// words are runs of ASCII letters, digits, "_" and Unicode letters and
// digits from U+00AA on. `text` is moved on past it; none at the end.
std::optional<std::string> split_next(std::string_view& text);

// The snapshot of a catalog record of the session layer (anything with
// database, tables, columns by label with name/column_type/key, and foreign
// keys with name/table/columns/ref_schema/ref_table/ref_columns/on_update/
// on_delete, and optionally the relation kinds by label). The session's
// records sit above this layer, so the caller converts once per catalog
// read and keeps the result beside it.
template <class Info>
SchemaModel schema_model_from(const Info& info) {
  SchemaModel m;
  m.database = info.database;
  m.tables = info.tables;
  if constexpr (requires { info.kinds; }) {
    for (const auto& [label, kind] : info.kinds) m.kinds.emplace(label, kind);
  }
  m.columns.reserve(info.columns.size());
  for (const auto& [label, cols] : info.columns) {
    std::vector<SchemaColumn>& out = m.columns[label];
    out.reserve(cols.size());
    for (const auto& c : cols) out.push_back(SchemaColumn{c.name, c.column_type, c.key});
  }
  m.foreign_keys.reserve(info.foreign_keys.size());
  for (const auto& fk : info.foreign_keys) {
    m.foreign_keys.push_back(SchemaForeignKey{fk.name, fk.table, fk.columns, fk.ref_schema,
                                              fk.ref_table, fk.ref_columns, fk.on_update,
                                              fk.on_delete});
  }
  index_schema_names(m);
  return m;
}

}  // namespace quarn::core::complete
