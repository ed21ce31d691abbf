// The row inspector as a person uses it, in the real program under Xvfb on
// the test PostgreSQL server: a click on a cell fills the panel, the copy
// button puts the editor's text on the clipboard (read back with xclip), a
// read-only result offers no NULL or Apply and ignores typing, and on an
// editable result an unchanged Apply stages nothing while a typed value
// becomes the tab's one pending change. A long value shows its start, its
// size and the way to the viewer. The inspector follows the tab shown
// and says why an Apply can't reach its cell; on a row of 2,500 columns
// only the fields in view exist, and one far down the list is scrolled to,
// edited, applied and committed. Screenshots, dark and light.
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/session/session.h"
#include "core/url.h"
#include "xvfb_app.h"

namespace {

const char* const kPretty = "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}";

// Runs statements on a test server (the URL in `url_env`) on a session of
// its own, before the program reads the catalog; the first cell of the last
// result.
std::optional<std::string> run_on(const char* url_env, const std::vector<std::string>& statements) {
  const char* url_text = std::getenv(url_env);
  EXPECT_NE(url_text, nullptr) << url_env << " is not set";
  if (url_text == nullptr) return std::nullopt;
  auto url = quarn::core::parse_connection_url(url_text);
  EXPECT_TRUE(url);
  if (!url) return std::nullopt;
  auto c = quarn::core::session::connect_and_read_server_info(url->config, url->password);
  EXPECT_TRUE(c) << c.error();
  if (!c) return std::nullopt;
  auto session = quarn::core::session::open_session(*c);
  EXPECT_TRUE(session) << session.error();
  if (!session) return std::nullopt;
  quarn::core::RunOptions options;
  options.confirmed = true;  // the DROP statement
  auto run = quarn::core::session::spawn_session_run(*session, statements, options);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto outcomes = quarn::core::outcomes_snapshot(*run);
  for (const auto& o : outcomes) {
    EXPECT_EQ(quarn::core::outcome_error(*o), std::nullopt) << o->sql.substr(0, 200);
  }
  EXPECT_EQ(outcomes.size(), statements.size());
  std::optional<std::string> first;
  if (!outcomes.empty()) first = quarn::core::outcome_cell_text(*outcomes.back(), 0, 0);
  session->reset();
  quarn::core::session::close_session(**c);
  return first;
}

void run_on_postgres(const std::vector<std::string>& statements) {
  run_on("QUARN_TEST_PG_URL", statements);
}

// The field indexes of the rows the widget dump lists ("insp12"), in order.
std::vector<int> field_rows(const QString& dump) {
  std::vector<int> out;
  static const QRegularExpression row("^insp(\\d+)\t", QRegularExpression::MultilineOption);
  for (auto it = row.globalMatch(dump); it.hasNext();) out.push_back(it.next().captured(1).toInt());
  std::sort(out.begin(), out.end());
  return out;
}

bool consecutive(const std::vector<int>& rows) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i] != rows[i - 1] + 1) return false;
  }
  return !rows.empty();
}

// Clicks the grid's cell (row, column 0) and the shell helpers the cases
// share: a widget's text, waiting for a text, the clipboard to a file.
const char* const kHelpers = R"SH(
cell() {
  line=$(widget data-grid); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 64)) $((y + 43 + 26 * $1)) click 1
}
text_of() { widget "$1" | cut -f7; }
wait_text() {
  for i in $(seq 1 100); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "$1 reads '$(text_of "$1")', not '$2'" >&2; return 1
}
# A failed step leaves a picture of the screen behind.
fail() { shot "inspector-failed-$1"; widgets; cp "$P/widgets" "$T/failed" 2>/dev/null; kill $pid; exit $1; }
clip() { xclip -o -selection clipboard > "$T/$1" 2>/dev/null; }
)SH";

class InspectorXvfb : public quarn_test::XvfbApp {
 protected:
  QString url() const {
    return QString::fromStdString(quarn_test::env_or_empty("QUARN_TEST_PG_URL"));
  }
};

TEST_F(InspectorXvfb, AReadOnlyResultShowsTheRowAndCopiesThePrettyJson) {
  ASSERT_FALSE(url().isEmpty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Inspect' || fail 90
wait_widget data-grid || fail 91
wait_widget insp-empty-text || fail 92
cell 0
wait_text insp-row 'row 1' || fail 93
widgets
cp "$P/widgets" "$T/panel"
click_widget insp-copy
sleep 0.2
clip first
# Typing into the read-only editor changes nothing.
click_widget inspector-editor
xdotool key ctrl+End
xdotool type --delay 30 'zz'
click_widget insp-copy
sleep 0.2
clip second
sleep 0.3
shot "inspector-$THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    for (const char* f : {"panel", "first", "second"}) QFile::remove(dir_.filePath(f));
    ASSERT_EQ(
        run(script, {"QUARN_DEV_URL=" + url(), "QUARN_DEV_NAME=Inspect",
                     R"(QUARN_DEV_SQL=SELECT '{"b":1,"a":[1,2]}'::text AS j, NULL::text AS n)",
                     QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
        0)
        << why();
    const QString panel = read("panel");
    EXPECT_TRUE(panel.contains("\ninsp-fields\t")) << panel.toStdString();
    EXPECT_TRUE(panel.contains(QRegularExpression("\ninsp0-name\t[^\n]*\tj\n")));
    EXPECT_TRUE(panel.contains(QRegularExpression("\ninsp1-name\t[^\n]*\tn\n")));
    EXPECT_TRUE(panel.contains(QRegularExpression("\ninsp1-value\t[^\n]*\tNULL\n")));
    EXPECT_TRUE(panel.contains("\ninsp-copy\t"));
    EXPECT_FALSE(panel.contains("\ninsp-null\t"));
    EXPECT_FALSE(panel.contains("\ninsp-apply\t"));
    EXPECT_EQ(read("first"), kPretty);
    EXPECT_EQ(read("second"), kPretty);
    EXPECT_EQ(read("status").trimmed(), "0") << why();
  }
}

// The query's result is editable once the key check finds the primary key.
TEST_F(InspectorXvfb, OnAnEditableResultOnlyAChangedValueBecomesAPendingChange) {
  ASSERT_FALSE(url().isEmpty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Inspect' || fail 90
wait_widget data-grid || fail 91
for i in $(seq 1 100); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
text_of pill | grep -q '^editable' || { echo "pill: $(text_of pill)" >&2; fail 92; }
# The first row's doc: its compact JSON shown pretty; Apply as it is.
cell 0
xdotool key Right
wait_text insp-row 'row 1' || fail 93
click_widget insp-copy
sleep 0.2
clip opened
wait_widget insp-apply || fail 94
click_widget insp-apply
# The second row's doc, typed anew and applied.
cell 1
xdotool key Right
wait_text insp-row 'row 2' || fail 95
click_widget inspector-editor
xdotool key ctrl+a
xdotool type --delay 30 '[3]'
click_widget insp-apply
wait_widget edit-count || fail 96
widgets
cp "$P/widgets" "$T/panel"
sleep 0.3
shot "inspector-editable-$THEME"
# Quitting with a staged change asks first.
xdotool key ctrl+q
wait_widget m-ok || fail 97
click_widget m-ok
wait $pid; echo $? > "$T/status"
)SH";
  const QString sql = "SELECT id, doc FROM inspector_xvfb ORDER BY id";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    run_on_postgres({"DROP TABLE IF EXISTS inspector_xvfb",
                     "CREATE TABLE inspector_xvfb (id int PRIMARY KEY, doc text)",
                     R"(INSERT INTO inspector_xvfb VALUES (1, '{"b":1,"a":[1,2]}'), (2, 'old'))"});
    QFile::remove(dir_.filePath("opened"));
    QFile::remove(dir_.filePath("panel"));
    ASSERT_EQ(
        run(script, {"QUARN_DEV_URL=" + url(), "QUARN_DEV_NAME=Inspect", "QUARN_DEV_SQL=" + sql,
                     QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
        0)
        << why();
    EXPECT_EQ(read("opened"), kPretty);
    const QString panel = read("panel");
    // One change: the unchanged Apply on the first row staged nothing.
    EXPECT_TRUE(panel.contains(QRegularExpression("\nedit-count\t[^\n]*\t1 change\n")))
        << panel.toStdString();
    EXPECT_TRUE(panel.contains(QRegularExpression("\ninsp1-value\t[^\n]*\t\\[3\\]\n")))
        << panel.toStdString();
    EXPECT_TRUE(panel.contains("\ninsp-null\t"));
    EXPECT_EQ(read("status").trimmed(), "0") << why();
  }
}

// A value of 10 MB: the panel shows its start, its size and the way to the
// viewer, which opens over the grid and closes with Escape; Copy takes the
// whole value.
TEST_F(InspectorXvfb, ALongValueShowsItsStartAndSizeAndOpensInTheViewer) {
  ASSERT_FALSE(url().isEmpty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Long' || fail 90
wait_widget data-grid || fail 91
cell 0
wait_widget insp-cut || fail 92
widgets
cp "$P/widgets" "$T/panel"
sleep 0.3
shot "inspector-long-$THEME"
click_widget insp-copy
sleep 1
clip whole
click_widget insp-open-value
wait_widget value-editor-layer || fail 93
widgets
cp "$P/widgets" "$T/viewer"
sleep 0.3
shot "inspector-long-viewer-$THEME"
xdotool key Escape
for i in $(seq 1 50); do [ -z "$(widget value-editor-layer)" ] && break; sleep 0.1; done
[ -z "$(widget value-editor-layer)" ] || fail 94
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    for (const char* f : {"panel", "viewer", "whole", "status"}) QFile::remove(dir_.filePath(f));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + url(), "QUARN_DEV_NAME=Long",
                           QString("QUARN_DEV_TABS_KEY=long-") + theme,
                           "QUARN_DEV_SQL=SELECT repeat('0123456789', 1048576) AS big, 1 AS n",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why();
    const QString panel = read("panel");
    EXPECT_TRUE(panel.contains(
        QRegularExpression("\ninsp-cut-note\t[^\n]*\tShowing the first 16.0 KB of 10.0 MB\n")))
        << panel.toStdString().substr(0, 4000);
    EXPECT_TRUE(
        panel.contains(QRegularExpression("\ninsp-open-value\t[^\n]*\tOpen in Value Viewer\n")));
    EXPECT_FALSE(panel.contains("\ninsp-apply\t"));
    EXPECT_EQ(read("whole").size(), 10 * 1024 * 1024);
    const QString viewer = read("viewer");
    EXPECT_TRUE(viewer.contains(
        QRegularExpression("\nve-message\t[^\n]*\tShowing the first 256 KB of 10.0 MB\n")));
    EXPECT_TRUE(viewer.contains(QRegularExpression("\nve-cancel\t[^\n]*\tClose\n")));
    EXPECT_FALSE(viewer.contains("\nve-apply\t"));
    EXPECT_FALSE(viewer.contains("\nve-null\t"));
    EXPECT_EQ(read("status").trimmed(), "0") << why();
  }
}

// The inspector shows the cell of the tab shown: another tab's value never
// stays behind. Apply on a row marked for deletion stages nothing and says
// why.
TEST_F(InspectorXvfb, TheInspectorFollowsTheTabShownAndAnApplyThatCannotLandSaysWhy) {
  ASSERT_FALSE(url().isEmpty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Tabs' || fail 90
wait_widget data-grid || fail 91
for i in $(seq 1 100); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
text_of pill | grep -q '^editable' || fail 92
# A second tab with its own result and a cell chosen in it.
xdotool key ctrl+t
sleep 1
xdotool type --delay 20 "SELECT 'bee'::text AS b, 'sting'::text AS s"
xdotool key ctrl+Return
for i in $(seq 1 100); do [ "$(text_of pill)" != "" ] && [ -n "$(widget data-grid)" ] && break; sleep 0.1; done
sleep 0.5
cell 0
wait_text insp0-name 'b' || fail 93
click_widget insp-copy
sleep 0.2
clip second
# The first tab: no cell chosen there yet, so nothing to inspect.
xdotool key ctrl+1
wait_widget insp-empty-text || fail 94
cell 0
xdotool key Right
wait_text insp0-name 'id' || fail 95
click_widget insp-copy
sleep 0.2
clip first
# The second tab again shows its own cell, not the first tab's.
xdotool key ctrl+2
wait_text insp0-name 'b' || fail 96
click_widget insp-copy
sleep 0.2
clip second_again
shot "inspector-tab-switch-$THEME"
xdotool key ctrl+1
wait_text insp0-name 'id' || fail 97
click_widget insp-copy
sleep 0.2
clip first_again
# The row marked for deletion: Apply there stages nothing and says why.
cell 0
xdotool key Right
xdotool key Delete
wait_text edit-count '1 change' || fail 98
click_widget inspector-editor
xdotool key ctrl+a
xdotool type --delay 30 'lost'
click_widget insp-apply
wait_text insp-message 'That row is marked for deletion' || fail 100
widgets
cp "$P/widgets" "$T/refused"
shot "inspector-apply-refused-$THEME"
# Quitting with the staged deletion asks first.
xdotool key ctrl+q
wait_widget m-ok || fail 101
click_widget m-ok
wait $pid; echo $? > "$T/status"
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    run_on_postgres({"DROP TABLE IF EXISTS inspector_tabs",
                     "CREATE TABLE inspector_tabs (id int PRIMARY KEY, note text)",
                     "INSERT INTO inspector_tabs VALUES (1, 'one'), (2, 'two')"});
    for (const char* f : {"first", "second", "first_again", "second_again", "refused", "status"}) {
      QFile::remove(dir_.filePath(f));
    }
    // The files below tell which step went wrong.
    EXPECT_EQ(run(script, {"QUARN_DEV_URL=" + url(), "QUARN_DEV_NAME=Tabs",
                           QString("QUARN_DEV_TABS_KEY=tabs-") + theme,
                           "QUARN_DEV_SQL=SELECT id, note FROM inspector_tabs ORDER BY id",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why();
    EXPECT_EQ(read("second"), "bee");
    EXPECT_EQ(read("first"), "one");
    EXPECT_EQ(read("second_again"), "bee");
    EXPECT_EQ(read("first_again"), "one");
    // The deletion is the one change; the note is as it was.
    const QString refused = read("refused");
    EXPECT_TRUE(refused.contains(QRegularExpression("\nedit-count\t[^\n]*\t1 change\n")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QRegularExpression("\ninsp1-value\t[^\n]*\tone\n")))
        << refused.toStdString();
    EXPECT_EQ(read("status").trimmed(), "0") << why();
  }
}

// MariaDB holds a table of 2,500 columns (its engines stop short of 3,000).
TEST_F(InspectorXvfb, OnARowOf2500ColumnsOnlyTheFieldsInViewExistAndAFarOneIsEdited) {
  const QString mysql = QString::fromStdString(quarn_test::env_or_empty("QUARN_TEST_MYSQL_URL"));
  ASSERT_FALSE(mysql.isEmpty()) << "QUARN_TEST_MYSQL_URL is not set";
  std::string columns, names, values;
  for (int i = 1; i < 2500; ++i) {
    columns += ", c" + std::to_string(i) + " VARCHAR(8)";
    names += ", c" + std::to_string(i);
    values += ", 'v" + std::to_string(i) + "'";
  }
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Wide' || fail 90
wait_widget data-grid || fail 91
for i in $(seq 1 300); do text_of pill | grep -q '^editable' && break; sleep 0.1; done
text_of pill | grep -q '^editable' || fail 92
cell 0
wait_text insp-row 'row 1' || fail 93
widgets
cp "$P/widgets" "$T/top"
# The grid's last column: the list follows to its field.
xdotool key End
wait_widget insp2499 || fail 94
widgets
cp "$P/widgets" "$T/bottom"
# The wheel over the list.
line=$(widget insp-fields)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + w / 2)) $((y + h / 2))
xdotool click --repeat 4 --delay 80 4
sleep 0.5
widgets
cp "$P/widgets" "$T/wheeled"
# The second field in view (the first may be cut by the edge): picked,
# typed anew, applied and committed.
n=$(grep -o "^insp[0-9]*	" "$P/widgets" | tr -dc '0-9\n' | sort -n | sed -n 2p)
echo "$n" > "$T/picked"
click_widget "insp$n" || fail 95
sleep 0.3
click_widget insp-copy
sleep 0.2
clip picked_value
click_widget inspector-editor
xdotool key ctrl+a
xdotool type --delay 30 'far'
click_widget insp-apply
wait_text edit-count '1 change' || fail 96
wait_text "insp$n-value" 'far' || fail 97
shot "inspector-wide-$THEME"
xdotool key ctrl+s
wait_widget m-ok || fail 98
click_widget m-ok
for i in $(seq 1 100); do [ -z "$(widget edit-count)" ] && break; sleep 0.1; done
[ -z "$(widget edit-count)" ] || fail 99
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    run_on("QUARN_TEST_MYSQL_URL",
           {"DROP TABLE IF EXISTS inspector_wide",
            "CREATE TABLE inspector_wide (id INT PRIMARY KEY" + columns +
                ") ENGINE=Aria CHARACTER SET latin1",
            "INSERT INTO inspector_wide (id" + names + ") VALUES (1" + values + ")"});
    for (const char* f : {"top", "bottom", "wheeled", "picked", "picked_value", "status"}) {
      QFile::remove(dir_.filePath(f));
    }
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + mysql, "QUARN_DEV_NAME=Wide",
                           QString("QUARN_DEV_TABS_KEY=wide-") + theme,
                           "QUARN_DEV_SQL=SELECT * FROM inspector_wide",
                           QString("QUARN_DEV_THEME=") + theme, QString("THEME=") + theme}),
              0)
        << why();
    // A screenful of rows, at the top, at the bottom, and moved by the wheel.
    const auto top = field_rows(read("top"));
    const auto bottom = field_rows(read("bottom"));
    const auto wheeled = field_rows(read("wheeled"));
    ASSERT_TRUE(consecutive(top) && consecutive(bottom) && consecutive(wheeled))
        << read("top").toStdString();
    EXPECT_EQ(top.front(), 0);
    EXPECT_GE(top.size(), 3u);
    EXPECT_LE(top.size(), 30u);
    EXPECT_EQ(bottom.back(), 2499);
    EXPECT_LE(bottom.size(), 30u);
    EXPECT_LT(wheeled.front(), bottom.front());
    EXPECT_LE(wheeled.size(), 30u);
    const int picked = read("picked").trimmed().toInt();
    EXPECT_EQ(picked, wheeled.front() + 1);
    EXPECT_EQ(read("picked_value"), QString("v%1").arg(picked));
    EXPECT_EQ(read("status").trimmed(), "0") << why();
    // The commit wrote the value to the field picked.
    EXPECT_EQ(run_on("QUARN_TEST_MYSQL_URL",
                     {"SELECT c" + std::to_string(picked) + " FROM inspector_wide WHERE id = 1"}),
              std::optional<std::string>("far"));
  }
  run_on("QUARN_TEST_MYSQL_URL", {"DROP TABLE IF EXISTS inspector_wide"});
}

}  // namespace
