// The MySQL and MariaDB checks of a table definition: the table, each
// column, the table-wide limits, the indexes and the foreign keys, and the
// edits that the ALTER statements can't express.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "core/ddl/mysql.h"
#include "core/ddl/util.h"
#include "core/result.h"
#include "core/text.h"

namespace quarn::core::ddl {

namespace {

using G = TypeGroup;
using K = TypeArgs::Kind;

// Fills each "{}" from left to right with the next argument. Inserted text isn't scanned again, so
// a column name that itself contains "{}" comes out as it is, and once the arguments run out a
// further "{}" stays in the output literally.
std::string fmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string num(uint64_t n) { return std::to_string(n); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "été" is five bytes but
// counts as 3. Name and default lengths are compared in characters, so size() would refuse valid
// accented text.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes only a–z and leaves other bytes alone, so the result doesn't depend on the locale and
// multi-byte UTF-8 stays intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The groups that take UNSIGNED and ZEROFILL here. Bit is a group of its own and isn't among them.
bool numeric(G g) { return g == G::Integer || g == G::FixedPoint || g == G::FloatingPoint; }

// Tests the server kind before the version because the two number lines aren't comparable: MariaDB
// 10.2 would pass a bare "at least 8.0.13" test without having the MySQL feature. A feature that
// both servers have therefore needs both helpers, each with its own version.
bool mysql_at_least(const ServerFlavor& f, uint32_t a, uint32_t b, uint32_t c) {
  return f.kind == FlavorKind::MySql && version_at_least(f, a, b, c);
}
bool mariadb_at_least(const ServerFlavor& f, uint32_t a, uint32_t b, uint32_t c) {
  return f.kind == FlavorKind::MariaDb && version_at_least(f, a, b, c);
}

bool one_of_ci(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return ascii_eq_ignore_case(s, w); });
}

// Walks one table definition and collects issues instead of stopping at the first. The column pass
// also gathers totals (row bytes, AUTO_INCREMENT columns, names seen) that run() judges once all
// columns are through. An object serves one run: the totals are never reset and the result is
// moved out. The table and the context are held by reference and must outlive it.
class Checker {
 public:
  // c_ and f_ refer into the context's choices, not to copies.
  Checker(const TableDef& table, const ValidateContext& ctx)
      : t_(table), ctx_(ctx), c_(ctx.choices), f_(ctx.choices.flavor) {}

  // The order matters twice: issues are returned in the order found, and the row-size and
  // AUTO_INCREMENT totals are only complete after the last column_checks call.
  std::vector<DdlIssue> run() {
    table_checks();
    for (const ColumnDef& col : t_.columns) column_checks(col);
    if (auto_increment_columns_ > 1) {
      table_error("A table can have only one AUTO_INCREMENT column", IssueField::Whole);
    }
    // Nullable columns cost one bit each in the row, rounded up to whole bytes: 1 to 8 of them add
    // 1 byte, 9 add 2. A row of exactly 65,535 bytes still passes.
    size_t nullable = 0;
    for (const ColumnDef& col : t_.columns) nullable += col.nullable;
    const uint64_t row = row_bytes_ + (nullable + 7) / 8;
    if (row >= 65536) {
      table_error(fmt("Row size too large: {} bytes, the limit is 65,535 (TEXT/BLOB count as ~12). "
                      "Shorten VARCHAR columns or use TEXT",
                      {num(row)}),
                  IssueField::Whole);
    }
    index_checks();
    fk_checks();
    // Only an edit of an existing table has a loaded definition; for a new table there is nothing
    // that an ALTER would have to express.
    if (ctx_.loaded) unwritable_edits(*ctx_.loaded);
    return std::move(issues_);
  }

 private:
  // The one place that builds an issue from its parts. Issues are errors unless the caller passes
  // true for warning.
  void add(std::string message, IssueTarget target, IssueField field, bool warning = false) {
    issues_.push_back(DdlIssue{std::move(message), target, warning, field});
  }
  void table_error(std::string message, IssueField field) {
    add(std::move(message), IssueTarget::table(), field);
  }

  // Reports at most one problem per name. The blank test has to come first: it also catches the
  // empty string, on which name.back() would be undefined. The limit of 64 is in characters, so a
  // name of 64 two-byte letters passes.
  void check_name(IssueTarget target, std::string_view name, std::string_view label) {
    if (trim_unicode(name).empty()) {
      add(fmt("{} name is required", {label}), target, IssueField::Name);
    } else if (scalar_count(name) > 64) {
      add(fmt("{} names are limited to {} characters", {label, "64"}), target, IssueField::Name);
    } else if (name.back() == ' ') {
      add(fmt("{} names can't end with a space", {label}), target, IssueField::Name);
    }
  }

  // Null means either an unknown name or an empty collation list. Callers that report an unknown
  // collation therefore check first that the list has entries. The pointer leads into the
  // context's choices.
  const CollationInfo* find_collation(std::string_view name) const {
    for (const CollationInfo& co : c_.collations) {
      if (ascii_eq_ignore_case(co.name, name)) return &co;
    }
    return nullptr;
  }
  bool charset_listed(std::string_view name) const {
    return std::any_of(c_.charsets.begin(), c_.charsets.end(),
                       [&](const CharsetInfo& cs) { return ascii_eq_ignore_case(cs.name, name); });
  }

  // The character set the table ends up with: the one named, else the one its collation belongs
  // to, else the server's default. A collation that isn't in the list falls through to the
  // default.
  std::string table_charset() const {
    if (!t_.charset.empty()) return t_.charset;
    if (!t_.collation.empty()) {
      if (const CollationInfo* co = find_collation(t_.collation)) return co->charset;
    }
    return c_.default_charset;
  }
  // The same order one level down, ending at the table's character set. With a collation and no
  // character set, the collation decides, not the table.
  std::string column_charset(const ColumnDef& col) const {
    if (!col.charset.empty()) return col.charset;
    if (!col.collation.empty()) {
      if (const CollationInfo* co = find_collation(col.collation)) return co->charset;
    }
    return table_charset();
  }

  void table_checks() {
    check_name(IssueTarget::table(), t_.name, "Table");
    if (t_.columns.empty()) table_error("A table needs at least one column", IssueField::Whole);
    // An empty engine means the server's default, and an empty engine list means there is nothing
    // to compare with; neither is reported. The same rule holds for the character set and
    // collation lists below.
    if (!t_.engine.empty() && !c_.engines.empty()) {
      const EngineInfo* found = nullptr;
      for (const EngineInfo& e : c_.engines) {
        if (!found && ascii_eq_ignore_case(e.name, t_.engine)) found = &e;
      }
      if (!found) {
        table_error(fmt("This server has no {} engine", {t_.engine}), IssueField::Engine);
      } else if (!engine_available(*found)) {
        // Uses the server's spelling of the engine name, not the one typed in the table.
        table_error(fmt("The {} engine is disabled on this server", {found->name}),
                    IssueField::Engine);
      }
    }
    if (!t_.charset.empty() && !c_.charsets.empty() && !charset_listed(t_.charset)) {
      table_error(fmt("Unknown character set {}", {t_.charset}), IssueField::Charset);
    }
    if (!t_.collation.empty() && !c_.collations.empty()) {
      const CollationInfo* co = find_collation(t_.collation);
      if (!co) {
        // The mismatch below is only tested when the table names a character set; without one, the
        // collation itself determines it.
        table_error(fmt("Unknown collation {}", {t_.collation}), IssueField::Collation);
      } else if (!t_.charset.empty() && !ascii_eq_ignore_case(co->charset, t_.charset)) {
        table_error(fmt("{} belongs to {}, not {}", {co->name, co->charset, t_.charset}),
                    IssueField::Collation);
      }
    }
    // Applies only when InnoDB is named. An empty engine compares unequal, so a table that leaves
    // the engine to the server gets no error here.
    if (ascii_eq_ignore_case(t_.engine, "InnoDB") && ascii_eq_ignore_case(t_.row_format, "FIXED")) {
      table_error("InnoDB doesn't support ROW_FORMAT=FIXED", IssueField::RowFormat);
    }
  }

  // Runs the checks of one column and adds it to the table's totals. The limits, flags and
  // defaults all need the catalogue entry of the type, so that is looked up before any of them.
  void column_checks(const ColumnDef& col) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    check_name(me, col.name, "Column");
    if (!col.name.empty()) {
      // Names are compared with ASCII case folded, so `Id` and `id` collide. An empty name is left
      // out of the set; otherwise two unnamed columns would get a duplicate error on top of the
      // missing name.
      if (!column_names_.insert(ascii_lower(col.name)).second) {
        error(fmt("Duplicate column name `{}`", {col.name}), IssueField::Name);
      }
    }
    const TypeInfo* info = mysql_type_info(col.type.name);
    if (!info) {
      error(fmt("Unknown type {}", {col.type.name}), IssueField::Type);
      // Without a catalogue entry there are no limits or group to check against. The column then
      // also adds nothing to the row size or the AUTO_INCREMENT count.
      return;
    }
    const std::string type(info->name);
    const TypeSpec& ty = col.type;
    // A known type that this server lacks is reported, but the checks go on, since its limits are
    // still in the catalogue.
    if (!mysql_type_supported(*info, f_)) {
      error(fmt("{} isn't available on {}", {type, server_label(f_)}), IssueField::Type);
    }
    const std::string charset = column_charset(col);
    const uint32_t bpc = charset_max_len(c_, charset);
    // True only on MySQL from 8.0.17, so MariaDB never gets the deprecation warnings that depend
    // on it.
    const bool deprecations = mysql_at_least(f_, 8, 0, 17);
    type_limits(col, *info, charset, bpc, deprecations);
    flag_and_charset_checks(col, *info, charset, deprecations);
    rename_checks(col);
    generated_and_increment_checks(col, *info, deprecations);
    default_checks(col, *info);
    late_checks(col, type);
    // Adds the column's share of the row, which run() compares with the limit. The bytes per
    // character are passed along because the same length takes more room in a wider character set.
    row_bytes_ += mysql_row_size(ty, bpc);
  }

  // The length, precision, scale or values the column's type takes.
  void type_limits(const ColumnDef& col, const TypeInfo& info, const std::string& charset,
                   uint32_t bpc, bool deprecations) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    auto warn = [&](std::string m, IssueField f) { add(std::move(m), me, f, true); };
    const std::string type(info.name);
    const TypeSpec& ty = col.type;
    // The catalogue says which kind of arguments the type takes, and that decides how length and
    // scale are read: length is a display width, a character count, a precision or a number of
    // fractional digits.
    switch (info.args.kind) {
      case K::DisplayWidth:
        if (ty.length) {
          if (*ty.length < 1 || *ty.length > 255) {
            // An error in the range suppresses the deprecation warning. TINYINT(1) is exempt from
            // that warning, while TINYINT(4) or INT(11) gets it.
            error("Display width must be 1–255", IssueField::Length);
          } else if (deprecations && !(type == "TINYINT" && *ty.length == 1)) {
            warn(
                "Integer display width is deprecated in MySQL 8.0.17+ and has no effect on storage",
                IssueField::Length);
          }
        }
        break;
      case K::Length:
        if (ty.length) {
          // The first bound comes from the catalogue and is the same for every character set; the
          // VARCHAR bound below it also depends on the bytes per character, and is tested only
          // when the first one holds.
          if (*ty.length < info.args.min || *ty.length > info.args.max) {
            error(fmt("{} length must be between {} and {}",
                      {type, num(info.args.min), num(info.args.max)}),
                  IssueField::Length);
          } else if (type == "VARCHAR") {
            // The byte budget divided by the widest character, rounded down: 65533 / 4 = 16383 for
            // a 4-byte set, 65533 / 3 = 21844 for a 3-byte one. The max keeps a listed width of 0
            // from dividing by zero.
            const uint32_t most = 65533 / std::max<uint32_t>(bpc, 1);
            if (*ty.length > most) {
              error(fmt("VARCHAR({}) is too long for {} ({} bytes/char): at most {}. Use TEXT "
                        "instead",
                        {num(*ty.length), charset, num(bpc), num(most)}),
                    IssueField::Length);
            }
          }
        } else if (info.args.required) {
          // Reached only when no length is given; types whose catalogue entry doesn't require one
          // pass without it.
          error(fmt("{} needs a length", {type}), IssueField::Length);
        }
        break;
      case K::PrecisionScale:
        if (ty.length && (*ty.length < 1 || *ty.length > 65)) {
          error("DECIMAL precision must be 1–65", IssueField::Length);
        }
        if (ty.scale) {
          // A scale without a precision is measured against 10, the precision a bare DECIMAL gets:
          // scale 12 alone is an error, while precision 14 with scale 12 passes.
          if (*ty.scale > 30) {
            error("DECIMAL scale must be 0–30", IssueField::Scale);
          } else if (*ty.scale > ty.length.value_or(10)) {
            error("Scale can't be larger than precision", IssueField::Scale);
          }
        }
        break;
      case K::Float:
        // Three forms are told apart: (M,D) with both numbers, (p) with the precision alone, and a
        // scale alone, which has no SQL form and is refused. With neither number there is nothing
        // to check.
        if (ty.length && ty.scale) {
          if (*ty.length < 1 || *ty.length > 255) {
            error("Precision must be 1–255", IssueField::Length);
          }
          // The scale has two ceilings, 30 and the precision: (40,31) fails the first and (5,6)
          // the second.
          if (*ty.scale > 30 || *ty.scale > *ty.length) {
            error("Scale must be ≤ 30 and ≤ precision", IssueField::Scale);
          }
          if (deprecations) {
            warn(fmt("{}(M,D) is deprecated in MySQL 8.0.17+; prefer DECIMAL for exact values",
                     {type}),
                 IssueField::Length);
          }
        } else if (ty.length) {
          // The single-number form has a much lower limit than (M,D): 53 passes and 54 doesn't,
          // though (54,2) is within range.
          if (*ty.length >= 54) error("FLOAT(p) precision must be 0–53", IssueField::Length);
        } else if (ty.scale) {
          error("Set the precision when giving a scale", IssueField::Length);
        }
        break;
      case K::FractionalSeconds:
        if (ty.length && *ty.length >= 7) {
          error("Fractional seconds must be 0–6", IssueField::Length);
        }
        break;
      case K::Values: {
        // The values are still compared with each other when there are too many of them, so a
        // column can get the count error and a duplicate error together.
        if (ty.values.empty()) {
          error(fmt("{} needs at least one value", {type}), IssueField::Values);
        } else if (ty.values.size() > info.args.max_count) {
          error(fmt("{} allows at most {} values", {type, num(info.args.max_count)}),
                IssueField::Values);
        }
        // Values are folded with Unicode lower case before comparing, so 'É' and 'é' count as
        // duplicates, as 'a' and 'A' do. The loop stops at the first finding, which keeps a long
        // list from flooding the results.
        std::set<std::string> seen;
        for (const std::string& v : ty.values) {
          if (!seen.insert(unicode_lower(v)).second) {
            error(fmt("Duplicate value '{}'", {v}), IssueField::Values);
            break;
          }
          // The comma separates members in a stored SET value, so a member 'a,b' couldn't be told
          // from the two members 'a' and 'b'. ENUM values may contain commas.
          if (type == "SET" && v.find(',') != std::string::npos) {
            error("SET values can't contain commas", IssueField::Values);
            break;
          }
        }
        break;
      }
      case K::None:
        break;
    }
  }

  // UNSIGNED and ZEROFILL; the character set and collation.
  void flag_and_charset_checks(const ColumnDef& col, const TypeInfo& info,
                               const std::string& charset, bool deprecations) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    auto warn = [&](std::string m, IssueField f) { add(std::move(m), me, f, true); };
    const std::string type(info.name);
    const TypeSpec& ty = col.type;
    const G group = info.group;
    // Built once because both flags report the same text.
    const std::string flags_error =
        fmt("UNSIGNED/ZEROFILL only apply to numeric types, not {}", {type});
    if (ty.unsigned_) {
      if (!numeric(group)) {
        error(flags_error, IssueField::Flags);
      } else if ((group == G::FixedPoint || group == G::FloatingPoint) && deprecations) {
        warn("UNSIGNED on FLOAT/DOUBLE/DECIMAL is deprecated in MySQL 8.0.17+", IssueField::Flags);
      }
    }
    if (ty.zerofill) {
      // With UNSIGNED also set, the block above has already reported this same error, so it isn't
      // repeated for ZEROFILL.
      if (!ty.unsigned_ && !numeric(group)) error(flags_error, IssueField::Flags);
      if (deprecations) warn("ZEROFILL is deprecated in MySQL 8.0.17+", IssueField::Flags);
    }

    // Character set and collation.
    const bool character = group == G::String || group == G::Text || group == G::EnumSet;
    // Naming either a character set or a collation is enough to trigger this on a type that isn't
    // String, Text or EnumSet. Both problems together give one issue, on the Charset field.
    if ((!col.charset.empty() || !col.collation.empty()) && !character) {
      error(fmt("{} has no character set", {type}), IssueField::Charset);
    }
    if (!col.charset.empty() && !c_.charsets.empty() && !charset_listed(col.charset)) {
      error(fmt("Unknown character set {}", {col.charset}), IssueField::Charset);
    }
    if (!col.collation.empty() && !c_.collations.empty()) {
      const CollationInfo* co = find_collation(col.collation);
      if (!co) {
        error(fmt("Unknown collation {}", {col.collation}), IssueField::Collation);
      } else if (!ascii_eq_ignore_case(co->charset, charset)) {
        // Arises only when the column names its own character set: without one, the resolved set
        // was taken from this very collation and matches. The table's character set plays no part
        // in that case.
        error(fmt("{} belongs to {}, not {}", {co->name, co->charset, charset}),
              IssueField::Collation);
      }
    }
  }

  // A renamed column that other objects still name.
  void rename_checks(const ColumnDef& col) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    // A column that is new, or whose name is unchanged, has nothing to check. The comparison is
    // exact, so a change of case alone counts as a rename. The empty-name test matters as well,
    // because expression_references would find an empty word in almost any expression.
    if (col.loaded_name && !col.loaded_name->empty() && *col.loaded_name != col.name) {
      const std::string& old = *col.loaded_name;
      // The expressions searched are those of the edited table. One that was already changed to
      // the new name no longer mentions the old one and raises nothing.
      for (const IndexDef& index : t_.indexes) {
        // Only expression parts count. A plain part names its column in a field of its own, not
        // inside free text.
        const bool uses =
            std::any_of(index.parts.begin(), index.parts.end(), [&](const IndexPart& p) {
              return !trim_unicode(p.expression).empty() &&
                     expression_references(p.expression, old);
            });
        if (uses) {
          error(fmt("`{}` is used by functional index `{}`: drop that index (or rename after "
                    "changing it) first",
                    {old, index.name}),
                IssueField::Name);
        }
      }
      // The column's own expression is skipped by id rather than by name, because the name is just
      // what has changed.
      for (const ColumnDef& other : t_.columns) {
        if (other.id != col.id && other.generated &&
            expression_references(other.generated->expression, old)) {
          error(fmt("`{}` is used by generated column `{}`: update or drop that column first",
                    {old, other.name}),
                IssueField::Name);
        }
      }
    }
  }

  void generated_and_increment_checks(const ColumnDef& col, const TypeInfo& info,
                                      bool deprecations) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    auto warn = [&](std::string m, IssueField f) { add(std::move(m), me, f, true); };
    const std::string type(info.name);
    const G group = info.group;
    // DEFAULT NULL is left out on purpose of the test: generated and AUTO_INCREMENT columns are
    // only refused a default that supplies a value.
    const bool has_value_default = col.default_.kind == ColumnDefault::Kind::Literal ||
                                   col.default_.kind == ColumnDefault::Kind::Expression ||
                                   col.default_.kind == ColumnDefault::Kind::CurrentTimestamp;
    // These tests are independent of each other, so one generated column can collect several
    // issues at once.
    if (col.generated) {
      if (!supports_generated_columns(f_)) {
        error(fmt("Generated columns need MySQL 5.7.6+ / MariaDB 10.2+ ({} here)",
                  {server_label(f_)}),
              IssueField::Expression);
      }
      if (trim_unicode(col.generated->expression).empty()) {
        error("Enter the generation expression", IssueField::Expression);
      }
      if (!col.nullable && f_.kind == FlavorKind::MariaDb) {
        error("MariaDB generated columns always allow NULL: tick Null", IssueField::Nullable);
      }
      if (col.auto_increment) {
        error("A generated column can't be AUTO_INCREMENT", IssueField::AutoIncrement);
      }
      if (has_value_default) error("A generated column can't have a DEFAULT", IssueField::Default);
    }

    if (col.auto_increment) {
      // Floating-point columns are accepted, with a warning where deprecations apply; every group
      // other than this and Integer is an error.
      if (group == G::FloatingPoint) {
        if (deprecations) {
          warn("AUTO_INCREMENT on FLOAT/DOUBLE is deprecated", IssueField::AutoIncrement);
        }
      } else if (group != G::Integer) {
        error(fmt("AUTO_INCREMENT needs an integer column, not {}", {type}),
              IssueField::AutoIncrement);
      }
      // The column must lead a key. With an index on (a, id) the column `id` fails, with (id, a)
      // it passes. FULLTEXT and SPATIAL indexes don't count, nor does a first part that isn't a
      // plain column.
      const bool keyed = std::any_of(t_.indexes.begin(), t_.indexes.end(), [&](const IndexDef& i) {
        return (i.kind == IndexKind::Primary || i.kind == IndexKind::Unique ||
                i.kind == IndexKind::Index) &&
               !i.parts.empty() && index_part_is_plain(i.parts[0]) &&
               ascii_eq_ignore_case(i.parts[0].column, col.name);
      });
      if (!keyed) {
        error(fmt("AUTO_INCREMENT column `{}` must be the first column of a key: add it to the "
                  "primary key or an index",
                  {col.name}),
              IssueField::AutoIncrement);
      }
      // Counted even when the column has errors of its own, so that run() can still report a
      // second AUTO_INCREMENT column in the table.
      ++auto_increment_columns_;
      if (has_value_default) {
        error("An AUTO_INCREMENT column can't have a DEFAULT", IssueField::Default);
      }
    }
  }

  // ON UPDATE, invisibility, and what the server does to a type by itself.
  void late_checks(const ColumnDef& col, const std::string& type) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
    auto warn = [&](std::string m, IssueField f) { add(std::move(m), me, f, true); };
    if (col.on_update_current_timestamp && type != "DATETIME" && type != "TIMESTAMP") {
      error("ON UPDATE CURRENT_TIMESTAMP only works on TIMESTAMP and DATETIME",
            IssueField::OnUpdate);
    }
    // MariaDB got invisible columns at a different version than MySQL, so both are tested; the
    // error needs the server to fail both.
    if (col.invisible && !mysql_at_least(f_, 8, 0, 23) && !mariadb_at_least(f_, 10, 3, 3)) {
      error(fmt("Invisible columns need MySQL 8.0.23+ ({} here)", {server_label(f_)}),
            IssueField::Whole);
    }
    // Limited to servers other than MariaDB below 8.0.2, and to a NOT NULL TIMESTAMP with no
    // default chosen. A nullable or generated column, or one with an explicit default, isn't
    // warned about.
    if (type == "TIMESTAMP" && !col.nullable && col.default_.kind == ColumnDefault::Kind::None &&
        !col.generated && f_.kind != FlavorKind::MariaDb && !version_at_least(f_, 8, 0, 2)) {
      warn(
          "Without a default, MySQL 5.7 may add DEFAULT CURRENT_TIMESTAMP ON UPDATE "
          "CURRENT_TIMESTAMP to the first TIMESTAMP NOT NULL column",
          IssueField::Default);
    }
    if (type == "JSON" && f_.kind == FlavorKind::MariaDb) {
      warn("MariaDB stores JSON as LONGTEXT with a JSON_VALID check", IssueField::Type);
    }
  }

  // Each kind of default other than Literal is settled in the first switch and returns there. Only
  // literal text goes on to the checks by type group, which read it as the column's type would.
  void default_checks(const ColumnDef& col, const TypeInfo& info) {
    const IssueTarget me = IssueTarget::column(col.id);
    auto error = [&](std::string m) { add(std::move(m), me, IssueField::Default); };
    auto warn = [&](std::string m) { add(std::move(m), me, IssueField::Default, true); };
    const std::string type(info.name);
    const G group = info.group;
    const std::string& text = col.default_.text;
    switch (col.default_.kind) {
      case ColumnDefault::Kind::None:
        return;
      case ColumnDefault::Kind::Null:
        if (!col.nullable) {
          error("DEFAULT NULL on a NOT NULL column: allow NULL or pick another default");
        }
        return;
      case ColumnDefault::Kind::CurrentTimestamp:
        if (type != "DATETIME" && type != "TIMESTAMP") {
          error(fmt("CURRENT_TIMESTAMP defaults only work on TIMESTAMP and DATETIME, not {}",
                    {type}));
        }
        return;
      case ColumnDefault::Kind::Expression:
        if (trim_unicode(text).empty()) {
          error("Enter the default expression");
        } else if (is_current_time_expression(text)) {
          if (type != "DATETIME" && type != "TIMESTAMP") {
            error(fmt("CURRENT_TIMESTAMP defaults only work on TIMESTAMP and DATETIME, not {}",
                      {type}));
          }
        } else if (!mysql_at_least(f_, 8, 0, 13) && !mariadb_at_least(f_, 10, 2, 1)) {
          // Needs a server that is neither MySQL from 8.0.13 nor MariaDB from 10.2.1.
          error(fmt("Expression defaults need MySQL 8.0.13+ ({} here)", {server_label(f_)}));
        }
        return;
      case ColumnDefault::Kind::Literal:
        break;
    }
    const bool large =
        group == G::Text || group == G::Blob || group == G::Json || group == G::Spatial;
    if (large) {
      // MariaDB from 10.2.1 takes literal defaults on these types, so nothing more is checked for
      // them.
      if (mariadb_at_least(f_, 10, 2, 1)) return;
      std::string suffix;
      // The hint is added only where expression defaults exist; on an older MySQL it would suggest
      // something the server refuses.
      if (mysql_at_least(f_, 8, 0, 13)) {
        std::string doubled;
        // Doubles the quotes so the suggested SQL can be pasted: the text it's becomes ('it''s').
        for (char ch : text) {
          doubled += ch;
          if (ch == '\'') doubled += '\'';
        }
        suffix = fmt(": use an expression instead, e.g. ('{}')", {doubled});
      }
      error(
          fmt("{} columns can't have a literal DEFAULT on {}{}", {type, server_label(f_), suffix}));
      return;
    }
    const std::string_view trimmed = trim_unicode(text);
    // One optional sign, then at least one digit and nothing else: "+5" and "-12" pass, while "-",
    // "" and "5.0" don't.
    auto signed_digits = [](std::string_view s) {
      if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
      return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
    };
    switch (group) {
      case G::Integer:
        // Once this test has passed, the trimmed text is known not to be empty, which the front()
        // call in the next branch relies on.
        if (!signed_digits(trimmed)) {
          error(fmt("'{}' isn't an integer", {text}));
        } else if (col.type.unsigned_ && trimmed.front() == '-') {
          error("An UNSIGNED column can't default to a negative number");
        }
        break;
      case G::FixedPoint:
      case G::FloatingPoint:
        if (!is_plain_number(trimmed)) error(fmt("'{}' isn't a number", {text}));
        break;
      case G::Bit:
        // Accepts either a bit literal or a plain whole number, since both are valid ways to write
        // a BIT default.
        if (!is_bit_literal(trimmed) && !signed_digits(trimmed)) {
          error("Use a number or b'0101' for a BIT default");
        }
        break;
      case G::String:
      case G::Binary:
        // For a character column the length counts characters: VARCHAR(3) takes the default 'été'
        // although it is five bytes long. Without a length there is nothing to compare with.
        if (col.type.length && scalar_count(text) > *col.type.length) {
          error(fmt("Default is longer than {}({})", {type, num(*col.type.length)}));
        }
        break;
      case G::DateTime: {
        // True for text made only of zeros and separators with at least one zero, such as
        // "0000-00-00 00:00:00". "2000-00-00" isn't, because of the 2, and neither is "--", for
        // want of a zero.
        const bool zero_shape =
            !text.empty() && text.find('0') != std::string::npos &&
            std::all_of(text.begin(), text.end(), [](char ch) {
              return ch == ' ' || ch == '0' || ch == '-' || ch == '.' || ch == ':';
            });
        if (zero_shape) {
          // Zero is an ordinary value for TIME and YEAR, so "00:00:00" gets no warning there. The
          // break sits outside the test, so those types skip the remaining date checks too.
          if (type != "TIME" && type != "YEAR") {
            warn("Zero dates are rejected in strict mode (NO_ZERO_DATE / NO_ZERO_IN_DATE)");
          }
          break;
        }
        // Looks only at the first four characters. Text that doesn't start with a year in this
        // shape is passed on without a range check.
        if (type == "TIMESTAMP" && text.size() >= 4) {
          const std::string_view y = std::string_view(text).substr(0, 4);
          const bool digits4 = std::all_of(y.begin(), y.end(), is_digit);
          const bool plus3 = y[0] == '+' && std::all_of(y.begin() + 1, y.end(), is_digit);
          if (digits4 || plus3) {
            // std::stoi can't throw here: it gets three or four characters that were just tested
            // to be digits.
            const int year = std::stoi(std::string(digits4 ? y : y.substr(1)));
            // Compares whole years and includes both ends: 1969 and 2039 are reported, 1970 and
            // 2038 are not.
            if (year < 1970 || year > 2038) {
              issues_.push_back(timestamp_range_issue(col.id));
              break;
            }
          }
        }
        // A warning rather than an error, because the text is merely suspicious: as a literal, a
        // function name would be quoted and not evaluated.
        if (is_current_time_expression(text)) {
          warn(
              "This looks like CURRENT_TIMESTAMP: pick the CURRENT_TIMESTAMP default instead of a "
              "literal");
        }
        break;
      }
      case G::EnumSet:
        if (type == "ENUM") {
          // The comparison is exact, including case: 'Red' isn't accepted for a list that holds
          // only 'red'.
          if (std::find(col.type.values.begin(), col.type.values.end(), text) ==
              col.type.values.end()) {
            error(fmt("'{}' isn't one of the ENUM values", {text}));
          }
        } else if (!text.empty()) {
          // Takes the text apart at the commas and looks up each piece. With the members 'a' and
          // 'b', "a,b" passes, "a,c" fails at its second piece, and "a,,b" fails at the empty one.
          // An empty default means no members and is let through before this point.
          std::string_view rest = text;
          bool ok = true;
          while (ok) {
            const size_t comma = rest.find(',');
            // When no comma is left, find returns npos and substr takes the whole rest, so the
            // last piece is checked before the loop ends.
            const std::string piece(rest.substr(0, comma));
            ok = std::find(col.type.values.begin(), col.type.values.end(), piece) !=
                 col.type.values.end();
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
          }
          if (!ok) error(fmt("'{}' isn't a combination of the SET values", {text}));
        }
        break;
      default:
        break;
    }
  }

  // Finds the column an index or foreign key refers to by name, ignoring ASCII case. Null for an
  // unknown name; with duplicates the first wins. The pointer leads into the table's own columns.
  const ColumnDef* find_column(std::string_view name) const {
    for (const ColumnDef& col : t_.columns) {
      if (ascii_eq_ignore_case(col.name, name)) return &col;
    }
    return nullptr;
  }

  // Checks each index by itself, then adds up what part_checks returns to test the byte limits.
  // The sets for index names and for the columns within one index are separate: a column may
  // appear in many indexes but only once in each.
  void index_checks() {
    std::set<std::string> names;
    size_t primaries = 0;
    for (const IndexDef& index : t_.indexes) {
      const IssueTarget me = IssueTarget::index(index.id);
      auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
      // The primary key's name isn't checked; drop_key_clause, for one, addresses that key without
      // a name.
      if (index.kind != IndexKind::Primary) {
        check_name(me, index.name, "Index");
        if (ascii_eq_ignore_case(index.name, "primary")) {
          error("PRIMARY is reserved for the primary key", IssueField::Name);
        }
      } else if (++primaries == 2) {
        // Counting up to exactly 2 reports the problem once, on the second primary key, however
        // many more follow.
        error("A table can have only one PRIMARY KEY", IssueField::Kind);
      }
      // Unlike the checks above, this includes a primary key that carries a name. Unnamed indexes
      // never collide with each other.
      if (!index.name.empty() && !names.insert(ascii_lower(index.name)).second) {
        error(fmt("Duplicate index name `{}`", {index.name}), IssueField::Name);
      }
      if (index.parts.empty()) error("Pick at least one column", IssueField::Columns);
      // An empty engine passes, since the server's default isn't known to lack FULLTEXT.
      if (index.kind == IndexKind::Fulltext && !t_.engine.empty() &&
          !one_of_ci(t_.engine, {"InnoDB", "MyISAM", "Aria", "Mroonga"})) {
        error(fmt("FULLTEXT indexes need InnoDB or MyISAM, not {}", {t_.engine}), IssueField::Kind);
      }
      if (index.kind == IndexKind::Spatial && index.parts.size() != 1) {
        error("A SPATIAL index covers exactly one column", IssueField::Columns);
      }
      // A primary key is refused on any version, so the version error is only considered for the
      // other kinds.
      if (!index.visible) {
        if (index.kind == IndexKind::Primary) {
          error("The primary key can't be invisible", IssueField::Visible);
        } else if (!mysql_at_least(f_, 8, 0, 0) && !mariadb_at_least(f_, 10, 6, 0)) {
          error(
              fmt("Invisible indexes need MySQL 8.0 / MariaDB 10.6 ({} here)", {server_label(f_)}),
              IssueField::Visible);
        }
      }
      uint64_t key_bytes = 0;
      std::set<std::string> part_columns;
      // The older InnoDB row formats keep at most 767 bytes of each key part.
      const bool innodb = t_.engine.empty() || ascii_eq_ignore_case(t_.engine, "InnoDB");
      const bool short_parts = innodb && (ascii_eq_ignore_case(t_.row_format, "COMPACT") ||
                                          ascii_eq_ignore_case(t_.row_format, "REDUNDANT"));
      for (const IndexPart& part : index.parts) {
        const uint64_t bytes = part_checks(index, part, part_columns);
        // With a 4-byte character set, VARCHAR(255) makes a part of 255 × 4 = 1020 bytes and is
        // refused, while a prefix of 191 gives 764 and passes.
        if (short_parts && bytes > 767) {
          error(fmt("Key part `{}` is {} bytes; ROW_FORMAT={} allows at most 767. Use a prefix "
                    "length",
                    {part.column, num(bytes), ascii_upper(t_.row_format)}),
                IssueField::Columns);
        }
        key_bytes += bytes;
      }
      // The limit is on the sum of the parts: at 4 bytes per character, a single VARCHAR(768)
      // reaches exactly 3072 and passes, and a second column of any size goes over it.
      if (key_bytes > 3072 && innodb) {
        error(fmt("Key is {} bytes; InnoDB allows at most {}. Use prefix lengths",
                  {num(key_bytes), "3072"}),
              IssueField::Columns);
      }
    }
  }

  // Checks one part and returns the bytes it adds to the key. The result is 0 where no size is
  // known or the limits aren't applied: expressions, unknown columns, and parts of SPATIAL and
  // FULLTEXT indexes. The seen set belongs to the caller and is shared by the parts of one index.
  uint64_t part_checks(const IndexDef& index, const IndexPart& part, std::set<std::string>& seen) {
    const IssueTarget me = IssueTarget::index(index.id);
    auto error = [&](std::string m) { add(std::move(m), me, IssueField::Columns); };
    const bool keyish = index.kind == IndexKind::Primary || index.kind == IndexKind::Unique ||
                        index.kind == IndexKind::Index;
    if (!index_part_is_plain(part)) {
      // Only MySQL from 8.0.13 passes; on MariaDB this is an error at any version.
      if (!mysql_at_least(f_, 8, 0, 13)) {
        error(fmt("Functional key parts need MySQL 8.0.13+ ({} here)", {server_label(f_)}));
      }
      if (index.kind == IndexKind::Primary) error("The primary key can't contain expressions");
      if (!keyish) error("FULLTEXT/SPATIAL indexes can't contain expressions");
      return 0;
    }
    if (!seen.insert(ascii_lower(part.column)).second) {
      error(fmt("`{}` appears twice", {part.column}));
    }
    // A warning, because the statement is still accepted and the index merely comes out ascending.
    if (part.descending && !mysql_at_least(f_, 8, 0, 0) && !mariadb_at_least(f_, 10, 8, 1)) {
      add(fmt("DESC is parsed but ignored on {}", {server_label(f_)}), me, IssueField::Columns,
          true);
    }
    const ColumnDef* col = find_column(part.column);
    if (!col) {
      error(fmt("Unknown column `{}`", {part.column}));
      return 0;
    }
    const TypeInfo* info = mysql_type_info(col->type.name);
    // A type the table does not know is in no group.
    const auto in = [info](G g) { return info != nullptr && info->group == g; };
    const std::string& type = col->type.name;
    if (index.kind == IndexKind::Spatial) {
      // A column whose type isn't in the catalogue belongs to no group, so it is refused here too.
      // NOT NULL is only tested once the type fits.
      if (!in(G::Spatial)) {
        error(fmt("SPATIAL indexes need a geometry column; `{}` is {}", {col->name, type}));
      } else if (col->nullable) {
        error(fmt("Columns in a SPATIAL index must be NOT NULL: `{}`", {col->name}));
      }
      return 0;
    }
    if (index.kind == IndexKind::Fulltext) {
      if (!in(G::String) && !in(G::Text)) {
        error(fmt("FULLTEXT only indexes CHAR, VARCHAR and TEXT; `{}` is {}", {col->name, type}));
      }
      // Prefix lengths are refused for FULLTEXT whatever the column's type, so this can come
      // together with the type error above.
      if (part.length) error("FULLTEXT indexes don't take prefix lengths");
      return 0;
    }
    // A JSON or spatial column gets its own advice, and a TEXT or BLOB column is only wrong
    // without a prefix length. An unsuitable prefix is reported separately below.
    if (in(G::Json)) {
      error(
          fmt("JSON column `{}` can't be indexed directly: index a generated column or an "
              "expression",
              {col->name}));
    } else if (in(G::Spatial)) {
      error(fmt("Use a SPATIAL index for geometry column `{}`", {col->name}));
    } else if ((in(G::Text) || in(G::Blob)) && !part.length) {
      error(fmt("{} column `{}` needs a prefix length in this index", {type, col->name}));
    }
    if (part.length) {
      if (!in(G::String) && !in(G::Text) && !in(G::Binary) && !in(G::Blob)) {
        error(fmt("Prefix lengths only apply to string columns; `{}` is {}", {col->name, type}));
      } else if (*part.length == 0) {
        // A zero prefix is caught before the comparison with the column's length, which it would
        // otherwise pass.
        error("Prefix length must be at least 1");
      } else if ((in(G::String) || in(G::Binary)) && col->type.length &&
                 *col->type.length < *part.length) {
        // A prefix equal to the column's length is allowed: 50 on VARCHAR(50) passes and 51
        // doesn't. TEXT and BLOB columns aren't compared.
        error(fmt("Prefix {} is longer than `{}` ({})",
                  {num(*part.length), col->name, num(*col->type.length)}));
      }
    }
    // These tests look at the column, not at the index part, so one column can raise both issues.
    if (index.kind == IndexKind::Primary) {
      if (col->nullable) {
        error(fmt("All parts of a PRIMARY KEY must be NOT NULL: untick Null on `{}`", {col->name}));
      }
      if (col->generated && !col->generated->stored) {
        error(fmt("A VIRTUAL generated column can't be in the primary key: make `{}` STORED",
                  {col->name}));
      }
    }
    const uint64_t bpc = charset_max_len(c_, col->charset.empty() ? table_charset() : col->charset);
    // A prefix replaces the full length: VARCHAR(100) at 4 bytes per character counts 400, but
    // only 80 with a prefix of 20. A type given without a length counts as one character.
    if (in(G::String)) return bpc * part.length.value_or(col->type.length.value_or(1));
    // TEXT without a prefix has no bounded key size. It has already been reported as an error, so
    // 0 keeps it from raising a size error as well.
    if (in(G::Text)) return part.length ? bpc * *part.length : 0;
    if (in(G::Binary) || in(G::Blob)) {
      return part.length.value_or(col->type.length.value_or(0));
    }
    return mysql_row_size(col->type, 1);
  }

  // Gives the referenced columns one shape, whether they come from the table being edited or from
  // the catalogue, so the comparison in fk_checks needn't know the source.
  struct RefColumn {
    std::string name;
    // Type text as mysql_type_sql writes it. It is parsed again for the comparison and shown as it
    // stands in the message.
    std::string type_text;
    bool nullable = true;
  };

  // Checks each foreign key's own fields first, then gathers the referenced columns, and last
  // compares the pairs by position: columns[i] belongs to ref_columns[i].
  void fk_checks() {
    std::set<std::string> names;
    for (const ForeignKeyDef& fk : t_.foreign_keys) {
      const IssueTarget me = IssueTarget::foreign_key(fk.id);
      auto error = [&](std::string m, IssueField f) { add(std::move(m), me, f); };
      // A foreign key may go without a name, so an empty one is neither an error nor entered in
      // the set of names.
      if (!fk.name.empty()) {
        check_name(me, fk.name, "Constraint");
        if (!names.insert(ascii_lower(fk.name)).second) {
          error(fmt("Duplicate constraint name `{}`", {fk.name}), IssueField::Name);
        }
      }
      if (!t_.engine.empty() && !one_of_ci(t_.engine, {"InnoDB", "NDB", "NDBCLUSTER"})) {
        error(fmt("Foreign keys need InnoDB; {} ignores them", {t_.engine}), IssueField::Whole);
      }
      if (fk.columns.empty()) error("Pick at least one column", IssueField::Columns);
      if (fk.ref_table.empty()) error("Pick the referenced table", IssueField::RefTable);
      // Reported once here; the loop over the pairs below has to cope with lists of different
      // length.
      if (fk.ref_columns.size() != fk.columns.size()) {
        error("Pick one referenced column per column", IssueField::RefColumns);
      }
      for (const std::string* rule : {&fk.on_delete, &fk.on_update}) {
        // An empty rule means the clause is left out and the server's default applies.
        if (rule->empty()) continue;
        if (!one_of_ci(*rule, {"CASCADE", "RESTRICT", "SET NULL", "NO ACTION", "SET DEFAULT"})) {
          error(fmt("Unknown rule {}", {*rule}), IssueField::Actions);
        } else if (ascii_eq_ignore_case(*rule, "SET DEFAULT") &&
                   ascii_eq_ignore_case(t_.engine, "InnoDB")) {
          // Only raised when the table names InnoDB itself; for an empty engine this comparison is
          // false.
          error("InnoDB rejects SET DEFAULT", IssueField::Actions);
        }
      }
      // The referenced table's columns.
      std::vector<RefColumn> refs;
      // Tells "the referenced table has no such column" from "nothing is known about that table".
      // Without it, every reference to a table outside the catalogue would look wrong.
      bool known = false;
      const bool same_schema =
          fk.ref_schema.empty() || ascii_eq_ignore_case(fk.ref_schema, t_.schema);
      // A table that references itself is read from the edited definition, so columns just added
      // or renamed can be referenced before they exist on the server.
      if (ascii_eq_ignore_case(fk.ref_table, t_.name) && same_schema) {
        for (const ColumnDef& col : t_.columns) {
          refs.push_back({col.name, mysql_type_sql(col.type), col.nullable});
        }
        known = true;
      } else if (ctx_.catalog) {
        // The catalogue describes a single database. For a reference to another one, refs stays
        // empty and the pairs aren't compared.
        if (fk.ref_schema.empty() || ascii_eq_ignore_case(fk.ref_schema, ctx_.catalog->database)) {
          for (const SchemaColumn& sc : schema_table_columns(*ctx_.catalog, fk.ref_table)) {
            refs.push_back({sc.name, mysql_type_sql(mysql_parse_type(sc.type_text)), sc.nullable});
          }
        }
        known = ctx_.catalog->columns.count(fk.ref_table) > 0;
        // A missing table is only reported within the table's own schema, and not when no table
        // has been picked, which already has its own error.
        if (!known && !fk.ref_table.empty() && same_schema) {
          error(fmt("Table `{}` doesn't exist", {fk.ref_table}), IssueField::RefTable);
        }
      }
      // SET NULL in either rule requires that the referencing columns can hold NULL.
      const bool set_null = ascii_eq_ignore_case(fk.on_delete, "SET NULL") ||
                            ascii_eq_ignore_case(fk.on_update, "SET NULL");
      for (size_t i = 0; i < fk.columns.size(); ++i) {
        const ColumnDef* col = find_column(fk.columns[i]);
        if (!col) {
          error(fmt("Unknown column `{}`", {fk.columns[i]}), IssueField::Columns);
          // The remaining tests all read the column's definition, so they are skipped for an
          // unknown name.
          continue;
        }
        if (set_null && !col->nullable) {
          error(fmt("SET NULL needs `{}` to allow NULL", {fk.columns[i]}), IssueField::Actions);
        }
        if (col->generated && !col->generated->stored) {
          error(fmt("Foreign keys can't use VIRTUAL column `{}`", {fk.columns[i]}),
                IssueField::Columns);
        }
        // Guards the access to ref_columns[i], which may be the shorter list, and stops where the
        // referenced columns aren't known.
        if (i >= fk.ref_columns.size() || !known || refs.empty()) continue;
        const RefColumn* ref = nullptr;
        for (const RefColumn& r : refs) {
          if (!ref && ascii_eq_ignore_case(r.name, fk.ref_columns[i])) ref = &r;
        }
        if (!ref) {
          error(fmt("`{}` has no column `{}`", {fk.ref_table, fk.ref_columns[i]}),
                IssueField::RefColumns);
        } else if (!compatible(col->type, mysql_parse_type(ref->type_text))) {
          error(fmt("`{}` ({}) and `{}`.`{}` ({}) are incompatible types",
                    {fk.columns[i], mysql_type_sql(col->type), fk.ref_table, fk.ref_columns[i],
                     ref->type_text}),
                IssueField::RefColumns);
        }
      }
    }
  }

  // Decides whether two columns can be paired in a foreign key. Exact numbers must agree closely;
  // other types need only share a group, so the lengths of two string columns may differ.
  static bool compatible(const TypeSpec& a, const TypeSpec& b) {
    const TypeInfo* ia = mysql_type_info(a.name);
    const TypeInfo* ib = mysql_type_info(b.name);
    // Two names that are both outside the catalogue count as compatible, because nothing can be
    // said against the pair. If only one is unknown, they don't match.
    if (!ia) return !ib;
    if (!ib) return false;
    if (ia->group == G::Integer || ia->group == G::FixedPoint) {
      // Works on a copy with the display width and ZEROFILL removed, so INT(11) and INT compare
      // equal. UNSIGNED stays in the spec, and INT and BIGINT differ by name.
      auto bare = [](TypeSpec t) {
        t.length.reset();
        t.zerofill = false;
        return mysql_type_sql(t);
      };
      if (bare(a) != bare(b)) return false;
      // For FixedPoint the length is the precision, which bare() has dropped, so it is compared
      // here with the scale: (10,2) and (12,2) don't match.
      if (ia->group == G::FixedPoint) return a.length == b.length && a.scale == b.scale;
      return true;
    }
    return ia->group == ib->group;
  }

  // What the ALTER statements can't express from the loaded table is an
  // error here rather than a change that silently never happens.
  void unwritable_edits(const TableDef& loaded) {
    if (!ascii_eq_ignore_case(t_.schema, loaded.schema)) {
      table_error(
          fmt("The table can't move to another database here: keep it in `{}`", {loaded.schema}),
          IssueField::Name);
    }
    // Concerns only clearing an engine that was loaded; changing it to another named engine isn't
    // an issue here.
    if (!loaded.engine.empty() && t_.engine.empty()) {
      table_error(fmt("Pick an engine: the table can't go back to the server's default (it is {})",
                      {loaded.engine}),
                  IssueField::Engine);
    }
    // Case differences don't count as a change. A table that had no character set and still has
    // none passes, but changing only its collation needs a character set to be named.
    const bool charset_changed = !ascii_eq_ignore_case(t_.charset, loaded.charset) ||
                                 !ascii_eq_ignore_case(t_.collation, loaded.collation);
    if (charset_changed && t_.charset.empty()) {
      table_error(
          "Pick a character set: the table's character set and collation can't change "
          "without one",
          IssueField::Charset);
    }
    // Replacing the counter with another value passes; only emptying a value that was loaded is
    // refused.
    if (loaded.auto_increment && !t_.auto_increment) {
      table_error("Enter an AUTO_INCREMENT value: the table's counter can't be removed",
                  IssueField::AutoIncrement);
    }
  }

  const TableDef& t_;
  const ValidateContext& ctx_;
  const ServerChoices& c_;
  const ServerFlavor& f_;
  // Filled through add() and by the timestamp range check, then handed to the caller by run().
  std::vector<DdlIssue> issues_;
  // ASCII lower-cased names of the columns checked so far; the second column with a name gets the
  // error, not the first.
  std::set<std::string> column_names_;
  size_t auto_increment_columns_ = 0;
  // Sum over the columns of known type, without the bits for NULL, which run() adds. It is 64 bits
  // wide so that many large columns can't wrap around below the limit.
  uint64_t row_bytes_ = 0;
};

}  // namespace

// The server's list wins even over the names known here. The final 4 is the largest width among
// the fallbacks, so sizes for an unknown set are estimated high rather than low.
uint32_t charset_max_len(const ServerChoices& choices, std::string_view charset) {
  for (const CharsetInfo& c : choices.charsets) {
    if (ascii_eq_ignore_case(c.name, charset)) return c.max_len;
  }
  const std::string lower = ascii_lower(charset);
  if (lower == "utf8" || lower == "utf8mb3") return 3;
  if (lower == "ascii" || lower == "latin1" || lower == "binary") return 1;
  return 4;
}

// Lower-cases both sides, looks for the quoted form first, then splits the expression into words
// and compares each whole word. A plain substring search would find `price` inside unit_price. The
// column must not be empty, since an empty word also arises between two separators.
bool expression_references(std::string_view expression, std::string_view column) {
  const std::string e = ascii_lower(expression);
  const std::string name = ascii_lower(column);
  if (e.find("`" + name + "`") != std::string::npos) return true;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(e.size());
  std::string word;
  // Letters, digits and numeric characters of any script belong to a word, as do _ and $. In a
  // search for `prix`, the word prixé therefore stays whole and doesn't match.
  auto word_char = [](UChar32 c) {
    return c == '_' || c == '$' || u_isUAlphabetic(c) || u_isdigit(c) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  };
  // Runs one step past the end on purpose: there c stays -1 and closes the last word. With "qty *
  // price", the word price is only compared in that extra pass.
  while (i <= n) {
    UChar32 c = -1;
    const int32_t start = i;
    if (i < n)
      U8_NEXT(e.data(), i, n, c);
    else
      ++i;
    // U8_NEXT gives a negative value for malformed UTF-8, which ends the word just as a space or
    // an operator does.
    if (c >= 0 && word_char(c)) {
      word.append(e, static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      if (word == name) return true;
      word.clear();
    }
  }
  return false;
}

// Builds a new Checker for each call, so no totals or names carry over from one validation to the
// next.
std::vector<DdlIssue> mysql_validate(const TableDef& table, const ValidateContext& context) {
  return Checker(table, context).run();
}

}  // namespace quarn::core::ddl
