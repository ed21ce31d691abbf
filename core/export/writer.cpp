#include "core/export/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/export/formats_p.h"
#include "core/export/markup_text.h"
#include "core/export/support.h"
#include "core/json.h"
#include "core/text.h"

namespace quarn::core::export_ {

namespace detail {

std::optional<std::string_view> cell_text(const Context& ctx, const ColumnBatch& storage,
                                          uint64_t row, size_t column, std::string& scratch) {
  if (column >= storage.size()) return std::nullopt;
  auto cell = storage[column].cell(row);
  if (!cell) return std::nullopt;
  const ResultColumn& col = ctx.outcome.columns[column];
  // A PostgreSQL bytea cell holds the server's own text ("\\x0001ff"): written
  // as it stands, as the server's tools read it back.
  if (column_holds_bytes(col.kind) && col.type_name != "bytea") {
    scratch = hex_literal(binary_cell_bytes(col, *cell));
    return std::string_view(scratch);
  }
  // ASCII (most cells) is UTF-8 already, told with a few word loads.
  if (core::detail::all_ascii(*cell) || json::valid_utf8(*cell)) return *cell;
  scratch = utf8_lossy(*cell);
  return std::string_view(scratch);
}

namespace {

bool needs_quotes(std::string_view text, std::string_view delimiter, std::string_view quote) {
  // A loop of our own: find_first_of looks each byte up in the set with a
  // call of its own.
  for (char c : text) {
    if (c == '\n' || c == '\r') return true;
  }
  if (delimiter.size() == 1 ? text.find(delimiter[0]) != std::string_view::npos
                            : text.find(delimiter) != std::string_view::npos) {
    return true;
  }
  return !quote.empty() && text.find(quote) != std::string_view::npos;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text, std::string_view delimiter,
                      std::string_view quote, bool force) {
  if (!force && !needs_quotes(text, delimiter, quote)) {
    out += text;
    return;
  }
  out += quote;
  size_t from = 0;
  while (!quote.empty()) {
    size_t at = text.find(quote, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at + quote.size() - from));
    out += quote;
    from = at + quote.size();
  }
  out.append(text.substr(from));
  out += quote;
}

}  // namespace detail

using detail::append_csv_field;
using detail::Context;
using detail::Format;

namespace {

constexpr uint64_t kChunkRows = 2048;
// A writer that caught up with a growing result looks again after the
// first of these, and waits longer each time nothing came, up to the last:
// rows that stream in are taken within a millisecond, a slow statement
// costs few wakeups. A follow wait ends sooner when the run tells.
constexpr auto kFollowFirst = std::chrono::milliseconds(1);
constexpr auto kFollowLongest = std::chrono::milliseconds(15);

std::string utf8_of(char32_t c) {
  std::string s;
  json::append_utf8(s, c);
  return s;
}

// A cell of a Markdown table, header or body: "|" escaped, a line feed
// as a space, so the row stays one line of its table.
void append_markdown_cell(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
}

// An optional minus, digits without a leading zero, an optional fraction and
// an optional exponent; nothing else.
bool is_json_number(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// A JSON number text in the writer's own forms: 64-bit integers exact (also
// unsigned ones), anything else as a double. None when the double would not
// be finite, so that no value turns into null.
std::optional<std::string> json_number(std::string_view s) {
  // A negative zero keeps its sign, in the double's form ("-0.0").
  const bool negative_zero =
      !s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string_view::npos;
  if (s.find_first_of(".eE") == std::string_view::npos && !negative_zero) {
    int64_t i = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), i);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return std::to_string(i);
    uint64_t u = 0;
    r = std::from_chars(s.data(), s.data() + s.size(), u);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return std::to_string(u);
  }
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return json::format_f64(d);
}

// The document with the white space between its tokens removed; strings and
// number texts stay exactly as written.
std::string compact_json(std::string_view doc) {
  std::string out;
  out.reserve(doc.size());
  bool in_string = false, escaped = false;
  for (char c : doc) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

void append_json_value(std::string& out, const ResultColumn& col, std::string_view text) {
  if (col.type_name == "bool" && col.kind == ColumnKind::Text) {
    // A PostgreSQL boolean, which its driver spells out.
    if (text == "true" || text == "t") {
      out += "true";
      return;
    }
    if (text == "false" || text == "f") {
      out += "false";
      return;
    }
  } else if (col.kind == ColumnKind::Integer || col.kind == ColumnKind::Float) {
    if (is_json_number(text)) {
      if (auto n = json_number(text)) {
        out += *n;
        return;
      }
    }
  } else if (col.kind == ColumnKind::Json) {
    if (nlohmann::json::accept(text)) {
      out += compact_json(text);
      return;
    }
  }
  json::append_escaped(out, text);
}

// The keys of a row object: one per distinct name in first-seen order; each
// export column fills the key of its name, later ones winning.
struct JsonPlan {
  std::vector<std::string> keys;  // escaped, with the colon
  std::vector<size_t> key_of;     // per export column
};

JsonPlan json_plan(const Outcome& outcome, const std::vector<size_t>& columns) {
  JsonPlan plan;
  std::unordered_map<std::string_view, size_t> seen;
  for (size_t c : columns) {
    std::string_view name = outcome.columns[c].name;
    auto [it, fresh] = seen.emplace(name, plan.keys.size());
    if (fresh) {
      std::string key;
      json::append_escaped(key, name);
      key += ':';
      plan.keys.push_back(std::move(key));
    }
    plan.key_of.push_back(it->second);
  }
  return plan;
}

void append_row_object(std::string& out, const Context& ctx, const JsonPlan& plan,
                       const ColumnBatch& storage, uint64_t row, std::vector<std::string>& values) {
  values.assign(plan.keys.size(), std::string());
  std::string scratch;
  for (size_t i = 0; i < ctx.columns.size(); ++i) {
    size_t c = ctx.columns[i];
    std::string& v = values[plan.key_of[i]];
    v.clear();
    auto text = detail::cell_text(ctx, storage, row, c, scratch);
    if (!text) {
      v = "null";
    } else {
      append_json_value(v, ctx.outcome.columns[c], *text);
    }
  }
  out += '{';
  for (size_t k = 0; k < plan.keys.size(); ++k) {
    if (k) out += ',';
    out += plan.keys[k];
    out += values[k];
  }
  out += '}';
}

class TextFormat final : public Format {
 public:
  explicit TextFormat(Context& ctx)
      : ctx_(ctx),
        // A text that reads as the NULL text (the empty string, by default)
        // gets its quotes: CSV readers (COPY, LOAD DATA) take a quoted field
        // as a value, never as NULL.
        quote_null_text_(format() == ExportFormat::Csv && !ctx.quote.empty()) {
    if (format() == ExportFormat::Json || format() == ExportFormat::JsonLines) {
      plan_ = json_plan(ctx.outcome, ctx.columns);
    }
    if (format() == ExportFormat::Csv || format() == ExportFormat::Tsv) {
      // A text without any of these bytes needs no quotes (it holds neither
      // line break, delimiter nor quote) and is UTF-8 already (ASCII).
      for (unsigned b = 0x80; b < 0x100; ++b) careful_[b] = 1;
      careful_['\n'] = careful_['\r'] = 1;
      const auto first = [](const std::string& s) {
        return s.empty() ? static_cast<unsigned char>('\n') : static_cast<unsigned char>(s[0]);
      };
      const unsigned char picked[4] = {'\n', '\r', first(ctx.delimiter), first(ctx.quote)};
      for (size_t k = 0; k < 4; ++k) {
        careful_[picked[k]] = 1;
        careful_words_[k] = kOnes * picked[k];
      }
      for (size_t c : ctx.columns) {
        as_stored_.push_back(!column_holds_bytes(ctx.outcome.columns[c].kind));
      }
    }
  }

  Status open() override {
    std::string out;
    switch (format()) {
      case ExportFormat::Csv:
      case ExportFormat::Tsv:
        if (ctx_.request.csv.bom) out += "\xEF\xBB\xBF";
        if (ctx_.request.header) {
          for (size_t i = 0; i < ctx_.names.size(); ++i) {
            if (i) out += ctx_.delimiter;
            append_csv_field(out, ctx_.names[i], ctx_.delimiter, ctx_.quote);
          }
          out += ctx_.line_end;
        }
        break;
      case ExportFormat::Json:
        out = "[\n";
        break;
      case ExportFormat::Markdown:
        out = "| ";
        for (size_t i = 0; i < ctx_.names.size(); ++i) {
          if (i) out += " | ";
          append_markdown_cell(out, ctx_.names[i]);
        }
        out += " |\n|";
        for (size_t i = 0; i < ctx_.names.size(); ++i) {
          if (i) out += '|';
          out += " --- ";
        }
        out += "|\n";
        break;
      case ExportFormat::Html:
        out = "<table>\n  <thead>\n    <tr>";
        for (const std::string& name : ctx_.names) {
          out += "<th>";
          append_markup_text(out, name);
          out += "</th>";
        }
        out += "</tr>\n  </thead>\n  <tbody>\n";
        break;
      default:
        break;
    }
    return ctx_.sink.write(out);
  }

  Status row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool) override {
    line_.clear();
    switch (format()) {
      case ExportFormat::Csv:
      case ExportFormat::Tsv:
        for (size_t i = 0; i < ctx_.columns.size(); ++i) {
          if (i) line_ += ctx_.delimiter;
          const size_t c = ctx_.columns[i];
          // Most cells are plain ASCII without a byte that needs quoting:
          // written as stored, without the checks and the copy below.
          if (as_stored_[i] && c < storage.size()) {
            const auto cell = storage[c].cell(row);
            if (!cell) {
              line_ += ctx_.request.csv.null_text;
              continue;
            }
            if (!careful(*cell) && !(quote_null_text_ && *cell == ctx_.request.csv.null_text)) {
              line_ += *cell;
              continue;
            }
          }
          auto text = detail::cell_text(ctx_, storage, row, c, scratch_);
          if (!text) {
            line_ += ctx_.request.csv.null_text;
          } else {
            append_csv_field(line_, *text, ctx_.delimiter, ctx_.quote,
                             quote_null_text_ && *text == ctx_.request.csv.null_text);
          }
        }
        line_ += ctx_.line_end;
        break;
      case ExportFormat::Json:
        // Each row's separator comes with the next row, so that a stopped
        // array still closes without a trailing comma.
        line_ += index == 0 ? "  " : ",\n  ";
        append_row_object(line_, ctx_, plan_, storage, row, values_);
        rows_ = true;
        break;
      case ExportFormat::JsonLines:
        append_row_object(line_, ctx_, plan_, storage, row, values_);
        line_ += '\n';
        break;
      case ExportFormat::Markdown:
        line_ += "| ";
        for (size_t i = 0; i < ctx_.columns.size(); ++i) {
          if (i) line_ += " | ";
          auto text = detail::cell_text(ctx_, storage, row, ctx_.columns[i], scratch_);
          if (!text) {
            line_ += "NULL";
            continue;
          }
          append_markdown_cell(line_, *text);
        }
        line_ += " |\n";
        break;
      case ExportFormat::Html:
        line_ += "    <tr>";
        for (size_t c : ctx_.columns) {
          auto text = detail::cell_text(ctx_, storage, row, c, scratch_);
          if (!text) {
            line_ += "<td class=\"null\">NULL</td>";
            continue;
          }
          line_ +=
              column_kind_is_numeric(ctx_.outcome.columns[c].kind) ? "<td class=\"num\">" : "<td>";
          append_markup_text(line_, *text);
          line_ += "</td>";
        }
        line_ += "</tr>\n";
        break;
      default:
        break;
    }
    return ctx_.sink.write(line_);
  }

  Status rows(const ColumnBatch& storage, uint64_t first, uint64_t last, uint64_t& done,
              bool more_after) override {
    if (format() != ExportFormat::Csv && format() != ExportFormat::Tsv) {
      return Format::rows(storage, first, last, done, more_after);
    }
    const size_t width = ctx_.columns.size();
    const std::string& null_text = ctx_.request.csv.null_text;
    const std::string_view delimiter = ctx_.delimiter, line_end = ctx_.line_end;
    const size_t line_extra = (width == 0 ? 0 : (width - 1) * delimiter.size()) + line_end.size();
    for (uint64_t b = first; b < last;) {
      const uint64_t e = std::min(last, b + kBlockRows);
      const auto n = static_cast<size_t>(e - b);
      // Column by column first: each column's cells are read in order, where
      // row by row the reads of every column interleave and miss the cache.
      // A cell that needs its checks, quotes or repair (or a column whose
      // cells do) is written here, row by row's way, into a text of its own.
      cells_.resize(n * width);
      quoted_.clear();
      fixes_.clear();
      size_t total = n * line_extra;
      for (size_t i = 0; i < width; ++i) {
        const size_t c = ctx_.columns[i];
        const ColumnStore* store = as_stored_[i] && c < storage.size() ? &storage[c] : nullptr;
        for (size_t r = 0; r < n; ++r) {
          PlainCell& out = cells_[r * width + i];
          if (store != nullptr) {
            const auto cell = store->cell(b + r);
            if (!cell) {
              out = {null_text.data(), null_text.size()};
              total += out.size;
              continue;
            }
            if (!careful(*cell) && !(quote_null_text_ && *cell == null_text)) {
              out = {cell->data(), cell->size()};
              total += out.size;
              continue;
            }
          }
          const size_t at = quoted_.size();
          auto text = detail::cell_text(ctx_, storage, b + r, c, scratch_);
          if (!text) {
            quoted_ += null_text;
          } else {
            append_csv_field(quoted_, *text, ctx_.delimiter, ctx_.quote,
                             quote_null_text_ && *text == null_text);
          }
          out.size = quoted_.size() - at;
          total += out.size;
          fixes_.emplace_back(r * width + i, at);
        }
      }
      // The quoted text no longer grows: its cells can point into it.
      for (const auto& [cell, at] : fixes_) cells_[cell].bytes = quoted_.data() + at;
      // The chunk's runs gather in run_ until after_chunk; grown, never
      // shrunk, so that room once made is not cleared again.
      if (run_.size() < pending_ + total) run_.resize(pending_ + total);
      char* to = run_.data() + pending_;
      const PlainCell* cell = cells_.data();
      const bool one_byte = delimiter.size() == 1;
      for (size_t r = 0; r < n; ++r) {
        for (size_t i = 0; i < width; ++i, ++cell) {
          if (i != 0) {
            if (one_byte) {
              *to++ = delimiter[0];
            } else {
              std::memcpy(to, delimiter.data(), delimiter.size());
              to += delimiter.size();
            }
          }
          copy_short_text(to, cell->bytes, cell->size);
          to += cell->size;
        }
        std::memcpy(to, line_end.data(), line_end.size());
        to += line_end.size();
      }
      pending_ += total;
      done += n;
      b = e;
    }
    return {};
  }

  Status after_chunk() override {
    if (pending_ == 0) return {};
    const size_t n = std::exchange(pending_, 0);
    return ctx_.sink.write(std::string_view(run_.data(), n));
  }

  Status close(bool) override {
    if (format() == ExportFormat::Json) return ctx_.sink.write(rows_ ? "\n]\n" : "]\n");
    if (format() == ExportFormat::Html) return ctx_.sink.write("  </tbody>\n</table>\n");
    return {};
  }

 private:
  ExportFormat format() const { return ctx_.request.format; }

  bool careful(std::string_view text) const {
    const size_t n = text.size();
    if (n < 8) {
      unsigned char any = 0;
      for (unsigned char b : text) any |= careful_[b];
      return any != 0;
    }
    // Eight bytes at a time, the tail overlapping.
    const char* p = text.data();
    uint64_t hit = 0, w;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      hit |= careful_bytes(w);
    }
    std::memcpy(&w, p + n - 8, 8);
    return (hit | careful_bytes(w)) != 0;
  }
  // Non-zero when a byte of the word has its top bit set or equals one of
  // the four careful bytes (a zero byte of the word xor that byte repeated).
  uint64_t careful_bytes(uint64_t w) const {
    uint64_t hit = w & kHigh;
    for (uint64_t m : careful_words_) {
      const uint64_t x = w ^ m;
      hit |= (x - kOnes) & ~x & kHigh;
    }
    return hit;
  }

  // A field of a run of delimited rows: the cell's bytes as stored, the
  // NULL text, or its written form in quoted_.
  struct PlainCell {
    const char* bytes = nullptr;
    size_t size = 0;
  };
  // Rows of a run: their fields' places fit in the first cache levels.
  static constexpr uint64_t kBlockRows = 256;

  static constexpr uint64_t kOnes = 0x0101010101010101ull;
  static constexpr uint64_t kHigh = 0x8080808080808080ull;

  Context& ctx_;
  const bool quote_null_text_;
  std::array<unsigned char, 256> careful_{};
  std::array<uint64_t, 4> careful_words_{};  // the careful ASCII bytes, each repeated 8 times
  std::vector<unsigned char> as_stored_;     // per export column: its cells' bytes are their text
  JsonPlan plan_;
  bool rows_ = false;
  std::string line_;
  std::string scratch_;
  std::vector<std::string> values_;
  std::vector<PlainCell> cells_;
  std::string run_;                               // the chunk's rows so far
  size_t pending_ = 0;                            // their bytes in run_
  std::string quoted_;                            // a run's fields written the careful way
  std::vector<std::pair<size_t, size_t>> fixes_;  // (field, its start in quoted_)
};

std::unique_ptr<Format> make_format(Context& ctx) {
  switch (ctx.request.format) {
    case ExportFormat::Xlsx:
      return detail::make_xlsx_format(ctx);
    case ExportFormat::Insert:
    case ExportFormat::Update:
    case ExportFormat::Delete:
      return detail::make_sql_format(ctx);
    default:
      return std::make_unique<TextFormat>(ctx);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string binary_cell_bytes(const ResultColumn& column, std::string_view stored) {
  if (column.type_name != "bytea") return std::string(stored);
  std::string out;
  if (stored.size() >= 2 && stored[0] == '\\' && stored[1] == 'x') {
    // The hex form: two digits per byte.
    out.reserve((stored.size() - 2) / 2);
    for (size_t i = 2; i + 1 < stored.size(); i += 2) {
      int hi = hex_value(stored[i]), lo = hex_value(stored[i + 1]);
      if (hi < 0 || lo < 0) return std::string(stored);
      out += static_cast<char>(hi * 16 + lo);
    }
    if (stored.size() % 2 != 0) return std::string(stored);
    return out;
  }
  // The escape form: "\\" for a backslash, "\ooo" for other bytes.
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '\\') {
      out += stored[i];
    } else if (i + 1 < stored.size() && stored[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < stored.size() + 0 && stored[i + 1] >= '0' && stored[i + 1] <= '3' &&
               stored[i + 2] >= '0' && stored[i + 2] <= '7' && stored[i + 3] >= '0' &&
               stored[i + 3] <= '7') {
      out += static_cast<char>((stored[i + 1] - '0') * 64 + (stored[i + 2] - '0') * 8 +
                               (stored[i + 3] - '0'));
      i += 3;
    } else {
      return std::string(stored);
    }
  }
  return out;
}

std::string csv_field(std::string_view text, char32_t delimiter, char32_t quote) {
  std::string out;
  append_csv_field(out, text, utf8_of(delimiter), utf8_of(quote));
  return out;
}

ExportResult export_write(const Outcome& outcome, const ExportRequest& request, ByteSink& sink,
                          const ExportProgress& progress, const ExportFollowWait& wait) {
  const size_t n = outcome.columns.size();
  Context ctx{outcome, request, sink, {}, {}, {}, {}, "\n"};
  if (request.columns) {
    for (size_t c : *request.columns) {
      // The caller's contract, checked so that a stale column list is a
      // sentence rather than a read past the result.
      if (c >= n) {
        return export_failure(0, "Column " + std::to_string(c + 1) +
                                     " is not in the result, which has " + std::to_string(n) + " " +
                                     std::string(count_noun(n, "column", "columns")));
      }
    }
    ctx.columns = *request.columns;
  } else {
    for (size_t c = 0; c < n; ++c) ctx.columns.push_back(c);
  }
  for (size_t c : ctx.columns) ctx.names.push_back(outcome.columns[c].name);
  const bool delimited = request.format == ExportFormat::Csv || request.format == ExportFormat::Tsv;
  ctx.delimiter = request.csv.delimiter                 ? utf8_of(*request.csv.delimiter)
                  : request.format == ExportFormat::Tsv ? std::string("\t")
                                                        : std::string(",");
  ctx.quote = utf8_of(request.csv.quote);
  if (delimited && request.csv.line_ending == LineEnding::Crlf) ctx.line_end = "\r\n";

  std::unique_ptr<Format> format = make_format(ctx);
  if (auto st = format->open(); !st) return export_failure(0, st.error());

  uint64_t p = 0, done = 0;
  bool stopped = false;
  auto follow_wait = kFollowFirst;
  for (;;) {
    const bool following = !request.rows && !outcome.finished();
    uint64_t total = request.rows ? request.rows->size() : outcome_row_count(outcome);
    // While the result grows, its last stored row waits: whether another
    // row follows it is not known yet.
    const uint64_t limit = following ? (total == 0 ? 0 : total - 1) : total;
    if (p >= limit) {
      if (!following) break;
      // A stop while waiting for rows is taken at once.
      if (progress && !progress(done)) {
        stopped = true;
        break;
      }
      if (wait) {
        wait(follow_wait);
      } else {
        std::this_thread::sleep_for(follow_wait);
      }
      follow_wait = std::min(follow_wait * 2, std::chrono::milliseconds(kFollowLongest));
      continue;
    }
    follow_wait = kFollowFirst;
    const uint64_t chunk_end = std::min(limit, p + kChunkRows);
    const uint64_t done_before = done;
    {
      OutcomeReadLock lock(outcome);
      const ColumnBatch& storage = lock.stores();
      const bool more_after = chunk_end != total || following;
      if (!request.rows) {
        // A run of the result's own rows: a format may take them at once.
        if (auto st = format->rows(storage, p, chunk_end, done, more_after); !st) {
          return export_failure(done, st.error());
        }
      } else {
        for (uint64_t q = p; q < chunk_end; ++q) {
          uint64_t row = (*request.rows)[q];
          bool more = more_after || q + 1 != chunk_end;
          if (auto st = format->row(storage, row, done, more); !st) {
            return export_failure(done, st.error());
          }
          ++done;
        }
      }
    }
    // A chunk whose bytes fail to go out counts none of its rows.
    if (auto st = format->after_chunk(); !st) return export_failure(done_before, st.error());
    p = chunk_end;
    if (progress && !progress(done)) {
      stopped = true;
      break;
    }
  }
  if (auto st = format->close(stopped); !st) return export_failure(done, st.error());
  if (!stopped && outcome.current_state() == OutcomeState::Failed) {
    std::string why = outcome_error(outcome).value_or("the statement failed");
    return export_failure(done, "The result ended with an error, so the export holds only the " +
                                    std::to_string(done) + " " +
                                    std::string(count_noun(done, "row", "rows")) +
                                    " read before it: " + why);
  }
  return done;
}

std::string export_to_string(const Outcome& outcome, const ExportRequest& request) {
  StringSink sink;
  (void)export_write(outcome, request, sink, [](uint64_t) { return true; });
  std::string out = sink.take();
  if (!json::valid_utf8(out)) return {};
  return out;
}

Expected<std::string> export_to_text(const Outcome& outcome, const ExportRequest& request) {
  StringSink sink;
  auto r = export_write(outcome, request, sink, [](uint64_t) { return true; });
  if (!r) return fail(r.error().message);
  std::string out = sink.take();
  if (!json::valid_utf8(out)) return fail("The export is not text and can't be shown as such");
  return out;
}

}  // namespace quarn::core::export_
