// The join builder over a PostgreSQL database of 2,000 tables of 10 columns
// joined by foreign keys, in one run (QUARN_TEST_PG_URL, scripts/test-servers
// start). Goals: opening the builder until its tables show within 1.2x of the
// catalog read alone; a key typed in the table pick list (filter and
// repaint) within 1.5x of the same key over 20 tables.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/dialogs/join_builder.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;
namespace session = core::session;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

session::SessionCorePtr connect(const core::ParsedUrl& url) {
  auto core = session::connect_and_read_server_info(url.config, url.password,
                                                    std::make_shared<core::HistoryStore>());
  if (!core) {
    std::fprintf(stderr, "connect: %s\n", core.error().text.c_str());
    std::exit(2);
  }
  return *core;
}

void run(const session::SessionCorePtr& core, const std::string& db, const std::string& sql) {
  auto r = session::session_conn_for_database(*core, db, sql);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), r.error().text.c_str());
    std::exit(2);
  }
}

// Tables t0..t(n-1), each with an id and nine more columns; every table
// after the first references the one before it.
void make_tables(const session::SessionCorePtr& core, const std::string& db, size_t n) {
  std::string sql;
  for (size_t i = 0; i < n; ++i) {
    sql += "CREATE TABLE t" + std::to_string(i) + " (id int PRIMARY KEY";
    if (i > 0)
      sql += ", t" + std::to_string(i - 1) + "_id int REFERENCES t" + std::to_string(i - 1);
    for (int c = i > 0 ? 2 : 1; c < 10; ++c) sql += ", c" + std::to_string(c) + " text";
    sql += ");";
    if (i % 200 == 199 || i + 1 == n) {
      run(core, db, "BEGIN;" + sql + "COMMIT;");
      sql.clear();
    }
  }
}

// Opens a builder on the database and waits until its tables are read and
// drawn; the time it took.
double open_builder(const session::SessionCorePtr& core, const std::string& db,
                    std::unique_ptr<join_builder::JoinBuilder>& out) {
  const auto t = Clock::now();
  out = std::make_unique<join_builder::JoinBuilder>(core, db, std::nullopt, std::nullopt,
                                                    std::nullopt, nullptr);
  out->resize(1120, 720);
  out->show();
  while (!out->model().schema && !out->model().load_error) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  QApplication::processEvents();
  return ms_since(t);
}

// The median time of a key typed into the base table's pick list: the new
// search text, the list filtered and its rows in view made and painted.
double key_ms(join_builder::JoinBuilder& b) {
  auto* trigger = b.findChild<QAbstractButton*>("jb-base-btn");
  if (trigger == nullptr) return -1;
  trigger->click();
  QApplication::processEvents();
  auto* search = b.findChild<QLineEdit*>("jb-search");
  auto* popup = b.findChild<QWidget*>("pick-popover");
  if (search == nullptr || popup == nullptr) return -1;
  const std::string typed = "t1_id";
  std::vector<double> times;
  for (int round = 0; round < 20; ++round) {
    for (size_t k = 0; k <= typed.size(); ++k) {
      const auto t = Clock::now();
      search->setText(QString::fromStdString(typed.substr(0, k)));
      popup->repaint();
      for (QWidget* w : popup->findChildren<QWidget*>()) {
        if (w->isVisible()) w->repaint();
      }
      times.push_back(ms_since(t));
    }
  }
  popup->hide();
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  const char* url_text = std::getenv("QUARN_TEST_PG_URL");
  if (url_text == nullptr || *url_text == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 2;
  }
  auto url = core::parse_connection_url(url_text);
  if (!url) {
    std::fprintf(stderr, "%s\n", url.error().c_str());
    return 2;
  }
  QApplication app(argc, argv);
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));

  const auto admin = connect(*url);
  const std::string big = "quarn_bench_join_big", small = "quarn_bench_join_small";
  for (const auto& db : {big, small}) {
    run(admin, "", "DROP DATABASE IF EXISTS " + db);
    run(admin, "", "CREATE DATABASE " + db);
  }
  make_tables(admin, big, 2000);
  make_tables(admin, small, 20);

  bench::Verdicts goals;
  {
    // The builder on a core of its own, whose catalog cache is empty, and
    // the catalog read alone on another: seven rounds, the side that goes
    // first alternated, so that neither always meets the server's caches
    // cold. Medians.
    const auto core = connect(*url);
    std::unique_ptr<join_builder::JoinBuilder> b;
    std::vector<double> opens, alones;
    for (int round = 0; round < 7; ++round) {
      auto read_alone = [&] {
        const auto other = connect(*url);
        const auto t = Clock::now();
        auto read = session::load_table_columns_and_keys(*other, big, true);
        alones.push_back(ms_since(t));
        session::close_session(*other);
        return static_cast<bool>(read);
      };
      auto open_once = [&] {
        if (round == 0) {
          opens.push_back(open_builder(core, big, b));
          return;
        }
        const auto fresh = connect(*url);
        std::unique_ptr<join_builder::JoinBuilder> again;
        opens.push_back(open_builder(fresh, big, again));
        again.reset();
        session::close_session(*fresh);
      };
      bool read_ok = true;
      if (round % 2 == 0) {
        open_once();
        read_ok = read_alone();
      } else {
        read_ok = read_alone();
        open_once();
      }
      if (!read_ok || !b->model().schema) {
        std::fprintf(stderr, "the catalog could not be read\n");
        return 2;
      }
    }
    std::sort(opens.begin(), opens.end());
    std::sort(alones.begin(), alones.end());
    const double open = opens[opens.size() / 2], alone = alones[alones.size() / 2];
    std::printf("open to ready %.1f ms, the catalog read alone %.1f ms (medians of 7)\n", open,
                alone);
    goals.at_most("open to ready over 2,000 tables, to the catalog read alone", open / alone, 1.2);

    std::unique_ptr<join_builder::JoinBuilder> s;
    open_builder(core, small, s);
    const double key_big = key_ms(*b);
    const double key_small = key_ms(*s);
    if (key_big < 0 || key_small <= 0) {
      std::fprintf(stderr, "the pick list was not found\n");
      return 2;
    }
    std::printf("a key in the table list: %.3f ms over 2,000 tables, %.3f ms over 20\n", key_big,
                key_small);
    goals.at_most("a key in the table pick list over 2,000 tables, to 20 tables",
                  key_big / key_small, 1.5);
    b.reset();
    s.reset();
    session::close_session(*core);
  }
  for (const auto& db : {big, small})
    run(admin, "", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  session::close_session(*admin);
  return goals.status();
}
