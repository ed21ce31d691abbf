// Catalog reads through a session core: objects, columns and foreign keys,
// indexes and the row key, and definitions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/text.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

// Compares the word with the keyword the session core itself gives for each kind, ignoring ASCII
// case, so "VIEW" and "view" both pick View. A word that matches none gives nullopt. A new
// ObjectKind can be asked for here only once it is in this list.
std::optional<core::session::ObjectKind> object_kind_of(std::string_view word) {
  for (core::session::ObjectKind k :
       {core::session::ObjectKind::Table, core::session::ObjectKind::View,
        core::session::ObjectKind::Procedure, core::session::ObjectKind::Function,
        core::session::ObjectKind::Trigger, core::session::ObjectKind::Event}) {
    if (core::ascii_eq_ignore_case(word, core::session::object_kind_keyword(k))) return k;
  }
  return std::nullopt;
}

}  // namespace

// objects URL [DATABASE]
int cmd_objects(const Args& a) {
  if (a.empty() || a.size() > 2) return emit_error("usage: objects URL [DATABASE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  // The second word wins over the database in the URL, and a URL alone falls back to its own.
  auto objects = core::session::list_schema_objects(*c, a.size() > 1 ? a[1] : url->config.database);
  // Closed before the result is looked at, so a failed read closes the session as well.
  core::session::close_session(*c);
  if (!objects) return emit_db_error(objects.error());
  emit_objects(*objects);
  return 0;
}

// columns URL [DATABASE]: one line per table, then one per foreign key.
int cmd_columns(const Args& a) {
  if (a.empty() || a.size() > 2) return emit_error("usage: columns URL [DATABASE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  // The Expected holds a pointer-like handle to the schema, hence the two dereferences when it is
  // emitted.
  auto schema = core::session::load_table_columns_and_keys(
      *c, a.size() > 1 ? a[1] : url->config.database, false);
  core::session::close_session(*c);
  if (!schema) return emit_db_error(schema.error());
  emit_schema(**schema);
  return 0;
}

// indexes URL DATABASE TABLE: one line per index, then the row key.
int cmd_indexes(const Args& a) {
  if (a.size() != 3) return emit_error("usage: indexes URL DATABASE TABLE");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  // TABLE is a label as the sidebar shows it.
  const core::TableRef table = core::sql::table_ref_of_label(c->driver(), a[1], a[2]);
  auto indexes = core::session::load_table_indexes(*c, table);
  // The key is read only once the indexes were. Otherwise the first error is wrapped in the same
  // Expected type, which gives both branches of the conditional one type and spares a second
  // query.
  auto key =
      indexes
          ? core::session::load_table_structure(*c, table)
          : core::Expected<std::vector<std::string>, core::DbError>(core::Failure{indexes.error()});
  core::session::close_session(*c);
  if (!indexes) return emit_db_error(indexes.error());
  for (const auto& i : *indexes) emit_index(i);
  // The index lines are already out by now, so a failure of the key read alone still leaves them
  // in the output, followed by the error.
  if (!key) return emit_db_error(key.error());
  emit_row_key(*key);
  return 0;
}

// definition URL DATABASE NAME KIND
int cmd_definition(const Args& a) {
  const char* usage =
      "usage: definition URL DATABASE NAME table|view|procedure|function|trigger|event";
  if (a.size() != 4) return emit_error(usage);
  // The kind is checked before the URL, so a mistyped word gives the usage text without opening a
  // connection.
  auto kind = object_kind_of(a[3]);
  if (!kind) return emit_error(usage);
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto text = core::session::object_definition(
      *c, core::sql::table_ref_of_label(c->driver(), a[1], a[2]), *kind);
  core::session::close_session(*c);
  if (!text) return emit_db_error(text.error());
  emit_definition(*text);
  return 0;
}

}  // namespace quarn::probe
