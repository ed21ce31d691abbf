// The row inspector as a person uses it, in the real program under Xvfb on
// the test PostgreSQL server: a click on a cell fills the panel, the copy
// button puts the editor's text on the clipboard (read back with xclip), a
// read-only result offers no NULL or Apply and ignores typing, and on an
// editable result an unchanged Apply stages nothing while a typed value
// becomes the tab's one pending change. Screenshots, dark and light.
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <chrono>
#include <thread>

#include "core/session/session.h"
#include "core/url.h"
#include "xvfb_app.h"

namespace {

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

}  // namespace
