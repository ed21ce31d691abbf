// Run All of a long INSERT script on a Production connection, as a person
// meets it: the real program under Xvfb on the PostgreSQL test server, the
// script pasted from the clipboard (xclip), keys from xdotool, read back
// through the widget tree, screenshots and the server.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <string>

#include "core/sql/classify.h"
#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

using quarn::test::run_sql;
using quarn_test::env_or_empty;

// These functions are put in front of each test's script, so a body can call them by name. hidden
// and shown both need a fresh dump first: a window too busy to answer counts as neither, which is
// how a poll on them also proves that the window answers. text_of takes field 7 to the end of the
// line, so a text that holds tabs comes back whole.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
# A dump was taken (the window answered) and NAME is not shown in it.
hidden() { widgets && ! grep -q "^$1	" "$P/widgets"; }
# A dump was taken and NAME is shown in it.
shown() { widgets && grep -q "^$1	" "$P/widgets"; }
keep() { widgets && cp "$P/widgets" "$T/$1"; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
rows() { psql "$QUARN_TEST_PG_URL" -Atc "SELECT count(*) FROM script_question_rows"; }
)SH";

class ScriptQuestionXvfb : public quarn_test::XvfbApp {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a missing tool is reported by
  // name and not as a script that timed out.
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty())
        << "xclip is missing: run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("psql").isEmpty()) << "psql is missing";
  }
};

// 100,000 INSERTs pasted and run with Ctrl+Shift+Enter: the sidebar still
// toggles with Ctrl+B while the question is built, the question comes with
// the count, the first statements and how many more, and once answered the
// run goes on while the window keeps answering keys.
TEST_F(ScriptQuestionXvfb, RunAllOfALongInsertScriptAsksAndTheWindowAnswers) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // Several literals below depend on this number and have to change with it: the row the script
  // waits for, the title's count and the "99,990 more" line.
  constexpr int kStatements = 100000;
  {
    // The block closes the file, which flushes its buffer, before the script hands it to xclip.
    QFile f(dir_.filePath("script.sql"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::string s;
    // Ids run from 1 without repeats, so the primary key rejects none of them. The last statement
    // holds 'row 100000', the text the script looks for in the tab's file to know that the whole
    // paste has arrived.
    for (int i = 1; i <= kStatements; ++i) {
      s += "INSERT INTO script_question_rows (id, label) VALUES (" + std::to_string(i) + ", 'row " +
           std::to_string(i) + "');\n";
    }
    ASSERT_EQ(f.write(s.data(), static_cast<qint64>(s.size())), static_cast<qint64>(s.size()));
  }
  // Each stage that fails has its own exit code, and those from 91 on keep a dump as w-fail first.
  // Ctrl+Shift+Enter and Ctrl+B go out in one xdotool call, so the toggle is queued right behind
  // the run and must take effect before the question is waited for. After the answer, psql polls
  // from a session of its own, which sees committed rows; a count above 0 therefore means that
  // part of the run is already stored while the rest goes on.
  const QString body = R"SH(
start
win 'Quarn — Ledger' || { kill $pid; exit 90; }
for i in $(seq 1 150); do shown tree && break; sleep 0.1; done
shown tree || { keep w-fail; kill $pid; exit 91; }
xclip -selection clipboard -i "$T/script.sql"
click_widget query-editor
xdotool key ctrl+a ctrl+v
has "$TABS/$TABS_KEY.json" "row 100000'" || { keep w-fail; kill $pid; exit 92; }
sleep 1
t0=$(ms)
xdotool key ctrl+shift+Return ctrl+b
# The sidebar goes while the question is being built.
for i in $(seq 1 300); do hidden tree && break; sleep 0.1; done
hidden tree || { keep w-fail; kill $pid; exit 93; }
echo $(( $(ms) - t0 )) > "$T/toggled_ms"
for i in $(seq 1 300); do shown m-ok && break; sleep 0.1; done
shown m-ok || { keep w-fail; kill $pid; exit 94; }
echo $(( $(ms) - t0 )) > "$T/question_ms"
sleep 0.5
keep w-question
shot "script-question-$SHOT_THEME"
click_widget m-ok
for i in $(seq 1 300); do [ "$(rows)" -gt 0 ] 2>/dev/null && break; sleep 0.1; done
# The run goes on and the window answers: the sidebar comes back.
xdotool key ctrl+b
for i in $(seq 1 100); do shown tree && break; sleep 0.1; done
shown tree || { keep w-fail; kill $pid; exit 95; }
rows > "$T/rows_while_running"
keep w-running
shot "script-running-$SHOT_THEME"
xdotool key ctrl+period
sleep 1
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // A new table for each theme: the ids of the dark run would otherwise collide with those of
    // the light one. run_sql gives an empty string on success.
    ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS script_question_rows",
                            "CREATE TABLE script_question_rows (id int PRIMARY KEY, label text)"}),
              "");
    // The body holds non-ASCII text, the dash in the window title, hence fromUtf8. TABS_KEY, which
    // the script reads, and QUARN_DEV_TABS_KEY must be equal; a key per theme makes the two runs
    // wait on different files.
    ASSERT_EQ(run(QString::fromUtf8(kHelpers) + body,
                  {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Ledger",
                   "QUARN_DEV_ENV=production", QString("QUARN_DEV_THEME=") + theme,
                   QString("TABS_KEY=script-question-") + theme,
                   QString("QUARN_DEV_TABS_KEY=script-question-") + theme,
                   QString("SHOT_THEME=") + theme}),
              0)
        << why() << read("w-fail").toStdString();
    EXPECT_EQ(read("status"), "0\n") << why();
    // Generous bounds that hold on any build; the exact figures are the
    // benchmark's.
    EXPECT_LT(read("question_ms").trimmed().toInt(), 30000) << read("question_ms").toStdString();
    const auto q = dump("w-question");
    EXPECT_EQ(q["m-title"].text.toStdString(),
              "Run 100000 statements that change data on Production?");
    EXPECT_EQ(q["m-ok"].text.toStdString(), "Run on Production");
    EXPECT_EQ(q["confirm-body-line-0"].text.toStdString(), "-- INSERT on a Production connection");
    EXPECT_EQ(q["confirm-body-line-1"].text.toStdString(),
              "INSERT INTO script_question_rows (id, label) VALUES (1, 'row 1');");
    // The body's lines are numbered from 0 without gaps, so their count less one is the index of
    // the last line.
    int lines = 0;
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (it.key().startsWith("confirm-body-line-")) ++lines;
    }
    // The body has to stay a summary: one line for each statement would make 100,000 widgets.
    EXPECT_LT(lines, 40);
    // Ten statements are shown, and 100,000 - 10 = 99,990 remain. This line groups its digits, the
    // title does not.
    EXPECT_EQ(q["confirm-body-line-" + QString::number(lines - 1)].text.toStdString(),
              "… and 99,990 more statements");
    const int written = read("rows_while_running").trimmed().toInt();
    EXPECT_GT(written, 0) << read("rows_while_running").toStdString();
  }
  (void)run_sql(url, {"DROP TABLE IF EXISTS script_question_rows"});
}

// Eleven UPDATEs and then a DROP TABLE, run with Ctrl+Shift+Enter: the
// question shows the DROP first, then the first UPDATEs and how many more;
// cancelled, nothing ran and the table is still there.
TEST_F(ScriptQuestionXvfb, TheDropAfterElevenUpdatesIsShownFirst) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  std::string script;
  for (int i = 1; i <= 11; ++i) {
    script += "UPDATE script_question_drop SET label = 'u" + std::to_string(i) +
              "' WHERE id = " + std::to_string(i) + ";\n";
  }
  // Last in the script, so seeing it first in the question shows that the order there is not the
  // script's own. It is also the text whose arrival in the tab's file ends the wait for the paste.
  script += "DROP TABLE script_question_drop;\n";
  {
    QFile f(dir_.filePath("script.sql"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(script.data(), static_cast<qint64>(script.size())),
              static_cast<qint64>(script.size()));
  }
  // Same walk as above up to the question, then Cancel. The second's pause after the question has
  // gone gives a statement sent by mistake time to reach the server before the table is looked at.
  const QString body = R"SH(
start
win 'Quarn — Ledger' || { kill $pid; exit 90; }
for i in $(seq 1 150); do shown tree && break; sleep 0.1; done
shown tree || { keep w-fail; kill $pid; exit 91; }
xclip -selection clipboard -i "$T/script.sql"
click_widget query-editor
xdotool key ctrl+a ctrl+v
has "$TABS/$TABS_KEY.json" "DROP TABLE script_question_drop" || { keep w-fail; kill $pid; exit 92; }
sleep 1
xdotool key ctrl+shift+Return
for i in $(seq 1 300); do shown m-ok && break; sleep 0.1; done
shown m-ok || { keep w-fail; kill $pid; exit 94; }
sleep 0.5
keep w-question
shot "script-drop-question-$SHOT_THEME"
click_widget m-cancel
for i in $(seq 1 100); do hidden m-ok && break; sleep 0.1; done
hidden m-ok || { keep w-fail; kill $pid; exit 95; }
sleep 1
quit
)SH";
  const std::string drop = "DROP TABLE script_question_drop";
  // The expected warning comes from the classifier itself, so a new wording there needs no change
  // here. It is optional, and the assertion below guards the dereference in the loop.
  const auto drop_warning =
      quarn::core::sql::risk_warning_for_dialect(drop, false, true, quarn::core::Driver::Postgres);
  ASSERT_TRUE(drop_warning);
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // Ids 1 to 11 match the WHERE of the eleven UPDATEs, so each of them would change a row if it
    // ran.
    ASSERT_EQ(run_sql(url, {"DROP TABLE IF EXISTS script_question_drop",
                            "CREATE TABLE script_question_drop (id int PRIMARY KEY, label text)",
                            "INSERT INTO script_question_drop SELECT g, 'r' FROM "
                            "generate_series(1, 11) g"}),
              "");
    ASSERT_EQ(
        run(QString::fromUtf8(kHelpers) + body,
            {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Ledger",
             "QUARN_DEV_ENV=production", QString("QUARN_DEV_THEME=") + theme,
             QString("TABS_KEY=script-drop-") + theme,
             QString("QUARN_DEV_TABS_KEY=script-drop-") + theme, QString("SHOT_THEME=") + theme}),
        0)
        << why() << read("w-fail").toStdString();
    EXPECT_EQ(read("status"), "0\n") << why();
    const auto q = dump("w-question");
    EXPECT_EQ(q["m-title"].text.toStdString(), "Run 12 statements that change data on Production?");
    EXPECT_EQ(q["confirm-body-line-0"].text.toStdString(), "-- " + *drop_warning);
    EXPECT_EQ(q["confirm-body-line-1"].text.toStdString(), drop + ";");
    EXPECT_EQ(q["confirm-body-line-4"].text.toStdString(),
              "UPDATE script_question_drop SET label = 'u1' WHERE id = 1;");
    int lines = 0;
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (it.key().startsWith("confirm-body-line-")) ++lines;
    }
    // Of 12 statements ten are shown, the DROP and nine UPDATEs, which leaves 2.
    EXPECT_EQ(q["confirm-body-line-" + QString::number(lines - 1)].text.toStdString(),
              "… and 2 more statements");
    // Cancelled: the table is still there, untouched.
    EXPECT_EQ(
        run_sql(url,
                {"SELECT 1 / (count(*) = 11)::int FROM script_question_drop WHERE label = 'r'"}),
        "");
  }
  (void)run_sql(url, {"DROP TABLE IF EXISTS script_question_drop"});
}

}  // namespace
