// The diagram designer as a person uses it, in the real program under Xvfb
// on MariaDB and PostgreSQL: the demonstration schema staged and reviewed
// (pill, Copy SQL, leaving asks), the development auto-apply with the
// confirmation a safe-mode or production connection needs, the changes of
// the second start, both failures with their messages, the read-only
// refusal and the new-relationship popover's proposals. Screenshots in both
// themes.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStringList>
#include <string>

#include "screen_pixels.h"
#include "src/theme/colour.h"
#include "src/theme/tokens.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Drives the real program with shell scripts and checks afterwards what they left behind. Each
// test puts these helpers in front of its own script, runs it with the variables from env(), and
// lets it write texts, widget dumps and screenshots under $T, which the C++ side reads back and
// compares with the server's own catalog. A failed wait exits with a number of its own, so the
// value compared with 0 names the step that stopped. Call canvas before at, since at needs CX and
// CY, and only once the diagram's view has been stored.
const char* const kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 200); do text_of "$1" | grep -q -F -- "$2" && return 0; sleep 0.1; done
  return 1
}
toasts() { widgets; grep -c -F -- "$1" "$P/widgets"; }
# Quits as a person does, answering the question staged work asks.
leave() {
  xdotool key ctrl+q
  for i in $(seq 1 30); do kill -0 $pid 2>/dev/null || break; [ -n "$(widget m-ok)" ] && { click_widget m-ok; break; }; sleep 0.1; done
  for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -9 $pid 2>/dev/null; wait $pid; exit 0
}
wait_toast() { for i in $(seq 1 100); do [ "$(toasts "$1")" -gt 0 ] && return 0; sleep 0.1; done; return 1; }
store() { ls -t "$XDG_CONFIG_HOME"/Quarn-rs/diagrams/*__"$DB_NAME".json 2>/dev/null | head -1; }
canvas() { line=$(widget erd-canvas); CX=$(echo "$line" | cut -f2); CY=$(echo "$line" | cut -f3); CW=$(echo "$line" | cut -f4); CH=$(echo "$line" | cut -f5); }
# The screen point of a world point, from the stored view.
at() {
  jq -r --argjson x "$1" --argjson y "$2" --argjson cx "$CX" --argjson cy "$CY" \
    '.view as $v | "\((($x - $v[0]) * $v[2] + $cx) | floor) \((($y - $v[1]) * $v[2] + $cy) | floor)"' "$(store)"
}
# The stored world position of a table's card, in whole units.
pos() { jq -r --arg t "$1" '.positions[$t] | "\(.[0] | floor) \(.[1] | floor)"' "$(store)"; }
# The pointer's cursor shape over the screen point (2 is the cross).
cursor_at() { xdotool mousemove "$1" "$2"; sleep 0.05; widgets; grep '^@cursor' "$P/widgets" | cut -f2; }
# The screen point of the relationship handle of row ROW of TABLE's card,
# found as a person finds it: moving right along the row until the pointer
# turns into the cross.
handle() {
  p=$(pos "$1"); px=${p% *}; py=${p#* }
  wy=$((py + 34 + 22 * $2 + 11))
  for dx in $(seq 160 3 385); do
    q=$(at $((px + dx)) $wy); sx=${q% *}; sy=${q#* }
    [ "$(cursor_at $sx $sy)" = 2 ] && { echo "$sx $sy $dx"; return 0; }
  done
  return 1
}
# The lines of the open question's message.
body() { widgets; grep '^confirm-body-line-' "$P/widgets" | cut -f7-; }
# Waits until the text of widget ID is no longer OLD.
wait_change() {
  for i in $(seq 1 100); do t=$(text_of "$1"); [ -n "$t" ] && [ "$t" != "$2" ] && return 0; sleep 0.1; done
  return 1
}
# Clicks the entry of the open canvas menu that reads TEXT.
menu_click() {
  for i in $(seq 1 30); do widgets; id=$(grep -P "^erd-mi-[0-9]+\t.*\t\Q$1\E$" "$P/widgets" | head -1 | cut -f1); [ -n "$id" ] && break; sleep 0.1; done
  [ -n "$id" ] && click_widget "$id"
}
# A press at one screen point, a move in steps and a release at another.
drag() {
  xdotool mousemove $1 $2 mousedown 1
  for s in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * s / 8)) $(($2 + ($4 - $2) * s / 8)); sleep 0.04
  done
  sleep 0.1; xdotool mouseup 1
}
)SH";

// Shared set-up for the designer tests: env() prepares the variables of one start, and apply_run()
// does a whole start with the automatic apply. Tests that need other steps write their own script
// and use env() alone.
class ErdDesignerXvfb : public quarn_test::XvfbApp {
 protected:
  // Builds the environment of one start and uses up a fresh configuration folder each time it is
  // called. DB_NAME is there for the store helper, which finds the stored diagram by it, and THEME
  // for the names of the screenshots. An empty demo starts designer mode with nothing staged, and
  // without apply the program only shows its changes.
  QStringList env(const ScratchDatabase& db, const QString& theme, const QString& demo,
                  bool apply) const {
    // Each start gets a data folder of its own: no stored tab or diagram of
    // an earlier start comes back.
    // No session bus: a bus left behind by an earlier start can hold the
    // next one's accessibility bridge at start-up.
    QStringList e{"XDG_CONFIG_HOME=" + dir_.filePath("config" + QString::number(++starts_)),
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.filePath("no-bus"),
                  "QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                  "DB_NAME=" + QString::fromStdString(db.name()),
                  "QUARN_DEV_NAME=QA",
                  "QUARN_DEV_ERD=1",
                  "QUARN_DEV_ERD_DESIGN=1",
                  "QUARN_DEV_THEME=" + theme,
                  "THEME=" + theme};
    if (!demo.isEmpty()) e << "QUARN_DEV_ERD_DEMO=" + demo;
    if (apply) e << "QUARN_DEV_ERD_APPLY=1";
    return e;
  }
  // Counts the starts of one test. It is mutable because env() is const yet has to give a new
  // folder at each call; raised before use, it makes the first folder config1. The fixture object
  // is new for each test, so counting begins again there.
  mutable int starts_ = 0;
  // Starts, confirms the apply question the safe-mode connection asks, and
  // waits for the outcome line.
  int apply_run(const ScratchDatabase& db, const QString& demo, const QString& outcome,
                QStringList extra = {}) {
    // The script stops at the question first, and records its title and how many applied lines the
    // log has, so a test can show that nothing ran before m-ok was clicked. SHOT, BEFORE_SQL and
    // TREE_HAS are optional and skipped when empty. OUTCOME is a grep pattern, so callers escape
    // the brackets and may end it with $ to fix the count of statements. The wait for the tree
    // gives up without failing, and leaves the verdict to the test that reads the file.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget m-title || { kill $pid; exit 91; }
text_of m-title > "$T/title"
grep -c '^\[erd\] applied' "$T/err" > "$T/applied_before"
[ -n "$SHOT" ] && shot "$SHOT"
# What the server holds while the question is open.
[ -n "$BEFORE_SQL" ] && "$QUARN_PROBE" run "$QUARN_DEV_URL" "$BEFORE_SQL" > "$T/before_ok" 2>&1
click_widget m-ok
has "$T/err" "$OUTCOME" || { kill $pid; exit 92; }
sleep 1
# The sidebar reads the database's objects again after an apply.
if [ -n "$TREE_HAS" ]; then
  for i in $(seq 1 300); do widget tree | grep -q -- "$TREE_HAS" && break; sleep 0.1; done
fi
widget tree > "$T/tree"
widgets; cp "$P/widgets" "$T/after"
text_of erd-review-message > "$T/message"
leave
)SH";
    // The plus binds tighter than the shift, so one finished OUTCOME entry is appended to the
    // list. The caller's extra entries follow it.
    QStringList e = env(db, "dark", demo, true) << "OUTCOME=" + outcome;
    e << extra;
    return run(script, e);
  }
};

// The demo staged: the review panel, Copy SQL, and leaving with work staged.
TEST_F(ErdDesignerXvfb, DemoStagedAndReviewed) {
  // Creates a database for this test alone on the server the variable names. An empty name means
  // there is none to work with, so the test stops before it runs any statement.
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, email VARCHAR(200))");
  // Nothing is applied in this test, so both themes can use the same database and must see the
  // same three statements.
  for (const QString theme : {"dark", "light"}) {
    // Cancel on the leaving question has to keep the staged work: the script cancels and then
    // quits through leave, which confirms the question if one appears. The clipboard is read with
    // xclip, outside the program, so the text checked is what another application would paste.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_text erd-review-count 'statements' || { kill $pid; exit 91; }
sleep 0.6
text_of erd-review-count > "$T/pill"
text_of erd-review > "$T/review_button"
shot "erd-designer-review-$THEME"
click_widget erd-copy-sql
sleep 0.3
xclip -o -selection clipboard > "$T/clip"
toasts "SQL copied" > "$T/copied"
click_widget erd-designer
wait_widget m-title || { kill $pid; exit 92; }
text_of m-title > "$T/leave"
shot "erd-designer-leave-$THEME"
click_widget m-cancel
sleep 0.3
leave
)SH";
    ASSERT_EQ(run(script, env(db, theme, "1", false)), 0) << why();
    EXPECT_EQ(read("pill").trimmed(), "3 statements");
    EXPECT_TRUE(read("review_button").trimmed().endsWith("(3)"))
        << read("review_button").toStdString();
    const QString clip = read("clip");
    // Splitting at the separator leaves the closing semicolon on the last part only. The demo must
    // give three parts: two tables and one key.
    const QStringList parts = clip.split(";\n\n");
    ASSERT_EQ(parts.size(), 3) << clip.toStdString();
    const QString table = "CREATE TABLE `" + QString::fromStdString(db.name()) + "`.";
    EXPECT_TRUE(parts[0].startsWith(table + "`erd_demo_authors`")) << clip.toStdString();
    EXPECT_TRUE(parts[1].startsWith(table + "`erd_demo_posts`")) << clip.toStdString();
    // The key is kept out of the CREATE TABLE and comes as an ALTER TABLE at the end, when both
    // tables exist. That way the order in which the tables are created cannot break a reference.
    EXPECT_FALSE(parts[1].contains("FOREIGN KEY"));
    EXPECT_TRUE(parts[2].startsWith("ALTER TABLE `" + QString::fromStdString(db.name()) +
                                    "`.`erd_demo_posts`\n  ADD CONSTRAINT"))
        << clip.toStdString();
    // One semicolon closes the text. A second would show that the last statement had been given a
    // terminator it already had.
    EXPECT_TRUE(clip.endsWith(";") && !clip.endsWith(";;"));
    EXPECT_EQ(read("copied").trimmed(), "1");
    EXPECT_EQ(read("leave").trimmed(), "Discard 3 staged changes?");
  }
}

// The filled "Review (3)" button keeps its white label readable when the
// pointer rests on it and while it is held, in both themes.
TEST_F(ErdDesignerXvfb, ReviewButtonReadsHoveredAndPressed) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, email VARCHAR(200))");
  for (const QString theme : {"dark", "light"}) {
    // The button's box comes from the widget dump and the pointer rests at its centre for the
    // first picture. The second is taken while the mouse button is down. The pointer is then moved
    // 120 pixels below the button before the release, so that the press does not end as a click on
    // it.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_text erd-review-count 'statements' || { kill $pid; exit 91; }
sleep 0.6
line=$(widget erd-review)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3); w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + w / 2)) $((y + h / 2))
sleep 0.5
widgets; cp "$P/widgets" "$T/hover.txt"
"$QUARN_X11_SHOT" "$T/hover.png"
shot "erd-review-hover-$THEME"
xdotool mousedown 1
sleep 0.4
"$QUARN_X11_SHOT" "$T/pressed.png"
shot "erd-review-pressed-$THEME"
xdotool mousemove $((x + w / 2)) $((y + h + 120)) mouseup 1
sleep 0.2
leave
)SH";
    ASSERT_EQ(run(script, env(db, theme, "1", false)), 0) << why();
    const auto boxes = dump("hover.txt");
    ASSERT_TRUE(boxes.contains("erd-review"));
    const auto b = boxes.value("erd-review");
    EXPECT_TRUE(b.text.endsWith("(3)")) << b.text.toStdString();
    // Three pixels are taken off each side, so the border and what lies behind the corners do not
    // count as text or fill.
    const QRect inside(b.x + 3, b.y + 3, b.w - 6, b.h - 6);
    for (const char* shot : {"hover.png", "pressed.png"}) {
      const QImage im(dir_.filePath(shot));
      ASSERT_FALSE(im.isNull()) << shot;
      // Measured on the pixels of the screenshot, so it covers the colours as drawn in each state
      // and not just the theme's values.
      EXPECT_GE(quarn_test::text_contrast(im, inside), 4.5) << shot << " " << theme.toStdString();
    }
  }
}

// The auto-apply on MariaDB: its lines, the confirmation safe mode asks,
// the outcome and the reload; then the second start's changes and the
// popover proposed over the applied demo.
TEST_F(ErdDesignerXvfb, MariaDbDemoAppliesThenChanges) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The $ in the pattern ties the outcome to exactly three statements; a line that goes on after
  // the word would not match.
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statements$"), 0) << why();
  EXPECT_EQ(read("title").trimmed(), "Apply 3 schema changes?");
  EXPECT_EQ(read("applied_before").trimmed(), "0");
  const QString log = err();
  const QStringList lines = log.split('\n');
  QStringList statements, confirmations;
  // Sorts the log by its prefixes. Confirmation lines are indented further after the tag, so they
  // cannot be taken for the statement lines, and any other line is ignored.
  for (const QString& l : lines) {
    if (l.startsWith("[erd]   confirmation: ")) {
      confirmations << l;
    } else if (l.startsWith("[erd] CREATE TABLE") || l.startsWith("[erd] ALTER TABLE")) {
      statements << l;
    }
  }
  ASSERT_EQ(statements.size(), 3) << log.toStdString();
  EXPECT_TRUE(statements[0].startsWith("[erd] CREATE TABLE"));
  EXPECT_TRUE(statements[1].startsWith("[erd] CREATE TABLE"));
  EXPECT_TRUE(statements[2].startsWith("[erd] ALTER TABLE"));
  EXPECT_EQ(confirmations.size(), 3);
  // The catalog line is searched for from the applied line onwards, because the first load at
  // start wrote one as well. If the applied line is missing, the position is -1 and the comparison
  // fails too.
  const qsizetype applied = log.indexOf("[erd] applied 3 statements\n");
  EXPECT_GT(log.indexOf("[erd] catalog", applied), applied) << log.toStdString();
  EXPECT_TRUE(
      read("after").contains("Applied 3 statements to " + QString::fromStdString(db.name())));
  // Asks the server and not the program: the rules of the created key are read from the catalog as
  // one text, delete rule first.
  EXPECT_EQ(db.cell("SELECT CONCAT(DELETE_RULE, '/', UPDATE_RULE) FROM "
                    "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
                    db.name() + "' AND CONSTRAINT_NAME = 'fk_erd_demo_posts_author_id'"),
            "SET NULL/CASCADE");

  // The popover over the applied demo.
  db.run("CREATE TABLE p_parent (id INT UNSIGNED PRIMARY KEY)");
  // parent_id is a signed INT while p_parent.id is unsigned. That difference in sign is what the
  // warning checked below is about.
  db.run("CREATE TABLE p_child (id INT PRIMARY KEY, parent_id INT)");
  // Only looks: it waits for the popover that the link demo opens by itself, dumps the widgets and
  // quits. The same script serves both links, since the link and the theme come from the
  // environment.
  const QString popover = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-fk-pop || { kill $pid; exit 91; }
sleep 0.4
widgets; cp "$P/widgets" "$T/pop"
shot "erd-designer-popover-$THEME"
leave
)SH";
  ASSERT_EQ(
      run(popover, env(db, "dark", "link:erd_demo_posts.author_id>erd_demo_authors.id", false)), 0)
      << why();
  auto pop = dump("pop");
  // The first start has already created a key named fk_erd_demo_posts_author_id on this column, so
  // the proposal moves on to the suffix _2. The index option is off here for a column that already
  // carries a key.
  EXPECT_EQ(pop["erd-fk-name"].text, "fk_erd_demo_posts_author_id_2");
  EXPECT_EQ(pop["erd-rule-0-SET NULL"].text, "on");
  EXPECT_EQ(pop["erd-rule-1-CASCADE"].text, "on");
  EXPECT_EQ(pop["erd-fk-idx"].text, "off");
  ASSERT_EQ(run(popover, env(db, "light", "link:p_child.parent_id>p_parent.id", false)), 0)
      << why();
  pop = dump("pop");
  // The second link pairs the signed and the unsigned column, so the popover has to warn, and its
  // option to fix the type comes up already switched on.
  EXPECT_TRUE(
      pop["erd-fk-warning-text"].text.contains("integer key columns need the same size and sign"))
      << pop["erd-fk-warning-text"].text.toStdString();
  EXPECT_EQ(pop["erd-fk-fix"].text, "on");

  // The second demo works on the tables the first one left, so this run depends on the apply above
  // having succeeded. The pattern names no count, as the checks below look only at the results.
  ASSERT_EQ(apply_run(db, "2", "\\[erd\\] applied"), 0) << why();
  EXPECT_EQ(
      db.cell("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db.name() +
              "' AND TABLE_NAME = 'erd_demo_posts' AND COLUMN_NAME = "
              "'published_at'"),
      "1");
  // The second start leaves a key under another name, without the _id ending, and with CASCADE
  // where the first had SET NULL.
  EXPECT_EQ(db.cell("SELECT DELETE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                    "CONSTRAINT_SCHEMA = '" +
                    db.name() + "' AND CONSTRAINT_NAME = 'fk_erd_demo_posts_author'"),
            "CASCADE");
  // This catalog view has a row for each column of an index, so a count of 1 means a unique index
  // over a single column.
  EXPECT_EQ(
      db.cell("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" +
              db.name() + "' AND INDEX_NAME = 'uq_erd_demo_authors_email' AND NON_UNIQUE = 0"),
      "1");
}

// On PostgreSQL a table "my.t" of public beside the table t of schema my:
// the relationship asked for between them joins those two cards, is named
// after the table's own name, and the statement names both by their parts.
TEST_F(ErdDesignerXvfb, DottedNamesLinkTheirOwnCards) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE SCHEMA my");
  db.run("CREATE TABLE my.t (id integer PRIMARY KEY, in_schema integer)");
  db.run("CREATE TABLE \"my.t\" (id integer PRIMARY KEY, t_id integer)");
  // The review button's text is remembered before the popover's button is clicked, and a change in
  // it shows that the key has been staged. After Apply the loop clicks m-ok whenever a question is
  // open and stops as soon as the log reports the outcome, so it works whether or not a question
  // comes. A last grep turns a timeout into exit 94.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-fk-pop || { kill $pid; exit 91; }
sleep 0.4
widgets; cp "$P/widgets" "$T/pop"
shot "erd-designer-dotted-popover-$THEME"
before=$(text_of erd-review)
click_widget erd-fk-ok
wait_change erd-review "$before" || { kill $pid; exit 92; }
click_widget erd-review
wait_widget erd-review-panel || { kill $pid; exit 93; }
sleep 0.5
click_widget erd-copy-sql
sleep 0.3
xclip -o -selection clipboard > "$T/sql"
shot "erd-designer-dotted-review-$THEME"
click_widget erd-apply
for i in $(seq 1 100); do
  grep -q '^\[erd\] applied' "$T/err" && break
  [ -n "$(widget m-ok)" ] && click_widget m-ok
  sleep 0.1
done
grep -q '^\[erd\] applied' "$T/err" || { kill $pid; exit 94; }
sleep 0.5
leave
)SH";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // Undoes what the previous theme applied, so each round proposes the same name and leaves one
    // key. IF EXISTS covers the first round, when there is nothing to drop yet.
    db.run("ALTER TABLE \"my.t\" DROP CONSTRAINT IF EXISTS \"fk_my.t_t_id\"");
    // The quotes decide how the link is read: "my.t".t_id is column t_id of the public table whose
    // name contains a dot, and my.t.id is column id of table t in schema my.
    ASSERT_EQ(run(script, env(db, theme, "link:\"my.t\".t_id>my.t.id", false)), 0) << why();
    auto dumped = dump("pop");
    // Built from the bare table name and the column: fk_, then my.t, then _t_id. The public schema
    // does not appear in it.
    EXPECT_EQ(dumped["erd-fk-name"].text, "fk_my.t_t_id");
    // Both columns are integer, so no type warning may show. A lookup that ended at the wrong
    // table could bring one up.
    EXPECT_FALSE(dumped.contains("erd-fk-warning-text"));
    const QString sql = read("sql");
    EXPECT_TRUE(sql.contains("ALTER TABLE \"public\".\"my.t\"")) << sql.toStdString();
    EXPECT_TRUE(sql.contains("CONSTRAINT \"fk_my.t_t_id\"")) << sql.toStdString();
    EXPECT_TRUE(sql.contains("REFERENCES \"my\".\"t\" (\"id\")")) << sql.toStdString();
    // Looks at every foreign key in the database. The regclass casts print each table as
    // PostgreSQL itself tells them apart: quoted for the name with the dot, schema and table for
    // the other.
    EXPECT_EQ(db.cell("SELECT conrelid::regclass::text || ' > ' || confrelid::regclass::text FROM "
                      "pg_constraint WHERE contype = 'f'"),
              "\"my.t\" > my.t");
  }
}

// Production asks before anything runs; read-only refuses designer mode.
TEST_F(ErdDesignerXvfb, ProductionAsksAndReadOnlyRefuses) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // BEFORE_SQL is run by a separate probe while the question is still open. It counts the demo
  // tables on the server, so the proof that nothing ran early does not rest on the program's own
  // log.
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statements$",
                      {"QUARN_DEV_ENV=production", "SHOT=erd-designer-production-dark",
                       "BEFORE_SQL=SELECT CONCAT('tables=', COUNT(*)) FROM "
                       "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                       "TABLE_NAME LIKE 'erd_demo%'"}),
            0)
      << why();
  EXPECT_EQ(read("title").trimmed(), "Apply 3 schema changes on Production?");
  EXPECT_EQ(read("applied_before").trimmed(), "0");
  // Nothing ran before the question was answered; confirming ran it all.
  EXPECT_TRUE(read("before_ok").contains("tables=0")) << read("before_ok").toStdString();
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                    db.name() + "' AND TABLE_NAME LIKE 'erd_demo%'"),
            "2");
  // The pause gives a review panel time to appear if one were going to; only then is the empty
  // result written down. The click on the designer button comes after it and must bring the
  // refusal.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-designer || { kill $pid; exit 91; }
sleep 1.5
widget erd-review-panel > "$T/panel"
click_widget erd-designer
wait_toast "This connection is read-only, so designer mode is unavailable." || { kill $pid; exit 92; }
leave
)SH";
  // The first demo is asked for here as well, so an empty panel shows that the read-only
  // connection kept it from being staged, and not that there was nothing to stage.
  ASSERT_EQ(run(script, env(db, "dark", "1", false) << "QUARN_DEV_READONLY=1"), 0) << why();
  EXPECT_TRUE(read("panel").isEmpty());
}

// Statement 1 fails: nothing changed, marks kept. Statement 2 fails: the
// first stays applied and the diagram is read again.
TEST_F(ErdDesignerXvfb, FailuresSayHowFarTheyGot) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // This table takes the name that the demo's first statement wants to create, so the apply fails
  // at statement 1 with nothing done before it.
  db.run("CREATE TABLE erd_demo_authors (id INT PRIMARY KEY)");
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] apply failed at statement 1: "), 0) << why();
  EXPECT_TRUE(read("message").startsWith("Statement 1 failed, nothing was changed: "))
      << read("message").toStdString();
  // A row is still listed in the review, so the staged work survives the failure and can be tried
  // again.
  EXPECT_TRUE(read("after").contains("erd-review-row\t"));
  db.run("DROP TABLE erd_demo_authors");
  // Now the name of the second table is taken and the first is free, which moves the failure to
  // statement 2 after statement 1 has succeeded.
  db.run("CREATE TABLE erd_demo_posts (id INT PRIMARY KEY)");
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] apply failed at statement 2: "), 0) << why();
  const QString message = read("message");
  // The range is written with an en dash even when it covers one statement, hence "1–1 of 3" and
  // the conversion from UTF-8.
  EXPECT_TRUE(message.startsWith(
      QString::fromUtf8("Statements 1\u20131 of 3 were applied; statement 2 failed: ")))
      << message.toStdString();
  // The session's report ends with the statements; the sentence is a paragraph of its own.
  EXPECT_TRUE(message.trimmed().endsWith(
      QString::fromUtf8("\\n\\nThe diagram was refreshed from the server.")))
      << message.toStdString();
  // The sentence must not run on from the server's report on the same line, which a period and a
  // space before it would show.
  EXPECT_FALSE(message.contains(". The diagram")) << message.toStdString();
  // At least one catalog read from the start and one more after the failure, since part of the
  // work has changed the database.
  EXPECT_GE(err().count("[erd] catalog"), 2);
  // The first table is still there after the failure. MariaDB commits each such statement by
  // itself, so it cannot be rolled back with the one that failed.
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                    db.name() + "' AND TABLE_NAME = 'erd_demo_authors'"),
            "1");
}

// The same two starts on PostgreSQL.
TEST_F(ErdDesignerXvfb, PostgresDemoAppliesThenChanges) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // TREE_HAS makes the script wait for the new table in the sidebar before it saves the tree.
  // Without it the tree could be saved before the objects have been read again.
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statements$", {"TREE_HAS=erd_demo_posts"}), 0)
      << why();
  // The tables the apply made are in the sidebar's tree without a restart.
  EXPECT_TRUE(read("tree").contains("erd_demo_posts")) << read("tree").toStdString();
  EXPECT_TRUE(read("tree").contains("erd_demo_authors")) << read("tree").toStdString();
  ASSERT_EQ(apply_run(db, "2", "\\[erd\\] applied"), 0) << why();
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                    "'erd_demo_posts' AND column_name = 'published_at' AND data_type LIKE "
                    "'timestamp%'"),
            "1");
  // PostgreSQL stores the delete action as a single letter, and c is CASCADE.
  EXPECT_EQ(db.cell("SELECT confdeltype::text FROM pg_constraint WHERE conname = "
                    "'fk_erd_demo_posts_author'"),
            "c");
  // The first start's key must be gone, so the second replaced it and did not just add another
  // beside it.
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM pg_constraint WHERE conname = "
                    "'fk_erd_demo_posts_author_id'"),
            "0");
  // What psql shows of the table: the first start's key column and index,
  // the second's column, type change and key.
  QProcess psql;
  // -X keeps a personal psqlrc from changing the output. The wait below also fails when psql
  // cannot be started, so the text is never judged without a finished run.
  psql.start("psql", {QString::fromStdString(db.url_text()), "-X", "-c", "\\d erd_demo_posts"});
  ASSERT_TRUE(psql.waitForFinished(30000));
  const QString d = QString::fromUtf8(psql.readAllStandardOutput());
  EXPECT_TRUE(d.contains("author_id")) << d.toStdString();
  EXPECT_TRUE(d.contains("published_at")) << d.toStdString();
  EXPECT_TRUE(d.contains("character varying(200)")) << d.toStdString();
  EXPECT_TRUE(d.contains("idx_erd_demo_posts_author_id")) << d.toStdString();
  // Cuts out the rest of the line that follows the key's name. The closing quote and the blank
  // belong to the separator, so a key whose name goes on with _id does not match.
  const QString key = d.section("\"fk_erd_demo_posts_author\" ", 1).section('\n', 0, 0);
  EXPECT_TRUE(key.startsWith("FOREIGN KEY (author_id) REFERENCES erd_demo_authors(id)"))
      << d.toStdString();
  EXPECT_TRUE(key.contains("ON DELETE CASCADE")) << d.toStdString();
}

// An apply held by a lock: designer mode can't be left meanwhile, and when
// the lock goes the outcome shows and the diagram is read again.
TEST_F(ErdDesignerXvfb, HeldApplyKeepsDesignerModeUntilItEnds) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statements$"), 0) << why();
  // A second session locks the table inside a transaction, holds it for ten seconds and commits.
  // The two-second pause lets it get the lock before m-ok is clicked, so the apply's ALTER TABLE
  // has to wait. The count of applied lines, the refused attempt to leave and the presence of the
  // panel are all taken in that time. The script then waits for the lock session to end before it
  // looks for the outcome.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget m-title || { kill $pid; exit 91; }
# The lock is taken once the definitions are read, before the apply starts.
"$QUARN_PROBE" run "$PG_URL" --database "$DB_NAME" "BEGIN" \
  "LOCK TABLE erd_demo_posts IN ACCESS EXCLUSIVE MODE" "SELECT pg_sleep(10)" "COMMIT" \
  > "$T/lock" 2>&1 &
lock=$!
sleep 2
click_widget m-ok
wait_text erd-apply 'Applying' || { kill -9 $pid; exit 92; }
grep -c '^\[erd\] applied' "$T/err" > "$T/applied_while_held"
click_widget erd-designer
wait_toast "Designer mode stays on until the apply has ended" || { kill -9 $pid; exit 93; }
widget erd-review-panel > "$T/panel_while_held"
wait $lock
has "$T/err" '\[erd\] applied' || { kill -9 $pid; exit 94; }
sleep 1
leave
)SH";
  // Uses env() directly because apply_run would confirm at once and leave no room to take the
  // lock. PG_URL gives the probe its own connection to the same server.
  QStringList e = env(db, "dark", "2", true);
  e << "PG_URL=" + QString::fromStdString(db.url_text());
  ASSERT_EQ(run(script, e), 0) << why() << read("lock").toStdString();
  EXPECT_EQ(read("applied_while_held").trimmed(), "0");
  EXPECT_FALSE(read("panel_while_held").isEmpty());
  const QString log = err();
  // Compares the last catalog line with the first applied line, as the one from the start always
  // comes earlier in the log.
  EXPECT_GT(log.lastIndexOf("[erd] catalog"), log.indexOf("[erd] applied"));
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                    "'erd_demo_posts' AND column_name = 'published_at'"),
            "1");
}

// The canvas gestures of designer mode with a real pointer and keys: a
// double click on the empty canvas stages a table named in place, leaving
// and closing the tab ask about the one staged change, a column's handle
// dragged onto another card opens the new-relationship popover (Escape
// closes it, "Add relationship" stages the key), the card's "Add column"
// row names a column and then its type, and leaving with all of it asks
// in the plural and discards it.
TEST_F(ErdDesignerXvfb, CanvasGesturesStageAndLeavingAsks) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE authors (id INT PRIMARY KEY, name VARCHAR(40))");
  db.run("CREATE TABLE posts (id INT PRIMARY KEY, author_id INT, title VARCHAR(40))");
  // The script first waits for a stored place for posts, then presses f to fit the view; at()
  // reads that stored view, so no card point may be worked out earlier. After the fit, a point
  // near the canvas corner is free of cards. Row heights repeat the card's layout: 34 for the
  // header, 22 for each column. The Add column row of authors is therefore hit at 34 + 44 + 11,
  // below its two columns. HX, HY and AX, AY are kept, so the drag after Escape is exactly the
  // same.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-add-table || { kill $pid; exit 91; }
for i in $(seq 1 100); do [ -n "$(store)" ] && [ "$(jq -r '.positions.posts | length' "$(store)")" = 2 ] && break; sleep 0.1; done
canvas
# A fit that ends stores the view the card points are read from.
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 0.8
# A double click on the empty canvas: a new table, its name editor open.
xdotool mousemove $((CX + 24)) $((CY + 24)) click --repeat 2 --delay 60 1
wait_widget erd-inline-input || { shot dbg1; widgets; cp $P/widgets $T/dbg; kill $pid; exit 92; }
text_of erd-inline-input > "$T/new_name"
xdotool key ctrl+a; xdotool type --delay 20 tags; xdotool key Return
sleep 0.5
text_of erd-review > "$T/review_one"
# Leaving with the one staged change asks, in the singular.
click_widget erd-designer
wait_widget m-title || { kill $pid; exit 93; }
text_of m-title > "$T/leave_one"
click_widget m-cancel
sleep 0.3
# So does closing the tab.
xdotool key ctrl+w
wait_widget m-title || { kill $pid; exit 94; }
text_of m-title > "$T/close_one"
body > "$T/close_one_body"
shot "erd-designer-close-$THEME"
click_widget m-cancel
sleep 0.3
widget erd-canvas > "$T/canvas_kept"
# And so does disconnecting.
click_widget conn-x-0
wait_widget m-title || { kill $pid; exit 103; }
text_of m-title > "$T/disconnect_one"
body > "$T/disconnect_one_body"
click_widget m-cancel
sleep 0.3
# posts.author_id's handle dragged onto the authors card.
set -- $(handle posts 1) || { kill $pid; exit 95; }
HX=$1; HY=$2
set -- $(pos authors); set -- $(at $(($1 + 40)) $(($2 + 12)))
AX=$1; AY=$2
drag $HX $HY $AX $AY
wait_widget erd-fk-pop || { kill $pid; exit 96; }
sleep 0.3
widgets; cp "$P/widgets" "$T/pop"
shot "erd-designer-drawn-popover-$THEME"
# Escape closes the popover; the same drag opens it again.
xdotool key Escape; sleep 0.4
widget erd-fk-pop > "$T/pop_after_escape"
drag $HX $HY $AX $AY
wait_widget erd-fk-pop || { kill $pid; exit 97; }
before=$(text_of erd-review)
click_widget erd-fk-ok
for i in $(seq 1 50); do [ -z "$(widget erd-fk-pop)" ] && break; sleep 0.1; done
widget erd-fk-pop > "$T/pop_after_ok"
wait_change erd-review "$before" || { kill $pid; exit 98; }
# The "Add column" row of the authors card: a name, then a type.
set -- $(pos authors); set -- $(at $(($1 + 40)) $(($2 + 34 + 44 + 11)))
before=$(text_of erd-review)
xdotool mousemove $1 $2 click 1
wait_widget erd-inline-input || { kill $pid; exit 99; }
text_of erd-inline-input > "$T/column_name"
xdotool key ctrl+a; xdotool type --delay 20 email; xdotool key Return
sleep 0.4
widgets; grep "^erd-inline-input	" "$P/widgets" > "$T/type_editor"
xdotool type --delay 20 'varchar(190)'; xdotool key Return
wait_change erd-review "$before" || { kill $pid; exit 100; }
sleep 0.5
text_of erd-review > "$T/review_all"
click_widget erd-review
wait_widget erd-review-panel || { kill $pid; exit 101; }
sleep 0.5
click_widget erd-copy-sql
sleep 0.3
xclip -o -selection clipboard > "$T/sql"
shot "erd-designer-gestures-$THEME"
# Leaving with all of it asks in the plural; confirming leaves.
click_widget erd-designer
wait_widget m-title || { kill $pid; exit 102; }
text_of m-title > "$T/leave_all"
click_widget m-ok
sleep 0.6
widgets; cp "$P/widgets" "$T/left"
leave
)SH";
  // The dbg file is written only when the first name editor does not open, so the message shows
  // the widgets at that moment.
  ASSERT_EQ(run(script, env(db, "dark", "", false)), 0) << why() << read("dbg").toStdString();
  EXPECT_EQ(read("new_name").trimmed(), "new_table");
  EXPECT_TRUE(read("review_one").trimmed().endsWith("(1)")) << read("review_one").toStdString();
  EXPECT_EQ(read("leave_one").trimmed(), "Discard 1 staged change?");
  EXPECT_EQ(read("close_one").trimmed(), "Discard 1 staged change?");
  EXPECT_TRUE(read("close_one_body").contains("1 staged change is not committed."))
      << read("close_one_body").toStdString();
  // The canvas is still listed after Cancel, so the question really held the closing of the tab
  // back.
  EXPECT_FALSE(read("canvas_kept").isEmpty());
  EXPECT_EQ(read("disconnect_one").trimmed(), "Discard 1 staged change?");
  EXPECT_TRUE(read("disconnect_one_body").contains("Disconnecting discards them."))
      << read("disconnect_one_body").toStdString();
  auto pop = dump("pop");
  EXPECT_EQ(pop["erd-fk-name"].text, "fk_posts_author_id");
  EXPECT_EQ(pop["erd-rule-0-SET NULL"].text, "on");
  EXPECT_EQ(pop["erd-rule-1-CASCADE"].text, "on");
  // Here the index is proposed, unlike for the demo's author_id above: posts.author_id is a plain
  // column with no key or index on it.
  EXPECT_EQ(pop["erd-fk-idx"].text, "on");
  EXPECT_TRUE(read("pop_after_escape").isEmpty());
  EXPECT_EQ(read("column_name").trimmed(), "column");
  // The dump was taken after Return had closed the name, so an input that is still listed is the
  // one for the type. The typed varchar(190) went into it without another click.
  EXPECT_TRUE(read("type_editor").contains("erd-inline-input"))
      << read("type_editor").toStdString();
  // The review lists exactly what the gestures staged, in running order.
  EXPECT_TRUE(read("pop_after_ok").isEmpty());
  // The number of statements is taken from the copied text and then expected in the button and in
  // the leaving question. All three must agree, whatever number the plan arrives at.
  const QStringList statements = read("sql").split(";\n\n");
  // The button counts what the review lists, and leaving asks about as many.
  const QString count = QString::number(statements.size());
  EXPECT_TRUE(read("review_all").trimmed().endsWith("(" + count + ")"))
      << read("review_all").toStdString() << "\n"
      << read("sql").toStdString();
  EXPECT_GE(statements.size(), 3) << read("sql").toStdString();
  // filter keeps the statements that contain the word, and the join makes one text of them. The
  // check therefore depends neither on the order nor on how many statements match.
  EXPECT_TRUE(statements.filter("CREATE TABLE").join("").contains("`tags`"))
      << statements.join("\n").toStdString();
  EXPECT_TRUE(statements.filter("ADD COLUMN").join("").contains("`email` VARCHAR(190)"))
      << statements.join("\n").toStdString();
  EXPECT_TRUE(statements.filter("fk_posts_author_id").join("").contains("REFERENCES"))
      << statements.join("\n").toStdString();
  EXPECT_EQ(read("leave_all").trimmed(), "Discard " + count + " staged changes?");
  // After confirming, the tools of designer mode are gone but the button that enters it is still
  // there: the tab stays open, only the mode has ended.
  const auto left = dump("left");
  EXPECT_FALSE(left.contains("erd-add-table"));
  EXPECT_FALSE(left.contains("erd-review-panel"));
  EXPECT_TRUE(left.contains("erd-designer"));
}

// On PostgreSQL a new table named as an existing one is refused with the
// sentence: one card per name, the stored diagram as it was; a free name is
// staged, and a staged rename leaves the stored diagram alone too.
TEST_F(ErdDesignerXvfb, ANewTableCannotTakeAnExistingName) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, email VARCHAR(200))");
  db.run("CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT REFERENCES customers (id))");
  // The comparison needs a file that has come to rest. The script waits until the fit has changed
  // the stored diagram, then until it has been the same twice in a row, half a second apart, and
  // keeps that as before. The pauses ahead of the later copies give an unwanted save time to
  // happen. The second table is placed near the bottom of the canvas, away from the first one, so
  // that its double click does not land on that card.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-add-table || { kill $pid; exit 91; }
for i in $(seq 1 100); do [ -n "$(store)" ] && [ "$(jq -r '.positions.orders | length' "$(store)")" = 2 ] && break; sleep 0.1; done
canvas
cp "$(store)" "$T/unfitted"
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
# The stored diagram once the fit has settled: the fit's own save first
# (a busy machine may take a while to reach it), then no change for two
# looks in a row.
for i in $(seq 1 50); do cmp -s "$(store)" "$T/unfitted" || break; sleep 0.1; done
same=0
for i in $(seq 1 60); do
  cp "$(store)" "$T/before"; sleep 0.5
  if cmp -s "$(store)" "$T/before"; then same=$((same + 1)); [ $same -ge 2 ] && break; else same=0; fi
done
# A double click on the empty canvas: a new table, named as the other one.
xdotool mousemove $((CX + 24)) $((CY + 24)) click --repeat 2 --delay 60 1
wait_widget erd-inline-input || { kill $pid; exit 92; }
xdotool key ctrl+a; xdotool type --delay 20 orders; xdotool key Return
wait_toast "A table named orders already exists" || { kill $pid; exit 93; }
shot "erd-designer-name-taken-$THEME"
sleep 1
cp "$(store)" "$T/after_refused"
# Another new table, given a free name.
xdotool mousemove $((CX + 24)) $((CY + CH - 60)) click --repeat 2 --delay 60 1
wait_widget erd-inline-input || { kill $pid; exit 94; }
text_of erd-inline-input > "$T/second_name"
xdotool key ctrl+a; xdotool type --delay 20 tags; xdotool key Return
sleep 1
cp "$(store)" "$T/after_rename"
text_of erd-review > "$T/review"
click_widget erd-review
wait_widget erd-review-panel || { kill $pid; exit 95; }
sleep 0.5
click_widget erd-copy-sql
sleep 0.3
xclip -o -selection clipboard > "$T/sql"
leave
)SH";
  for (const QString theme : {"dark", "light"}) {
    ASSERT_EQ(run(script, env(db, theme, "", false)), 0) << why();
    // The whole file is compared, so any save that changed a place, a colour or the view would
    // show, both after the refusal and after the accepted rename.
    EXPECT_EQ(read("after_refused"), read("before")) << read("after_refused").toStdString();
    EXPECT_EQ(read("after_rename"), read("before")) << read("after_rename").toStdString();
    // The refused table kept its first name, new_table, and is still staged, so the next one is
    // numbered 2. That also accounts for the two statements counted below.
    EXPECT_EQ(read("second_name").trimmed(), "new_table_2");
    const QString sql = read("sql");
    EXPECT_TRUE(read("review").trimmed().endsWith("(2)")) << read("review").toStdString();
    EXPECT_TRUE(sql.contains("CREATE TABLE \"public\".\"new_table\"")) << sql.toStdString();
    EXPECT_TRUE(sql.contains("CREATE TABLE \"public\".\"tags\"")) << sql.toStdString();
    // Searched for with its quotes, as an identifier. The refused name must not turn up in any
    // statement.
    EXPECT_FALSE(sql.contains("\"orders\"")) << sql.toStdString();
  }
}

// An apply held by a lock that psql takes in an open transaction: while it
// waits, leaving designer mode is refused and closing the tab asks first;
// when psql commits, the outcome shows and the diagram is read again.
TEST_F(ErdDesignerXvfb, PsqlLockHoldsTheApplyUntilCommit) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statements$"), 0) << why();
  // The named pipe keeps the psql session under the script's control: descriptor 3 holds its
  // writing end open, so the transaction lives until COMMIT is written and the end is closed. The
  // word locked in psql's output proves that the lock is held before m-ok is clicked, with no
  // guess at a delay. The number of catalog reads is noted just before the commit, so a later one
  // can be told from those before.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget m-title || { kill $pid; exit 91; }
text_of m-title > "$T/question"
# The lock is taken once the definitions are read, before the apply starts.
mkfifo "$T/psql_in"
psql "$PG_URL" -X -q -v ON_ERROR_STOP=1 < "$T/psql_in" > "$T/psql_out" 2>&1 &
psql=$!
exec 3> "$T/psql_in"
printf 'BEGIN;\nLOCK TABLE erd_demo_posts IN ACCESS EXCLUSIVE MODE;\nSELECT %s;\n' "'locked'" >&3
has "$T/psql_out" locked || { kill -9 $pid; exit 92; }
click_widget m-ok
wait_text erd-apply 'Applying' || { kill -9 $pid; exit 93; }
sleep 1
grep -c '^\[erd\] applied' "$T/err" > "$T/applied_while_held"
shot "erd-designer-applying-$THEME"
# Leaving is refused while the apply waits.
click_widget erd-designer
wait_toast "Designer mode stays on until the apply has ended" || { kill -9 $pid; exit 94; }
widgets; cp "$P/widgets" "$T/while_held"
# Closing the tab asks first; Cancel keeps it.
xdotool key ctrl+w
wait_widget m-title || { kill -9 $pid; exit 95; }
text_of m-title > "$T/close_title"
click_widget m-cancel
sleep 0.3
widget erd-review-panel > "$T/panel_after_cancel"
grep -c '^\[erd\] catalog' "$T/err" > "$T/catalogs_before"
printf 'COMMIT;\n' >&3
exec 3>&-
wait $psql
has "$T/err" '\[erd\] applied' || { kill -9 $pid; exit 96; }
wait_toast "Applied " || { kill -9 $pid; exit 97; }
sleep 1
widgets; cp "$P/widgets" "$T/after"
leave
)SH";
  // The second demo changes erd_demo_posts, the very table psql locks, and needs the tables that
  // the first run above created.
  QStringList e = env(db, "dark", "2", true);
  e << "PG_URL=" + QString::fromStdString(db.url_text());
  ASSERT_EQ(run(script, e), 0) << why() << read("psql_out").toStdString();
  EXPECT_TRUE(read("question").startsWith("Apply ")) << read("question").toStdString();
  EXPECT_EQ(read("applied_while_held").trimmed(), "0");
  const auto held = dump("while_held");
  EXPECT_TRUE(held.contains("erd-review-panel"));
  EXPECT_TRUE(held.contains("erd-add-table"));
  EXPECT_TRUE(read("close_title").trimmed().startsWith("Discard "))
      << read("close_title").toStdString();
  // Cancel on the closing question keeps the tab and its review panel, while the apply behind it
  // goes on waiting.
  EXPECT_FALSE(read("panel_after_cancel").isEmpty());
  // The outcome, then a new read of the catalog.
  const QString log = err();
  const qsizetype applied = log.indexOf("[erd] applied ");
  ASSERT_GE(applied, 0) << log.toStdString();
  EXPECT_GT(log.indexOf("[erd] catalog", applied), applied) << log.toStdString();
  // The count before the commit already holds the reads of the start, so one more has to come from
  // the apply's end.
  EXPECT_GT(log.count("[erd] catalog"), read("catalogs_before").trimmed().toInt());
  const QString after = read("after");
  EXPECT_TRUE(after.contains("Applied ") &&
              after.contains(" to " + QString::fromStdString(db.name())))
      << after.toStdString();
  // With the changes applied nothing is left to review, so the panel closes by itself.
  EXPECT_FALSE(dump("after").contains("erd-review-panel"));
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                    "'erd_demo_posts' AND column_name = 'published_at'"),
            "1");
}

// The card edits, menus and keys of designer mode on a safe-mode
// connection: a relationship line clicked and Delete asks before its drop
// is staged, a column's menu drops the column after a question that shows
// the statement, a double click on a column's type opens its type editor
// where an unknown type stays refused, a double click on the header opens
// the name editor that Escape abandons, and the toolbar's Table button
// stages a table named in place.
TEST_F(ErdDesignerXvfb, CardEditsMenusAndKeys) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE authors (id INT PRIMARY KEY, name VARCHAR(40))");
  db.run(
      "CREATE TABLE posts (id INT PRIMARY KEY, author_id INT, title VARCHAR(40), CONSTRAINT "
      "fk_posts_author FOREIGN KEY (author_id) REFERENCES authors (id))");
  // handle also prints how far across the card it found the handle, and DX is used to reach the
  // relationship line on the right side when it does not leave on the left. The pointer's shape
  // decides: 13 must show over the point before it is clicked. The double click on the type lands
  // 14 pixels left of the handle in the same row. After the unknown type the editor is still open,
  // so the script types over the text and presses the first suggestion. Each staging step waits
  // for the review button to change before the next one begins.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget erd-add-table || { kill $pid; exit 91; }
for i in $(seq 1 100); do [ -n "$(store)" ] && [ "$(jq -r '.positions.posts | length' "$(store)")" = 2 ] && break; sleep 0.1; done
canvas
xdotool mousemove $((CX + 20)) $((CY + 20)) click 1
xdotool key f
sleep 0.8
set -- $(handle posts 1) || { kill $pid; exit 92; }
HX=$1; HY=$2; DX=$3
set -- $(pos posts); PX=$1; PY=$2
# The line leaves posts at its author_id row, on one side or the other.
set -- $(at $((PX - 12)) $((PY + 34 + 22 + 11)))
[ "$(cursor_at $1 $2)" = 13 ] || set -- $(at $((PX + DX + 21)) $((PY + 34 + 22 + 11)))
[ "$(cursor_at $1 $2)" = 13 ] || { kill $pid; exit 93; }
xdotool click 1
sleep 0.3
xdotool key Delete
wait_widget m-title || { kill $pid; exit 94; }
text_of m-title > "$T/drop_fk_title"
body > "$T/drop_fk_body"
text_of m-ok > "$T/drop_fk_ok"
shot "erd-designer-drop-relationship-$THEME"
before=$(text_of erd-review)
click_widget m-ok
wait_change erd-review "$before" || { kill $pid; exit 95; }
# The title column's menu: Drop Column asks with the statement.
set -- $(at $((PX + 40)) $((PY + 34 + 44 + 11)))
xdotool mousemove $1 $2 click 3
wait_widget erd-menu || { kill $pid; exit 96; }
widgets; grep '^erd-mi-' "$P/widgets" | cut -f7 > "$T/column_menu"
menu_click "Drop Column" || { kill $pid; exit 97; }
wait_widget m-title || { kill $pid; exit 98; }
text_of m-title > "$T/drop_column_title"
body > "$T/drop_column_body"
before=$(text_of erd-review)
click_widget m-ok
wait_change erd-review "$before" || { kill $pid; exit 99; }
# A double click on author_id's type: the type editor; an unknown type
# stays in it, refused, until a known one is typed.
xdotool mousemove $((HX - 14)) $HY click --repeat 2 --delay 60 1
wait_widget erd-inline-input || { kill $pid; exit 100; }
text_of erd-inline-input > "$T/type_text"
xdotool key ctrl+a; xdotool type --delay 20 bogus; xdotool key Return
sleep 0.5
widget erd-inline-input > "$T/refused_editor"
toasts "Unknown type BOGUS" > "$T/refused_toast"
text_of erd-type-message > "$T/refused_message"
# What is typed brings the types that start with it; a press on one
# commits it.
xdotool key ctrl+a; xdotool type --delay 20 big
sleep 0.4
widgets; cp "$P/widgets" "$T/typing"
shot "erd-designer-type-editor-$THEME"
click_widget erd-ty-0 || { kill $pid; exit 106; }
for i in $(seq 1 30); do [ -z "$(widget erd-inline-input)" ] && break; sleep 0.1; done
[ -z "$(widget erd-inline-input)" ] || { kill $pid; exit 101; }
sleep 0.5
# A double click on the header: the name editor, which Escape abandons.
set -- $(at $((PX + 40)) $((PY + 12)))
xdotool mousemove $1 $2 click --repeat 2 --delay 60 1
wait_widget erd-inline-input || { kill $pid; exit 102; }
text_of erd-inline-input > "$T/header_text"
xdotool type --delay 20 xyz; xdotool key Escape
sleep 0.4
widget erd-inline-input > "$T/after_escape"
# The empty canvas's menu stages a table where it was opened.
xdotool mousemove $((CX + 30)) $((CY + 30)) click 3
wait_widget erd-menu || { kill $pid; exit 107; }
widgets; grep '^erd-mi-' "$P/widgets" | cut -f7 > "$T/canvas_menu"
before=$(text_of erd-review)
menu_click "New Table Here" || { kill $pid; exit 108; }
wait_widget erd-inline-input || { kill $pid; exit 109; }
xdotool type --delay 20 labels; xdotool key Return
wait_change erd-review "$before" || { kill $pid; exit 110; }
# The toolbar's Table button: a new table with its name editor open.
before=$(text_of erd-review)
click_widget erd-add-table
wait_widget erd-inline-input || { kill $pid; exit 103; }
text_of erd-inline-input > "$T/added_name"
xdotool key Return
wait_change erd-review "$before" || { kill $pid; exit 104; }
click_widget erd-review
wait_widget erd-review-panel || { kill $pid; exit 105; }
sleep 0.5
click_widget erd-copy-sql
sleep 0.3
xclip -o -selection clipboard > "$T/sql"
shot "erd-designer-card-edits-$THEME"
leave
)SH";
  // Work is only staged, never applied, so the second theme finds the same tables as the first.
  for (const QString theme : {"light", "dark"}) {
    SCOPED_TRACE(theme.toStdString());
    ASSERT_EQ(run(script, env(db, theme, "", false)), 0) << why();
    EXPECT_EQ(read("drop_fk_title").trimmed(), "Drop relationship fk_posts_author?");
    EXPECT_TRUE(
        read("drop_fk_body").contains("ALTER TABLE `posts` DROP FOREIGN KEY `fk_posts_author`"))
        << read("drop_fk_body").toStdString();
    // The button says what confirming does: the drop joins the staged changes and does not run
    // yet.
    EXPECT_EQ(read("drop_fk_ok").trimmed(), "Stage");
    const QStringList menu = read("column_menu").split('\n', Qt::SkipEmptyParts);
    // The size is asserted first because the five entries below are read by position; a shorter
    // list would be read past its end.
    ASSERT_GE(menu.size(), 5) << read("column_menu").toStdString();
    EXPECT_EQ(menu[0], QString::fromUtf8("Rename \u201Ctitle\u201D"));
    EXPECT_EQ(menu[1], QString::fromUtf8("Change Type\u2026"));
    EXPECT_EQ(menu[2], "Make NOT NULL");
    EXPECT_EQ(menu[3], "Set as Primary Key");
    EXPECT_EQ(menu[4], "Drop Column");
    EXPECT_EQ(read("drop_column_title").trimmed(), "Drop column posts.title?");
    EXPECT_TRUE(read("drop_column_body").contains("DROP COLUMN `title`"))
        << read("drop_column_body").toStdString();
    // The editor opens with the type as the server reports it, including the display width that
    // CREATE TABLE left out.
    EXPECT_EQ(read("type_text").trimmed(), "int(11)");
    // Refused: a toast, and the sentence stays under the text it is about.
    EXPECT_FALSE(read("refused_editor").isEmpty());
    EXPECT_GE(read("refused_toast").trimmed().toInt(), 1);
    EXPECT_EQ(read("refused_message").trimmed(), "Unknown type BOGUS");
    const auto typing = dump("typing");
    EXPECT_EQ(typing["erd-ty-0"].text, "bigint");
    // The text so far is judged while it is being typed, so a message about BIG stands beside the
    // suggestion that would complete it.
    EXPECT_EQ(typing["erd-type-message"].text, "Unknown type BIG");
    // The list sits under the input, inside the canvas.
    EXPECT_GE(typing["erd-ty-0"].y, typing["erd-inline-input"].y + typing["erd-inline-input"].h);
    EXPECT_EQ(read("header_text").trimmed(), "posts");
    EXPECT_TRUE(read("after_escape").isEmpty());
    EXPECT_EQ(read("canvas_menu").split('\n').first(), "New Table Here");
    // The table from the canvas menu has been renamed to labels by then, so new_table is free
    // again and no number is added.
    EXPECT_EQ(read("added_name").trimmed(), "new_table");
    const QString all = read("sql");
    EXPECT_TRUE(all.contains("DROP FOREIGN KEY `fk_posts_author`")) << all.toStdString();
    EXPECT_TRUE(all.contains("DROP COLUMN `title`")) << all.toStdString();
    EXPECT_TRUE(all.contains("`author_id` BIGINT")) << all.toStdString();
    EXPECT_TRUE(all.contains("`labels`")) << all.toStdString();
    EXPECT_TRUE(all.contains("`new_table`")) << all.toStdString();
    // Escape threw away what was typed into the header's editor, so no statement may contain it.
    // posts keeps its name.
    EXPECT_FALSE(all.contains("xyz")) << all.toStdString();
  }
}

// The popover with its type warning, in a tall window and in the lowest:
// inside the canvas either way, its bottom edge drawn, the body scrolling
// to its buttons when the canvas is lower than it, and its options drawn
// as the kit's check boxes (a checked one filled with the accent).
TEST_F(ErdDesignerXvfb, APopoverWithAWarningStaysInsideTheCanvas) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE p_parent (id INT UNSIGNED PRIMARY KEY)");
  db.run("CREATE TABLE p_child (id INT PRIMARY KEY, parent_id INT)");
  // For the low window the script resizes to 1440 by 600 and works out where the window now ends.
  // It then polls until two readings of popover and canvas agree and, when low, the canvas ends
  // inside that limit; otherwise it could accept the old geometry before the resize had arrived.
  // The picture and the first dump come before the scrolling, and the second dump follows ten
  // turns of the wheel over the middle of the body.
  const QString popover = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
bottom() { widget erd-canvas | cut -f3,5 | awk '{ print $1 + $2 }'; }
limit=99999
if [ "$LOW" = 1 ]; then
  # The window's least height.
  xdotool windowsize "$w" 1440 600
  eval "$(xdotool getwindowgeometry --shell "$w")"
  limit=$((Y + 600))
fi
wait_widget erd-fk-pop || { kill $pid; exit 91; }
# The popover and the canvas settle (the resize and the placing after it
# reach the window in their own time): the same geometry twice in a row,
# and in the low window a canvas that ends within the window's new height.
prev=""; settled=0
for i in $(seq 1 150); do
  cur="$(widget erd-fk-pop | cut -f2-5) / $(widget erd-canvas | cut -f2-5)"
  ch=$(bottom)
  if [ "$cur" = "$prev" ] && { [ "$LOW" != 1 ] || [ "${ch:-$limit}" -le "$limit" ]; }; then
    settled=1; break
  fi
  prev=$cur; sleep 0.2
done
[ "$settled" = 1 ] || { kill $pid; exit 92; }
sleep 0.3
"$QUARN_X11_SHOT" "$T/pop.png"
shot "erd-popover-warning-$THEME-$LOW"
widgets; cp "$P/widgets" "$T/pop"
line=$(widget erd-fk-scroll)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + 40)) $((y + h / 2))
for i in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; sleep 0.05; done
sleep 0.4
widgets; cp "$P/widgets" "$T/scrolled"
leave
)SH";
  for (const QString theme : {"dark", "light"}) {
    // LOW goes to the script as text and is also used in the screenshot's name, so the four
    // combinations do not overwrite each other.
    for (const QString low : {"0", "1"}) {
      SCOPED_TRACE((theme + " low " + low).toStdString());
      QStringList e = env(db, theme, "link:p_child.parent_id>p_parent.id", false);
      e << "LOW=" + low;
      ASSERT_EQ(run(popover, e), 0) << why();
      auto pop = dump("pop");
      ASSERT_TRUE(pop.contains("erd-fk-pop") && pop.contains("erd-canvas"));
      const auto b = pop["erd-fk-pop"];
      const auto c = pop["erd-canvas"];
      EXPECT_TRUE(pop.contains("erd-fk-warning-text"));
      EXPECT_GE(b.y, c.y);
      // Together with the line above, the box must lie wholly between the canvas's top and bottom
      // in both window heights.
      EXPECT_LE(b.y + b.h, c.y + c.h) << b.y << "+" << b.h << " in " << c.y << "+" << c.h;
      const QImage shot(dir_.filePath("pop.png"));
      ASSERT_FALSE(shot.isNull());
      // The bottom edge: the border's colour a pixel inside the box's
      // bottom, as on its top.
      const int x = b.x + b.w / 2;
      // The mask drops the alpha byte, so only the colour is compared. The sample sits on the top
      // border at the middle of the box, away from its corners.
      const QRgb top = shot.pixel(x, b.y) & 0xffffff;
      const QRgb inside = shot.pixel(x, b.y + 6) & 0xffffff;
      const QRgb bottom = shot.pixel(x, b.y + b.h - 1) & 0xffffff;
      // First makes sure that the border differs from the fill six pixels further in. Without
      // that, a box drawn with no border at all would pass the comparison of bottom and top below.
      EXPECT_GT(quarn_test::colour_distance(top, inside), 20);
      EXPECT_LT(quarn_test::colour_distance(bottom, top), 24) << "the bottom edge is cut";
      // The buttons are in the box, at once or once the body scrolled.
      auto scrolled = dump("scrolled");
      ASSERT_TRUE(scrolled.contains("erd-fk-ok"));
      const auto ok = scrolled["erd-fk-ok"];
      // The button's place after scrolling is measured against the box from the first dump. This
      // holds in the tall window too, where the body may not need to scroll.
      EXPECT_LE(ok.y + ok.h, b.y + b.h) << "the Add button is out of reach";
      EXPECT_GE(ok.y, b.y);
      // The check boxes: 13 px boxes at the rows' left, the fix in the
      // accent, the index in the input's colour.
      namespace th = quarn::theme;
      const th::Palette palette = th::build_palette(
          th::BUILTIN_THEMES[theme == "dark" ? th::kDefaultDarkTheme : th::kDefaultLightTheme]);
      const QRgb accent = th::to_qcolor(palette[th::PaletteToken::Accent]).rgb() & 0xffffff;
      // Samples near the left edge of the check box and four pixels above the row's middle, which
      // is inside a 13-pixel box but off its centre.
      auto box_fill = [&](const quarn_test::DumpedWidget& w) {
        return shot.pixel(w.x + 2, w.y + w.h / 2 - 4) & 0xffffff;
      };
      // The picture was taken before the body was scrolled, and in the low window the option rows
      // may lie outside the part that is drawn. Their pixels are therefore read in the tall window
      // only.
      if (low == "0") {
        ASSERT_TRUE(pop.contains("erd-fk-fix") && pop.contains("erd-fk-idx"));
        EXPECT_EQ(pop["erd-fk-fix"].text, "on");
        for (const QString id : {"erd-fk-fix", "erd-fk-idx"}) {
          const int d = quarn_test::colour_distance(box_fill(pop[id]), accent);
          // The dumped state decides which way the colour is tested: close to the accent when on,
          // clearly away from it when off. The gap between 30 and 90 keeps an in-between shade
          // from passing as either.
          if (pop[id].text == "on") {
            EXPECT_LT(d, 30) << id.toStdString();
          } else {
            EXPECT_GT(d, 90) << id.toStdString();
          }
        }
      }
    }
  }
}

}  // namespace
