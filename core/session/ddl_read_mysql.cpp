// The MySQL and MariaDB catalog rows of one table turned into its editable
// definition. Pure: the loader reads the rows.
#include <cctype>
#include <charconv>

#include "core/ddl/mysql.h"
#include "core/ddl/util.h"
#include "core/session/ddl_read.h"
#include "core/session/internal.h"
#include "core/text.h"

namespace quarn::core::session {

namespace {

using ddl::ColumnDefault;

// NULL and a missing cell both read as empty. Rows may therefore be shorter on servers that lack
// the last columns, but a cell where NULL has its own meaning must be read directly.
std::string cell(const CatalogRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// SHOW INDEX has different columns on different servers, so its cells are looked up by name; one
// that isn't found reads as empty.
std::string by_name(const TextRows& rows, size_t row, std::string_view name) {
  auto v = text_rows_cell_by_name(rows, row, name);
  return v ? std::string(*v) : std::string();
}

std::optional<std::string> by_name_opt(const TextRows& rows, size_t row, std::string_view name) {
  auto v = text_rows_cell_by_name(rows, row, name);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// An unsigned decimal with at most one leading '+'; none for anything else.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // Signs other than one '+', trailing text and overflow all give none: "+5" is 5, while "-5", "5
  // " and, for uint32_t, "4294967296" are rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// From 10.2.7 on, MariaDB reports string defaults in quotes, which makes unquoted text
// recognisable as an expression. So 10.2.6 gives false, and 10.2.7, 10.3.0 and 11.0 give true. The
// flavour's kind isn't checked here; the caller has done that.
bool mariadb_expression_defaults(const ddl::ServerFlavor& f) {
  return f.major >= 11 || (f.major == 10 && f.minor > 2) ||
         (f.major == 10 && f.minor == 2 && f.patch >= 7);
}

}  // namespace

// Several flags can come from one text: "DEFAULT_GENERATED on update CURRENT_TIMESTAMP" sets both
// default_generated and on_update.
MysqlExtra parse_mysql_extra(std::string_view extra) {
  const std::string lower = ascii_lower(extra);
  MysqlExtra out;
  out.auto_increment = lower.find("auto_increment") != std::string::npos;
  out.on_update = lower.find("on update") != std::string::npos;
  out.default_generated = lower.find("default_generated") != std::string::npos;
  size_t i = 0;
  // Unlike the other flags, "invisible" must match a whole whitespace-separated word.
  while (i < lower.size()) {
    while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
    size_t j = i;
    while (j < lower.size() && !std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
    if (j > i && std::string_view(lower).substr(i, j - i) == "invisible") out.invisible = true;
    i = j;
  }
  // Stored columns are recognised under either spelling. The space in these phrases keeps
  // DEFAULT_GENERATED, which marks an expression default, from being taken for a generated column.
  if (lower.find("stored generated") != std::string::npos ||
      lower.find("persistent generated") != std::string::npos) {
    out.generated_stored = true;
  } else if (lower.find("virtual generated") != std::string::npos) {
    out.generated_stored = false;
  }
  return out;
}

std::string unquote_mariadb_literal(std::string_view quoted) {
  std::string_view inner = quoted;
  // The quotes are removed only as a pair; text without both is decoded as it stands.
  if (inner.size() >= 2 && inner.front() == '\'' && inner.back() == '\'') {
    inner = inner.substr(1, inner.size() - 2);
  }
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A doubled quote yields one quote and skips the second, so 'it''s' becomes it's.
    if (c == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= inner.size()) break;  // before the closing quote: dropped
      const char e = inner[++i];
      switch (e) {
        case '0':
          out.push_back('\0');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          // Any other escaped character stands for itself, which covers the escaped backslash and
          // the escaped quote.
          out.push_back(e);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ColumnDefault mysql_column_default(const std::optional<std::string>& column_default, bool nullable,
                                   std::string_view data_type, const MysqlExtra& extra,
                                   const ddl::ServerFlavor& flavor) {
  // This comes before the NULL test below; otherwise a nullable generated column would be given a
  // NULL default.
  if (extra.generated_stored.has_value() || extra.auto_increment) return ColumnDefault::none();
  const bool temporal =
      ascii_eq_ignore_case(data_type, "datetime") || ascii_eq_ignore_case(data_type, "timestamp");
  // An SQL NULL cell means DEFAULT NULL on a nullable column but no default at all on a NOT NULL
  // one.
  if (!column_default) return nullable ? ColumnDefault::null() : ColumnDefault::none();
  const std::string& text = *column_default;
  if (flavor.kind == ddl::FlavorKind::MariaDb) {
    // The bare word NULL is the null default. The string 'NULL' arrives with its quotes, six
    // characters long, and goes on to the literal branch.
    if (text.size() == 4 && ascii_eq_ignore_case(text, "null")) return ColumnDefault::null();
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
      return ColumnDefault::literal(unquote_mariadb_literal(text));
    }
    if (ddl::is_plain_number(text) || ddl::is_bit_literal(text)) {
      return ColumnDefault::literal(text);
    }
    if (temporal && ddl::is_current_time_expression(text)) {
      return ColumnDefault::current_timestamp();
    }
    // Quoted strings and numbers have been handled by now. On newer servers what remains, such as
    // uuid(), is an expression; on older ones strings come unquoted too, so abc is kept as a
    // literal.
    if (mariadb_expression_defaults(flavor)) return ColumnDefault::expression(text);
    return ColumnDefault::literal(text);
  }
  // This must precede the default_generated test, because MySQL 8 sets that flag for
  // CURRENT_TIMESTAMP defaults too, and they would end up as plain expressions.
  if (temporal && ddl::is_current_time_expression(text)) return ColumnDefault::current_timestamp();
  if (extra.default_generated) return ColumnDefault::expression(text);
  // MySQL reports string defaults without quotes, so the text is taken as it is, with no
  // unescaping.
  return ColumnDefault::literal(text);
}

ddl::TableDef mysql_read_table(const ddl::ServerFlavor& flavor, std::string_view schema,
                               std::string_view table, const MysqlCatalogRows& rows) {
  ddl::TableDef def;
  def.schema = std::string(schema);
  def.name = std::string(table);
  def.loaded_name = def.name;
  // The options have to be read before the columns, which compare their collation with the
  // table's. Without an options row def.collation isn't filled from the catalog.
  if (rows.options) {
    const CatalogRow& o = *rows.options;
    def.engine = cell(o, 0);
    def.charset = cell(o, 1);
    def.collation = cell(o, 2);
    def.comment = cell(o, 3);
    // A NULL or unreadable counter becomes none, not zero.
    def.auto_increment = parse_unsigned<uint64_t>(cell(o, 4));
    // Only an explicit row format counts; ROW_FORMAT reports the default too.
    const std::string options = ascii_lower(cell(o, 6));
    size_t i = 0;
    while (i < options.size()) {
      while (i < options.size() && std::isspace(static_cast<unsigned char>(options[i]))) ++i;
      size_t j = i;
      while (j < options.size() && !std::isspace(static_cast<unsigned char>(options[j]))) ++j;
      std::string_view word = std::string_view(options).substr(i, j - i);
      if (word.starts_with("row_format=")) {
        def.row_format = ascii_upper(word.substr(11));
        break;
      }
      i = j;
    }
  }

  for (const CatalogRow& r : rows.columns) {
    ddl::ColumnDef c;
    c.name = cell(r, 0);
    c.loaded_name = c.name;
    const std::string column_type = cell(r, 1);
    const std::string data_type = cell(r, 2);
    c.type = ddl::mysql_parse_type(column_type);
    // When the column type is spelled bool but the data type is tinyint, the length is set to 1,
    // making the type TINYINT(1).
    if (c.type.name == "TINYINT" && ascii_eq_ignore_case(data_type, "tinyint") &&
        ascii_lower(column_type).starts_with("bool")) {
      c.type.length = 1;
    }
    c.nullable = cell(r, 3) == "YES";
    const MysqlExtra extra = parse_mysql_extra(cell(r, 5));
    c.auto_increment = extra.auto_increment;
    c.on_update_current_timestamp = extra.on_update;
    c.invisible = extra.invisible;
    if (extra.generated_stored) {
      c.generated = ddl::GeneratedColumn{cell(r, 9), *extra.generated_stored};
    }
    // The optional is passed on without going through cell(), because mysql_column_default must
    // tell NULL from an empty string: a varchar with DEFAULT '' has a default, one with NULL may
    // not.
    const std::optional<std::string> column_default =
        r.size() > 4 ? r[4] : std::optional<std::string>();
    c.default_ = mysql_column_default(column_default, c.nullable, data_type, extra, flavor);
    c.comment = cell(r, 6);
    const std::string collation = cell(r, 8);
    // Charset and collation are set together, and only when the column departs from the table's
    // collation; otherwise both stay unset.
    if (!collation.empty() && !ascii_eq_ignore_case(collation, def.collation)) {
      c.charset = cell(r, 7);
      c.collation = collation;
    }
    if (const std::string check = cell(r, 10); !check.empty()) {
      // The name is quoted as in the check's text, with inner backticks doubled and the closing
      // one added in the comparison: a column a`b is matched against json_valid(`a``b`).
      std::string quoted = "`";
      for (char ch : c.name) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
      // MariaDB keeps JSON as LONGTEXT with this check; read as JSON, the
      // column is written again with both.
      if (c.type.name == "LONGTEXT" && check == "json_valid(" + quoted + "`)") {
        c.type = ddl::mysql_parse_type("json");
        // These may have been set above from the LONGTEXT column's collation; the JSON column
        // carries neither.
        c.charset.clear();
        c.collation.clear();
      } else {
        c.check = check;
      }
    }
    c.id = ddl::next_object_id();
    def.columns.push_back(std::move(c));
  }

  const TextRows& ix = rows.indexes;
  // SHOW INDEX returns one row per index part. The first row of a key creates the index and
  // supplies its kind, comment and visibility; later rows with that name only append a part, so
  // parts keep the row order.
  for (size_t i = 0; i < ix.rows.size(); ++i) {
    ddl::IndexPart part;
    // For an expression part MySQL reports a NULL Column_name, so column is empty and expression
    // holds the text.
    part.column = by_name(ix, i, "Column_name");
    part.expression = by_name(ix, i, "Expression");
    // Sub_part is NULL when the whole column is indexed, which gives no prefix length.
    part.length = parse_unsigned<uint32_t>(by_name(ix, i, "Sub_part"));
    part.descending = by_name(ix, i, "Collation") == "D";
    const std::string key = by_name(ix, i, "Key_name");
    if (ddl::IndexDef* found = detail::read_index_named(def, key)) {
      found->parts.push_back(std::move(part));
      continue;
    }
    ddl::IndexDef index;
    index.name = key;
    index.loaded_name = key;
    index.id = ddl::next_object_id();
    index.comment = by_name(ix, i, "Index_comment");
    const std::string type = ascii_upper(by_name(ix, i, "Index_type"));
    const std::optional<std::string> non_unique = by_name_opt(ix, i, "Non_unique");
    // The server reserves the name PRIMARY for the primary key, so the name decides. This comes
    // before the uniqueness test, since a primary key also has Non_unique 0.
    if (key == "PRIMARY") {
      index.kind = ddl::IndexKind::Primary;
    } else if (type == "SPATIAL") {
      index.kind = ddl::IndexKind::Spatial;
    } else if (type == "FULLTEXT") {
      index.kind = ddl::IndexKind::Fulltext;
    } else if (non_unique && *non_unique == "0") {
      index.kind = ddl::IndexKind::Unique;
    } else {
      index.kind = ddl::IndexKind::Index;
    }
    if (type == "HASH") index.using_ = "HASH";
    // MySQL reports Visible and MariaDB reports Ignored, with opposite meanings. A server that has
    // neither column gives empty text for both, and the index counts as visible.
    index.visible = !(by_name(ix, i, "Visible") == "NO" || by_name(ix, i, "Ignored") == "YES");
    index.parts.push_back(std::move(part));
    def.indexes.push_back(std::move(index));
  }

  // These are the table's own checks; those read with a column were stored on that column above.
  for (const CatalogRow& r : rows.checks) def.checks.push_back({cell(r, 0), cell(r, 1)});
  detail::fold_foreign_key_rows(def, rows.foreign_keys,
                                [&schema](ddl::ForeignKeyDef& fk, const CatalogRow& r) {
                                  const std::string ref_schema = cell(r, 2);
                                  // The referenced schema is recorded only when it isn't the
                                  // table's own, ignoring ASCII case; left empty, it means the
                                  // same schema.
                                  if (!ascii_eq_ignore_case(ref_schema, schema))
                                    fk.ref_schema = ref_schema;
                                  fk.ref_table = cell(r, 3);
                                  fk.on_update = cell(r, 5);
                                  fk.on_delete = cell(r, 6);
                                });
  return def;
}

}  // namespace quarn::core::session
