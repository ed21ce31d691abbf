// export: one statement's result written by the export writer into a file,
// following the result while its rows arrive. The connections document
// keeps the name's other form (IDs instead of a URL).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/export/job.h"
#include "core/export/sink.h"
#include "core/export/text_table.h"
#include "core/export/writer.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

constexpr const char* kUsage =
    "usage: export URL SQL FORMAT [OPTION=VALUE...] FILE, FORMAT one of csv tsv json jsonlines "
    "markdown html xlsx insert update delete table; options: header=0|1 delimiter=C quote=C "
    "crlf=1 bom=1 null=TEXT table=NAME database=NAME include-database=1 auto-increment=0|1 "
    "structure=1 create=SQL batch=N mode=insert|insert_ignore|replace|upsert keys=COL,... "
    "match-all=1 columns=COL,... rows=N,... dialect=mysql|sqlserver|postgres rerun=1 limit=N "
    "(rerun: every row of the statement run again as the export job does)";

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. So
// rows= with nothing after it is refused by parse_count rather than read as no rows.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(',', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// One character of UTF-8 as a code point; none for anything else.
std::optional<char32_t> one_char(const std::string& s) {
  // The first byte tells how many bytes the character takes, and the text must have exactly that
  // length, so "ab" is refused: "a" asks for one byte and there are two. The first byte's payload
  // bits start the code point and each further byte adds six. For é, the bytes C3 A9, C3 & 1F is
  // 3, and 3 << 6 joined with the low bits 29 of A9 gives E9.
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (s.size() != len) return std::nullopt;
  char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// The position of the first column with exactly this name; when a result repeats a name, the later
// columns can't be reached by it.
std::optional<size_t> column_named(const core::Outcome& o, const std::string& name) {
  for (size_t i = 0; i < o.columns.size(); ++i) {
    if (o.columns[i].name == name) return i;
  }
  return std::nullopt;
}

// One entry per option name, so a repeated option keeps its last value, and build_request sees the
// options in the order of their names, not of the command line.
struct Options {
  std::map<std::string, std::string> values;
  bool table = false;  // the text table instead of a writer format
};

// The request from the options; a sentence when one doesn't read.
std::optional<std::string> build_request(const core::Outcome& o, const Options& opts,
                                         core::export_::ExportRequest& r) {
  for (const auto& [k, v] : opts.values) {
    auto flag = [&]() -> std::optional<bool> {
      if (v == "1") return true;
      if (v == "0") return false;
      return std::nullopt;
    };
    auto set_flag = [&](bool& target) -> std::optional<std::string> {
      auto f = flag();
      if (!f) return k + " needs 0 or 1";
      target = *f;
      return std::nullopt;
    };
    std::optional<std::string> problem;
    if (k == "header") {
      problem = set_flag(r.header);
    } else if (k == "bom") {
      problem = set_flag(r.csv.bom);
    } else if (k == "crlf") {
      bool crlf = false;
      problem = set_flag(crlf);
      r.csv.line_ending = crlf ? core::LineEnding::Crlf : core::LineEnding::Lf;
    } else if (k == "delimiter" || k == "quote") {
      auto c = one_char(v);
      if (!c) return k + " needs one character";
      if (k == "delimiter") {
        r.csv.delimiter = *c;
      } else {
        r.csv.quote = *c;
      }
    } else if (k == "null") {
      r.csv.null_text = v;
    } else if (k == "table") {
      r.table_name = v;
    } else if (k == "database") {
      r.database = v;
    } else if (k == "include-database") {
      problem = set_flag(r.sql.include_database);
    } else if (k == "auto-increment") {
      problem = set_flag(r.sql.include_auto_increment);
    } else if (k == "structure") {
      problem = set_flag(r.sql.structure);
    } else if (k == "create") {
      r.create_sql = v;
    } else if (k == "match-all") {
      problem = set_flag(r.match_all_columns);
    } else if (k == "batch") {
      auto n = parse_count(v);
      if (!n) return std::string("batch needs a number");
      r.sql.batch = *n;
    } else if (k == "mode") {
      const std::pair<const char*, core::InsertMode> modes[] = {
          {"insert", core::InsertMode::Insert},
          {"insert_ignore", core::InsertMode::InsertIgnore},
          {"replace", core::InsertMode::Replace},
          {"upsert", core::InsertMode::Upsert}};
      bool known = false;
      for (const auto& [name, m] : modes) {
        if (v == name) {
          r.sql.mode = m;
          known = true;
        }
      }
      if (!known) return std::string("mode needs insert, insert_ignore, replace or upsert");
    } else if (k == "dialect") {
      if (v == "mysql") {
        r.dialect = core::Driver::MySQL;
      } else if (v == "sqlserver") {
        r.dialect = core::Driver::SqlServer;
      } else if (v == "postgres") {
        r.dialect = core::Driver::Postgres;
      } else {
        return std::string("dialect needs mysql, sqlserver or postgres");
      }
    } else if (k == "keys" || k == "columns") {
      // Names become positions in the result, in the order given: with the result's columns id,
      // name, mail, the option columns=mail,id gives 2, 0. One unknown name refuses the whole
      // option.
      std::vector<size_t> list;
      for (const std::string& name : split_commas(v)) {
        auto c = column_named(o, name);
        if (!c) return "The result has no column " + name;
        list.push_back(*c);
      }
      (k == "keys" ? r.key_columns : r.columns) = list;
    } else if (k == "rows") {
      std::vector<uint32_t> rows;
      for (const std::string& n : split_commas(v)) {
        auto i = parse_count(n);
        // Row numbers are kept in 32 bits, so the bound is checked before the cast: 4294967295
        // passes, while 4294967296 would become 0 and is refused.
        if (!i || *i > UINT32_MAX) return std::string("rows needs row numbers from 0");
        rows.push_back(static_cast<uint32_t>(*i));
      }
      r.rows = rows;
    } else {
      return "unknown option " + k;
    }
    if (problem) return problem;
  }
  return std::nullopt;
}

// Takes the position of the spelling as the enum's value, so it holds only while the values count
// from 0 in the order of the spellings. The null pointer carries nothing but the type.
std::optional<core::ExportFormat> format_named(const std::string& name) {
  const auto& info = core::enum_info(static_cast<core::ExportFormat*>(nullptr));
  for (size_t i = 0; i < info.spellings.size(); ++i) {
    if (name == info.spellings[i]) return static_cast<core::ExportFormat>(i);
  }
  return std::nullopt;
}

// The arguments are URL, SQL, format, options and file. Usage and format are checked before
// connecting; most option values are checked later, since keys= and columns= need the result's
// columns.
int export_result(const Args& a) {
  if (a.size() < 4) return emit_error(kUsage);
  const std::string& sql = a[1];
  const std::string& format_name = a[2];
  const std::string& file = a.back();
  Options opts;
  std::optional<core::ExportFormat> format;
  if (format_name == "table") {
    opts.table = true;
  } else if (!(format = format_named(format_name))) {
    return emit_error("unknown format " + format_name + "; " + kUsage);
  }
  // Starts after the format and stops before the last argument, which is the file. Only the first
  // = splits, so create=a=b gives the key create and the value a=b.
  for (size_t i = 3; i + 1 < a.size(); ++i) {
    size_t eq = a[i].find('=');
    if (eq == std::string::npos) return emit_error(kUsage);
    opts.values[a[i].substr(0, eq)] = a[i].substr(eq + 1);
  }
  auto url = probe_url(a[0]);
  if (!url) return 1;
  const core::Driver driver = url->config.driver;
  auto session_core = probe_core(url->config, url->password);
  if (!session_core) return 1;
  if (opts.values.count("rerun") != 0) {
    // The export job's own path: a session of its own, a read-only
    // transaction, the file written while the rows stream.
    std::optional<uint64_t> limit;
    if (auto it = opts.values.find("limit"); it != opts.values.end()) {
      limit = core::export_::parse_row_limit(it->second);
    }
    // build_request refuses names it doesn't know, and it knows neither of these. Without rerun,
    // limit stays in the map and is answered with "unknown option limit".
    opts.values.erase("rerun");
    opts.values.erase("limit");
    core::export_::ExportRequest request;
    request.dialect = driver;
    request.format = format.value_or(core::ExportFormat::Csv);
    // build_request reads the outcome only to turn the names in keys= and columns= into positions;
    // here the request is made before the statement runs.
    const core::Outcome none("", {});
    if (auto problem = build_request(none, opts, request)) return emit_error(*problem);
    core::export_::ExportCounters counters;
    auto written = core::export_::export_all_rows(session_core, std::nullopt, sql, limit, file,
                                                  request, counters);
    int status = 0;
    if (written) {
      emit_count("exported", *written);
    } else {
      status = emit_error(written.error());
    }
    core::session::close_session(*session_core);
    return status;
  }
  auto session = core::session::open_session(session_core);
  if (!session) {
    emit_db_error(session.error());
    core::session::close_session(*session_core);
    return 1;
  }
  core::RunOptions run_options;
  run_options.confirmed = true;
  // The SQL formats name the source table and its key in their first lines.
  run_options.origins_first = true;
  const auto signal = std::make_shared<core::export_::RunSignal>();
  auto run = core::session::spawn_session_run(*session, {sql}, run_options,
                                              core::export_::waker_of(signal));
  // The writer follows the first result while it still receives rows.
  core::OutcomePtr outcome;
  while (!outcome) {
    // Read before the outcomes are looked at, so that a move between the look and the wait already
    // counts as past it. Read after the look, that move would go unnoticed until the next one or
    // the 20 ms limit.
    const uint64_t seen = signal->moves();
    auto outcomes = core::outcomes_snapshot(*run);
    if (!outcomes.empty()) {
      outcome = outcomes.front();
    } else if (run->is_done()) {
      break;
    } else {
      signal->wait_past(seen, std::chrono::milliseconds(20));
    }
  }
  // From here on nothing returns early: the branches only set the status, so that a failed export
  // also waits for the run, drops the console and closes the session.
  int status = 0;
  if (!outcome) {
    status = emit_error(core::run_note(*run).value_or("The statement gave no result"));
  } else {
    core::export_::ExportRequest request;
    request.dialect = driver;
    request.format = format.value_or(core::ExportFormat::Csv);
    if (auto problem = build_request(*outcome, opts, request)) {
      status = emit_error(*problem);
    } else if (opts.table || request.rows) {
      // The text table is measured whole, and chosen rows are positions in
      // the whole result: both wait for the last row.
      while (!outcome->finished()) {
        // The loop's test ran before this count was read, so finished() is asked again; a finish
        // in between could otherwise cost a wait of up to 20 ms.
        const uint64_t seen = signal->moves();
        if (outcome->finished()) break;
        signal->wait_past(seen, std::chrono::milliseconds(20));
      }
      if (auto sink = core::export_::FileSink::open(file); !sink) {
        status = emit_error(sink.error());
      } else {
        core::export_::ExportResult written =
            opts.table ? core::export_::write_result_text_table(*outcome, std::nullopt, **sink)
                       : core::export_::export_write(*outcome, request, **sink, {});
        if (written) {
          // The export counts as done only after the commit. When that fails, the row count
          // becomes a failure that carries it along with the error, and the branch below reports
          // both.
          if (auto st = (*sink)->commit(); !st) {
            written = core::export_::export_failure(*written, st.error());
          }
        }
        if (written) {
          emit_count("exported", *written);
        } else {
          // A failure prints two lines, first the rows written up to then and then the error, and
          // the exit status is 1.
          emit_count("exported", written.error().rows);
          status = emit_error(written.error().message);
        }
      }
    } else {
      // The export job's streaming write: each chunk of rows is let go of
      // once written, so that the result is never held whole.
      core::export_::ExportCounters counters;
      auto written = core::export_::write_export_file(file, *outcome, request, counters, true, {},
                                                      core::export_::follow_wait_of(signal));
      if (written) {
        emit_count("exported", *written);
      } else {
        // This error is a plain message without a row count, so the count comes from the counters
        // handed to the writer.
        emit_count("exported", counters.rows_written.load());
        status = emit_error(written.error());
      }
    }
  }
  // The run may outlast its first outcome or a failed export, and it was started on this session,
  // so the console and the session are kept until it ends.
  while (!run->is_done()) {
    const uint64_t seen = signal->moves();
    if (run->is_done()) break;
    signal->wait_past(seen, std::chrono::milliseconds(20));
  }
  {
    // The block ends the guard before the session pointer is let go of below, since the guard was
    // taken from that session.
    auto guard = (*session)->lock_console();
    (*session)->drop_console(guard);
  }
  session->reset();
  core::session::close_session(*session_core);
  return status;
}

}  // namespace

int cmd_export_result(const Args& a) {
  // IDs name saved connections; a URL names a server to export from.
  if (!a.empty() && a[0].find("://") != std::string::npos) return export_result(a);
  return cmd_export(a);
}

}  // namespace quarn::probe
