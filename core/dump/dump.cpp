/*
 * Writes a database, or a chosen list of its tables, as a replayable SQL file. write_sql_dump()
 * hands the work to a Dumper, which lists the objects, opens a session of its own for the row
 * reads, fixes that session's output formats and then runs the body steps in file order. Text and
 * rows pass through one buffered sink into a ".partial" file, which takes the target's name only
 * after it was flushed and synced. Tables with a key are read in pages that continue after the
 * last key seen, tables without one by a single streamed SELECT. The shared progress object
 * carries counts out and the stop request in.
 */
#include "core/dump/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/dump/dump_p.h"
#include "core/export/sink.h"
#include "core/export/support.h"
#include "core/export/writer.h"
#include "core/platform/platform.h"
#include "core/sql/dump_text.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::dump {

namespace {

using session::ObjectKind;

// The sink's buffer size, and also the size from which a single write goes past the buffer.
constexpr size_t kBufferBytes = 1 << 20;
// Pause between looks at a run's state, used wherever the dump waits for one.
constexpr auto kPoll = std::chrono::milliseconds(5);

DbError write_error(std::error_code ec) {
  return DbError::other(sql::dump_write_error(ec).message);
}
DbError cancelled() { return DbError::query(std::string(kDumpCancelled)); }

// The file behind a 1 MiB buffer; every byte accepted is counted in the
// progress. The first failure sticks: later writes repeat it.
class DumpSink final : public export_::ByteSink {
 public:
  // Takes over `fd`: the destructor closes it. The buffer is reserved once and write() never lets
  // it exceed that size, so appending doesn't reallocate.
  DumpSink(int fd, DumpProgress& progress) : fd_(fd), progress_(progress) {
    buffer_.reserve(kBufferBytes);
  }
  ~DumpSink() override {
    // Errors can't be reported from here, so a caller that needs to know the content arrived has
    // to call finish() first. After a failure flush() returns at once and the buffered rest is
    // dropped.
    flush();
    ::close(fd_);
  }
  DumpSink(const DumpSink&) = delete;
  DumpSink& operator=(const DumpSink&) = delete;

  Status write(std::string_view bytes) override {
    if (error_) return Failure{sql::dump_write_error(error_).message};
    // With 1,000,000 bytes buffered, another 100,000 would pass 1,048,576, so the buffer is
    // flushed and then holds just the new 100,000. Flushing before a large direct write also keeps
    // the bytes in order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
      if (flush()) return Failure{sql::dump_write_error(error_).message};
      if (bytes.size() >= kBufferBytes) {
        if (write_all(bytes)) return Failure{sql::dump_write_error(error_).message};
        progress_.bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
        return {};
      }
    }
    buffer_.append(bytes);
    // Bytes count once accepted, so the figure can run ahead of what has reached the file by up to
    // one buffer.
    progress_.bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    return {};
  }

  std::error_code flush() {
    if (error_ || buffer_.empty()) return error_;
    // The result is not read here because write_all() leaves any failure in error_, which is
    // returned below.
    write_all(buffer_);
    buffer_.clear();
    return error_;
  }
  // Flushed and forced to disk, so the rename that follows publishes whole
  // content even after a crash.
  std::error_code finish() {
    if (flush()) return error_;
    // Runs only after a flush without error, so an earlier write failure is reported rather than
    // replaced by the result of fsync.
    if (::fsync(fd_) != 0) error_ = std::error_code(errno, std::generic_category());
    return error_;
  }
  std::error_code error() const { return error_; }

 private:
  std::error_code write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      // A signal that interrupts the call is no failure; the same bytes are tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::error_code(errno, std::generic_category());
        return error_;
      }
      // Without this case, a write that takes nothing would keep the loop running forever, as
      // `bytes` would not shrink.
      if (n == 0) {
        error_ = std::make_error_code(std::errc::io_error);
        return error_;
      }
      // write() may take fewer bytes than offered, so the loop goes on with the remainder.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  int fd_;
  DumpProgress& progress_;
  std::string buffer_;
  std::error_code error_;
};

// Tells the columns whose values the server computes. rows() leaves them out of the INSERT
// statements, because a server refuses explicit values for them on replay.
bool is_generated(Driver dialect, const session::ColumnInfo& c) {
  if (dialect == Driver::Postgres) return c.extra == "GENERATED";
  if (dialect == Driver::SqlServer) return c.extra.find("COMPUTED") != std::string::npos;
  // MySQL 8 marks expression defaults DEFAULT_GENERATED; those are written.
  return c.extra.find("VIRTUAL") != std::string::npos ||
         c.extra.find("STORED") != std::string::npos ||
         c.extra.find("PERSISTENT") != std::string::npos;
}

// Views name the relations they read by quoted name; that is the only
// dependency MySQL's catalog gives without information_schema extensions.
std::vector<std::pair<std::string, std::string>> text_dependencies(
    Driver dialect, const std::vector<std::string>& views,
    const std::map<std::string, std::string>& texts) {
  // An edge (v, other) says that v reads other, the direction dependency_order() expects.
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto& v : views) {
    auto it = texts.find(v);
    if (it == texts.end()) continue;
    for (const auto& other : views) {
      if (other == v) continue;
      // The name is looked for in its quoted form, so a view named a is not found inside a longer
      // name such as `abc`.
      if (it->second.find(sql::quote_ident_dialect(dialect, other)) != std::string::npos) {
        edges.emplace_back(v, other);
      }
    }
  }
  return edges;
}

// Does one dump and is then finished: run() fills the members step by step, and later steps rely
// on what earlier ones left there. Chosen tables and a whole database share the same steps and
// differ through whole_ and an empty view list.
class Dumper {
 public:
  Dumper(session::SessionCorePtr core, std::string database, SqlDumpOptions options,
         DumpProgress& progress)
      : core_(std::move(core)),
        dialect_(core_->driver()),
        database_(std::move(database)),
        options_(options),
        progress_(progress) {}

  Expected<DumpSummary, DbError> run(const std::filesystem::path& path,
                                     std::optional<std::vector<std::string>> chosen);

 private:
  Expected<void, DbError> prepare_session();
  Expected<void, DbError> body(DumpSink& sink);
  Expected<void, DbError> write(std::string_view text);
  // The steps of the body, in the order the file holds them.
  Expected<void, DbError> read_views_in_order();
  Expected<void, DbError> read_postgres_objects();
  Expected<void, DbError> write_postgres_drops();
  Expected<void, DbError> write_postgres_schemas();
  Expected<void, DbError> write_postgres_sequences_and_types();
  Expected<void, DbError> write_tables();
  Expected<void, DbError> write_views();
  Expected<void, DbError> write_postgres_after_rows();
  Expected<void, DbError> write_footer();
  Expected<void, DbError> table(const std::string& name);
  Expected<void, DbError> rows(const std::string& name, const detail::PgTable* pg);
  Expected<OutcomePtr, DbError> start_page(const std::string& statement, const std::string& table);
  Expected<std::string, DbError> definition(const std::string& name, ObjectKind kind);
  // Looked at before each table and view, while waiting for a page and during the export of rows,
  // so a stop takes effect within a long table too.
  bool stopping() const { return progress_.stop.load(std::memory_order_acquire); }
  void stop_run();
  bool whole_postgres() const { return dialect_ == Driver::Postgres && whole_; }

  // Must stay declared before dialect_: members are initialised in declaration order, and dialect_
  // is read from core_, as the constructor's parameter has been moved from by then.
  session::SessionCorePtr core_;
  const Driver dialect_;
  const std::string database_;
  const SqlDumpOptions options_;
  DumpProgress& progress_;

  std::vector<std::string> tables_, views_;
  // True when no table list was given. Views, and the sequences written ahead of the types, belong
  // to such dumps only.
  bool whole_ = false;
  session::SchemaInfoPtr schema_;
  session::SessionPtr session_;
  // Points at the sink only while body() runs; write() and rows() use it without a check and must
  // not be called outside that time.
  DumpSink* sink_ = nullptr;
  // Filled by read_views_in_order() before anything looks at it: the texts serve first to find
  // dependencies and later as the statements written.
  std::map<std::string, std::string> view_texts_;
  std::set<std::string> materialized_;
  // Has an entry for each dumped table on PostgreSQL and stays empty on other servers, which is
  // how table() tells the two ways of writing a table apart.
  std::map<std::string, detail::PgTable> pg_;
  detail::PgTypes pg_types_;
};

Expected<void, DbError> Dumper::write(std::string_view text) {
  if (auto st = sink_->write(text); !st) return Failure{write_error(sink_->error())};
  return {};
}

// Stops the statement on the server and waits, boundedly, for the run to
// end, so nothing of the dump's is still at work once it has returned.
void Dumper::stop_run() {
  // run() calls this through its Release guard however the dump ends, so it has to cope with a
  // session that has nothing running.
  if (!session_) return;
  Task<void> cancel = session::stop_session_run(session_);
  // One deadline covers both waits: if the cancel takes 4 seconds, the run has about 6 left to
  // end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if (cancel.valid()) cancel.wait_for(std::chrono::seconds(10));
  if (RunStatePtr run = session_->current_run()) {
    while (!run->is_done() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kPoll);
    }
  }
}

Expected<std::string, DbError> Dumper::definition(const std::string& name, ObjectKind kind) {
  return session::object_definition(*core_, sql::table_ref_of_label(dialect_, database_, name),
                                    kind);
}

// The session reads in a fixed time zone and text forms, whatever the
// server's defaults, so that the file replays to the same values.
Expected<void, DbError> Dumper::prepare_session() {
  std::vector<std::string> settings;
  if (dialect_ == Driver::MySQL) {
    settings = {"SET time_zone = '+00:00'"};
  } else if (dialect_ == Driver::Postgres) {
    // DateStyle and IntervalStyle settle how dates and intervals are spelled, and the extra float
    // digits let floating-point values read back as the same number.
    settings = {"SET DateStyle = 'ISO, MDY'", "SET IntervalStyle = 'postgres'",
                "SET extra_float_digits = 3"};
  }
  // SQL Server has no settings in this list, so no run is started for it.
  if (settings.empty()) return {};
  RunOptions ro;
  ro.stop_on_error = true;
  ro.confirmed = true;  // session settings only
  RunStatePtr run =
      session::spawn_session_run(session_, settings, ro, {}, session::RunHistory::Unrecorded);
  while (!run->is_done()) std::this_thread::sleep_for(kPoll);
  // Either message ends the dump before a file is opened. Going on would write values in the
  // server's own formats, which might replay differently.
  if (auto e = first_outcome_error(*run)) return Failure{DbError::query(*e)};
  if (auto note = run_note(*run)) return Failure{DbError::query(*note)};
  return {};
}

// The order matters: everything that can fail without touching the disk comes first, then the
// partial file is written, closed and renamed. On any failure a file already at `path` keeps its
// old content.
Expected<DumpSummary, DbError> Dumper::run(const std::filesystem::path& path,
                                           std::optional<std::vector<std::string>> chosen) {
  auto objects = session::list_schema_objects(*core_, database_);
  if (!objects) return Failure{objects.error()};
  if (chosen) {
    tables_ = std::move(*chosen);
  } else {
    whole_ = true;
    for (const auto& t : objects->tables) {
      if (t.kind == ObjectKind::Table) tables_.push_back(t.name);
      // Views are collected only when structure is wanted, so later steps can take a non-empty
      // views_ to mean that their definitions are needed.
      if (t.kind == ObjectKind::View && options_.structure) {
        views_.push_back(t.name);
        if (t.engine == "materialized") materialized_.insert(t.name);
      }
    }
  }
  // Set before the slower reads, so a watcher sees the full number of objects from early on.
  // `done` grows by one per table and per view towards it.
  progress_.total.store(tables_.size() + views_.size(), std::memory_order_release);

  auto schema = session::load_table_columns_and_keys(*core_, database_, true);
  if (!schema) return Failure{schema.error()};
  schema_ = *schema;

  auto session = session::open_session(core_, database_);
  if (!session) return Failure{session.error()};
  session_ = *session;
  // However the dump ends, its session goes with it.
  struct Release {
    // Set up right after the session opens, so that each return below, whether success or failure,
    // stops what is still running and lets the session go.
    Dumper& d;
    ~Release() {
      d.stop_run();
      d.session_.reset();
    }
  } release{*this};
  if (auto st = prepare_session(); !st) return Failure{st.error()};

  std::filesystem::path partial = path;
  // "out.sql" is written as "out.sql.partial" in the same directory, so the final rename stays
  // within one file system.
  partial += ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failure{write_error(std::error_code(errno, std::generic_category()))};

  // The lambda bounds the sink's life: its destructor has closed the file before the rename or the
  // removal below.
  Expected<void, DbError> done = [&]() -> Expected<void, DbError> {
    DumpSink sink(fd, progress_);
    sink_ = &sink;
    auto st = body(sink);
    if (st) {
      // The file is synced only after a complete body; a failed one is removed anyway.
      if (auto ec = sink.finish()) st = Failure{write_error(ec)};
    }
    sink_ = nullptr;
    return st;
  }();
  if (!done) {
    // A failed removal is ignored so that the caller gets the error that ended the dump.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return Failure{done.error()};
  }
  if (auto ec = platform::rename_replace(partial, path)) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return Failure{write_error(ec)};
  }
  DumpSummary summary;
  summary.path = path;
  summary.tables = tables_.size();
  summary.views = views_.size();
  summary.rows = progress_.rows.load(std::memory_order_acquire);
  summary.bytes = progress_.bytes.load(std::memory_order_acquire);
  return summary;
}

Expected<void, DbError> Dumper::body(DumpSink& sink) {
  (void)sink;
  // The header counts the views before they are sorted, which changes their order but not their
  // number.
  if (auto st =
          write(sql::dump_header(dialect_, database_, dump_contents_text(tables_, views_.size())));
      !st)
    return st;
  if (dialect_ == Driver::MySQL) {
    // TIMESTAMP values are written as read: in UTC.
    if (auto st = write("SET @OLD_TIME_ZONE = @@TIME_ZONE, TIME_ZONE = '+00:00';\n\n"); !st)
      return st;
  }
  // Each PostgreSQL step tests the dialect itself and does nothing elsewhere, so one list serves
  // all servers. The first failure ends the body before the footer, so the closing "Dump
  // completed" line appears only after each step has succeeded.
  for (auto step :
       {&Dumper::read_views_in_order, &Dumper::read_postgres_objects, &Dumper::write_postgres_drops,
        &Dumper::write_postgres_schemas, &Dumper::write_postgres_sequences_and_types,
        &Dumper::write_tables, &Dumper::write_views, &Dumper::write_postgres_after_rows}) {
    if (auto st = (this->*step)(); !st) return st;
  }
  return write_footer();
}

Expected<void, DbError> Dumper::read_views_in_order() {
  // Views are created after what they read, one another included.
  if (options_.structure && !views_.empty()) {
    for (const auto& v : views_) {
      auto text = definition(v, ObjectKind::View);
      if (!text) return Failure{text.error()};
      view_texts_[v] = std::move(*text);
    }
  }
  std::vector<std::pair<std::string, std::string>> edges;
  // A whole PostgreSQL dump asks the catalog for dependencies. The other case searches the
  // definitions read just above, which is why they are loaded before the ordering.
  if (dialect_ == Driver::Postgres && whole_ && options_.structure) {
    auto deps = detail::postgres_dependencies(*core_, database_);
    if (!deps) return Failure{deps.error()};
    edges = std::move(*deps);
  } else if (!views_.empty()) {
    edges = text_dependencies(dialect_, views_, view_texts_);
  }
  // From here on views_ is in creation order; the drops walk it backwards.
  views_ = dependency_order(views_, edges);
  return {};
}

// Reads all tables and types before anything is dropped or created, because the schema step needs
// the schemas named by both.
Expected<void, DbError> Dumper::read_postgres_objects() {
  if (dialect_ == Driver::Postgres) {
    for (const auto& t : tables_) {
      // A whole dump writes the free sequences once, before every table.
      auto pg = detail::read_postgres_table(*core_, database_, t, !whole_);
      if (!pg) return Failure{pg.error()};
      pg_.emplace(t, std::move(*pg));
    }
    auto types = detail::read_postgres_types(*core_, database_, whole_ ? nullptr : &tables_);
    if (!types) return Failure{types.error()};
    pg_types_ = std::move(*types);
  }
  return {};
}

Expected<void, DbError> Dumper::write_postgres_drops() {
  if (dialect_ == Driver::Postgres && options_.structure && options_.drop) {
    // PostgreSQL refuses to drop what another object needs, so a replay over
    // an existing copy drops dependents first: the views, those that read
    // others before them, then the tables in one statement, which foreign
    // keys among them, cycles included, don't hold up. Without CASCADE, what
    // the dump doesn't make again (a view or a foreign key of another
    // table) stops the replay instead of going silently.
    std::string drops;
    // If b reads a, views_ holds a before b, so walking backwards drops b first. Materialized
    // views need a DROP statement of their own kind.
    for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
      drops += materialized_.count(*it) ? "DROP MATERIALIZED VIEW IF EXISTS " +
                                              sql::quote_object_name(dialect_, *it) + ";\n"
                                        : sql::drop_object_sql(dialect_, *it, true);
    }
    std::string tables;
    for (const auto& t : tables_) {
      tables += (tables.empty() ? "" : ", ") + sql::quote_object_name(dialect_, t);
    }
    // With no tables, the statement is left out, as a DROP TABLE without names is a syntax error.
    if (!tables.empty()) drops += "DROP TABLE IF EXISTS " + tables + ";\n";
    if (!drops.empty()) {
      if (auto st = write(drops + "\n"); !st) return st;
    }
  }
  return {};
}

Expected<void, DbError> Dumper::write_postgres_schemas() {
  if (dialect_ == Driver::Postgres && options_.structure) {
    // The schemas of the tables and views, then of what they use.
    std::vector<std::string> wanted;
    for (const auto* list : {&tables_, &views_}) {
      for (const auto& name : *list) {
        auto split = sql::split_schema_name(dialect_, name);
        if (split.schema) wanted.push_back(*split.schema);
      }
    }
    for (const auto& t : tables_) {
      // The lookup finds an existing entry for each table, since read_postgres_objects() has run
      // by now.
      for (const auto& schema : pg_[t].schemas) wanted.push_back(schema);
    }
    for (const auto& schema : pg_types_.schemas) wanted.push_back(schema);
    std::set<std::string> schemas;
    std::string creates;
    for (const auto& schema : wanted) {
      // Names are exact: "Public" is a schema of its own.
      if (schema != "public" && schemas.insert(schema).second) {
        creates +=
            "CREATE SCHEMA IF NOT EXISTS " + sql::quote_ident_dialect(dialect_, schema) + ";\n";
      }
    }
    std::vector<std::string> commented(schemas.begin(), schemas.end());
    // public gets no CREATE, but its comment is still asked for.
    commented.push_back("public");
    auto comments = detail::postgres_schema_comments(*core_, database_, commented);
    if (!comments) return Failure{comments.error()};
    // Comments go after the creates, since a comment can be set only on a schema that exists.
    creates += *comments;
    if (!creates.empty()) {
      if (auto st = write(creates + "\n"); !st) return st;
    }
  }
  return {};
}

Expected<void, DbError> Dumper::write_postgres_sequences_and_types() {
  // Before the types, whose defaults may draw from them.
  if (whole_postgres() && (options_.structure || options_.data) && !pg_types_.sequences.empty()) {
    std::string text = "--\n-- Sequences\n--\n";
    // The two options are independent: a dump of data alone writes the `values` texts without the
    // statements that create the sequences.
    if (options_.structure) {
      for (const auto& s : pg_types_.sequences) text += s;
    }
    if (options_.data) {
      for (const auto& s : pg_types_.values) text += s;
    }
    if (auto st = write(text + "\n"); !st) return st;
  }
  if (dialect_ == Driver::Postgres && options_.structure && !pg_types_.creates.empty()) {
    // A replay over a database that holds these types already keeps them:
    // dropping one would fail on, or take along, what the dump doesn't
    // write (routines, other tables), after its tables were dropped.
    const bool keep = options_.drop;
    std::string text = "--\n-- Types\n--\n";
    for (const auto& c : pg_types_.creates) text += keep ? detail::unless_exists(c) : c;
    // A kept domain may hold a check its rows fail; it is added again
    // after them.
    if (keep) {
      for (const auto& u : pg_types_.unchecked) text += u;
    }
    if (auto st = write(text + "\n"); !st) return st;
  }
  return {};
}

Expected<void, DbError> Dumper::write_tables() {
  for (const auto& t : tables_) {
    // A stop seen here or in write_views() is returned as an error, so run() removes the partial
    // file instead of publishing half a dump.
    if (stopping()) return Failure{cancelled()};
    progress_.set_label(t);
    if (auto st = table(t); !st) return st;
    // Counted after the table's structure and rows are both written, so `done` never includes the
    // table at work.
    progress_.done.fetch_add(1, std::memory_order_acq_rel);
  }
  return {};
}

Expected<void, DbError> Dumper::write_views() {
  for (const auto& v : views_) {
    if (stopping()) return Failure{cancelled()};
    progress_.set_label(v);
    std::string text = "--\n-- View " + v + "\n--\n";
    // On PostgreSQL the views were already dropped ahead of the tables by write_postgres_drops().
    if (options_.drop && dialect_ != Driver::Postgres) {
      text += sql::drop_object_sql(dialect_, v, true);
    }
    text += terminated_definition(view_texts_[v]);
    if (dialect_ == Driver::Postgres) {
      auto comments = detail::postgres_view_comments(*core_, database_, v, materialized_.count(v));
      if (!comments) return Failure{comments.error()};
      text += *comments;
    }
    text += "\n";
    if (auto st = write(text); !st) return st;
    progress_.done.fetch_add(1, std::memory_order_acq_rel);
  }
  return {};
}

Expected<void, DbError> Dumper::write_postgres_after_rows() {
  if (dialect_ == Driver::Postgres && options_.structure) {
    // Foreign keys wait until all rows are in, so tables can load in any order, even when two
    // refer to each other.
    std::string fks;
    for (const auto& t : tables_) {
      for (const auto& fk : pg_[t].foreign_keys) fks += fk;
    }
    if (!fks.empty()) {
      if (auto st = write("--\n-- Foreign keys\n--\n" + fks + "\n"); !st) return st;
    }
    if (!pg_types_.after_rows.empty()) {
      std::string text = "--\n-- Domain checks\n--\n";
      for (const auto& c : pg_types_.after_rows) text += c;
      if (auto st = write(text + "\n"); !st) return st;
    }
  }
  return {};
}

Expected<void, DbError> Dumper::write_footer() {
  std::string footer;
  switch (dialect_) {
    case Driver::MySQL:
      // Puts back the session settings of whoever replays the file. body() saves @OLD_TIME_ZONE
      // itself; the other three @OLD_ variables have to be set by the header text.
      footer =
          "\nSET FOREIGN_KEY_CHECKS = @OLD_FOREIGN_KEY_CHECKS;\n"
          "SET UNIQUE_CHECKS = @OLD_UNIQUE_CHECKS;\n"
          "SET SQL_MODE = @OLD_SQL_MODE;\n"
          "SET TIME_ZONE = @OLD_TIME_ZONE;\n"
          "\n-- Dump completed\n";
      break;
    case Driver::SqlServer:
    case Driver::Postgres:
      footer = "\n-- Dump completed\n";
      break;
  }
  return write(footer);
}

Expected<void, DbError> Dumper::table(const std::string& name) {
  if (auto st = write("--\n-- Table " + name + "\n--\n"); !st) return st;
  const detail::PgTable* pg = nullptr;
  if (auto it = pg_.find(name); it != pg_.end()) pg = &it->second;
  if (options_.structure) {
    std::string text;
    if (options_.drop && dialect_ != Driver::Postgres) {
      text += sql::drop_object_sql(dialect_, name, false);
    }
    // PostgreSQL tables are assembled from the parts read earlier: `before`, the create itself,
    // then `after`. The other servers give one finished definition.
    if (pg) {
      for (const auto& s : pg->before) text += s;
      text += pg->create;
      for (const auto& s : pg->after) text += s;
    } else {
      auto def = definition(name, ObjectKind::Table);
      if (!def) return Failure{def.error()};
      text += terminated_definition(*def);
    }
    if (auto st = write(text + "\n"); !st) return st;
  }
  if (options_.data) {
    if (auto st = rows(name, pg); !st) return st;
    std::string after;
    // What is in `after_rows` goes out only when rows are dumped, and after them.
    if (pg) {
      for (const auto& s : pg->after_rows) after += s;
    }
    if (auto st = write(after + "\n"); !st) return st;
  }
  return {};
}

// Starts the statement and returns as soon as there is an outcome to read, possibly while its rows
// are still arriving. That lets rows() write a large table while it is being received.
Expected<OutcomePtr, DbError> Dumper::start_page(const std::string& statement,
                                                 const std::string& table) {
  RunOptions ro;
  ro.stop_on_error = true;
  RunStatePtr run =
      session::spawn_session_run(session_, {statement}, ro, {}, session::RunHistory::Unrecorded);
  for (;;) {
    OutcomePtr taken;
    for (const auto& o : outcomes_snapshot(*run)) {
      // Prefers the last outcome that has columns, and one without columns only while there is no
      // better: from (none, columns, none) the middle one is taken.
      if (!o->columns.empty() || !taken || taken->columns.empty()) taken = o;
    }
    if (taken) return taken;
    if (run->is_done()) {
      if (auto e = first_outcome_error(*run)) return Failure{DbError::query(table + ": " + *e)};
      if (auto note = run_note(*run)) return Failure{DbError::query(table + ": " + *note)};
      return Failure{DbError::query("No result for " + table)};
    }
    if (stopping()) {
      // The statement is stopped before returning, so the server isn't left working on a query
      // whose rows nobody will read.
      stop_run();
      return Failure{cancelled()};
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// Loops over pages, each bounded by the key of the last row before it rather than by an offset, so
// late pages don't have to skip over the rows already written.
Expected<void, DbError> Dumper::rows(const std::string& name, const detail::PgTable* pg) {
  auto keys =
      session::load_table_structure(*core_, sql::table_ref_of_label(dialect_, database_, name));
  if (!keys) return Failure{keys.error()};
  const std::string ref = sql::quote_object_name(dialect_, name);

  // Collected once for the table; the positions are worked out per page from the names of the
  // result's columns.
  std::vector<std::string> generated;
  if (const auto* cols = schema_->table_columns(name)) {
    for (const auto& c : *cols) {
      if (is_generated(dialect_, c)) generated.push_back(c.name);
    }
  }

  std::optional<std::vector<std::string>> last;
  for (;;) {
    // Without a key there is nothing to continue from, so the whole table is read by one
    // statement.
    const std::string statement =
        keys->empty() ? "SELECT * FROM " + ref
                      : page_statement(dialect_, ref, *keys, last, options_.page_rows);
    auto page = start_page(statement, name);
    if (!page) return Failure{page.error()};
    OutcomePtr outcome = *page;

    export_::ExportRequest request;
    request.format = ExportFormat::Insert;
    request.sql.mode = InsertMode::Insert;
    request.sql.include_database = false;
    request.sql.include_auto_increment = true;
    request.sql.structure = false;
    request.sql.batch = std::max<uint64_t>(options_.rows_per_insert, 1);
    request.table_name = name;
    request.database = database_;
    request.header = true;
    request.dialect = dialect_;
    // PostgreSQL refuses explicit values for an identity column declared GENERATED ALWAYS unless
    // the INSERT overrides it.
    request.override_identity = pg && pg->identity_always;
    if (!generated.empty()) {
      std::vector<size_t> columns;
      // Turns names into the positions to keep: for id, price, total with total generated the list
      // is 0, 1. Without generated columns request.columns is left unset.
      for (size_t c = 0; c < outcome->columns.size(); ++c) {
        if (std::find(generated.begin(), generated.end(), outcome->columns[c].name) ==
            generated.end())
          columns.push_back(c);
      }
      request.columns = std::move(columns);
    }

    // The callback counts rows of this page only, while the progress counts across tables and
    // pages: with a base of 2000, a callback of 500 shows 2500.
    const uint64_t base = progress_.rows.load(std::memory_order_acquire);
    bool stopped = false;
    const bool stream = keys->empty();
    auto result = export_::export_write(*outcome, request, *sink_, [&](uint64_t n) {
      progress_.rows.store(base + n, std::memory_order_release);
      // One SELECT streams the whole of a keyless table: what is written
      // is let go.
      if (stream) release_outcome_rows_before(*outcome, n);
      if (stopping()) {
        stopped = true;
        // Returning false ends the export; `stopped` records that this was a request to stop and
        // not a failure.
        return false;
      }
      return true;
    });
    // Causes are tested before the export's own result: a full disk or a stop also ends the
    // export, and its message would hide the real reason.
    if (sink_->error()) return Failure{write_error(sink_->error())};
    if (stopped) {
      stop_run();
      return Failure{cancelled()};
    }
    // A statement can fail after some rows have arrived. Without this check a table cut short
    // would pass as complete.
    if (auto e = outcome_error(*outcome)) return Failure{DbError::query(name + ": " + *e)};
    if (!result) return Failure{DbError::query(name + ": " + result.error().message)};
    const uint64_t n = *result;
    progress_.rows.store(base + n, std::memory_order_release);

    // A short page is the last one. With 1000 rows a page, 2500 rows take three pages; exactly
    // 2000 also take three, the third being empty.
    if (keys->empty() || n < options_.page_rows) return {};
    std::vector<std::string> next;
    {
      // The lock lives only for this block, so it is gone before the next statement starts.
      OutcomeReadLock lock(*outcome);
      if (lock.rows() == 0) return {};
      const uint64_t row = lock.rows() - 1;
      for (const auto& k : *keys) {
        std::optional<size_t> at;
        for (size_t c = 0; c < outcome->columns.size(); ++c) {
          if (outcome->columns[c].name == k) at = c;
        }
        // Without the value of each key column the next page can't be placed, so the dump fails
        // rather than skip or repeat rows.
        if (!at) return Failure{DbError::query(name + ": key column " + k + " missing")};
        auto stored = lock.stores()[*at].cell(row);
        if (!stored) return {};
        // Stored as ready SQL literals, in key order, which is the form page_statement() puts into
        // its WHERE clause.
        next.push_back(cell_literal(dialect_, outcome->columns[*at], stored));
      }
    }
    last = std::move(next);
  }
}

}  // namespace

std::string dump_contents_text(const std::vector<std::string>& tables, size_t views) {
  // A single table is named, anything else is counted: "table users" for one, "3 tables, 1 view"
  // for a mix.
  if (tables.size() == 1 && views == 0) return "table " + tables.front();
  std::string out = std::to_string(tables.size()) + " " +
                    std::string(count_noun(tables.size(), "table", "tables"));
  if (views > 0) {
    out += ", " + std::to_string(views) + " " + std::string(count_noun(views, "view", "views"));
  }
  return out;
}

std::string terminated_definition(std::string_view text) {
  size_t end = text.size();
  // Trailing white space goes first, so that the tests below see the last real character.
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r' || text[end - 1] == '\f' || text[end - 1] == '\v')) {
    --end;
  }
  std::string out(text.substr(0, end));
  // GO separates batches only on a line of its own, so it must not get a semicolon. Asking for a
  // newline before it keeps a text that merely ends in those letters, such as CARGO, from
  // matching.
  const bool go =
      out.size() >= 3 && out.compare(out.size() - 2, 2, "GO") == 0 && (out[out.size() - 3] == '\n');
  // "SELECT 1;  " becomes "SELECT 1;" and a newline, "SELECT 1" gets the semicolon added.
  if ((!out.empty() && out.back() == ';') || go) return out + "\n";
  return out + ";\n";
}

// Builds one page's SELECT. `keys` must not be empty, as the ORDER BY would have nothing to name;
// rows() handles keyless tables itself. The entries of `last` are inserted as they are and must
// already be SQL literals.
std::string page_statement(Driver dialect, std::string_view table_ref,
                           const std::vector<std::string>& keys,
                           const std::optional<std::vector<std::string>>& last,
                           uint64_t page_rows) {
  std::vector<std::string> q;
  for (const auto& k : keys) q.push_back(sql::quote_ident_dialect(dialect, k));
  std::string extra;
  // No bound is written for the first page, nor when the values don't match the keys in number.
  if (last && last->size() == q.size() && !q.empty()) {
    extra = "WHERE ";
    if (q.size() == 1) {
      extra += q[0] + " > " + (*last)[0];
    } else if (dialect == Driver::SqlServer) {
      // No row values there: a > x OR (a = x AND b > y) ...
      for (size_t i = 0; i < q.size(); ++i) {
        if (i) extra += " OR ";
        extra += "(";
        // Each branch fixes the earlier keys and moves one further: for keys a, b and last values
        // 1, 2 the text is (a > 1) OR (a = 1 AND b > 2), with the names quoted.
        for (size_t j = 0; j < i; ++j) extra += q[j] + " = " + (*last)[j] + " AND ";
        extra += q[i] + " > " + (*last)[i] + ")";
      }
    } else {
      std::string cols, vals;
      for (size_t i = 0; i < q.size(); ++i) {
        if (i) cols += ", ", vals += ", ";
        cols += q[i];
        vals += (*last)[i];
      }
      // MariaDB reads no index range from a row comparison; the bound on
      // the leading column gives it one.
      if (dialect == Driver::MySQL) extra += q[0] + " >= " + (*last)[0] + " AND ";
      // For a, b after 1, 2 this gives (a, b) > (1, 2); MySQL gets a >= 1 AND in front, which
      // excludes no row the comparison would accept.
      extra += "(" + cols + ") > (" + vals + ")";
    }
    extra += "\n";
  }
  // The order must use the same keys in the same sequence as the bound; otherwise the last row of
  // a page would not mark where the next begins.
  extra += "ORDER BY ";
  for (size_t i = 0; i < q.size(); ++i) {
    if (i) extra += ", ";
    extra += q[i];
  }
  return sql::select_rows_sql(dialect, "*", table_ref, extra, page_rows);
}

std::string cell_literal(Driver dialect, const ResultColumn& column,
                         std::optional<std::string_view> stored) {
  if (!stored) return "NULL";
  if (export_::column_holds_bytes(column.kind)) {
    // The hex text starts with a two-character 0x, which SQL Server takes as it is. The bytes 01
    // 02 become X'0102' on MySQL, 0x0102 on SQL Server and '\x0102'::bytea on PostgreSQL.
    const std::string hex = export_::hex_literal(export_::binary_cell_bytes(column, *stored));
    switch (dialect) {
      case Driver::MySQL:
        return "X'" + hex.substr(2) + "'";
      case Driver::SqlServer:
        return hex;
      case Driver::Postgres:
        return "'\\x" + hex.substr(2) + "'::bytea";
    }
  }
  // The kind alone isn't enough: a numeric column's text goes out bare only if it also reads as a
  // plain number, and is quoted otherwise.
  if ((column_kind_is_numeric(column.kind) || column.kind == ColumnKind::Bit) &&
      is_plain_number(*stored))
    return std::string(*stored);
  return sql::sql_literal(dialect, utf8_lossy(*stored));
}

std::vector<std::string> dependency_order(
    const std::vector<std::string>& names,
    const std::vector<std::pair<std::string, std::string>>& edges) {
  std::map<std::string, std::vector<std::string>> needs;
  std::set<std::string> known(names.begin(), names.end());
  for (const auto& [from, to] : edges) {
    // Names outside the list are ignored, as they would otherwise end up in the output, and so is
    // a name that needs itself.
    if (from != to && known.count(from) && known.count(to)) needs[from].push_back(to);
  }
  std::vector<std::string> out;
  std::set<std::string> placed, visiting;
  // Depth first, in list order: what a name needs goes out before it.
  std::function<void(const std::string&)> visit = [&](const std::string& n) {
    // `visiting` holds the names on the current path and breaks cycles: if a and b need each other
    // and a is first, b goes out before a, with b's need of a left unmet. A repeated name is
    // placed once.
    if (placed.count(n) || visiting.count(n)) return;
    visiting.insert(n);
    // The nested calls may add entries to `needs`, but a std::map leaves existing ones in place,
    // so the vector being walked stays valid.
    for (const auto& m : needs[n]) visit(m);
    visiting.erase(n);
    if (placed.insert(n).second) out.push_back(n);
  };
  // Names with no needs between them keep their order: a, b, c with a needing c comes out as c, a,
  // b.
  for (const auto& n : names) visit(n);
  return out;
}

Expected<DumpSummary, DbError> write_sql_dump(session::SessionCorePtr core, std::string database,
                                              std::filesystem::path path,
                                              std::optional<std::vector<std::string>> tables,
                                              SqlDumpOptions options, DumpProgressPtr progress) {
  // The Dumper keeps only a reference, so a caller without a progress object gets one that lives
  // in this parameter until the dump returns.
  if (!progress) progress = std::make_shared<DumpProgress>();
  Dumper dumper(std::move(core), std::move(database), options, *progress);
  return dumper.run(path, std::move(tables));
}

}  // namespace quarn::core::dump
