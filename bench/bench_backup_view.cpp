// The backup view offscreen: the History tab with 5,000 runs against 50, and
// the job panel with a 3,000-line log against an empty one, each drawn
// (state to widgets, then a paint of the view) alternately in one run.
// Goals: 5,000 runs within 1.5x of 50 (only the rows in sight are built);
// a 3,000-line log within 1.5x of none. Exits non-zero when a goal is missed.
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/backup/backup_history.h"
#include "core/backup/job.h"
#include "core/store.h"
#include "src/backup/backup_view.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

// The variable holds one path for the whole process and each call replaces it, so history_view
// lets one view settle before the next file is written.
void write_history(const std::string& path, size_t runs) {
  core::HistoryFile h;
  for (size_t i = 0; i < runs; ++i) {
    core::RunRecord r = core::new_run_record();
    // Runs 0, 3, 6 and so on fail: of 50 runs, 17 fail and 33 succeed.
    r.status = i % 3 == 0 ? core::RunStatus::Failed : core::RunStatus::Succeeded;
    r.scope = "shop";
    r.connection_name = "Local";
    r.path = "/nowhere/dump-" + std::to_string(i);
    r.message = "boom";
    r.duration_ms = 1234;
    h.runs.push_back(std::move(r));
  }
  ::setenv("QUARN_BACKUP_HISTORY", path.c_str(), 1);
  (void)core::save_backup_history(h);
}

std::unique_ptr<backup::BackupView> history_view(const std::string& path, size_t runs,
                                                 std::shared_ptr<core::ConnectionStore> store) {
  write_history(path, runs);
  view_api::ViewContext cx;
  cx.store = std::move(store);
  auto v = std::make_unique<backup::BackupView>(cx);
  v->resize(1100, 800);
  v->show();
  v->set_backup_tab(2);
  // Handles the events queued by showing the view and switching tabs here, so that first-time work
  // stays out of the timed draws.
  QApplication::processEvents();
  return v;
}

// repaint() paints at once instead of queueing an update, and draining the event queue before the
// clock is read again counts work the render put off.
double draw_ms(backup::BackupView& v) {
  const auto t0 = Clock::now();
  v.render_now();
  v.repaint();
  QApplication::processEvents();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's samples keep their order. The vector must not be empty; with
// 30 samples it returns index 15, the upper of the two middle values.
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
  // Qt picks its platform plugin here, so the platform variable has to be set earlier. Its last
  // argument of 0 lets a value from the caller's environment win.
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  auto store =
      std::make_shared<core::ConnectionStore>((dir.path() + "/connections.json").toStdString());
  bench::Verdicts verdicts;
  const int rounds = 30;

  auto small = history_view((dir.path() + "/h50.json").toStdString(), 50, store);
  auto large = history_view((dir.path() + "/h5000.json").toStdString(), 5000, store);
  std::vector<double> a, b;
  // Taking turns spreads any drift in the machine's load over both sides.
  for (int i = 0; i < rounds; ++i) {
    a.push_back(draw_ms(*small));
    b.push_back(draw_ms(*large));
  }
  std::printf("history: 50 runs %.2f ms, 5000 runs %.2f ms (median of %d)\n", median(a), median(b),
              rounds);
  verdicts.at_most("history with 5,000 runs against 50", median(b) / median(a), 1.5);
  // Both views go before the job panels are timed, because processEvents in draw_ms serves every
  // live widget.
  small.reset();
  large.reset();

  // The history is empty for both panels, so only the log length differs between them.
  auto panel = [&](size_t lines) {
    write_history((dir.path() + "/h0.json").toStdString(), 0);
    view_api::ViewContext cx;
    cx.store = store;
    auto v = std::make_unique<backup::BackupView>(cx);
    v->resize(1100, 800);
    v->show();
    auto job = core::new_backup_job_state(false, "Back up Local · shop");
    for (size_t i = 0; i < lines; ++i) {
      core::append_job_log(*job, "Dumping chunk " + std::to_string(i) + " of shop.orders", i % 3);
    }
    v->show_job(job);
    // findChild sees only widgets that already exist, so pending events run before the lookup.
    QApplication::processEvents();
    // With the log box open: its newest 400 lines are what it holds.
    if (auto* header = v->findChild<QAbstractButton*>("log-h")) header->click();
    QApplication::processEvents();
    return std::make_pair(std::move(v), job);
  };
  auto [empty_view, empty_job] = panel(0);
  auto [full_view, full_job] = panel(3000);
  // Without this the 30 history samples would count in the job panel medians.
  a.clear();
  b.clear();
  for (int i = 0; i < rounds; ++i) {
    a.push_back(draw_ms(*empty_view));
    b.push_back(draw_ms(*full_view));
  }
  std::printf("job panel: empty log %.2f ms, 3000 lines %.2f ms (median of %d)\n", median(a),
              median(b), rounds);
  verdicts.at_most("job panel with a 3,000-line log against none", median(b) / median(a), 1.5);
  return verdicts.status();
}
