#include "core/backup/shell_output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/result.h"
#include "core/text.h"

namespace quarn::core {

namespace {

using namespace mysqlsh_line;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> read_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) { return trim_unicode(s); }

std::string_view strip_tildes(std::string_view s) {
  while (!s.empty() && s.front() == '~') s.remove_prefix(1);
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

double multiplier(std::string_view prefix) {
  if (prefix.empty()) return 1;
  switch (prefix.front()) {
    case 'k':
    case 'K':
      return 1e3;
    case 'M':
      return 1e6;
    case 'G':
      return 1e9;
    case 'T':
      return 1e12;
    case 'P':
      return 1e15;
    default:
      return 1;
  }
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  // ASCII white space is what MySQL Shell separates with; bytes of longer
  // characters never count as space.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string strip_escapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '[') {
      size_t j = i + 2;
      while (j < raw.size() &&
             !((raw[j] >= 'A' && raw[j] <= 'Z') || (raw[j] >= 'a' && raw[j] <= 'z'))) {
        ++j;
      }
      i = j;  // through the letter (or the end)
    }
    // An ESC alone is dropped; the next character is kept.
  }
  return out;
}

std::optional<Progress> progress_rule(std::string_view s) {
  const size_t p = s.find("% (");
  size_t start = p;
  while (start > 0 && (is_digit(s[start - 1]) || s[start - 1] == '.')) --start;
  auto percent = read_float(s.substr(start, p - start));
  if (!percent) return std::nullopt;
  Progress out;
  out.percent = *percent;
  const std::string_view prefix = trim(s.substr(0, start));
  if (!prefix.empty()) {
    auto w = words(prefix);
    if (w.size() < 3 || (w[1] != "thd" && w[1] != "thds")) return std::nullopt;
    if (auto t = read_u64(w[0]); t && *t <= std::numeric_limits<uint32_t>::max()) {
      out.threads = static_cast<uint32_t>(*t);
    }
    out.phase = std::string(w[2]);
  }
  const size_t open = p + 3;
  const size_t close = s.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = s.substr(open, close - open);
  if (const size_t slash = inside.find(" / "); slash != std::string_view::npos) {
    out.done = parse_quantity(inside.substr(0, slash));
    out.total = parse_quantity(inside.substr(slash + 3));
  }
  std::string_view rest = s.substr(close + 1);
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && rest[j] != ',' && rest[j] != '(' && rest[j] != ')') ++j;
    const std::string_view seg = trim(rest.substr(i, j - i));
    i = j + 1;
    if (seg.empty()) continue;
    if (seg.ends_with("tables done")) {
      std::string_view t = seg;
      while (t.ends_with("tables done")) t.remove_suffix(11);
      out.tables = parse_done_total(trim(t));
    } else if (const size_t per = seg.find("/s"); per != std::string_view::npos) {
      const Quantity q = parse_quantity(seg.substr(0, per));
      if (q.kind == Quantity::Kind::rows) {
        out.rows_per_sec = q.value;
      } else if (q.kind == Quantity::Kind::bytes) {
        if (!out.bytes_per_sec || seg.find("uncompressed") != std::string_view::npos) {
          out.bytes_per_sec = q.value;
        }
      }
    }
  }
  return out;
}

struct StageEntry {
  std::string_view prefix;
  std::string_view label;
};

constexpr std::array<StageEntry, 28> kStages{{
    {"Acquiring global read lock", "Locking for a consistent snapshot"},
    {"Locking instance for backup", "Locking for a consistent snapshot"},
    {"Initializing", "Initializing"},
    {"Gathering information", "Gathering information"},
    {"Writing global DDL", "Writing schema"},
    {"Writing schema metadata", "Writing schema"},
    {"Writing table metadata", "Writing schema"},
    {"Writing DDL", "Writing schema"},
    {"Running data dump", "Dumping data"},
    {"Starting data dump", "Dumping data"},
    {"Opening dump", "Opening dump"},
    {"Scanning metadata", "Reading dump metadata"},
    {"Checking for pre-existing objects", "Checking target"},
    {"Executing common preamble", "Preparing target"},
    {"Executing schema DDL", "Creating schemas"},
    {"Executing table DDL", "Creating tables"},
    {"Executing DDL", "Creating tables"},
    {"Loading DDL", "Creating tables"},
    {"Starting data load", "Loading data"},
    {"Building indexes", "Building indexes"},
    {"Recreating indexes", "Building indexes"},
    {"Analyzing tables", "Analyzing tables"},
    {"Executing view DDL", "Creating views"},
    {"Executing user accounts", "Loading users"},
    {"Executing common postamble", "Finishing"},
    {"Resuming load", "Resuming previous restore"},
    {"Writing checksum", "Verifying checksums"},
    {"Verifying checksum", "Verifying checksums"},
}};

Stage stage_rule(std::string_view s, const StageEntry& e) {
  std::string_view rest = trim_unicode_start(s.substr(e.prefix.size()));
  if (!rest.empty() &&
      (rest.front() == '-' || rest.front() == '/' || rest.front() == '\\' || rest.front() == '|')) {
    rest = trim_unicode_start(rest.substr(1));
  }
  Stage out;
  out.label = std::string(e.label);
  out.text = std::string(s);
  out.done = trim(rest) == "done" || (rest.size() > 5 && rest.ends_with("- done"));
  if (const size_t open = rest.rfind('('); open != std::string_view::npos) {
    std::string_view after = rest.substr(open + 1);
    if (after.ends_with("%)")) out.percent = read_float(after.substr(0, after.size() - 2));
  }
  return out;
}

uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

bool looks_like_error(std::string_view t) {
  return (t.size() >= 5 && (t.starts_with("ERROR") || t.starts_with("Error"))) ||
         t.find("MySQL Error") != std::string_view::npos;
}

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Applies one line; true when it was a progress line.
bool parse_line(MysqlshOutput& output, std::string_view line, BackupJob& job);

// Most output is ASCII: only other text is copied to be repaired.
bool parse_bytes(MysqlshOutput& output, std::string_view bytes, BackupJob& job) {
  if (all_ascii(bytes)) return parse_line(output, bytes, job);
  return parse_line(output, utf8_lossy(bytes), job);
}

// A line that differs from a progress line only in its runs of digits (each
// short enough that no number overflows) passes every test of the progress
// rule the same way: it is a progress line setting the same fields, with the
// same phase word, and only its values differ. The shape keeps the text
// between the runs of digits.
class Shape {
 public:
  // False when `line` can't serve as a shape (escapes, non-ASCII, long runs).
  bool set(std::string_view line) {
    parts_.clear();
    size_t i = 0;
    for (;;) {
      const size_t start = i;
      while (i < line.size() && !is_digit(line[i])) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return clear();
        ++i;
      }
      parts_.push_back(line.substr(start, i - start));
      if (i == line.size()) return true;
      const size_t digits = i;
      while (i < line.size() && is_digit(line[i])) ++i;
      if (i - digits > kMaxDigits) return clear();
    }
  }
  bool clear() {
    parts_.clear();
    return false;
  }
  bool matches(std::string_view line) const {
    if (parts_.empty()) return false;
    size_t j = 0;
    for (size_t k = 0; k < parts_.size(); ++k) {
      if (k > 0) {
        const size_t digits = j;
        while (j < line.size() && is_digit(line[j])) ++j;
        if (j == digits || j - digits > kMaxDigits) return false;
      }
      const std::string_view part = parts_[k];
      if (line.size() - j < part.size() || std::memcmp(line.data() + j, part.data(), part.size()))
        return false;
      j += part.size();
    }
    return j == line.size();
  }

 private:
  static constexpr size_t kMaxDigits = 9;
  std::vector<std::string_view> parts_;  // the text around the runs of digits
};

// Where the percentage of a progress line is: from, to.
std::pair<size_t, size_t> percent_span(std::string_view line) {
  const size_t p = line.find("% (");
  size_t start = p;
  while (start > 0 && (is_digit(line[start - 1]) || line[start - 1] == '.')) --start;
  return {start, p};
}

// Lines of one length that differ only where both have digits have the same
// digits-apart text and the same runs of digits: the common case of two
// lines of a run, compared eight bytes at a time.
bool differ_in_digits_only(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  for (size_t i = 0; i < n; i += 8) {
    if (n - i >= 8) {
      uint64_t x = 0, y = 0;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x == y) continue;
    }
    for (size_t k = i; k < std::min(n, i + 8); ++k) {
      if (a[k] != b[k] && !(is_digit(a[k]) && is_digit(b[k]))) return false;
    }
  }
  return true;
}

// Cuts the lines of one chunk. A run of progress lines of one shape leaves
// the job what its last line sets, except the percentage samples, which
// every line adds to: the earlier lines of a run only give their
// percentages, and the last is applied whole, in the same order as line by
// line.
class LineCutter {
 public:
  LineCutter(MysqlshOutput& output, BackupJob& job) : output_(output), job_(job) {}
  ~LineCutter() { finish_run(); }

  // `line` stays valid as long as this cutter.
  void line(std::string_view line) {
    if (line.empty()) return;  // an empty line changes nothing
    if (!last_.empty()) {
      bool same = line.size() == last_.size() && differ_in_digits_only(last_, line);
      if (!same && shape_.matches(line)) {
        same = true;
        span_ = percent_span(line);
      }
      if (same) {
        if (!held_.empty()) percents_.push_back(held_percent_);
        held_ = last_ = line;
        held_percent_ =
            read_float(line.substr(span_.first, span_.second - span_.first)).value_or(0);
        return;
      }
    }
    finish_run();
    last_ = {};
    if (parse_bytes(output_, line, job_) && shape_.set(line)) {
      last_ = line;
      span_ = percent_span(line);
    }
  }

 private:
  void finish_run() {
    if (held_.empty()) return;
    if (!percents_.empty()) {
      {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(job_.state_mutex);
        for (double p : percents_) set_job_percent(job_, p, now);
      }
      job_.version.fetch_add(percents_.size(), std::memory_order_acq_rel);
      percents_.clear();
    }
    parse_bytes(output_, held_, job_);
    held_ = {};
  }

  MysqlshOutput& output_;
  BackupJob& job_;
  Shape shape_;
  std::string_view last_;           // the newest line of the shape
  std::pair<size_t, size_t> span_;  // of the percentage in `last_`
  std::string_view held_;
  double held_percent_ = 0;
  std::vector<double> percents_;
};

}  // namespace

Quantity parse_quantity(std::string_view text) {
  std::string_view t = trim(strip_tildes(trim(text)));
  if (t.size() > 1 && t.ends_with("/s")) t.remove_suffix(2);
  size_t n = 0;
  while (n < t.size() && (is_digit(t[n]) || t[n] == '.')) ++n;
  auto number = read_float(t.substr(0, n));
  if (!number) return {};
  std::string_view unit = trim(t.substr(n));
  using K = Quantity::Kind;
  if (unit.empty()) return {K::none, *number};
  if (ends_with(unit, "rows") || ends_with(unit, "row")) {
    while (unit.ends_with("rows")) unit.remove_suffix(4);
    while (unit.ends_with("row")) unit.remove_suffix(3);
    return {K::rows, *number * multiplier(trim(unit))};
  }
  if (unit == "B" || unit == "byte" || unit == "bytes") return {K::bytes, *number};
  if (unit.ends_with("iB"))
    return {K::bytes, *number * multiplier(unit.substr(0, unit.size() - 2))};
  if (unit.ends_with("B")) return {K::bytes, *number * multiplier(unit.substr(0, unit.size() - 1))};
  return {K::none, *number};
}

std::optional<std::pair<uint64_t, uint64_t>> parse_done_total(std::string_view text) {
  const size_t slash = text.find(" / ");
  if (slash == std::string_view::npos) return std::nullopt;
  auto left = read_u64(strip_tildes(trim(text.substr(0, slash))));
  std::string_view right = strip_tildes(trim(text.substr(slash + 3)));
  auto w = words(right);
  auto r = w.empty() ? std::nullopt : read_u64(w[0]);
  if (!left || !r) return std::nullopt;
  return std::pair{*left, *r};
}

MysqlshLine classify_mysqlsh_line(std::string_view raw) {
  std::string clean;
  std::string_view s = raw;
  if (raw.find('\x1b') != std::string_view::npos) {
    clean = strip_escapes(raw);
    s = clean;
  }
  s = trim(s);
  if (s.empty()) return Empty{};
  if (s.find("QUARN_RESULT_OK") != std::string_view::npos) return ResultOk{};
  if (const size_t m = s.find("QUARN_ERROR "); m != std::string_view::npos) {
    return ErrorMarker{std::string(trim(s.substr(m + 12)))};
  }
  if (s.find("% (") != std::string_view::npos) {
    if (auto p = progress_rule(s)) return *p;
  }
  for (const auto& e : kStages) {
    if (s.starts_with(e.prefix)) return stage_rule(s, e);
  }
  return Other{std::string(s)};
}

void apply_mysqlsh_line(BackupJob& job, const MysqlshLine& line) {
  if (const auto* p = std::get_if<Progress>(&line)) {
    {
      std::lock_guard lock(job.state_mutex);
      auto& st = job.state;
      if (p->threads) st.threads = p->threads;
      if (p->phase) {
        const std::string& w = *p->phase;
        if (w == "dumping") {
          set_job_phase(job, "Dumping data");
        } else if (w == "loading") {
          if (st.phase != "Building indexes") set_job_phase(job, "Loading data");
        } else if (w == "indexing") {
          set_job_phase(job, "Building indexes");
        } else if (w == "chksum") {
          set_job_phase(job, "Verifying checksums");
        }
      }
      set_job_percent(job, p->percent);
      auto put = [&](const Quantity& q, std::optional<uint64_t>& rows,
                     std::optional<uint64_t>& bytes) {
        if (q.kind == Quantity::Kind::rows) rows = to_u64(q.value);
        if (q.kind == Quantity::Kind::bytes) bytes = to_u64(q.value);
      };
      put(p->done, st.rows_done, st.bytes_done);
      put(p->total, st.rows_total, st.bytes_total);
      if (p->bytes_per_sec) st.bytes_per_sec = p->bytes_per_sec;
      if (p->rows_per_sec) st.rows_per_sec = p->rows_per_sec;
      if (p->tables) {
        st.tables_done = p->tables->first;
        st.tables_total = p->tables->second;
      }
    }
    job.bump();
  } else if (const auto* s = std::get_if<Stage>(&line)) {
    {
      std::lock_guard lock(job.state_mutex);
      const bool changed = job.state.phase != s->label;
      set_job_phase(job, s->label);
      if (s->percent) set_job_percent(job, *s->percent);
      if (changed || s->done) push_job_log(job, s->text, 0);
    }
    job.bump();
  } else if (const auto* m = std::get_if<ErrorMarker>(&line)) {
    append_job_log(job, m->text, 2);
  } else if (const auto* o = std::get_if<Other>(&line)) {
    const std::string& t = o->text;
    uint8_t level = 0;
    if ((t.size() >= 5 && t.starts_with("ERROR")) || t.find("MySQL Error") != std::string::npos) {
      level = 2;
    } else if (t.size() > 6 && t.starts_with("WARNING")) {
      level = 1;
    }
    append_job_log(job, t, level);
  }
}

namespace {

bool parse_line(MysqlshOutput& output, std::string_view line, BackupJob& job) {
  const MysqlshLine l = classify_mysqlsh_line(line);
  if (std::holds_alternative<ResultOk>(l)) {
    output.result_ok = true;
  } else if (const auto* m = std::get_if<ErrorMarker>(&l)) {
    output.error_marker = m->text;
  } else if (const auto* o = std::get_if<Other>(&l)) {
    if (looks_like_error(o->text)) {
      output.recent_errors.push_back(o->text);
      while (output.recent_errors.size() > MysqlshOutput::kMaxRecentErrors) {
        output.recent_errors.pop_front();
      }
    }
  }
  apply_mysqlsh_line(job, l);
  return std::holds_alternative<Progress>(l);
}

}  // namespace

void parse_mysqlsh_line(MysqlshOutput& output, std::string_view line, BackupJob& job) {
  parse_line(output, line, job);
}

void feed_mysqlsh_output(MysqlshOutput& output, MysqlshOutput::Pipe pipe, std::string_view bytes,
                         BackupJob& job, std::FILE* log) {
  if (bytes.empty()) return;
  if (log != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), log);
  std::string& pending = output.pending[pipe];
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  auto find = [&](char c) { return static_cast<const char*>(std::memchr(p, c, end - p)); };
  const char* lf = find('\n');
  const char* cr = find('\r');
  std::string joined;  // a line begun in an earlier chunk; outlives the cutter
  LineCutter cut(output, job);
  while (lf != nullptr || cr != nullptr) {
    const char* e = lf == nullptr ? cr : cr == nullptr ? lf : std::min(lf, cr);
    if (pending.empty()) {
      cut.line(std::string_view(p, static_cast<size_t>(e - p)));
    } else {
      joined.swap(pending);
      joined.append(p, e);
      cut.line(joined);
    }
    p = e + 1;
    if (lf == e) lf = find('\n');
    if (cr == e) cr = find('\r');
  }
  pending.append(p, end);
}

void flush_mysqlsh_output(MysqlshOutput& output, BackupJob& job) {
  for (auto& pending : output.pending) {
    if (pending.empty()) continue;
    std::string rest;
    rest.swap(pending);
    parse_bytes(output, rest, job);
  }
}

namespace {

// An error line without the shell's "ERROR:" and worker prefixes.
std::string error_detail(std::string_view d) {
  while (d.starts_with("ERROR:")) d.remove_prefix(6);
  d = trim(d);
  if (d.size() >= 7 && d.starts_with("[Worker")) {
    if (const size_t c = d.find("]:"); c != std::string_view::npos) d = trim(d.substr(c + 2));
  }
  return std::string(d);
}

}  // namespace

std::optional<std::string> mysqlsh_failure_text(const std::optional<std::string>& error_marker,
                                                const std::deque<std::string>& recent_errors) {
  std::optional<std::string> detail;
  for (auto it = recent_errors.rbegin(); it != recent_errors.rend(); ++it) {
    if (it->find("MySQL Error") == std::string::npos &&
        it->find("Error while") == std::string::npos) {
      continue;
    }
    detail = error_detail(*it);
    break;
  }
  if (error_marker) {
    static constexpr std::string_view kGeneric[] = {"Fatal error during dump", "Error loading dump",
                                                    "Fatal error during import", "Dump failed",
                                                    "Load failed"};
    bool generic = false;
    for (auto g : kGeneric) generic = generic || error_marker->find(g) != std::string::npos;
    if (detail && generic) return detail;
    return error_marker;
  }
  if (detail) return detail;
  if (!recent_errors.empty()) return recent_errors.back();
  return std::nullopt;
}

std::optional<std::string> mysqlsh_failure_cause(std::string_view failure,
                                                 const std::deque<std::string>& recent_errors) {
  if (!is_connection_lost_error(failure)) return std::nullopt;
  for (auto it = recent_errors.rbegin(); it != recent_errors.rend(); ++it) {
    if (it->find("MySQL Error") == std::string::npos || is_connection_lost_error(*it)) continue;
    std::string d = error_detail(*it);
    if (failure.find(d) != std::string_view::npos) continue;
    return d;
  }
  return std::nullopt;
}

std::string end_sentence(std::string_view text) {
  std::string s(trim(text));
  if (s.empty()) return s;
  for (std::string_view end : {".", "!", "?", "\xE2\x80\xA6"}) {
    if (s.ends_with(end)) return s;
  }
  return s + ".";
}

bool is_connection_lost_error(std::string_view text) {
  const std::string l = ascii_lower(text);
  for (std::string_view k : {"error 2013", "error 2006", "lost connection to mysql server",
                             "server has gone away", "error 2055"}) {
    if (l.find(k) != std::string::npos) return true;
  }
  return false;
}

bool is_snapshot_lock_error(std::string_view text) {
  const std::string l = ascii_lower(text);
  for (std::string_view k :
       {"consistency check has failed", "unable to lock tables",
        "user has no privileges to run flush tables with read lock", "reload privilege"}) {
    if (l.find(k) != std::string::npos) return true;
  }
  return false;
}

bool is_sql_log_bin_denied(std::string_view text) {
  if (text.find("sql_log_bin") != std::string_view::npos) return true;
  if (text.find("1227") == std::string_view::npos) return false;
  std::string up(text);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up.find("VARIABLES_ADMIN") != std::string::npos;
}

}  // namespace quarn::core
