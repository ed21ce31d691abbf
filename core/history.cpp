#include "core/history.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/errors.h"
#include "core/result.h"
#include "core/store.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace quarn::core {

// ---------------------------------------------------------------------------
// The line form.

namespace {

// "ms" is written null when it is not finite; read back as NaN so that the
// loader accepts every line the appender writes.
json::Field<HistoryEntry> ms_field() {
  return json::Field<HistoryEntry>{"ms",
                                   [](json::Reader& r, HistoryEntry& e) {
                                     if (r.next_is_null()) {
                                       r.read_null();
                                       e.ms = std::nan("");
                                     } else {
                                       e.ms = r.read_f64();
                                     }
                                   },
                                   [](json::Writer& w, const HistoryEntry& e) { w.f64(e.ms); },
                                   false};
}

}  // namespace

char* history_ms_to(char* out, double ms) {
  // A duration of whole nanoseconds, below a day or so: the nanoseconds with
  // the point six places in are the one shortest text that reads back as
  // the figure (any other that does lies within a unit of the last place,
  // far below a nanosecond here), which the general writer would find at
  // several times the cost.
  if (ms >= 1e-5 && ms < 1e8) {
    // Rounded by hand (ms is positive); a figure this misses fails the
    // check below and takes the general way.
    const auto ns = static_cast<uint64_t>(ms * 1e6 + 0.5);
    if (static_cast<double>(ns) / 1e6 == ms) {
      uint32_t fraction = static_cast<uint32_t>(ns % 1000000);
      const uint64_t whole = ns / 1000000;
      if (whole < 10) {
        *out++ = static_cast<char>('0' + whole);
      } else {
        out = std::to_chars(out, out + 20, whole).ptr;
      }
      *out++ = '.';
      if (fraction == 0) {
        *out++ = '0';
        return out;
      }
      // The six places in pairs, straight into the text; its trailing
      // zeros are then left off.
      static constexpr char kPairs[] =
          "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
          "8081828384858687888990919293949596979899";
      for (int i = 4; i >= 0; i -= 2) {
        std::memcpy(out + i, kPairs + 2 * (fraction % 100), 2);
        fraction /= 100;
      }
      size_t n = 6;
      while (out[n - 1] == '0') --n;
      return out + n;
    }
    // Within this range the general writer's form is the shortest fixed
    // one, which the library writes at once; a whole number gets its ".0".
    const auto r = std::to_chars(out, out + json::kFloatTextRoom, ms, std::chars_format::fixed);
    if (r.ec == std::errc() && std::memchr(out, '.', static_cast<size_t>(r.ptr - out)) != nullptr)
      return r.ptr;
  }
  return json::format_f64_to(out, ms);
}

const json::RecordDesc<HistoryEntry>& record_desc(HistoryEntry*) {
  using json::field;
  static const json::RecordDesc<HistoryEntry> desc{
      "struct HistoryEntry",
      {
          field("at", &HistoryEntry::at, false),
          field("connection_id", &HistoryEntry::connection_id, false),
          field("connection", &HistoryEntry::connection, false),
          field("database", &HistoryEntry::database, false),
          field("sql", &HistoryEntry::sql, false),
          ms_field(),
          field("rows", &HistoryEntry::rows),
          field("affected", &HistoryEntry::affected),
          field("error", &HistoryEntry::error),
          field("origin", &HistoryEntry::origin, false),
      }};
  return desc;
}

// The record's own line form (json::to_line), written straight into one
// string: a line goes out for every statement.
std::string history_line(const HistoryEntry& entry) {
  std::string out;
  history_line_append(out, entry);
  return out;
}

namespace {

[[gnu::always_inline]] inline char* put_text(char* w, std::string_view t) {
  copy_short_text(w, t.data(), t.size());
  return w + t.size();
}

// An entry's fields as the line takes them, wherever they are kept.
struct LineFields {
  std::string_view at, connection_id, connection, database, sql, origin;
  std::optional<std::string_view> error;
  double ms = 0;
  std::optional<uint64_t> rows, affected;
};

LineFields line_fields(const HistoryEntry& entry) {
  LineFields f{entry.at,     entry.connection_id, entry.connection, entry.database, entry.sql,
               entry.origin, std::nullopt,        entry.ms,         entry.rows,     entry.affected};
  if (entry.error) f.error = *entry.error;
  return f;
}

// The line when no text needs an escape (nearly every entry, which the
// caller has checked): its length is known at once, so it is written with
// one resize and plain copies.
void plain_line_append(std::string& out, const LineFields& f) {
  const std::string_view texts[] = {f.at,         f.connection_id,
                                    f.connection, f.database,
                                    f.sql,        f.error.value_or(std::string_view()),
                                    f.origin};
  size_t length = 0;
  for (std::string_view t : texts) length += t.size();
  char ms[json::kFloatTextRoom];
  const size_t ms_size = static_cast<size_t>(history_ms_to(ms, f.ms) - ms);
  // Wider than any count, so that the compiler sees put_text stay inside.
  char rows[64], affected[64];
  auto count = [](char* at, const std::optional<uint64_t>& value) -> size_t {
    if (!value) {
      std::memcpy(at, "null", 4);
      return 4;
    }
    return static_cast<size_t>(std::to_chars(at, at + 24, *value).ptr - at);
  };
  const size_t rows_size = count(rows, f.rows);
  const size_t affected_size = count(affected, f.affected);
  constexpr std::string_view k0 = "{\"at\":\"", k1 = "\",\"connection_id\":\"",
                             k2 = "\",\"connection\":\"", k3 = "\",\"database\":\"",
                             k4 = "\",\"sql\":\"", k5 = "\",\"ms\":", k6 = ",\"rows\":",
                             k7 = ",\"affected\":", k8 = ",\"error\":\"",
                             k8null = ",\"error\":null", k9 = "\",\"origin\":\"",
                             k9null = ",\"origin\":\"", k10 = "\"}\n";
  const std::string_view k8x = f.error ? k8 : k8null;
  const std::string_view k9x = f.error ? k9 : k9null;
  length += k0.size() + k1.size() + k2.size() + k3.size() + k4.size() + k5.size() + ms_size +
            k6.size() + rows_size + k7.size() + affected_size + k8x.size() + k9x.size() +
            k10.size();
  const size_t at = out.size();
  // Grows geometrically: many lines may go into one string.
  if (at + length > out.capacity()) out.reserve(std::max(at + length, 2 * out.capacity()));
  out.resize(at + length);
  char* w = out.data() + at;
  w = put_text(w, k0);
  w = put_text(w, f.at);
  w = put_text(w, k1);
  w = put_text(w, f.connection_id);
  w = put_text(w, k2);
  w = put_text(w, f.connection);
  w = put_text(w, k3);
  w = put_text(w, f.database);
  w = put_text(w, k4);
  w = put_text(w, f.sql);
  w = put_text(w, k5);
  w = put_text(w, std::string_view(ms, ms_size));
  w = put_text(w, k6);
  w = put_text(w, std::string_view(rows, rows_size));
  w = put_text(w, k7);
  w = put_text(w, std::string_view(affected, affected_size));
  w = put_text(w, k8x);
  if (f.error) w = put_text(w, *f.error);
  w = put_text(w, k9x);
  w = put_text(w, f.origin);
  put_text(w, k10);
}

bool plain_history_line_append(std::string& out, const HistoryEntry& entry) {
  const std::string_view texts[] = {
      entry.at,       entry.connection_id, entry.connection,
      entry.database, entry.sql,           entry.error ? std::string_view(*entry.error) : "",
      entry.origin};
  if (json::any_needs_escape(texts, std::size(texts))) return false;
  plain_line_append(out, line_fields(entry));
  return true;
}

}  // namespace

void history_line_append(std::string& out, const HistoryEntry& entry) {
  if (plain_history_line_append(out, entry)) return;
  // The keys and figures take about 150 bytes; the texts are the rest. The
  // room grows geometrically: many lines may go into one string.
  const size_t need = out.size() + entry.sql.size() + entry.connection.size() +
                      entry.database.size() + entry.connection_id.size() + entry.at.size() +
                      entry.origin.size() + (entry.error ? entry.error->size() : 0) + 192;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  auto text = [&out](std::string_view key, std::string_view value) {
    out.append(key);
    json::append_escaped(out, value);
  };
  auto count = [&out](std::string_view key, const std::optional<uint64_t>& value) {
    out.append(key);
    if (value) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
      out.append(digits, end);
    } else {
      out.append("null");
    }
  };
  text("{\"at\":", entry.at);
  text(",\"connection_id\":", entry.connection_id);
  text(",\"connection\":", entry.connection);
  text(",\"database\":", entry.database);
  text(",\"sql\":", entry.sql);
  out.append(",\"ms\":");
  out.append(json::format_f64(entry.ms));
  count(",\"rows\":", entry.rows);
  count(",\"affected\":", entry.affected);
  if (entry.error) {
    text(",\"error\":", *entry.error);
  } else {
    out.append(",\"error\":null");
  }
  text(",\"origin\":", entry.origin);
  out.append("}\n");
}

std::optional<HistoryEntry> parse_history_line(std::string_view line) {
  auto r = json::from_text<HistoryEntry>(line);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// ---------------------------------------------------------------------------
// Secrets.

namespace {

enum class Tok { Word, String, Number, Punct };

struct Token {
  Tok kind;
  size_t begin, end;
};

bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

bool iequals(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

// The tokens of one lexical reading of the text. `mysql`: backslash escapes
// in strings, '#' comments, "--" needs a blank; otherwise the standard
// reading with $tag$ strings, [names] and nested block comments.
std::vector<Token> lex(std::string_view s, bool mysql) {
  std::vector<Token> out;
  size_t n = s.size(), i = 0;
  int exec_depth = 0;
  auto quoted = [&](size_t start, char q, bool escapes) {
    size_t j = start + 1;
    while (j < n) {
      if (escapes && s[j] == '\\') {
        j += 2;
        continue;
      }
      if (s[j] == q) {
        if (j + 1 < n && s[j + 1] == q) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-' &&
               (!mysql || i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '#' && mysql) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*' &&
               ((i + 2 < n && s[i + 2] == '!') ||
                (i + 3 < n && s[i + 2] == 'M' && s[i + 3] == '!'))) {
      // An executable comment (/*!50700 ... */, /*M!100000 ... */) runs on
      // MySQL and MariaDB: its text is read as statement text.
      i += s[i + 2] == '!' ? 3 : 4;
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
      ++exec_depth;
    } else if (c == '*' && exec_depth > 0 && i + 1 < n && s[i + 1] == '/') {
      --exec_depth;
      i += 2;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      int depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (!mysql && s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
    } else if (c == '\'' || c == '"') {
      size_t end = quoted(i, static_cast<char>(c), mysql);
      out.push_back({Tok::String, i, end});
      i = end;
    } else if (c == '`') {
      size_t end = quoted(i, '`', false);
      out.push_back({Tok::Word, i, end});
      i = end;
    } else if (c == '[' && !mysql) {
      size_t end = quoted(i, ']', false);
      out.push_back({Tok::Word, i, end});
      i = end;
    } else if (c == '$' && !mysql) {
      size_t j = i + 1;
      while (j < n && word_byte(static_cast<unsigned char>(s[j])) && s[j] != '$') ++j;
      if (j < n && s[j] == '$' && (j == i + 1 || !(s[i + 1] >= '0' && s[i + 1] <= '9'))) {
        std::string_view tag = s.substr(i, j - i + 1);
        size_t close = s.find(tag, j + 1);
        size_t end = close == std::string_view::npos ? n : close + tag.size();
        out.push_back({Tok::String, i, end});
        i = end;
      } else {
        out.push_back({Tok::Punct, i, i + 1});
        ++i;
      }
    } else if ((c >= '0' && c <= '9') ||
               (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      size_t j = i + 1;
      while (j < n && (word_byte(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({Tok::Number, i, j});
      i = j;
    } else if (word_byte(c)) {
      size_t j = i + 1;
      while (j < n && word_byte(static_cast<unsigned char>(s[j]))) ++j;
      // A literal's prefix (N'', E'', X'', _utf8mb4'', U&'') belongs to the
      // literal.
      bool prefix = j < n && s[j] == '\'' && (j - i == 1 || c == '_');
      if (j - i == 1 && (c == 'U' || c == 'u') && j + 1 < n && s[j] == '&' &&
          (s[j + 1] == '\'' || s[j + 1] == '"')) {
        prefix = true;
        ++j;
      }
      if (!prefix) out.push_back({Tok::Word, i, j});
      i = j;
    } else {
      out.push_back({Tok::Punct, i, i + 1});
      ++i;
    }
  }
  return out;
}

}  // namespace

bool may_hold_secret(std::string_view s) {
  auto at = [&s](size_t i, std::string_view lower_needle) {
    if (s.size() - i < lower_needle.size()) return false;
    for (size_t k = 1; k < lower_needle.size(); ++k) {
      char a = s[i + k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (a != lower_needle[k]) return false;
    }
    return true;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case 'p':
      case 'P':
        if (at(i, "passwd") || at(i, "password") || at(i, "postgres://") ||
            at(i, "postgresql://")) {
          return true;
        }
        break;
      case 'm':
      case 'M':
        if (at(i, "mysql://")) return true;
        break;
      case 'i':
      case 'I':
        if (at(i, "identified")) return true;
        break;
      case 's':
      case 'S':
        if (at(i, "secret") || at(i, "sp_addlogin") || at(i, "sp_addlinkedsrvlogin") ||
            at(i, "sqlserver://")) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

bool secret_keyword(std::string_view w) {
  return iequals(w, "PASSWORD") || iequals(w, "SECRET") || iequals(w, "MASTER_PASSWORD") ||
         iequals(w, "SOURCE_PASSWORD") || iequals(w, "OLD_PASSWORD") || iequals(w, "RMTPASSWORD") ||
         iequals(w, "PASSWD");
}

// SQL Server procedures whose positional arguments (by index from 0) are
// secrets: sp_addlogin @loginame, @passwd; sp_password @old, @new;
// sp_addlinkedsrvlogin ..., @rmtuser, @rmtpassword.
int secret_args(std::string_view w) {
  if (iequals(w, "SP_ADDLOGIN")) return 0b10;
  if (iequals(w, "SP_PASSWORD")) return 0b11;
  if (iequals(w, "SP_ADDLINKEDSRVLOGIN")) return 0b10000;
  return 0;
}

// The procedure's own name, without schema or brackets ("[dbo].[sp_password]").
std::string_view bare_name(std::string_view w) {
  size_t dot = w.rfind('.');
  if (dot != std::string_view::npos) w = w.substr(dot + 1);
  if (w.size() >= 2 && w.front() == '[' && w.back() == ']') w = w.substr(1, w.size() - 2);
  return w;
}

struct Range {
  size_t begin, end;
  std::string with;  // what stands in place of the literal
};

void find_secrets(std::string_view s, bool mysql, std::vector<Range>& out, int depth);

// The passwords of the connection URLs a string literal holds
// ('mysql://user:secret@host/db'): the text between the user's ':' and the
// last '@' of the URL's authority, which ends at '/', '?', '#', white space
// or the literal's closing quote.
void find_url_passwords(std::string_view s, const Token& t, std::vector<Range>& out) {
  std::string_view lit = s.substr(t.begin, t.end - t.begin);
  size_t open = 0;
  while (open < lit.size() && lit[open] != '\'' && lit[open] != '"' && lit[open] != '$') ++open;
  if (open >= lit.size()) return;
  size_t content_begin = open + 1;
  size_t content_end = lit.size();
  if (lit[open] == '$') {
    const size_t tag_end = lit.find('$', open + 1);
    if (tag_end == std::string_view::npos) return;
    const std::string_view tag = lit.substr(open, tag_end - open + 1);
    content_begin = tag_end + 1;
    if (lit.size() >= content_begin + tag.size() && lit.ends_with(tag)) content_end -= tag.size();
  } else if (lit.size() > open + 1 && lit.back() == lit[open]) {
    --content_end;
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = content_begin; i + 3 <= content_end; ++i) {
    if (lit.compare(i, 3, "://") != 0) continue;
    size_t word = i;
    while (word > content_begin && word_byte(static_cast<unsigned char>(lit[word - 1]))) --word;
    std::string scheme;
    for (size_t k = word; k < i; ++k) scheme += lower(lit[k]);
    if (scheme != "mysql" && scheme != "postgres" && scheme != "postgresql" &&
        scheme != "sqlserver") {
      continue;
    }
    const size_t authority = i + 3;
    size_t end = authority;
    while (end < content_end && lit[end] != '/' && lit[end] != '?' && lit[end] != '#' &&
           static_cast<unsigned char>(lit[end]) > ' ') {
      ++end;
    }
    const size_t at = lit.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < authority) continue;
    const size_t colon = lit.substr(0, at).find(':', authority);
    if (colon == std::string_view::npos || colon + 1 >= at) continue;
    out.push_back({t.begin + colon + 1, t.begin + at, "***"});
    i = end;
  }
}

// A string literal's text as the server reads it, and per byte of it the
// span of `s` it comes from; the literal's quote, or 0 when it is not one.
char decode_literal(std::string_view s, const Token& t, bool mysql, std::string& inner,
                    std::vector<size_t>& starts, std::vector<size_t>& ends) {
  std::string_view lit = s.substr(t.begin, t.end - t.begin);
  size_t open = 0;
  while (open < lit.size() && lit[open] != '\'' && lit[open] != '"' && lit[open] != '$') ++open;
  if (open >= lit.size()) return 0;
  char q = lit[open];
  if (q == '$') {
    size_t tag_end = lit.find('$', open + 1);
    if (tag_end == std::string_view::npos) return 0;
    size_t tag = tag_end - open + 1;
    size_t body_end = lit.size() >= 2 * tag ? lit.size() - tag : lit.size();
    for (size_t k = tag_end + 1; k < body_end; ++k) {
      inner += lit[k];
      starts.push_back(t.begin + k);
      ends.push_back(t.begin + k + 1);
    }
  } else {
    size_t k = open + 1;
    while (k < lit.size()) {
      char c = lit[k];
      size_t w = 1;
      if (mysql && c == '\\' && k + 1 < lit.size()) {
        c = lit[k + 1];
        w = 2;
      } else if (c == q) {
        if (k + 1 < lit.size() && lit[k + 1] == q) {
          w = 2;
        } else {
          break;  // the closing quote
        }
      }
      inner += c;
      starts.push_back(t.begin + k);
      ends.push_back(t.begin + k + w);
      k += w;
    }
  }
  return q;
}

// The secrets of a statement that a string literal holds (a quoted statement
// run by EXECUTE, a dollar-quoted body): the literal's text as the server
// reads it is searched, and each secret found maps back to its span here.
void find_nested(std::string_view s, const Token& t, bool mysql, std::vector<Range>& out,
                 int depth) {
  std::string inner;
  std::vector<size_t> starts, ends;  // per inner byte: its span in `s`
  const char q = decode_literal(s, t, mysql, inner, starts, ends);
  if (q == 0) return;
  if (inner.empty() || !may_hold_secret(inner)) return;
  std::vector<Range> found;
  find_secrets(inner, mysql, found, depth + 1);
  for (auto& r : found) {
    if (r.begin >= r.end || r.end > inner.size()) continue;
    std::string with;
    // The stand-in is quoted the way the enclosing literal quotes.
    for (char c : r.with) {
      if (q != '$' && c == q) with += q;
      with += c;
    }
    out.push_back({starts[r.begin], ends[r.end - 1], std::move(with)});
  }
}

// The passwords of connection settings a string literal holds: a keyword
// list ('host=h user=u password=x', as dblink_connect takes it; with ';'
// between the settings, as MySQL connectors write them) or a URL's query
// ('postgresql://h/db?user=u&password=x'). The value ends where its list
// form ends it: white space, or ';' after a ';', or '&' and '#' in a query; a
// quoted value at its closing quote. Nothing of the password stays.
void find_setting_passwords(std::string_view s, const Token& t, bool mysql,
                            std::vector<Range>& out) {
  std::string inner;
  std::vector<size_t> starts, ends;
  if (decode_literal(s, t, mysql, inner, starts, ends) == 0 || inner.size() < 9) return;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  auto space = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  constexpr std::string_view key = "password";
  for (size_t i = 0; i + key.size() < inner.size(); ++i) {
    const char before = i == 0 ? ' ' : inner[i - 1];
    if (!space(before) && before != ';' && before != '?' && before != '&') continue;
    size_t k = 0;
    while (k < key.size() && lower(inner[i + k]) == key[k]) ++k;
    if (k < key.size()) continue;
    size_t at = i + key.size();
    while (at < inner.size() && space(inner[at])) ++at;
    if (at >= inner.size() || inner[at] != '=') continue;
    ++at;
    const bool query = before == '?' || before == '&';
    if (!query) {
      while (at < inner.size() && space(inner[at])) ++at;
    }
    size_t end = at;
    if (!query && end < inner.size() && (inner[end] == '\'' || inner[end] == '"')) {
      const char quote = inner[end++];
      while (end < inner.size() && inner[end] != quote) end += inner[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, inner.size());
    } else {
      while (end < inner.size() && !space(inner[end]) && inner[end] != '\'') {
        if (query && (inner[end] == '&' || inner[end] == '#')) break;
        if (before == ';' && inner[end] == ';') break;
        ++end;
      }
    }
    if (end > at) out.push_back({starts[at], ends[end - 1], "***"});
    i = end;
  }
}

// The byte ranges of the literals that hold secrets, in one reading.
void find_secrets(std::string_view s, bool mysql, std::vector<Range>& out, int depth) {
  enum class St { Idle, Expect, AwaitEquals } st = St::Idle;
  bool identified = false;
  bool after_password = false;
  int proc_secrets = 0;  // bits of the positional secret arguments
  int arg = 0;
  bool named = false;
  bool at_sign = false;
  for (const Token& t : lex(s, mysql)) {
    std::string_view text = s.substr(t.begin, t.end - t.begin);
    if (t.kind == Tok::Punct && text == ";") {
      st = St::Idle;
      identified = false;
      proc_secrets = 0;
      continue;
    }
    if (t.kind == Tok::String && depth < 3) find_nested(s, t, mysql, out, depth);
    // Its raw text holds the URLs of nested literals too.
    if (t.kind == Tok::String && depth == 0) find_url_passwords(s, t, out);
    if (t.kind == Tok::String) find_setting_passwords(s, t, mysql, out);
    if (proc_secrets != 0 && st == St::Idle) {
      if (t.kind == Tok::Punct && text == ",") {
        ++arg;
        named = false;
        continue;
      }
      if (t.kind == Tok::Punct && text == "@") {
        at_sign = true;
        continue;
      }
      if (at_sign && t.kind == Tok::Word) {
        at_sign = false;
        named = true;  // positions no longer count from here
        if ((proc_secrets & 0b11) == 0b11 && (iequals(text, "OLD") || iequals(text, "NEW"))) {
          st = St::Expect;
          after_password = false;
          continue;
        }
      }
      if ((t.kind == Tok::String || t.kind == Tok::Number) && !named && arg < 30 &&
          ((proc_secrets >> arg) & 1)) {
        out.push_back({t.begin, t.end, "'***'"});
        continue;
      }
      if (t.kind == Tok::Word &&
          (iequals(text, "EXEC") || iequals(text, "EXECUTE") || iequals(text, "GO"))) {
        proc_secrets = 0;
      }
    }
    if (st == St::AwaitEquals) {
      if (t.kind == Tok::Punct && text == "=") st = St::Expect;
      continue;
    }
    if (st == St::Expect) {
      if (t.kind == Tok::Punct && (text == "=" || text == "(")) continue;
      if (t.kind == Tok::Word && iequals(text, "PASSWORD")) continue;
      if (t.kind == Tok::Word && after_password && iequals(text, "FOR")) {
        // SET PASSWORD FOR account = '...': the secret follows the '='.
        st = St::AwaitEquals;
        continue;
      }
      st = St::Idle;
      if (t.kind == Tok::String || t.kind == Tok::Number) {
        out.push_back({t.begin, t.end, "'***'"});
        continue;
      }
    }
    if (t.kind != Tok::Word) continue;
    if (int bits = secret_args(bare_name(text))) {
      proc_secrets = bits;
      arg = 0;
      named = false;
      at_sign = false;
    } else if (iequals(text, "IDENTIFIED")) {
      identified = true;
    } else if (identified && (iequals(text, "BY") || iequals(text, "AS") ||
                              iequals(text, "USING") || iequals(text, "REPLACE"))) {
      st = St::Expect;
      after_password = false;
    } else if (secret_keyword(text)) {
      st = St::Expect;
      after_password = iequals(text, "PASSWORD");
    }
  }
}

// Both readings, so a backslash read the other way can never uncover a
// secret; the union of their ranges is replaced. Where ranges overlap, the
// widest wins, with a plain stand-in.
std::vector<Range> secret_ranges(std::string_view sql) {
  std::vector<Range> ranges;
  if (!may_hold_secret(sql)) return ranges;
  find_secrets(sql, true, ranges, 0);
  find_secrets(sql, false, ranges, 0);
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Range> merged;
  for (auto& r : ranges) {
    if (!merged.empty() && r.begin < merged.back().end) {
      if (r.end > merged.back().end) {
        merged.back().end = r.end;
        merged.back().with = "'***'";
      }
    } else {
      merged.push_back(std::move(r));
    }
  }
  return merged;
}

std::string replace_ranges(std::string_view sql, const std::vector<Range>& ranges) {
  std::string out;
  out.reserve(sql.size());
  size_t at = 0;
  for (const auto& r : ranges) {
    out.append(sql.substr(at, r.begin - at));
    out += r.with;
    at = r.end;
  }
  out.append(sql.substr(at));
  return out;
}

}  // namespace

std::string scrub_secrets(std::string_view sql) {
  auto ranges = secret_ranges(sql);
  if (ranges.empty()) return std::string(sql);
  return replace_ranges(sql, ranges);
}

namespace {

bool quote_byte(char c) { return c == '\'' || c == '"' || c == '\\' || c == '`'; }

// The secret inside a replaced span, without its quotes, prefix or dollar
// tags (a nested one without its doubled quotes).
std::string_view secret_text(std::string_view span) {
  if (!span.empty() && span.front() == '$') {
    size_t open = span.find('$', 1);
    if (open == std::string_view::npos) return span;
    size_t tag = open + 1;
    if (span.size() >= 2 * tag) return span.substr(tag, span.size() - 2 * tag);
    return span.substr(tag);
  }
  size_t b = 0;
  while (b < span.size() && !quote_byte(span[b]) && b < 3) ++b;  // N, E, U& prefixes
  if (b >= span.size() || !quote_byte(span[b])) b = 0;
  while (b < span.size() && quote_byte(span[b])) ++b;
  size_t e = span.size();
  while (e > b && quote_byte(span[e - 1])) --e;
  return span.substr(b, e - b);
}

bool word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Replaces the secret where the error repeats it: whole (a short one only
// where it stands apart, so that a three-letter password does not garble
// every word holding its letters), and cut, where an echo of the statement
// ends inside it: the text that precedes the secret in the statement, then
// the secret's start up to the end of the echo.
void scrub_echo(std::string& error, std::string_view sql, size_t lit_begin,
                std::string_view secret) {
  if (secret.empty()) return;
  const std::string_view stars = "***";
  size_t at = 0;
  while ((at = error.find(secret, at)) != std::string::npos) {
    size_t end = at + secret.size();
    bool apart = secret.size() >= 4 || ((at == 0 || !word_char(error[at - 1])) &&
                                        (end >= error.size() || !word_char(error[end])));
    if (apart) {
      error.replace(at, secret.size(), stars);
      at += stars.size();
    } else {
      at = end;
    }
  }
  // The secret's offset in the statement and what comes before it there.
  size_t off = sql.find(secret, lit_begin);
  if (off == std::string_view::npos) return;
  size_t ctx_len = std::min<size_t>(off, 12);
  std::string_view before = sql.substr(off - ctx_len, ctx_len);
  while (before.size() >= 2) {
    size_t p = 0;
    bool found = false;
    while ((p = error.find(before, p)) != std::string::npos) {
      size_t start = p + before.size();
      size_t m = 0;
      while (m < secret.size() && start + m < error.size() && error[start + m] == secret[m]) ++m;
      bool cut = m > 0 && m < secret.size() &&
                 (start + m >= error.size() || quote_byte(error[start + m]) ||
                  error.compare(start + m, 3, "...") == 0);
      if (cut) {
        error.replace(start, m, stars);
        found = true;
        p = start + stars.size();
      } else {
        p = start;
      }
    }
    if (found) break;
    before.remove_prefix(1);  // an echo may begin closer to the secret
  }
}

}  // namespace

void scrub_statement_and_error(std::string& sql, std::optional<std::string>* error) {
  auto ranges = secret_ranges(sql);
  if (ranges.empty()) return;
  if (error != nullptr && *error) {
    // Servers quote the statement in their messages ("near '...'"), whole
    // or cut: the same secrets go there too.
    for (const auto& r : ranges) {
      std::string_view span = std::string_view(sql).substr(r.begin, r.end - r.begin);
      scrub_echo(**error, sql, r.begin, secret_text(span));
    }
  }
  sql = replace_ranges(sql, ranges);
}

std::optional<std::string> scrub_error_of(std::string_view sql, std::optional<std::string> error) {
  if (!error || !may_hold_secret(sql)) return error;
  std::string statement(sql);
  scrub_statement_and_error(statement, &error);
  return error;
}

void scrub_history_entry(HistoryEntry& entry) {
  scrub_statement_and_error(entry.sql, &entry.error);
}

// ---------------------------------------------------------------------------
// The store.

HistoryStore::~HistoryStore() {
  if (file_ >= 0) {
#ifndef _WIN32
    ::close(file_);
#else
    ::_close(file_);
#endif
  }
}

namespace {

std::string format_local_time(std::time_t when) {
  std::tm tm{};
#ifndef _WIN32
  localtime_r(&when, &tm);
#else
  localtime_s(&tm, &when);
#endif
  char buf[32];
  const size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, len);
}

}  // namespace

namespace {

// The text of the last second asked for on the thread; none after a zone set
// since (tzset), which is followed at once.
const std::string& kept_local_time(std::time_t when) {
#ifndef _WIN32
  // What tzset() leaves behind names the zone in use: a new zone changes it.
  struct Kept {
    std::time_t when = -1;
    long zone_offset = 0;
    int daylight = 0;
    const char* names[2] = {nullptr, nullptr};
    std::string text;
  };
  thread_local Kept kept;
  if (kept.when == when && kept.zone_offset == ::timezone && kept.daylight == ::daylight &&
      kept.names[0] == ::tzname[0] && kept.names[1] == ::tzname[1]) {
    return kept.text;
  }
  // Formatting may read the zone for the first time: the key is taken after.
  kept.text = format_local_time(when);
  kept.when = when;
  kept.zone_offset = ::timezone;
  kept.daylight = ::daylight;
  kept.names[0] = ::tzname[0];
  kept.names[1] = ::tzname[1];
  return kept.text;
#else
  thread_local std::string text;
  text = format_local_time(when);
  return text;
#endif
}

}  // namespace

std::string history_local_time(std::time_t when) { return kept_local_time(when); }

namespace {

double elapsed_ms(std::chrono::nanoseconds elapsed) {
  int64_t ns = elapsed.count();
  int64_t secs = ns / 1'000'000'000;
  int64_t sub = ns % 1'000'000'000;
  return (static_cast<double>(sub) / 1e9 + static_cast<double>(secs)) * 1000.0;
}

}  // namespace

HistoryEntry history_entry_new(const ConnectionConfig& connection, std::string database,
                               std::string sql, std::chrono::nanoseconds elapsed,
                               std::optional<uint64_t> rows, std::optional<uint64_t> affected,
                               std::optional<std::string> error, std::string origin) {
  HistoryEntry e;
  e.at = history_local_time(std::time(nullptr));
  e.connection_id = connection.id;
  e.connection = connection.name;
  e.database = std::move(database);
  e.sql = std::move(sql);
  e.ms = elapsed_ms(elapsed);
  e.rows = rows;
  e.affected = affected;
  e.error = std::move(error);
  e.origin = std::move(origin);
  return e;
}

namespace {

// Whether the texts are equal, compared inline for a few bytes: most texts
// compared for each statement (names, the time) are that short.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char *x = a.data(), *y = b.data();
  if (n > 16 && n <= 32) {
    uint64_t x0, x1, x2, x3, y0, y1, y2, y3;
    std::memcpy(&x0, x, 8);
    std::memcpy(&y0, y, 8);
    std::memcpy(&x1, x + 8, 8);
    std::memcpy(&y1, y + 8, 8);
    std::memcpy(&x2, x + n - 16, 8);
    std::memcpy(&y2, y + n - 16, 8);
    std::memcpy(&x3, x + n - 8, 8);
    std::memcpy(&y3, y + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1) | (x2 ^ y2) | (x3 ^ y3)) == 0;
  }
  if (n >= 8 && n <= 16) {
    uint64_t x0, x1, y0, y1;
    std::memcpy(&x0, x, 8);
    std::memcpy(&y0, y, 8);
    std::memcpy(&x1, x + n - 8, 8);
    std::memcpy(&y1, y + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t x0, x1, y0, y1;
    std::memcpy(&x0, x, 4);
    std::memcpy(&y0, y, 4);
    std::memcpy(&x1, x + n - 4, 4);
    std::memcpy(&y1, y + n - 4, 4);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n > 0 && n < 4) return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
  return n == 0 || std::memcmp(x, y, n) == 0;
}

// Most texts of a run's entries are those of the statement before: they
// are compared, which costs less than copying them again.
void keep_or_assign(std::string& to, std::string_view from) {
  if (!same_short_text(to, from)) to.assign(from);
}

}  // namespace

void history_entry_fill(HistoryEntry& e, const ConnectionConfig& connection,
                        std::string_view database, std::string_view sql,
                        std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                        std::optional<uint64_t> affected, std::optional<std::string> error,
                        std::string_view origin) {
  keep_or_assign(e.at, kept_local_time(std::time(nullptr)));
  keep_or_assign(e.connection_id, connection.id);
  keep_or_assign(e.connection, connection.name);
  keep_or_assign(e.database, database);
  e.sql.assign(sql);
  e.ms = elapsed_ms(elapsed);
  e.rows = rows;
  e.affected = affected;
  e.error = std::move(error);
  keep_or_assign(e.origin, origin);
}

namespace {

// Whole lines in one write: with O_APPEND they land at the end together.
// A failed write is ignored: the entries still reach memory.
void write_lines(int file, std::string_view lines) {
  size_t done = 0;
  while (done < lines.size()) {
#ifndef _WIN32
    ssize_t w = ::write(file, lines.data() + done, lines.size() - done);
#else
    int w = ::_write(file, lines.data() + done, static_cast<unsigned>(lines.size() - done));
#endif
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

constexpr size_t kBatchBytes = 64 * 1024;
constexpr auto kBatchAge = std::chrono::milliseconds(100);

}  // namespace

HistoryBatch::HistoryBatch(HistoryStore& store)
    : store_(store), written_at_(std::chrono::steady_clock::now()) {
  std::lock_guard lock(store_.file_mutex_);
  writes_file_ = store_.file_ >= 0;
}

HistoryBatch::~HistoryBatch() { flush(); }

void HistoryBatch::flush() {
  written_at_ = std::chrono::steady_clock::now();
  if (pending_.empty()) return;
  {
    std::lock_guard lock(store_.file_mutex_);
    if (store_.file_ >= 0) write_lines(store_.file_, pending_);
  }
  pending_.clear();
}

void HistoryRing::read(size_t i, HistoryEntry& out) const {
  const Source* source = nullptr;
  read(i, out, source);
}

void HistoryRing::read(size_t i, HistoryEntry& out, const Source*& source) const {
  const Kept& k = at(i);
  out.rows = k.has_rows ? std::optional<uint64_t>(k.rows) : std::nullopt;
  out.affected = k.has_affected ? std::optional<uint64_t>(k.affected) : std::nullopt;
  out.at.assign(k.text(0, k.at_len));
  if (source != k.source.get()) {
    source = k.source.get();
    out.connection_id = source->connection_id;
    out.connection = source->connection;
    out.database = source->database;
    out.origin = source->origin;
  }
  out.sql.assign(k.text(k.at_len, k.sql_len));
  if (k.has_error) {
    out.error = std::string(k.text(k.at_len + k.sql_len, k.error_len));
  } else {
    out.error.reset();
  }
  out.ms = k.ms;
}

namespace {
// Most entries' texts take a few dozen bytes: many share a block.
constexpr size_t kTextBlockBytes = 32 * 1024;
}  // namespace

char* HistoryRing::text_room(size_t n, TextBlock*& block) {
  TextBlock* last = blocks_.empty() ? nullptr : blocks_.back().get();
  if (last == nullptr || last->size - last->used < n) {
    auto made = std::make_unique<TextBlock>();
    made->size = std::max(n, kTextBlockBytes);
    made->bytes = std::make_unique_for_overwrite<char[]>(made->size);
    last = made.get();
    blocks_.push_back(std::move(made));
  }
  char* at = last->bytes.get() + last->used;
  last->used += n;
  ++last->live;
  block = last;
  return at;
}

void HistoryRing::drop_texts(const Kept& k) {
  TextBlock* b = k.block;
  if (b == nullptr || --b->live != 0) return;
  if (b == blocks_.back().get()) {
    // The block new texts go to: emptied, it is filled again from its start.
    b->used = 0;
    return;
  }
  // Entries leave oldest first: the block is one of the first.
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (it->get() == b) {
      blocks_.erase(it);
      return;
    }
  }
}

void HistoryRing::push(const HistoryEntry& entry) {
  Kept k;
  // Entries come in runs of one connection: the newest one's source is
  // shared when it is the same.
  if (!items_.empty()) {
    const Kept& last = items_[(oldest_ + items_.size() - 1) % items_.size()];
    const Source& src = *last.source;
    if (same_short_text(src.connection_id, entry.connection_id) &&
        same_short_text(src.connection, entry.connection) &&
        same_short_text(src.database, entry.database) &&
        same_short_text(src.origin, entry.origin)) {
      k.source = last.source;
    }
  }
  if (!k.source) {
    k.source = std::make_shared<const Source>(
        Source{entry.connection_id, entry.connection, entry.database, entry.origin});
  }
  const std::string_view error = entry.error ? std::string_view(*entry.error) : std::string_view();
  k.at_len = static_cast<uint32_t>(std::min<size_t>(entry.at.size(), UINT32_MAX));
  k.sql_len = entry.sql.size();
  k.error_len = error.size();
  // The oldest entry's texts go first, so that an emptied block is filled again.
  if (items_.size() >= kHistoryKept) {
    drop_texts(items_[oldest_]);
    items_[oldest_].block = nullptr;
  }
  char* out = text_room(size_t{k.at_len} + k.sql_len + k.error_len, k.block);
  k.texts = out;
  // memcpy takes no null pointer, even for no bytes.
  for (std::string_view part :
       {std::string_view(entry.at).substr(0, k.at_len), std::string_view(entry.sql), error}) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  k.has_rows = entry.rows.has_value();
  k.rows = entry.rows.value_or(0);
  k.has_affected = entry.affected.has_value();
  k.affected = entry.affected.value_or(0);
  k.has_error = entry.error.has_value();
  k.ms = entry.ms;
  if (items_.size() < kHistoryKept) {
    // Its whole room at once: a large block, whose pages are only taken as
    // they are written, and never a copy of the entries as it grows.
    if (items_.capacity() == 0) items_.reserve(kHistoryKept);
    items_.push_back(std::move(k));
    return;
  }
  items_[oldest_] = std::move(k);
  oldest_ = (oldest_ + 1) % items_.size();
}

void history_append(HistoryStore& store, HistoryEntry entry, HistoryBatch* batch,
                    bool secret_possible) {
  history_append_entry(store, entry, batch, secret_possible);
}

void history_append_entry(HistoryStore& store, HistoryEntry& entry, HistoryBatch* batch,
                          bool secret_possible) {
  // A server's message may carry bytes that are not UTF-8.
  if (entry.error) entry.error = valid_error_text(std::move(*entry.error));
  if (secret_possible) scrub_history_entry(entry);
  if (batch != nullptr && &batch->store_ == &store) {
    if (batch->writes_file_) {
      history_line_append(batch->pending_, entry);
      if (batch->pending_.size() >= kBatchBytes ||
          std::chrono::steady_clock::now() - batch->written_at_ >= kBatchAge) {
        batch->flush();
      }
    }
  } else {
    std::lock_guard lock(store.file_mutex_);
    if (store.file_ >= 0) write_lines(store.file_, history_line(entry));
  }
  std::lock_guard lock(store.list_mutex_);
  store.recent_.push(entry);
  store.changes.fetch_add(1, std::memory_order_release);
}

std::vector<HistoryEntry> history_search(const HistoryStore& store,
                                         std::optional<std::string_view> connection_id,
                                         std::string_view text, size_t limit) {
  std::string needle = unicode_lower(text);
  std::vector<HistoryEntry> out;
  std::lock_guard lock(store.list_mutex_);
  for (size_t k = store.recent_.size(); k-- > 0 && out.size() < limit;) {
    if (connection_id && store.recent_.connection_id(k) != *connection_id) continue;
    if (!needle.empty() && unicode_lower(store.recent_.sql(k)).find(needle) == std::string::npos)
      continue;
    out.push_back(store.recent_[k]);
  }
  return out;
}

namespace {

#ifndef _WIN32
// Reads [from, from + len) of `fd` into `out` from its byte `at` on, and
// resizes it to end there; false when the file gave fewer bytes.
bool read_at(int fd, uint64_t from, size_t len, std::string& out, size_t at = 0) {
  out.resize(at + len);
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + at + got, len - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(at + got);
  return got == len;
}

#endif

// The end of the history file from the start of its last `lines` lines, at
// most `limit` bytes of it, starting at a line's start; empty for a missing
// file or one that is not a regular file (checked on the opened file, which
// is opened without waiting). `open_line` tells whether the file's last byte
// is not a line feed. Only that end is read: the file grows with every
// statement ever run, and the start must not read it all.
std::string read_history_tail(const std::filesystem::path& path, uint64_t limit, size_t lines,
                              bool& open_line) {
  open_line = false;
  std::string text;
#ifndef _WIN32
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return text;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t floor = size > limit ? size - limit : 0;
  // Backwards a block at a time to the line feed before the last `lines`
  // lines; the file's own last line feed ends its last line and starts none.
  constexpr size_t kBlock = size_t{1} << 20;
  std::string block;
  uint64_t held_at = size;  // where the last block read lies in the file
  uint64_t start = floor;
  bool found = false;
  size_t feeds = 0;
  size_t wanted = lines;
  for (uint64_t pos = size; pos > floor && !found;) {
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kBlock, pos - floor));
    pos -= len;
    // A file that shrank while read is read from the floor.
    if (!read_at(fd, pos, len, block)) {
      held_at = size;
      break;
    }
    held_at = pos;
    if (pos + len == size && block.back() == '\n') ++wanted;
    for (size_t p = len; p > 0 && !found;) {
      const void* q = ::memrchr(block.data(), '\n', p);
      if (q == nullptr) break;
      p = static_cast<size_t>(static_cast<const char*>(q) - block.data());
      if (++feeds == wanted) {
        start = pos + p + 1;
        found = true;
      }
    }
  }
  if (start >= held_at && start - held_at <= block.size()) {
    // The tail starts in the block read last, most often the only one: it
    // is kept, and only the blocks after it are read again.
    const uint64_t held_end = held_at + block.size();
    block.erase(0, static_cast<size_t>(start - held_at));
    text = std::move(block);
    if (held_end < size) {
      read_at(fd, held_end, static_cast<size_t>(size - held_end), text, text.size());
    }
  } else {
    read_at(fd, start, static_cast<size_t>(size - start), text);
  }
  ::close(fd);
  const bool cut = !found && start > 0;
#else
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return text;
  std::ifstream in(path, std::ios::binary);
  if (!in) return text;
  in.seekg(0, std::ios::end);
  auto size = static_cast<uint64_t>(in.tellg());
  uint64_t from = size > limit ? size - limit : 0;
  in.seekg(static_cast<std::streamoff>(from));
  text.resize(static_cast<size_t>(size - from));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  (void)lines;
  const bool cut = from > 0;
#endif
  open_line = !text.empty() && text.back() != '\n';
  if (cut) {
    // The first line may have been cut: it starts after the first line feed.
    size_t nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return text;
}

}  // namespace

std::shared_ptr<HistoryStore> load_history_file(const std::filesystem::path& path) {
  auto store = std::make_shared<HistoryStore>();
  bool open_line = false;
  std::string text = read_history_tail(path, kHistoryTailLimit, kHistoryKept, open_line);
  // Lines end at line feeds (a carriage return before one goes with it); a
  // final line feed starts no further line.
  std::vector<std::string_view> lines;
  std::string_view all(text);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string_view::npos ? all.size() : nl;
    std::string_view line = all.substr(pos, end - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The last 5000 lines; each that doesn't parse (bad JSON, invalid UTF-8, a
  // missing key) is skipped on its own and still counts.
  size_t first = lines.size() > kHistoryKept ? lines.size() - kHistoryKept : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    if (auto e = parse_history_line(lines[i])) {
      scrub_history_entry(*e);
      store->recent_.push(std::move(*e));
    }
  }
#ifndef _WIN32
  // Never through a FIFO or device in place of the file: opened without
  // waiting, and kept only when it is a regular file.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // Statements and their errors: the owner's alone, also in a file that
    // an older version made readable to others.
    (void)::fchmod(fd, 0600);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A last line left without its line feed (a crash mid-write) gets one,
    // so the next entry starts a line of its own.
    if (open_line) {
      ssize_t w;
      do {
        w = ::write(fd, "\n", 1);
      } while (w < 0 && errno == EINTR);
    }
  }
  store->file_ = fd;
#else
  store->file_ =
      ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (store->file_ >= 0 && open_line) (void)::_write(store->file_, "\n", 1);
#endif
  return store;
}

std::vector<HistoryEntry> history_entries(const HistoryStore& store) {
  std::lock_guard lock(store.list_mutex_);
  std::vector<HistoryEntry> out;
  out.reserve(store.recent_.size());
  for (size_t i = 0; i < store.recent_.size(); ++i) out.push_back(store.recent_[i]);
  return out;
}

void history_lines_append(const HistoryStore& store, std::string& out, std::string_view before,
                          std::string_view after) {
  std::lock_guard lock(store.list_mutex_);
  const HistoryRing& ring = store.recent_;
  // Entries in a row mostly share their source: its texts are checked once.
  const HistoryRing::Source* source = nullptr;
  bool source_plain = false;
  HistoryEntry e;  // for an entry whose texts need escapes
  const HistoryRing::Source* read_source = nullptr;
  for (size_t i = 0; i < ring.size(); ++i) {
    const HistoryRing::Kept& k = ring.at(i);
    if (k.source.get() != source) {
      source = k.source.get();
      const std::string_view texts[] = {source->connection_id, source->connection, source->database,
                                        source->origin};
      source_plain = !json::any_needs_escape(texts, std::size(texts));
    }
    const std::string_view own[] = {k.text(0, k.at_len), k.text(k.at_len, k.sql_len),
                                    k.text(k.at_len + k.sql_len, k.has_error ? k.error_len : 0)};
    out += before;
    // The entry's own texts lie side by side: checked in one pass.
    if (source_plain &&
        !json::needs_escape(k.text(0, own[0].size() + own[1].size() + own[2].size()))) {
      LineFields f{own[0],
                   source->connection_id,
                   source->connection,
                   source->database,
                   own[1],
                   source->origin,
                   k.has_error ? std::optional<std::string_view>(own[2]) : std::nullopt,
                   k.ms,
                   k.has_rows ? std::optional<uint64_t>(k.rows) : std::nullopt,
                   k.has_affected ? std::optional<uint64_t>(k.affected) : std::nullopt};
      plain_line_append(out, f);
    } else {
      ring.read(i, e, read_source);
      history_line_append(out, e);
    }
    // The line's own line feed gives way to what follows it.
    out.pop_back();
    out += after;
  }
}

bool history_writes_file(const HistoryStore& store) {
  std::lock_guard lock(store.file_mutex_);
  return store.file_ >= 0;
}

std::shared_ptr<HistoryStore> load_history() {
  return load_history_file(app_data_dir() / std::string(kHistoryFileName));
}

std::shared_ptr<HistoryStore> query_history() {
  static const std::shared_ptr<HistoryStore> store = load_history();
  return store;
}

}  // namespace quarn::core
