// The schema object menu in a real window under Xvfb, as a person uses it:
// a right click on an object row, a click on an entry, then the toast, the
// clipboard (xclip) and the query tab read back. Pictures of the open menu in
// a dark and a light theme go to $QUARN_ARTEFACTS.
#include <gtest/gtest.h>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell helpers on top of the shared prelude: right-click a row of the host's
// list, click an entry of the menu that is open.
const char* const kHelpers = R"SH(
EV="$T/events"
row_click() {
  # The last menu has gone before the next one is asked for.
  for i in $(seq 1 100); do [ -e "$T/menu" ] || break; sleep 0.1; done
  line=$(grep "^item	$1	" "$EV" | tail -1); [ -n "$line" ] || return 1
  xdotool mousemove $(echo "$line" | cut -f3) $(echo "$line" | cut -f4) click "${2:-3}"
}
entry_click() {
  for i in $(seq 1 100); do grep -q "^entry	$1	" "$T/menu" 2>/dev/null && break; sleep 0.1; done
  line=$(grep "^entry	$1	" "$T/menu" | head -1); [ -n "$line" ] || return 1
  xdotool mousemove $(echo "$line" | cut -f3) $(echo "$line" | cut -f4) click 1
}
entries() { grep -c "^entry	" "$T/menu"; }
)SH";

// One run per theme, each on a database of its own.
class SchemaMenuXvfb : public quarn_test::XvfbApp,
                       public testing::WithParamInterface<const char*> {};

TEST_P(SchemaMenuXvfb, CountCopyAndDefinitionFromTheMenu) {
  const char* theme = GetParam();
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  make_menu_objects(db);
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
set -ex
exec 2>>"$T/trace"; PS4='+ $(date +%s.%N) '
start
win "Quarn Objects"
has "$EV" "^ready"
# A table: twelve entries less the backup one on PostgreSQL.
row_click orders
entry_click "Count Rows (exact)"
has "$EV" "^toast	orders: 1,234,567 rows$"
# The view: its CREATE on the clipboard.
row_click recent
entry_click "Copy CREATE"
has "$EV" "^toast	CREATE statement copied$"
xclip -o -selection clipboard > "$T/clip"
# The trigger's definition in a new query tab.
row_click sales.stamp
entry_click "Open Definition"
has "$EV" "^editor	CREATE TRIGGER stamp"
# The database's menu: its name on the clipboard.
row_click database
for i in $(seq 1 100); do [ -s "$T/menu" ] && break; sleep 0.1; done
entries > "$T/database_entries"
entry_click "Copy Name"
sleep 0.3
xclip -o -selection clipboard > "$T/clip_db"
# The table's menu as a person sees it.
row_click orders
entry_click "Refresh"
row_click sales.orders
for i in $(seq 1 100); do [ -s "$T/menu" ] && break; sleep 0.1; done
entries > "$T/table_entries"
sleep 0.3
shot "schema_menu_table_$THEME"
xdotool key Escape
quit
)SH";
  const int status = run(script, {"QUARN_BIN=" + qEnvironmentVariable("QUARN_SCHEMA_MENU_HOST"),
                                  "QUARN_HOST_OUT=" + dir_.path(),
                                  "QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                                  "QUARN_DEV_THEME=" + QString(theme), "THEME=" + QString(theme)});
  ASSERT_EQ(status, 0) << theme << "\n"
                       << read("events").toStdString() << read("trace").toStdString() << why();
  EXPECT_TRUE(read("clip").startsWith("CREATE")) << read("clip").toStdString();
  EXPECT_TRUE(read("clip").contains("orders")) << read("clip").toStdString();
  EXPECT_EQ(read("table_entries").trimmed(), "11") << theme;
  EXPECT_EQ(read("database_entries").trimmed(), "6") << theme;
  EXPECT_EQ(read("clip_db").toStdString(), db.name());
  EXPECT_EQ(read("status").trimmed(), "0") << theme << why();
}

INSTANTIATE_TEST_SUITE_P(Themes, SchemaMenuXvfb, testing::Values("dark", "light"));

}  // namespace
