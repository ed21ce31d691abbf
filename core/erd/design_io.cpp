/*
 * Opens or borrows a database session, reads the server's choices or one table's definition
 * through it, or runs a plan of statements, and returns failures as values. A session opened for a
 * read that succeeds goes back in the result, so the caller can hand it to later loads and to the
 * apply, which open none when given one. The apply cuts the plan into single statements and
 * converts the count it gets back.
 */
#include "core/erd/design_io.h"

#include "core/sql/split.h"

namespace quarn::core::erd {

Expected<MetadataLoad, std::string> erd_load_table_def_task(const session::SessionCorePtr& core,
                                                            const std::string& database) {
  auto fresh = session::open_session(core, database);
  if (!fresh) return Failure{fresh.error().text};
  const ddl::ServerFlavor flavour = ddl::parse_server_flavor(core->server_version);
  // No table is named, as only the choices are wanted. The session moves into the result after
  // this read has used it.
  auto read = session::read_table_structure(*fresh, *fresh, database, std::nullopt, flavour);
  if (!read) return Failure{read.error()};
  MetadataLoad out;
  out.flavour = flavour;
  out.metadata = std::move(read->choices);
  out.session = std::move(*fresh);
  return out;
}

TableLoadOutcome erd_designer_load_task(const session::SessionCorePtr& core,
                                        const std::string& database, const std::string& table,
                                        const ddl::ServerFlavor& flavour,
                                        session::SessionPtr designer) {
  TableLoadOutcome out;
  session::SessionPtr use = designer;
  ddl::ServerFlavor f = flavour;
  if (!use) {
    auto fresh = session::open_session(core, database);
    if (!fresh) {
      out.kind = TableLoadOutcome::Kind::LoadError;
      out.error = fresh.error().text;
      return out;
    }
    use = std::move(*fresh);
    f = ddl::parse_server_flavor(core->server_version);
    out.session = use;
  }
  auto read = session::read_table_structure(use, use, database, table, f);
  if (!read) {
    out.kind = TableLoadOutcome::Kind::LoadError;
    out.error = read.error();
    // Only a session opened above is cleared here; a borrowed one was never put in the outcome.
    out.session.reset();
    return out;
  }
  // Taken before the table is checked, so a NotFound outcome still carries the choices.
  out.metadata = std::move(read->choices);
  if (!read->table) {
    out.kind = TableLoadOutcome::Kind::NotFound;
    out.session.reset();
    return out;
  }
  out.kind = TableLoadOutcome::Kind::Loaded;
  out.table = std::move(read->table);
  return out;
}

session::DdlRunResult erd_apply_task(const session::SessionCorePtr& core,
                                     const std::string& database,
                                     std::vector<std::string> statements,
                                     session::SessionPtr designer) {
  session::SessionPtr use = std::move(designer);
  if (!use) {
    auto fresh = session::open_session(core, database);
    if (!fresh) return session::DdlRunResult{0, fresh.error().text};
    use = std::move(*fresh);
  }
  // A planned statement may hold several (a CREATE TABLE with its indexes
  // on PostgreSQL); the count goes back to planned statements, so "2 of 3"
  // means the plan's second.
  std::vector<std::string> pieces;
  std::vector<size_t> owner;
  for (size_t i = 0; i < statements.size(); ++i) {
    auto split = sql::script_statements(statements[i], core->driver());
    // A text that splits into nothing runs whole, so every planned statement owns at least one
    // piece.
    if (split.empty()) {
      pieces.push_back(statements[i]);
      owner.push_back(i);
    }
    for (auto& p : split) {
      pieces.push_back(std::move(p.sql));
      owner.push_back(i);
    }
  }
  session::DdlRunResult r = session::run_ddl_statements(use, std::move(pieces));
  if (!r.error) {
    r.count = statements.size();
  } else if (r.count < owner.size()) {
    // Statements of 2 and 1 pieces give owner {0, 0, 1}. An error at count 1 becomes 0, as the
    // first statement did not finish; at count 2 it becomes 1.
    r.count = owner[r.count];
  } else {
    r.count = statements.size();
  }
  return r;
}

}  // namespace quarn::core::erd
