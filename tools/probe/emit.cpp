#include "emit.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/json.h"

namespace quarn::probe {

namespace json = core::json;

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void out_line(std::string_view text) {
  out(text);
  std::fputc('\n', stdout);
}

void out_flush() { std::fflush(stdout); }

namespace {

void emit(const std::function<void(json::Writer&)>& body) {
  json::Writer w(false);
  w.begin_object();
  body(w);
  w.end_object();
  out_line(w.str());
}

void write_connection(json::Writer& w, const core::ConnectionConfig& c) {
  json::Codec<core::ConnectionConfig>::write(w, c);
}

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

template <class Optional>
void write_optional(json::Writer& w, const Optional& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

const char* kind_name(core::ColumnKind k) {
  static const char* names[] = {"integer", "float",    "decimal", "text", "json", "date",
                                "time",    "datetime", "binary",  "bit",  "enum", "spatial"};
  auto i = static_cast<size_t>(k);
  return i < sizeof names / sizeof names[0] ? names[i] : "text";
}

void write_table_info(json::Writer& w, const core::session::TableInfo& t) {
  w.begin_object();
  w.key("name");
  w.string(t.name);
  w.key("schema");
  w.string(t.schema);
  w.key("kind");
  w.string(core::session::object_kind_keyword(t.kind));
  w.key("engine");
  w.string(t.engine);
  w.key("collation");
  w.string(t.collation);
  w.key("comment");
  w.string(t.comment);
  w.key("created");
  w.string(t.created);
  w.key("updated");
  w.string(t.updated);
  w.key("rows");
  w.unsigned_int(t.rows);
  w.key("data_length");
  w.unsigned_int(t.data_length);
  w.key("index_length");
  w.unsigned_int(t.index_length);
  w.key("auto_increment");
  w.unsigned_int(t.auto_increment);
  w.end_object();
}

}  // namespace

int emit_error(const std::string& message) {
  emit([&](json::Writer& w) {
    w.key("error");
    w.string(message);
  });
  return 1;
}

int emit_db_error(const core::DbError& e) {
  emit([&](json::Writer& w) {
    w.key("error");
    w.string(e.text);
    w.key("kind");
    w.unsigned_int(static_cast<uint64_t>(e.kind));
  });
  return 1;
}

void emit_parsed_url(const core::ParsedUrl& url) {
  emit([&](json::Writer& w) {
    w.key("config");
    write_connection(w, url.config);
    w.key("password_length");
    w.unsigned_int(url.password.size());
  });
}

void emit_data_dir(const std::filesystem::path& dir) {
  emit([&](json::Writer& w) {
    w.key("data_dir");
    w.string(dir.string());
  });
}

void emit_notice(const std::string& notice) {
  emit([&](json::Writer& w) {
    w.key("notice");
    w.string(notice);
  });
}

void emit_connection(const core::ConnectionConfig& c) {
  emit([&](json::Writer& w) {
    w.key("connection");
    write_connection(w, c);
  });
}

void emit_saved(const std::string& id) {
  emit([&](json::Writer& w) {
    w.key("saved");
    w.string(id);
  });
}

void emit_count(const char* key, uint64_t n) {
  emit([&](json::Writer& w) {
    w.key(key);
    w.unsigned_int(n);
  });
}

void emit_password_length(std::optional<size_t> length) {
  emit([&](json::Writer& w) {
    w.key("password_length");
    if (length) {
      w.unsigned_int(*length);
    } else {
      w.null();
    }
  });
}

void emit_document(const std::string& text) { out_line(text); }

void emit_connected(const Connected& c) {
  emit([&](json::Writer& w) {
    w.key("connected");
    w.boolean(true);
    w.key("driver");
    w.string(c.driver);
    if (c.server_version) {
      w.key("server_version");
      w.string(*c.server_version);
    }
    if (c.session_id_key) {
      w.key(c.session_id_key);
      w.unsigned_int(c.session_id);
    }
    w.key("database");
    w.string(c.database);
    if (c.tls_cipher) {
      w.key("tls_cipher");
      write_optional(w, *c.tls_cipher);
    }
    if (c.tls) {
      w.key("tls");
      w.boolean(*c.tls);
    }
    w.key("ms");
    w.f64(c.ms);
  });
}

namespace {

// An outcome's line is written straight into one buffer, the same bytes as
// the JSON writer gives: a script of many statements writes one line each,
// and the writer's general paths cost more than the statement's own work.
// Keys and the punctuation around them are fixed texts, copied with the
// value's room made once; plain texts are copied whole.
// Writing through a cursor whose room was made: a fixed text, a count.
template <size_t N>
char* put_lit(char* at, const char (&t)[N]) {
  std::memcpy(at, t, N - 1);
  return at + N - 1;
}
char* put_u64(char* at, uint64_t v) {
  if (v < 10) {
    *at = static_cast<char>('0' + v);
    return at + 1;
  }
  return std::to_chars(at, at + 20, v).ptr;
}
char* put_bool(char* at, bool b) { return b ? put_lit(at, "true") : put_lit(at, "false"); }

class Line {
 public:
  // The buffer of the thread's last line is taken again: a line is written
  // for every statement of a script.
  explicit Line(size_t room) {
    s_.swap(spare());
    if (s_.size() < room) s_.resize(room);
  }
  ~Line() {
    if (s_.size() <= kKeptRoom) s_.swap(spare());
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  // A fixed text: its length is known here, so the copy is a few moves.
  template <size_t N>
  void lit(const char (&t)[N]) {
    done(put_lit(cursor(N - 1), t));
  }
  void put(const char* t, size_t n) {
    room(n);
    std::memcpy(s_.data() + n_, t, n);
    n_ += n;
  }
  void u64(uint64_t v) { done(put_u64(cursor(20), v)); }
  void boolean(bool b) { done(put_bool(cursor(5), b)); }
  // Texts that need no escape (most names and statements) are copied whole.
  void string(std::string_view t) {
    if (json::needs_escape(t)) {
      std::string escaped;
      json::append_escaped(escaped, t);
      put(escaped.data(), escaped.size());
      return;
    }
    room(t.size() + 2);
    char* at = s_.data() + n_;
    at[0] = '"';
    std::memcpy(at + 1, t.data(), t.size());
    at[t.size() + 1] = '"';
    n_ += t.size() + 2;
  }
  // Room for n bytes and where they go: a run of fixed keys and figures is
  // written through the cursor, then handed back with done().
  char* cursor(size_t n) {
    room(n);
    return s_.data() + n_;
  }
  void done(const char* at) { n_ = static_cast<size_t>(at - s_.data()); }
  size_t size() const { return n_; }
  std::string_view since(size_t from) const {
    return std::string_view(s_.data() + from, n_ - from);
  }
  // Gathered with the lines before it, then straight to the C stream, the
  // probe's only one: a write for each look, not for each statement.
  void write_out() const {
    std::string& out = pending_lines();
    out.append(s_.data(), n_);
    if (out.size() >= kKeptRoom) write_pending();
  }
  static std::string& pending_lines() {
    thread_local std::string pending;
    return pending;
  }
  static void write_pending() {
    std::string& out = pending_lines();
    if (out.empty()) return;
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }

 private:
  // A buffer grown for a wide result goes when its line does.
  static constexpr size_t kKeptRoom = 64 * 1024;
  static std::string& spare() {
    thread_local std::string kept;
    return kept;
  }
  void room(size_t n) {
    if (s_.size() - n_ < n) [[unlikely]]
      grow(n);
  }
  [[gnu::noinline]] void grow(size_t n) { s_.resize(std::max(s_.size() * 2, n_ + n)); }
  std::string s_;
  size_t n_ = 0;
};

// The columns' part of a line, as put_head writes it.
void put_columns(Line& line, const std::vector<core::ResultColumn>& columns) {
  line.lit(",\"columns\":[");
  bool first = true;
  for (const auto& c : columns) {
    if (first) {
      line.lit("{\"name\":");
    } else {
      line.lit(",{\"name\":");
    }
    first = false;
    line.string(c.name);
    line.lit(",\"type\":");
    line.string(c.type_name);
    line.lit(",\"kind\":");
    line.string(kind_name(c.kind));
    line.lit(",\"length\":");
    line.u64(c.length);
    line.lit(",\"nullable\":");
    line.boolean(c.nullable);
    line.lit(",\"primary_key\":");
    line.boolean(c.primary_key);
    line.lit(",\"unique\":");
    line.boolean(c.unique);
    line.lit(",\"auto_increment\":");
    line.boolean(c.auto_increment);
    line.lit(",\"table\":");
    line.string(c.table);
    line.lit(",\"org_table\":");
    line.string(c.org_table);
    if (!c.org_schema.empty()) {
      line.lit(",\"org_schema\":");
      line.string(c.org_schema);
    }
    line.lit(",\"org_name\":");
    line.string(c.org_name);
    line.lit(",\"schema\":");
    line.string(c.schema);
    line.lit("}");
  }
  line.lit("]");
}

// The line's start: the outcome's number, its statement and its columns,
// which are fixed from the outcome's start. The object stays open: the rows
// and the end follow. The statements of a script mostly give the columns
// of the one before: their text is kept and copied when they match.
void put_head(Line& line, size_t index, const core::Outcome& o) {
  struct Kept {
    std::vector<core::ResultColumn> columns;
    std::string text;
  };
  thread_local Kept kept;
  line.lit("{\"outcome\":");
  line.u64(index);
  line.lit(",\"sql\":");
  line.string(o.sql);
  if (o.columns.empty()) {
    line.lit(",\"columns\":[]");
    return;
  }
  if (!kept.text.empty() && kept.columns == o.columns) {
    line.put(kept.text.data(), kept.text.size());
    return;
  }
  const size_t from = line.size();
  put_columns(line, o.columns);
  kept.text.assign(line.since(from));
  kept.columns = o.columns;
}

size_t head_room(const core::Outcome& o) { return 64 + o.sql.size() + 256 * o.columns.size(); }

constexpr size_t kFlushAt = 1 << 16;

}  // namespace

OutcomeWriter::OutcomeWriter(size_t index, core::Outcome& o, OutcomeRows rows)
    : index_(index), o_(o), mode_(rows) {
  if (mode_ == OutcomeRows::Print) write_head(false);
  if (!o_.columns.empty() && !o_.finished()) {
    window_ = true;
    core::set_outcome_stream_window(o_, kStreamWindowBytes);
  }
}

OutcomeWriter::~OutcomeWriter() { lift_window(); }

// The line's start, with the columns' origins: while they are still to come
// (they follow the rows) it waits, unless the rows held back for it fill a
// quarter of the window or `now`.
bool OutcomeWriter::write_head(bool now) {
  if (head_written_) return true;
  if (!now && o_.origins_pending.load(std::memory_order_acquire) && !o_.finished() &&
      core::outcome_held_bytes(o_) < kStreamWindowBytes / 4) {
    return false;
  }
  Line head(head_room(o_) + 16);
  {
    // The origins may still be given while the head reads them.
    core::OutcomeReadLock lock(o_);
    put_head(head, index_, o_);
  }
  head.lit(",\"rows\":[");
  head.write_out();
  head_written_ = true;
  return true;
}

// The statement must be able to run to its end once nobody follows it.
void OutcomeWriter::lift_window() {
  if (!window_) return;
  window_ = false;
  core::set_outcome_stream_window(o_, 0);
}

void flush_outcome_lines() { Line::write_pending(); }

void OutcomeWriter::flush_rows() {
  // The line's start goes first.
  Line::write_pending();
  out(buf_);
  buf_.clear();
}

void OutcomeWriter::take_rows() {
  // A statement without a result set has no rows to look at, ever.
  if (o_.columns.empty()) return;
  if (mode_ == OutcomeRows::Print && !write_head(false)) return;
  const core::Clock::time_point now = core::Clock::now();
  const core::Clock::duration gap = now - last_look_;
  last_look_ = now;
  paced_ = {};
  // Rows are counted for readers once they are in place: none new, no lock.
  if (core::outcome_row_count(o_) <= taken_) return;
  uint64_t rows = 0;
  {
    core::OutcomeReadLock lock(o_);
    rows = lock.rows();
    if (rows <= taken_) return;
    if (first_taken_us_ == 0) {
      first_taken_us_ = std::max<uint64_t>(
          1, static_cast<uint64_t>(
                 std::chrono::duration_cast<std::chrono::microseconds>(now - o_.started).count()));
    }
    // A store keeps the running length of its texts: the new rows' bytes
    // are the difference, whatever their number.
    uint64_t bytes = 0;
    for (const auto& store : lock.stores()) bytes += store.end_offset(rows - 1);
    // The statement's pace, measured as the window counts rows.
    const uint64_t came = bytes - taken_bytes_ + 2 * (rows - taken_) * o_.columns.size();
    if (came > 0) {
      paced_ = std::chrono::duration_cast<std::chrono::microseconds>(
          gap * (static_cast<double>(kStreamWindowBytes / 4) / static_cast<double>(came)));
    }
    held_ += came;
    taken_bytes_ = bytes;
  }
  if (mode_ == OutcomeRows::Print) {
    // Written in pieces, each outside the lock: output that is slow to be
    // read holds up this writer, not the statement (up to the window).
    uint64_t r = taken_;
    while (r < rows) {
      {
        core::OutcomeReadLock lock(o_);
        for (; r < rows && buf_.size() < kFlushAt; ++r) {
          if (r > 0) buf_.push_back(',');
          buf_.push_back('[');
          for (size_t c = 0; c < o_.columns.size(); ++c) {
            if (c > 0) buf_.push_back(',');
            auto text = lock.cell_text(r, c);
            if (text) {
              json::append_escaped(buf_, *text);
            } else {
              buf_ += "null";
            }
          }
          buf_.push_back(']');
        }
      }
      flush_rows();
    }
    // The rows go out as they arrive, as a client's quick mode prints them.
    out_flush();
  }
  taken_ = rows;
  // What was written or counted is not read again: its memory goes back
  // for the rows still to come, and a statement held back at the window
  // goes on. It goes in pieces of a quarter of the window: what is taken
  // but kept stays well inside the window, so that the statement is not
  // held back for it, and the chunks given back are taken again for the
  // next rows while the processor still holds them.
  if (held_ >= kStreamWindowBytes / 4) {
    core::release_outcome_rows_before(o_, rows);
    held_ = 0;
  }
}

std::chrono::microseconds OutcomeWriter::next_look() const {
  using std::chrono::microseconds;
  // Rows that trickle in are looked for at the longest wait, the first ones
  // at the shortest.
  if (taken_ == 0) return kShortestLook;
  // Counted rows are only let go of: the statement wakes this writer when it
  // waits at the window, so no look at the rows' pace is needed.
  if (mode_ == OutcomeRows::Count) return kLongestLook;
  if (paced_ == microseconds::zero()) return kLongestLook;
  return std::clamp(paced_, kShortestLook, kLongestLook);
}

void OutcomeWriter::finish() {
  if (mode_ == OutcomeRows::Print && !o_.columns.empty()) write_head(true);
  if (core::outcome_row_count(o_) > taken_) take_rows();
  lift_window();
  // Counting, the whole line goes in one write.
  Line line(mode_ == OutcomeRows::Count ? head_room(o_) + 320 : 320);
  if (mode_ == OutcomeRows::Print) {
    write_head(true);  // a result without columns
    line.lit("]");
  } else {
    put_head(line, index_, o_);
  }
  // The keys and figures around the message and the error, each run of them
  // written through one cursor into room made once.
  char* w = line.cursor(256);
  w = put_lit(w, ",\"state\":");
  // The state's name, written as the fixed text it is.
  switch (o_.current_state()) {
    case core::OutcomeState::Done:
      w = put_lit(w, "\"done\"");
      break;
    case core::OutcomeState::Stopped:
      w = put_lit(w, "\"stopped\"");
      break;
    case core::OutcomeState::Failed:
      w = put_lit(w, "\"failed\"");
      break;
    case core::OutcomeState::Running:
    default:
      w = put_lit(w, "\"running\"");
      break;
  }
  w = put_lit(w, ",\"row_count\":");
  w = put_u64(w, core::outcome_row_count(o_));
  if (mode_ == OutcomeRows::Count) {
    w = put_lit(w, ",\"cell_bytes\":");
    w = put_u64(w, taken_bytes_);
  }
  w = put_lit(w, ",\"affected\":");
  w = put_u64(w, o_.affected.load());
  w = put_lit(w, ",\"last_insert_id\":");
  w = put_u64(w, o_.last_insert_id.load());
  w = put_lit(w, ",\"message\":");
  line.done(w);
  line.string(core::outcome_message_text(o_));
  line.lit(",\"error\":");
  // Only a failed outcome has an error (written before its state).
  std::optional<std::string> error;
  if (o_.current_state() == core::OutcomeState::Failed) error = core::outcome_error(o_);
  if (error) {
    line.string(*error);
  } else {
    line.lit("null");
  }
  w = line.cursor(160);
  w = put_lit(w, ",\"truncated\":");
  w = put_bool(w, o_.truncated.load());
  w = put_lit(w, ",\"first_row_us\":");
  w = put_u64(w, o_.first_row_us.load());
  w = put_lit(w, ",\"first_row_taken_us\":");
  w = put_u64(w, first_taken_us_);
  w = put_lit(w, ",\"total_us\":");
  w = put_u64(w, o_.total_us.load());
  w = put_lit(w, "}\n");
  line.done(w);
  line.write_out();
}

void emit_run_end(const core::RunState& run, const core::HistoryStore& history, const RunEnd& end) {
  const std::vector<core::HistoryEntry> entries = core::history_entries(history);
  for (const auto& e : entries) {
    emit([&](json::Writer& w) {
      w.key("history");
      json::Codec<core::HistoryEntry>::write(w, e);
    });
  }
  emit([&](json::Writer& w) {
    w.key("run");
    w.begin_object();
    w.key("id");
    w.unsigned_int(run.id);
    w.key("done");
    w.boolean(run.is_done());
    w.key("elapsed_us");
    w.unsigned_int(run.elapsed_us.load());
    w.key("note");
    write_optional(w, end.note);
    w.key("stopped");
    w.boolean(end.stopped);
    w.key("database");
    w.string(end.database);
    w.end_object();
  });
}

void emit_objects(const core::session::SchemaObjects& objects) {
  emit([&](json::Writer& w) {
    w.key("database");
    w.string(objects.database);
    w.key("schemas");
    write_strings(w, objects.schemas);
    w.key("tables");
    w.begin_array();
    for (const auto& t : objects.tables) write_table_info(w, t);
    w.end_array();
    w.key("routines");
    w.begin_array();
    for (const auto& r : objects.routines) {
      w.begin_object();
      w.key("name");
      w.string(r.name);
      w.key("schema");
      w.string(r.schema);
      w.key("kind");
      w.string(core::session::object_kind_keyword(r.kind));
      w.key("returns");
      w.string(r.returns);
      w.end_object();
    }
    w.end_array();
    w.key("triggers");
    w.begin_array();
    for (const auto& t : objects.triggers) {
      w.begin_object();
      w.key("name");
      w.string(t.name);
      w.key("schema");
      w.string(t.schema);
      w.key("table");
      w.string(t.table);
      w.key("timing");
      w.string(t.timing);
      w.key("event");
      w.string(t.event);
      w.end_object();
    }
    w.end_array();
    w.key("events");
    w.begin_array();
    for (const auto& e : objects.events) {
      w.begin_object();
      w.key("name");
      w.string(e.name);
      w.key("status");
      w.string(e.status);
      w.end_object();
    }
    w.end_array();
  });
}

void emit_schema(const core::session::SchemaInfo& s) {
  for (const auto& label : s.tables) {
    emit([&](json::Writer& w) {
      w.key("table");
      w.string(label);
      w.key("columns");
      w.begin_array();
      for (const auto& col : *s.table_columns(label)) {
        w.begin_object();
        w.key("name");
        w.string(col.name);
        w.key("column_type");
        w.string(col.column_type);
        w.key("data_type");
        w.string(col.data_type);
        w.key("nullable");
        w.boolean(col.nullable);
        w.key("key");
        w.string(col.key);
        w.key("default");
        write_optional(w, col.default_);
        w.key("extra");
        w.string(col.extra);
        w.key("comment");
        w.string(col.comment);
        w.key("charset");
        w.string(col.charset);
        w.key("collation");
        w.string(col.collation);
        w.end_object();
      }
      w.end_array();
    });
  }
  for (const auto& fk : s.foreign_keys) {
    emit([&](json::Writer& w) {
      w.key("foreign_key");
      w.string(fk.name);
      w.key("table");
      w.string(fk.table);
      w.key("columns");
      write_strings(w, fk.columns);
      w.key("ref_schema");
      w.string(fk.ref_schema);
      w.key("ref_table");
      w.string(fk.ref_table);
      w.key("ref_columns");
      write_strings(w, fk.ref_columns);
      w.key("on_update");
      w.string(fk.on_update);
      w.key("on_delete");
      w.string(fk.on_delete);
    });
  }
  emit([&](json::Writer& w) {
    w.key("database");
    w.string(s.database);
    w.key("tables");
    w.unsigned_int(s.tables.size());
  });
}

void emit_index(const core::session::IndexInfo& i) {
  emit([&](json::Writer& w) {
    w.key("index");
    w.string(i.name);
    w.key("columns");
    write_strings(w, i.columns);
    w.key("index_type");
    w.string(i.index_type);
    // What the server has no comment or figure for is null, not "" or 0.
    w.key("comment");
    if (i.has_comment) {
      w.string(i.comment);
    } else {
      w.null();
    }
    w.key("cardinality");
    if (i.has_cardinality) {
      w.unsigned_int(i.cardinality);
    } else {
      w.null();
    }
    w.key("unique");
    w.boolean(i.unique);
    w.key("primary");
    w.boolean(i.primary);
    w.key("visible");
    w.boolean(i.visible);
  });
}

void emit_row_key(const std::vector<std::string>& columns) {
  emit([&](json::Writer& w) {
    w.key("row_key");
    write_strings(w, columns);
  });
}

void emit_definition(const std::string& text) {
  emit([&](json::Writer& w) {
    w.key("definition");
    w.string(text);
  });
}

void emit_killed(uint64_t id, bool whole) {
  emit([&](json::Writer& w) {
    w.key("killed");
    w.unsigned_int(id);
    w.key("whole");
    w.boolean(whole);
  });
}

void emit_process(const core::session::ProcessRow& r) {
  emit([&](json::Writer& w) {
    w.key("id");
    w.unsigned_int(r.id);
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"user", &r.user},
                                     {"host", &r.host},
                                     {"db", &r.db},
                                     {"command", &r.command}}) {
      w.key(key);
      w.string(*value);
    }
    w.key("time");
    w.unsigned_int(r.time);
    w.key("state");
    w.string(r.state);
    w.key("info");
    w.string(r.info);
  });
}

void emit_counters(const core::session::RawSample& s) {
  emit([&](json::Writer& w) {
    const std::pair<const char*, uint64_t> fields[] = {{"at_ms", s.at_ms},
                                                       {"queries", s.queries},
                                                       {"connections", s.connections},
                                                       {"running", s.running},
                                                       {"slow_queries", s.slow_queries},
                                                       {"bytes_in", s.bytes_in},
                                                       {"bytes_out", s.bytes_out},
                                                       {"read_requests", s.read_requests},
                                                       {"reads", s.reads},
                                                       {"uptime", s.uptime},
                                                       {"com_select", s.com_select},
                                                       {"com_insert", s.com_insert},
                                                       {"com_update", s.com_update},
                                                       {"com_delete", s.com_delete},
                                                       {"max_used", s.max_used}};
    for (const auto& [key, value] : fields) {
      w.key(key);
      w.unsigned_int(value);
    }
  });
}

void emit_statements(const std::vector<std::string>& texts) {
  json::Writer w(false);
  write_strings(w, texts);
  out_line(w.str());
}

void emit_ddl(const nlohmann::ordered_json& record) { out_line(record.dump()); }

void emit_record(const nlohmann::ordered_json& record) { out_line(record.dump()); }

}  // namespace quarn::probe
