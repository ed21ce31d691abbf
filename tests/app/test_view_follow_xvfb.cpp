// The sidebar and the rail follow the view shown: as a person moves between
// a query tab, a table tab, a diagram, a table's designer, the server tab,
// the backups view and a query opened on a table, the schema tree selects the object the shown
// view is about (none for a view about none) and the rail marks the shown
// view's button. The real program under Xvfb on a scratch database of the
// MariaDB test server, a picture per theme.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <string>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

const char* const kHelpers = R"SH(
fail() { shot "view-follow-failed-$1"; widgets; cp "$P/widgets" "$T/failed" 2>/dev/null; kill $pid; exit $1; }
keep() { widgets && cp "$P/widgets" "$T/$1"; }
wait_text() {
  for i in $(seq 1 150); do widget "$1" | cut -f7- | grep -q -- "$2" && return 0; sleep 0.1; done
  return 1
}
click_row() {
  yy=$(row_y "$1") || return 1
  x=$(widget tree | cut -f2)
  xdotool mousemove $((x + 70)) "$yy" click --repeat "${2:-1}" --delay 60 "${3:-1}"
}
# The tab whose chip reads TEXT becomes the shown one.
show_tab() {
  n=$(widgets; grep -P "^tab-[0-9]+\t.*\t\Q$1\E$" "$P/widgets" | head -1 | cut -f1)
  [ -n "$n" ] || return 1
  click_widget "$n"
  sleep 0.6
}
# A row's menu entry, the menu opened with a right click.
row_entry() {
  click_row "$1" 1 3 || return 1
  entry_click "$2"
}
start
win 'Quarn — Follow' || fail 90
wait_text tree 'obj-orders:' || fail 91
sleep 0.5
keep query
click_row obj-orders 2 || fail 92
wait_text tree 'obj-orders:orders:[^|]*:selected' || fail 93
sleep 0.6
keep table
shot "view-follow-table-$THEME"
show_tab 'Query 1' || fail 94
keep query-again
show_tab orders || fail 95
keep table-again
row_entry obj-customers 'Show in Diagram' || fail 96
wait_widget erd-canvas || wait_widget erd-designer || true
sleep 1
keep diagram
shot "view-follow-diagram-$THEME"
row_entry obj-customers 'Open Structure' || fail 100
sleep 1.5
keep designer
click_widget rail-server
sleep 1.5
keep server
row_entry obj-orders 'Back Up Table…' || fail 97
sleep 1.5
keep backup
shot "view-follow-backup-$THEME"
row_entry obj-customers 'New Query Here' || fail 98
sleep 1
keep query-here
show_tab orders || fail 99
keep table-last
quit
)SH";

class ViewFollowXvfb : public quarn_test::XvfbApp {
 protected:
  // The tree's selected object ("" for none) and the rail's checked buttons.
  struct Shown {
    QString selected;
    QStringList rail;
  };
  Shown shown(const QString& name) const {
    Shown s;
    const auto d = dump(name);
    const QStringList rows = d.value("tree").text.split('|');
    for (const QString& row : rows) {
      if (row.endsWith(":selected")) s.selected = row.section(':', 1, 1);
    }
    for (auto it = d.begin(); it != d.end(); ++it) {
      if (it.key().startsWith("rail-") && it.value().text == "on") s.rail << it.key();
    }
    s.rail.sort();
    return s;
  }
};

TEST_F(ViewFollowXvfb, TheTreeAndTheRailFollowTheShownView) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20))");
  db.run(
      "CREATE TABLE orders (id INT PRIMARY KEY, customer INT, "
      "FOREIGN KEY (customer) REFERENCES customers (id))");
  struct Step {
    const char* dump;
    const char* selected;
    QStringList rail;
  };
  const QStringList explorer{"rail-explorer"};
  const Step steps[] = {
      {"query", "", explorer},
      {"table", "orders", explorer},
      {"query-again", "", explorer},
      {"table-again", "orders", explorer},
      {"diagram", "customers", {"rail-diagram", "rail-explorer"}},
      {"designer", "customers", explorer},
      {"server", "", {"rail-explorer", "rail-server"}},
      {"backup", "orders", {"rail-backup", "rail-explorer"}},
      {"query-here", "customers", explorer},
      {"table-last", "orders", explorer},
  };
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(run(kHelpers, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                             "QUARN_DEV_NAME=Follow", QString("QUARN_DEV_TABS_KEY=follow-") + theme,
                             QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 4000);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.dump);
      const Shown s = shown(step.dump);
      EXPECT_EQ(s.selected.toStdString(), step.selected)
          << dump(step.dump).value("tree").text.toStdString();
      EXPECT_EQ(s.rail.join(' ').toStdString(), step.rail.join(' ').toStdString());
    }
  }
}

}  // namespace
