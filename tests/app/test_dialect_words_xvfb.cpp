// The window speaks each server's own words: a database named in the
// server's own quotes, in the real program under Xvfb against the test
// servers.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

// Ties the environment variable that holds a test server's URL to the marks that the server puts
// before and after a quoted name. The variable's name matters too: its third part, split at the
// underscores, goes into the screenshot names.
struct Server {
  const char* env;
  const char* open;
  const char* close;
};

const Server kServers[] = {
    {"QUARN_TEST_PG_URL", "\"", "\""},
    {"QUARN_TEST_MYSQL_URL", "`", "`"},
};

class DialectWordsXvfb : public quarn_test::XvfbApp {};

TEST_F(DialectWordsXvfb, SaveDialogNamesTheDatabaseInTheServersQuotes) {
  // Each wait has its own exit code, so a failed run tells which step never came. The program is
  // killed before each such exit, as it would otherwise outlive the script. The row's text goes to
  // a file because the test can only read it after the script has ended.
  const QString script = R"SH(
start
win 'Quarn — Words' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
sleep 0.5
click_widget query-editor
xdotool type --delay 20 'select 1'
xdotool key ctrl+shift+s
wait_widget sd-db || { kill $pid; exit 92; }
sleep 0.3
text_of sd-db > "$T/db"
shot "dialect-save-dialog-$SHOT_NAME"
xdotool key Escape
quit
)SH";
  for (const Server& server : kServers) {
    const std::string url = env_or_empty(server.env);
    ASSERT_FALSE(url.empty()) << server.env << " is not set";
    const auto parsed = quarn::core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    const QString database = QString::fromStdString(parsed->config.database);
    for (const char* theme : {"dark", "light"}) {
      SCOPED_TRACE(std::string(server.env) + " " + theme);
      // QUARN_TEST_PG_URL splits into QUARN, TEST, PG and URL; part 2, lowered, gives "pg-dark"
      // and "pg-light". The four runs thus keep separate screenshots.
      const QString name = QString(server.env).section('_', 2, 2).toLower() + "-" + theme;
      ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Words",
                             QString("QUARN_DEV_THEME=") + theme, "SHOT_NAME=" + name}),
                0)
          << why();
      // The row's text follows its check state.
      EXPECT_TRUE(read("db").trimmed().endsWith("Open on database " + QString(server.open) +
                                                database + server.close))
          << read("db").toStdString();
    }
  }
}

// The palette's row of a view says it is one instead of a row estimate.
TEST_F(DialectWordsXvfb, PaletteNamesAViewForWhatItIs) {
  for (const char* env : {"QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"}) {
    SCOPED_TRACE(env);
    quarn_test::ScratchDatabase db(env);
    ASSERT_FALSE(db.name().empty());
    db.run("CREATE TABLE stock (id int PRIMARY KEY)");
    db.run("CREATE VIEW stock_view AS SELECT id FROM stock");
    // Typing "stock" has to bring up both the table and the view, as the two names share that
    // start. Cutting from the seventh field to the end keeps the whole text of a row, even if it
    // has tabs in it.
    const QString script = R"SH(
start
win 'Quarn — Words' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
sleep 0.5
xdotool key ctrl+k
wait_widget palette-list || { kill $pid; exit 92; }
xdotool type --delay 20 'stock'
sleep 0.5
widget pi0 | cut -f7- > "$T/pi0"
widget pi1 | cut -f7- > "$T/pi1"
shot "dialect-palette-view-$SHOT_NAME"
xdotool key Escape
quit
)SH";
    // One theme per server: dark for PostgreSQL, light for MySQL. Both themes are covered in two
    // runs.
    const QString theme = QString(env).contains("PG") ? "dark" : "light";
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                           "QUARN_DEV_NAME=Words", "QUARN_DEV_THEME=" + theme,
                           "SHOT_NAME=" + QString(env).section('_', 2, 2).toLower() + "-" + theme}),
              0)
        << why();
    // The two rows are joined because their order in the palette is not part of what is tested.
    const QString rows = read("pi0") + read("pi1");
    const QString name = QString::fromStdString(db.name());
    EXPECT_TRUE(rows.contains("stock_view · " + name + " · view")) << rows.toStdString();
    // The count is an estimate, so any number passes. The separator right after "stock" keeps the
    // view's row from matching here.
    EXPECT_TRUE(rows.contains(QRegularExpression("stock · " + name + " · ~[0-9]+ rows?")))
        << rows.toStdString();
  }
}

}  // namespace
