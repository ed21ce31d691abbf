// ddl: table definitions as JSON files, and what a dialect makes of them:
// CREATE TABLE, the ALTER statements between two of them, the checks, the
// new-table template, type texts and server flavours. The dialect is the one
// of the --server version's kind (MySQL without one).
//
// A definition file is one object: "schema", "name", "engine", "charset",
// "collation", "comment", "row_format", "auto_increment", "convert_charset",
// "columns", "indexes", "foreign_keys". A column: "name", "type" (a type text
// such as "varchar(255)"), "nullable", "default" (absent, "null",
// "current_timestamp", {"literal": text} or {"expression": text}),
// "auto_increment", "on_update_current_timestamp", "generated"
// ({"expression", "stored"}), "charset", "collation", "comment",
// "invisible". An index: "name", "kind" (primary, unique, index, fulltext,
// spatial), "parts" (column names, or {"column", "expression", "length",
// "descending"}), "using", "comment", "visible", "where" (the condition of a
// partial index; written only when there is one). A foreign key: "name",
// "columns", "ref_schema", "ref_table", "ref_columns", "on_delete",
// "on_update". Any element may carry "loaded_name"; a file given as the
// loaded table reads as read from the server, every loaded name its name.
#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/mysql.h"
#include "core/ddl/table_def.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using Json = nlohmann::ordered_json;
using namespace core::ddl;

// The dialect of this run, set from --server before anything is read.
const DdlDialect* g_dialect = &mysql_dialect();

// Returns a reference that cmd_ddl keeps as a pointer in g_dialect, so each dialect has to outlive
// the run. MySql and MariaDb both take the default branch and share one dialect.
const DdlDialect& dialect_of(FlavorKind kind) {
  switch (kind) {
    case FlavorKind::SqlServer:
      return *ddl_dialect(core::Driver::SqlServer);
    case FlavorKind::Postgres:
      return *ddl_dialect(core::Driver::Postgres);
    default:
      return mysql_dialect();
  }
}

// The position of a word is the numeric value of its IndexKind: read_table casts position to enum
// and write_table indexes with the enum. The order here must therefore follow the enum; "index",
// at position 2, becomes IndexKind 2.
constexpr std::array<const char*, 5> kKinds = {"primary", "unique", "index", "fulltext", "spatial"};

// A failure of the file's shape, with the sentence that says what is wrong.
struct BadDefinition {
  // Begins with the place, such as "column 2" or "the table"; load puts the file's path in front
  // of it.
  std::string message;
};

// Treats an explicit JSON null like a missing key, so the readers below need just one test for
// "not given". The pointer leads into o and is valid only while o lives unchanged.
const Json* member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

// A missing key and an empty text both come back as "", so callers can't tell them apart. Any
// other type throws instead of being converted.
std::string text(const Json& o, const char* key, const std::string& where) {
  const Json* v = member(o, key);
  if (!v) return {};
  if (!v->is_string()) throw BadDefinition{where + ": \"" + key + "\" must be a text"};
  return v->get<std::string>();
}

// The fallback applies only to a missing or null key. It is true for "nullable" and "visible" and
// false for the other flags, so a short file describes an ordinary column or index.
bool flag(const Json& o, const char* key, bool fallback, const std::string& where) {
  const Json* v = member(o, key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw BadDefinition{where + ": \"" + key + "\" must be true or false"};
  return v->get<bool>();
}

// Keeps "not given" (nullopt) apart from 0. The JSON library marks only whole numbers without a
// minus sign as unsigned, so -1, 1.5 and even 1.0 are refused.
std::optional<uint64_t> number(const Json& o, const char* key, const std::string& where) {
  const Json* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_number_unsigned()) {
    throw BadDefinition{where + ": \"" + key + "\" must be a whole number of 0 or more"};
  }
  return v->get<uint64_t>();
}

// Unlike text(), this keeps a missing key apart from an empty one: no key gives nullopt, while ""
// gives a set optional holding an empty name.
std::optional<std::string> loaded(const Json& o, const std::string& where) {
  const Json* v = member(o, "loaded_name");
  if (!v) return std::nullopt;
  if (!v->is_string()) throw BadDefinition{where + ": \"loaded_name\" must be a text"};
  return v->get<std::string>();
}

// One element that is not a text refuses the whole list; nothing is skipped, so columns and
// ref_columns keep the positions they have in the file.
std::vector<std::string> texts(const Json& o, const char* key, const std::string& where) {
  std::vector<std::string> out;
  const Json* v = member(o, key);
  if (!v) return out;
  if (!v->is_array()) throw BadDefinition{where + ": \"" + key + "\" must be a list of texts"};
  for (const Json& e : *v) {
    if (!e.is_string()) throw BadDefinition{where + ": \"" + key + "\" must be a list of texts"};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Returns a reference and copies nothing, so o must outlive the loop over the result.
const Json& list(const Json& o, const char* key, const std::string& where) {
  // Static because a reference to it is returned when the key is missing; a local array would be
  // gone by the time the caller loops over it.
  static const Json kEmpty = Json::array();
  const Json* v = member(o, key);
  if (!v) return kEmpty;
  if (!v->is_array()) throw BadDefinition{where + ": \"" + key + "\" must be a list"};
  return *v;
}

// The word "null" and a JSON null differ: "default": "null" means DEFAULT NULL, while "default":
// null counts as a missing key and gives no default at all.
ColumnDefault read_default(const Json& c, const std::string& where) {
  const Json* d = member(c, "default");
  if (!d) return ColumnDefault::none();
  if (d->is_string() && *d == "null") return ColumnDefault::null();
  if (d->is_string() && *d == "current_timestamp") return ColumnDefault::current_timestamp();
  if (d->is_object()) {
    // Literal is tried first, so an object with both keys is read as a literal and its expression
    // is ignored.
    if (d->contains("literal")) return ColumnDefault::literal(text(*d, "literal", where));
    if (d->contains("expression")) return ColumnDefault::expression(text(*d, "expression", where));
  }
  throw BadDefinition{where +
                      ": \"default\" is \"null\", \"current_timestamp\", {\"literal\": text} or "
                      "{\"expression\": text}"};
}

// Checks the range before narrowing, so 4294967296 is refused rather than wrapped to 0. A missing
// key gives 0, so a caller that needs to know the difference has to look for the key itself.
uint32_t u32(const Json& o, const char* key, const std::string& where) {
  const auto v = number(o, key, where);
  if (v && *v > UINT32_MAX) throw BadDefinition{where + ": \"" + key + "\" is too large"};
  return static_cast<uint32_t>(v.value_or(0));
}

// Builds the table in file order and throws BadDefinition at the first wrong shape, so a caller
// never sees a half-read table. It checks only the shape of the JSON: a missing name or type reads
// as an empty text, and judging the content is left to the dialect's validate. Keys it doesn't
// know are ignored.
TableDef read_table(const Json& j, bool as_loaded) {
  if (!j.is_object()) throw BadDefinition{"the definition must be a JSON object"};
  TableDef t;
  t.schema = text(j, "schema", "the table");
  t.name = text(j, "name", "the table");
  t.loaded_name = loaded(j, "the table");
  t.engine = text(j, "engine", "the table");
  t.charset = text(j, "charset", "the table");
  t.collation = text(j, "collation", "the table");
  t.comment = text(j, "comment", "the table");
  t.row_format = text(j, "row_format", "the table");
  t.auto_increment = number(j, "auto_increment", "the table");
  t.convert_charset = flag(j, "convert_charset", false, "the table");
  size_t n = 0;
  for (const Json& c : list(j, "columns", "the table")) {
    // Counted from 1 and by position, since the name may be the very thing that is missing.
    const std::string where = "column " + std::to_string(++n);
    if (!c.is_object()) throw BadDefinition{where + " must be a JSON object"};
    ColumnDef col;
    // The id ties an issue found by validate back to this element; element_name looks it up. It is
    // given out on each read and never comes from the file.
    col.id = next_object_id();
    col.name = text(c, "name", where);
    col.loaded_name = loaded(c, where);
    // Uses the dialect of the run, so the same type text can parse differently under another
    // --server. g_dialect has to be set before this call.
    col.type = g_dialect->parse_type(text(c, "type", where));
    col.nullable = flag(c, "nullable", true, where);
    col.default_ = read_default(c, where);
    col.auto_increment = flag(c, "auto_increment", false, where);
    col.on_update_current_timestamp = flag(c, "on_update_current_timestamp", false, where);
    // Stays unset for an ordinary column; an object, even an empty one, makes the column
    // generated, with "stored" false unless given.
    if (const Json* g = member(c, "generated")) {
      if (!g->is_object()) throw BadDefinition{where + ": \"generated\" must be a JSON object"};
      col.generated =
          GeneratedColumn{text(*g, "expression", where), flag(*g, "stored", false, where)};
    }
    col.charset = text(c, "charset", where);
    col.collation = text(c, "collation", where);
    col.comment = text(c, "comment", where);
    col.invisible = flag(c, "invisible", false, where);
    t.columns.push_back(std::move(col));
  }
  n = 0;
  for (const Json& i : list(j, "indexes", "the table")) {
    const std::string where = "index " + std::to_string(++n);
    if (!i.is_object()) throw BadDefinition{where + " must be a JSON object"};
    IndexDef ix;
    ix.id = next_object_id();
    ix.name = text(i, "name", where);
    ix.loaded_name = loaded(i, where);
    const std::string kind = text(i, "kind", where);
    // A missing kind means a plain index. The match is exact, so "Unique" is refused.
    const auto k = std::find(kKinds.begin(), kKinds.end(), kind.empty() ? "index" : kind);
    if (k == kKinds.end()) {
      throw BadDefinition{where + ": \"kind\" is primary, unique, index, fulltext or spatial"};
    }
    ix.kind = static_cast<IndexKind>(k - kKinds.begin());
    for (const Json& p : list(i, "parts", where)) {
      if (p.is_string()) {
        // A bare name is the short form of a part: that column, no expression, no length,
        // ascending.
        ix.parts.push_back(IndexPart{p.get<std::string>(), "", std::nullopt, false});
      } else if (p.is_object()) {
        IndexPart part{text(p, "column", where), text(p, "expression", where), std::nullopt,
                       flag(p, "descending", false, where)};
        // The test keeps a part without a length at nullopt; u32 alone would turn the missing key
        // into a length of 0.
        if (member(p, "length")) part.length = u32(p, "length", where);
        ix.parts.push_back(std::move(part));
      } else {
        throw BadDefinition{where + ": a part is a column name or a JSON object"};
      }
    }
    ix.using_ = text(i, "using", where);
    ix.comment = text(i, "comment", where);
    ix.visible = flag(i, "visible", true, where);
    ix.where = text(i, "where", where);
    t.indexes.push_back(std::move(ix));
  }
  n = 0;
  for (const Json& f : list(j, "foreign_keys", "the table")) {
    const std::string where = "foreign key " + std::to_string(++n);
    if (!f.is_object()) throw BadDefinition{where + " must be a JSON object"};
    ForeignKeyDef fk;
    fk.id = next_object_id();
    fk.name = text(f, "name", where);
    fk.loaded_name = loaded(f, where);
    fk.columns = texts(f, "columns", where);
    fk.ref_schema = text(f, "ref_schema", where);
    fk.ref_table = text(f, "ref_table", where);
    fk.ref_columns = texts(f, "ref_columns", where);
    fk.on_delete = text(f, "on_delete", where);
    fk.on_update = text(f, "on_update", where);
    t.foreign_keys.push_back(std::move(fk));
  }
  // Runs last and overwrites any "loaded_name" the file carries. A column named "email" in the
  // loaded file then has the loaded name "email", and an edited file can refer to it by
  // "loaded_name": "email" beside a new "name".
  if (as_loaded) {
    t.loaded_name = t.name;
    for (ColumnDef& c : t.columns) c.loaded_name = c.name;
    for (IndexDef& i : t.indexes) i.loaded_name = i.name;
    for (ForeignKeyDef& f : t.foreign_keys) f.loaded_name = f.name;
  }
  return t;
}

// The file's definition; a sentence in `error` when it can't be read.
std::optional<TableDef> load(const std::string& path, bool as_loaded, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  // Reads the whole file as raw bytes; binary mode keeps line ends from being translated on
  // platforms that do so.
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The false turns off the library's exceptions: bad JSON, an empty file included, comes back as
  // a discarded value that the next test catches.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    error = path + " is not JSON";
    return std::nullopt;
  }
  try {
    // Shape errors travel as exceptions through the nested readers and become a sentence here, so
    // callers of load deal with only an optional and a text.
    return read_table(j, as_loaded);
  } catch (const BadDefinition& bad) {
    error = path + ": " + bad.message;
    return std::nullopt;
  }
}

// Leaves the key out for an element without a loaded name, so loaded() gives nullopt again when
// the output is read back.
void put_loaded(Json& o, const std::optional<std::string>& name) {
  if (name) o["loaded_name"] = *name;
}

// The reverse of read_table: its output can be fed back in as a definition file. Json is the
// ordered variant, so keys come out in the order they are set here, and moving a line changes the
// output. Object ids are not written.
Json write_table(const TableDef& t) {
  Json j = Json::object();
  j["schema"] = t.schema;
  j["name"] = t.name;
  put_loaded(j, t.loaded_name);
  j["engine"] = t.engine;
  j["charset"] = t.charset;
  j["collation"] = t.collation;
  j["comment"] = t.comment;
  j["row_format"] = t.row_format;
  // An unset value is written as JSON null, which member() reads back as not given.
  j["auto_increment"] = t.auto_increment ? Json(*t.auto_increment) : Json();
  j["convert_charset"] = t.convert_charset;
  Json cols = Json::array();
  for (const ColumnDef& c : t.columns) {
    Json o = Json::object();
    o["name"] = c.name;
    put_loaded(o, c.loaded_name);
    // Type texts come from the dialect rather than from the file, so the output shows how the type
    // was understood and may be spelled differently from the input.
    o["type"] = g_dialect->type_sql(c.type);
    o["nullable"] = c.nullable;
    // Mirrors read_default. None writes no key at all, because the text "null" already stands for
    // DEFAULT NULL.
    switch (c.default_.kind) {
      case ColumnDefault::Kind::None:
        break;
      case ColumnDefault::Kind::Null:
        o["default"] = "null";
        break;
      case ColumnDefault::Kind::CurrentTimestamp:
        o["default"] = "current_timestamp";
        break;
      case ColumnDefault::Kind::Literal:
        // The double braces matter: the library turns a list of key and value pairs into an
        // object, here {"literal": text}.
        o["default"] = {{"literal", c.default_.text}};
        break;
      case ColumnDefault::Kind::Expression:
        o["default"] = {{"expression", c.default_.text}};
        break;
    }
    o["auto_increment"] = c.auto_increment;
    o["on_update_current_timestamp"] = c.on_update_current_timestamp;
    if (c.generated) {
      o["generated"] = {{"expression", c.generated->expression}, {"stored", c.generated->stored}};
    }
    o["charset"] = c.charset;
    o["collation"] = c.collation;
    o["comment"] = c.comment;
    o["invisible"] = c.invisible;
    cols.push_back(std::move(o));
  }
  j["columns"] = std::move(cols);
  Json ixs = Json::array();
  for (const IndexDef& i : t.indexes) {
    Json o = Json::object();
    o["name"] = i.name;
    put_loaded(o, i.loaded_name);
    o["kind"] = kKinds[static_cast<size_t>(i.kind)];
    Json parts = Json::array();
    for (const IndexPart& p : i.parts) {
      // Only a part that the short form can hold in full is written as a bare name. One with a
      // length of 10, or a descending one, takes the object form, since a bare name would lose
      // that on the next read.
      if (index_part_is_plain(p) && !p.length && !p.descending) {
        parts.push_back(p.column);
        continue;
      }
      Json part = {{"column", p.column}, {"expression", p.expression}};
      if (p.length) part["length"] = *p.length;
      part["descending"] = p.descending;
      parts.push_back(std::move(part));
    }
    o["parts"] = std::move(parts);
    o["using"] = i.using_;
    o["comment"] = i.comment;
    o["visible"] = i.visible;
    if (!i.where.empty()) o["where"] = i.where;
    ixs.push_back(std::move(o));
  }
  j["indexes"] = std::move(ixs);
  Json fks = Json::array();
  for (const ForeignKeyDef& f : t.foreign_keys) {
    Json o = Json::object();
    o["name"] = f.name;
    put_loaded(o, f.loaded_name);
    o["columns"] = f.columns;
    o["ref_schema"] = f.ref_schema;
    o["ref_table"] = f.ref_table;
    o["ref_columns"] = f.ref_columns;
    o["on_delete"] = f.on_delete;
    o["on_update"] = f.on_update;
    fks.push_back(std::move(o));
  }
  j["foreign_keys"] = std::move(fks);
  return j;
}

// The views point at string literals, so they stay valid after the return.
std::string_view kind_name(FlavorKind k) {
  switch (k) {
    case FlavorKind::MySql:
      return "MySQL";
    case FlavorKind::MariaDb:
      return "MariaDB";
    case FlavorKind::SqlServer:
      return "SQL Server";
    case FlavorKind::Postgres:
      return "PostgreSQL";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new FlavorKind is not handled.
  return "MySQL";
}

const char* target_name(IssueTarget::Kind k) {
  switch (k) {
    case IssueTarget::Kind::Table:
      return "table";
    case IssueTarget::Kind::Column:
      return "column";
    case IssueTarget::Kind::Index:
      return "index";
    case IssueTarget::Kind::ForeignKey:
      return "foreign_key";
  }
  return "table";
}

// The name of the element an issue belongs to, for reading the output.
std::string element_name(const TableDef& t, const IssueTarget& target) {
  // Kind and id must both match. The ids were given out when this TableDef was read, so t has to
  // be the table that was validated, not a second read of the same file.
  for (const ColumnDef& c : t.columns) {
    if (target.kind == IssueTarget::Kind::Column && c.id == target.element_id) return c.name;
  }
  for (const IndexDef& i : t.indexes) {
    if (target.kind == IssueTarget::Kind::Index && i.id == target.element_id) return i.name;
  }
  for (const ForeignKeyDef& f : t.foreign_keys) {
    if (target.kind == IssueTarget::Kind::ForeignKey && f.id == target.element_id) return f.name;
  }
  // Issues about the table itself end here, as does an id that matches no element.
  return t.name;
}

// The words after the command, with "--server VERSION" and "--loaded FILE"
// taken out.
struct Words {
  // What is left in order, such as the two file names of alter.
  std::vector<std::string> plain;
  std::string server;
  std::string loaded;
  // Set by an unknown option, or by a known one that is the last word and has no value.
  bool bad = false;
};

Words split_words(const Args& a, size_t from) {
  Words w;
  for (size_t i = from; i < a.size(); ++i) {
    // An option takes the next word as its value and may stand anywhere after the command. "alter
    // a.json --server 8.0 b.json" gives plain {a.json, b.json} and server "8.0". If an option is
    // repeated, the last value counts.
    if ((a[i] == "--server" || a[i] == "--loaded") && i + 1 < a.size()) {
      (a[i] == "--server" ? w.server : w.loaded) = a[i + 1];
      ++i;
    } else if (a[i].starts_with("--")) {
      w.bad = true;
    } else {
      w.plain.push_back(a[i]);
    }
  }
  return w;
}

constexpr const char* kUsage =
    "usage: ddl flavor TEXT | type TEXT | template SCHEMA | read FILE | create FILE [--server "
    "VERSION] | alter LOADED EDITED [--server VERSION] | check FILE [--server VERSION] [--loaded "
    "FILE]";

}  // namespace

// Works out flavour and dialect once, then tries each command together with its exact count of
// plain words. Each branch returns 0 after emitting or hands back emit_error's result when a file
// can't be loaded.
int cmd_ddl(const Args& a) {
  if (a.empty()) return emit_error(kUsage);
  const std::string& what = a[0];
  const Words w = split_words(a, 1);
  if (w.bad) return emit_error(kUsage);
  const ServerFlavor flavor = parse_server_flavor(w.server);
  // Must come before any load or write_table, since both reach the dialect through g_dialect to
  // parse and print types.
  g_dialect = &dialect_of(flavor.kind);
  const DdlDialect& d = *g_dialect;
  std::string error;
  if (what == "flavor" && w.plain.size() == 1) {
    // Parses the plain word given to the command; the flavor from --server plays no part in this
    // answer.
    const ServerFlavor f = parse_server_flavor(w.plain[0]);
    emit_ddl({{"kind", kind_name(f.kind)},
              {"major", f.major},
              {"minor", f.minor},
              {"patch", f.patch},
              {"label", server_label(f)}});
    return 0;
  }
  if (what == "type" && w.plain.size() == 1) {
    const TypeSpec t = d.parse_type(w.plain[0]);
    // Null for a type the dialect has no entry for; "group" is then JSON null while the parsed
    // fields are still shown.
    const TypeInfo* info = d.type_info(t.name);
    emit_ddl({{"name", t.name},
              {"values", t.values},
              {"length", t.length ? Json(*t.length) : Json()},
              {"scale", t.scale ? Json(*t.scale) : Json()},
              {"unsigned", t.unsigned_},
              {"zerofill", t.zerofill},
              {"group", info ? Json(std::string(type_group_label(info->group))) : Json()},
              {"sql", d.type_sql(t)}});
    return 0;
  }
  if (what == "template" && w.plain.size() == 1) {
    emit_ddl(write_table(d.new_table(w.plain[0], ServerChoices{})));
    return 0;
  }
  if (what == "read" && w.plain.size() == 1) {
    auto t = load(w.plain[0], false, error);
    if (!t) return emit_error(error);
    emit_ddl(write_table(*t));
    return 0;
  }
  if (what == "create" && w.plain.size() == 1) {
    auto t = load(w.plain[0], false, error);
    if (!t) return emit_error(error);
    emit_ddl({{"sql", d.create_table_sql(*t, flavor)}});
    return 0;
  }
  if (what == "alter" && w.plain.size() == 2) {
    // Only the first file is read as loaded. The edited one keeps the loaded names it states
    // itself, which is what relates its elements to the first file's.
    auto before = load(w.plain[0], true, error);
    if (!before) return emit_error(error);
    auto after = load(w.plain[1], false, error);
    if (!after) return emit_error(error);
    emit_ddl({{"statements", d.alter_sql(*before, *after, flavor)}});
    return 0;
  }
  if (what == "check" && w.plain.size() == 1) {
    auto t = load(w.plain[0], false, error);
    if (!t) return emit_error(error);
    // Lives outside the if because ValidateContext gets a pointer to it; it has to last through
    // the validate call. Without --loaded that pointer is null.
    std::optional<TableDef> before;
    if (!w.loaded.empty()) {
      before = load(w.loaded, true, error);
      if (!before) return emit_error(error);
    }
    ServerChoices choices;
    choices.flavor = flavor;
    const auto issues =
        d.validate(*t, ValidateContext{choices, nullptr, before ? &*before : nullptr});
    size_t errors = 0;
    for (const DdlIssue& i : issues) {
      // Adds 1 for an error and 0 for a warning: three issues with one warning among them give
      // "issues" 3 and "errors" 2.
      errors += !i.warning;
      emit_ddl({{"message", i.message},
                {"target", target_name(i.target.kind)},
                {"element", element_name(*t, i.target)},
                {"warning", i.warning},
                {"field", static_cast<unsigned>(i.field)}});
    }
    // Written even when there are no issues, so the output always ends with the counts. Errors in
    // the definition don't change the return value, which is 0 once the files were read.
    emit_ddl({{"issues", issues.size()}, {"errors", errors}});
    return 0;
  }
  // Catches an unknown command and a known one with the wrong number of words, such as alter with
  // a single file.
  return emit_error(kUsage);
}

}  // namespace quarn::probe
