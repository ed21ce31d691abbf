// The diagram designer as a person uses it, in the real program under Xvfb
// on MariaDB and PostgreSQL: the demonstration schema staged and reviewed
// (pill, Copy SQL, leaving asks), the development auto-apply with the
// confirmation a safe-mode or production connection needs, the changes of
// the second start, both failures with their messages, the read-only
// refusal and the new-relationship popover's proposals. Screenshots in both
// themes.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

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
)SH";

class ErdDesignerXvfb : public quarn_test::XvfbApp {
 protected:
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
  mutable int starts_ = 0;
  // Starts, confirms the apply question the safe-mode connection asks, and
  // waits for the outcome line.
  int apply_run(const ScratchDatabase& db, const QString& demo, const QString& outcome,
                QStringList extra = {}) {
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — QA' || { kill $pid; exit 90; }
wait_widget m-title || { kill $pid; exit 91; }
text_of m-title > "$T/title"
grep -c '^\[erd\] applied' "$T/err" > "$T/applied_before"
click_widget m-ok
has "$T/err" "$OUTCOME" || { kill $pid; exit 92; }
sleep 1
widgets; cp "$P/widgets" "$T/after"
text_of erd-review-message > "$T/message"
leave
)SH";
    QStringList e = env(db, "dark", demo, true) << "OUTCOME=" + outcome;
    e << extra;
    return run(script, e);
  }
};

// The demo staged: the review panel, Copy SQL, and leaving with work staged.
TEST_F(ErdDesignerXvfb, DemoStagedAndReviewed) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE customers (id INT PRIMARY KEY, email VARCHAR(200))");
  for (const QString theme : {"dark", "light"}) {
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
    const QStringList parts = clip.split(";\n\n");
    ASSERT_EQ(parts.size(), 3) << clip.toStdString();
    const QString table = "CREATE TABLE `" + QString::fromStdString(db.name()) + "`.";
    EXPECT_TRUE(parts[0].startsWith(table + "`erd_demo_authors`")) << clip.toStdString();
    EXPECT_TRUE(parts[1].startsWith(table + "`erd_demo_posts`")) << clip.toStdString();
    EXPECT_FALSE(parts[1].contains("FOREIGN KEY"));
    EXPECT_TRUE(parts[2].startsWith("ALTER TABLE `" + QString::fromStdString(db.name()) +
                                    "`.`erd_demo_posts`\n  ADD CONSTRAINT"))
        << clip.toStdString();
    EXPECT_TRUE(clip.endsWith(";") && !clip.endsWith(";;"));
    EXPECT_EQ(read("copied").trimmed(), "1");
    EXPECT_EQ(read("leave").trimmed(), "Discard 3 staged changes?");
  }
}

// The auto-apply on MariaDB: its lines, the confirmation safe mode asks,
// the outcome and the reload; then the second start's changes and the
// popover proposed over the applied demo.
TEST_F(ErdDesignerXvfb, MariaDbDemoAppliesThenChanges) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statement(s)"), 0) << why();
  EXPECT_EQ(read("title").trimmed(), "Apply 3 schema changes?");
  EXPECT_EQ(read("applied_before").trimmed(), "0");
  const QString log = err();
  const QStringList lines = log.split('\n');
  QStringList statements, confirmations;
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
  const qsizetype applied = log.indexOf("[erd] applied 3 statement(s)");
  EXPECT_GT(log.indexOf("[erd] catalog", applied), applied) << log.toStdString();
  EXPECT_TRUE(
      read("after").contains("Applied 3 statements to " + QString::fromStdString(db.name())));
  EXPECT_EQ(db.cell("SELECT CONCAT(DELETE_RULE, '/', UPDATE_RULE) FROM "
                    "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
                    db.name() + "' AND CONSTRAINT_NAME = 'fk_erd_demo_posts_author_id'"),
            "SET NULL/CASCADE");

  // The popover over the applied demo.
  db.run("CREATE TABLE p_parent (id INT UNSIGNED PRIMARY KEY)");
  db.run("CREATE TABLE p_child (id INT PRIMARY KEY, parent_id INT)");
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
  EXPECT_EQ(pop["erd-fk-name"].text, "fk_erd_demo_posts_author_id_2");
  EXPECT_EQ(pop["erd-rule-0-SET NULL"].text, "on");
  EXPECT_EQ(pop["erd-rule-1-CASCADE"].text, "on");
  EXPECT_TRUE(
      pop["erd-fk-idx"].text.startsWith(QString::fromUtf8("\u2610 Add an index on author_id")))
      << pop["erd-fk-idx"].text.toStdString();
  ASSERT_EQ(run(popover, env(db, "light", "link:p_child.parent_id>p_parent.id", false)), 0)
      << why();
  pop = dump("pop");
  EXPECT_TRUE(
      pop["erd-fk-warning-text"].text.contains("integer key columns need the same size and sign"))
      << pop["erd-fk-warning-text"].text.toStdString();
  EXPECT_TRUE(pop["erd-fk-fix"].text.startsWith(QString::fromUtf8("\u2611 ")))
      << pop["erd-fk-fix"].text.toStdString();

  ASSERT_EQ(apply_run(db, "2", "\\[erd\\] applied"), 0) << why();
  EXPECT_EQ(
      db.cell("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db.name() +
              "' AND TABLE_NAME = 'erd_demo_posts' AND COLUMN_NAME = "
              "'published_at'"),
      "1");
  EXPECT_EQ(db.cell("SELECT DELETE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                    "CONSTRAINT_SCHEMA = '" +
                    db.name() + "' AND CONSTRAINT_NAME = 'fk_erd_demo_posts_author'"),
            "CASCADE");
  EXPECT_EQ(
      db.cell("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" +
              db.name() + "' AND INDEX_NAME = 'uq_erd_demo_authors_email' AND NON_UNIQUE = 0"),
      "1");
}

// Production asks before anything runs; read-only refuses designer mode.
TEST_F(ErdDesignerXvfb, ProductionAsksAndReadOnlyRefuses) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statement(s)", {"QUARN_DEV_ENV=production"}), 0)
      << why();
  EXPECT_EQ(read("title").trimmed(), "Apply 3 schema changes on Production?");
  EXPECT_EQ(read("applied_before").trimmed(), "0");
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
  ASSERT_EQ(run(script, env(db, "dark", "1", false) << "QUARN_DEV_READONLY=1"), 0) << why();
  EXPECT_TRUE(read("panel").isEmpty());
}

// Statement 1 fails: nothing changed, marks kept. Statement 2 fails: the
// first stays applied and the diagram is read again.
TEST_F(ErdDesignerXvfb, FailuresSayHowFarTheyGot) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE erd_demo_authors (id INT PRIMARY KEY)");
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] apply failed at statement 1: "), 0) << why();
  EXPECT_TRUE(read("message").startsWith("Statement 1 failed, nothing was changed: "))
      << read("message").toStdString();
  EXPECT_TRUE(read("after").contains("erd-review-row\t"));
  db.run("DROP TABLE erd_demo_authors");
  db.run("CREATE TABLE erd_demo_posts (id INT PRIMARY KEY)");
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] apply failed at statement 2: "), 0) << why();
  const QString message = read("message");
  EXPECT_TRUE(message.startsWith(
      QString::fromUtf8("Statements 1\u20131 of 3 were applied; statement 2 failed: ")))
      << message.toStdString();
  EXPECT_TRUE(message.contains("The diagram was refreshed from the server."));
  EXPECT_GE(err().count("[erd] catalog"), 2);
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                    db.name() + "' AND TABLE_NAME = 'erd_demo_authors'"),
            "1");
}

// The same two starts on PostgreSQL.
TEST_F(ErdDesignerXvfb, PostgresDemoAppliesThenChanges) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statement(s)"), 0) << why();
  ASSERT_EQ(apply_run(db, "2", "\\[erd\\] applied"), 0) << why();
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                    "'erd_demo_posts' AND column_name = 'published_at' AND data_type LIKE "
                    "'timestamp%'"),
            "1");
  EXPECT_EQ(db.cell("SELECT confdeltype::text FROM pg_constraint WHERE conname = "
                    "'fk_erd_demo_posts_author'"),
            "c");
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM pg_constraint WHERE conname = "
                    "'fk_erd_demo_posts_author_id'"),
            "0");
}

// An apply held by a lock: designer mode can't be left meanwhile, and when
// the lock goes the outcome shows and the diagram is read again.
TEST_F(ErdDesignerXvfb, HeldApplyKeepsDesignerModeUntilItEnds) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  ASSERT_EQ(apply_run(db, "1", "\\[erd\\] applied 3 statement(s)"), 0) << why();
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
  QStringList e = env(db, "dark", "2", true);
  e << "PG_URL=" + QString::fromStdString(db.url_text());
  ASSERT_EQ(run(script, e), 0) << why() << read("lock").toStdString();
  EXPECT_EQ(read("applied_while_held").trimmed(), "0");
  EXPECT_FALSE(read("panel_while_held").isEmpty());
  const QString log = err();
  EXPECT_GT(log.lastIndexOf("[erd] catalog"), log.indexOf("[erd] applied"));
  EXPECT_EQ(db.cell("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = "
                    "'erd_demo_posts' AND column_name = 'published_at'"),
            "1");
}

}  // namespace
