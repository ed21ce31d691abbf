// The schema tree of a database with 20,000 tables as a person types into
// its filter: the time each key takes from the new filter text to the new
// entry list (the prepared object list reused, the list filtered and built),
// beside the same key answered by preparing the object list from scratch,
// the two alternated key by key. Goal: median per key under 4 ms. Then one
// paint of the list, which draws only the rows in view.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "src/shell/schema_tree.h"
#include "src/shell/schema_tree_view.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;
namespace session = core::session;

namespace {

session::SchemaObjects make_objects(size_t tables) {
  session::SchemaObjects o;
  o.database = "big";
  std::mt19937_64 rng(11);
  const char* words[] = {"order",   "customer", "invoice", "product", "payment", "shipment",
                         "account", "ledger",   "audit",   "session", "event",   "stock"};
  const char* schemas[] = {"public", "sales", "billing", "archive"};
  for (size_t i = 0; i < tables; ++i) {
    session::TableInfo t;
    const std::string schema = schemas[i % 4];
    const std::string base =
        std::string(words[rng() % 12]) + "_" + words[rng() % 12] + "_" + std::to_string(i);
    t.name = schema == "public" ? base : schema + "." + base;
    t.schema = schema;
    t.engine = "";
    t.rows = rng() % 5'000'000;
    t.data_length = rng() % 900'000'000;
    t.index_length = rng() % 90'000'000;
    t.kind = i % 40 == 0 ? session::ObjectKind::View : session::ObjectKind::Table;
    o.tables.push_back(std::move(t));
  }
  for (size_t i = 0; i < tables / 20; ++i) {
    session::RoutineInfo r;
    r.schema = schemas[i % 4];
    r.name = (r.schema == "public" ? "" : r.schema + ".") + "fn_" + std::to_string(i);
    r.kind = i % 2 ? session::ObjectKind::Function : session::ObjectKind::Procedure;
    r.returns = "integer";
    o.routines.push_back(std::move(r));
  }
  for (size_t i = 0; i < tables / 20; ++i) {
    session::TriggerInfo tr;
    tr.schema = schemas[i % 4];
    tr.name = "trg_" + std::to_string(i);
    tr.table = o.tables[i].name;
    tr.timing = "BEFORE";
    tr.event = "INSERT";
    o.triggers.push_back(std::move(tr));
  }
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The thread's own processor time, which other work on a busy machine does
// not inflate.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));

  constexpr size_t kTables = 20'000;
  const std::optional<session::SchemaObjects> objects = make_objects(kTables);
  const std::vector<std::string> keys;

  // Typing "order_customer" key by key, then deleting it key by key; twice.
  std::vector<std::string> filters;
  const std::string word = "order_customer";
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 1; n <= word.size(); ++n) filters.push_back(word.substr(0, n));
    for (size_t n = word.size(); n-- > 0;) filters.push_back(word.substr(0, n));
  }

  app::TreeCache cache;
  (void)cache.entries(core::Driver::Postgres, objects, "", keys);  // the load
  std::vector<double> cached_ms, fresh_ms, cached_cpu, fresh_cpu, checked_ms;
  size_t shown = 0;
  for (const std::string& f : filters) {
    auto t0 = Clock::now();
    double c0 = cpu_ms();
    auto entries = cache.filtered(core::Driver::Postgres, objects, f, keys);
    cached_cpu.push_back(cpu_ms() - c0);
    cached_ms.push_back(ms_since(t0));
    shown = entries->entries.size();
    t0 = Clock::now();
    c0 = cpu_ms();
    auto again = app::build_tree_entries(core::Driver::Postgres, objects, f, keys);
    fresh_cpu.push_back(cpu_ms() - c0);
    fresh_ms.push_back(ms_since(t0));
    if (again->entries.size() != shown) std::printf("mismatch at %s\n", f.c_str());
    // A redraw for any other cause compares the whole object list first.
    app::TreeCache other;
    (void)other.entries(core::Driver::Postgres, objects, f == "o" ? "x" : "o", keys);
    t0 = Clock::now();
    (void)other.entries(core::Driver::Postgres, objects, f, keys);
    checked_ms.push_back(ms_since(t0));
  }
  const double cached = median(cached_ms);
  const double fresh = median(fresh_ms);
  std::printf("objects: %zu tables, %zu routines, %zu triggers; %zu keys typed\n",
              objects->tables.size(), objects->routines.size(), objects->triggers.size(),
              filters.size());
  std::printf("per key (prepared object list reused): median %.3f ms, max %.3f ms\n", cached,
              *std::max_element(cached_ms.begin(), cached_ms.end()));
  std::printf("per key (object list prepared again): median %.3f ms\n", fresh);
  std::printf("per redraw for another cause (object list compared first): median %.3f ms\n",
              median(checked_ms));
  std::printf("per key, processor time: median %.3f ms cached, %.3f ms prepared again\n",
              median(cached_cpu), median(fresh_cpu));
  std::printf("ratio prepared-again / cached: %.2f\n", cached > 0 ? fresh / cached : 0.0);
  quarn::bench::Verdicts goals;
  goals.under("median per key", cached, 4.0);

  // One paint of the whole, unfiltered list in a sidebar-sized view.
  auto all = cache.entries(core::Driver::Postgres, objects, "", keys);
  app::SchemaTreeView view;
  view.resize(264, 800);
  view.set_entries(all, std::nullopt);
  QImage target(264, 800, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&target);
    view.viewport()->render(&p);  // fonts and icons made once
  }
  std::vector<double> paint_ms;
  for (int i = 0; i < 30; ++i) {
    const auto t0 = Clock::now();
    QPainter p(&target);
    view.viewport()->render(&p);
    paint_ms.push_back(ms_since(t0));
  }
  std::printf("paint: %zu of %zu rows drawn, median %.3f ms\n", view.painted_rows(),
              all->entries.size(), median(paint_ms));
  return goals.status();
}
