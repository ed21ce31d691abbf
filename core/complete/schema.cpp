#include "core/complete/schema.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "core/complete/chars.h"
#include "core/join.h"
#include "core/result.h"
#include "core/text.h"

namespace quarn::core::complete {

void index_schema_names(SchemaModel& model) {
  auto index = std::make_shared<SchemaNameIndex>();
  TextMap<SchemaNameIndex::Place> first_places;
  for (uint32_t t = 0; t < model.tables.size(); ++t) {
    const std::string& table = model.tables[t];
    auto [form, bare_form] = table_name_forms(table);
    index->tables_by_form[form].push_back(t);
    index->tables_by_bare_form[bare_form].push_back(t);
    const auto cols = schema_table_columns(model, table);
    for (uint32_t c = 0; c < cols.size(); ++c) {
      const SchemaNameIndex::Place place{t, c};
      if (first_places.try_emplace(cols[c].name, place).second) {
        index->names.emplace_back(ascii_lower(cols[c].name), place);
      }
      const auto stem = fk_column_stem(cols[c].name);
      if (!stem) continue;
      std::string bare;
      for (char ch : *stem) {
        if (ch != '_') bare += ch;
      }
      index->columns_by_stem[*stem].push_back(place);
      index->columns_by_bare_stem[bare].push_back(place);
    }
  }
  std::sort(index->names.begin(), index->names.end());
  model.index = std::move(index);
}

std::span<const SchemaColumn> schema_table_columns(const SchemaModel& model,
                                                   std::string_view table) {
  auto it = model.columns.find(table);
  if (it == model.columns.end()) return {};
  return it->second;
}

std::vector<const SchemaForeignKey*> foreign_keys_of_table(const SchemaModel& model,
                                                           std::string_view table) {
  std::vector<const SchemaForeignKey*> out;
  for (const SchemaForeignKey& fk : model.foreign_keys) {
    if (fk.referenced_table != table || fk.schema != model.database) continue;
    if (out.empty()) out.reserve(4);
    out.push_back(&fk);
  }
  return out;
}

std::optional<DiagramRelation> own_schema_foreign_keys(std::span<const SchemaForeignKey>& rest,
                                                       std::string_view database) {
  while (!rest.empty()) {
    const SchemaForeignKey& fk = rest.front();
    rest = rest.subspan(1);
    if (fk.schema.empty() || ascii_eq_ignore_case(fk.schema, database)) {
      return DiagramRelation{
          fk.name,      fk.table,    fk.columns, fk.referenced_table, fk.referenced_columns,
          fk.on_update, fk.on_delete};
    }
  }
  return std::nullopt;
}

namespace {

bool is_split_word_char(UChar32 c) {
  if (c < 0x80) return is_ascii_alnum(c) || c == '_';
  return c >= 0xAA && is_unicode_alnum(c);
}

}  // namespace

std::optional<std::string> split_next(std::string_view& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    // Skip separators.
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!is_split_word_char(c)) continue;
    int32_t end = i;
    while (end < n) {
      int32_t j = end;
      U8_NEXT(s, j, n, c);
      if (!is_split_word_char(c)) break;
      end = j;
    }
    i = end;
    if (end - start >= 2) {
      std::string word =
          unicode_lower(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      text = text.substr(static_cast<size_t>(end));
      return word;
    }
  }
  text = {};
  return std::nullopt;
}

}  // namespace quarn::core::complete
