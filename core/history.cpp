#include "core/history.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/result.h"
#include "core/store.h"

#ifndef _WIN32
#include <fcntl.h>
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

std::string history_line(const HistoryEntry& entry) { return json::to_line(entry); }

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
      // A literal's prefix (N'', E'', X'', _utf8mb4'') belongs to the literal.
      bool prefix = j < n && s[j] == '\'' && (j - i == 1 || c == '_');
      if (!prefix) out.push_back({Tok::Word, i, j});
      i = j;
    } else {
      out.push_back({Tok::Punct, i, i + 1});
      ++i;
    }
  }
  return out;
}

bool secret_keyword(std::string_view w) {
  return iequals(w, "PASSWORD") || iequals(w, "SECRET") || iequals(w, "MASTER_PASSWORD") ||
         iequals(w, "SOURCE_PASSWORD") || iequals(w, "OLD_PASSWORD");
}

// The byte ranges of the literals that hold secrets, in one reading.
void find_secrets(std::string_view s, bool mysql, std::vector<std::pair<size_t, size_t>>& out) {
  enum class St { Idle, Expect, AwaitEquals } st = St::Idle;
  bool identified = false;
  bool after_password = false;
  for (const Token& t : lex(s, mysql)) {
    std::string_view text = s.substr(t.begin, t.end - t.begin);
    if (t.kind == Tok::Punct && text == ";") {
      st = St::Idle;
      identified = false;
      continue;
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
        out.emplace_back(t.begin, t.end);
        continue;
      }
    }
    if (t.kind != Tok::Word) continue;
    if (iequals(text, "IDENTIFIED")) {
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

bool contains_ci(std::string_view hay, std::string_view lower_needle) {
  auto it = std::search(hay.begin(), hay.end(), lower_needle.begin(), lower_needle.end(),
                        [](char a, char b) {
                          if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
                          return a == b;
                        });
  return it != hay.end();
}

// A cheap first look, so that ordinary statements are not lexed twice.
bool may_hold_secret(std::string_view s) {
  return contains_ci(s, "password") || contains_ci(s, "identified") || contains_ci(s, "secret");
}

// Both readings, so a backslash read the other way can never uncover a
// secret; the union of their ranges is replaced.
std::vector<std::pair<size_t, size_t>> secret_ranges(std::string_view sql) {
  std::vector<std::pair<size_t, size_t>> ranges;
  if (!may_hold_secret(sql)) return ranges;
  find_secrets(sql, true, ranges);
  find_secrets(sql, false, ranges);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first < merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string replace_ranges(std::string_view sql, const std::vector<std::pair<size_t, size_t>>& r) {
  std::string out;
  out.reserve(sql.size());
  size_t at = 0;
  for (const auto& [b, e] : r) {
    out.append(sql.substr(at, b - at));
    out += "'***'";
    at = e;
  }
  out.append(sql.substr(at));
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

}  // namespace

std::string scrub_secrets(std::string_view sql) {
  auto ranges = secret_ranges(sql);
  if (ranges.empty()) return std::string(sql);
  return replace_ranges(sql, ranges);
}

void scrub_history_entry(HistoryEntry& entry) {
  auto ranges = secret_ranges(entry.sql);
  if (ranges.empty()) return;
  if (entry.error) {
    // Servers quote the statement in their messages ("near '...'"): the
    // same secrets go there too. Very short ones would only garble it.
    for (const auto& [b, e] : ranges) {
      std::string_view lit = std::string_view(entry.sql).substr(b, e - b);
      if (lit.size() >= 2 && (lit.front() == '\'' || lit.front() == '"' || lit.front() == '$')) {
        size_t open = lit.front() == '$' ? lit.find('$', 1) + 1 : 1;
        size_t close = lit.front() == '$' ? lit.size() - open : lit.size() - 1;
        if (close > open) lit = lit.substr(open, close - open);
      }
      if (lit.size() >= 4) replace_all(*entry.error, lit, "***");
    }
  }
  entry.sql = replace_ranges(entry.sql, ranges);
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

HistoryEntry history_entry_new(const ConnectionConfig& connection, std::string database,
                               std::string sql, std::chrono::nanoseconds elapsed,
                               std::optional<uint64_t> rows, std::optional<uint64_t> affected,
                               std::optional<std::string> error, std::string origin) {
  HistoryEntry e;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifndef _WIN32
  localtime_r(&now, &tm);
#else
  localtime_s(&tm, &now);
#endif
  char buf[32];
  size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  e.at.assign(buf, len);
  e.connection_id = connection.id;
  e.connection = connection.name;
  e.database = std::move(database);
  e.sql = std::move(sql);
  int64_t ns = elapsed.count();
  int64_t secs = ns / 1'000'000'000;
  int64_t sub = ns % 1'000'000'000;
  e.ms = (static_cast<double>(sub) / 1e9 + static_cast<double>(secs)) * 1000.0;
  e.rows = rows;
  e.affected = affected;
  e.error = std::move(error);
  e.origin = std::move(origin);
  return e;
}

void history_append(HistoryStore& store, HistoryEntry entry) {
  scrub_history_entry(entry);
  {
    std::lock_guard lock(store.file_mutex_);
    if (store.file_ >= 0) {
      std::string line = history_line(entry);
      // One write per line: with O_APPEND the line lands whole at the end.
      size_t done = 0;
      while (done < line.size()) {
#ifndef _WIN32
        ssize_t w = ::write(store.file_, line.data() + done, line.size() - done);
#else
        int w =
            ::_write(store.file_, line.data() + done, static_cast<unsigned>(line.size() - done));
#endif
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // ignored: the entry still reaches memory
        done += static_cast<size_t>(w);
      }
    }
  }
  std::lock_guard lock(store.list_mutex_);
  store.recent_.push_back(std::move(entry));
  while (store.recent_.size() > kHistoryKept) store.recent_.pop_front();
  store.changes.fetch_add(1, std::memory_order_release);
}

std::vector<HistoryEntry> history_search(const HistoryStore& store,
                                         std::optional<std::string_view> connection_id,
                                         std::string_view text, size_t limit) {
  std::string needle = unicode_lower(text);
  std::vector<HistoryEntry> out;
  std::lock_guard lock(store.list_mutex_);
  for (auto it = store.recent_.rbegin(); it != store.recent_.rend() && out.size() < limit; ++it) {
    if (connection_id && it->connection_id != *connection_id) continue;
    if (!needle.empty() && unicode_lower(it->sql).find(needle) == std::string::npos) continue;
    out.push_back(*it);
  }
  return out;
}

std::shared_ptr<HistoryStore> load_history_file(const std::filesystem::path& path) {
  auto store = std::make_shared<HistoryStore>();
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (in.good() || in.eof()) text = ss.str();
    }
  }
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
      store->recent_.push_back(std::move(*e));
    }
  }
#ifndef _WIN32
  store->file_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
#else
  store->file_ =
      ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
#endif
  return store;
}

std::vector<HistoryEntry> history_entries(const HistoryStore& store) {
  std::lock_guard lock(store.list_mutex_);
  return {store.recent_.begin(), store.recent_.end()};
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
