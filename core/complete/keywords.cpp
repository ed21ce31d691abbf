/*
 * Holds the keyword and function lists of the three dialects, plus one keyword list shared by
 * them, and answers two kinds of request. Callers that offer names get spans over the constant
 * arrays, with entries spelled as listed. Callers that test a word go through a WordSet, a
 * lower-cased index of the one-word entries that is built on the first test and only read
 * afterwards. Editing an array therefore changes both the offers and the tests.
 */
#include "core/complete/keywords.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "core/text.h"

namespace quarn::core::complete {

namespace {

// clang-format off
constexpr std::array<std::string_view, 99> kMySql = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IN", "IS", "NULL", "LIKE", "BETWEEN",
    "EXISTS", "JOIN", "INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "CROSS JOIN", "ON", "USING", "AS",
    "DISTINCT", "GROUP BY", "ORDER BY", "HAVING", "LIMIT", "OFFSET", "UNION", "UNION ALL", "ASC",
    "DESC", "INSERT INTO", "VALUES", "UPDATE", "SET", "DELETE FROM", "REPLACE INTO",
    "CREATE TABLE", "ALTER TABLE", "DROP TABLE", "TRUNCATE TABLE", "CREATE INDEX", "CREATE VIEW",
    "WITH", "RECURSIVE", "CASE", "WHEN", "THEN", "ELSE", "END", "COUNT", "SUM", "AVG", "MIN",
    "MAX", "COALESCE", "IFNULL", "CONCAT", "DATE_FORMAT", "NOW", "CURDATE", "DATE", "YEAR",
    "MONTH", "JSON_EXTRACT", "JSON_UNQUOTE", "CAST", "OVER", "PARTITION BY", "ROW_NUMBER", "RANK",
    "DENSE_RANK", "LAG", "LEAD", "SHOW", "DESCRIBE", "EXPLAIN", "EXPLAIN ANALYZE", "USE",
    "PRIMARY KEY", "FOREIGN KEY", "REFERENCES", "DEFAULT", "AUTO_INCREMENT", "NOT NULL", "UNIQUE",
    "INDEX", "ENGINE", "CHARSET", "COLLATE", "COMMENT", "BEGIN", "COMMIT", "ROLLBACK",
    "START TRANSACTION", "IF", "TRUE", "FALSE", "INTERVAL", "GROUP_CONCAT"};

// The count in each array type is kept by hand. Too many entries fail to compile, but too few
// compile and leave empty views at the end, which the spans would then hand out, so change the
// count together with the list. Entries such as @@ROWCOUNT are stored with their prefix, and a
// lookup matches only when the word passed in still has it.
constexpr std::array<std::string_view, 151> kSqlServer = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IN", "IS", "NULL", "LIKE", "BETWEEN",
    "EXISTS", "TOP", "PERCENT", "WITH TIES", "JOIN", "INNER JOIN", "LEFT JOIN", "RIGHT JOIN",
    "FULL JOIN", "CROSS JOIN", "CROSS APPLY", "OUTER APPLY", "ON", "AS", "DISTINCT", "GROUP BY",
    "ORDER BY", "HAVING", "OFFSET", "ROWS", "FETCH NEXT", "ROWS ONLY", "UNION", "UNION ALL",
    "EXCEPT", "INTERSECT", "ASC", "DESC", "INSERT INTO", "VALUES", "UPDATE", "SET", "DELETE FROM",
    "MERGE", "USING", "MATCHED", "OUTPUT", "INSERTED", "DELETED", "CREATE TABLE", "ALTER TABLE",
    "DROP TABLE", "TRUNCATE TABLE", "CREATE INDEX", "CREATE VIEW", "CREATE PROCEDURE",
    "CREATE FUNCTION", "CREATE OR ALTER", "EXEC", "EXECUTE", "DECLARE", "BEGIN", "END",
    "BEGIN TRAN", "COMMIT", "ROLLBACK", "IF", "ELSE", "WHILE", "RETURN", "TRY", "CATCH", "THROW",
    "PRINT", "GO", "USE", "WITH", "CASE", "WHEN", "THEN", "PIVOT", "UNPIVOT", "OVER",
    "PARTITION BY", "ROW_NUMBER", "RANK", "DENSE_RANK", "LAG", "LEAD", "COUNT", "SUM", "AVG",
    "MIN", "MAX", "COALESCE", "ISNULL", "NULLIF", "IIF", "CAST", "CONVERT", "TRY_CAST",
    "TRY_CONVERT", "GETDATE", "SYSDATETIME", "SYSUTCDATETIME", "DATEADD", "DATEDIFF", "DATEPART",
    "EOMONTH", "FORMAT", "CONCAT", "STRING_AGG", "LEN", "SUBSTRING", "CHARINDEX", "REPLACE",
    "NEWID", "IDENTITY", "PRIMARY KEY", "FOREIGN KEY", "REFERENCES", "DEFAULT", "NOT NULL",
    "UNIQUE", "INDEX", "CLUSTERED", "NONCLUSTERED", "CONSTRAINT", "NOLOCK", "NVARCHAR", "VARCHAR",
    "INT", "BIGINT", "BIT", "DATETIME2", "UNIQUEIDENTIFIER", "DECIMAL", "MONEY", "OPENJSON",
    "JSON_VALUE", "SCHEMA", "TABLE", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "SET NOCOUNT ON",
    "@@ROWCOUNT", "@@IDENTITY", "SCOPE_IDENTITY"};

// Words that occur only inside a phrase are not keywords to the lookup: "materialized" tests false
// here because it appears only in CREATE MATERIALIZED VIEW, while "on" tests true because ON is
// also listed alone.
constexpr std::array<std::string_view, 152> kPostgres = {
    "SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "IN", "IS", "NULL", "LIKE", "ILIKE",
    "SIMILAR TO", "BETWEEN", "EXISTS", "ANY", "ALL", "JOIN", "INNER JOIN", "LEFT JOIN",
    "RIGHT JOIN", "FULL JOIN", "CROSS JOIN", "LATERAL", "ON", "USING", "AS", "DISTINCT",
    "DISTINCT ON", "GROUP BY", "ORDER BY", "HAVING", "LIMIT", "OFFSET", "FETCH FIRST", "UNION",
    "UNION ALL", "EXCEPT", "INTERSECT", "ASC", "DESC", "NULLS FIRST", "NULLS LAST", "INSERT INTO",
    "VALUES", "UPDATE", "SET", "DELETE FROM", "RETURNING", "ON CONFLICT", "DO NOTHING",
    "DO UPDATE", "EXCLUDED", "MERGE", "CREATE TABLE", "ALTER TABLE", "DROP TABLE",
    "TRUNCATE TABLE", "CREATE INDEX", "CREATE VIEW", "CREATE MATERIALIZED VIEW",
    "CREATE FUNCTION", "CREATE OR REPLACE", "CREATE SCHEMA", "CREATE EXTENSION", "WITH",
    "RECURSIVE", "CASE", "WHEN", "THEN", "ELSE", "END", "BEGIN", "COMMIT", "ROLLBACK",
    "SAVEPOINT", "DO", "LANGUAGE", "RETURNS", "COPY", "VACUUM", "ANALYZE", "EXPLAIN",
    "EXPLAIN ANALYZE", "COUNT", "SUM", "AVG", "MIN", "MAX", "COALESCE", "NULLIF", "GREATEST",
    "LEAST", "STRING_AGG", "ARRAY_AGG", "JSONB_AGG", "JSON_AGG", "NOW", "CURRENT_DATE",
    "CURRENT_TIMESTAMP", "DATE_TRUNC", "EXTRACT", "AGE", "TO_CHAR", "TO_DATE", "INTERVAL",
    "GENERATE_SERIES", "OVER", "PARTITION BY", "ROW_NUMBER", "RANK", "DENSE_RANK", "LAG", "LEAD",
    "FILTER", "CAST", "UNNEST", "ARRAY", "JSONB", "JSON", "PRIMARY KEY", "FOREIGN KEY",
    "REFERENCES", "DEFAULT", "NOT NULL", "UNIQUE", "INDEX", "CONSTRAINT",
    "GENERATED ALWAYS AS IDENTITY", "SERIAL", "BIGSERIAL", "TEXT", "VARCHAR", "INTEGER", "BIGINT",
    "BOOLEAN", "TIMESTAMPTZ", "UUID", "NUMERIC", "BYTEA", "TRUE", "FALSE", "SCHEMA", "TABLE",
    "VIEW", "FUNCTION", "PROCEDURE", "TRIGGER", "SHOW", "SET search_path", "CONCURRENTLY",
    "IF EXISTS", "IF NOT EXISTS"};
// clang-format on

// clang-format off
constexpr std::array<std::string_view, 40> kContext = {
    "select", "from",  "where", "group",  "order", "by",    "having",  "limit",
    "join",   "inner", "left",  "right",  "cross", "outer", "on",      "using",
    "union",  "set",   "values", "into",  "update", "delete", "insert", "and",
    "or",     "not",   "as",    "with",   "natural", "straight_join", "window", "for",
    "lock",   "offset", "case", "when",   "then",  "else",  "end",     "full"};

// Each entry pairs the text of a call with a group label. The outer double braces are needed
// because std::array wraps a plain array of aggregates. The texts hold their parentheses, so they
// never equal a bare word; a name such as COUNT is recognised as a keyword only because kMySql
// lists it too.
constexpr std::array<DialectFunction, 49> kMySqlFunctions = {{
    {"COUNT(*)", "aggregate"}, {"SUM()", "aggregate"}, {"AVG()", "aggregate"},
    {"MIN()", "aggregate"}, {"MAX()", "aggregate"}, {"GROUP_CONCAT()", "aggregate"},
    {"COALESCE()", "null"}, {"IFNULL()", "null"}, {"NULLIF()", "null"},
    {"IF()", "flow"},
    {"CONCAT()", "string"}, {"CONCAT_WS()", "string"}, {"LOWER()", "string"},
    {"UPPER()", "string"}, {"TRIM()", "string"}, {"SUBSTRING()", "string"},
    {"REPLACE()", "string"}, {"LENGTH()", "string"}, {"CHAR_LENGTH()", "string"},
    {"LPAD()", "string"},
    {"NOW()", "date"}, {"CURDATE()", "date"}, {"DATE()", "date"}, {"DATE_FORMAT()", "date"},
    {"DATE_ADD()", "date"}, {"DATE_SUB()", "date"}, {"DATEDIFF()", "date"},
    {"TIMESTAMPDIFF()", "date"}, {"YEAR()", "date"}, {"MONTH()", "date"}, {"DAY()", "date"},
    {"UNIX_TIMESTAMP()", "date"}, {"FROM_UNIXTIME()", "date"},
    {"ROUND()", "math"}, {"FLOOR()", "math"}, {"CEIL()", "math"}, {"ABS()", "math"},
    {"JSON_EXTRACT()", "json"}, {"JSON_UNQUOTE()", "json"}, {"JSON_OBJECT()", "json"},
    {"JSON_ARRAY()", "json"}, {"JSON_CONTAINS()", "json"},
    {"CAST()", "convert"}, {"CONVERT()", "convert"},
    {"ROW_NUMBER() OVER ()", "window"}, {"RANK() OVER ()", "window"},
    {"DENSE_RANK() OVER ()", "window"}, {"LAG() OVER ()", "window"},
    {"LEAD() OVER ()", "window"}}};

// Window entries contain two pairs of parentheses, the argument list first and the OVER clause
// second, so code that looks for the argument position must take the first pair.
constexpr std::array<DialectFunction, 67> kSqlServerFunctions = {{
    {"COUNT(*)", "aggregate"}, {"COUNT_BIG(*)", "aggregate"}, {"SUM()", "aggregate"},
    {"AVG()", "aggregate"}, {"MIN()", "aggregate"}, {"MAX()", "aggregate"},
    {"STRING_AGG()", "aggregate"},
    {"COALESCE()", "null"}, {"ISNULL()", "null"}, {"NULLIF()", "null"},
    {"IIF()", "flow"}, {"CHOOSE()", "flow"},
    {"CONCAT()", "string"}, {"CONCAT_WS()", "string"}, {"LOWER()", "string"},
    {"UPPER()", "string"}, {"TRIM()", "string"}, {"LTRIM()", "string"}, {"RTRIM()", "string"},
    {"SUBSTRING()", "string"}, {"LEFT()", "string"}, {"RIGHT()", "string"},
    {"REPLACE()", "string"}, {"LEN()", "string"}, {"DATALENGTH()", "string"},
    {"CHARINDEX()", "string"}, {"PATINDEX()", "string"}, {"FORMAT()", "string"},
    {"STRING_SPLIT()", "string"},
    {"GETDATE()", "date"}, {"GETUTCDATE()", "date"}, {"SYSDATETIME()", "date"},
    {"SYSUTCDATETIME()", "date"}, {"SYSDATETIMEOFFSET()", "date"}, {"DATEADD()", "date"},
    {"DATEDIFF()", "date"}, {"DATEDIFF_BIG()", "date"}, {"DATEPART()", "date"},
    {"DATENAME()", "date"}, {"EOMONTH()", "date"}, {"DATEFROMPARTS()", "date"},
    {"YEAR()", "date"}, {"MONTH()", "date"}, {"DAY()", "date"},
    {"ROUND()", "math"}, {"FLOOR()", "math"}, {"CEILING()", "math"}, {"ABS()", "math"},
    {"POWER()", "math"},
    {"JSON_VALUE()", "json"}, {"JSON_QUERY()", "json"}, {"OPENJSON()", "json"},
    {"ISJSON()", "json"},
    {"CAST()", "convert"}, {"CONVERT()", "convert"}, {"TRY_CAST()", "convert"},
    {"TRY_CONVERT()", "convert"},
    {"NEWID()", "misc"}, {"SCOPE_IDENTITY()", "misc"}, {"OBJECT_ID()", "misc"},
    {"DB_NAME()", "misc"},
    {"ROW_NUMBER() OVER ()", "window"}, {"RANK() OVER ()", "window"},
    {"DENSE_RANK() OVER ()", "window"}, {"NTILE() OVER ()", "window"},
    {"LAG() OVER ()", "window"}, {"LEAD() OVER ()", "window"}}};

// Spelled in lower case, unlike the other two function lists. The entries current_date and
// current_timestamp have no parentheses, so a reader of this list can't assume that every text
// contains one.
constexpr std::array<DialectFunction, 59> kPostgresFunctions = {{
    {"count(*)", "aggregate"}, {"sum()", "aggregate"}, {"avg()", "aggregate"},
    {"min()", "aggregate"}, {"max()", "aggregate"}, {"string_agg()", "aggregate"},
    {"array_agg()", "aggregate"}, {"jsonb_agg()", "aggregate"}, {"json_agg()", "aggregate"},
    {"bool_and()", "aggregate"},
    {"coalesce()", "null"}, {"nullif()", "null"},
    {"greatest()", "flow"}, {"least()", "flow"},
    {"concat()", "string"}, {"concat_ws()", "string"}, {"lower()", "string"},
    {"upper()", "string"}, {"trim()", "string"}, {"substring()", "string"},
    {"left()", "string"}, {"right()", "string"}, {"replace()", "string"},
    {"length()", "string"}, {"position()", "string"}, {"split_part()", "string"},
    {"regexp_replace()", "string"}, {"format()", "string"},
    {"now()", "date"}, {"current_date", "date"}, {"current_timestamp", "date"},
    {"date_trunc()", "date"}, {"extract()", "date"}, {"date_part()", "date"},
    {"age()", "date"}, {"to_char()", "date"}, {"to_date()", "date"},
    {"to_timestamp()", "date"}, {"make_interval()", "date"},
    {"generate_series()", "set"}, {"unnest()", "set"},
    {"round()", "math"}, {"floor()", "math"}, {"ceil()", "math"}, {"abs()", "math"},
    {"random()", "math"},
    {"jsonb_build_object()", "json"}, {"jsonb_extract_path_text()", "json"},
    {"jsonb_array_elements()", "json"}, {"to_jsonb()", "json"},
    {"cast()", "convert"},
    {"gen_random_uuid()", "misc"}, {"pg_size_pretty()", "misc"},
    {"pg_total_relation_size()", "misc"},
    {"row_number() over ()", "window"}, {"rank() over ()", "window"},
    {"dense_rank() over ()", "window"}, {"lag() over ()", "window"},
    {"lead() over ()", "window"}}};
// clang-format on

// Lower-cased one-word entries, for lookups at every keystroke.
struct WordSet {
  // Owns lower-case copies, so a lookup has to fold its word the same way before comparing.
  std::unordered_set<std::string> words;
  // Length in bytes of the longest stored word, with phrases left out. For kPostgres it is 17,
  // from CURRENT_TIMESTAMP, although GENERATED ALWAYS AS IDENTITY is longer.
  size_t longest = 0;

  // A template because the size is part of a std::array's type, so each keyword list has a type of
  // its own.
  template <class List>
  explicit WordSet(const List& list) {
    for (std::string_view w : list) {
      // A lookup is given a single word, so a phrase could never match. Skipping it before the
      // length is updated also keeps the bound below tight.
      if (w.find(' ') != std::string_view::npos) continue;
      words.insert(ascii_lower(w));
      longest = std::max(longest, w.size());
    }
  }
  // Ignores ASCII case. The word is folded into a stack buffer, and bytes outside A to Z,
  // including those of UTF-8 letters, are compared unchanged whatever the locale.
  bool contains(std::string_view word) const {
    char buf[64];
    // Turns away empty words and those longer than any stored one before a string is built, which
    // covers long identifiers cheaply. The check against the buffer size keeps the loop within its
    // 64 bytes even if a longer keyword is added; such a keyword would then never be found.
    if (word.empty() || word.size() > longest || word.size() > sizeof buf) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The set is keyed by std::string without a transparent hash, so the lookup needs a real
    // string. The length is passed because the buffer is not null-terminated.
    return words.count(std::string(buf, word.size())) != 0;
  }
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const std::string_view> dialect_keywords(Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return kMySql;
    case Driver::SqlServer:
      return kSqlServer;
    case Driver::Postgres:
      return kPostgres;
  }
  // Reached only for a value outside the three enumerators, which is treated as Postgres. With no
  // default label in the switch, compilers can warn when a new dialect is not handled.
  return kPostgres;
}

// The answer depends on the dialect: "limit" is true for MySQL and Postgres but false for SQL
// Server. Ordinary names can match as well, such as "date" or "count" in MySQL.
bool is_dialect_keyword(Driver dialect, std::string_view word) {
  // The first call builds all three sets, whichever dialect it asks for. The language guarantees
  // that each static is initialised once even if threads arrive together, and later calls only
  // read them.
  static const WordSet mysql(kMySql);
  static const WordSet mssql(kSqlServer);
  static const WordSet postgres(kPostgres);
  switch (dialect) {
    case Driver::MySQL:
      return mysql.contains(word);
    case Driver::SqlServer:
      return mssql.contains(word);
    case Driver::Postgres:
      // Shares the return after the switch, so an unknown value is also looked up as Postgres.
      break;
  }
  return postgres.contains(word);
}

// The same list for every dialect, already in lower case, unlike the dialect keywords.
std::span<const std::string_view> context_keywords() { return kContext; }

// Knows the parts of clauses that the dialect lists hold only as phrases. For MySQL, "group" is
// false in is_dialect_keyword, since only GROUP BY is listed, but true here. In the other
// direction, "top" is a SQL Server keyword and false here.
bool is_context_keyword(std::string_view word) {
  static const WordSet set(kContext);
  return set.contains(word);
}

// Returns the functions in list order, grouped by label and not alphabetical, so any ranking is up
// to the caller. As with the keywords, the span refers to static data.
std::span<const DialectFunction> dialect_functions(Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return kMySqlFunctions;
    case Driver::SqlServer:
      return kSqlServerFunctions;
    case Driver::Postgres:
      // Postgres is again the fallback, which keeps functions and keywords of one dialect together
      // for an unknown value.
      break;
  }
  return kPostgresFunctions;
}

}  // namespace quarn::core::complete
