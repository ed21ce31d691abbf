// The probe's one writer of standard output: every result is one JSON object
// a line, written here, so that each record has one form whichever command
// prints it. The connections document is the only other output, as the core
// writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/history.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/server_read.h"
#include "core/session/session.h"
#include "core/url.h"

namespace quarn::probe {

// Standard output is written through the C stream only: no iostreams, whose
// set-up would be part of every start.
void out(std::string_view text);
// The text and a line break.
void out_line(std::string_view text);
void out_flush();

// {"error": message}; the result is the exit status 1.
int emit_error(const std::string& message);
// {"error": text, "kind": n}; the result is the exit status 1.
int emit_db_error(const core::DbError& e);

// parse-url: the stored form of the connection and the password's length.
void emit_parsed_url(const core::ParsedUrl& url);

// The data folder and the connection store.
void emit_data_dir(const std::filesystem::path& dir);
void emit_notice(const std::string& notice);
void emit_connection(const core::ConnectionConfig& c);
void emit_saved(const std::string& id);
// {key: n}, e.g. "imported" or "deleted".
void emit_count(const char* key, uint64_t n);
void emit_password_length(std::optional<size_t> length);
// The connections document as it stands, and a line break.
void emit_document(const std::string& text);

// What connect found. The members a driver does not report stay empty and
// are left out, except tls_cipher, which MySQL reports as null when the
// connection is not encrypted.
struct Connected {
  std::string driver;
  std::optional<std::string> server_version;
  // The server's id for the connection and its key ("connection_id",
  // "backend_pid").
  const char* session_id_key = nullptr;
  uint64_t session_id = 0;
  std::string database;
  std::optional<std::optional<std::string>> tls_cipher;
  std::optional<bool> tls;
  double ms = 0;
};
void emit_connected(const Connected& c);

// One statement's outcome of a run, then what the run left: the history
// lines and the run's own line. Counting leaves the rows out and gives the
// bytes of all cells instead ("cell_bytes"), for timing large fetches.
enum class OutcomeRows { Print, Count };
// One outcome's line, written while the outcome runs: printing, the line
// starts at once and take_rows() writes the rows that arrived since its last
// call; finish() ends the line with the outcome's state and figures once it
// ended. Counting writes the whole line at the end. "first_row_taken_us" is
// when this writer first had rows in hand, from the outcome's start.
// The rows written or counted are let go of at once, and the statement is
// held back while those not yet taken pass a window (kStreamWindowBytes), so
// that a large result goes through a bounded amount of memory however fast
// the statement or slow the output is.
// The outcome lines gather and go out together, at most 64 KB at a time:
// the caller writes them out (flush_outcome_lines) before it waits, and
// before anything else it writes.
class OutcomeWriter {
 public:
  static constexpr uint64_t kStreamWindowBytes = uint64_t{4} << 20;
  static constexpr std::chrono::microseconds kShortestLook{1000};
  static constexpr std::chrono::microseconds kLongestLook{20000};

  OutcomeWriter(size_t index, core::Outcome& o, OutcomeRows rows);
  ~OutcomeWriter();  // lifts the window, should finish() not have come
  OutcomeWriter(const OutcomeWriter&) = delete;
  OutcomeWriter& operator=(const OutcomeWriter&) = delete;
  void take_rows();
  void finish();
  // Whether the outcome is a result set that this writer follows.
  bool streaming() const { return window_; }
  // How long the caller may wait before the next take_rows(): the shortest
  // wait until the first rows; when counting, the longest (the run's waker
  // tells when the statement waits at the window); when printing, about the
  // time the statement needs, at the pace of the rows the last look found,
  // to fill a quarter of the window, and the longest when none came.
  std::chrono::microseconds next_look() const;

 private:
  void flush_rows();
  void lift_window();
  bool write_head(bool now);

  size_t index_;
  core::Outcome& o_;
  OutcomeRows mode_;
  bool window_ = false;
  bool head_written_ = false;
  uint64_t taken_ = 0;
  // Taken and not yet let go of, as the window counts rows (texts and two
  // bytes a cell).
  uint64_t held_ = 0;
  // The texts of the rows taken, all columns ("cell_bytes"): what the next
  // rows' bytes count from, since the rows taken are no longer there.
  uint64_t taken_bytes_ = 0;
  uint64_t first_taken_us_ = 0;
  core::Clock::time_point last_look_ = core::Clock::now();
  std::chrono::microseconds paced_{0};  // from the last look's rows; 0 when none came
  std::string buf_;
};

// Writes the outcome lines gathered so far.
void flush_outcome_lines();

struct RunEnd {
  std::optional<std::string> note;
  bool stopped = false;
  std::string database;
};
void emit_run_end(const core::RunState& run, const core::HistoryStore& history, const RunEnd& end);

// Catalog records.
void emit_objects(const core::session::SchemaObjects& objects);
// One line per table, one per foreign key, then the database and the count.
void emit_schema(const core::session::SchemaInfo& schema);
void emit_index(const core::session::IndexInfo& index);
void emit_row_key(const std::vector<std::string>& columns);
void emit_definition(const std::string& text);
void emit_killed(uint64_t id, bool whole);
// The server tab's reads: one line per session; one reading.
void emit_process(const core::session::ProcessRow& row);
void emit_counters(const core::session::RawSample& sample);

// split: the statements' texts as one JSON array.
void emit_statements(const std::vector<std::string>& texts);

// ddl: one record of the ddl command group, as that group builds it.
void emit_ddl(const nlohmann::ordered_json& record);
// One record as it stands (dump).
void emit_record(const nlohmann::ordered_json& record);

}  // namespace quarn::probe
