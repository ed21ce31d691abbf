// The Schedules tab of the backup view offscreen: 500 schedules against 5,
// drawn (state to widgets, then a paint of the view) in alternating blocks
// in one run. Goal: 500 schedules within 1.5x of 5 (only the cards in sight are
// built). Exits non-zero when the goal is missed.
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/schedule.h"
#include "core/store.h"
#include "src/backup/backup_view.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

void write_schedules(const std::string& path, size_t count) {
  ::setenv("QUARN_SCHEDULES", path.c_str(), 1);
  std::vector<core::Schedule> list;
  for (size_t i = 0; i < count; ++i) {
    core::Schedule s = core::new_schedule();
    s.name = "Schedule " + std::to_string(i);
    s.connection_name = "shop-db";
    s.scope = core::scope::Schemas{{"shop"}};
    s.keep_last = static_cast<uint32_t>(i % 4);
    s.enabled = i % 5 != 0;
    if (i % 2 == 0) {
      core::LastRun last;
      last.at = core::json::OffsetDateTime{core::schedule_now() - std::chrono::hours(30)};
      last.status = i % 4 == 0 ? core::RunStatus::Failed : core::RunStatus::Succeeded;
      last.message = "done";
      last.bytes = 1572864;
      last.by = "app";
      s.last = last;
    }
    list.push_back(std::move(s));
  }
  (void)core::save_schedules(list);
}

std::unique_ptr<backup::BackupView> schedules_view(
    const std::string& path, size_t count, const std::shared_ptr<core::ConnectionStore>& store) {
  write_schedules(path, count);
  view_api::ViewContext cx;
  cx.store = store;
  auto v = std::make_unique<backup::BackupView>(cx);
  // About five cards in sight: what grows with the list is what is timed.
  v->resize(1100, 480);
  v->show();
  v->set_backup_tab(3);
  // The list arrives from the blocking pool.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (v->state().schedules.size() != count && Clock::now() < until) {
    QApplication::processEvents();
  }
  QApplication::processEvents();
  return v;
}

double draw_ms(backup::BackupView& v) {
  const auto t0 = Clock::now();
  v.render_now();
  v.repaint();
  QApplication::processEvents();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
  ::setenv("QUARN_MYSQLSH", (dir.path() + "/none").toUtf8().constData(), 1);
  ::setenv("QUARN_BACKUP_HISTORY", (dir.path() + "/h.json").toUtf8().constData(), 1);
  // No service manager is asked: the switch's status is not what is timed.
  ::setenv("PATH", "/nonexistent", 1);
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  auto store =
      std::make_shared<core::ConnectionStore>((dir.path() + "/connections.json").toStdString());
  bench::Verdicts verdicts;
  // One view over one document, rewritten between blocks of draws: the
  // view reads it again every 13th tick, and each block waits for that.
  const std::string path = (dir.path() + "/schedules.json").toStdString();
  auto view = schedules_view(path, 5, store);
  auto switch_to = [&](size_t count) {
    write_schedules(path, count);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (view->state().schedules.size() != count && Clock::now() < until) {
      QApplication::processEvents();
    }
    return view->state().schedules.size() == count;
  };
  std::vector<double> a, b;
  for (int block = 0; block < 6; ++block) {
    for (size_t count : {size_t{5}, size_t{500}}) {
      if (!switch_to(count)) {
        std::fprintf(stderr, "the schedules did not load\n");
        return 2;
      }
      draw_ms(*view);  // the first draw after a reload builds the new cards
      for (int i = 0; i < 5; ++i) (count == 5 ? a : b).push_back(draw_ms(*view));
    }
  }
  const int rounds = static_cast<int>(a.size());
  std::printf("schedules: 5 %.2f ms, 500 %.2f ms (median of %d)\n", median(a), median(b), rounds);
  verdicts.at_most("Schedules tab with 500 schedules against 5", median(b) / median(a), 1.5);
  return verdicts.status();
}
