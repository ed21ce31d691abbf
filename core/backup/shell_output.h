// Reading MySQL Shell's output: cutting the bytes of its pipes into lines,
// classifying each line and applying it to the job, keeping the evidence of
// an error, and choosing the failure message of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/backup/job.h"

namespace quarn::core {

struct Quantity {
  enum class Kind { none, rows, bytes };
  Kind kind = Kind::none;
  double value = 0;
  bool operator==(const Quantity&) const = default;
};

namespace mysqlsh_line {
struct Progress {
  std::optional<uint32_t> threads;
  std::optional<std::string> phase;
  double percent = 0;
  Quantity done, total;
  std::optional<double> bytes_per_sec, rows_per_sec;
  std::optional<std::pair<uint64_t, uint64_t>> tables;
};
struct Stage {
  std::string label;
  std::optional<double> percent;
  bool done = false;
  std::string text;
};
struct ResultOk {};
struct ErrorMarker {
  std::string text;
};
struct Other {
  std::string text;
};
struct Empty {};
}  // namespace mysqlsh_line

using MysqlshLine =
    std::variant<mysqlsh_line::Progress, mysqlsh_line::Stage, mysqlsh_line::ResultOk,
                 mysqlsh_line::ErrorMarker, mysqlsh_line::Other, mysqlsh_line::Empty>;

// The output state of one run, guarded by the run's output mutex. Each pipe
// has its own pending bytes, so a line of one pipe never swallows the start
// of a line of the other.
struct MysqlshOutput {
  static constexpr std::size_t kMaxRecentErrors = 8;
  enum Pipe { out = 0, err = 1 };
  std::string pending[2];
  std::deque<std::string> recent_errors;
  std::optional<std::string> error_marker;
  bool result_ok = false;
};

// The bytes one read of a pipe takes: large blocks keep the cost of each
// read and of each run of progress lines small.
inline constexpr std::size_t kMysqlshReadBytes = std::size_t{1} << 20;

// One chunk of `pipe`: copied to `log` (when open), cut into lines and
// applied. The caller holds the output lock and the log lock.
void feed_mysqlsh_output(MysqlshOutput& output, MysqlshOutput::Pipe pipe, std::string_view bytes,
                         BackupJob& job, std::FILE* log);
// The unterminated rest of each pipe, as a last line.
void flush_mysqlsh_output(MysqlshOutput& output, BackupJob& job);
void parse_mysqlsh_line(MysqlshOutput& output, std::string_view line, BackupJob& job);

MysqlshLine classify_mysqlsh_line(std::string_view raw);
Quantity parse_quantity(std::string_view text);
std::optional<std::pair<uint64_t, uint64_t>> parse_done_total(std::string_view text);
void apply_mysqlsh_line(BackupJob& job, const MysqlshLine& line);

std::optional<std::string> mysqlsh_failure_text(const std::optional<std::string>& error_marker,
                                                const std::deque<std::string>& recent_errors);

// When `failure` is a dropped connection, the newest other server error the
// shell reported, stripped like the failure text: what the server gave as
// its reason before it hung up.
std::optional<std::string> mysqlsh_failure_cause(std::string_view failure,
                                                 const std::deque<std::string>& recent_errors);
// The text trimmed and ended with a full stop unless it already ends a
// sentence, so that another sentence can follow it.
std::string end_sentence(std::string_view text);

bool is_connection_lost_error(std::string_view text);
bool is_snapshot_lock_error(std::string_view text);
bool is_sql_log_bin_denied(std::string_view text);

}  // namespace quarn::core
