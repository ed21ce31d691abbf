// The diagram designer's review: the plan and the checks of 20 staged
// tables (each altered, some with a new relationship) over loaded schemas of
// 100 and 1,000 tables, side by side in one run, the sides alternated. The
// time over 1,000 loaded tables must stay at most 1.5 times the time over
// 100: both work on an overlay of the loaded schema, never a copy of it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/erd/design.h"
#include "verdict.h"

using namespace quarn;
using namespace quarn::core;
using Clock = std::chrono::steady_clock;

namespace {

// Generates two schemas and one MySQL design with 20 staged tables, then times building the plan
// and checking the design against each schema's name index. The design is built once and only read
// by the timed calls, so the sides differ just in the index they pass. Staged tables and schemas
// share the database name and the table naming, so the staged keys refer to tables present on both
// sides. The ratio of the two medians decides the exit status.
session::ColumnInfo info(std::string name, std::string type, bool nullable, std::string key) {
  session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = type;
  // "varchar(64)" gives "varchar"; without a parenthesis find returns npos and the whole text is
  // kept.
  c.data_type = type.substr(0, type.find('('));
  c.nullable = nullable;
  c.key = std::move(key);
  return c;
}

// Links the tables in a chain: t0 has no parent and each later table refers to the one before it,
// so 100 tables carry 99 foreign keys and no cycle.
session::SchemaInfoPtr schema_of(size_t tables) {
  auto s = std::make_shared<session::SchemaInfo>();
  s->database = "qa";
  for (size_t t = 0; t < tables; ++t) {
    const std::string name = "t" + std::to_string(t);
    s->tables.push_back(name);
    std::vector<session::ColumnInfo> cols;
    cols.push_back(info("id", "int(11)", false, "PRI"));
    for (size_t c = 0; c < 12; ++c) {
      cols.push_back(info("c" + std::to_string(c), "varchar(64)", true, ""));
    }
    if (t > 0) {
      cols.push_back(info("parent_id", "int(11)", true, "MUL"));
      s->foreign_keys.push_back({"fk_" + name,
                                 name,
                                 {"parent_id"},
                                 "",
                                 "t" + std::to_string(t - 1),
                                 {"id"},
                                 "RESTRICT",
                                 "RESTRICT"});
    }
    s->columns[name] = std::move(cols);
  }
  return s;
}

// The key points to the next table, so the last staged table, t20, needs t21 to exist.
ddl::TableDef loaded_table(const ddl::DdlDialect& d, size_t t) {
  ddl::TableDef def;
  def.schema = "qa";
  def.name = "t" + std::to_string(t);
  auto id = d.new_column("id");
  id.type = d.parse_type("int");
  id.nullable = false;
  def.columns.push_back(id);
  for (size_t c = 0; c < 12; ++c) {
    auto col = d.new_column("c" + std::to_string(c));
    col.type = d.parse_type("varchar(64)");
    def.columns.push_back(col);
  }
  auto parent = d.new_column("parent_id");
  parent.type = d.parse_type("int");
  def.columns.push_back(parent);
  def.indexes.push_back(ddl::new_index_def("PRIMARY", ddl::IndexKind::Primary, {"id"}));
  def.indexes.push_back(ddl::new_index_def("idx_parent", ddl::IndexKind::Index, {"parent_id"}));
  def.foreign_keys.push_back(
      ddl::new_foreign_key("fk_" + def.name, {"parent_id"}, "t" + std::to_string(t + 1), {"id"}));
  // Runs after all parts are added, so each one's loaded name equals its current name. A part
  // appended below these loops would miss that.
  def.loaded_name = def.name;
  for (auto& c : def.columns) c.loaded_name = c.name;
  for (auto& i : def.indexes) i.loaded_name = i.name;
  for (auto& f : def.foreign_keys) f.loaded_name = f.name;
  return def;
}

erd::ErdDesign staged_design() {
  erd::ErdDesign d = erd::new_erd_design(Driver::MySQL, "10.11.6-MariaDB");
  for (size_t t = 1; t <= 20; ++t) {
    ddl::TableDef o = loaded_table(*d.dialect, t);
    // Starts from two equal copies. The edits below touch only `edited`, so the two differ by
    // exactly those edits.
    erd::StagedTable st{o, o};
    erd::add_column_edit("note")(st.edited, *d.dialect);
    erd::set_staged_column_type("varchar(200)", "c3")(st.edited, *d.dialect);
    // Ten of the 20 tables also swap their key: t4 loses fk_t4 and gains fk_t4_2 to t9. The
    // furthest target is t25, within both schemas.
    if (t % 2 == 0) {
      erd::drop_foreign_key_edit("fk_" + o.name)(st.edited, *d.dialect);
      erd::apply_relationship_edit({o.name, "parent_id", "t" + std::to_string(t + 5), "id",
                                    "fk_" + o.name + "_2", "SET NULL", "CASCADE", "int",
                                    std::nullopt, std::nullopt, false, true})(st.edited,
                                                                              *d.dialect);
    }
    d.staged[o.name] = std::move(st);
  }
  return d;
}

// Takes a copy because sorting reorders it. The input must not be empty; with 60 samples the
// result is the sorted element at index 30.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const erd::ErdDesign design = staged_design();
  const erd::SchemaNameIndex small = erd::index_schema_names(schema_of(100));
  const erd::SchemaNameIndex large = erd::index_schema_names(schema_of(1000));
  // Collects the result sizes, which are printed at the end, so the timed work has a visible use
  // and can't be dropped.
  size_t sink = 0;
  auto once = [&](const erd::SchemaNameIndex& loaded) {
    const auto start = Clock::now();
    const auto plan = erd::build_staged_plan(design);
    const auto checks = erd::check_staged_design(design, loaded);
    sink += plan.size() + checks.size();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // Warm-up rounds whose times are discarded, though their results still count in the printed
  // items.
  for (int i = 0; i < 5; ++i) {
    once(small);
    once(large);
  }
  std::vector<double> a, b;
  for (int i = 0; i < 60; ++i) {
    if (i % 2 == 0) {
      a.push_back(once(small));
      b.push_back(once(large));
    } else {
      b.push_back(once(large));
      a.push_back(once(small));
    }
  }
  const double ms100 = median(a), ms1000 = median(b);
  std::printf(
      "plan and checks of 20 staged tables: %.3f ms over 100 loaded, %.3f ms over 1,000 "
      "(%zu items)\n",
      ms100, ms1000, sink);
  bench::Verdicts v;
  v.at_most("plan and checks over 1,000 loaded tables vs 100", ms1000 / ms100, 1.5);
  return v.status();
}
