// The workspace's services on the offscreen platform with the real test
// servers: tab events, one modal at a time, the openers and their re-use,
// the palette's rows, the whole-table export, the backup opener and the
// start-up automation that belongs to the development connection alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/history.h"
#include "core/perf.h"
#include "core/platform/platform.h"
#include "core/store.h"
#include "core/url.h"
#include "src/backup/backup_view.h"
#include "src/backup/source.h"
#include "src/dialogs/export_dialog.h"
#include "src/erd/erd_tab.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_bench.h"
#include "src/kit/editor.h"
#include "src/kit/overlay.h"
#include "src/query/query_tab.h"
#include "src/server/server_tab.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/table/table_tab.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using namespace quarn::app;

core::ParsedUrl from_env(const char* name) {
  const char* url = std::getenv(name);
  EXPECT_NE(url, nullptr) << name << " is not set";
  auto parsed = core::parse_connection_url(url != nullptr ? url : "");
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::ParsedUrl{};
}

// The texts of the toasts in the window.
QStringList toasts(QWidget* window) {
  QStringList out;
  for (auto* t : window->findChildren<quarn::kit::Toast*>()) out << t->text();
  return out;
}

class WorkspaceServices : public testing::Test {
 protected:
  void SetUp() override { start(); }
  void start() {
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  void settle_tabs() {
    for (auto& c : w->connections()) {
      for (auto& t : c.tabs) {
        auto* tab = qobject_cast<quarn::query::QueryTab*>(t.view.data());
        if (tab == nullptr) continue;
        ASSERT_TRUE(
            QTest::qWaitFor([tab] { return tab->session() || tab->session_error(); }, 20000));
      }
    }
  }
  void TearDown() override {
    settle_tabs();
    // Object loads still in flight end before the application does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return std::none_of(w->connections().begin(), w->connections().end(),
                              [](const OpenConnection& c) { return c.objects_loading; });
        },
        20000));
    while (!w->connections().empty()) w->disconnect(0);
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  void open(const char* env_name, const std::string& name,
            core::Environment environment = core::Environment::Local) {
    auto url = from_env(env_name);
    url.config.name = name;
    url.config.environment = environment;
    const size_t before = w->connections().size();
    w->connect(url.config, url.password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->connections().size() == before + 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->active_connection()->objects_loading; }, 20000));
    settle_tabs();
  }
  OpenConnection& c() { return *w->active_connection(); }

  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

TEST_F(WorkspaceServices, AFailureMessageWaitsUntilTheOpenQuestionIsAnswered) {
  bool confirmed = false;
  w->open_modal(ModalRequest::confirm(
      "Run on Production?", "DELETE FROM orders", "Run Anyway", [&] { confirmed = true; }, true));
  w->open_modal(ModalRequest::text_message("Couldn't load rows", "the server went away"));
  // The question stays; the message waits for it.
  ASSERT_TRUE(w->modal_state().has_value());
  EXPECT_EQ(w->modal_state()->request.kind, ModalKind::Confirm);
  auto* ok = w->modal_layer()->content()->findChild<QAbstractButton*>("m-ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "Run Anyway");
  ok->click();
  EXPECT_TRUE(confirmed);
  ASSERT_TRUE(w->modal_state().has_value());
  EXPECT_EQ(w->modal_state()->request.kind, ModalKind::Error);
  auto* cancel = w->modal_layer()->content()->findChild<QAbstractButton*>("m-cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Close");
  EXPECT_EQ(w->modal_layer()->content()->findChild<QAbstractButton*>("m-ok"), nullptr);
  cancel->click();
  EXPECT_FALSE(w->modal_state().has_value());
  EXPECT_FALSE(w->modal_layer()->is_open());
}

TEST_F(WorkspaceServices, ANewRequestReplacesTheOpenModalAndAViewIgnoresConfirm) {
  bool confirmed = false;
  w->open_modal(ModalRequest::confirm("Drop?", "DROP TABLE t", "Drop", [&] { confirmed = true; }));
  ModalRequest settings;
  settings.kind = ModalKind::Settings;
  w->open_modal(settings);
  EXPECT_EQ(w->modal_state()->request.kind, ModalKind::Settings);
  w->confirm_modal();
  EXPECT_FALSE(confirmed);
  EXPECT_FALSE(w->modal_state().has_value());
  // The settings come back on the page last shown.
  w->open_modal(settings);
  w->modal_layer()->content()->findChild<QAbstractButton*>("set-nav-2")->click();
  w->close_modal();
  w->open_modal(settings);
  EXPECT_EQ(w->settings_page(), 2u);
  EXPECT_TRUE(w->modal_layer()->content()->findChild<QAbstractButton*>("set-nav-2")->isChecked());
  auto* hosted = new QWidget;
  w->open_modal(ModalRequest::hosted(hosted, hosted, 560));
  w->confirm_modal();
  EXPECT_TRUE(w->modal_state().has_value());
  w->close_modal();
  EXPECT_FALSE(w->modal_state().has_value());
}

TEST_F(WorkspaceServices, OneOverlayRefreshTaskAtATime) {
  const auto running = [&] {
    int n = 0;
    for (auto* t : w->findChildren<QTimer*>("perf-task")) n += t->isActive() ? 1 : 0;
    return n;
  };
  // The shown sidebar's tick runs from the start.
  EXPECT_EQ(running(), 1);
  for (int i = 0; i < 5; ++i)
    w->run_palette_command(quarn::app::PaletteCommand::TogglePerfHud);  // on, off, on, off, on
  EXPECT_TRUE(w->show_perf_hud());
  EXPECT_EQ(running(), 1);
  EXPECT_TRUE(w->findChild<QWidget*>("perf-hud")->isVisible());
  w->run_palette_command(quarn::app::PaletteCommand::TogglePerfHud);
  EXPECT_FALSE(w->findChild<QWidget*>("perf-hud")->isVisible());
  // The same task ticks for the shown sidebar; with the sidebar hidden too it
  // ends at its next tick.
  ASSERT_TRUE(w->show_sidebar());
  QTest::qWait(600);
  EXPECT_EQ(running(), 1);
  w->run_palette_command(quarn::app::PaletteCommand::ToggleSidebar);
  ASSERT_FALSE(w->show_sidebar());
  ASSERT_TRUE(QTest::qWaitFor([&] { return running() == 0; }, 2000));
  // Shown again, it starts again.
  w->run_palette_command(quarn::app::PaletteCommand::ToggleSidebar);
  EXPECT_EQ(running(), 1);
  // The text size notice shows after a step.
  w->run_palette_command(quarn::app::PaletteCommand::ZoomIn);
  EXPECT_TRUE(w->zoom_toast_at().has_value());
  EXPECT_TRUE(w->findChild<QLabel*>("zoom-toast")->isVisible());
  w->run_palette_command(quarn::app::PaletteCommand::ZoomReset);
}

// Help › About Quarn and Escape, through the key dispatch.
TEST_F(WorkspaceServices, AboutOpensFromItsActionAndEscapeCloses) {
  w->setFocus();
  ASSERT_TRUE(quarn::keys::dispatch_in_window(quarn::Action::About, window.get()));
  ASSERT_TRUE(w->modal_state().has_value());
  ASSERT_EQ(w->modal_state()->request.kind, ModalKind::View);
  auto* about = w->modal_layer()->content()->findChild<QWidget*>("about");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->findChild<QPushButton*>("about-copy")->text(), "Copy System Info");
  EXPECT_EQ(about->findChild<QLabel*>("about-version")->text(), "Version 0.3.0 (2)");
  // No credit of a person, no social link.
  EXPECT_EQ(about->findChild<QWidget*>("about-x"), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return about->hasFocus(); }, 2000));
  QTest::keyClick(about, Qt::Key_Escape);
  EXPECT_FALSE(w->modal_state().has_value());
  // The Close button does the same.
  w->open_about();
  w->modal_layer()->content()->findChild<QPushButton*>("about-close")->click();
  EXPECT_FALSE(w->modal_state().has_value());
}

TEST_F(WorkspaceServices, TheTextViewerShowsJsonPretty) {
  ModalRequest r;
  r.kind = ModalKind::TextView;
  r.title = "Preview SQL";
  r.text = R"({"a":1})";
  r.pretty_json = true;
  w->open_modal(r);
  EXPECT_EQ(w->value_editor()->text(), "{\n  \"a\": 1\n}");
  w->close_modal();
  // The editor outlives the modal.
  EXPECT_EQ(w->value_editor()->parentWidget(), w);
}

TEST_F(WorkspaceServices, RenameAndTabEvents) {
  open("QUARN_TEST_PG_URL", "Orders");
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs[0].view.data());
  ASSERT_NE(tab, nullptr);
  ModalRequest rename;
  rename.kind = ModalKind::RenameTab;
  rename.view = tab;
  w->open_modal(rename);
  auto* input = w->modal_layer()->content()->findChild<QLineEdit*>("m-rename");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->text(), "Query 1");
  input->setText("  Daily orders  ");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(tab->title(), "Daily orders");
  w->open_modal(rename);
  w->modal_layer()->content()->findChild<QLineEdit*>("m-rename")->setText("   ");
  w->confirm_modal();
  EXPECT_EQ(tab->title(), "Daily orders");

  // A close from a view that is no tab changes nothing.
  TabEvent close;
  close.kind = TabEvent::Kind::CloseTab;
  w->on_tab_event(w, close);
  EXPECT_EQ(c().tabs.size(), 1u);
  // OpenQuery opens a tab with the text and runs it.
  TabEvent query;
  query.kind = TabEvent::Kind::OpenQuery;
  query.text = "SELECT 31337";
  w->on_tab_event(tab, query);
  ASSERT_EQ(c().tabs.size(), 2u);
  auto* opened = qobject_cast<quarn::query::QueryTab*>(c().tabs[1].view.data());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->sql(), "SELECT 31337");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return opened->current_run() && opened->current_run()->is_done(); }, 20000));
  // A tab's own signal reaches the workspace: the server tab's notice.
  w->open_server_tab();
  auto* server = qobject_cast<quarn::server::ServerTab*>(c().tabs[2].view.data());
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->shown());
  server->kill_first_sleep_query();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return toasts(window.get()).contains("No SLEEP() query to kill"); }, 20000));
  // CloseTab of the second tab: the server tab stays active, one lower.
  w->on_tab_event(opened, close);
  ASSERT_EQ(c().tabs.size(), 2u);
  EXPECT_EQ(c().active_tab, 1u);
}

// A server tab behind another connection is not shown, so its loop reads
// nothing; it is shown again with its connection.
TEST_F(WorkspaceServices, AServerTabBehindAnotherConnectionIsNotShown) {
  open("QUARN_TEST_PG_URL", "First");
  w->open_server_tab();
  auto* server = qobject_cast<quarn::server::ServerTab*>(c().tabs.back().view.data());
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->shown());
  open("QUARN_TEST_MYSQL_URL", "Second");
  EXPECT_FALSE(server->shown());
  w->set_active(0);
  w->sync_server_tabs_active();
  EXPECT_TRUE(server->shown());
  w->open_query_tab("");
  EXPECT_FALSE(server->shown());
}

TEST_F(WorkspaceServices, OpenersReuseTheirTabs) {
  open("QUARN_TEST_PG_URL", "Orders");
  const size_t base = c().tabs.size();
  w->open_table_tab("quarn_test", "orders", std::nullopt, {0, 0});
  w->open_query_tab("");
  w->open_table_tab("quarn_test", "orders", std::nullopt, {0, 0});
  EXPECT_EQ(c().tabs.size(), base + 2);
  EXPECT_EQ(c().active_tab, base);
  // A filter always opens a new tab, with its filter bar shown.
  w->open_table_tab("quarn_test", "orders", TableFilter{"id", "7", 1, 0}, {0, 0});
  EXPECT_EQ(c().tabs.size(), base + 3);
  auto* filtered = qobject_cast<quarn::table::TableTab*>(c().tabs.back().view.data());
  ASSERT_NE(filtered, nullptr);
  EXPECT_TRUE(filtered->show_filters());
  // A tab with a view reference is never re-used.
  w->open_table_tab("quarn_test", "items", std::nullopt, {5, 1});
  w->open_table_tab("quarn_test", "items", std::nullopt, {0, 0});
  EXPECT_EQ(c().tabs.size(), base + 5);
  // The server tab once; the diagram once per database, focusing a table.
  w->open_server_tab();
  w->open_server_tab();
  w->open_erd_tab("quarn_test", std::nullopt);
  w->open_erd_tab("quarn_test", std::string("orders"));
  EXPECT_EQ(c().tabs.size(), base + 7);
  auto* erd = qobject_cast<quarn::erd::ErdTab*>(c().tabs.back().view.data());
  ASSERT_NE(erd, nullptr);
  EXPECT_EQ(erd->focused_table(), "orders");
  w->open_erd_tab("", std::nullopt);
  EXPECT_EQ(c().tabs.size(), base + 7);
  // Every stand-in says it is not built yet.
  for (const auto& t : c().tabs) {
    if (quarn::app::is_query_tab(t.tab_view())) continue;
    if (qobject_cast<quarn::table::TableTab*>(t.view.data()) != nullptr) continue;
    if (qobject_cast<quarn::server::ServerTab*>(t.view.data()) != nullptr) continue;
    if (qobject_cast<quarn::erd::ErdTab*>(t.view.data()) != nullptr) continue;
    auto* text = t.view->findChild<QLabel*>("stand-in-text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains("is not built yet")) << text->text().toStdString();
  }
}

// A restored database opens on its connection: an open one switches to it
// and gets one new empty query tab there; a closed one connects on that
// database with the password from the credential store.
TEST_F(WorkspaceServices, OpenARestoredDatabase) {
  quarn::core::platform::install_memory_credential_store();
  open("QUARN_TEST_PG_URL", "Orders");
  const size_t tabs_before = c().tabs.size();
  w->open_query_on_connection(c().config.id, "postgres");
  EXPECT_EQ(w->connections().size(), 1u);
  ASSERT_EQ(c().tabs.size(), tabs_before + 1);
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs.back().view.data());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->sql(), "");
  EXPECT_EQ(c().database, "postgres");

  auto url = from_env("QUARN_TEST_PG_URL");
  url.config.id = "restored-target";
  url.config.name = "Restored";
  ASSERT_TRUE(core::save_connection(*w->store(), url.config, url.password));
  w->open_query_on_connection("restored-target", "postgres");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->connections().size() == 2; }, 20000));
  EXPECT_EQ(w->connections().back().config.id, "restored-target");
  EXPECT_EQ(w->connections().back().database, "postgres");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->active_connection()->objects_loading; }, 20000));
  settle_tabs();
  // An id the store does not know opens nothing.
  w->open_query_on_connection("no-such-connection", "postgres");
  EXPECT_EQ(w->connections().size(), 2u);
  quarn::core::platform::uninstall_memory_credential_store();
}

TEST_F(WorkspaceServices, TheSidebarFollowsTheActiveTabsDatabase) {
  open("QUARN_TEST_PG_URL", "Orders");
  const std::string first = c().database;
  w->open_table_tab("postgres", "pg_class", std::nullopt, {0, 0});
  EXPECT_EQ(c().database, "postgres");
  ASSERT_TRUE(QTest::qWaitFor([&] { return c().objects.has_value(); }, 20000));
  EXPECT_EQ(c().objects->database, "postgres");
  // Back on the query tab: its own database again.
  w->open_command_palette(PaletteMode::Search);
  w->close_palette();
  c().active_tab = 0;
  w->render();
  EXPECT_EQ(c().database, first);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return c().objects && c().objects->database == first; }, 20000));
}

TEST_F(WorkspaceServices, PaletteRowsPerDialect) {
  open("QUARN_TEST_PG_URL", "Orders");
  w->open_command_palette(PaletteMode::Databases);
  ASSERT_TRUE(w->palette_state().has_value());
  ASSERT_FALSE(w->palette_state()->rows.empty());
  for (const auto& r : w->palette_state()->rows) {
    EXPECT_EQ(r.target.kind, PaletteTarget::Kind::Database);
    // PostgreSQL reads no table count: none is shown.
    EXPECT_EQ(r.detail.find("tables"), std::string::npos) << r.detail;
  }
  w->close_palette();
  open("QUARN_TEST_MYSQL_URL", "Shop");
  w->open_command_palette(PaletteMode::Databases);
  ASSERT_FALSE(w->palette_state()->rows.empty());
  // "1 table · …" or "N tables · …", whichever the first database holds.
  const std::string& detail = w->palette_state()->rows[0].detail;
  EXPECT_TRUE(detail.find(" tables · ") != std::string::npos ||
              detail.find(" table · ") != std::string::npos)
      << detail;
  // Up from the first row wraps to the last.
  w->move_palette_selection(-1);
  EXPECT_EQ(w->palette_state()->selected, w->palette_state()->shown.size() - 1);
  w->close_palette();
  EXPECT_FALSE(w->palette_state().has_value());
  // With no text in Search mode the commands follow the databases.
  w->open_command_palette(PaletteMode::Search);
  const auto& rows = w->palette_state()->rows;
  auto first_command = std::find_if(rows.begin(), rows.end(), [](const PaletteRow& r) {
    return r.target.kind == PaletteTarget::Kind::Command;
  });
  ASSERT_NE(first_command, rows.end());
  EXPECT_EQ(first_command->label, "ER Diagram of Current Database");
  w->close_palette();
}

TEST_F(WorkspaceServices, TheBackupOpenerIsForMysqlOnly) {
  open("QUARN_TEST_PG_URL", "Orders");
  const size_t tabs = c().tabs.size();
  w->show_backup_view("quarn_test", std::string("orders"));
  EXPECT_EQ(c().tabs.size(), tabs);
  EXPECT_TRUE(toasts(window.get())
                  .contains("Backup & restore run through MySQL Shell: MySQL only for now "
                            "(PostgreSQL isn't supported yet)."));
  open("QUARN_TEST_MYSQL_URL", "Shop");
  const size_t before = c().tabs.size();
  w->show_backup_view("quarn_test", std::string("orders"));
  ASSERT_EQ(c().tabs.size(), before + 1);
  auto* view = qobject_cast<quarn::backup::BackupView*>(c().tabs.back().view.data());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->tab(), 0);
  EXPECT_EQ(view->source_connection(), c().config.id);
  EXPECT_EQ(view->source_table(), "orders");
  w->open_backup_view(2);
  EXPECT_EQ(c().tabs.size(), before + 1);
  EXPECT_EQ(view->tab(), 2);
}

TEST_F(WorkspaceServices, WholeTableExport) {
  open("QUARN_TEST_PG_URL", "Orders");
  w->open_table_export(c().database, "nosuch");
  QString seen;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QString& t : toasts(window.get())) {
          if (t.startsWith("Couldn't read nosuch: ")) seen = t;
        }
        return !seen.isEmpty();
      },
      20000));
  EXPECT_TRUE(seen.contains("nosuch")) << seen.toStdString();
  EXPECT_GT(seen.size(), QString("Couldn't read nosuch: ").size());
  // A schema and a table quoted apart; at most 200 rows in the preview.
  w->open_table_export(c().database, "pg_catalog.pg_attribute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->modal_state().has_value(); }, 20000));
  auto* dialog = qobject_cast<quarn::grid::export_dialog::ExportDialog*>(
      w->modal_state()->request.view.data());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->row_order().size(), 200u);
  EXPECT_EQ(dialog->row_order()[199], 199u);
  w->close_modal();
}

// The benchmark tab runs its statement, hands the grid's frames to the
// benchmark runner, writes one line to "bench.jsonl" and shows the record.
TEST_F(WorkspaceServices, BenchmarkTabWritesItsRecordAndShowsIt) {
  open("QUARN_TEST_MYSQL_URL", "Bench");
  std::error_code ec;
  std::filesystem::remove(core::bench_log_path(), ec);
  w->open_select_tab("information_schema.COLLATIONS", 100);
  ASSERT_TRUE(w->benchmark().has_value());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return w->modal_state().has_value() &&
               w->modal_state()->request.kind == ModalKind::BenchmarkResults;
      },
      60000));
  const std::string record = quarn::grid::bench_result_json(w->modal_state()->request.bench);
  EXPECT_NE(record.find("\"table\":\"information_schema.COLLATIONS\""), std::string::npos)
      << record;
  EXPECT_NE(record.find("\"rows\":100,"), std::string::npos) << record;
  EXPECT_FALSE(w->benchmark().has_value());
  std::ifstream in(core::bench_log_path());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 1);
  w->close_modal();
}

// Refresh re-runs the tab's last statements: at once when all of them
// read, after a question otherwise.
TEST_F(WorkspaceServices, RefreshOfAWriteAsksFirst) {
  open("QUARN_TEST_PG_URL", "Orders", core::Environment::Production);
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs[0].view.data());
  const auto run = [&](const std::string& sql) {
    tab->editor()->setText(QString::fromStdString(sql));
    // What the tab records as it starts a run.
    quarn::saved::record_tab_statements(tab, {sql});
    const auto previous = tab->current_run();
    tab->run_all();
    // A write on production asks first; the person says yes.
    QTest::qWait(100);
    if (w->modal_state().has_value()) w->confirm_modal();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return tab->current_run() && tab->current_run() != previous &&
                 tab->current_run()->is_done();
        },
        20000));
    tab->editor()->setFocus();
  };
  run("SELECT 4242");
  auto before = tab->current_run();
  w->refresh_active_tab();
  EXPECT_FALSE(w->modal_state().has_value());
  // The tab runs them again itself, so the results show in the tab.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return tab->current_run() && tab->current_run() != before && tab->current_run()->is_done();
      },
      20000));
  EXPECT_FALSE(w->modal_state().has_value());
  EXPECT_GE(core::history_search(*core::query_history(), std::nullopt, "4242", 10).size(), 2u);

  run("DELETE FROM pg_temp.zz WHERE x = 1");
  before = tab->current_run();
  w->refresh_active_tab();
  // The production question, asked by the tab through the workspace's modal.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->modal_state().has_value(); }, 5000));
  EXPECT_EQ(w->modal_state()->request.kind, ModalKind::Confirm);
  EXPECT_TRUE(w->modal_state()->request.danger);
  EXPECT_NE(
      (w->modal_state()->request.title + w->modal_state()->request.message).find("Production"),
      std::string::npos)
      << w->modal_state()->request.title << " / " << w->modal_state()->request.message;
  w->close_modal();
  QTest::qWait(200);
  EXPECT_EQ(tab->current_run(), before);
  // With the focus on the workspace itself, Refresh reads the columns again
  // (a new cache entry) and reloads the objects.
  const auto cached = core::session::schema_cache_get(*c().session, c().database);
  w->setFocus();
  w->refresh_active_tab();
  EXPECT_FALSE(w->modal_state().has_value());
  EXPECT_TRUE(c().objects_loading);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return core::session::schema_cache_get(*c().session, c().database) != cached; },
      20000));
}

// The grid step "confirm" answers a question, but never one asked on a
// production connection.
TEST_F(WorkspaceServices, TheConfirmStepNeverConfirmsOnProduction) {
  for (const auto env : {core::Environment::Production, core::Environment::Local}) {
    open("QUARN_TEST_PG_URL", "Orders", env);
    auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs[0].view.data());
    auto* grid = new quarn::grid::DataGrid(quarn::grid::GridMode::Query, tab);
    grid->show();
    bool confirmed = false;
    w->open_modal(ModalRequest::confirm("Run on Production?", "DELETE", "Run Anyway",
                                        [&] { confirmed = true; }));
    w->run_grid_step("confirm");
    EXPECT_EQ(confirmed, env != core::Environment::Production);
    w->close_modal();
    // A step without a grid does nothing.
    delete grid;
    w->open_modal(ModalRequest::confirm("Drop?", "DROP", "Drop", [&] { confirmed = true; }));
    confirmed = false;
    w->run_grid_step("confirm");
    EXPECT_FALSE(confirmed);
    w->close_modal();
  }
}

// The benchmark form opens a one-line "Benchmark" tab without a row cap.
TEST_F(WorkspaceServices, TheBenchmarkFormOpensItsTab) {
  open("QUARN_TEST_MYSQL_URL", "Shop");
  const std::string db = c().database;
  w->run_palette_command(quarn::app::PaletteCommand::RunBenchmark);
  ASSERT_TRUE(w->modal_state().has_value());
  ASSERT_EQ(w->modal_state()->request.kind, ModalKind::BenchmarkForm);
  auto* table = w->modal_layer()->content()->findChild<QLineEdit*>("m-bench-table");
  auto* rows = w->modal_layer()->content()->findChild<QLineEdit*>("m-bench-rows");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->text(), "1000000");
  table->setText("nosuch_bench");
  rows->setText("2,000_000");
  w->confirm_modal();
  EXPECT_FALSE(w->modal_state().has_value());
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs.back().view.data());
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->title(), "Benchmark");
  EXPECT_EQ(tab->sql(), "SELECT * FROM `" + db + "`.`nosuch_bench` LIMIT 2000000");
  EXPECT_EQ(tab->row_cap, 0u);
  EXPECT_FALSE(tab->row_limit.has_value());
  EXPECT_TRUE(w->show_perf_hud());
  ASSERT_TRUE(w->benchmark().has_value());
  EXPECT_EQ(w->benchmark()->label, db + ".nosuch_bench");
  // A name with two dots splits at the first.
  w->open_select_tab("a.b.c", 10);
  tab = qobject_cast<quarn::query::QueryTab*>(c().tabs.back().view.data());
  EXPECT_EQ(tab->sql(), "SELECT * FROM `a`.`b.c` LIMIT 10");
  EXPECT_EQ(w->benchmark()->label, "a.b.c");
  // A quoted database part may hold a dot; a table known by its parts is
  // benchmarked as it is, its label readable as typed text again.
  w->open_select_tab("`my.db`.`x``y.z`", 10);
  tab = qobject_cast<quarn::query::QueryTab*>(c().tabs.back().view.data());
  EXPECT_EQ(tab->sql(), "SELECT * FROM `my.db`.`x``y.z` LIMIT 10");
  EXPECT_EQ(w->benchmark()->label, "`my.db`.x`y.z");
  w->open_select_tab(core::TableRef{db, "", "my.t"}, 5);
  tab = qobject_cast<quarn::query::QueryTab*>(c().tabs.back().view.data());
  EXPECT_EQ(tab->sql(), "SELECT * FROM `" + db + "`.`my.t` LIMIT 5");
  EXPECT_EQ(w->benchmark()->label, db + ".my.t");
  settle_tabs();
  for (auto& t : c().tabs) {
    if (auto* q = qobject_cast<quarn::query::QueryTab*>(t.view.data())) {
      ASSERT_TRUE(
          QTest::qWaitFor([q] { return !q->current_run() || q->current_run()->is_done(); }, 20000));
    }
  }
}

TEST_F(WorkspaceServices, ATabsStatementsAreRecorded) {
  open("QUARN_TEST_PG_URL", "Orders");
  auto* tab = qobject_cast<quarn::query::QueryTab*>(c().tabs[0].view.data());
  quarn::saved::record_tab_statements(tab, {"  SELECT 1; ", "SELECT 1", " ; ", "DELETE FROM t;;"});
  quarn::saved::record_tab_statements(tab, {"SELECT 2"});
  const auto& registry = quarn::saved::open_tabs_registry();
  auto entry = std::find_if(registry.begin(), registry.end(),
                            [&](const auto& e) { return e.tab_id == tab; });
  ASSERT_NE(entry, registry.end());
  EXPECT_EQ(entry->statements, (std::vector<std::string>{"SELECT 1", "DELETE FROM t", "SELECT 2"}));
  EXPECT_EQ(quarn::saved::last_run_statements(tab), (std::vector<std::string>{"SELECT 2"}));
  // A tab without an entry records nothing.
  quarn::saved::record_tab_statements(nullptr, {"SELECT 3"});
  EXPECT_EQ(quarn::saved::last_run_statements(nullptr), std::nullopt);
}

// The automation of a failed development connection never runs on a
// connection opened by hand afterwards.
TEST(WorkspaceDevAutomation, AFailedDevConnectDisarmsIt) {
  quarn::test::TempDataDir data;
  ::setenv("QUARN_DEV_URL", "postgres://nobody@127.0.0.1:1/nothing", 1);
  ::setenv("QUARN_DEV_SQL", "SELECT 777001", 1);
  ::setenv("QUARN_NO_SCHEDULER", "1", 1);
  auto window = quarn::app::run_app(std::chrono::steady_clock::now());
  Workspace* w = window->workspace();
  ::unsetenv("QUARN_DEV_URL");
  EXPECT_TRUE(w->dev_automation_pending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connecting(); }, 20000));
  EXPECT_FALSE(w->dev_automation_pending());
  auto url = from_env("QUARN_TEST_PG_URL");
  w->connect(url.config, url.password);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connections().empty(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connections()[0].objects_loading; }, 20000));
  auto* tab = qobject_cast<quarn::query::QueryTab*>(w->connections()[0].tabs[0].view.data());
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->session() || tab->session_error(); }, 20000));
  QTest::qWait(300);
  EXPECT_EQ(tab->sql(), "");
  EXPECT_FALSE(tab->current_run());
  for (const auto& h : core::history_search(*core::query_history(), std::nullopt, "777001", 10)) {
    ADD_FAILURE() << "ran: " << h.sql;
  }
  ::unsetenv("QUARN_DEV_SQL");
  while (!w->connections().empty()) w->disconnect(0);
  window.reset();
  quarn::saved::reset_open_tabs_store();
}

// The development connection's settings and the post-connect backup hook.
TEST(WorkspaceDevHooks, TheDevConnectionAndTheBackupHook) {
  quarn::test::TempDataDir data;
  const char* mysql = std::getenv("QUARN_TEST_MYSQL_URL");
  ASSERT_NE(mysql, nullptr);
  ::setenv("QUARN_NO_SCHEDULER", "", 1);
  ::setenv("QUARN_DEV_URL", mysql, 1);
  ::unsetenv("QUARN_DEV_NAME");
  ::setenv("QUARN_DEV_ENV", "Production", 1);
  ::setenv("QUARN_DEV_READONLY", "1", 1);
  ::setenv("QUARN_DEV_BACKUP", "history", 1);
  auto window = quarn::app::run_app(std::chrono::steady_clock::now());
  Workspace* w = window->workspace();
  for (const char* v : {"QUARN_DEV_URL", "QUARN_DEV_ENV", "QUARN_DEV_READONLY"}) ::unsetenv(v);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connections().empty(); }, 20000));
  const OpenConnection& c = w->connections()[0];
  EXPECT_EQ(c.config.name, "Sandbox");
  // "Production" with a capital is not a name the hook knows.
  EXPECT_EQ(c.config.environment, core::Environment::Local);
  EXPECT_TRUE(c.config.read_only);
  EXPECT_FALSE(c.config.save_password);
  // The backup view on its History tab, after the query tab.
  ASSERT_EQ(c.tabs.size(), 2u);
  EXPECT_TRUE(quarn::app::is_query_tab(c.tabs[0].tab_view()));
  auto* backup = qobject_cast<quarn::backup::BackupView*>(c.tabs[1].view.data());
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->tab(), 2);
  // On PostgreSQL the hook opens nothing and says nothing.
  auto pg = from_env("QUARN_TEST_PG_URL");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->connecting(); }, 20000));
  w->connect(pg.config, pg.password);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->connections().size() == 2; }, 20000));
  EXPECT_EQ(w->connections()[1].tabs.size(), 1u);
  EXPECT_FALSE(toasts(window.get()).join(" ").contains("MySQL only"));
  ::unsetenv("QUARN_DEV_BACKUP");
  for (auto& conn : w->connections()) {
    for (auto& t : conn.tabs) {
      if (auto* q = qobject_cast<quarn::query::QueryTab*>(t.view.data())) {
        ASSERT_TRUE(QTest::qWaitFor([q] { return q->session() || q->session_error(); }, 20000));
      }
    }
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::none_of(w->connections().begin(), w->connections().end(),
                            [](const OpenConnection& c) { return c.objects_loading; });
      },
      20000));
  while (!w->connections().empty()) w->disconnect(0);
  window.reset();
  quarn::saved::reset_open_tabs_store();
}

// Without a dev URL, the form hook opens the connection form.
TEST(WorkspaceDevHooks, TheFormHook) {
  quarn::test::TempDataDir data;
  ::setenv("QUARN_NO_SCHEDULER", "1", 1);
  ::unsetenv("QUARN_DEV_URL");
  ::setenv("QUARN_DEV_FORM", "1", 1);
  auto window = quarn::app::run_app(std::chrono::steady_clock::now());
  ::unsetenv("QUARN_DEV_FORM");
  auto* form = window->workspace()->welcome()->findChild<QWidget*>("form");
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  window.reset();
}

}  // namespace

namespace {

TEST(WorkspaceBackupChoices, MysqlOnlyWithTheViewsOwnConnectionFirst) {
  quarn::test::TempDataDir data;
  auto store = core::load_connection_store();
  core::wait_until_read(*store);
  const auto make = [](std::string id, core::Driver d) {
    core::ConnectionConfig c;
    c.id = std::move(id);
    c.driver = d;
    return c;
  };
  store->set_connections({make("a", core::Driver::MySQL), make("b", core::Driver::Postgres),
                          make("c", core::Driver::MySQL), make("d", core::Driver::SqlServer)});
  const auto ids = [](const std::vector<core::ConnectionConfig>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(quarn::backup::backup_connection_choices(*store, std::nullopt)),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(quarn::backup::backup_connection_choices(*store, make("u", core::Driver::MySQL))),
            (std::vector<std::string>{"u", "a", "c"}));
  // A saved one is not repeated; a PostgreSQL session is never a choice.
  EXPECT_EQ(ids(quarn::backup::backup_connection_choices(*store, make("c", core::Driver::MySQL))),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(
      ids(quarn::backup::backup_connection_choices(*store, make("p", core::Driver::Postgres))),
      (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(quarn::backup::find_connection_by_id(*store, std::nullopt, std::string("b")));
  EXPECT_FALSE(quarn::backup::find_connection_by_id(*store, std::nullopt, std::nullopt));
  EXPECT_EQ(quarn::backup::find_connection_by_id(*store, std::nullopt, std::string("c"))->id, "c");
}

}  // namespace
