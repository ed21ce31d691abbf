/*
 * Caps a SELECT by editing its text, and takes the edit back out when a server's error has to be
 * told in terms of the uncapped statement. apply_row_limit picks one builder per dialect, and a
 * builder returns nothing when the statement must run unchanged. remove_row_limit cuts a possible
 * cap out and accepts the result only if apply_row_limit builds the same text from it again.
 * error_without_row_limit needs that proof before it rewrites a message. Nothing is remembered
 * between calls, so the cap and dialect passed for removal must be those used for capping.
 */
#include "core/sql/limit.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/sql/classify.h"
#include "core/sql/scan.h"
#include "core/text.h"

namespace quarn::core::sql {

namespace {

// White space goes first because it can hide the semicolons, and again afterwards because it can
// stand before them: "SELECT 1 ; " becomes "SELECT 1 ;", then "SELECT 1 ", then "SELECT 1".
std::string_view trimmed_statement(std::string_view s) {
  return trim_unicode_end(trim_trailing_semicolons(trim_unicode_end(s)));
}

// True when one of the words stands outside every parenthesis.
bool top_level_holds(const std::vector<std::string>& words,
                     std::initializer_list<std::string_view> blockers) {
  // Signed, so an unmatched ")" makes the depth negative instead of wrapping around. In "select *
  // from (select 1 limit 5) t" the inner limit is at depth 1 and does not block the cap.
  long depth = 0;
  for (const std::string& w : words) {
    if (w == "(") {
      ++depth;
    } else if (w == ")") {
      --depth;
    } else if (depth == 0 && std::find(blockers.begin(), blockers.end(), w) != blockers.end()) {
      return true;
    }
  }
  return false;
}

// A trailing line comment ends at the line feed, so the LIMIT goes on its own line.
std::string with_limit(std::string_view statement, uint64_t cap) {
  // The final semicolon has to go, or the LIMIT would start a second statement.
  std::string out(trimmed_statement(statement));
  out += "\nLIMIT ";
  out += std::to_string(cap);
  return out;
}

bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `at` may equal the text's size but not exceed it, since compare throws beyond the end. The check
// of the following byte keeps "allocated" from passing as "all".
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  const std::size_t after = at + word.size();
  return after >= text.size() || !is_ident_byte(text[after]);
}

std::optional<std::string> sqlserver_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words = dialect_words(statement, Driver::SqlServer);
  if (words.empty() || words[0] != "select") return std::nullopt;
  // TOP belongs to a single SELECT, so before a UNION, EXCEPT or INTERSECT it would cap just the
  // first branch. It also can't be combined with OFFSET in the same query.
  if (top_level_holds(words, {"top", "into", "fetch", "union", "offset", "except", "intersect"})) {
    return std::nullopt;
  }
  // Offsets found in the mask are used to cut the statement itself, so both must have the same
  // length. The lowering below works byte by byte on ASCII and keeps it.
  std::string mask = sql::mask_sql(statement, Driver::SqlServer);
  for (char& c : mask) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t select = mask.find("select");
  if (select == std::string::npos) return std::nullopt;
  const std::size_t p = select + 6;
  const std::string_view after = std::string_view(mask).substr(p);
  // q is the first byte after the white space that follows SELECT. TOP must come after DISTINCT or
  // ALL: in "SELECT DISTINCT a", p is 6, q is 7 and insert_at is 15, giving "SELECT DISTINCT TOP
  // (100) a" for a cap of 100. Without either word it goes in at 6.
  const std::size_t q = p + (after.size() - trim_unicode_start(after).size());
  std::size_t insert_at = p;
  if (word_at(mask, q, "distinct")) {
    insert_at = q + 8;
  } else if (word_at(mask, q, "all")) {
    insert_at = q + 3;
  }
  const std::string_view trimmed = trimmed_statement(statement);
  // The offset was measured in the untrimmed statement, and substr throws when it starts past the
  // end.
  if (insert_at > trimmed.size()) return std::nullopt;
  std::string out(trimmed.substr(0, insert_at));
  out += " TOP (";
  out += std::to_string(cap);
  out += ")";
  out += trimmed.substr(insert_at);
  return out;
}

std::optional<std::string> postgres_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words = dialect_words(statement, Driver::Postgres);
  if (words.empty() || words[0] != "select") return std::nullopt;
  // OFFSET does not block the cap, because PostgreSQL takes LIMIT and OFFSET in either order.
  if (top_level_holds(words, {"for", "into", "limit", "fetch"})) return std::nullopt;
  return with_limit(statement, cap);
}

}  // namespace

std::string_view trim_trailing_semicolons(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ';') --end;
  return text.substr(0, end);
}

std::optional<std::string> mysql_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words =
      statement_words(sql::strip_sql_comments(statement, sql::kMySqlScanFlags), true);
  if (words.empty() || words[0] != "select") return std::nullopt;
  // UNION is no blocker here: a LIMIT after the last branch applies to the whole result. LOCK
  // stands for LOCK IN SHARE MODE, which has to follow the LIMIT.
  if (top_level_holds(words, {"for", "limit", "procedure", "into", "lock"})) return std::nullopt;
  return with_limit(statement, cap);
}

std::optional<std::string> apply_row_limit(std::string_view statement, uint64_t cap,
                                           Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return mysql_row_limit(statement, cap);
    case Driver::SqlServer:
      return sqlserver_row_limit(statement, cap);
    case Driver::Postgres:
      return postgres_row_limit(statement, cap);
  }
  return std::nullopt;
}

std::optional<std::string> remove_row_limit(std::string_view sent, uint64_t cap, Driver dialect) {
  std::optional<std::string> candidate;
  // The proof that `sent` is a capped text. Cutting alone isn't enough: "select a for
  // update\nLIMIT 5" has the right ending, but apply_row_limit would never have added it.
  auto made_of = [&](std::string_view statement) {
    const auto again = apply_row_limit(statement, cap, dialect);
    return again && *again == sent;
  };
  if (dialect == Driver::SqlServer) {
    const std::string top = " TOP (" + std::to_string(cap) + ")";
    for (size_t at = sent.find(top); at != std::string_view::npos; at = sent.find(top, at + 1)) {
      std::string without(sent.substr(0, at));
      without.append(sent.substr(at + top.size()));
      if (made_of(without)) return without;
    }
    return std::nullopt;
  }
  const std::string suffix = "\nLIMIT " + std::to_string(cap);
  if (!sent.ends_with(suffix)) return std::nullopt;
  std::string_view statement = sent.substr(0, sent.size() - suffix.size());
  if (!made_of(statement)) return std::nullopt;
  return std::string(statement);
}

namespace {

// MySQL quotes the text from the error on ("... near 'rest' at line 2"),
// cut to 77 characters and "..." when longer than 80: a quote that runs
// into the cap keeps the statement's part, and one that starts in the cap
// becomes the empty quote of an error at the end, on the statement's last
// line.
std::string mysql_error_without_cap(std::string_view error, std::string_view sent,
                                    std::string_view statement) {
  const std::string_view open = " near '";
  const std::string_view close = "' at line ";
  const size_t begin = error.find(open);
  // Searched from the back, as the quoted SQL may itself contain "' at line ".
  const size_t end = error.rfind(close);
  if (begin == std::string_view::npos || end == std::string_view::npos ||
      end < begin + open.size()) {
    return std::string(error);
  }
  const size_t quote_at = begin + open.size();
  const std::string_view line = error.substr(end + close.size());
  if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(error);
  }
  std::string_view quote = error.substr(quote_at, end - quote_at);
  const bool cut = quote.ends_with("...");
  if (cut) quote.remove_suffix(3);
  // Where in the sent text the quote starts: at the end for a whole quote.
  // A cut one matters only where the statement's own rest is short enough
  // to be quoted whole.
  constexpr size_t kQuoted = 80;
  size_t from = std::string_view::npos;
  if (!cut) {
    // A whole quote reaches the end of the sent text, so its length gives its start. For "SELECT *
    // FORM t" (15 bytes) with "\nLIMIT 100", the quote "t\nLIMIT 100" has 11 of 25 bytes and
    // starts at 14, so "t" is kept.
    if (sent.ends_with(quote)) from = sent.size() - quote.size();
  } else {
    for (size_t at = sent.find(quote); at != std::string_view::npos;
         at = sent.find(quote, at + 1)) {
      // Occurrences with a longer rest are passed over, since the statement alone would have been
      // cut there too. With 75 bytes of statement left, the 10 bytes of "\nLIMIT 100" push the
      // quote over 80; the 75 are then quoted whole, without the dots.
      if (at >= statement.size() || statement.size() - at <= kQuoted) {
        from = at;
        break;
      }
    }
  }
  if (from == std::string_view::npos) return std::string(error);
  std::string out(error.substr(0, quote_at));
  // The quote still starts at the same place, so the server's line number stays right. In the
  // other branch the server counted the line feed before LIMIT, so the line is counted again from
  // the statement.
  if (from < statement.size()) {
    out += statement.substr(from);
    out += close;
    out += line;
  } else {
    out += close;
    out += std::to_string(1 + std::count(statement.begin(), statement.end(), '\n'));
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// PostgreSQL names the token it stopped at ("syntax error at or near
// \"LIMIT\"", an unterminated string "at or near \"'abc\nLIMIT 100\""): a
// token that runs into the cap keeps the statement's part; a word of the
// cap that the statement does not hold means the statement ended early.
std::string postgres_error_without_cap(std::string_view error, std::string_view sent,
                                       std::string_view statement, uint64_t cap) {
  size_t message_end = error.size();
  for (std::string_view part : {std::string_view("\nDETAIL: "), std::string_view("\nHINT: ")}) {
    // find returns npos for a part that isn't there, which min ignores. The detail and hint are
    // set aside here and put back at the end.
    message_end = std::min(message_end, error.find(part));
  }
  const std::string_view message = error.substr(0, message_end);
  const std::string_view open = " at or near \"";
  const size_t begin = message.find(open);
  // The size test makes sure that the closing quote is not the opening one.
  if (begin == std::string_view::npos || !message.ends_with('"') ||
      message.size() < begin + open.size() + 1) {
    return std::string(error);
  }
  const size_t token_at = begin + open.size();
  const std::string_view token = message.substr(token_at, message.size() - 1 - token_at);
  std::string out(error.substr(0, begin));
  // For "SELECT 'abc" the token "'abc\nLIMIT 100" has 14 of the 21 bytes sent, so it starts at 7,
  // inside the 11 bytes of the statement, and "'abc" remains.
  if (!token.empty() && sent.ends_with(token) && sent.size() - token.size() < statement.size()) {
    out += open;
    out += statement.substr(sent.size() - token.size());
    out += '"';
  } else if (ascii_iequals(token, "limit") || token == std::to_string(cap)) {
    // When the statement holds the same word, the error may be about that one: with a cap of 100,
    // "100" in "WHERE id = 100" leaves the message as it is. For "SELECT * FROM", an error at
    // "LIMIT" becomes "syntax error at end of input".
    for (const std::string& w : dialect_words(statement, Driver::Postgres)) {
      if (ascii_iequals(w, token)) return std::string(error);
    }
    out += " at end of input";
  } else {
    return std::string(error);
  }
  out += error.substr(message_end);
  return out;
}

}  // namespace

std::string error_without_row_limit(std::string_view error, std::string_view sent, uint64_t cap,
                                    Driver dialect) {
  // Both rewriters work on a cap at the end of the text, and a TOP stands near its start.
  if (dialect == Driver::SqlServer) return std::string(error);
  const auto statement = remove_row_limit(sent, cap, dialect);
  if (!statement) return std::string(error);
  if (dialect == Driver::MySQL) return mysql_error_without_cap(error, sent, *statement);
  return postgres_error_without_cap(error, sent, *statement, cap);
}

}  // namespace quarn::core::sql
