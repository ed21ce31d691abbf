// The whole window as a person sees it at work: two connections open (the
// active one production), the sidebar tree filled, a result in the grid and
// the row inspector showing its first row, in three themes. The pictures are
// kept as artefacts; the widget tree is read back to check that every pane
// holds what it should.
#include <gtest/gtest.h>

#include <QMap>

#include "core/store.h"
#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

// Each theme's run prepares two databases and a saved connection, then hands one shell script to
// the fixture, which reports its exit code. The script is these helpers followed by the steps in
// the test body, so a helper must be defined here before a step can call it. Steps wait for
// widgets by name, and the last ones store the widget dump as "whole" before quitting. Only after
// that does the C++ side read the dump back and compare texts.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
keep() { widgets && cp "$P/widgets" "$T/$1"; }
fail() { widgets; cp "$P/widgets" "$T/failed"; shot "whole-window-failed-$1"; kill $pid; exit "$1"; }
cell() {
  line=$(widget data-grid); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 64)) $((y + 43 + 26 * $1)) click 1
}
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
)SH";

class WholeWindowXvfb : public quarn_test::XvfbApp,
                        public testing::WithParamInterface<const char*> {
 protected:
  // Maps widget name to text from a stored dump. Text starts at the seventh tab-separated field,
  // as in the script's text_of, and tabs inside it are put back by the join. If a name occurs
  // twice, the later line wins.
  QMap<QString, QString> texts(const QString& name) const {
    QMap<QString, QString> out;
    for (const QString& line : read(name).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() < 7 || f[0].startsWith('@')) continue;
      out[f[0]] = f.mid(6).join('\t');
    }
    return out;
  }
};

TEST_P(WholeWindowXvfb, TwoConnectionsAResultAndTheInspector) {
  const char* theme = GetParam();
  quarn_test::ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run(
      "CREATE TABLE orders (id integer PRIMARY KEY, customer text, total numeric(10,2), "
      "placed_at timestamptz, note jsonb)");
  // Row g has total g * 1.25, so row 1 holds 1.25 and row 400 holds 500.00; big_orders therefore
  // starts at g = 81 (101.25).
  db.run(
      "INSERT INTO orders SELECT g, 'customer ' || g, g * 1.25, timestamptz '2026-01-01' + g * "
      "interval '1 hour', jsonb_build_object('gift', g % 2 = 0) FROM generate_series(1, 400) g");
  db.run("CREATE TABLE customers (id integer PRIMARY KEY, name text)");
  db.run("CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100");
  db.run("CREATE SCHEMA sales");
  db.run("CREATE TABLE sales.regions (id integer PRIMARY KEY, name text)");
  db.run("ANALYZE");
  const std::string my = quarn_test::env_or_empty("QUARN_TEST_MYSQL_URL");
  // A missing MariaDB address fails the test; it is not skipped.
  ASSERT_FALSE(my.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  auto parsed = quarn::core::parse_connection_url(my);
  ASSERT_TRUE(parsed);
  // The MariaDB connection is saved; its password is typed at the prompt.
  parsed->config.name = "Shop (MariaDB)";
  parsed->config.color = "#22C55E";
  parsed->config.environment = quarn::core::Environment::Development;
  // The password stays in parsed and reaches the script as PW, which types it into pw-input.
  parsed->config.save_password = false;
  {
    // This has to happen before run, since the script looks for the saved entry as conn-0.
    auto file = quarn::core::load_store_file((data_dir() + "/connections.json").toStdString());
    ASSERT_TRUE(quarn::core::save_connection(*file, parsed->config));
  }
  // "Burnt Black" becomes "burnt-black", which keeps spaces out of the picture's name.
  const QString shot_name = QString(theme).toLower().replace(' ', '-');
  // Each fail code from 90 to 96 marks one step. The wait for obj-orders has none: after 150 tries
  // the script simply goes on, and the tree checks below report the gap.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Billing' || fail 90
wait_widget tab-0 || fail 91
# The second connection, from the manager.
click_widget conn-plus
wait_widget conn-0 || fail 92
line=$(widget conn-0); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 10)) click --repeat 2 1
wait_widget pw-input || fail 93
click_widget pw-input
xdotool type --delay 10 "$PW"
xdotool key Return
wait_widget conn-tab-1 || fail 94
# Back on the production connection: its result and a row in the inspector.
click_widget conn-tab-0
wait_widget data-grid || fail 95
for i in $(seq 1 150); do widget tree | grep -q 'obj-orders:' && break; sleep 0.1; done
cell 0
wait_text insp-row 'row 1' || fail 96
xdotool mousemove 5 5
sleep 0.5
keep whole
shot "whole-window-$SHOT_THEME"
quit
)SH";
  // Stops here on a non-zero code, because "whole" is written only near the script's end.
  ASSERT_EQ(run(script,
                {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()), "QUARN_DEV_NAME=Billing",
                 "QUARN_DEV_ENV=production", QString("QUARN_DEV_THEME=") + theme,
                 "QUARN_DEV_SQL=SELECT * FROM orders ORDER BY id LIMIT 200",
                 "PW=" + QString::fromStdString(parsed->password), "SHOT_THEME=" + shot_name}),
            0)
      << theme << "\n"
      << read("failed").toStdString() << why();
  // The map is const, so a widget absent from the dump reads as an empty string and fails its
  // comparison.
  const auto w = texts("whole");
  EXPECT_EQ(w["conn-tab-0"], "Billing");
  EXPECT_EQ(w["conn-tab-1"], "Shop (MariaDB)");
  EXPECT_EQ(w["status-production-text"], "PRODUCTION");
  EXPECT_TRUE(w["tree"].contains("obj-orders:orders:")) << w["tree"].toStdString();
  EXPECT_TRUE(w["tree"].contains(":sales:1")) << w["tree"].toStdString();
  EXPECT_EQ(w["insp-row"], "row 1");
  EXPECT_EQ(read("status").trimmed(), "0") << why();
}

INSTANTIATE_TEST_SUITE_P(Themes, WholeWindowXvfb, testing::Values("dark", "light", "Burnt Black"),
                         [](const auto& info) {
                           // GoogleTest allows no spaces in parameter names, so "Burnt Black"
                           // becomes "BurntBlack".
                           return QString(info.param).remove(' ').toStdString();
                         });

}  // namespace
