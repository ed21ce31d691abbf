#include "core/backup/shell_output.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/result.h"
#include "core/text.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// same phase word, and only its values differ.
constexpr size_t kMaxDigits = 9;
constexpr size_t kNoLine = std::string_view::npos;

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Whether a progress line can lead a run of lines of its shape: no escapes,
// nothing but ASCII, no run of digits too long.
bool can_lead_run(std::string_view line) {
  size_t digits = 0;
  for (char c : line) {
    if (is_digit(c)) {
      if (++digits > kMaxDigits) return false;
      continue;
    }
    digits = 0;
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return false;
  }
  return true;
}

// The length of the line at `s` (of `avail` bytes) when it is `prev` with
// each run of digits replaced by another of 1 to 9 digits, ending at a line
// end or at `avail`; kNoLine when it isn't. Its line end needs no search of
// its own: `prev` holds none, so the first byte past its text ends it. The
// equal text between the numbers is compared many bytes at a time. `*mark`,
// an offset in `prev` outside its runs of digits, becomes the same place in
// the line.
size_t like_length(std::string_view prev, const char* s, size_t avail, size_t* mark) {
  const char* a = prev.data();
  const size_t na = prev.size();
  const size_t at = *mark;
  size_t i = 0, j = 0;
  for (;;) {
    if (i <= at) *mark = at - i + j;
    const size_t from = i;
    for (;;) {
#ifdef __SSE2__
      if (i + 16 <= na && j + 16 <= avail) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (same == 0xffff) {
          i += 16;
          j += 16;
          continue;
        }
        const size_t k = static_cast<size_t>(std::countr_zero(~same));
        i += k;
        j += k;
        break;
      }
#endif
      if (i + 8 <= na && j + 8 <= avail) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, s + j, 8);
        if (x == y) {
          i += 8;
          j += 8;
          continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
          const size_t k = static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
          i += k;
          j += k;
          break;
        }
      }
      while (i < na && j < avail && a[i] == s[j]) ++i, ++j;
      break;
    }
    if (i == na && (j == avail || is_line_end(s[j]))) return j;
    // They part (or one ends) only inside a run of digits of both; the
    // equal digits before the parting belong to that run.
    while (i > from && is_digit(a[i - 1])) --i, --j;
    const size_t ra = i, rs = j;
    while (i < na && is_digit(a[i])) ++i;
    while (j < avail && is_digit(s[j])) ++j;
    if (i == ra || j == rs || j - rs > kMaxDigits) return kNoLine;
  }
}

#ifdef __SSE2__
// Where each byte of `v` is a digit.
__m128i digit_bytes(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
}

// Whether the line at `s` is as long as `prev`, ends there, and differs
// from it only where both have digits: then its runs of digits are where
// those of `prev` are, as long, and it has the shape of `prev`. The common
// case of two lines of a run, sixteen bytes at a time.
bool same_places(std::string_view prev, const char* s, size_t avail) {
  const size_t n = prev.size();
  if (n < 16 || avail <= n || !is_line_end(s[n])) return false;
  auto fits = [&](size_t i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev.data() + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i ok =
        _mm_or_si128(_mm_cmpeq_epi8(x, y), _mm_and_si128(digit_bytes(x), digit_bytes(y)));
    return _mm_movemask_epi8(ok) == 0xffff;
  };
  for (size_t i = 0; i + 16 <= n; i += 16) {
    if (!fits(i)) return false;
  }
  return fits(n - 16);  // the last bytes, overlapping
}
#endif

// As read_float, without its cost for the usual few digits with at most one
// point: a whole number below 2^53 over a power of ten is rounded once, as
// from_chars rounds the decimal.
double read_percent(std::string_view s) {
  uint64_t n = 0;
  size_t digits = 0, after = 0;
  bool point = false;
  for (char c : s) {
    if (is_digit(c)) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      if (point) ++after;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      digits = 0;
      break;
    }
  }
  if (digits == 0 || digits > 15 || (point && after == 0) || (point && after == digits)) {
    return read_float(s).value_or(0);
  }
  static constexpr double kTens[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  return static_cast<double>(n) / kTens[after];
}

// Where the "% (" of a progress line is.
size_t percent_mark(std::string_view line) { return line.find("% ("); }

// The text of the percentage of a progress line whose "% (" is at `mark`.
std::string_view percent_text(std::string_view line, size_t mark) {
  size_t start = mark;
  while (start > 0 && (is_digit(line[start - 1]) || line[start - 1] == '.')) --start;
  return line.substr(start, mark - start);
}

// A percentage held within 0-100 as the job holds it.
double held_percent(std::string_view text) {
  const double v = read_percent(text);
  return v >= 0 ? std::min(v, 100.0) : 0;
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

  // When the bytes at `s` begin the next line of the current run, takes it
  // and gives its length (its line end follows); kNoLine otherwise. The
  // bytes stay valid as long as this cutter.
  size_t run_line(const char* s, size_t avail) {
    if (last_.empty()) return kNoLine;
#ifdef __SSE2__
    if (same_places(last_, s, avail)) {
      take(std::string_view(s, last_.size()), mark_);
      return last_.size();
    }
#endif
    size_t mark = mark_;
    const size_t n = like_length(last_, s, avail, &mark);
    if (n == kNoLine || n == avail) return kNoLine;  // unended: it may go on
    take(std::string_view(s, n), mark);
    return n;
  }

  // `line` stays valid as long as this cutter.
  void line(std::string_view line) {
    if (line.empty()) return;  // an empty line changes nothing
    if (!last_.empty()) {
      size_t mark = mark_;
      if (like_length(last_, line.data(), line.size(), &mark) == line.size()) {
        take(line, mark);
        return;
      }
    }
    finish_run();
    last_ = {};
    if (parse_bytes(output_, line, job_) && can_lead_run(line)) {
      last_ = line;
      mark_ = percent_mark(line);
    }
  }

 private:
  void take(std::string_view line, size_t mark) {
    if (!held_.empty()) percents_.push_back(percent_text(held_, mark_));
    held_ = last_ = line;
    mark_ = mark;
  }

  void finish_run() {
    if (held_.empty()) return;
    if (!percents_.empty()) {
      // Samples that differ from the one before are kept, the newest
      // kMaxSamples of them, all stamped with one reading of the clock:
      // once that many changes follow a percentage, it and all before it
      // leave nothing behind, and need not even be read.
      values_.clear();
      values_.push_back(held_percent(percents_.back()));
      size_t changes = 0;
      for (size_t k = percents_.size() - 1; k > 0 && changes < BackupJob::kMaxSamples; --k) {
        values_.push_back(held_percent(percents_[k - 1]));
        if (values_.back() != values_[values_.size() - 2]) ++changes;
      }
      {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(job_.state_mutex);
        for (size_t k = values_.size(); k > 0; --k) set_job_percent(job_, values_[k - 1], now);
      }
      job_.version.fetch_add(percents_.size(), std::memory_order_acq_rel);
      percents_.clear();
    }
    parse_bytes(output_, held_, job_);
    held_ = {};
  }

  MysqlshOutput& output_;
  BackupJob& job_;
  std::string_view last_;  // the newest line of the run's shape
  size_t mark_ = 0;        // of the "% (" in `last_`
  std::string_view held_;
  std::vector<std::string_view> percents_;  // of the earlier lines of the run
  std::vector<double> values_;              // the newest of them, newest first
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
  // The next of each line end, searched again only once `p` has passed it.
  const char* lf = find('\n');
  const char* cr = find('\r');
  auto line_end = [&]() -> const char* {
    if (lf != nullptr && lf < p) lf = find('\n');
    if (cr != nullptr && cr < p) cr = find('\r');
    return lf == nullptr ? cr : cr == nullptr ? lf : std::min(lf, cr);
  };
  std::string joined;  // a line begun in an earlier chunk; outlives the cutter
  LineCutter cut(output, job);
  if (!pending.empty()) {
    const char* e = line_end();
    if (e == nullptr) {
      pending.append(p, end);
      return;
    }
    joined.swap(pending);
    joined.append(p, e);
    cut.line(joined);
    p = e + 1;
  }
  while (p < end) {
    if (is_line_end(*p)) {  // an empty line changes nothing
      ++p;
      continue;
    }
    if (const size_t n = cut.run_line(p, static_cast<size_t>(end - p)); n != kNoLine) {
      p += n + 1;
      continue;
    }
    const char* e = line_end();
    if (e == nullptr) break;
    cut.line(std::string_view(p, static_cast<size_t>(e - p)));
    p = e + 1;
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
