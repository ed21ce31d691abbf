// The row inspector in the program's own window (offscreen) on the test
// PostgreSQL server: the empty state, the fields of the cursor row with
// NULL in italics, the pretty JSON in the editor, the read-only form of a
// result that is not editable, the field picked by a click that stays for
// later rows and falls back on a narrower grid, Copy, and on an editable
// result Apply and NULL staging in the grid (an unchanged Apply staging
// nothing). A long value reaches the editors only as its start, with its
// size and the way to the grid's long-value editor; an Apply whose row is
// gone or marked for deletion says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <thread>

#include "core/session/session.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/grid/value_editor.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/query/query_tab.h"
#include "src/shell/main_window.h"
#include "src/shell/row_panel.h"
#include "src/shell/row_panel_rules.h"
#include "src/shell/workspace.h"
#include "src/theme/ui.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using quarn::app::Workspace;
using quarn::query::QueryTab;

const char* const kPretty = "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}";

// Runs statements on the test PostgreSQL server on a session of its own,
// before the program reads the catalog.
void run_on_postgres(const std::vector<std::string>& statements) {
  const char* url_text = std::getenv("QUARN_TEST_PG_URL");
  ASSERT_NE(url_text, nullptr) << "QUARN_TEST_PG_URL is not set";
  auto url = quarn::core::parse_connection_url(url_text);
  ASSERT_TRUE(url);
  auto c = quarn::core::session::connect_and_read_server_info(url->config, url->password);
  ASSERT_TRUE(c) << c.error();
  auto session = quarn::core::session::open_session(*c);
  ASSERT_TRUE(session) << session.error();
  quarn::core::RunOptions options;
  options.confirmed = true;  // the DROP statement
  auto run = quarn::core::session::spawn_session_run(*session, statements, options);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& o : quarn::core::outcomes_snapshot(*run)) {
    EXPECT_EQ(quarn::core::outcome_error(*o), std::nullopt) << o->sql;
  }
  EXPECT_EQ(quarn::core::outcomes_snapshot(*run).size(), statements.size());
  session->reset();
  quarn::core::session::close_session(**c);
}

// The cases run as processes side by side on one test database: each has a
// table of its own.
std::string items_table() { return "inspector_items_" + std::to_string(getpid()); }

class InspectorLive : public testing::Test {
 protected:
  void SetUp() override {
    run_on_postgres({"DROP TABLE IF EXISTS " + items_table(),
                     "CREATE TABLE " + items_table() + " (id int PRIMARY KEY, doc text, note text)",
                     "INSERT INTO " + items_table() +
                         R"( VALUES (1, '{"b":1,"a":[1,2]}', NULL), (2, 'plain', 'x'))"});
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
    const char* url = std::getenv("QUARN_TEST_PG_URL");
    ASSERT_NE(url, nullptr) << "QUARN_TEST_PG_URL is not set";
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    parsed->config.name = "Inspect";
    w->connect(parsed->config, parsed->password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connections().empty(); }, 20000));
    tab = qobject_cast<QueryTab*>(w->active_connection()->tabs[0].view.data());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->session() || tab->session_error(); }, 20000));
    ASSERT_TRUE(tab->session()) << "the tab's session did not open";
  }
  void TearDown() override {
    if (w != nullptr) {
      for (auto& c : w->connections()) {
        for (auto& t : c.tabs) {
          auto* q = qobject_cast<QueryTab*>(t.view.data());
          if (q == nullptr) continue;
          EXPECT_TRUE(QTest::qWaitFor([q] { return q->session() || q->session_error(); }, 20000));
          EXPECT_TRUE(QTest::qWaitFor([q] { return !q->busy(); }, 20000));
        }
      }
      while (!w->connections().empty()) w->disconnect_now(0);
    }
    window.reset();
    quarn::saved::reset_open_tabs_store();
    run_on_postgres({"DROP TABLE IF EXISTS " + items_table()});
  }

  // Runs the text in `q` and waits for its grid with at least one row.
  quarn::grid::DataGrid* run(QueryTab* q, const std::string& sql) {
    q->set_sql(sql);
    q->run_all();
    EXPECT_TRUE(QTest::qWaitFor([q] { return q->current_run() && !q->busy(); }, 20000));
    quarn::grid::DataGrid* g = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          g = w->active_grid();
          return g != nullptr && g->display_row_count() > 0;
        },
        20000));
    return g;
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    return w->findChild<T*>(name);
  }
  bool shown(const char* name) const {
    QWidget* x = find(name);
    return x != nullptr && x->isVisible();
  }
  QString text(const char* name) const {
    auto* l = find<QLabel>(name);
    return l != nullptr ? l->text() : QString("<absent>");
  }
  quarn::app::InspectorPanel* panel() const {
    return find<quarn::app::InspectorPanel>("insp-panel");
  }
  QString editor() const { return w->inspector_editor()->text(); }
  void click(const char* name) {
    QWidget* x = find(name);
    ASSERT_NE(x, nullptr) << name;
    // Rows added to a shown list are shown by the next turn of the loop.
    ASSERT_TRUE(QTest::qWaitFor([x] { return x->isVisible(); }, 5000)) << name;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
  }

  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
  QueryTab* tab = nullptr;
};

TEST_F(InspectorLive, AReadOnlyResultShowsItsFieldsAndPrettyJsonWithoutNullOrApply) {
  auto* g = run(tab, R"(SELECT '{"b":1,"a":[1,2]}'::text AS j, NULL::text AS n, ''::text AS e)");
  ASSERT_NE(g, nullptr);
  // Before a cell is chosen: the empty state, no row number.
  w->render();
  EXPECT_TRUE(shown("insp-empty"));
  EXPECT_EQ(text("insp-empty-text"), "Select a row to inspect");
  EXPECT_FALSE(shown("insp-row"));
  EXPECT_FALSE(shown("insp-fields"));

  g->scroll_to_cell(0, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp-row"); }, 5000));
  EXPECT_EQ(text("insp-title"), "Inspector");
  EXPECT_EQ(text("insp-row"), "row 1");
  EXPECT_TRUE(shown("insp-fields"));
  EXPECT_EQ(text("insp0-name"), "j");
  EXPECT_EQ(text("insp0-type"), "text");
  EXPECT_EQ(text("insp0-value"), R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(text("insp1-name"), "n");
  EXPECT_EQ(text("insp1-value"), "NULL");
  EXPECT_TRUE(find<QLabel>("insp1-value")->font().italic());
  EXPECT_FALSE(find<QLabel>("insp0-value")->font().italic());
  EXPECT_EQ(text("insp2-value"), "''");
  EXPECT_EQ(editor(), kPretty);
  // Not editable: no NULL, no Apply, a read-only editor; Copy is there.
  EXPECT_FALSE(g->editable());
  EXPECT_TRUE(shown("insp-copy"));
  EXPECT_FALSE(shown("insp-null"));
  EXPECT_FALSE(shown("insp-apply"));
  EXPECT_TRUE(w->inspector_editor()->isReadOnly());
  EXPECT_EQ(panel()->shown().selected, 0u);

  // Copy puts the editor's text on the clipboard.
  QApplication::clipboard()->clear();
  click("insp-copy");
  EXPECT_EQ(QApplication::clipboard()->text(), kPretty);

  // A click on the NULL field: its row is chosen and the editor is empty.
  click("insp1");
  EXPECT_EQ(panel()->shown().selected, 1u);
  EXPECT_EQ(editor(), "");
  // The picked field stays for a grid that has it, and falls back to the
  // cursor column on one that does not.
  auto* narrow_tab = dynamic_cast<QueryTab*>(w->open_query_tab(""));
  ASSERT_NE(narrow_tab, nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return narrow_tab->session() || narrow_tab->session_error(); }, 20000));
  auto* narrow = run(narrow_tab, "SELECT 'only'::text AS o");
  ASSERT_NE(narrow, nullptr);
  narrow->scroll_to_cell(0, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == "only"; }, 5000));
  EXPECT_EQ(panel()->shown().selected, 0u);
  EXPECT_EQ(panel()->shown().fields.size(), 1u);
}

TEST_F(InspectorLive, OnAnEditableResultApplyAndNullStageInTheGridAndAnUnchangedApplyNothing) {
  auto* g = run(tab, "SELECT id, doc, note FROM " + items_table() + " ORDER BY id");
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return g->editable(); }, 20000))
      << "the key check failed: " << text("pill").toStdString();
  g->scroll_to_cell(0, 1, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == kPretty; }, 5000)) << editor().toStdString();
  EXPECT_TRUE(shown("insp-null"));
  EXPECT_TRUE(shown("insp-apply"));
  EXPECT_FALSE(w->inspector_editor()->isReadOnly());

  // Opening the row and pressing Apply leaves the compact JSON alone.
  click("insp-apply");
  EXPECT_EQ(g->pending_change_count(), 0u);
  // An edit is staged exactly as typed.
  const QString changed = QString(kPretty).replace("\"b\": 1", "\"b\": 7");
  w->inspector_editor()->setText(changed);
  // Copy takes the editor's text, not yet applied.
  click("insp-copy");
  EXPECT_EQ(QApplication::clipboard()->text(), changed);
  EXPECT_EQ(g->pending_change_count(), 0u);
  click("insp-apply");
  EXPECT_EQ(g->pending_change_count(), 1u);
  EXPECT_EQ(g->cell_value_at(0, 1), changed.toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("edit-count"); }, 5000));
  EXPECT_EQ(text("edit-count"), "1 change");
  // The list shows the staged value on one line.
  EXPECT_TRUE(text("insp1-value").startsWith(QString::fromUtf8("{\u23CE  \"b\": 7,")))
      << text("insp1-value").toStdString();
  // The stored JSON again, in the editor's layout: the edit is dropped.
  w->inspector_editor()->setText(kPretty);
  click("insp-apply");
  EXPECT_EQ(g->pending_change_count(), 0u);

  // NULL on the second row's note, and Apply of an empty text over a NULL
  // is an empty string.
  g->scroll_to_cell(1, 2, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == "x"; }, 5000));
  click("insp-null");
  EXPECT_EQ(g->cell_value_at(1, 2), std::nullopt);
  EXPECT_EQ(g->pending_change_count(), 1u);
  g->scroll_to_cell(0, 2, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 1"; }, 5000));
  EXPECT_EQ(editor(), "");
  click("insp-apply");
  EXPECT_EQ(g->cell_value_at(0, 2), std::optional<std::string>(""));
  EXPECT_EQ(g->pending_change_count(), 2u);
  // The staged edits are what the commit writes.
  EXPECT_EQ(g->pending_row_changes().size(), 2u);

  // An inserted row is inspected and edited like the others.
  g->insert_row();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 3"; }, 5000));
  click("insp1");
  EXPECT_EQ(panel()->shown().selected, 1u);
  w->inspector_editor()->setText("fresh");
  click("insp-apply");
  EXPECT_EQ(g->cell_value_at(2, 1), std::optional<std::string>("fresh"));
  EXPECT_EQ(text("insp1-value"), "fresh");
  // The picked field stays when the cursor moves to another row.
  g->scroll_to_cell(0, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 1"; }, 5000));
  EXPECT_EQ(panel()->shown().selected, 1u);
  EXPECT_EQ(editor(), kPretty);
}

// The colours of the palette: NULL in "cell.null", the chosen row on
// "bg.active", the panel on "bg.panel".
TEST_F(InspectorLive, TheChosenRowAndNullArePaintedInTheirPaletteColours) {
  auto* g = run(tab, "SELECT NULL::text AS n, 'v'::text AS v");
  ASSERT_NE(g, nullptr);
  g->scroll_to_cell(0, 1, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp1"); }, 5000));
  const auto& ui = quarn::theme::ui_global();
  using quarn::theme::PaletteToken;
  // Read from the whole panel, so what is under each row counts.
  const QImage all = panel()->grab().toImage();
  const auto at = [&](const char* name) {
    return all.pixelColor(find(name)->mapTo(panel(), QPoint(2, 2))).rgb();
  };
  EXPECT_EQ(at("insp1"), ui.qcolor(PaletteToken::BgActive).rgb());
  EXPECT_EQ(at("insp0"), ui.qcolor(PaletteToken::BgPanel).rgb());
  // The NULL text's ink: the pixel nearest to "cell.null" is close to it.
  const QWidget* label = find("insp0-value");
  const QImage null_text = all.copy(QRect(label->mapTo(panel(), QPoint(0, 0)), label->size()));
  const QColor want = ui.qcolor(PaletteToken::CellNull);
  int best = 1 << 30;
  for (int y = 0; y < null_text.height(); ++y) {
    for (int x = 0; x < null_text.width(); ++x) {
      const QColor c = null_text.pixelColor(x, y);
      best = std::min(best, std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                                std::abs(c.blue() - want.blue()));
    }
  }
  EXPECT_LT(best, 24);
}

// 10 MB in one line: the editors get its start only, and the inspector says
// how much of how much it shows.
TEST_F(InspectorLive, ALongValueReachesTheEditorsOnlyAsItsStartWithItsSize) {
  run_on_postgres(
      {"INSERT INTO " + items_table() + " VALUES (3, repeat('0123456789', 1048576), 'n')"});
  const std::string value = [] {
    std::string v;
    for (int i = 0; i < 1048576; ++i) v += "0123456789";
    return v;
  }();
  auto* g = run(tab, "SELECT id, doc, note FROM " + items_table() + " ORDER BY id");
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return g->editable(); }, 20000));
  g->scroll_to_cell(2, 1, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp-cut"); }, 5000));
  EXPECT_EQ(editor().toStdString(), value.substr(0, quarn::app::kInspectorEditorLimit));
  EXPECT_EQ(text("insp-cut-note"), "Showing the first 16.0 KB of 10.0 MB");
  EXPECT_TRUE(w->inspector_editor()->isReadOnly());
  // Its start can't replace it; NULL can.
  EXPECT_FALSE(shown("insp-apply"));
  EXPECT_TRUE(shown("insp-null"));
  EXPECT_EQ(text("insp1-value").toStdString(), value.substr(0, 80) + "\u2026");
  // Copy takes the whole value.
  QApplication::clipboard()->clear();
  click("insp-copy");
  EXPECT_EQ(QApplication::clipboard()->text().size(), 10 * 1024 * 1024);

  // The grid's long-value editor, on that cell: its start again, with its
  // size; NULL there is staged.
  EXPECT_EQ(find<quarn::kit::Element>("insp-open-value")->label(), "Open in Value Editor");
  click("insp-open-value");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("value-editor-layer"); }, 5000));
  auto* text_box = find<QPlainTextEdit>("ve-text");
  ASSERT_NE(text_box, nullptr);
  EXPECT_EQ(text_box->toPlainText().toStdString(), value.substr(0, quarn::grid::kValueEditorLimit));
  EXPECT_TRUE(text_box->isReadOnly());
  EXPECT_EQ(text("ve-message"), "Showing the first 256 KB of 10.0 MB");
  EXPECT_FALSE(shown("ve-apply"));
  click("ve-null");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("value-editor-layer"); }, 5000));
  EXPECT_EQ(g->cell_value_at(2, 1), std::nullopt);
  EXPECT_EQ(g->pending_change_count(), 1u);

  // A field picked beside the cursor opens where it is.
  g->scroll_to_cell(2, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 3"; }, 5000));
  g->discard_edits();
  click("insp1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp-open-value"); }, 5000));
  click("insp-open-value");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("value-editor-layer"); }, 5000));
  EXPECT_EQ(g->cursor(), std::make_pair(uint64_t{2}, size_t{1}));
}

TEST_F(InspectorLive, OnAReadOnlyResultALongValueOpensInTheValueViewer) {
  auto* g = run(tab, "SELECT repeat('ab', 600000) AS big, 'x'::text AS small");
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->editable());
  g->scroll_to_cell(0, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp-cut"); }, 5000));
  EXPECT_EQ(text("insp-cut-note"), "Showing the first 16.0 KB of 1.1 MB");
  EXPECT_EQ(find<quarn::kit::Element>("insp-open-value")->label(), "Open in Value Viewer");
  click("insp-open-value");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("value-editor-layer"); }, 5000));
  auto* text_box = find<QPlainTextEdit>("ve-text");
  ASSERT_NE(text_box, nullptr);
  EXPECT_EQ(text_box->toPlainText().size(), int(quarn::grid::kValueEditorLimit));
  EXPECT_TRUE(text_box->isReadOnly());
  // Only Close: nothing to stage in a result that can't be edited.
  EXPECT_FALSE(shown("ve-null"));
  EXPECT_FALSE(shown("ve-apply"));
  EXPECT_EQ(find<QPushButton>("ve-cancel")->text(), "Close");
  // Its keys are its own: the caret moves in the text, not the grid's cursor.
  QTest::keyClick(text_box, Qt::Key_Right);
  EXPECT_EQ(g->cursor(), std::make_pair(uint64_t{0}, size_t{0}));
  EXPECT_EQ(text_box->textCursor().position(), 1);
  QTest::keyClick(text_box, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("value-editor-layer"); }, 5000));
  // A short value shows whole, with no way to the viewer needed.
  g->scroll_to_cell(0, 1, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == "x"; }, 5000));
  EXPECT_FALSE(shown("insp-cut"));
}

// The panel can show a row the grid no longer has (an inserted row
// removed) or one marked for deletion: Apply and NULL stage nothing there
// and say why.
TEST_F(InspectorLive, AnApplyThatCannotReachItsCellSaysWhy) {
  auto* g = run(tab, "SELECT id, doc, note FROM " + items_table() + " ORDER BY id");
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return g->editable(); }, 20000));
  g->scroll_to_cell(1, 2, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return editor() == "x"; }, 5000));
  EXPECT_FALSE(shown("insp-message"));
  g->delete_selected_rows();
  ASSERT_EQ(g->pending_change_count(), 1u);
  w->inspector_editor()->setText("y");
  click("insp-apply");
  EXPECT_EQ(text("insp-message"), "That row is marked for deletion");
  EXPECT_TRUE(shown("insp-message"));
  click("insp-null");
  EXPECT_EQ(g->cell_value_at(1, 2), std::optional<std::string>("x"));
  EXPECT_EQ(g->pending_change_count(), 1u);

  // Another cell: the sentence goes.
  g->scroll_to_cell(0, 2, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 1"; }, 5000));
  EXPECT_FALSE(shown("insp-message"));

  g->insert_row();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("insp-row") == "row 3"; }, 5000));
  g->delete_selected_rows();
  ASSERT_EQ(g->display_row_count(), 2u);
  w->inspector_editor()->setText("fresh");
  click("insp-apply");
  EXPECT_EQ(text("insp-message"), "That row is no longer in the result");
  EXPECT_EQ(g->pending_change_count(), 1u);
  // The panel now shows the row the cursor is on.
  EXPECT_EQ(text("insp-row"), "row 2");
}

// Only the fields in view exist as rows, hidden ones included: a scroll to
// the end moves them to the last fields.
TEST_F(InspectorLive, AWideRowHasRowsOnlyForTheFieldsInView) {
  std::string sql = "SELECT 0 AS c0";
  for (int i = 1; i < 1500; ++i) sql += ", " + std::to_string(i) + " AS c" + std::to_string(i);
  auto* g = run(tab, sql);
  ASSERT_NE(g, nullptr);
  g->scroll_to_cell(0, 0, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp0"); }, 5000));
  auto* list = panel()->field_list();
  const auto rows = [&] {
    std::vector<int> out;
    static const QRegularExpression name("^insp(\\d+)$");
    for (auto* x : list->findChildren<QWidget*>()) {
      if (auto m = name.match(x->objectName()); m.hasMatch()) out.push_back(m.captured(1).toInt());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const int in_view = list->viewport()->height() / list->row_height() + 1;
  auto now = rows();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.front(), 0);
  EXPECT_LE(int(now.size()), in_view);
  EXPECT_EQ(now.size(),
            list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  now = rows();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.back(), 1499);
  EXPECT_LE(int(now.size()), in_view);
  EXPECT_EQ(text("insp1499-value"), "1499");
  // The grid's cursor on a field out of view brings it in.
  g->scroll_to_cell(0, 700, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("insp700"); }, 5000));
  EXPECT_EQ(panel()->shown().selected, 700u);
  EXPECT_LE(int(rows().size()), in_view);
}

}  // namespace
