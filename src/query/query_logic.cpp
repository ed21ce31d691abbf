/*
 * Turns batches, outcomes and editor text into the decisions and wording a query tab needs,
 * keeping no changing state between calls. Before a run, blank statements are dropped and risky
 * ones gathered into a confirmation. After it, editability is settled in two stages:
 * decide_editability judges the result's columns and SQL text, using from_table_count, and when it
 * answers NeedsKeyCheck, apply_key_check compares the table's keys with the columns selected. The
 * notes these two write are the ones edit_notice and edit_pill_text put into words. The rest
 * shapes plans, recent statements, labels and comment toggling as text.
 */
#include "src/query/query_logic.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

#include "core/session/catalog.h"
#include "core/sql/classify.h"
#include "core/sql/params.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::query {

namespace sql = core::sql;

Batch drop_blank_statements(Batch batch) {
  const auto blank = [](std::string_view s) { return core::trim_unicode(s).empty(); };
  // Most batches have no blanks and go back as they came, without a rebuild. A batch of nothing
  // but blanks comes back empty.
  if (std::none_of(batch.begin(), batch.end(), blank)) return batch;
  Batch kept;
  for (std::string_view s : batch) {
    if (!blank(s)) kept.push_back(s);
  }
  return kept;
}

namespace {

// The question shows the first warned statements, each cut to a few lines'
// worth: a long script or a huge statement must not make a body that takes
// seconds to lay out.
constexpr size_t kShownStatements = 10;
constexpr size_t kShownStatementBytes = 2000;
// Statements with a risk reason are all shown up to this many; past it the
// body would take seconds to lay out, and the count still tells the rest.
constexpr size_t kShownReasoned = 100;

// The limit is in bytes, so the cut may land inside a character. If a three-byte character starts
// at byte 1998, s[2000] is its last byte; end steps back to 1998 and the character is left out
// whole. Reading s[end] is within bounds because shorter statements returned above.
std::string shown_statement(std::string_view s) {
  if (s.size() <= kShownStatementBytes) return std::string(s);
  size_t end = kShownStatementBytes;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "…";
}

}  // namespace

// No value means nothing has to be asked: the connection is read-only, neither safe mode nor
// production applies, or no statement drew a warning.
std::optional<ConfirmText> risk_confirmation(const Batch& batch, const core::ConnectionConfig& c) {
  if (c.read_only) return std::nullopt;
  const bool production = c.environment == core::Environment::Production;
  if (!c.safe_mode && !production) return std::nullopt;
  struct Warned {
    std::string warning;
    std::string_view statement;
  };
  // A statement with a risk reason (a drop, a write without WHERE) is shown
  // however far down the script it stands: it is what the question is for.
  // The other warned statements fill the rest of the room, in order.
  std::vector<Warned> reasoned;
  std::vector<Warned> others;
  // Counts each warned statement, including those the two capped lists turn away, so the title and
  // the closing "more" line stay exact for long scripts.
  size_t warned = 0;
  for (std::string_view s : batch) {
    // One reading of each statement gives both the warning and its reason.
    const sql::StatementClass cls = sql::classify_statement_risk(s, c.driver);
    auto w = sql::risk_warning_of_class(cls, s, c.safe_mode, production, c.driver);
    if (!w) continue;
    ++warned;
    if (cls.reason) {
      if (reasoned.size() < kShownReasoned) reasoned.push_back({std::move(*w), s});
    } else if (others.size() < kShownStatements) {
      others.push_back({std::move(*w), s});
    }
  }
  if (warned == 0) return std::nullopt;
  const bool any_reason = !reasoned.empty();
  std::vector<std::pair<std::string, std::string>> shown;  // warning, statement
  for (Warned& w : reasoned) {
    shown.emplace_back(std::move(w.warning), shown_statement(core::trim_unicode(w.statement)));
  }
  // Others only fill what the reasoned ones leave of ten places. With 4 reasoned and 9 others, 4 +
  // 6 are shown and the last line says 3 more; with 12 reasoned, all 12 are shown and no others.
  for (Warned& w : others) {
    if (shown.size() >= kShownStatements) break;
    shown.emplace_back(std::move(w.warning), shown_statement(core::trim_unicode(w.statement)));
  }
  ConfirmText t;
  // With a single warned statement, shown has exactly one entry, whichever list took it, so
  // shown[0] exists.
  if (warned == 1) {
    // A warning that is a whole sentence already is asked as it stands.
    const std::string& w = shown[0].first;
    t.title = w.ends_with('.') ? w : w + "?";
  } else {
    t.title = "Run " + std::to_string(warned) + " statements that change data";
    if (production) t.title += " on Production";
    t.title += "?";
  }
  // Each warning goes above its statement as an SQL comment, so the body still reads as a script.
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) t.body += ";\n\n";
    t.body += "-- " + shown[i].first + "\n" + shown[i].second;
  }
  // The subtraction can't wrap: whatever is shown was counted in warned first.
  if (const size_t more = warned - shown.size(); more > 0) {
    t.body += ";\n\n… and " + core::format_thousands(more) +
              (more == 1 ? " more statement" : " more statements");
  }
  t.confirm_label = production ? "Run on Production" : "Run";
  t.emphasis = production || any_reason;
  return t;
}

// The note is split at its first blank line: the question before it, the statement it is about
// after it. That statement is then looked up in the batch, and the run resumes with it: found at
// index 2 of five, it leaves statements 2, 3 and 4 in remaining.
NoteConfirm note_confirmation(std::string_view note, const Batch& last_batch) {
  NoteConfirm n;
  const size_t at = note.find("\n\n");
  if (at == std::string_view::npos) {
    n.text.title = std::string(note);
  } else {
    n.text.title = std::string(note.substr(0, at));
    n.text.body = std::string(note.substr(at + 2));
  }
  size_t start = 0;
  for (size_t i = 0; i < last_batch.size(); ++i) {
    if (last_batch[i] == n.text.body) {
      start = i;
      break;
    }
  }
  for (size_t i = start; i < last_batch.size(); ++i) n.remaining.push_back(last_batch[i]);
  n.text.confirm_label = "Run Anyway";
  n.text.emphasis = true;
  return n;
}

// Only the first column is read, one line per row, under the outcome's read lock for the whole
// loop. A cell without text still takes its line, so line numbers match row numbers.
std::string plan_text(const core::Outcome& outcome) {
  core::OutcomeReadLock lock(outcome);
  std::string text;
  if (lock.columns().empty()) return text;
  for (uint64_t r = 0; r < lock.rows(); ++r) {
    if (r > 0) text += '\n';
    if (auto cell = lock.cell_text(r, 0)) text += *cell;
  }
  return text;
}

// Line breaks separate lines rather than end them: empty text gives one empty line, and text
// ending in a line break gives an empty last line.
std::vector<std::string> plan_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only the '\r' of a "\r\n" pair is dropped; one at the very end of the text, with no '\n'
    // after it, stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string out;
    for (char ch : line) {
      if (ch == '\t') {
        out += "    ";
      } else {
        out += ch;
      }
    }
    lines.push_back(std::move(out));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

namespace {

// Bytes from 0x80 up are refused because they may belong to a Unicode space, which only the full
// trim can recognise.
bool plain_ascii_end(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && u != ' ' && (u < '\t' || u > '\r');
}

// The result is a view into the statement passed in, so it must not outlive that text.
std::string_view bare_view(std::string_view statement) {
  // Most statements have nothing to trim: no white space, of any kind,
  // can sit before a plain ASCII character or after one.
  if (!statement.empty() && plain_ascii_end(statement.front()) &&
      plain_ascii_end(statement.back()) && statement.back() != ';') {
    return statement;
  }
  std::string_view s = core::trim_unicode(statement);
  // Semicolons and white space can alternate, so both are stripped until neither is left: "SELECT
  // 1; ;" becomes "SELECT 1;" and then "SELECT 1". A statement of semicolons alone ends up empty.
  while (!s.empty() && s.back() == ';') {
    while (!s.empty() && s.back() == ';') s.remove_suffix(1);
    s = core::trim_unicode(s);
  }
  return s;
}

}  // namespace

std::string bare_statement(std::string_view statement) { return std::string(bare_view(statement)); }

// The list runs from oldest to newest. Statements are compared in their bare form, so "SELECT 1"
// and "SELECT 1;" count as the same one.
void record_recent(std::vector<std::string>& recent, const Batch& batch) {
  // Views and a set: a script of 100,000 statements is neither compared
  // with all before each statement nor copied whole.
  std::unordered_set<std::string_view> held;
  held.reserve(recent.size() + batch.size());
  held.insert(recent.begin(), recent.end());
  std::vector<std::string_view> added;
  added.reserve(batch.size());
  for (std::string_view s : batch) {
    const std::string_view bare = bare_view(s);
    // A statement already in the list keeps its old place rather than moving to the end, and one
    // repeated within the batch counts where it first stands.
    if (bare.empty() || !held.insert(bare).second) continue;
    added.push_back(bare);
  }
  // The set holds views into the strings of recent, which the erase below moves and destroys, so
  // it must not be consulted after this point.
  held.clear();
  // Only the newest kRecentMax stay.
  const size_t keep = std::min(added.size(), kRecentMax);
  // New statements take room first and the old ones share what is left. If kRecentMax were 5, with
  // 4 held and 3 added, keep is 3 and old_kept is 2: the two oldest are erased and the list ends
  // at five.
  const size_t old_kept = std::min(recent.size(), kRecentMax - keep);
  recent.erase(recent.begin(),
               recent.begin() + static_cast<std::ptrdiff_t>(recent.size() - old_kept));
  for (size_t i = added.size() - keep; i < added.size(); ++i) recent.emplace_back(added[i]);
}

Batch recent_candidates(const Batch& batch) {
  // At most kRecentMax of the list can be held already, so the newest
  // kRecentMax added all lie in this tail.
  Batch out;
  for (size_t i : core::newest_first_places(
           batch.size(), [&](size_t k) { return bare_view(batch[k]); }, 2 * kRecentMax)) {
    out.push_back(bare_view(batch[i]));
  }
  return out;
}

namespace {

// Both parentheses of a pair carry the depth outside them. In "from f(a)" the name f, "(" and ")"
// are at depth 0 and a is at 1, so a reader that skips deeper tokens still sees that a parenthesis
// was there.
struct Token {
  std::string word;  // lower-cased; "(" ")" "," ";" or "q" for a quoted name
  int depth = 0;
};

// Words, quoted names and punctuation of a statement whose comments and
// quotes are blanked.
std::vector<Token> tokens(std::string_view statement) {
  const std::string masked = sql::remove_comments(statement);
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  auto word_char = [](unsigned char c) {
    // Bytes from 0x80 up count as letters, which keeps a name with non-ASCII characters in one
    // token.
    return std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80;
  };
  while (i < masked.size()) {
    const unsigned char c = static_cast<unsigned char>(masked[i]);
    if (c == '-' && i + 1 < masked.size() && masked[i + 1] == ' ') {
      // A blanked "--" comment keeps its first '-'.
      ++i;
    } else if (c == '(') {
      out.push_back({"(", depth});
      ++depth;
      ++i;
    } else if (c == ')') {
      // A stray ")" can't take the depth below 0, where later words would no longer be matched as
      // top level.
      depth = std::max(0, depth - 1);
      out.push_back({")", depth});
      ++i;
    } else if (c == ',' || c == ';' || c == '.') {
      out.push_back({std::string(1, static_cast<char>(c)), depth});
      ++i;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      size_t end = masked.find(close, i + 1);
      // An unclosed quote swallows the rest of the statement and ends the loop.
      if (end == std::string::npos) end = masked.size() - 1;
      // The name itself is not kept, so a table quoted as "order" can't be taken for the keyword
      // that ends the FROM clause.
      out.push_back({"q", depth});
      i = end + 1;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < masked.size() && word_char(static_cast<unsigned char>(masked[j]))) ++j;
      out.push_back({core::ascii_lower(std::string_view(masked).substr(i, j - i)), depth});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

// Counts the table sources of the outermost FROM clause. No value means the count can't be vouched
// for: no tokens, a leading WITH, no FROM at depth 0, a derived table or LATERAL. Callers have to
// treat that differently from a count of one.
std::optional<size_t> from_table_count(std::string_view statement) {
  const std::vector<Token> t = tokens(statement);
  if (t.empty() || t[0].word == "with") return std::nullopt;
  size_t i = 0;
  while (i < t.size() && !(t[i].depth == 0 && t[i].word == "from")) ++i;
  if (i == t.size()) return std::nullopt;
  static const std::set<std::string> ends = {
      "where", "group",  "order", "limit",     "having", "union", "intersect", "except", "window",
      "for",   "offset", "fetch", "returning", "option", "into",  "procedure", "lock",   "qualify"};
  // The first source is counted up front, and each comma or join word at depth 0 adds one. "from a
  // left join b on a.x = b.x, c where" goes 1, 2 at join, 3 at the comma, and stops at where;
  // "left" changes nothing.
  size_t count = 1;
  bool expect_source = true;
  for (++i; i < t.size(); ++i) {
    const Token& k = t[i];
    // Commas inside function arguments, column lists or subqueries are not separators of sources.
    if (k.depth > 0) continue;
    if (k.word == ";" || ends.count(k.word) > 0) break;
    // A parenthesis matters only where a source is due. In "join b on (a.x = b.x)" the name b has
    // already cleared expect_source, so this one is just a condition.
    if (expect_source && k.word == "(") return std::nullopt;  // a derived table
    if (k.word == "lateral") return std::nullopt;
    if (k.word == "join" || k.word == ",") {
      ++count;
      expect_source = true;
      continue;
    }
    if (k.word == "straight_join") {
      ++count;
      expect_source = true;
      continue;
    }
    if (k.word == "apply") {
      ++count;
      expect_source = true;
      continue;
    }
    if (k.word != "(" && k.word != ")") expect_source = false;
  }
  return count;
}

// The checks go from the columns to the statement text, and the first that fails writes the note
// and returns. Passing them all only means the result may be editable; the keys still have to be
// checked.
EditDecision decide_editability(const core::Outcome& outcome, bool is_plan, bool has_error,
                                bool read_only, core::Driver dialect) {
  EditDecision d;
  const auto& cols = outcome.columns;
  // Plans, failed results and results without columns return the decision as constructed, with no
  // note to show.
  if (is_plan || cols.empty() || has_error) return d;
  std::vector<core::TableRef> tables;
  for (const auto& c : cols) {
    // Computed columns have no origin table and are left out here; the one_table test below deals
    // with them.
    if (!c.org_table.empty()) tables.push_back(core::origin_table(c));
  }
  auto order = [](const core::TableRef& a, const core::TableRef& b) {
    return std::tie(a.database, a.schema, a.name) < std::tie(b.database, b.schema, b.name);
  };
  // std::unique removes only neighbouring duplicates, so the sort must come first. It also gives
  // the note a steady order of tables, whatever the order of the columns.
  std::sort(tables.begin(), tables.end(), order);
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  if (tables.size() >= 2) {
    d.note = "it joins several tables (";
    for (size_t i = 0; i < tables.size(); ++i) {
      if (i > 0) d.note += ", ";
      d.note += sql::table_ref_label(dialect, tables[i]);
    }
    d.note += ")";
    return d;
  }
  const auto& first = cols[0];
  const core::TableRef source = core::origin_table(first);
  const std::string label = sql::table_ref_label(dialect, source);
  bool one_table = !first.org_table.empty();
  for (const auto& c : cols) {
    // Every column must come from the first one's table and name a real column there. For "select
    // id, price * 2 as total" the second one has neither, and the note says "it uses expressions
    // (total)".
    if (core::origin_table(c) != source || c.org_name.empty()) one_table = false;
  }
  if (!one_table) {
    d.note = "it uses expressions (";
    bool any = false;
    for (const auto& c : cols) {
      if (c.org_table.empty() || c.org_name.empty()) {
        if (any) d.note += ", ";
        d.note += c.name;
        any = true;
      }
    }
    d.note += ")";
    return d;
  }
  // The columns name one table; the statement must read it once, or an edit
  // of one row would be applied to whichever copy its key happens to match.
  const auto refs = from_table_count(outcome.sql);
  // A self-join passes all column checks: in "from t a join t b" each column names t, but the
  // count is 2.
  if (!refs || *refs != 1) {
    d.note = refs && *refs > 1 ? "it reads " + label + " more than once"
                               : "it doesn't read " + label + " directly";
    return d;
  }
  std::set<std::string> seen;
  for (const auto& c : cols) {
    // Compares the table's own column names, not the aliases, so "select name, name as n" is
    // caught although the result shows two different headings.
    if (!seen.insert(c.org_name).second) {
      d.note = "the column " + c.org_name + " appears twice";
      return d;
    }
  }
  d.database = first.schema;
  d.table = label;
  d.source = source;
  // Tested only after the table and source are filled in, so a read-only connection still learns
  // which table the result reads.
  if (read_only) {
    d.kind = EditDecision::Kind::ReadOnlyConnection;
    d.note = "read-only connection";
    return d;
  }
  d.kind = EditDecision::Kind::NeedsKeyCheck;
  return d;
}

namespace {

// "name(10)" (a key part on a prefix of the column) as "name".
std::string bare_key_name(const std::string& name,
                          const std::vector<core::session::ColumnInfo>* columns) {
  // An exact match with a real column wins, so a column actually called "a(1)" is not cut short.
  if (columns != nullptr) {
    for (const auto& c : *columns) {
      if (c.name == name) return name;
    }
  }
  if (!name.ends_with(')')) return name;
  const size_t open = name.rfind('(');
  // Refuses "(10)", which would leave an empty name, and "name()", which has no length in it.
  if (open == std::string::npos || open == 0 || open + 2 > name.size() - 1) return name;
  // Only digits make a prefix length. A key part on an expression such as "lower(name)" comes back
  // whole.
  for (size_t i = open + 1; i + 1 < name.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return name;
  }
  return name.substr(0, open);
}

}  // namespace

// Editing needs the complete key in the result, since a row can only be singled out by all of its
// key columns. On success key_columns holds their positions in the result, in key order, and the
// note is the table's name.
KeyCheckResult apply_key_check(const std::string& table,
                               const std::vector<core::session::ColumnInfo>* table_columns,
                               const std::vector<std::string>& key_names,
                               const std::vector<core::ResultColumn>& result_columns) {
  KeyCheckResult r;
  if (table_columns == nullptr || table_columns->empty()) {
    r.note = table + " is a view, not a base table";
    return r;
  }
  std::vector<std::string> keys;
  for (const auto& k : key_names) keys.push_back(bare_key_name(k, table_columns));
  // With no key names given, the primary key flags on the result's own columns serve instead.
  if (keys.empty()) {
    for (const auto& c : result_columns) {
      if (c.primary_key) keys.push_back(c.name);
    }
  }
  if (keys.empty()) {
    r.note = table + " has no primary or unique key";
    return r;
  }
  for (const auto& k : keys) {
    auto it = std::find_if(result_columns.begin(), result_columns.end(),
                           [&](const core::ResultColumn& c) { return c.name == k; });
    if (it == result_columns.end()) {
      r.note = "select the key column ";
      // The note names the whole key, not only the missing part: with order_id selected and line
      // missing it reads "select the key column order_id, line to edit".
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) r.note += ", ";
        r.note += keys[i];
      }
      r.note += " to edit";
      // Key columns found before the missing one are already in the list; clearing it keeps a
      // partial key from being used as if it were complete.
      r.key_columns.clear();
      return r;
    }
    r.key_columns.push_back(static_cast<size_t>(it - result_columns.begin()));
  }
  r.editable = true;
  r.note = table;
  return r;
}

// Gives one editor per result column, in the same order, so both lists can share an index.
std::vector<grid::ColumnEditor> result_column_editors(
    const std::vector<core::session::ColumnInfo>* table_columns,
    const std::vector<core::ResultColumn>& result_columns) {
  std::vector<grid::ColumnEditor> out;
  out.reserve(result_columns.size());
  for (const auto& rc : result_columns) {
    // An alias says nothing about the column read: the driver's own name of
    // it decides where it gives one.
    const std::string& name = rc.org_name.empty() ? rc.name : rc.org_name;
    const core::session::ColumnInfo* def = nullptr;
    if (table_columns != nullptr) {
      for (const auto& c : *table_columns) {
        if (c.name == name) {
          def = &c;
          break;
        }
      }
    }
    // Without a catalog entry, as for a null column list or a name not found in it, the editor is
    // chosen from the result's own type information.
    out.push_back(def != nullptr ? grid::catalog_column_editor(*def)
                                 : grid::editor_kind_for_type(rc));
  }
  return out;
}

std::optional<std::string> edit_notice(EditState edit_state, const std::string& note) {
  if (edit_state == EditState::Checking) return "Checking whether this result can be edited…";
  if (edit_state != EditState::ReadOnly) return std::nullopt;
  // This compares with the exact text decide_editability writes; change one and the other must
  // follow, or the general wording below appears instead.
  if (note == "read-only connection") return "Read-only connection — editing is off";
  if (note.empty()) return "This result can't be edited";
  return "This result can't be edited: " + note;
}

std::optional<std::string> edit_pill_text(EditState edit_state, const std::string& note) {
  if (edit_state == EditState::Editable) return "editable · " + note;
  if (edit_state == EditState::ReadOnly)
    return note.empty() ? "read-only result" : "read-only result · " + note;
  return std::nullopt;
}

// The index counts from 0 and the label from 1: index 1 of 3 is "Result 2". A lone result gets no
// number.
std::string result_tab_label(size_t index, size_t count, bool is_plan) {
  if (is_plan) return "Plan";
  if (count < 2) return "Result";
  return "Result " + std::to_string(index + 1);
}

// Lines are trimmed, blank ones dropped and the rest joined by one space. Only line breaks and the
// space around them are folded; runs of spaces within a line stay.
std::string one_line_statement(std::string_view sql) {
  std::string out;
  size_t start = 0;
  while (start <= sql.size()) {
    size_t end = sql.find('\n', start);
    std::string_view line =
        sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = core::trim_unicode(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out.append(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // 160 characters, not bytes.
  size_t chars = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    // Continuation bytes are skipped above, so i is the first byte of the 161st character here and
    // the cut can't split one. Text of exactly 160 characters never gets here and stays whole.
    if (chars == 160) {
      out.resize(i);
      break;
    }
    ++chars;
  }
  return out;
}

// Splits microseconds into whole seconds and the remainder in nanoseconds: 2,345,678 becomes 2 and
// 345,678,000. The remainder is at most 999,999,000, which fits in 32 bits.
std::string duration_text(uint64_t us) {
  return core::format_duration_ms(us / 1'000'000, static_cast<uint32_t>((us % 1'000'000) * 1000));
}

std::string result_status_text(const ResultStatus& s) {
  const std::string rows = core::count_text(s.rows, "row", "rows");
  std::string t = s.running ? "Fetching… " + rows : rows;
  t += " · " + duration_text(s.shown_us);
  // A first-row time of 0 counts as not known and is left out.
  if (s.first_row_us != 0) t += " (first row " + duration_text(s.first_row_us) + ")";
  t += " · " + core::format_size(s.held_bytes);
  if (s.capped) t += " · capped";
  if (s.stopped) t += " · stopped";
  return t;
}

std::string toggle_comment_line(std::string_view l, bool uncomment) {
  if (uncomment) {
    // The first "--" is the marker only because toggle_line_comments uncomments solely when each
    // non-blank line begins with one. At most one space after it goes too: "  -- a" becomes "  a",
    // and "--   a" gets its two-space indent back.
    const size_t at = l.find("--");
    if (at == std::string_view::npos) return std::string(l);
    size_t after = at + 2;
    if (after < l.size() && l[after] == ' ') ++after;
    return std::string(l.substr(0, at)) + std::string(l.substr(after));
  }
  if (core::trim_unicode(l).empty()) return std::string(l);
  return "-- " + std::string(l);
}

EditorEdit toggle_line_comments(std::string_view text, size_t from, size_t to, size_t caret) {
  from = std::min(from, text.size());
  to = std::min(std::max(to, from), text.size());
  // Searching from the character before from keeps a position just after a line break on its own
  // line: in "a\nb", from 2 finds the break at 1 and start becomes 2. At 0 there is no such
  // character and from - 1 would wrap.
  size_t start = from == 0 ? 0 : text.rfind('\n', from - 1);
  start = start == std::string_view::npos || from == 0 ? 0 : start + 1;
  // The block always ends at a line end, so whole lines are toggled even when the selection covers
  // part of them.
  size_t end = text.find('\n', to);
  if (end == std::string_view::npos) end = text.size();
  std::vector<std::string_view> lines;
  {
    std::string_view block = text.substr(start, end - start);
    size_t p = 0;
    while (true) {
      size_t nl = block.find('\n', p);
      lines.push_back(
          block.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p));
      if (nl == std::string_view::npos) break;
      p = nl + 1;
    }
  }
  // One uncommented line is enough to comment the whole block, including lines already commented;
  // those gain a second marker, so toggling again restores them as they were. Blank lines have no
  // say.
  bool commented = true;
  for (auto l : lines) {
    auto t = core::trim_unicode(l);
    if (!t.empty() && !t.starts_with("--")) commented = false;
  }
  std::string block;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += toggle_comment_line(lines[i], commented);
  }
  EditorEdit e;
  e.text = std::string(text.substr(0, start)) + block + std::string(text.substr(end));
  if (commented) {
    const auto delta = static_cast<int64_t>(e.text.size()) - static_cast<int64_t>(text.size());
    // The text shrinks by up to three bytes per line, but the caret moves back by one marker at
    // most: three lines losing 9 bytes move it 3, and a lone "--a" moves it 2.
    const int64_t moved = std::max<int64_t>(delta, -3);
    e.caret = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(caret) + moved));
  } else {
    e.caret = caret + 3;
  }
  e.caret = std::min(e.caret, e.text.size());
  return e;
}

// Pieces are trimmed and empty ones dropped, so "a, ,b" split at commas gives a and b.
std::vector<std::string> text_split(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = core::trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// Returns the first member not allowed, or nothing when all are. Empty pieces are passed over, but
// the others are compared exactly, without trimming: " b" does not match "b".
std::optional<std::string> next_unknown_set_member(std::string_view input,
                                                   const std::vector<std::string>& allowed) {
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find(',', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string piece(input.substr(start, end - start));
    if (!piece.empty() && std::find(allowed.begin(), allowed.end(), piece) == allowed.end()) {
      return piece;
    }
    start = end + 1;
  }
  return std::nullopt;
}

double clamp_split(double share) { return std::clamp(share, kSplitMin, kSplitMax); }

bool engine_has_transactions(std::string_view engine) {
  return core::session::engine_has_transactions(engine);
}

// Leading EXPLAIN statements are passed over and the first other statement decides; a batch with
// none is a plan. The match is exact in case and spacing, so "explain select 1" does not count.
bool refresh_runs_as_plan(const Batch& batch) {
  for (std::string_view s : batch) {
    if (s.starts_with("EXPLAIN ")) continue;
    return s == "SET SHOWPLAN_TEXT ON";
  }
  return true;
}

}  // namespace quarn::query
