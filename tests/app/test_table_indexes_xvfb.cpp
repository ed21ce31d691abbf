// The table tab's Indexes view of a PostgreSQL table in the real program
// under Xvfb, in PostgreSQL's own words: each index's access method, the
// predicate of a partial index, its own comment, and a count of distinct
// keys only where PostgreSQL has one; absent values read as the grid's NULL.
// Screenshots, dark and light, are kept as artefacts.
#include <gtest/gtest.h>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

class TableIndexesXvfb : public quarn_test::XvfbApp,
                         public testing::WithParamInterface<const char*> {};

TEST_P(TableIndexesXvfb, PostgresIndexesShowTheirCommentAndDistinctKeys) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE ix_t (id int PRIMARY KEY, grp int, a int, b int, note text)");
  db.run("INSERT INTO ix_t SELECT i, i % 4, i, i % 7, 'n' || i FROM generate_series(1, 2000) AS i");
  db.run("CREATE INDEX ix_grp ON ix_t (grp)");
  db.run("CREATE INDEX ix_ab ON ix_t (a, b)");
  db.run("CREATE UNIQUE INDEX ux_note ON ix_t (note)");
  db.run("CREATE INDEX ix_part ON ix_t (b) WHERE b > 3");
  db.run("COMMENT ON INDEX ix_grp IS 'by group'");
  db.run("ANALYZE ix_t");
  const QString script = R"SH(
set -x
exec 2>>"$T/trace"
text_of() { widget "$1" | cut -f7-; }
start
win "Quarn"
wait_widget s-idx || exit 10
click_widget s-idx || exit 11
wait_widget indexes-grid || exit 12
sleep 0.6
shot "table_pg_indexes_$THEME"
line=$(widget indexes-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 43)) click 1
sleep 0.3
xdotool key ctrl+a
sleep 0.2
xdotool key ctrl+c
sleep 0.3
xclip -o -selection clipboard > "$T/indexes"
xdotool key ctrl+shift+c
sleep 0.3
xclip -o -selection clipboard | head -1 > "$T/headers"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                         "QUARN_DEV_THEME=" + QString(GetParam()), "THEME=" + QString(GetParam()),
                         "QUARN_DEV_TABLE=ix_t"}),
            0)
      << read("trace").toStdString() << why();
  EXPECT_EQ(read("headers").trimmed().toStdString(),
            "name\tcolumns\tunique\tmethod\tpredicate\tdistinct keys\tvalid\tcomment");
  EXPECT_EQ(read("indexes").toStdString(),
            "ix_t_pkey\tid\tYES\tbtree\tNULL\t2000\tYES\tNULL\n"
            "ix_ab\ta, b\tNO\tbtree\tNULL\tNULL\tYES\tNULL\n"
            "ix_grp\tgrp\tNO\tbtree\tNULL\t4\tYES\tby group\n"
            "ix_part\tb\tNO\tbtree\t(b > 3)\tNULL\tYES\tNULL\n"
            "ux_note\tnote\tYES\tbtree\tNULL\t2000\tYES\tNULL");
}

INSTANTIATE_TEST_SUITE_P(Themes, TableIndexesXvfb, testing::Values("dark", "light"));

}  // namespace
