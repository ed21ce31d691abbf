// A keystroke in a column name of a 1,000-column table in the structure
// designer, offscreen: the text written back, the checks and statements
// rebuilt and the view brought in line, against the checks and the ALTER
// statements alone for the same two definitions. Both sides run in turns
// (the first side alternating) and their medians are compared. Goal: the
// keystroke costs at most 2x the checks and statements alone. Exits
// non-zero when the goal is missed.
#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"
#include "src/designer/designer.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;
namespace ddl = core::ddl;

namespace {

constexpr double kGoal = 2.0;
constexpr int kRounds = 41;

ddl::TableDef wide_table(const ddl::DdlDialect& d) {
  ddl::TableDef t;
  t.schema = "qa";
  t.name = "wide";
  t.loaded_name = "wide";
  for (int i = 0; i < 1000; ++i) {
    ddl::ColumnDef c = d.new_column("c" + std::to_string(i));
    c.type = ddl::TypeSpec{i % 2 ? "VARCHAR" : "INT",
                           {},
                           i % 2 ? std::optional<uint32_t>(40) : std::nullopt,
                           std::nullopt,
                           false,
                           false};
    c.loaded_name = c.name;
    t.columns.push_back(std::move(c));
  }
  t.indexes.push_back(ddl::new_index_def("PRIMARY", ddl::IndexKind::Primary, {"c0"}));
  t.indexes[0].loaded_name = "PRIMARY";
  t.columns[0].nullable = false;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const ddl::DdlDialect& dialect = *ddl::ddl_dialect(core::Driver::MySQL);
  designer::DesignerSetup setup;
  setup.connection.driver = core::Driver::MySQL;
  setup.server_version = "10.11.6-MariaDB";
  setup.database = "qa";
  setup.table = "wide";
  designer::Designer view(setup);
  view.resize(1440, 900);
  view.show();
  core::session::LoadedTable loaded;
  loaded.structure.choices.flavor = ddl::parse_server_flavor(setup.server_version);
  loaded.structure.table = wide_table(dialect);
  const designer::Designer::LoadResult result(std::move(loaded));
  const auto load_start = Clock::now();
  view.load_finished(&result);
  QApplication::processEvents();
  std::printf("view of 1,000 columns built in %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - load_start).count());
  std::fflush(stdout);

  const ddl::FieldKey key =
      ddl::FieldKey::of(ddl::FieldKey::Kind::ColumnName, view.edited().columns[500].id);
  const ddl::TableDef base = *view.loaded();
  ddl::TableDef edited = base;
  const ddl::ServerChoices choices = view.choices();
  std::vector<double> keys, alone;
  int flip = 0;
  auto keystroke = [&] {
    const QString text = (flip++ % 2) ? QString("c500") : QString("c500x");
    const auto t0 = Clock::now();
    view.type_into(key, text);
    QApplication::processEvents();
    keys.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  };
  auto checks = [&] {
    ddl::apply_field_text(edited, key, (flip % 2) ? "c500x" : "c500");
    const auto t0 = Clock::now();
    auto issues = dialect.validate(edited, ddl::ValidateContext{choices, nullptr, &base});
    auto statements = dialect.alter_sql(base, edited, choices.flavor);
    alone.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (issues.size() > 1000000 || statements.size() > 1000000) std::puts("");
  };
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2) {
      keystroke();
      checks();
    } else {
      checks();
      keystroke();
    }
  }
  const double k = median(keys), a = median(alone);
  std::printf("keystroke median %.1f us, validate + alter_sql median %.1f us\n", k, a);
  bench::Verdicts verdicts;
  verdicts.at_most("keystroke in a column name of 1,000 columns vs validate + alter_sql", k / a,
                   kGoal);
  return verdicts.status();
}
