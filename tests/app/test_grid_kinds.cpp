// Editing kinds of grid columns from the catalog and from result columns on
// all three servers, and the one-line display text of cells.
#include <gtest/gtest.h>

#include "src/grid/cell_text.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_paint.h"
#include "src/grid/typed_parse.h"
#include "src/grid/value_kinds.h"

namespace {

using namespace quarn;
using namespace quarn::grid;

// The bare type name isn't enough to choose an editor, so the full type is passed too: tinyint(1)
// is a Boolean but tinyint(4) an Integer, and bit(1) is a Boolean but bit(8) is Text. A `bit`
// without a length, as SQL Server has it, is a Boolean as well. The TINYINT row shows that the
// case of the name doesn't matter.
TEST(GridKinds, CatalogTypesOfTheThreeServers) {
  struct Case {
    const char* data_type;
    const char* column_type;
    EditorKind kind;
  } cases[] = {
      // MySQL
      {"int", "int(11)", EditorKind::Integer},
      {"tinyint", "tinyint(1)", EditorKind::Boolean},
      {"tinyint", "tinyint(1) unsigned", EditorKind::Boolean},
      {"tinyint", "tinyint(4)", EditorKind::Integer},
      {"bit", "bit(1)", EditorKind::Boolean},
      {"bit", "bit(8)", EditorKind::Text},
      {"double", "double", EditorKind::Decimal},
      {"enum", "enum('a','b')", EditorKind::Enum},
      {"set", "set('x','y')", EditorKind::Set},
      {"datetime", "datetime", EditorKind::DateTime},
      {"year", "year(4)", EditorKind::Year},
      {"json", "json", EditorKind::Json},
      {"varchar", "varchar(64)", EditorKind::Text},
      // PostgreSQL, as information_schema names them and as pg_type does
      {"integer", "integer", EditorKind::Integer},
      {"bigint", "bigint", EditorKind::Integer},
      {"int4", "int4", EditorKind::Integer},
      {"double precision", "double precision", EditorKind::Decimal},
      {"numeric", "numeric(10,2)", EditorKind::Decimal},
      {"boolean", "boolean", EditorKind::Boolean},
      {"jsonb", "jsonb", EditorKind::Json},
      {"timestamp with time zone", "timestamp with time zone", EditorKind::DateTime},
      {"timestamp without time zone", "timestamp without time zone", EditorKind::DateTime},
      {"timestamptz", "timestamptz", EditorKind::DateTime},
      {"time with time zone", "time with time zone", EditorKind::Time},
      {"date", "date", EditorKind::Date},
      {"text", "text", EditorKind::Text},
      // SQL Server
      {"bit", "bit", EditorKind::Boolean},
      {"datetime2", "datetime2(7)", EditorKind::DateTime},
      {"datetimeoffset", "datetimeoffset(7)", EditorKind::DateTime},
      {"smalldatetime", "smalldatetime", EditorKind::DateTime},
      {"money", "money", EditorKind::Decimal},
      {"float", "float", EditorKind::Decimal},
      {"nvarchar", "nvarchar(50)", EditorKind::Text},
      {"TINYINT", "tinyint", EditorKind::Integer},
  };
  for (const auto& c : cases) {
    CatalogColumnType t;
    t.data_type = c.data_type;
    t.column_type = c.column_type;
    EXPECT_EQ(value_kind_for_type(t).kind, c.kind) << c.data_type << " / " << c.column_type;
  }
  // Two texts come from one declaration: the options are unquoted, so 'it''s' becomes it's, while
  // type_text keeps the declaration as it was written.
  CatalogColumnType e;
  e.data_type = "enum";
  e.column_type = "enum('it''s','b')";
  // "MUL" is MySQL's mark for a column that leads a non-unique index; the summary turns it into
  // INDEXED. The NULL in the summary comes from the default nullability, which this test leaves
  // alone.
  e.key = "MUL";
  e.default_value = "b";
  const ColumnEditor ed = value_kind_for_type(e);
  EXPECT_EQ(ed.options, (std::vector<std::string>{"it's", "b"}));
  EXPECT_EQ(ed.type_text, "enum('it''s','b')");
  EXPECT_EQ(column_summary(ed, "e"),
            "e  enum('it''s','b') \u00B7 NULL \u00B7 INDEXED \u00B7 DEFAULT b");
}

TEST(GridKinds, ResultColumnsOfTheThreeServers) {
  using core::ColumnKind;
  // A result column has no full type, just a name, a class and a length. The name can outrank the
  // class: "bool" arrives as Text and still gets the Boolean editor. The length is shown for
  // VARCHAR (255) but dropped for INT (11). DECIMAL is edited as Text here, while the catalog's
  // numeric gets the Decimal editor.
  struct Case {
    const char* type;
    ColumnKind cls;
    uint32_t length;
    EditorKind kind;
    const char* type_text;
  } cases[] = {
      {"INT", ColumnKind::Integer, 11, EditorKind::Integer, "int"},
      {"TINYINT", ColumnKind::Integer, 1, EditorKind::Boolean, "tinyint"},
      {"VARCHAR", ColumnKind::Text, 255, EditorKind::Text, "varchar(255)"},
      {"JSON", ColumnKind::Json, 0, EditorKind::Json, "json"},
      {"DATETIME", ColumnKind::DateTime, 19, EditorKind::DateTime, "datetime"},
      {"BIT", ColumnKind::Bit, 1, EditorKind::Boolean, "bit"},
      // PostgreSQL result types are pg_type names
      {"jsonb", ColumnKind::Json, 0, EditorKind::Json, "jsonb"},
      {"timestamptz", ColumnKind::DateTime, 0, EditorKind::DateTime, "timestamptz"},
      {"timetz", ColumnKind::Time, 0, EditorKind::Time, "timetz"},
      {"bool", ColumnKind::Text, 0, EditorKind::Boolean, "bool"},
      {"float8", ColumnKind::Float, 0, EditorKind::Decimal, "float8"},
      {"int8", ColumnKind::Integer, 0, EditorKind::Integer, "int8"},
      // SQL Server
      {"DATETIME2", ColumnKind::DateTime, 0, EditorKind::DateTime, "datetime2"},
      {"DATETIMEOFFSET", ColumnKind::DateTime, 0, EditorKind::DateTime, "datetimeoffset"},
      {"SMALLDATETIME", ColumnKind::DateTime, 0, EditorKind::DateTime, "smalldatetime"},
      {"BIT", ColumnKind::Integer, 0, EditorKind::Boolean, "bit"},
      {"DECIMAL", ColumnKind::Decimal, 0, EditorKind::Text, "decimal"},
  };
  for (const auto& c : cases) {
    core::ResultColumn col;
    col.type_name = c.type;
    col.kind = c.cls;
    col.length = c.length;
    const ColumnEditor e = editor_kind_for_type(col);
    EXPECT_EQ(e.kind, c.kind) << c.type;
    EXPECT_EQ(e.type_text, c.type_text) << c.type;
  }
  // The flags are printed in a fixed order after the type: nullability, key, auto_increment.
  core::ResultColumn id;
  id.type_name = "INT";
  id.kind = ColumnKind::Integer;
  id.nullable = false;
  id.primary_key = true;
  id.auto_increment = true;
  EXPECT_EQ(column_summary(editor_kind_for_type(id), "id"),
            "id  int \u00B7 NOT NULL \u00B7 PRIMARY KEY \u00B7 auto_increment");
}

// "Set Empty String" follows these: the empty string is a value of character
// and binary columns, and of typed ones whose check takes it.
TEST(GridKinds, WhereTheEmptyStringIsAValue) {
  using core::ColumnKind;
  // The class alone can't decide. SET and ENUM share the class Enum, yet without a member list
  // just SET takes the empty string. uuid, inet, bool and UNIQUEIDENTIFIER arrive as Text and
  // still refuse it. DECIMAL refuses too, although its editor kind is Text.
  struct Case {
    const char* type;
    ColumnKind cls;
    uint32_t length;
    bool takes;
  } cases[] = {
      {"VARCHAR", ColumnKind::Text, 160, true},
      {"CHAR", ColumnKind::Text, 4, true},
      {"TEXT", ColumnKind::Text, 0, true},
      {"VARBINARY", ColumnKind::Binary, 16, true},
      {"BLOB", ColumnKind::Binary, 0, true},
      {"SET", ColumnKind::Enum, 12, true},
      {"text", ColumnKind::Text, 0, true},
      {"varchar", ColumnKind::Text, 0, true},
      {"bpchar", ColumnKind::Text, 0, true},
      {"bytea", ColumnKind::Binary, 0, true},
      {"NVARCHAR", ColumnKind::Text, 100, true},
      {"INT", ColumnKind::Integer, 11, false},
      {"int4", ColumnKind::Integer, 0, false},
      {"DOUBLE", ColumnKind::Float, 22, false},
      {"DECIMAL", ColumnKind::Decimal, 12, false},
      {"numeric", ColumnKind::Decimal, 0, false},
      {"DATE", ColumnKind::Date, 10, false},
      {"DATETIME", ColumnKind::DateTime, 19, false},
      {"JSON", ColumnKind::Json, 0, false},
      {"BIT", ColumnKind::Bit, 1, false},
      {"BIT", ColumnKind::Bit, 12, false},
      {"ENUM", ColumnKind::Enum, 4, false},
      {"GEOMETRY", ColumnKind::Spatial, 0, false},
      {"uuid", ColumnKind::Text, 0, false},
      {"inet", ColumnKind::Text, 0, false},
      {"bool", ColumnKind::Text, 0, false},
      {"UNIQUEIDENTIFIER", ColumnKind::Text, 0, false},
  };
  for (const auto& c : cases) {
    core::ResultColumn col;
    col.type_name = c.type;
    col.kind = c.cls;
    col.length = c.length;
    // The length is part of the message because BIT is listed twice, with 1 and with 12.
    EXPECT_EQ(takes_empty_string(editor_kind_for_type(col)), c.takes) << c.type << c.length;
  }
  // From the catalog: an enum only with the empty member, a set always.
  CatalogColumnType t;
  // One description is reused below, so data_type and column_type have to be changed together
  // whenever the type changes; the second enum keeps its data_type.
  t.data_type = "enum";
  t.column_type = "enum('a','b')";
  EXPECT_FALSE(takes_empty_string(value_kind_for_type(t)));
  t.column_type = "enum('','a')";
  EXPECT_TRUE(takes_empty_string(value_kind_for_type(t)));
  t.data_type = "set";
  t.column_type = "set('x','y')";
  EXPECT_TRUE(takes_empty_string(value_kind_for_type(t)));
  t.data_type = "character varying";
  t.column_type = "character varying(40)";
  EXPECT_TRUE(takes_empty_string(value_kind_for_type(t)));
  // No description at all counts as text.
  EXPECT_TRUE(takes_empty_string(ColumnEditor{}));
}

TEST(GridCellText, OneLineTexts) {
  using core::ColumnKind;
  // `max` counts characters, not bytes: three two-byte letters with a limit of 2 give two letters
  // and the ellipsis, and exactly 40 characters with a limit of 40 stay whole. CR LF becomes one
  // line mark. Binary data that isn't readable text is shown as hex, cut after 16 bytes (32
  // digits) and followed by the full size. The last literal is split because "\xFFa" would be read
  // as one hex escape.
  struct Case {
    std::string bytes;
    ColumnKind kind;
    size_t max;
    std::string expected;
  } cases[] = {
      {"plain", ColumnKind::Text, 10, "plain"},
      {"a\tb\nc\r\nd", ColumnKind::Text, 50, "a b\u23CEc\u23CEd"},
      {std::string(1000, 'x'), ColumnKind::Text, 40, std::string(40, 'x') + "\u2026"},
      {std::string(40, 'x'), ColumnKind::Text, 40, std::string(40, 'x')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", ColumnKind::Text, 2, "\xC3\xA9\xC3\xA9\u2026"},
      {"\xFF\x01", ColumnKind::Binary, 10, "0xFF01"},
      {std::string(20, '\xFF'), ColumnKind::Binary, 400,
       "0x" + std::string(32, 'F') + "\u2026 (20 B)"},
      {"text", ColumnKind::Binary, 10, "text"},
      // BIT cells hold their number as text.
      {"2730", ColumnKind::Bit, 10, "2730"},
      {"0", ColumnKind::Bit, 10, "0"},
      {"\xFF"
       "a",
       ColumnKind::Text, 10,
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_display_text(c.bytes, c.kind, c.max), c.expected) << c.expected;
  }
}

// Paint times are gathered silently, and the 240th call returns the line to be written. The mean
// is (239 × 1.0 + 3.4) / 240 = 242.4 / 240 = 1.01 ms.
TEST(GridPaintStats, EveryTwoHundredFortiethPaintWritesTwoDecimals) {
  PaintStats stats;
  for (int i = 0; i < 239; ++i) EXPECT_FALSE(record_paint(stats, 1.0));
  const auto line = record_paint(stats, 3.4);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "[quarn] grid paint mean 1.01 ms, max 3.40 ms\n");
  // The report starts a new window: count and maximum go back to zero, so one slow paint doesn't
  // colour later lines.
  EXPECT_EQ(stats.count, 0u);
  EXPECT_EQ(stats.max_ms, 0.0);
}

}  // namespace
