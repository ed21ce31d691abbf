// Catalog reads on side connections: one query in a database, the columns
// and keys of a whole database, row counts, object lists and the indexes of
// a table; and the catalog records' own small functions.
#include "core/session/catalog.h"

#include "core/ddl/table_def.h"
#include "core/driver/driver.h"
#include "core/session/catalog_sql.h"
#include "core/session/internal.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::session {

// ---------------------------------------------------------------------------
// Records.

std::string_view object_kind_keyword(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Table:
      return "TABLE";
    case ObjectKind::View:
      return "VIEW";
    case ObjectKind::Procedure:
      return "PROCEDURE";
    case ObjectKind::Function:
      return "FUNCTION";
    case ObjectKind::Trigger:
      return "TRIGGER";
    case ObjectKind::Event:
      return "EVENT";
  }
  // Reached only when kind holds a number outside the enumerators, as each of them returns above.
  return "TABLE";
}

// The lookup is exact, so the label must be spelled as the catalog builder stored it, with the
// schema part where the dialect's labels carry one. The result points into this record: a caller
// has to keep the SchemaInfoPtr alive for as long as it uses the columns.
const std::vector<ColumnInfo>* SchemaInfo::table_columns(std::string_view label) const {
  auto it = columns.find(std::string(label));
  return it == columns.end() ? nullptr : &it->second;
}

bool is_mysql_system_schema(std::string_view name) {
  // The whole name has to match after lowering: "MySQL" is a system schema, "mysql2" is not.
  const std::string lower = unicode_lower(name);
  return lower == "mysql" || lower == "sys" || lower == "information_schema" ||
         lower == "performance_schema";
}

// The answer is a list of known names, so an engine outside it, such as MyISAM or MEMORY, counts
// as one that can't roll back.
bool engine_has_transactions(std::string_view engine) {
  const std::string e = ascii_lower(engine);
  return e.empty() || e == "innodb" || e == "xtradb" || e == "tokudb" || e == "rocksdb" ||
         e == "ndbcluster" || e == "ndb";
}

// ---------------------------------------------------------------------------
// The reads.

namespace {

// The flavor is parsed from the version text on each call. The column reader needs it because
// MariaDB and MySQL report column defaults in different forms.
bool is_mariadb(const SessionCore& core) {
  return ddl::parse_server_flavor(core.server_version).kind == ddl::FlavorKind::MariaDb;
}

// The MySQL catalog reads: prepared statements on one loan, the database a
// parameter.
Expected<std::vector<TextRows>, DbError> mysql_reads(const SessionCore& core,
                                                     std::initializer_list<std::string_view> sqls,
                                                     const std::vector<std::string>& params) {
  auto conn = core.pool().borrow("");
  if (!conn) return Failure{conn.error()};
  std::vector<TextRows> sets;
  for (std::string_view sql : sqls) {
    // The same params go to each text, so all texts of one call need the same number of
    // placeholders: one for the whole-database reads, two for the index read.
    auto rows = (*conn)->query_rows(sql, params);
    if (!rows) return Failure{rows.error()};
    sets.push_back(std::move(*rows));
  }
  // A successful result holds exactly one set per text, in the order given. The callers index into
  // it without checking its size and rely on this.
  return sets;
}

// PostgreSQL reads: one pooled query each in the database.
Expected<std::vector<TextRows>, DbError> postgres_reads(const SessionCore& core,
                                                        const std::string& database,
                                                        const std::vector<std::string>& sqls) {
  std::vector<TextRows> sets;
  for (const std::string& sql : sqls) {
    // The queries run one after another. The first error ends the read and drops the sets gathered
    // so far, so a caller gets either all sets or none.
    auto rows = core.pool().query_rows(database, sql);
    if (!rows) return Failure{rows.error()};
    sets.push_back(std::move(*rows));
  }
  return sets;
}

}  // namespace

// The result is the rows of the query, not a connection. The database the query runs in is the one
// detail::read_database picks for the given name.
Expected<TextRows, DbError> session_conn_for_database(const SessionCore& core,
                                                      std::string_view database,
                                                      std::string_view sql) {
  return core.pool().query_rows(detail::read_database(core, database), sql);
}

// Asks the cache only and sends nothing to the server; load_table_columns_and_keys is the call
// that fills it.
SchemaInfoPtr schema_cache_get(const SessionCore& core, std::string_view database) {
  return core.cached_schema(database);
}

Expected<SchemaInfoPtr, DbError> load_table_columns_and_keys(const SessionCore& core,
                                                             std::string_view database,
                                                             bool force_reload) {
  if (!force_reload) {
    if (auto hit = core.cached_schema(database)) return hit;
  }
  // Taken before the first server read and handed on with the result. Taken after the reads, it
  // could mark rows as newer than they are if the schema changed in between.
  const uint64_t generation = core.schema_generation();
  std::optional<SchemaInfo> info;
  switch (core.driver()) {
    case Driver::MySQL: {
      auto sets = mysql_reads(core,
                              {catalog::mysql_columns_sql(), catalog::mysql_foreign_keys_sql(),
                               catalog::mysql_relation_kinds_sql()},
                              {std::string(database)});
      if (!sets) return Failure{sets.error()};
      // The set numbers follow the order of the texts above: 0 columns, 1 foreign keys, 2 relation
      // kinds. Reordering the texts means changing these too.
      info = catalog::mysql_schema_info(std::string(database), (*sets)[0], (*sets)[1],
                                        is_mariadb(core), &(*sets)[2]);
      break;
    }
    case Driver::SqlServer: {
      auto sets = core.pool().query_result_sets(database, catalog::mssql_columns_and_keys_sql());
      if (!sets) return Failure{sets.error()};
      // Stands in for a result set the batch didn't return, so an absent second set gives a
      // catalog without foreign keys instead of a read past the end.
      static const TextRows kNone;
      info =
          catalog::mssql_schema_info(std::string(database), sets->size() > 0 ? (*sets)[0] : kNone,
                                     sets->size() > 1 ? (*sets)[1] : kNone);
      break;
    }
    case Driver::Postgres: {
      // The database really read may differ from the one asked for. Its name goes into the record,
      // while the cache entry below stays under the requested name.
      const std::string db = detail::postgres_database(core, database);
      auto sets = postgres_reads(
          core, db, {catalog::postgres_columns_sql(), catalog::postgres_foreign_keys_sql()});
      if (!sets) return Failure{sets.error()};
      info = catalog::postgres_schema_info(db, (*sets)[0], (*sets)[1]);
      break;
    }
  }
  // No case matched the driver, so there is nothing to publish or cache.
  if (!info) return Failure{DbError::other("Unknown server kind")};
  SchemaInfoPtr shared = std::make_shared<const SchemaInfo>(std::move(*info));
  // The key is the name the caller passed, since the lookup at the top uses that same name. A
  // forced reload also ends here, so its result is offered to the cache too.
  core.cache_schema_since(database, shared, generation);
  return shared;
}

Expected<SchemaInfoPtr, DbError> load_catalog_with_table(const SessionCore& core,
                                                         const TableRef& table) {
  // The catalog knows a table by its label.
  const std::string label = sql::table_ref_label(core.driver(), table);
  // A cached catalog can be older than the table, so a label it doesn't know leads to one forced
  // reload. If the label is still unknown after that, the call succeeds all the same, and the
  // caller has to handle a null from table_columns.
  auto cached = load_table_columns_and_keys(core, table.database, false);
  // The error test has to come first, because a failed result has no catalog to look into. The
  // failure is returned as it is, without a second try.
  if (!cached || (*cached)->table_columns(label) != nullptr) return cached;
  return load_table_columns_and_keys(core, table.database, true);
}

Expected<uint64_t, DbError> count_rows_exact(const SessionCore& core, const TableRef& table,
                                             std::optional<std::string_view> filter) {
  std::string sql = "SELECT COUNT(*) FROM " + sql::quote_table(core.driver(), table);
  // The filter goes into the statement unchanged, so it must be a condition in the server's own
  // dialect without the WHERE. A filter of "id > 5" adds " WHERE id > 5"; one of blanks alone adds
  // nothing, since a bare WHERE would be a syntax error.
  if (filter && !trim_unicode(*filter).empty()) sql += " WHERE " + std::string(*filter);
  auto rows = session_conn_for_database(core, table.database, sql);
  if (!rows) return Failure{rows.error()};
  return text_rows_cell_u64(*rows, 0, 0);
}

Expected<SchemaObjects, DbError> list_schema_objects(const SessionCore& core,
                                                     std::string_view database) {
  switch (core.driver()) {
    case Driver::MySQL: {
      auto sets = mysql_reads(core,
                              {catalog::mysql_tables_sql(), catalog::mysql_routines_sql(),
                               catalog::mysql_triggers_sql(), catalog::mysql_events_sql()},
                              {std::string(database)});
      if (!sets) return Failure{sets.error()};
      return catalog::mysql_schema_objects(std::string(database), (*sets)[0], (*sets)[1],
                                           (*sets)[2], (*sets)[3]);
    }
    case Driver::SqlServer: {
      auto sets = core.pool().query_result_sets(database, catalog::mssql_objects_sql());
      if (!sets) return Failure{sets.error()};
      // All sets go over together, because the reader itself copes with a batch that returned
      // fewer than four.
      return catalog::mssql_schema_objects(std::string(database), *sets);
    }
    case Driver::Postgres: {
      const std::string db = detail::postgres_database(core, database);
      auto sets =
          postgres_reads(core, db,
                         {catalog::postgres_tables_sql(), catalog::postgres_routines_sql(),
                          catalog::postgres_triggers_sql(), catalog::postgres_schemas_sql()});
      if (!sets) return Failure{sets.error()};
      return catalog::postgres_schema_objects(db, (*sets)[0], (*sets)[1], (*sets)[2], (*sets)[3]);
    }
  }
  return Failure{DbError::other("Unknown server kind")};
}

Expected<std::vector<IndexInfo>, DbError> load_table_indexes(const SessionCore& core,
                                                             const TableRef& table) {
  switch (core.driver()) {
    case Driver::MySQL: {
      // Kept in a named string because mysql_reads takes views, and the text they point at has to
      // live until the call returns.
      const std::string sql = catalog::mysql_indexes_sql(core.server_version);
      // The order of the two values follows the placeholders: TABLE_SCHEMA first, then TABLE_NAME.
      auto sets = mysql_reads(core, {sql}, {table.database, table.name});
      if (!sets) return Failure{sets.error()};
      return catalog::mysql_indexes((*sets)[0]);
    }
    case Driver::SqlServer: {
      auto rows = core.pool().query_rows(table.database, catalog::mssql_indexes_sql(table));
      if (!rows) return Failure{rows.error()};
      return catalog::mssql_indexes(*rows);
    }
    case Driver::Postgres: {
      auto rows = core.pool().query_rows(detail::postgres_database(core, table.database),
                                         catalog::postgres_indexes_sql(table));
      if (!rows) return Failure{rows.error()};
      return catalog::postgres_indexes(*rows);
    }
  }
  return Failure{DbError::other("Unknown server kind")};
}

Expected<std::vector<std::string>, DbError> load_table_structure(const SessionCore& core,
                                                                 const TableRef& table) {
  // Despite the name, the result is the list of row key columns. The indexes are read first, since
  // a primary key among them settles the answer without loading the catalog.
  auto indexes = load_table_indexes(core, table);
  if (!indexes) return Failure{indexes.error()};
  for (const auto& i : *indexes) {
    if (i.primary) return i.columns;
  }
  auto schema = load_catalog_with_table(core, table);
  if (!schema) return Failure{schema.error()};
  // The column list may be null here when even a reload didn't find the table; row_key_columns
  // then returns an empty list. The pointer stays valid for the call because schema still holds
  // the catalog.
  return catalog::row_key_columns(
      *indexes, (*schema)->table_columns(sql::table_ref_label(core.driver(), table)));
}

}  // namespace quarn::core::session
