// The one interface through which the designers reach a server kind's
// table-structure knowledge: its type catalogue, quoting, type texts, the
// column, CREATE TABLE and ALTER statements, the checks and the templates of
// a new column and a new table. One immutable instance per driver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/records/connection.h"

namespace quarn::core::ddl {

// The group a type picker files a type under; the codes are fixed.
enum class TypeGroup : uint8_t {
  Integer = 0,
  FixedPoint = 1,
  FloatingPoint = 2,
  Bit = 3,
  String = 4,
  Text = 5,
  Binary = 6,
  Blob = 7,
  DateTime = 8,
  EnumSet = 9,
  Json = 10,
  Spatial = 11,
  Other = 12,
};

// "Integer", "Fixed point", ... "Other".
std::string_view type_group_label(TypeGroup group);

// Which arguments a type takes and their limits.
struct TypeArgs {
  enum class Kind : uint8_t {
    None = 0,
    DisplayWidth = 1,
    Length = 2,
    PrecisionScale = 3,
    Float = 4,
    FractionalSeconds = 5,
    Values = 6,
  };
  Kind kind = Kind::None;
  // Length: required, min, max, default.
  bool required = false;
  uint32_t min = 0;
  uint32_t max = 0;
  uint32_t default_length = 0;
  // PrecisionScale.
  uint32_t max_precision = 0;
  uint32_t max_scale = 0;
  uint32_t default_precision = 0;
  // Values.
  uint32_t max_count = 0;
};

struct TypeInfo {
  TypeArgs args;
  std::string_view name;  // upper case, as written in statements
  std::string_view description;
  TypeGroup group = TypeGroup::Other;
};

// What validate gets besides the table. `loaded`, when the table exists on
// the server, is the definition the statements start from: edits that the
// dialect cannot write from it are reported as errors instead of being left
// out of the statements.
struct ValidateContext {
  const ServerChoices& choices;
  const SchemaModel* catalog = nullptr;
  const TableDef* loaded = nullptr;
};

class DdlDialect {
 public:
  virtual ~DdlDialect() = default;

  virtual std::string_view name() const = 0;
  virtual Driver driver() const = 0;
  virtual std::span<const TypeInfo> types() const = 0;
  virtual bool type_supported(const TypeInfo& type, const ServerFlavor& flavor) const = 0;
  virtual const TypeInfo* type_info(std::string_view type_name) const = 0;
  virtual std::vector<TypeGroup> type_groups() const = 0;
  virtual std::span<const IndexKind> index_kinds() const = 0;
  virtual std::span<const std::string_view> fk_actions() const = 0;
  virtual std::span<const std::string_view> row_formats() const = 0;
  virtual std::string quote_ident(std::string_view name) const = 0;
  virtual std::string type_sql(const TypeSpec& type) const = 0;
  virtual TypeSpec parse_type(std::string_view text) const = 0;
  virtual std::string column_sql(const ColumnDef& column, const ServerFlavor& flavor) const = 0;
  virtual std::string create_table_sql(const TableDef& table, const ServerFlavor& flavor) const = 0;
  virtual std::vector<std::string> alter_sql(const TableDef& loaded, const TableDef& edited,
                                             const ServerFlavor& flavor) const = 0;
  virtual std::vector<DdlIssue> validate(const TableDef& table,
                                         const ValidateContext& context) const = 0;
  virtual ColumnDef new_column(std::string name) const = 0;
  virtual TableDef new_table(std::string schema, const ServerChoices& choices) const = 0;

 protected:
  DdlDialect() = default;
  DdlDialect(const DdlDialect&) = delete;
  DdlDialect& operator=(const DdlDialect&) = delete;
};

// The dialect of a driver; never null.
const DdlDialect* ddl_dialect(Driver driver);

// The distinct groups of a catalogue in order of first appearance.
std::vector<TypeGroup> catalogue_groups(std::span<const TypeInfo> types);

// The catalogue entry whose name equals the ASCII-upper-cased name; null
// when there is none.
const TypeInfo* find_type(std::span<const TypeInfo> types, std::string_view name);

}  // namespace quarn::core::ddl
