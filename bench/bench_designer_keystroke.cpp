// A keystroke in a column name of a 1,000-column table in the structure
// designer, offscreen: the text written back, the checks and statements
// rebuilt and the view brought in line, against the checks and the ALTER
// statements alone for the same definitions. A rename and its undoing take
// turns; both sides type the same name in a round, run in turns (the first
// side alternating), and the sums of their medians of each kind are
// compared. Goal: the keystroke costs at most 2x the checks and statements
// alone. A second goal: opening the designer on 1,000 columns costs at
// most 1.5x opening it on 100. Exits non-zero when a goal is missed.
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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
// Opening the designer on 1,000 columns against opening it on 100: both
// fill the window, and the view builds only the rows in sight, so the two
// cost about the same.
constexpr double kBuildGoal = 1.5;
constexpr int kBuildRounds = 7;
constexpr int kRounds = 61;

ddl::TableDef wide_table(const ddl::DdlDialect& d, int columns = 1000) {
  ddl::TableDef t;
  t.schema = "qa";
  t.name = "wide";
  t.loaded_name = "wide";
  for (int i = 0; i < columns; ++i) {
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

// The main thread's processor time in microseconds: on a shared machine
// the time other programs take the processor away is not the designer's.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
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
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const double built = std::chrono::duration<double, std::micro>(Clock::now() - load_start).count();
  std::printf("view of 1,000 columns built in %.0f ms\n", built / 1000);
  std::fflush(stdout);

  // The row typed into is brought into sight first, as a person scrolls to it.
  const uint32_t typed = view.edited().columns[500].id;
  auto* scroll = view.findChild<QScrollArea*>("d-col-scroll");
  if (scroll == nullptr) {
    std::puts("no column list");
    return 1;
  }
  scroll->verticalScrollBar()->setValue(500 * 36);
  QApplication::processEvents();
  auto* input = view.findChild<QLineEdit*>(QString("in-name-%1").arg(typed));
  if (input == nullptr || !input->isVisible()) {
    std::puts("the typed row is not in sight");
    return 1;
  }

  const ddl::FieldKey key = ddl::FieldKey::of(ddl::FieldKey::Kind::ColumnName, typed);
  const ddl::TableDef base = *view.loaded();
  ddl::TableDef edited = base;
  const ddl::ServerChoices choices = view.choices();
  // Each round types one name on both sides: a rename and its undoing take
  // turns, and each kind is compared with its own kind.
  std::vector<double> keys[2], alone[2];
  auto keystroke = [&](int kind) {
    const QString text = kind ? QString("c500x") : QString("c500");
    const double t0 = cpu_us();
    view.type_into(key, text);
    QApplication::processEvents();
    keys[kind].push_back(cpu_us() - t0);
  };
  auto checks = [&](int kind) {
    ddl::apply_field_text(edited, key, kind ? "c500x" : "c500");
    const double t0 = cpu_us();
    auto issues = dialect.validate(edited, ddl::ValidateContext{choices, nullptr, &base});
    auto statements = dialect.alter_sql(base, edited, choices.flavor);
    alone[kind].push_back(cpu_us() - t0);
    if (issues.size() > 1000000 || statements.size() > 1000000) std::puts("");
  };
  for (int r = 0; r < kRounds; ++r) {
    const int kind = (r + 1) % 2;
    if ((r / 2) % 2) {
      keystroke(kind);
      checks(kind);
    } else {
      checks(kind);
      keystroke(kind);
    }
  }
  // A designer opened on a table of 1,000 columns and on one of 100, in
  // turns (the first side alternating).
  std::vector<double> build_wide, build_narrow;
  auto build = [&](int columns, std::vector<double>& into) {
    core::session::LoadedTable l;
    l.structure.choices.flavor = ddl::parse_server_flavor(setup.server_version);
    l.structure.table = wide_table(dialect, columns);
    const designer::Designer::LoadResult r(std::move(l));
    const double t0 = cpu_us();
    {
      designer::Designer other(setup);
      other.resize(1440, 900);
      other.show();
      other.load_finished(&r);
      QApplication::processEvents();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    into.push_back(cpu_us() - t0);
  };
  for (int r = 0; r < kBuildRounds; ++r) {
    if (r % 2) {
      build(1000, build_wide);
      build(100, build_narrow);
    } else {
      build(100, build_narrow);
      build(1000, build_wide);
    }
  }
  std::printf("designer built for 1,000 columns median %.1f ms, for 100 columns %.1f ms\n",
              median(build_wide) / 1000, median(build_narrow) / 1000);

  const double k = median(keys[0]) + median(keys[1]);
  const double a = median(alone[0]) + median(alone[1]);
  std::printf(
      "keystroke median %.1f us (rename) / %.1f us (back), validate + alter_sql median %.1f us / "
      "%.1f us\n",
      median(keys[1]), median(keys[0]), median(alone[1]), median(alone[0]));
  bench::Verdicts verdicts;
  verdicts.at_most("keystroke in a column name of 1,000 columns vs validate + alter_sql", k / a,
                   kGoal);
  verdicts.at_most("designer built for 1,000 columns vs for 100 columns",
                   median(build_wide) / median(build_narrow), kBuildGoal);
  return verdicts.status();
}
