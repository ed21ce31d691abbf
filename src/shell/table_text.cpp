/*
 * Reads "database.table" text into a table reference and writes a reference back as such text.
 * Reading splits off the database, then leaves the rest to the dialect's label rules or, without
 * schemas, takes it as the table's name. Writing quotes just what reading would split or unquote,
 * so the two functions have to change together.
 */
#include "src/shell/table_text.h"

#include <optional>

#include "core/dialect.h"
#include "core/sql/quote.h"

namespace quarn::app {

namespace {

char open_quote(core::Driver dialect) { return core::dialect(dialect).open_quote; }

char close_quote(core::Driver dialect) { return core::dialect(dialect).close_quote; }

// The quoted part at the start of `text`, unquoted, and the index past its
// closing quote; none when the text doesn't start with a closed one.
std::optional<std::pair<std::string, size_t>> leading_quoted(core::Driver dialect,
                                                             std::string_view text) {
  if (text.empty() || text[0] != open_quote(dialect)) return std::nullopt;
  const char close = close_quote(dialect);
  std::string part;
  // A doubled closing quote stands for one such character. Where the quote is a backtick, `a``b`.c
  // gives a`b and index 6, the position of the dot.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != close) {
      part.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == close) {
      part.push_back(close);
      ++i;
    } else {
      return std::make_pair(std::move(part), i + 1);
    }
  }
  // The quote was never closed, so the caller reads the text as unquoted.
  return std::nullopt;
}

}  // namespace

core::TableRef table_of_typed_text(core::Driver dialect, std::string_view text,
                                   std::string_view current) {
  std::string database(current);
  std::string_view rest = text;
  if (auto q = leading_quoted(dialect, text);
      q && q->second < text.size() && text[q->second] == '.') {
    database = std::move(q->first);
    rest = text.substr(q->second + 1);
  } else if (!q) {
    // Reached only without a quoted part in front. A lone quoted `a.b` skips this, so its dot
    // doesn't split it and the table is looked for in `current`.
    if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
      database = std::string(text.substr(0, dot));
      rest = text.substr(dot + 1);
    }
  }
  if (!core::dialect(dialect).has_schemas()) {
    auto q = leading_quoted(dialect, rest);
    // Unquoted only if the quoted part is the whole rest; otherwise the text is the name as typed,
    // quotes included.
    std::string name = q && q->second == rest.size() ? std::move(q->first) : std::string(rest);
    return core::TableRef{std::move(database), {}, std::move(name)};
  }
  return core::sql::table_ref_of_label(dialect, database, rest);
}

std::string typed_text_of_table(core::Driver dialect, const core::TableRef& table) {
  // Quoted only where the text would read back as another table.
  const auto needs_quotes = [dialect](std::string_view part, bool dot) {
    // A dot matters only in the database, since reading splits at the first one: db.a.b reads back
    // as table a.b in db.
    return (!part.empty() && part[0] == open_quote(dialect)) ||
           (dot && part.find('.') != std::string_view::npos);
  };
  std::string out = needs_quotes(table.database, true)
                        ? core::sql::quote_ident_dialect(dialect, table.database)
                        : table.database;
  out += '.';
  if (core::dialect(dialect).has_schemas()) return out + core::sql::table_ref_label(dialect, table);
  return out + (needs_quotes(table.name, false)
                    ? core::sql::quote_ident_dialect(dialect, table.name)
                    : table.name);
}

}  // namespace quarn::app
