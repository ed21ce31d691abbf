// A window that shows one editable grid over a small fixed result, for the
// Xvfb checks of cell editing. It writes $QUARN_HOST_OUT/geom (the window
// position of named cells' centres), $QUARN_HOST_OUT/state after every change
// of the edits (the open editor and its sentence), and on Ctrl+Q the staged
// edits as the MySQL script $QUARN_HOST_OUT/sql before it quits.
// QUARN_DEV_THEME chooses "dark" or "light".
#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "core/result.h"
#include "core/sql/row_change.h"
#include "src/grid/cell_editors.h"
#include "src/grid/data_grid.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"

namespace {

using namespace quarn;

// Builds a fixed four-row result, shows it in an editable grid and reports through small files
// what the grid does. main() describes the same five columns twice, in the same order: as result
// columns through column() and as editor kinds through catalog(). Once the window is up, a
// repeating timer rewrites the state file, a one-shot timer writes the geometry, and the quit
// shortcut writes the script before the loop ends. Each write goes through write_file(), which
// replaces the whole file and does nothing when the output directory is unset or empty.
void write_file(const QString& name, const QString& text) {
  const QString dir = qEnvironmentVariable("QUARN_HOST_OUT");
  if (dir.isEmpty()) return;
  QFile f(dir + "/" + name);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

core::ResultColumn column(const char* name, core::ColumnKind kind, const char* type) {
  core::ResultColumn c;
  c.name = name;
  c.org_name = name;
  c.kind = kind;
  c.type_name = type;
  return c;
}

// The choices of an enum stand only in the full column type: for "size" that is
// enum('small','medium','large'), while the data type is the bare word "enum".
grid::ColumnEditor catalog(const char* name, const char* type, const char* data_type,
                           bool nullable) {
  grid::CatalogColumnType c;
  c.name = name;
  c.column_type = type;
  c.data_type = data_type;
  c.nullable = nullable;
  return grid::value_kind_for_type(c);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  theme::UiSettings settings;
  const char* mode = std::getenv("QUARN_DEV_THEME");
  // Only the exact word "light" gives the light theme; an unset variable, an empty one or "Light"
  // all give dark.
  const bool dark = mode == nullptr || std::string(mode) != "light";
  settings.mode = dark ? "dark" : "light";
  theme::install_ui(theme::startup_ui(
      settings, nullptr, [dark] { return dark; }, "DejaVu Sans Mono"));
  keys::bind_keys();
  keys::install_key_dispatcher();

  std::vector<core::ResultColumn> cols = {column("id", core::ColumnKind::Integer, "INT"),
                                          column("name", core::ColumnKind::Text, "VARCHAR"),
                                          column("qty", core::ColumnKind::Integer, "INT"),
                                          column("day", core::ColumnKind::Date, "DATE"),
                                          column("size", core::ColumnKind::Enum, "ENUM")};
  auto outcome = core::new_outcome_with_columns("SELECT * FROM items", cols);
  core::CellBatch batch(cols.size());
  // The values go into the batch as one flat run, so each row must have as many as there are
  // columns, in their order: 4 rows of 5 make 20 pushes.
  const char* rows[][5] = {{"1", "Widget", "3", "2024-01-05", "small"},
                           {"2", "Gadget", "7", "2024-02-11", "medium"},
                           {"3", "Doohickey", "1", "2024-03-17", "large"},
                           {"4", "Sprocket", "12", "2024-04-23", "small"}};
  for (const auto& r : rows) {
    for (const char* v : r) batch.push(v);
  }
  core::append_outcome_rows(*outcome, batch);
  core::outcome_end(*outcome, core::OutcomeState::Done);

  QWidget window;
  window.setWindowTitle("Grid Edit Host");
  window.resize(760, 300);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* g = new grid::DataGrid(grid::GridMode::Query, &window);
  layout->addWidget(g);
  g->attach_outcome(outcome);
  g->set_edit_form(
      {catalog("id", "int(11)", "int", false), catalog("name", "varchar(40)", "varchar", false),
       catalog("qty", "int(11)", "int", true), catalog("day", "date", "date", true),
       catalog("size", "enum('small','medium','large')", "enum", true)},
      {{0}});
  g->set_source_table(std::make_pair(std::string("shop"), std::string("items")));
  window.show();
  g->setFocus();
  g->select_range(0, 1, 0, 1);

  // Looked up once and reused at each poll, so the grid must already hold its CellEditors child
  // here.
  auto* editors = g->findChild<grid::CellEditors*>();
  auto state = [g, editors] {
    QString s = QStringLiteral("pending %1\n").arg(g->pending_change_count());
    if (auto* ed = editors->inline_editor()) {
      // The cell's text is filled in last, so a "%1" typed into it is not taken for a placeholder.
      s += QStringLiteral("inline %1 %2 %3\n")
               .arg(ed->row())
               .arg(ed->col())
               .arg(QString::fromStdString(ed->text()));
      if (ed->error()) s += "error " + QString::fromStdString(*ed->error()) + "\n";
    }
    if (auto c = g->cursor()) s += QStringLiteral("cursor %1 %2\n").arg(c->first).arg(c->second);
    write_file("state", s);
  };
  // The state is written often so that the script can wait for a step.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &window, state);
  poll.start(50);
  // The delay lets the event loop show and lay out the window first. The positions are taken once
  // and do not follow a later resize or scroll.
  QTimer::singleShot(300, &window, [g, &window] {
    const auto& L = g->layout();
    QString geom;
    for (uint64_t r = 0; r < 4; ++r) {
      // N columns have N + 1 edges. Adding to c instead of subtracting from the unsigned size
      // keeps an empty list from wrapping round.
      for (size_t c = 0; c + 1 < L.column_edges.size(); ++c) {
        const int x = static_cast<int>(L.origin_x + L.gutter_width +
                                       (L.column_edges[c] + L.column_edges[c + 1]) / 2);
        // The half row aims at the middle of the cell: with rows 24 px high, row 2 lies 2.5 * 24 =
        // 60 px below the header.
        const int y = static_cast<int>(L.origin_y + L.header_height + L.row_height * (r + 0.5f));
        // These points are relative to the window, so a click on the screen must add the window's
        // own position.
        const QPoint p = g->viewport()->mapTo(&window, QPoint(x, y));
        geom += QStringLiteral("cell_%1_%2=\"%3 %4\"\n").arg(r).arg(c).arg(p.x()).arg(p.y());
      }
    }
    write_file("geom", geom);
  });

  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
  quit->setContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QShortcut::activated, &window, [g] {
    // Nothing is executed here: the staged edits are only turned into text. The file is written
    // before quit() so that it is complete when the process ends.
    write_file("sql", QString::fromStdString(core::sql::row_changes_sql(
                          core::Driver::MySQL, "shop", "items", g->pending_row_changes())));
    QApplication::quit();
  });
  (void)argc;
  (void)argv;
  return app.exec();
}
