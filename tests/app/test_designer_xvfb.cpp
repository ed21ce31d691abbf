// The table structure designer in the real program under Xvfb, as a person
// uses it: columns dropped, restored, renamed and added with their index and
// foreign key, the preview copied and applied on MariaDB; a new PostgreSQL
// table created; the confirmation of a production connection and the
// refusal of a read-only one. Screenshots, dark and light, are kept as
// artefacts.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <map>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

// Shell functions that go() puts before each test's script. They read the widget dump in
// $P/widgets, whose lines are tab-separated as name, x, y, width, height, enabled, text; the gaps
// in the grep patterns are real tabs and must stay tabs. Waiting is by polling in steps of 0.1 s,
// up to 150 in wait_text, and a wait that runs out returns non-zero, so a script's "|| exit N"
// names the step that failed. The anchors in col_id and ix_id make the whole text match: asking
// for t2_b does not find t2_b_live.
const char* const kHelpers = R"SH(
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
# The number of the column whose name input holds TEXT.
col_id() { widgets && grep "^in-name-[0-9]*	.*	$1\$" "$P/widgets" | head -1 | cut -f1 | sed 's/in-name-//'; }
# The number of the first widget named PREFIX-n.
first_id() { widgets && grep "^$1-[0-9]*	" "$P/widgets" | head -1 | cut -f1 | sed "s/$1-//"; }
wait_gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
type_in() { click_widget "$1" || return 1; xdotool key ctrl+a; xdotool type --delay 20 "$2"; sleep 0.3; }
# The number of the index whose name input holds TEXT.
ix_id() { widgets && grep "^in-ixn-[0-9]*	.*	$1\$" "$P/widgets" | head -1 | cut -f1 | sed 's/in-ixn-//'; }
# The labels of the drop-down NAME's entries, joined by "|", into $T/KEY.
entries_of() {
  click_widget "$1" || return 1
  wait_widget "$1-menu" || return 1
  widgets && grep "^@entry	" "$P/widgets" | cut -f2 | tr '\n' '|' > "$T/$2"
  xdotool key Escape
  wait_gone "$1-menu"
}
# The tooltip shown while the pointer rests on NAME, into $T/KEY.
tooltip_of() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  xdotool mousemove $(( $(echo "$line" | cut -f2) + 4 )) $(( $(echo "$line" | cut -f3) + 4 ))
  sleep 0.2
  xdotool mousemove $(( $(echo "$line" | cut -f2) + $(echo "$line" | cut -f4) / 2 )) $(( $(echo "$line" | cut -f3) + $(echo "$line" | cut -f5) / 2 ))
  for i in $(seq 1 60); do [ -n "$(widget qtooltip_label)" ] && break; sleep 0.1; done
  widget qtooltip_label | cut -f7- > "$T/$2"
}
HIST="$XDG_CONFIG_HOME/Quarn-rs/history.jsonl"
alters() { n=$(grep -c 'ALTER TABLE' "$HIST" 2>/dev/null); echo "${n:-0}"; }
)SH";

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
  // Turns one channel of 0 to 255 into linear light between 0 and 1. Very dark values take the
  // straight part of the curve, the rest the power: 0 gives 0 and 255 gives 1.
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The three weights add up to 1, so black comes out as 0 and white as 1.
  return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}
// The order of the arguments doesn't matter, as the lighter colour is put on top. The 0.05 keeps
// black from dividing by zero: white on black is 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The contrast of each enabled entry of the menu open in a screenshot, read
// from the pixels: the entry's background is the commonest colour of its box,
// its text the pixel farthest from that. Entries outside the menu's shown
// box (scrolled away) are left out.
std::map<QString, double> entry_contrasts(const QImage& shot, const QString& widgets,
                                          const QString& menu) {
  // Keyed by the entry's label, so two entries with the same label share one result, that of the
  // later one.
  std::map<QString, double> out;
  // Stays empty unless the dump has a line for the menu itself.
  QRect box;
  for (const QString& line : widgets.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split('\t');
    // A widget's line has its box in fields 1 to 4, directly after the name.
    if (f.size() >= 5 && f[0] == menu)
      box = QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
  }
  // Without the menu's box nothing can be called visible. The empty map then fails the caller's
  // demand for at least two entries.
  if (box.isEmpty()) return out;
  for (const QString& line : widgets.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split('\t');
    // An entry's line has its label in field 1, which shifts the box to fields 2 to 5 and the
    // enabled flag to field 6. Disabled entries are passed over, and so are those with a blank
    // label, which have no text to measure.
    if (f.size() < 7 || f[0] != "@entry" || f[6] != "1" || f[1].trimmed().isEmpty()) continue;
    const QRect e(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
    // The entry must lie wholly inside both the menu and the picture. A half-scrolled one would
    // mix in pixels from outside the menu, and reading a pixel beyond the image is invalid.
    if (!box.contains(e) || !shot.rect().contains(e)) continue;
    // How many pixels of the box have each colour.
    std::map<QRgb, int> count;
    // QRect's bottom() and right() are the last pixels inside the box, hence the <=: a box at y 10
    // with height 20 covers rows 10 to 29.
    for (int y = e.top(); y <= e.bottom(); ++y) {
      for (int x = e.left(); x <= e.right(); ++x) ++count[shot.pixel(x, y)];
    }
    // The background is found by majority, which holds as long as the letters cover less of the
    // box than the plain surface does. Starting the count at -1 lets the first colour in.
    QRgb back = 0;
    int most = -1;
    for (const auto& [rgb, n] : count) {
      // The comma keeps both assignments under the if. On a tie the colour that comes first in the
      // map stays.
      if (n > most) back = rgb, most = n;
    }
    // 1 is the lowest ratio there is, so an entry painted in a single colour reports 1 and fails
    // the test instead of being left out.
    double best = 1;
    // Smoothed letter edges lie between text and background, so the largest contrast found belongs
    // to the full text colour.
    for (const auto& [rgb, n] : count) best = std::max(best, contrast(QColor(rgb), QColor(back)));
    out[f[1]] = best;
  }
  return out;
}

// Fixture of the designer tests; its parameter is the theme, "dark" or "light", and each test runs
// once with either. A test sets up a scratch database, hands a shell script to go(), and then
// judges two things: the files the script left in $T, through read(), ids() and seen(), and the
// database itself, asked over the test's own connection after the program has quit.
class DesignerXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  // Runs the script against the database in the parameter's theme and returns the script's exit
  // status, so a number other than 0 points to the "exit N" that was taken. The test's own
  // settings come in through extra, which is a copy and can be added to freely.
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    extra << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
          << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam());
    // The helpers come first, then tracing is switched on and stderr is moved to $T/trace. From
    // there on each command and what the waits complain about land in that file, where trace()
    // finds them.
    return run(QString::fromUtf8(kHelpers) + "set -x\nexec 2>>\"$T/trace\"\n" + body, extra);
  }
  // Joins the trace file with the stderr from before the script redirected it, for the message of
  // a failed assertion.
  std::string trace() const { return (read("trace") + err()).toStdString(); }
  // The numbers the script wrote as "name=number" lines into $T/ids.
  std::map<std::string, uint64_t> ids() const {
    // A later line with the same name replaces an earlier one. A number the script could not find
    // is written as "name=" and reads as 0.
    std::map<std::string, uint64_t> out;
    for (const QString& line : read("ids").split('\n', Qt::SkipEmptyParts))
      out[line.section('=', 0, 0).toStdString()] = line.section('=', 1).toULongLong();
    return out;
  }
  // A widget of a kept dump: present, enabled, its width and its text.
  struct Seen {
    // The defaults describe a widget that isn't there. Since enabled is then false too, a test
    // that means "there but switched off" has to check present as well.
    bool present = false, enabled = false;
    int width = 0;
    std::string text;
  };
  // Looks a widget up by its exact name in a dump the script copied to $T, and takes the first
  // line that matches. Works on the moment the dump was made, not on the running program.
  Seen seen(const QString& file, const QString& name) const {
    for (const QString& line : read(file).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      // Six fields reach up to the enabled flag; the text may be absent. Tabs inside the text were
      // split apart as well, so the fields from 6 on are joined again.
      if (f.size() >= 6 && f[0] == name)
        return {true, f[5] == "1", f[3].toInt(), f.mid(6).join('\t').toStdString()};
    }
    return {};
  }
  // Builds the name of a numbered widget: "d-del" and 3 give "d-del-3". The parts of an index are
  // numbered as index * 64 + position, counted from 0, so index 3 has the parts 192, 193 and so
  // on.
  static QString num(const char* prefix, uint64_t n) { return QString("%1-%2").arg(prefix).arg(n); }
};

TEST_P(DesignerXvfb, MariaDbColumnsIndexAndForeignKeyApplyAsCopied) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  // An empty name means that there is no database to work in; the test ends here, before any SQL
  // is sent.
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE makers (id INT PRIMARY KEY)");
  // One column for each thing done to it: legacy is dropped, name is renamed and lengthened, and
  // price stays to be the row after which the new column goes.
  db.run(
      "CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), price "
      "DECIMAL(10,2), legacy TEXT)");
  db.run("INSERT INTO makers VALUES (1)");
  // The row shows later that the rename kept its data. It gets NULL in the added maker_id, which a
  // foreign key lets pass.
  db.run("INSERT INTO items (name, price, legacy) VALUES ('first', 2.50, 'x')");
  // Dropping and restoring legacy must bring the count back to "no changes" before it is dropped
  // for good. Clicking price's grip opens that row, so the added column follows it; with legacy
  // gone that is the end of the table, and the expected SQL needs no AFTER. d-mkix and d-mkfk each
  // jump to another section, which is why d-cols is clicked between them. The text is copied
  // before Apply, while the preview still holds the changes.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id legacy)" ] && break; sleep 0.1; done
legacy=$(col_id legacy); [ -n "$legacy" ] || exit 11
shot "designer_columns_$THEME"
click_widget "d-del-$legacy" || exit 12
wait_text d-dropnote-legacy 'TEXT · will be dropped' || exit 13
click_widget d-restore-legacy || exit 14
wait_widget "in-name-$legacy" || exit 15
wait_text d-sql-count 'no changes' || exit 16
click_widget "d-del-$legacy" || exit 17
wait_widget d-restore-legacy || exit 18
name=$(col_id name); price=$(col_id price)
type_in "in-name-$name" title
type_in "in-len-$name" 100
click_widget "d-grip-$price" || exit 19
click_widget d-add-col || exit 20
for i in $(seq 1 50); do [ -n "$(col_id column_1)" ] && break; sleep 0.1; done
new=$(col_id column_1); [ -n "$new" ] || exit 21
type_in "in-name-$new" maker_id
click_widget "d-type-$new" || exit 22
sleep 0.3
shot "designer_type_menu_$THEME"
entry_click INT || exit 23
sleep 0.3
shot "designer_details_$THEME"
click_widget "d-mkix-$new" || exit 24
wait_widget d-add-idx || exit 25
sleep 0.3
shot "designer_indexes_$THEME"
click_widget d-cols || exit 26
click_widget "d-mkfk-$new" || exit 27
wait_widget d-add-fk || exit 28
fk=$(first_id d-fkt)
click_widget "d-fkt-$fk" || exit 29
entry_click makers || exit 30
wait_text d-sql-count '2 statements' || exit 31
sleep 0.3
shot "designer_fks_$THEME"
click_widget d-opt || exit 32
sleep 0.4
shot "designer_options_$THEME"
click_widget d-copy || exit 33
sleep 0.2
xclip -o -selection clipboard > "$T/copied"
click_widget d-apply || exit 34
# Safe mode, on by default, asks about schema changes first.
wait_widget d-run || exit 37
wait_text d-confirm-title 'Apply structure changes?' || exit 38
sleep 0.3
shot "designer_review_$THEME"
click_widget d-run || exit 39
wait_text d-status-text 'Applied 2 statements · structure reloaded' || exit 35
wait_text d-sql-count 'no changes' || exit 36
sleep 0.3
shot "designer_applied_$THEME"
quit
)SH";
  // Setting the segment to structure opens the designer at once, which is why the script waits for
  // it without a click.
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=items", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  const std::string q = "`" + db.name() + "`";
  // Compared character by character. The column and its key come in a first ALTER and the foreign
  // key in a second, because the constraint can only be added to a column that exists. This order
  // also gives the "2 statements" the script waited for.
  EXPECT_EQ(read("copied").toStdString(),
            "ALTER TABLE " + q +
                ".`items`\n"
                "  DROP COLUMN `legacy`,\n"
                "  CHANGE COLUMN `name` `title` VARCHAR(100) NULL DEFAULT NULL,\n"
                "  ADD COLUMN `maker_id` INT NULL,\n"
                "  ADD KEY `ix_items_maker_id` (`maker_id`);\n\n"
                "ALTER TABLE " +
                q +
                ".`items`\n"
                "  ADD CONSTRAINT `fk_items_maker_id` FOREIGN KEY (`maker_id`) REFERENCES "
                "`makers` (`id`) ON DELETE RESTRICT ON UPDATE RESTRICT;");
  // SHOW CREATE TABLE answers with the table's name in column 0 and its text in column 1.
  const std::string create = db.cell("SHOW CREATE TABLE items", 1);
  // The server writes the definition in its own form, with the type in lower case and without the
  // explicit NULL of the statement.
  EXPECT_NE(create.find("`title` varchar(100) DEFAULT NULL"), std::string::npos) << create;
  EXPECT_NE(create.find("CONSTRAINT `fk_items_maker_id`"), std::string::npos) << create;
  EXPECT_EQ(create.find("legacy"), std::string::npos) << create;
  // CHANGE COLUMN carries the values over. A drop and an add under the new name would pass the
  // checks above but leave NULL here.
  EXPECT_EQ(db.cell("SELECT title FROM items"), "first");
}

// The designer's drop-downs open as menus of the theme: in either theme the
// text of every entry stands out from the menu behind it (4.5:1 at least),
// read from what the screen shows.
TEST_P(DesignerXvfb, DropDownMenusTakeTheTheme) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE makers (id INT PRIMARY KEY)");
  // The key and the foreign key are there so that the index and foreign key sections each have a
  // row whose drop-down can be opened.
  db.run(
      "CREATE TABLE t (id INT PRIMARY KEY, maker_id INT, KEY ix_maker (maker_id), CONSTRAINT "
      "fk_maker FOREIGN KEY (maker_id) REFERENCES makers (id))");
  // The pointer is moved to the edge before the picture is taken, so that no entry is lit by
  // hovering. Picture and dump are both made while the menu is open, as the boxes of one are
  // looked up in the other. The menu must be gone before the next click, which would otherwise
  // land on it.
  const QString script = R"SH(
# Opens the drop-down NAME, keeps the screen and the widgets as $T/KEY.*, closes it.
open_menu() {
  click_widget "$1" || return 1
  wait_widget "$1-menu" || return 1
  xdotool mousemove 4 996
  sleep 0.4
  "$QUARN_X11_SHOT" "$T/$2.png"
  shot "designer_menu_$2_$THEME"
  widgets && cp "$P/widgets" "$T/$2.widgets"
  xdotool key Escape
  wait_gone "$1-menu"
}
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id maker_id)" ] && break; sleep 0.1; done
m=$(col_id maker_id); [ -n "$m" ] || exit 11
open_menu "d-type-$m" type || exit 12
open_menu "d-defm-$m" default || exit 13
click_widget d-idx || exit 14
wait_widget "d-ixk-$(first_id d-ixk)" || exit 15
open_menu "d-ixk-$(first_id d-ixk)" kind || exit 16
click_widget d-fks || exit 17
for i in $(seq 1 50); do [ -n "$(first_id d-fkt)" ] && break; sleep 0.1; done
open_menu "d-fkt-$(first_id d-fkt)" table || exit 18
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  // The keys are the second arguments of open_menu in the script and so the names of its files.
  for (const QString key : {"type", "default", "kind", "table"}) {
    SCOPED_TRACE(key.toStdString());
    const QImage shot(dir_.filePath(key + ".png"));
    // A picture that was not written or can't be read loads as a null image.
    ASSERT_FALSE(shot.isNull());
    const QString widgets = read(key + ".widgets");
    // The menu is named after its drop-down, which holds a number known only at run time, such as
    // d-type-3-menu. It is therefore found by its ending.
    QString menu;
    for (const QString& line : widgets.split('\n')) {
      if (line.section('\t', 0, 0).endsWith("-menu")) menu = line.section('\t', 0, 0);
    }
    const auto shown = entry_contrasts(shot, widgets, menu);
    // Keeps the loop below from passing with nothing to look at. Two is what the table menu can be
    // held to, as the database has just makers and t.
    EXPECT_GE(shown.size(), 2u) << widgets.toStdString();
    for (const auto& [label, ratio] : shown) {
      EXPECT_GE(ratio, 4.5) << label.toStdString();
    }
  }
}

// A MariaDB table's rows and index editors as the MySQL family has them:
// default modes by type, auto-increment only on integers, generated columns
// named as such, index parts numbered with a sort order that reads ASC and
// DESC, no functional key parts, and FULLTEXT keys without sort order,
// prefix or method. The apply question says DDL commits itself.
TEST_P(DesignerXvfb, MariaDbRowsAndIndexPartsOfferWhatTheServerTakes) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // Each column stands for a case of the default drop-down: auto-increment, NOT NULL with a text
  // value, TEXT, a nullable date, and the two kinds of generated column. ix_name has two parts
  // with the first descending, and ft_body is the index that takes none of the extras.
  db.run(
      "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT "
      "'anon', body TEXT, "
      "made DATETIME NULL, total INT AS (LENGTH(name)) VIRTUAL, kept INT AS (LENGTH(name) + 1) "
      "STORED, "
      "KEY ix_name (name DESC, made), FULLTEXT KEY ft_body (body))");
  // Waits for kept, the last column, before the numbers are noted. $T/ids serves twice: the script
  // sources it to get $id, $name and the others as variables, and the test reads it through ids().
  // At the end a comment is typed only to make Apply ask its question; the warning is kept and the
  // question cancelled, so the table is not altered.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id kept)" ] && break; sleep 0.1; done
for c in id name body made total kept; do echo "$c=$(col_id $c)" >> "$T/ids"; done
. "$T/ids"
[ -n "$kept" ] || exit 11
sleep 0.3
shot "designer_rows_mariadb_$THEME"
widgets && cp "$P/widgets" "$T/rows.widgets"
entries_of "d-defm-$id" id.modes || exit 12
entries_of "d-defm-$made" made.modes || exit 13
entries_of "d-defm-$body" body.modes || exit 14
tooltip_of "d-del-$name" tip || exit 15
click_widget d-idx || exit 16
for i in $(seq 1 50); do [ -n "$(ix_id ft_body)" ] && break; sleep 0.1; done
ix=$(ix_id ix_name); ft=$(ix_id ft_body)
echo "ix=$ix" >> "$T/ids"; echo "ft=$ft" >> "$T/ids"
click_widget "r-ixp-$ix" || exit 17
wait_widget "d-ipn-$((ix * 64))" || exit 18
sleep 0.3
shot "designer_index_parts_mariadb_$THEME"
widgets && cp "$P/widgets" "$T/parts.widgets"
click_widget "r-ixp-$ft" || exit 19
wait_widget "d-ipn-$((ft * 64))" || exit 20
sleep 0.3
shot "designer_fulltext_parts_$THEME"
widgets && cp "$P/widgets" "$T/fulltext.widgets"
click_widget d-cols || exit 21
wait_widget "in-cmt-$name" || exit 22
type_in "in-cmt-$name" shown
click_widget d-apply || exit 23
wait_widget d-confirm-warning || exit 24
text_of d-confirm-warning > "$T/warning"
click_widget d-cancel || exit 25
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  // Not const, because operator[] may insert; a name that was never written comes back as 0.
  auto n = ids();
  const QString rows = "rows.widgets";
  EXPECT_TRUE(seen(rows, "d-h-unsig").present);
  EXPECT_TRUE(seen(rows, "d-h-ai").present);
  // Unsigned goes with the type: open to the INT column, closed to the VARCHAR.
  EXPECT_TRUE(seen(rows, num("d-uns", n["id"])).enabled);
  EXPECT_FALSE(seen(rows, num("d-uns", n["name"])).enabled);
  EXPECT_TRUE(seen(rows, num("d-ai", n["id"])).enabled);
  EXPECT_FALSE(seen(rows, num("d-ai", n["name"])).enabled);
  // An absent widget would count as not enabled too, so this shows that the box is in the row and
  // merely switched off.
  EXPECT_TRUE(seen(rows, num("d-ai", n["name"])).present);
  EXPECT_EQ(seen(rows, num("d-genl", n["total"])).text, "generated · VIRTUAL");
  EXPECT_EQ(seen(rows, num("d-genl", n["kept"])).text, "generated · STORED");
  // A generated column can't have a default, so its row has no drop-down for one.
  EXPECT_FALSE(seen(rows, num("d-defm", n["total"])).present);
  // Alone the drop-down fills its cell; with a value beside it, it is 74 px.
  EXPECT_EQ(seen(rows, num("d-defm", n["id"])).text, "—");
  // r-def is the whole default cell. With no default there is no value box, and the drop-down has
  // the cell to itself.
  EXPECT_EQ(seen(rows, num("d-defm", n["id"])).width, seen(rows, num("r-def", n["id"])).width);
  EXPECT_EQ(seen(rows, num("d-defm", n["name"])).text, "Value");
  EXPECT_EQ(seen(rows, num("d-defm", n["name"])).width, 74);
  EXPECT_EQ(seen(rows, num("in-def", n["name"])).text, "anon");
  // NULL is offered for the nullable columns made and body but not for id, and CURRENT_TIMESTAMP
  // only for the date. The closing "|" is there because entries_of turns the newline after each
  // label into one, the last included.
  const std::pair<const char*, const char*> modes[] = {
      {"id.modes", "—|Value|Expr|"},
      {"made.modes", "—|NULL|Value|CURRENT_TIMESTAMP|Expr|"},
      {"body.modes", "—|NULL|Value|Expr|"},
  };
  for (const auto& [file, want] : modes) EXPECT_EQ(read(file).toStdString(), want) << file;
  EXPECT_EQ(read("tip").trimmed().toStdString(), "Remove column");

  const QString parts = "parts.widgets";
  // Number of the index's first part: index 2 would have the parts 128 and 129. The labels the
  // user sees count from 1.
  const uint64_t ix = n["ix"] * 64;
  EXPECT_EQ(seen(parts, num("d-ipn", ix)).text, "1");
  EXPECT_EQ(seen(parts, num("d-ipn", ix + 1)).text, "2");
  for (uint64_t p : {ix, ix + 1}) {
    EXPECT_EQ(seen(parts, num("d-asc", p)).text, "ASC");
    EXPECT_EQ(seen(parts, num("d-desc", p)).text, "DESC");
    // The text in the dump is the same however narrow the button is, so the width is checked
    // separately.
    EXPECT_GE(seen(parts, num("d-asc", p)).width, 40);
    EXPECT_GE(seen(parts, num("d-desc", p)).width, 40);
    EXPECT_TRUE(seen(parts, num("in-ipl", p)).present) << p;
  }
  EXPECT_EQ(seen(parts, num("d-usingl", n["ix"])).text, "Using");
  EXPECT_TRUE(seen(parts, num("d-using", n["ix"])).present);
  // No button for adding an expression, while the one for adding a column is there: the editor is
  // open and leaves out just the first.
  EXPECT_FALSE(seen(parts, num("d-ipexpr", n["ix"])).present);
  EXPECT_TRUE(seen(parts, num("d-ipadd", n["ix"])).present);

  const QString ft = "fulltext.widgets";
  // The parts of the FULLTEXT index follow the same numbering from its own id.
  const uint64_t f = n["ft"] * 64;
  EXPECT_EQ(seen(ft, num("d-ipn", f)).text, "1");
  // The part's column chip is present, so the absences checked next come from the kind of index
  // and not from a closed editor.
  EXPECT_TRUE(seen(ft, num("d-ipc", f)).present);
  EXPECT_FALSE(seen(ft, num("d-asc", f)).present);
  EXPECT_FALSE(seen(ft, num("in-ipl", f)).present);
  EXPECT_FALSE(seen(ft, num("d-using", n["ft"])).present);
  EXPECT_FALSE(seen(ft, num("d-usingl", n["ft"])).present);
  EXPECT_FALSE(seen(ft, num("d-ipexpr", n["ft"])).present);

  // Only the ending is compared; the part before the last sentence is left free.
  EXPECT_TRUE(
      read("warning").trimmed().endsWith(". DDL commits immediately and can't be rolled back."))
      << read("warning").toStdString();
}

// PostgreSQL's designer shows PostgreSQL's own controls: an identity box
// instead of "Unsig." and "AI", no index visibility or prefix, no
// functional key parts, and the apply question says that the statements
// run in one transaction.
TEST_P(DesignerXvfb, PostgresShowsItsOwnControls) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // One identity column, one NOT NULL integer, one text and one timestamp: enough to tell apart
  // where the identity box and the default modes are offered.
  db.run(
      "CREATE TABLE t (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, code int NOT NULL, "
      "note text, at timestamptz)");
  // PostgreSQL has no plain index inside CREATE TABLE, so it is made by a statement of its own.
  db.run("CREATE INDEX ix_code ON t (code DESC)");
  // Goes the same way as the MariaDB script above, with numbers through $T/ids, a dump of the rows
  // and one of the index parts. The typed comment again serves only to bring up the question,
  // which is cancelled.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id at)" ] && break; sleep 0.1; done
for c in id code note at; do echo "$c=$(col_id $c)" >> "$T/ids"; done
. "$T/ids"
[ -n "$at" ] || exit 11
sleep 0.3
shot "designer_rows_postgres_$THEME"
widgets && cp "$P/widgets" "$T/rows.widgets"
entries_of "d-defm-$code" code.modes || exit 12
entries_of "d-defm-$at" at.modes || exit 13
entries_of "d-defm-$note" note.modes || exit 14
click_widget d-idx || exit 16
for i in $(seq 1 50); do [ -n "$(ix_id ix_code)" ] && break; sleep 0.1; done
ix=$(ix_id ix_code); echo "ix=$ix" >> "$T/ids"
click_widget "r-ixp-$ix" || exit 17
wait_widget "d-ipn-$((ix * 64))" || exit 18
sleep 0.3
shot "designer_index_parts_postgres_$THEME"
widgets && cp "$P/widgets" "$T/parts.widgets"
click_widget d-cols || exit 21
wait_widget "in-cmt-$code" || exit 22
type_in "in-cmt-$code" shown
click_widget d-apply || exit 23
wait_widget d-confirm-warning || exit 24
sleep 0.3
shot "designer_confirm_postgres_$THEME"
text_of d-confirm-warning > "$T/warning"
click_widget d-cancel || exit 25
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  auto n = ids();
  const QString rows = "rows.widgets";
  // Both headings of the MySQL family must be gone and the identity heading must be there in their
  // stead.
  EXPECT_FALSE(seen(rows, "d-h-unsig").present);
  EXPECT_FALSE(seen(rows, "d-h-ai").present);
  EXPECT_TRUE(seen(rows, "d-h-identity").present);
  for (const char* c : {"id", "code", "note", "at"})
    EXPECT_FALSE(seen(rows, num("d-uns", n[c])).present) << c;
  // The identity box has the same widget name as MariaDB's auto-increment box, and it too follows
  // the type: on for int, off for text.
  EXPECT_TRUE(seen(rows, num("d-ai", n["code"])).enabled);
  EXPECT_FALSE(seen(rows, num("d-ai", n["note"])).enabled);
  // code is NOT NULL and gets no NULL entry; at is the only timestamp and the only one with
  // CURRENT_TIMESTAMP. Unlike on MariaDB, none of the lists has Expr.
  const std::pair<const char*, const char*> modes[] = {
      {"code.modes", "—|Value|"},
      {"at.modes", "—|NULL|Value|CURRENT_TIMESTAMP|"},
      {"note.modes", "—|NULL|Value|"},
  };
  for (const auto& [file, want] : modes) EXPECT_EQ(read(file).toStdString(), want) << file;

  const QString parts = "parts.widgets";
  const uint64_t ix = n["ix"] * 64;
  // Index visibility is looked for in both places, as a heading and as a box in the index's own
  // row.
  EXPECT_FALSE(seen(parts, "d-h-visible").present);
  EXPECT_FALSE(seen(parts, num("d-ixv", n["ix"])).present);
  EXPECT_EQ(seen(parts, num("d-ipn", ix)).text, "1");
  EXPECT_EQ(seen(parts, num("d-desc", ix)).text, "DESC");
  // PostgreSQL indexes have no prefix lengths, so a part has no box for one.
  EXPECT_FALSE(seen(parts, num("in-ipl", ix)).present);
  EXPECT_FALSE(seen(parts, num("d-ipexpr", n["ix"])).present);
  EXPECT_EQ(seen(parts, num("d-usingl", n["ix"])).text, "Using");

  EXPECT_TRUE(read("warning").trimmed().endsWith(
      ". The statements run in one transaction and are rolled back together if one fails."))
      << read("warning").toStdString();
}

// A partial unique index keeps its condition through the designer: a
// comment typed on another column leaves the index as it was, and turning
// the index's own part to DESC makes it again with its WHERE.
TEST_P(DesignerXvfb, PostgresPartialIndexKeepsItsCondition) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // The order of the columns matters: note is the fourth, and its comment is asked for by that
  // number at the end.
  db.run("CREATE TABLE t (id int PRIMARY KEY, email text, active boolean NOT NULL, note text)");
  db.run("CREATE UNIQUE INDEX uq_live ON t (email) WHERE active AND email <> ''");
  // The regclass cast makes the query fail if the index is gone, rather than return an empty
  // answer.
  const std::string indexdef = "SELECT pg_get_indexdef('uq_live'::regclass)";
  const std::string before = db.cell(indexdef);
  // The server rewrites the condition with its own brackets and casts. The later checks compare
  // with this text, so the test stops if the server words it otherwise.
  ASSERT_EQ(before,
            "CREATE UNIQUE INDEX uq_live ON public.t USING btree (email) WHERE (active AND "
            "(email <> ''::text))");
  // The state between the two applies can only be seen while the program runs, so the script asks
  // the server itself through psql, with -At for the bare value. The first apply is the comment
  // alone, one statement; the second is the turned index, three statements. Waiting for the status
  // line before each indexdef makes sure that the apply has ended.
  const QString script = R"SH(
indexdef() { psql -X "$PGURL" -Atc "SELECT pg_get_indexdef('uq_live'::regclass)"; }
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id note)" ] && break; sleep 0.1; done
note=$(col_id note); [ -n "$note" ] || exit 11
type_in "in-cmt-$note" kept
click_widget d-apply || exit 12
wait_widget d-run || exit 13
click_widget d-run || exit 14
wait_text d-status-text 'Applied 1 statement · structure reloaded' || exit 15
indexdef > "$T/after_comment"
click_widget d-idx || exit 16
for i in $(seq 1 50); do [ -n "$(ix_id uq_live)" ] && break; sleep 0.1; done
ix=$(ix_id uq_live); [ -n "$ix" ] || exit 17
click_widget "r-ixp-$ix" || exit 18
wait_widget "d-desc-$((ix * 64))" || exit 19
sleep 0.3
shot "designer_partial_index_$THEME"
click_widget "d-desc-$((ix * 64))" || exit 20
sleep 0.3
text_of d-sql-count > "$T/count"
click_widget d-apply || exit 21
wait_widget d-run || exit 22
click_widget d-run || exit 23
wait_text d-status-text 'Applied 3 statements · structure reloaded' || exit 24
indexdef > "$T/after_desc"
quit
)SH";
  // PGURL is for the script's own psql and not a setting of the program's.
  ASSERT_EQ(go(db, script,
               {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure",
                "PGURL=" + QString::fromStdString(db.url_text())}),
            0)
      << trace() << why();
  // Character for character the definition from before, so the comment's apply did not touch the
  // index.
  EXPECT_EQ(read("after_comment").trimmed().toStdString(), before);
  // Column 4 is note. This shows that the first apply did do its work and the index was not
  // unchanged merely because nothing ran.
  EXPECT_EQ(db.cell("SELECT col_description('t'::regclass, 4)"), "kept");
  // Differs from the first definition by DESC alone; uniqueness and condition are the same.
  EXPECT_EQ(read("after_desc").trimmed().toStdString(),
            "CREATE UNIQUE INDEX uq_live ON public.t USING btree (email DESC) WHERE (active AND "
            "(email <> ''::text))");
  // Asked again on another connection after the program has quit, which shows that the change was
  // committed.
  EXPECT_EQ(db.cell(indexdef), read("after_desc").trimmed().toStdString());
}

// An index's INCLUDE columns and its parts' collations, operator classes
// and NULLs orders are shown read-only, in the row and in the parts editor,
// a long one cut short rather than pushing the part's buttons out; and they
// stay when a key column is added and applied.
TEST_P(DesignerXvfb, PostgresIndexKeepsWhatTheDesignerDoesNotEdit) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id int PRIMARY KEY, email text, note text, n int)");
  // The name has 44 characters: long enough to press on the width of the row, yet below
  // PostgreSQL's limit of 63 bytes, past which it would be cut.
  db.run(
      "CREATE COLLATION collation_with_a_long_name_for_the_parts_row (provider = libc, locale "
      "= 'C')");
  // None of the options is the default: ascending parts sort NULLs last by default and descending
  // ones first, so the server prints both NULLS clauses. A default would vanish from the
  // definition, and its loss could not be noticed.
  db.run(
      "CREATE INDEX ix_cover ON t (email COLLATE \"C\" text_pattern_ops NULLS FIRST, note "
      "COLLATE collation_with_a_long_name_for_the_parts_row text_pattern_ops DESC NULLS LAST) "
      "INCLUDE (note, n)");
  const std::string indexdef = "SELECT pg_get_indexdef('ix_cover'::regclass)";
  // The second part's text is the same before and after, so both expected definitions are put
  // together from it.
  const std::string second =
      "note COLLATE collation_with_a_long_name_for_the_parts_row text_pattern_ops DESC NULLS LAST";
  // Makes sure of the starting point; the final check is this text with one more key column.
  ASSERT_EQ(db.cell(indexdef),
            "CREATE INDEX ix_cover ON public.t USING btree (email COLLATE \"C\" text_pattern_ops "
            "NULLS FIRST, " +
                second + ") INCLUDE (note, n)");
  // The tooltip is read from the index row's chip before the parts editor is opened. The dump is
  // kept before id is added, so the boxes measured below are those of the two original parts.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
click_widget d-idx || exit 11
for i in $(seq 1 100); do [ -n "$(ix_id ix_cover)" ] && break; sleep 0.1; done
ix=$(ix_id ix_cover); [ -n "$ix" ] || exit 12
echo "ix=$ix" >> "$T/ids"
wait_widget "d-ixinc-$ix" || exit 13
tooltip_of "d-ixc-$((ix * 64))" chip.tip || exit 14
click_widget "r-ixp-$ix" || exit 15
wait_widget "d-ipm-$((ix * 64 + 1))" || exit 16
sleep 0.3
shot "designer_index_kept_$THEME"
widgets && cp "$P/widgets" "$T/parts.widgets"
click_widget "d-ipadd-$ix" || exit 17
entry_click id || exit 18
wait_text d-sql-count '3 statements' || exit 19
click_widget d-apply || exit 20
wait_widget d-run || exit 21
click_widget d-run || exit 22
wait_text d-status-text 'Applied 3 statements · structure reloaded' || exit 23
wait_text d-sql-count 'no changes' || exit 24
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  const uint64_t ix = ids()["ix"];
  const QString parts = "parts.widgets";
  EXPECT_EQ(seen(parts, num("d-ixinc", ix)).text, "INCLUDE (note, n)");
  EXPECT_EQ(seen(parts, num("d-ixc", ix * 64)).text, "email");
  EXPECT_EQ(seen(parts, num("d-ipm", ix * 64)).text, "COLLATE \"C\" text_pattern_ops NULLS FIRST");
  // DESC is left out of this line: the sort order is edited with the part's own buttons, and the
  // read-only text shows only what has no control.
  EXPECT_EQ(seen(parts, num("d-ipm", ix * 64 + 1)).text,
            "COLLATE collation_with_a_long_name_for_the_parts_row text_pattern_ops NULLS LAST");
  // The chip itself shows just "email"; the rest is in its tooltip.
  EXPECT_EQ(read("chip.tip").trimmed().toStdString(), "COLLATE \"C\" text_pattern_ops NULLS FIRST");
  // Boxes in the window: x, y, width, height.
  const auto box = [&](const QString& name) {
    for (const QString& line : read(parts).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() >= 5 && f[0] == name)
        return QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
    }
    // A null rectangle, which counts as empty, stands for a widget that isn't in the dump.
    return QRect();
  };
  // The frame of the parts editor, inside which the rows must fit.
  const QRect panel = box(num("d-ixparts", ix));
  const QRect short_line = box(num("d-ipm", ix * 64));
  const QRect long_line = box(num("d-ipm", ix * 64 + 1));
  const QRect long_remove = box(num("d-ipx", ix * 64 + 1));
  ASSERT_FALSE(panel.isEmpty());
  // The short text gets the room it needs, while the long one may shrink but not to nothing.
  // Together they show that the limit depends on the space and is not one fixed narrow width.
  EXPECT_GT(short_line.width(), 200);
  EXPECT_GT(long_line.width(), 48);
  // If the long text pushed, the remove button would be the first thing to leave the panel on the
  // right.
  EXPECT_TRUE(panel.contains(long_remove)) << long_remove.x() << " " << panel.right();
  // Inside the panel the text must also end before the button and not run beneath it.
  EXPECT_LT(long_line.right(), long_remove.left());
  // The new key column goes behind the existing ones and stays apart from the INCLUDE list.
  EXPECT_EQ(db.cell(indexdef),
            "CREATE INDEX ix_cover ON public.t USING btree (email COLLATE \"C\" text_pattern_ops "
            "NULLS FIRST, " +
                second + ", id) INCLUDE (note, n)");
}

// Two indexes on one column told apart by the condition their rows show;
// a key column added to an index with storage parameters previews and
// applies a CREATE INDEX that keeps them with everything else it had.
TEST_P(DesignerXvfb, PostgresIndexRowsShowTheirConditionAndKeepTheirStorage) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t2 (a int, b text, c text, d int)");
  db.run("CREATE INDEX t2_b ON t2 (b)");
  // The same column as t2_b, so the two rows differ only in name and condition.
  db.run("CREATE INDEX t2_b_live ON t2 (b) WHERE d > 0 AND c <> ''");
  // Carries an operator class, a sort order with NULLs, a collation, INCLUDE, a storage parameter
  // and a condition at once, so that losing one of them while the index is made again shows up.
  db.run(
      "CREATE INDEX t2_ops ON t2 (b text_pattern_ops DESC NULLS LAST, c COLLATE \"C\") INCLUDE "
      "(d) WITH (fillfactor = 70) WHERE d IS NOT NULL");
  const std::string indexdef = "SELECT pg_get_indexdef('t2_ops'::regclass)";
  // The three index numbers are written down while the list is complete. The preview is copied
  // before Apply, because afterwards the designer is back at "no changes".
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
click_widget d-idx || exit 11
for i in $(seq 1 100); do [ -n "$(ix_id t2_ops)" ] && break; sleep 0.1; done
ops=$(ix_id t2_ops); [ -n "$ops" ] || exit 12
live=$(ix_id t2_b_live); plain=$(ix_id t2_b)
printf 'ops=%s\nlive=%s\nplain=%s\n' "$ops" "$live" "$plain" >> "$T/ids"
wait_widget "d-ixwhere-$live" || exit 13
tooltip_of "d-ixwhere-$live" where.tip || exit 14
# The tooltip goes before the row under it is clicked.
xdotool mousemove 2 2
wait_gone qtooltip_label || exit 26
sleep 0.3
shot "designer_index_where_$THEME"
widgets && cp "$P/widgets" "$T/rows.widgets"
click_widget "r-ixp-$ops" || exit 15
wait_widget "d-ipadd-$ops" || exit 16
click_widget "d-ipadd-$ops" || exit 17
entry_click a || exit 18
wait_text d-sql-count '3 statements' || exit 19
click_widget d-copy || exit 20
sleep 0.3
xclip -o -selection clipboard > "$T/preview"
click_widget d-apply || exit 21
wait_widget d-run || exit 22
click_widget d-run || exit 23
wait_text d-status-text 'Applied 3 statements · structure reloaded' || exit 24
wait_text d-sql-count 'no changes' || exit 25
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t2", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  // With at() a name the script did not write throws, where operator[] would quietly go on with 0.
  const auto id = ids();
  const QString rows = "rows.widgets";
  const Seen live = seen(rows, num("d-ixwhere", id.at("live")));
  EXPECT_TRUE(live.present);
  // The condition in the server's wording, with its brackets and cast, and not as it was typed.
  EXPECT_EQ(live.text, "WHERE ((d > 0) AND (c <> ''::text))");
  EXPECT_GT(live.width, 48);
  // The row may cut the text short on the screen; the tooltip must give all of it.
  EXPECT_EQ(read("where.tip").trimmed().toStdString(), live.text);
  // An index without a condition gets no chip at all, not an empty one.
  EXPECT_FALSE(seen(rows, num("d-ixwhere", id.at("plain"))).present);
  EXPECT_EQ(seen(rows, num("d-ixwhere", id.at("ops"))).text, "WHERE (d IS NOT NULL)");
  // The server prints the storage value in quotes, although it was given as a bare number.
  const std::string made =
      "CREATE INDEX t2_ops ON public.t2 USING btree (b text_pattern_ops DESC NULLS LAST, c "
      "COLLATE \"C\", a) INCLUDE (d) WITH (fillfactor='70') WHERE (d IS NOT NULL)";
  // Searched for from the list of columns onwards, as the preview quotes its names and the server
  // does not. The semicolon shows that nothing follows the condition.
  EXPECT_NE(read("preview").toStdString().find(
                "(\"b\" text_pattern_ops DESC NULLS LAST, \"c\" COLLATE \"C\", \"a\") INCLUDE "
                "(\"d\") WITH (fillfactor='70') WHERE (d IS NOT NULL);"),
            std::string::npos)
      << read("preview").toStdString();
  // Shows that the server took the previewed statement and kept each of the options.
  EXPECT_EQ(db.cell(indexdef), made);
}

// At the program's default window: PostgreSQL's primary key is shown under
// the name the server gave it, and typing a prefix into a MariaDB index
// part moves its chip and its issue line with each keystroke while the
// focus stays in the box. The rows keep their cells whole: the default's
// value never runs under the mode's chevron, a check box that takes no
// click is faint.
TEST_P(DesignerXvfb, PostgresPrimaryKeyIsNamedAsTheServerNamesIt) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id int PRIMARY KEY, at timestamptz)");
  // The primary key has its own widget name in the index list, d-ixpk, and is the only one there,
  // so the first match is the right one.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id at)" ] && break; sleep 0.1; done
click_widget d-idx || exit 11
for i in $(seq 1 50); do [ -n "$(first_id d-ixpk)" ] && break; sleep 0.1; done
pk=$(first_id d-ixpk); [ -n "$pk" ] || exit 12
text_of "d-ixpk-$pk" > "$T/pk"
sleep 0.3
shot "designer_pkey_postgres_$THEME"
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  // Contype p is the primary key. The name is asked of the server, because the CREATE TABLE left
  // it open.
  const std::string server =
      db.cell("SELECT conname FROM pg_constraint WHERE contype = 'p' AND conrelid = 't'::regclass");
  // Pins down the server's rule, table name and "_pkey", so the next line compares with a name
  // that is really there.
  EXPECT_EQ(server, "t_pkey");
  EXPECT_EQ(read("pk").trimmed().toStdString(), server);
}

TEST_P(DesignerXvfb, MariaDbPrefixTypedMovesTheIndexRowAtTheDefaultWindow) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The two defaults test how values are shown: 12.5 is stored with the column's two decimals and
  // 'it''s' holds an escaped quote. A TEXT column can be indexed only with a prefix length, so
  // emptying that box is an error.
  db.run(
      "CREATE TABLE t (id INT PRIMARY KEY, price DECIMAL(8,2) DEFAULT 12.5, said VARCHAR(20) "
      "DEFAULT 'it''s', made DATETIME NULL, note TEXT, KEY ix_note (note(5)))");
  // After the 7 and again after BackSpace the focused widget is noted. The 9 is then typed without
  // a click, so it reaches the box only if the focus has stayed there while the row was drawn
  // anew. An empty prefix must bring up the issue line, and the 9 must take it away again. Each
  // step waits for the chip, which shows that the keystroke has been taken in.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id note)" ] && break; sleep 0.1; done
for c in id price said made note; do echo "$c=$(col_id $c)" >> "$T/ids"; done
. "$T/ids"
[ -n "$note" ] || exit 11
sleep 0.3
shot "designer_default_window_rows_$THEME"
widgets && cp "$P/widgets" "$T/rows.widgets"
click_widget d-idx || exit 12
for i in $(seq 1 50); do [ -n "$(ix_id ix_note)" ] && break; sleep 0.1; done
ix=$(ix_id ix_note); echo "ix=$ix" >> "$T/ids"
click_widget "r-ixp-$ix" || exit 13
part=$((ix * 64))
wait_widget "in-ipl-$part" || exit 14
type_in "in-ipl-$part" 7 || exit 15
wait_text "d-ixc-$part" "note(7)" || exit 16
probe_ask focus && cut -f4 "$P/focus" > "$T/focus7"
xdotool key BackSpace
wait_text "d-ixc-$part" "note" || exit 17
wait_widget "d-ii-$((ix * 100))" || exit 18
text_of d-errors > "$T/issue"
probe_ask focus && cut -f4 "$P/focus" > "$T/focus0"
sleep 0.3
shot "designer_prefix_typed_$THEME"
xdotool type --delay 20 9
wait_text "d-ixc-$part" "note(9)" || exit 19
gone "d-ii-$((ix * 100))" || exit 20
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  auto n = ids();
  // The prefix box of the index's first part, whose position is 0.
  const QString part = num("in-ipl", n["ix"] * 64);
  EXPECT_EQ(read("focus7").trimmed(), part);
  EXPECT_EQ(read("focus0").trimmed(), part);
  // Taken while the box was empty.
  EXPECT_EQ(read("issue").trimmed().toStdString(), "1 error");
  const auto rows = dump("rows.widgets");
  for (const char* c : {"price", "said"}) {
    SCOPED_TRACE(c);
    const auto mode = rows.value(num("d-defm", n[c]));
    const auto value = rows.value(num("in-def", n[c]));
    const auto cell = rows.value(num("r-def", n[c]));
    // A widget that isn't in the dump comes back with width 0 and is caught here.
    ASSERT_GT(value.w, 0);
    // The value begins at or beyond the drop-down's right edge: with the drop-down at x 300 and 74
    // wide, not before 374.
    EXPECT_GE(value.x, mode.x + mode.w);
    EXPECT_GE(value.w, 40);
    EXPECT_GE(cell.w, 126);
  }
  EXPECT_EQ(rows.value(num("in-def", n["price"])).text, "12.50");
  // The value as such, without the quotes and the doubled apostrophe of the SQL literal.
  EXPECT_EQ(rows.value(num("in-def", n["said"])).text, "it's");
  EXPECT_FALSE(seen("rows.widgets", num("d-uns", n["made"])).enabled);
  EXPECT_FALSE(seen("rows.widgets", num("d-ai", n["made"])).enabled);
}

// A production connection asks first and runs nothing until "Apply"; a
// read-only one refuses.
TEST_P(DesignerXvfb, ProductionAsksFirstAndReadOnlyRefuses) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (a INT PRIMARY KEY, b INT, c INT)");
  // The number of ALTERs in the history file is the measure of what was sent. It must be 0 while
  // the question stands, even after a click on the Apply behind it, whose outcome is ignored on
  // purpose. After the real confirmation, Enter and a second click follow at once, and the number
  // must still be 1. Two pictures are taken, one with the question and one without, for the
  // comparison of colours below.
  const QString ask = R"SH(
start
win "Quarn"
wait_text d-confirm-title 'Apply structure changes?' || exit 10
wait_text d-confirm-env 'PRODUCTION' || exit 11
sleep 0.4
shot "designer_confirm_$THEME"
"$QUARN_X11_SHOT" "$T/confirm.png"
widgets && cp "$P/widgets" "$T/confirm_widgets"
[ "$(alters)" = 0 ] || exit 12
# Behind the question the editors take nothing.
click_widget d-apply
sleep 0.3
[ "$(alters)" = 0 ] || exit 13
click_widget d-run || exit 14
xdotool key Return
click_widget d-run
for i in $(seq 1 100); do text_of d-status-text | grep -q '^Applied' && break; sleep 0.1; done
text_of d-status-text | grep -q '^Applied 1 statement' || exit 15
[ "$(alters)" = 1 ] || exit 16
sleep 0.5
"$QUARN_X11_SHOT" "$T/applied.png"
quit
)SH";
  // The designer makes its edit and brings up the question through these settings, so the script
  // starts by waiting for the question's title.
  ASSERT_EQ(go(db, ask,
               {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure", "QUARN_DEV_ENV=production",
                "QUARN_DEV_DESIGNER_EDIT=1", "QUARN_DEV_DESIGNER_APPLY=run"}),
            0)
      << trace() << why();
  // The designer stays in sight behind the question, dimmed by black at 45 %:
  // the header's corner, the same before and after the apply.
  {
    const auto shown = dump("confirm_widgets");
    ASSERT_TRUE(shown.contains("d-confirm-backdrop"));
    const auto& back = shown["d-confirm-backdrop"];
    const QImage dimmed(dir_.filePath("confirm.png")), plain(dir_.filePath("applied.png"));
    ASSERT_FALSE(dimmed.isNull());
    ASSERT_FALSE(plain.isNull());
    // A few pixels inside the backdrop's corner, and the same point in both pictures.
    const QPoint at(back.x + 4, back.y + 4);
    const QColor d = dimmed.pixelColor(at), p = plain.pixelColor(at);
    // Black at 45 % leaves 55 % of the light, here 140 of 255: a channel of 200 should come out
    // near 109. The tolerance of 4 takes up rounding.
    EXPECT_NEAR(d.red(), p.red() * 140 / 255, 4)
        << p.name().toStdString() << " → " << d.name().toStdString();
    EXPECT_NEAR(d.green(), p.green() * 140 / 255, 4);
    EXPECT_NEAR(d.blue(), p.blue() * 140 / 255, 4);
  }
  // DATABASE() keeps tables of the same name in other schemas out of the answer.
  EXPECT_EQ(db.cell("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME "
                    "= 't'"),
            "a,contact_email,nickname");
  // The refusal is to come straight away as a status line; no question is waited for. It runs on
  // the table as the first part of the test left it.
  const QString refuse = R"SH(
start
win "Quarn"
wait_text d-status-text "This connection is read-only: structure changes can't be applied." || exit 20
wait_widget d-readonly || exit 21
quit
)SH";
  ASSERT_EQ(go(db, refuse,
               {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure", "QUARN_DEV_READONLY=1",
                "QUARN_DEV_DESIGNER_EDIT=1", "QUARN_DEV_DESIGNER_APPLY=1"}),
            0)
      << trace() << why();
}

// A table that isn't there opens as a new one, quietly, and is created; its
// tab then holds its rows.
TEST_P(DesignerXvfb, PostgresNewTableIsCreated) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // The program starts on the data of a table that does not exist, which must end without a
  // message. The structure then comes up with columns of its own, and created_at is opened so that
  // sku goes to the end. The button's label tells the state: "Create" before, "Apply" once the
  // table exists. The data may take a moment to load, so the right click on the first header is
  // repeated until its menu shows Sort Ascending.
  const QString script = R"SH(
start
win "Quarn"
# The data of a table that isn't there: its load ends without a word, and
# without the notice about keys.
wait_widget pg-elapsed || exit 30
widgets; grep "^m-\|^keyless" "$P/widgets" >&2
[ -z "$(widget m-title)" ] || exit 31
[ -z "$(widget keyless-notice)" ] || exit 32
click_widget s-struct || exit 33
wait_widget tbl-name || exit 10
wait_text d-apply 'Create' || exit 11
# The new column goes after the open one: the last.
last=$(col_id created_at); [ -n "$last" ] || exit 22
click_widget "d-grip-$last" || exit 23
sleep 0.3
click_widget d-add-col2 || exit 12
for i in $(seq 1 50); do [ -n "$(col_id column_1)" ] && break; sleep 0.1; done
new=$(col_id column_1); [ -n "$new" ] || { shot "designer_new_failed_$THEME"; cp "$P/widgets" "$QUARN_ARTEFACTS/designer_w13.txt"; exit 13; }
type_in "in-name-$new" sku
click_widget "d-type-$new" || exit 14
entry_click VARCHAR || exit 15
sleep 0.3
type_in "in-len-$new" 32
click_widget "d-null-$new" || exit 16
sleep 0.2
click_widget "d-mkuq-$new" || exit 17
sleep 0.4
shot "designer_new_table_$THEME"
click_widget d-apply || exit 18
wait_text d-confirm-title 'Create table?' || exit 24
click_widget d-run || exit 25
# The CREATE text holds the table and its unique index.
wait_text d-status-text 'Applied 2 statements · structure reloaded' || exit 19
wait_text d-apply 'Apply' || exit 20
# The tab never said it couldn't load the rows of the table it was making,
widgets; grep "^m-" "$P/widgets" >&2
[ -z "$(widget m-title)" ] || exit 26
# and once the table exists its data shows the table's columns: the header
# of its first column opens the column's menu.
click_widget s-data || exit 27
wait_widget data-grid || exit 28
line=$(widget data-grid); gx=$(echo "$line" | cut -f2); gy=$(echo "$line" | cut -f3)
for i in $(seq 1 50); do
  xdotool mousemove $((gx + 80)) $((gy + 12)) click 3
  sleep 0.2
  widgets; grep -q "^@entry	Sort Ascending	" "$P/widgets" && break
  xdotool key Escape
  sleep 0.1
done
grep -q "^@entry	Sort Ascending	" "$P/widgets" || { shot "designer_new_table_nodata_$THEME"; exit 29; }
xdotool key Escape
sleep 0.3
shot "designer_new_table_data_$THEME"
quit
)SH";
  // No segment is given, so the tab opens on its data and the script has to click over to the
  // structure.
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=inventory"}), 0) << trace() << why();
  EXPECT_EQ(db.cell("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                    "information_schema.columns WHERE table_name = 'inventory'"),
            "id,name,created_at,sku");
  // The click on d-null took the column's permission for NULL away.
  EXPECT_EQ(db.cell("SELECT is_nullable FROM information_schema.columns WHERE table_name = "
                    "'inventory' AND column_name = 'sku'"),
            "NO");
  // The name the designer made up from table and column.
  EXPECT_EQ(db.cell("SELECT indexname FROM pg_indexes WHERE indexname = 'uq_inventory_sku'"),
            "uq_inventory_sku");
}

// A table of public named "my.t", beside the table t of schema my: the
// designer opens it as itself, and what it applies changes it and no other.
TEST_P(DesignerXvfb, PostgresDottedNameIsDesignedAsItself) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE SCHEMA my");
  db.run("CREATE TABLE my.t (id int PRIMARY KEY, in_schema int)");
  // The quotes make the dot part of the name. The two tables have different second columns, so it
  // can be seen which of them was opened.
  db.run("CREATE TABLE \"my.t\" (id int PRIMARY KEY, v text)");
  // Waiting for the column v is already a check, since the other table has in_schema in its place.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id v)" ] && break; sleep 0.1; done
v=$(col_id v); [ -n "$v" ] || exit 11
widgets && cp "$P/widgets" "$T/loaded.widgets"
click_widget "d-grip-$v" || exit 12
click_widget d-add-col || exit 13
for i in $(seq 1 50); do [ -n "$(col_id column_1)" ] && break; sleep 0.1; done
new=$(col_id column_1); [ -n "$new" ] || exit 14
type_in "in-name-$new" sku
click_widget "d-type-$new" || exit 15
entry_click INTEGER || exit 16
sleep 0.3
click_widget "d-mkuq-$new" || exit 17
wait_text d-sql-count '2 statements' || exit 18
click_widget d-copy || exit 19
sleep 0.2
xclip -o -selection clipboard > "$T/copied"
shot "designer_dotted_postgres_$THEME"
click_widget d-apply || exit 20
wait_widget d-run || exit 21
click_widget d-run || exit 22
wait_text d-status-text 'Applied 2 statements · structure reloaded' || exit 23
wait_text d-sql-count 'no changes' || exit 24
quit
)SH";
  // Only the table's name is in quotes, which marks the first dot as the separator and the second
  // as part of the name.
  ASSERT_EQ(go(db, script,
               {"QUARN_DEV_TABLE=" + QString::fromStdString(db.name()) + ".\"my.t\"",
                "QUARN_DEV_SEG=structure"}),
            0)
      << trace() << why();
  // Schema and table must be quoted separately, in the ALTER as well as in the CREATE INDEX.
  const QString copied = read("copied");
  EXPECT_TRUE(copied.startsWith("ALTER TABLE \"public\".\"my.t\"")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("\"uq_my.t_sku\" ON \"public\".\"my.t\"")) << copied.toStdString();
  // Numbers above 0 are the table's own columns; the system columns have negative ones.
  EXPECT_EQ(db.cell("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE "
                    "attrelid = 'public.\"my.t\"'::regclass AND attnum > 0"),
            "id,v,sku");
  // Without the inner quotes this is the table t in schema my, which must be as it was created.
  EXPECT_EQ(db.cell("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE "
                    "attrelid = 'my.t'::regclass AND attnum > 0"),
            "id,in_schema");
  // The index name has the dot in it too, and the index must belong to the table in public.
  EXPECT_EQ(db.cell("SELECT tablename FROM pg_indexes WHERE indexname = 'uq_my.t_sku'"), "my.t");
}

// An ALTER that waits on another session's lock runs once however often
// Apply and Enter are pressed; its backend ended by the server comes back as
// a failure that changed nothing.
TEST_P(DesignerXvfb, PostgresApplyBehindALockRunsOnceAndReportsItsEnd) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (a int PRIMARY KEY, b int, c int)");
  // The designer must have read the table before the lock is taken, so its edit is waited for
  // first. psql sends both commands of one -c together, as a single transaction, so the lock holds
  // through pg_sleep; the trap ends that psql when the script does. Further clicks and Enter come
  // while the ALTER is waiting, and the server must still see exactly one. Ending its backend then
  // gives the failure to report.
  const QString script = R"SH(
alters_running() {
  psql -X "$PGURL" -Atc "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()
    AND query LIKE 'ALTER TABLE%' AND pid <> pg_backend_pid()"
}
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do text_of d-sql-count | grep -q statement && break; sleep 0.1; done
psql -X "$PGURL" -c "LOCK TABLE t IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60)" >"$T/lock.out" 2>&1 &
lk=$!
trap 'kill $lk 2>/dev/null' EXIT
sleep 1
click_widget d-apply || exit 11
wait_widget d-run || exit 12
click_widget d-run || exit 13
sleep 0.3
click_widget d-apply
xdotool key Return
click_widget d-apply
sleep 1.5
[ "$(alters_running)" = 1 ] || { alters_running >&2; exit 14; }
psql -X "$PGURL" -Atc "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE
  datname = current_database() AND query LIKE 'ALTER TABLE%' AND pid <> pg_backend_pid()" >/dev/null
for i in $(seq 1 100); do text_of d-status-text | grep -q '^Statement 1 of' && break; sleep 0.1; done
text_of d-status-text > "$T/apply_status"
[ "$(alters_running)" = 0 ] || exit 15
quit
)SH";
  ASSERT_EQ(go(db, script,
               {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure", "QUARN_DEV_DESIGNER_EDIT=1",
                "PGURL=" + QString::fromStdString(db.url_text())}),
            0)
      << trace() << why();
  const QString status = read("apply_status").trimmed();
  EXPECT_TRUE(status.startsWith("Statement 1 of ")) << status.toStdString();
  EXPECT_NE(status.indexOf(" failed: "), -1) << status.toStdString();
  // The stem alone is looked for, which covers "terminated" and "terminating" alike.
  EXPECT_NE(status.indexOf("terminat"), -1) << status.toStdString();
  EXPECT_TRUE(status.endsWith("Nothing was changed.")) << status.toStdString();
  // The columns are those of the CREATE TABLE, as the status line claims.
  EXPECT_EQ(db.cell("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                    "information_schema.columns WHERE table_name = 't'"),
            "a,b,c");
}

// MariaDB's DDL commits itself: when the second ALTER fails (a key to a
// parent column without an index), the first has run. The status says so,
// the preview keeps only what is left, and no DROP of the renamed column is
// ever sent.
TEST_P(DesignerXvfb, MariaDbPartialApplyLeavesOnlyTheRest) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // code is left without an index on purpose: InnoDB refuses a foreign key to such a column, which
  // makes the second statement fail after the first has succeeded.
  db.run("CREATE TABLE p (id INT PRIMARY KEY, code INT)");
  db.run("CREATE TABLE t (id INT PRIMARY KEY, code INT)");
  // The 7 must still be there under the new name.
  db.run("INSERT INTO t VALUES (1, 7)");
  // The rename and the foreign key are two changes to the same column, and give one ALTER each.
  // The failure is awaited as a status beginning with "Statement"; then the count must have gone
  // down to one, and the remaining preview is copied. The history is checked last: both ALTERs are
  // in it, the refused one too, and no DROP COLUMN.
  const QString script = R"SH(
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id code)" ] && break; sleep 0.1; done
code=$(col_id code); [ -n "$code" ] || exit 11
type_in "in-name-$code" sku
click_widget "d-grip-$code" || exit 12
wait_widget "d-mkfk-$code" || exit 13
click_widget "d-mkfk-$code" || exit 14
wait_widget d-add-fk || exit 15
fk=$(first_id d-fkt)
click_widget "d-fkt-$fk" || exit 16
sleep 0.3
shot "designer_fk_table_menu_$THEME"
entry_click p || exit 17
sleep 0.3
click_widget "d-fkb-$((fk * 64))" || exit 18
entry_click code || exit 19
wait_text d-sql-count '2 statements' || exit 20
click_widget d-apply || exit 21
wait_widget d-run && click_widget d-run
for i in $(seq 1 150); do text_of d-status-text | grep -q '^Statement' && break; sleep 0.1; done
widgets && grep "^d-status-text	" "$P/widgets" | cut -f7- > "$T/apply_status"
wait_text d-sql-count '1 statement' || exit 22
click_widget d-copy || exit 23
sleep 0.2
xclip -o -selection clipboard > "$T/rest"
# Both ALTERs were sent (the second refused); no DROP ever was.
[ "$(alters)" = 2 ] || { echo "alters: $(alters)" >&2; exit 24; }
[ "$(grep -c 'DROP COLUMN' "$HIST")" = 0 ] || exit 25
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  // Taken from the dump's field 7 onwards, so that tabs in the server's message would not cut it
  // short.
  const QString status = read("apply_status");
  EXPECT_TRUE(status.startsWith("Statement 2 of 2 failed: ")) << status.toStdString();
  // The range has an en dash, so the text is decoded as UTF-8.
  EXPECT_NE(status.indexOf(QString::fromUtf8(
                "Statements 1–1 already ran (DDL can't be rolled back); the preview now shows "
                "what's left.")),
            -1)
      << status.toStdString();
  // What is left must build on the table as it now is: the foreign key alone, without the rename
  // that has already run and without a DROP for the old name.
  const std::string rest = read("rest").toStdString();
  EXPECT_EQ(rest.find("CHANGE COLUMN"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("DROP"), std::string::npos) << rest;
  EXPECT_NE(rest.find("ADD CONSTRAINT"), std::string::npos) << rest;
  // The first statement took effect although the apply as a whole failed.
  EXPECT_EQ(db.cell("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME "
                    "= 't'"),
            "id,sku");
  EXPECT_EQ(db.cell("SELECT sku FROM t"), "7");
}

// A column row dragged by its grip onto another row takes that row's place;
// dropped on its own row it stays. The new order is applied.
TEST_P(DesignerXvfb, DraggingARowByItsGripMovesTheColumn) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (a INT PRIMARY KEY, b INT, c INT, d INT)");
  // Four different values, so that a mix-up between columns can be seen.
  db.run("INSERT INTO t VALUES (1, 2, 3, 4)");
  // The drag goes in ten steps, so the program sees movement and not a jump: y runs from one
  // middle to the other while x drifts 40 px to the right. For the drop on its own row the target
  // has the same height, so only x changes. order() sorts the name boxes by their y and thus reads
  // what is shown. Dragging a onto c gives b,c,a,d: a takes c's place, and b and c move up.
  const QString script = R"SH(
mid() { line=$(widget "$1"); [ -n "$line" ] || return 1
  echo "$(( $(echo "$line" | cut -f2) + $(echo "$line" | cut -f4) / 2 )) $(( $(echo "$line" | cut -f3) + $(echo "$line" | cut -f5) / 2 ))"; }
# Presses on FROM's middle, moves in steps to TO's middle and lets go there.
drag() {
  set -- $(mid "$1") $(mid "$2")
  [ $# = 4 ] || return 1
  xdotool mousemove "$1" "$2"; sleep 0.2; xdotool mousedown 1; sleep 0.2
  for s in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(( $1 + 40 * s / 10 )) $(( $2 + ($4 - $2) * s / 10 )); sleep 0.08
  done
  sleep 0.3
  [ -n "$SHOT" ] && shot "$SHOT"
  xdotool mouseup 1; sleep 0.5
}
# The columns' names top to bottom.
order() { widgets && grep "^in-name-[0-9]*	" "$P/widgets" | sort -t'	' -k3,3n | cut -f7 | tr '\n' ',' ; }
start
win "Quarn"
wait_widget designer || exit 10
for i in $(seq 1 100); do [ -n "$(col_id d)" ] && break; sleep 0.1; done
a=$(col_id a); c=$(col_id c)
[ "$(order)" = "a,b,c,d," ] || exit 11
# Dragged and let go on its own row: nothing moves.
drag "d-grip-$a" "in-name-$a" || exit 12
[ "$(order)" = "a,b,c,d," ] || { order >&2; exit 13; }
wait_text d-sql-count 'no changes' || exit 14
SHOT="designer_drag_$THEME" drag "d-grip-$a" "d-grip-$c" || exit 15
for i in $(seq 1 30); do [ "$(order)" = "b,c,a,d," ] && break; sleep 0.1; done
[ "$(order)" = "b,c,a,d," ] || { order >&2; exit 16; }
wait_text d-sql-count '1 statement' || exit 17
click_widget d-apply || exit 18
wait_widget d-run && click_widget d-run
for i in $(seq 1 100); do text_of d-status-text | grep -q '^Applied' && break; sleep 0.1; done
text_of d-status-text | grep -q '^Applied 1 statement' || exit 19
quit
)SH";
  ASSERT_EQ(go(db, script, {"QUARN_DEV_TABLE=t", "QUARN_DEV_SEG=structure"}), 0)
      << trace() << why();
  EXPECT_EQ(db.cell("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME "
                    "= 't'"),
            "b,c,a,d");
  // Read by name, the values are unchanged, so the columns moved together with their data.
  EXPECT_EQ(db.cell("SELECT CONCAT(a, b, c, d) FROM t"), "1234");
}

// The designer reads and applies on a session of its own, opened when the
// Structure sub-tab first shows and ended when its tab closes. A MySQL
// session's connection goes back to the connection pool then, where the next
// one takes it: opening and closing the table's Structure five times leaves
// the server with about as many connections as twice. A session kept after
// its tab would add one each time.
TEST_P(DesignerXvfb, ClosingTheTabEndsTheDesignersSession) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // A name of its own, by which the tree can be filtered down to one row.
  db.run("CREATE TABLE designer_t (a INT PRIMARY KEY, b INT)");
  const QString base = qEnvironmentVariable("QUARN_TEST_MYSQL_URL");
  const QString rest = base.mid(base.indexOf("://") + 3);
  // Cut at the last @, so a password may contain one: from "u:p@q@host:3306/db" this leaves
  // "u:p@q".
  const QString login = rest.left(rest.lastIndexOf('@'));
  const QString host = rest.mid(rest.lastIndexOf('@') + 1);
  // The port must be written in the URL. For "host:3306/db" this gives 3306; without a colon, the
  // host's name would be left.
  const QString port = host.mid(host.indexOf(':') + 1).section('/', 0, 0);
  // count() asks the server for the connections to this database and leaves out its own. A closed
  // tab may take a moment to let go, so settled() waits until two readings a second apart agree,
  // for at most 20 tries. Each round opens the table by a double click in the tree, waits until
  // the structure has loaded, closes the tab with Ctrl+W and writes one line for open and one for
  // closed.
  const QString script = R"SH(
count() {
  mariadb -h 127.0.0.1 -P "$MY_PORT" -u "$MY_USER" -p"$MY_PW" -N -e "SELECT COUNT(*) FROM
    information_schema.PROCESSLIST WHERE DB = '$DB_NAME' AND ID <> CONNECTION_ID()"
}
# The count once it has stayed the same for a second.
settled() {
  prev=$(count); for i in $(seq 1 20); do sleep 1; now=$(count); [ "$now" = "$prev" ] && break; prev=$now; done
  echo "$now"
}
start
win "Quarn"
wait_tree() { for i in $(seq 1 150); do widget tree | grep -q -- "$1" && return 0; sleep 0.1; done; return 1; }
wait_tree 'g0:Tables:' || exit 17
click_widget schema-filter || exit 10
xdotool type --delay 30 designer_t
wait_tree 'obj-designer_t:' || exit 18
for round in 1 2 3 4 5; do
  echo "round $round" >&2
  yy=$(row_y obj-designer_t) || exit 11
  x=$(widget tree | cut -f2)
  xdotool mousemove $((x + 70)) "$yy" click --repeat 2 --delay 60 1
  wait_widget s-struct || exit 12
  click_widget s-struct || exit 13
  wait_widget designer || exit 14
  wait_text d-sql-count 'no changes' || exit 15
  echo "$round open $(count)" >> "$T/counts"
  xdotool key ctrl+w
  wait_gone designer || exit 16
  echo "$round closed $(settled)" >> "$T/counts"
done
quit
)SH";
  // No table is set here, because opening by hand is what is being tested. The password is all
  // that follows the first colon, so it may contain colons itself.
  ASSERT_EQ(
      go(db, script,
         {"DB_NAME=" + QString::fromStdString(db.name()), "MY_USER=" + login.section(':', 0, 0),
          "MY_PW=" + login.section(':', 1), "MY_PORT=" + port}),
      0)
      << trace() << why();
  const QStringList lines = read("counts").split('\n', Qt::SkipEmptyParts);
  // Two lines for each of the five rounds.
  ASSERT_EQ(lines.size(), 10) << read("counts").toStdString();
  // The pool may open one more while the first designers take their
  // connection; a kept session would add one with every round.
  const int second = lines[3].section(' ', 2).toInt(), last = lines[9].section(' ', 2).toInt();
  EXPECT_GT(second, 0) << read("counts").toStdString();
  // Three rounds lie between the two readings. If a session were kept each time, the number would
  // be 3 higher; one more is allowed.
  EXPECT_LE(last, second + 1) << read("counts").toStdString();
}

// Each test thus runs twice, and the theme's name also goes into the screenshots' names, so the
// two runs don't overwrite each other.
INSTANTIATE_TEST_SUITE_P(Themes, DesignerXvfb, testing::Values("dark", "light"));

}  // namespace
