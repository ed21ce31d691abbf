// A window with one data grid over a small fixed result, for the Xvfb checks
// of its context menus. Writes "ready" and the screen point of every cell
// and header ("cell R C X Y", "header C X Y") to $QUARN_HOST_OUT/events, then
// one line per grid event; Ctrl+Q quits.
#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "core/result.h"
#include "core/store.h"
#include "src/grid/data_grid.h"
#include "src/kit/theme.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"

namespace {

// Fills a table-mode grid with three rows of three cells and records what it does as tab-separated
// lines in one log. Each grid_event signal becomes a line through log_event(), and a single timer
// shot logs the points to click. The "ready" line comes after them, so a reader that waits for it
// finds all the coordinates. The file is opened, appended to and closed again for each line, and
// lines of an earlier run stay in it.
void log_event(const QString& line) {
  const QString dir = qEnvironmentVariable("QUARN_HOST_OUT");
  if (dir.isEmpty()) return;
  QFile f(dir + "/events");
  if (f.open(QIODevice::Append)) f.write((line + "\n").toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  using namespace quarn;
  kit::init_kit();
  theme::install_ui(theme::startup_ui(theme::load_ui_settings(core::app_data_dir()),
                                      std::getenv("QUARN_DEV_THEME"),
                                      theme::system_appearance_is_dark, theme::choose_mono_font()));
  theme::sync_component_theme();
  keys::bind_keys();
  keys::install_key_dispatcher();

  std::vector<core::ResultColumn> cols(3);
  const char* names[] = {"id", "status", "note"};
  for (size_t i = 0; i < 3; ++i) {
    cols[i].name = cols[i].org_name = names[i];
    cols[i].kind = i == 0 ? core::ColumnKind::Integer : core::ColumnKind::Text;
  }
  cols[0].primary_key = true;
  auto outcome = core::new_outcome_with_columns("SELECT", cols);
  core::CellBatch batch(3);
  // In the first two columns the text tells the place: "v10" is row 1, column 0. The last column
  // varies in content, with a web address, a JSON object and a plain word.
  const char* cells[][3] = {
      {"v00", "v01", "https://example.org/a"}, {"v10", "v11", "{\"a\": 1}"}, {"v20", "v21", "v22"}};
  for (auto& row : cells)
    for (const char* c : row) batch.push_optional(std::string_view(c));
  core::append_outcome_rows(*outcome, batch);
  core::outcome_end(*outcome, core::OutcomeState::Done);

  QWidget window;
  window.setWindowTitle("Quarn Grid");
  window.resize(900, 500);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* grid = new grid::DataGrid(grid::GridMode::Table, &window);
  layout->addWidget(grid);
  grid->attach_outcome(outcome);
  grid->set_source_table(std::make_pair(std::string("shop"), std::string("orders")));
  QObject::connect(grid, &grid::DataGrid::grid_event, grid, [](const grid::GridEvent& e) {
    // A missing value and an empty one both give an empty field, so the line keeps the same number
    // of tabs.
    QString v = e.value ? QString::fromStdString(*e.value) : QString();
    // The kind is logged as the enumerator's number, so reordering that enum changes the log. The
    // four strings go in with one arg() call, which replaces them in a single pass; chained calls
    // would treat a "%4" inside a cell's value as a placeholder.
    log_event(QString("event\t%1\t%2\t%3\t%4\t%5")
                  .arg(static_cast<int>(e.kind))
                  .arg(QString::fromStdString(e.column), QString::fromStdString(e.op), v,
                       QString::fromStdString(e.text).replace("\n", "\\n")));
  });
  auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), &window);
  quit->setContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QShortcut::activated, &app, &QApplication::quit);
  window.show();
  window.activateWindow();
  grid->setFocus();
  QTimer::singleShot(500, grid, [grid] {
    // repaint() paints at once, where update() would only queue it, so the layout below is read
    // after a paint.
    grid->repaint();
    const auto& L = grid->layout();
    for (size_t c = 0; c + 1 < L.column_edges.size() && c < 3; ++c) {
      const int x =
          static_cast<int>(L.gutter_width + (L.column_edges[c] + L.column_edges[c + 1]) / 2);
      // Screen points, unlike positions in the window, can be clicked as they are. The cells below
      // share this x with their header.
      const QPoint h =
          grid->viewport()->mapToGlobal(QPoint(x, static_cast<int>(L.header_height / 2)));
      log_event(QString("header\t%1\t%2\t%3").arg(c).arg(h.x()).arg(h.y()));
      for (int r = 0; r < 3; ++r) {
        // With rows 20 px high, row 1 is aimed at 1.5 * 20 = 30 px below the header.
        const QPoint p = grid->viewport()->mapToGlobal(
            QPoint(x, static_cast<int>(L.header_height + L.row_height * (r + 0.5f))));
        log_event(QString("cell\t%1\t%2\t%3\t%4").arg(r).arg(c).arg(p.x()).arg(p.y()));
      }
    }
    log_event("ready");
  });
  return app.exec();
}
