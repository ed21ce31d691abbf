// What a query tab shows of a result's table, as a person meets it in the
// real program under Xvfb on the test servers: the enum and set cells of an
// editable MariaDB result open their pick lists and the long-value editor
// names the column's type; a commit to a table without transactions says so
// in the question's body; a plan reads in the monospace font; a capped
// statement's error reads as the statement was typed. Screenshots, dark and
// light, are kept as artefacts.
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <algorithm>
#include <string>

#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

using quarn::test::run_sql;
using quarn_test::env_or_empty;

const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
fail() { shot "query-looks-failed-$1"; widgets; cp "$P/widgets" "$T/failed" 2>/dev/null; kill $pid; exit $1; }
keep() { widgets && cp "$P/widgets" "$T/$1"; }
editable() {
  for i in $(seq 1 150); do text_of pill | grep -q '^editable' && return 0; sleep 0.1; done
  return 1
}
# The first row's first cell.
first_cell() {
  line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 60)) $((y + 42)) click 1
  sleep 0.3
}
)SH";

class QueryLooksXvfb : public quarn_test::XvfbApp {
 protected:
  static QString text_in(const QString& dump, const QString& name) {
    const QRegularExpression re("\n" + QRegularExpression::escape(name) + "\t[^\n]*\t([^\n]*)\n");
    const auto m = re.match("\n" + dump);
    return m.hasMatch() ? m.captured(1) : QString("<none>");
  }
};

// The key check hands the grid the catalog's columns: Enter on an ENUM cell
// opens the list of its members, on a SET cell the checks of its members,
// and Shift+Enter's long-value editor names the column's real type.
TEST_F(QueryLooksXvfb, EnumAndSetCellsOpenTheirListsAndTheValueEditorNamesTheType) {
  const std::string url = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS looks_kinds",
                          "CREATE TABLE looks_kinds (id int PRIMARY KEY, mood "
                          "enum('calm','happy','odd') NOT NULL, tags set('red','green','blue'))",
                          "INSERT INTO looks_kinds VALUES (1, 'happy', 'red,blue'), (2, 'calm', "
                          "NULL)"}),
            "");
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Kinds' || fail 90
wait_widget data-grid || fail 91
editable || fail 92
first_cell
xdotool key Right Return
wait_widget enum-pick || fail 93
sleep 0.4
keep enum
shot "query-enum-list-$THEME"
xdotool key Escape
sleep 0.3
xdotool key Right Return
wait_widget set-pick || fail 94
sleep 0.3
keep set
xdotool key Escape
sleep 0.3
xdotool key shift+Return
wait_widget ve-title || fail 95
keep value
xdotool key Escape
sleep 0.3
xdotool key Left
xdotool key shift+Return
wait_widget ve-title || fail 96
keep value-enum
xdotool key Escape
sleep 0.3
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    for (const char* f : {"enum", "set", "value", "value-enum"}) QFile::remove(dir_.filePath(f));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Kinds",
                           QString("QUARN_DEV_TABS_KEY=kinds-") + theme,
                           "QUARN_DEV_SQL=SELECT id, mood, tags FROM looks_kinds ORDER BY id",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    // One row per member, and no more.
    const auto rows = dump("enum");
    EXPECT_TRUE(rows.contains("enum0") && rows.contains("enum2") && !rows.contains("enum3"));
    const auto checks = dump("set");
    EXPECT_TRUE(checks.contains("set0") && checks.contains("set2") && !checks.contains("set3"));
    EXPECT_EQ(text_in(read("value"), "ve-title"), "tags · set('red','green','blue')");
    EXPECT_EQ(text_in(read("value-enum"), "ve-title"), "mood · enum('calm','happy','odd')");
    EXPECT_EQ(read("status").trimmed(), "0");
  }
  (void)run_sql(url, {"DROP TABLE IF EXISTS looks_kinds"});
}

// Two staged edits of a MyISAM table: the commit question says in its
// body, whole, that the table has no transactions.
TEST_F(QueryLooksXvfb, TheNoTransactionsWarningIsInTheCommitQuestionsBody) {
  const std::string url = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS looks_myisam",
                          "CREATE TABLE looks_myisam (id int PRIMARY KEY, n int) ENGINE=MyISAM",
                          "INSERT INTO looks_myisam VALUES (1, 1), (2, 2)"}),
            "");
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Plain' || fail 90
wait_widget data-grid || fail 91
editable || fail 92
first_cell
xdotool key Right
xdotool type '9'
sleep 0.3
xdotool key Return
sleep 0.3
xdotool type '8'
sleep 0.3
xdotool key Return
sleep 0.5
xdotool key ctrl+s
wait_widget m-ok || fail 93
sleep 0.4
keep question
shot "query-commit-no-transactions-$THEME"
xdotool key Escape
sleep 0.3
xdotool key ctrl+q
wait_widget m-ok || fail 94
click_widget m-ok
wait $pid; echo $? > "$T/status"
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QFile::remove(dir_.filePath("question"));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Plain",
                           QString("QUARN_DEV_TABS_KEY=plain-") + theme,
                           "QUARN_DEV_SQL=SELECT id, n FROM looks_myisam ORDER BY id",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    const QString question = read("question");
    QString body;
    for (const QString& line : question.split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() >= 7 && f[0].startsWith("confirm-body-line-")) body += f.mid(6).join('\t');
    }
    EXPECT_TRUE(body.contains("MyISAM, which has no transactions")) << body.toStdString();
    EXPECT_FALSE(text_in(question, "m-title").contains("transactio"))
        << text_in(question, "m-title").toStdString();
    EXPECT_EQ(read("status").trimmed(), "0");
  }
  (void)run_sql(url, {"DROP TABLE IF EXISTS looks_myisam"});
}

// EXPLAIN on PostgreSQL: the plan view, in a picture per theme.
TEST_F(QueryLooksXvfb, ThePlanView) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Plan' || fail 90
wait_widget plan || fail 91
sleep 0.6
xdotool mousemove 1590 500
keep plan
shot "query-plan-$THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Plan",
                           QString("QUARN_DEV_TABS_KEY=plan-") + theme,
                           "QUARN_DEV_SQL=EXPLAIN SELECT relname FROM pg_class WHERE relpages > 1 "
                           "ORDER BY relname",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    EXPECT_TRUE(text_in(read("plan"), "plan").contains("Sort")) << read("plan").toStdString();
    EXPECT_EQ(read("status").trimmed(), "0");
  }
}

// The inspector's value pane says what an empty editor holds, an empty
// string or a NULL; a right-to-left value is a field like any other, and the
// editor, the grid and the inspector show the line in a picture per theme.
TEST_F(QueryLooksXvfb, AnEmptyValuePaneSaysWhatItHoldsAndRightToLeftTextIsShown) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Values' || fail 90
wait_widget data-grid || fail 91
first_cell
wait_widget insp-value-empty || fail 92
keep empty
click_widget insp1 || fail 93
sleep 0.5
keep null
click_widget insp2 || fail 94
sleep 0.5
keep rtl
for i in $(seq 1 30); do [ -z "$(widget insp-value-empty)" ] && break; sleep 0.1; done
xdotool mousemove 1590 500
sleep 0.3
shot "query-rtl-$THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    for (const char* f : {"empty", "null", "rtl"}) QFile::remove(dir_.filePath(f));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Values",
                           QString("QUARN_DEV_TABS_KEY=values-") + theme,
                           QString::fromUtf8("QUARN_DEV_SQL=SELECT ''::text AS e, NULL::text AS n, "
                                             "'עברית' AS a, 2 AS b"),
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    EXPECT_EQ(text_in(read("empty"), "insp-value-empty"), "Empty string");
    EXPECT_EQ(text_in(read("null"), "insp-value-empty"), "NULL");
    const QString rtl = read("rtl");
    EXPECT_EQ(text_in(rtl, "insp-value-empty"), "<none>");
    EXPECT_EQ(text_in(rtl, "insp2-value"), QString::fromUtf8("עברית"));
    EXPECT_EQ(read("status").trimmed(), "0");
  }
}

// A failing statement run under the connection's row cap: the messages
// show it and its error as typed (a picture per theme), and the history
// file keeps it without the cap.
TEST_F(QueryLooksXvfb, ACappedStatementsErrorIsShownAsTyped) {
  const QString script = QString(kHelpers) + R"SH(
HISTORY="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
start
win 'Quarn — Capped' || fail 90
has "$HISTORY" 'WHERE id = 3 AND' || fail 91
wait_widget messages || fail 92
sleep 0.6
xdotool mousemove 1590 500
sleep 0.3
shot "query-capped-error-$SERVER-$THEME"
cp "$HISTORY" "$T/history"
quit
)SH";
  struct Server {
    const char* env;
    const char* name;
    const char* error;  // what the server says of the statement as typed
  };
  const Server servers[] = {
      {"QUARN_TEST_PG_URL", "pg", "ERROR (42601): syntax error at end of input"},
      {"QUARN_TEST_MYSQL_URL", "mariadb", "for the right syntax to use near '' at line 1"},
  };
  const std::string statement = "SELECT id FROM looks_capped WHERE id = 3 AND";
  for (const Server& server : servers) {
    const std::string url = env_or_empty(server.env);
    ASSERT_FALSE(url.empty()) << server.env << " is not set";
    ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS looks_capped",
                            "CREATE TABLE looks_capped (id int PRIMARY KEY)"}),
              "");
    for (const char* theme : {"dark", "light"}) {
      SCOPED_TRACE(std::string(server.name) + " " + theme);
      QFile::remove(dir_.filePath("history"));
      ASSERT_EQ(
          run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Capped",
                       QString("QUARN_DEV_TABS_KEY=capped-") + server.name + theme,
                       "QUARN_DEV_SQL=" + QString::fromStdString(statement),
                       QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme,
                       QString("SERVER=") + server.name}),
          0)
          << why() << read("failed").toStdString().substr(0, 3000);
      const QString history = read("history");
      EXPECT_TRUE(history.contains("\"sql\":\"" + QString::fromStdString(statement) + "\""))
          << history.toStdString();
      EXPECT_TRUE(history.contains(server.error)) << history.toStdString();
      EXPECT_FALSE(history.contains("LIMIT")) << history.toStdString();
      EXPECT_EQ(read("status").trimmed(), "0");
    }
    (void)run_sql(url, {"DROP TABLE IF EXISTS looks_capped"});
  }
}

// Statements that give passwords, run in a query tab: the messages show
// them and the server's error that repeats one with "password=***" (a
// picture per theme), and neither the history nor what the program wrote
// to standard error holds the password.
TEST_F(QueryLooksXvfb, PasswordsAreNotEchoedInTheMessages) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
HISTORY="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
start
win 'Quarn — Secrets' || fail 90
has "$HISTORY" 'host=h user=u' || fail 91
wait_widget messages-error-dot || fail 92
# The Messages segment, left of its error dot.
line=$(widget messages-error-dot)
xdotool mousemove $(($(echo "$line" | cut -f2) - 30)) $(($(echo "$line" | cut -f3) + 3)) click 1
wait_widget messages || fail 93
sleep 0.6
xdotool mousemove 1590 500
sleep 0.3
"$QUARN_X11_SHOT" "$T/messages.png"
shot "query-messages-redacted-$THEME"
cp "$HISTORY" "$T/history"
quit
)SH";
  // The run stops at the failing one, the last.
  const QString sql =
      "SELECT 'postgresql://h/db?user=u&password=sekrit' AS url;\n"
      "SELECT 'host=h user=u password=sekrit'::int;";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QFile::remove(dir_.filePath("history"));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Secrets",
                           QString("QUARN_DEV_TABS_KEY=secrets-") + theme, "QUARN_DEV_SQL=" + sql,
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    const QString history = read("history");
    EXPECT_TRUE(
        history.contains("invalid input syntax for type integer: \\\"host=h user=u "
                         "password=***\\\""))
        << history.toStdString();
    EXPECT_FALSE(history.contains("sekrit")) << history.toStdString();
    EXPECT_FALSE(read("err").contains("sekrit")) << read("err").toStdString();
    EXPECT_EQ(read("status").trimmed(), "0");
  }
}

// A result of 1,600 columns (near the most PostgreSQL gives): the footer's
// count and time stay whole while
// the read-only note, which names every column, gives way with an ellipsis
// (a picture per theme).
TEST_F(QueryLooksXvfb, TheFooterKeepsItsCountWholeBesideALongNote) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Wide' || fail 90
wait_widget pill || fail 91
gone running || fail 92
sleep 0.6
xdotool mousemove 1590 500
sleep 0.3
probe_ask check || fail 93
cp "$P/check" "$T/check"
shot "query-footer-wide-$THEME"
quit
)SH";
  QStringList columns;
  for (int i = 1; i <= 1600; ++i) columns << QString("%1 AS column_%1").arg(i);
  const QString sql = "SELECT " + columns.join(", ");
  // The box and the width its text needs of the footer's text `name`.
  const auto text_box = [](const QString& check, const QString& name) -> std::pair<int, int> {
    for (const QString& line : check.split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() >= 8 && f[0] == "@text" && f[1].endsWith("#" + name)) {
        return {f[4].toInt(), f[6].section('x', 0, 0).toInt()};
      }
    }
    return {-1, -1};
  };
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QFile::remove(dir_.filePath("check"));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Wide",
                           QString("QUARN_DEV_TABS_KEY=wide-") + theme, "QUARN_DEV_SQL=" + sql,
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000)
        << read("err").toStdString().substr(0, 3000);
    const QString check = read("check");
    const auto [status_width, status_needs] = text_box(check, "status");
    const auto [pill_width, pill_needs] = text_box(check, "pill");
    ASSERT_GT(status_needs, 0) << check.toStdString().substr(0, 3000);
    ASSERT_GT(pill_needs, 0) << check.toStdString().substr(0, 3000);
    EXPECT_GE(status_width, status_needs);
    EXPECT_LT(pill_width, pill_needs);
    EXPECT_GT(pill_width, 40);
    EXPECT_EQ(read("status").trimmed(), "0");
  }
}

// A script's result strip widens with each result that comes while it runs,
// and only the width it gains is painted then: the strip as it stands after
// the run is the strip drawn anew from nothing (the window resized), button
// for button, in both themes.
TEST_F(QueryLooksXvfb, TheResultStripAsItGrewIsTheStripDrawnAnew) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Strip' || fail 90
wait_widget rtab-0 || fail 91
gone running || fail 92
sleep 0.6
xdotool mousemove 1590 500
sleep 0.3
keep grown
"$QUARN_X11_SHOT" "$T/grown.png"
shot "query-strip-grown-$THEME"
w=$(xdotool search --onlyvisible --name 'Quarn — Strip' | head -1)
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool windowsize --sync "$w" $((WIDTH - 40)) "$HEIGHT"
sleep 0.8
keep drawn
"$QUARN_X11_SHOT" "$T/drawn.png"
quit
)SH";
  // Forty results, about one a look of the tab, so the strip grows forty times.
  QString sql;
  for (int i = 1; i <= 40; ++i) sql += QString("SELECT pg_sleep(0.03) AS s%1;\n").arg(i);
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Strip",
                           QString("QUARN_DEV_TABS_KEY=strip-") + theme, "QUARN_DEV_SQL=" + sql,
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why() << read("failed").toStdString().substr(0, 3000);
    EXPECT_EQ(read("status").trimmed(), "0");
    const auto grown = dump("grown");
    const auto drawn = dump("drawn");
    ASSERT_TRUE(grown.contains("result-tabs-scroll") && drawn.contains("result-tabs-scroll"));
    ASSERT_TRUE(grown.contains("rtab-0")) << read("grown").toStdString().substr(0, 3000);
    const quarn_test::DumpedWidget a = grown["result-tabs-scroll"];
    const quarn_test::DumpedWidget b = drawn["result-tabs-scroll"];
    ASSERT_EQ(a.x, b.x);
    ASSERT_EQ(a.y, b.y);
    const QImage before = QImage(dir_.filePath("grown.png")).convertToFormat(QImage::Format_RGB32);
    const QImage after = QImage(dir_.filePath("drawn.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(before.isNull() || after.isNull());
    // The strip's left part, which both widths show.
    const QRect strip(a.x, a.y, std::min(a.w, b.w) - 8, a.h);
    ASSERT_GT(strip.width(), 300);
    int differing = 0;
    QSet<QRgb> colours;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
      for (int x = strip.left(); x <= strip.right(); ++x) {
        colours.insert(before.pixel(x, y));
        if (before.pixel(x, y) != after.pixel(x, y)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "of " << strip.width() * strip.height() << " pixels";
    // Buttons with their labels, not an empty band.
    EXPECT_GT(colours.size(), 8);
  }
}

}  // namespace
