// A query tab's Run All, waited for as the window waits: on the tab's own
// events, never with sleeps between looks, which would add to its time.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <chrono>

#include "src/kit/editor.h"
#include "src/query/query_tab.h"

namespace quarn::bench {

struct TabRun {
  // The tab took over the finished run, none of whose statements failed.
  bool ok = false;
  // From the call of Run All until then (or until it was given up).
  double ms = 0;
};

// Puts `text` into the tab's editor and runs all of it, for at most ten
// minutes.
inline TabRun run_all_in_tab(query::QueryTab& tab, const QString& text) {
  tab.editor()->setText(text);
  QApplication::processEvents();
  const auto before = tab.current_run();
  const auto t0 = std::chrono::steady_clock::now();
  tab.run_all();
  // A large script is split off the UI thread first: the new run comes later.
  QTimer tick;  // a look at the deadline even when nothing else comes
  tick.start(200);
  const auto deadline = t0 + std::chrono::minutes(10);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto run = tab.current_run();
    done = run && run != before && run->is_done() && !tab.following();
  }
  TabRun out;
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.ok = done;
  for (size_t i = 0; out.ok && i < tab.run_log().size(); ++i) {
    if (tab.run_log().has_error(i)) out.ok = false;
  }
  return out;
}

}  // namespace quarn::bench
