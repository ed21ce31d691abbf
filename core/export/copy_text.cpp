/*
 * Converts lines of PostgreSQL's COPY text straight into CSV or TSV rows. make() accepts a request
 * it can reproduce exactly, takes the opening from the ordinary writer and fills a table that
 * classes each byte. append_row() then ORs the classes of a field's bytes together, so that a
 * plain field is copied untouched and the costlier steps run where a byte calls for them.
 */
#include "core/export/copy_text.h"

#include "core/export/formats_p.h"
#include "core/json.h"

namespace quarn::core::export_ {

namespace {

// Bits, so that one byte can carry several classes.
constexpr unsigned char kEscape = 1;  // a backslash
constexpr unsigned char kQuote = 2;   // a line break, the delimiter's or the quote's first byte
constexpr unsigned char kHigh = 4;    // not ASCII

// Undoes COPY's escapes: the control characters it spells, the backslash,
// and any other byte after a backslash as itself.
void unescape(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash that ends the field has nothing to escape and is kept.
    if (c == '\\' && i + 1 < raw.size()) {
      c = raw[++i];
      switch (c) {
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        case 'v':
          c = '\v';
          break;
        default:
          break;
      }
    }
    out += c;
  }
}

}  // namespace

std::optional<CopyTextWriter> CopyTextWriter::make(const std::vector<ResultColumn>& columns,
                                                   const ExportRequest& request) {
  if (request.format != ExportFormat::Csv && request.format != ExportFormat::Tsv) {
    return std::nullopt;
  }
  if (request.rows || columns.empty()) return std::nullopt;
  if (request.columns) {
    if (request.columns->size() != columns.size()) return std::nullopt;
    for (size_t i = 0; i < columns.size(); ++i) {
      if ((*request.columns)[i] != i) return std::nullopt;
    }
  }
  for (const ResultColumn& c : columns) {
    if (column_holds_bytes(c.kind) && c.type_name != "bytea") return std::nullopt;
  }
  CopyTextWriter w;
  w.width_ = columns.size();
  // The opening as the writer makes it: the same request over no rows.
  {
    auto none = new_outcome_with_columns("", columns);
    outcome_end(*none, OutcomeState::Done);
    StringSink sink;
    if (!export_write(*none, request, sink, {})) return std::nullopt;
    w.opening_ = sink.take();
  }
  const auto utf8 = [](char32_t c) {
    std::string s;
    json::append_utf8(s, c);
    return s;
  };
  w.delimiter_ = request.csv.delimiter                 ? utf8(*request.csv.delimiter)
                 : request.format == ExportFormat::Tsv ? std::string("\t")
                                                       : std::string(",");
  w.quote_ = utf8(request.csv.quote);
  w.line_end_ = request.csv.line_ending == LineEnding::Crlf ? "\r\n" : "\n";
  w.null_text_ = request.csv.null_text;
  // In CSV a real text equal to the null text is quoted, to tell it from NULL.
  w.quote_null_text_ = request.format == ExportFormat::Csv && !w.quote_.empty();
  for (unsigned b = 0x80; b < 0x100; ++b) w.class_[b] = kHigh;
  w.class_['\\'] = kEscape;
  for (unsigned char b : {static_cast<unsigned char>('\n'), static_cast<unsigned char>('\r')}) {
    w.class_[b] |= kQuote;
  }
  // Added with |= so that a delimiter beginning with a non-ASCII byte keeps kHigh. Marking the
  // first byte may send a field to append_csv_field without need, but misses none.
  if (!w.delimiter_.empty()) w.class_[static_cast<unsigned char>(w.delimiter_[0])] |= kQuote;
  if (!w.quote_.empty()) w.class_[static_cast<unsigned char>(w.quote_[0])] |= kQuote;
  return w;
}

bool CopyTextWriter::append_row(std::string_view line, std::string& out) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const size_t start = out.size();
  const size_t n = line.size();
  size_t fields = 0;
  // COPY escapes tabs inside values, so a raw tab ends a field.
  for (size_t i = 0;; ++fields) {
    size_t j = i;
    unsigned char seen = 0;
    while (j < n && line[j] != '\t') seen |= class_[static_cast<unsigned char>(line[j++])];
    if (fields != 0) out += delimiter_;
    std::string_view text = line.substr(i, j - i);
    // Compared before unescaping: the value \N itself arrives as \\N, with its backslash doubled.
    if (text == "\\N") {
      out += null_text_;
    } else {
      if ((seen & kEscape) != 0) {
        unescape(text, decoded_);
        text = decoded_;
        // The classes are taken anew, since unescaping can bring in line breaks, tabs or quotes
        // that the raw field spelled otherwise.
        seen = 0;
        for (unsigned char b : text) seen |= class_[b];
      }
      // The writer's repair of bytes that aren't UTF-8.
      if ((seen & kHigh) != 0 && !json::valid_utf8(text)) {
        // A second buffer, because text may still point into decoded_.
        repaired_ = utf8_lossy(text);
        text = repaired_;
      }
      const bool force = quote_null_text_ && text == null_text_;
      if (!force && (seen & kQuote) == 0) {
        out += text;
      } else {
        detail::append_csv_field(out, text, delimiter_, quote_, force);
      }
    }
    if (j >= n) break;
    i = j + 1;
  }
  // The break skips the loop's increment, so `fields` is the last index: "a", tab, "b" ends at 1
  // and fits a width of 2. On a mismatch the partial row is cut off again.
  if (fields + 1 != width_) {
    out.resize(start);
    return false;
  }
  out += line_end_;
  return true;
}

}  // namespace quarn::core::export_
