// The saved-queries library in the real program under Xvfb: the save dialog
// from the query tab, the library panel's state file, its Saved tree with
// changes from another process and the folder menu, the History segment of
// a tab, and the tabs that come back at the next connect.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

// Put in front of every script below; these functions lean on names that the script runner must
// supply, such as widgets, widget, text_of, $P, $T and $pid. A dump is one widget per line, split
// by tabs: name in column 1, x, y, width and height in 2 to 5, text in 7. The waiting helpers poll
// and return 1 when they give up, wait_text after 150 tries a tenth of a second apart, so a caller
// can add its own exit code. toast takes a grep pattern, while named_with_text quotes its text
// with \Q and \E, so the plus in "41 + 1" stays a plus.
const char* const kHelpers = R"SH(
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
# A toast reading TEXT.
toast() {
  for i in $(seq 1 100); do
    widgets
    grep -q "^kit-toast	.*	$1$" "$P/widgets" && return 0
    sleep 0.1
  done
  echo "no toast $1" >&2; grep kit-toast "$P/widgets" >&2
  return 1
}
# The first widget whose text is TEXT.
named_with_text() { widgets; grep -P "^$1[^\t]*\t.*\t\Q$2\E$" "$P/widgets" | head -1 | cut -f1; }
editor_text() {
  click_widget query-editor; xdotool key ctrl+a ctrl+c; sleep 0.2
  xclip -o -selection clipboard
}
save() { widgets && cp "$P/widgets" "$T/$1"; }
# The middle of a shown widget, clicked with BUTTON (texts may hold "\n",
# which echo would turn into line breaks).
click_at() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(printf '%s\n' "$line" | cut -f2); y=$(printf '%s\n' "$line" | cut -f3)
  w=$(printf '%s\n' "$line" | cut -f4); h=$(printf '%s\n' "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click ${3:+--repeat $3 --delay 80} "${2:-1}"
}
)SH";

// Each test builds its script as kHelpers plus its own steps, hands it to run() with the settings
// as environment variables, then checks the files that the script copied aside and those that the
// program left in its data folder. Within a script each failing step has its own exit code, so the
// code in a failed ASSERT_EQ names the step.
class SavedLibraryXvfb : public quarn_test::XvfbApp {
 protected:
  // Text that doesn't parse, or whose top level isn't an object, gives an empty object. A missing
  // or half-written file then shows up as a failed comparison in the test, not as a crash.
  QJsonObject json_file(const QString& path) const {
    return QJsonDocument::fromJson(read(path).toUtf8()).object();
  }
  // The key is the value a run gets in QUARN_DEV_TABS_KEY, so a test must ask for the same key
  // that it started the program with.
  QString tabs_file(const QString& key) const { return data_dir() + "/tabs/" + key + ".json"; }
};

TEST_F(SavedLibraryXvfb, SaveDialogLibraryStateAndTabsThatComeBack) {
  // A missing URL fails the test and doesn't skip it, so a setup without the server can't pass
  // unnoticed.
  const std::string url = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  // The typed input is untidy on purpose: three blanks count as an empty editor, a statement over
  // two lines with runs of blanks becomes the one-line name "select id, name from t", and "/
  // Reports / 2024 /" becomes "Reports/2024". A parameter used twice is listed once, so :from,
  // :to, :from reads ":from, :to". The resize handle is looked up again before the second drag
  // because the first drag moved it.
  const QString first = QString(kHelpers) + R"SH(
start
win 'Quarn — Sales' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
sleep 0.5
click_widget query-editor
xdotool type --delay 20 '   '
xdotool key ctrl+shift+s
toast 'Nothing to save: the editor is empty.' || { kill $pid; exit 92; }
xdotool key ctrl+a BackSpace
xdotool type --delay 20 'select id,'
xdotool key Return
xdotool type --delay 20 '  name   from t'
xdotool key ctrl+shift+s
wait_widget sd-folder || { kill $pid; exit 93; }
wait_text sd-title 'Save Query' || { kill $pid; exit 94; }
wait_text sd-note 'Saved on this computer only' || { kill $pid; exit 95; }
shot "saved-save-dialog-$SHOT_THEME"
click_widget sd-folder
xdotool type --delay 20 '/ Reports / 2024 /'
xdotool key Return
toast 'Saved “select id, name from t” in Reports/2024' || { kill $pid; exit 96; }
wait_text tab-0 'select id, name from t' || { kill $pid; exit 97; }
xdotool key ctrl+shift+s
wait_text sd-title 'Update Saved Query' || { kill $pid; exit 98; }
wait_text sd-save 'Update' || { kill $pid; exit 99; }
save update_dialog
click_widget sd-cancel
sleep 0.3
xdotool key ctrl+t
sleep 0.5
xdotool type --delay 20 'select 2 where a = :from and b = :to or c = :from'
xdotool key ctrl+shift+s
wait_text sd-params 'Asks for :from, :to each time it runs.' || { kill $pid; exit 100; }
click_widget sd-cancel
sleep 1.5
[ -e "$T/config/Quarn-rs/library.json" ] && echo "already" > "$T/library_early"
xdotool key ctrl+y
wait_widget library-panel || { kill $pid; exit 101; }
sleep 0.3
cp "$T/config/Quarn-rs/library.json" "$T/library_first"
shot "saved-library-history-$SHOT_THEME"
click_widget lib-s
wait_widget lib-saved || { kill $pid; exit 102; }
sleep 0.5
save saved_tree
shot "saved-library-saved-$SHOT_THEME"
# The handle dragged far right narrows the panel to its least.
line=$(widget lib-resize); hx=$(echo "$line" | cut -f2); hy=$(echo "$line" | cut -f3)
xdotool mousemove $((hx + 2)) $((hy + 100)) mousedown 1
for s in 1 2 3 4 5 6; do xdotool mousemove_relative -- 100 0; sleep 0.05; done
xdotool mouseup 1
# The state file is written once the drag has ended, whenever that is.
has "$T/config/Quarn-rs/library.json" '"width": 240.0,'
cp "$T/config/Quarn-rs/library.json" "$T/library_narrow"
line=$(widget lib-resize); hx=$(echo "$line" | cut -f2); hy=$(echo "$line" | cut -f3)
xdotool mousemove $((hx + 2)) $((hy + 100)) mousedown 1
for s in 1 2 3 4 5 6 7 8; do xdotool mousemove_relative -- -100 0; sleep 0.05; done
xdotool mouseup 1
has "$T/config/Quarn-rs/library.json" '"width": 720.0,'
cp "$T/config/Quarn-rs/library.json" "$T/library_wide"
quit
)SH";
  // The light round repeats everything in the same temporary folder, so its copies replace those
  // of the dark round. The part after the loop works on what the light round left.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // Without this the second round would find the query, the tabs and the panel width of the
    // first, and the checks for one query and a width of 320 would fail.
    QDir(data_dir()).removeRecursively();
    ASSERT_EQ(run(first, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Sales",
                          "QUARN_DEV_TABS_KEY=sales", QString("QUARN_DEV_THEME=") + theme,
                          QString("SHOT_THEME=") + theme}),
              0)
        << why();
    // The script writes this marker only if library.json exists while the panel has not yet been
    // opened. An empty read means that saving queries and opening dialogs did not create the
    // panel's state file.
    EXPECT_TRUE(read("library_early").isEmpty());
    // The whole text is compared, which pins the order of the keys, the indentation and the number
    // format (320.0, not 320) along with the starting values.
    EXPECT_EQ(read("library_first"),
              "{\n  \"open\": true,\n  \"seg\": \"history\",\n  \"width\": 320.0,\n"
              "  \"scope\": \"conn\",\n  \"saved_all\": false\n}");
    // Six moves of 100 px to the right would take the width from 320 to -280; it stops at 240.
    EXPECT_NE(read("library_narrow").indexOf("\"width\": 240.0,"), -1)
        << read("library_narrow").toStdString();
    // Eight moves of 100 px to the left would take it from 240 to 1040; it stops at 720.
    EXPECT_NE(read("library_wide").indexOf("\"width\": 720.0,"), -1)
        << read("library_wide").toStdString();
    // The segment was switched before the drags, so a write caused by the width has to carry the
    // chosen segment too.
    EXPECT_NE(read("library_wide").indexOf("\"seg\": \"saved\""), -1);

    const QJsonObject lib = json_file(data_dir() + "/saved_queries.json");
    const QJsonArray queries = lib["queries"].toArray();
    // The save dialog was opened three times but confirmed once; the cancelled update and the
    // cancelled save of the second tab must add nothing.
    ASSERT_EQ(queries.size(), 1);
    const QJsonObject q = queries[0].toObject();
    EXPECT_EQ(q["name"].toString(), "select id, name from t");
    EXPECT_EQ(q["folder"].toString(), "Reports/2024");
    // Either no key or a null is accepted. The contains() call is needed because q is const: a
    // missing key then yields an undefined value, and isNull() is false for that.
    EXPECT_FALSE(q.contains("connection_id") && !q["connection_id"].isNull());
    // The tree shows the folders and the query.
    const QString tree = read("saved_tree");
    EXPECT_NE(tree.indexOf("sf-name"), -1);
    EXPECT_NE(tree.indexOf("select id, name from t"), -1);

    // Both tabs stored, in order, the saved one bound.
    const QJsonArray tabs = json_file(tabs_file("sales"))["tabs"].toArray();
    ASSERT_EQ(tabs.size(), 2) << read(tabs_file("sales")).toStdString();
    // The tab is tied to the library by the query's id, not by its name, so the id in both files
    // has to be the same.
    EXPECT_EQ(tabs[0].toObject()["saved_id"].toString(), q["id"].toString());
    EXPECT_EQ(tabs[0].toObject()["title"].toString(), "select id, name from t");
    EXPECT_TRUE(tabs[1].toObject()["saved_id"].isNull());
    EXPECT_TRUE(tabs[1].toObject()["sql"].toString().startsWith("select 2"));
  }

  // The next connect brings both back, the saved one named, and writes
  // nothing while nothing changes.
  const QString stored_before = read(tabs_file("sales"));
  // The modification time is taken twice, three seconds apart, after three seconds to settle. This
  // catches a program that keeps rewriting the tabs file with the same content, which comparing
  // the text alone would miss.
  const QString again = QString(kHelpers) + R"SH(
start
win 'Quarn — Sales' || { kill $pid; exit 90; }
wait_widget tab-1 || { kill $pid; exit 91; }
sleep 3
save restored
stat -c %Y.%y "$T/config/Quarn-rs/tabs/sales.json" > "$T/mtime_a"
sleep 3
stat -c %Y.%y "$T/config/Quarn-rs/tabs/sales.json" > "$T/mtime_b"
quit
)SH";
  // The data folder is not cleared here, since this start has to find the two tabs stored by the
  // last round of the loop.
  ASSERT_EQ(run(again, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Sales",
                        "QUARN_DEV_TABS_KEY=sales"}),
            0)
      << why();
  const QString restored = read("restored");
  EXPECT_NE(restored.indexOf("tab-0\t"), -1);
  // The text is the last column, so the tab before it and the line break after it make this match
  // the whole title and not a part of a longer text.
  EXPECT_NE(restored.indexOf("\tselect id, name from t\n"), -1) << restored.toStdString();
  EXPECT_EQ(read("mtime_a"), read("mtime_b"));
  EXPECT_EQ(read(tabs_file("sales")), stored_before);
}

// One statement that works and one that fails are run in the same tab, then their history rows are
// used: a double click on the older row puts it in the editor, and the failed one is added to the
// favourites twice.
TEST_F(SavedLibraryXvfb, HistoryOfThisTabAndFavourites) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The rows are numbered from the newest, so h-1 is "SELECT 1" and h-0 is "select nope". click_at
  // takes the mouse button and then the number of clicks: "h-1 1 2" is a double click with the
  // left button, "h-0 3" a single right click for the menu.
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Hist' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
sleep 0.5
click_widget query-editor
xdotool type --delay 20 'SELECT 1;'
xdotool key ctrl+Return
sleep 1.5
xdotool key ctrl+a BackSpace
xdotool type --delay 20 'select nope'
xdotool key ctrl+Return
sleep 1.5
xdotool key ctrl+y
wait_widget lib-history || { kill $pid; exit 92; }
click_widget hs-tab
wait_widget h-1 || { kill $pid; exit 93; }
sleep 0.5
save history
shot "saved-history-$SHOT_THEME"
click_at h-1 1 2
sleep 0.5
editor_text > "$T/editor_after"
for n in 1 2; do
  click_at h-0 3
  entry_click 'Add to Favourites' || { kill $pid; exit 94; }
  sleep 0.8
done
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // Statements and favourites left by the dark round would give the light one more than two
    // history rows and change the names of its favourites.
    QDir(data_dir()).removeRecursively();
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Hist",
                           QString("QUARN_DEV_TABS_KEY=hist-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    const auto rows = dump("history");
    ASSERT_TRUE(rows.contains("h-0"));
    ASSERT_TRUE(rows.contains("h-1"));
    // Together with the two checks before it this means exactly two rows: the runs of this tab and
    // nothing else.
    EXPECT_FALSE(rows.contains("h-2"));
    // Newest first: the failed one, its tooltip ending in the server's error.
    const QString failed = rows["h-0"].text;
    EXPECT_TRUE(failed.startsWith("select nope")) << failed.toStdString();
    // A dump writes a line break inside a text as a backslash and an n, to keep one widget on one
    // line. The doubled backslashes here look for those two characters, not for a real line break.
    EXPECT_NE(failed.indexOf("\\n\\nError: "), -1) << failed.toStdString();
    // The first and the last place of "nope" differ only if the word occurs at least twice: once
    // in the statement and once more in the server's message after it.
    EXPECT_NE(failed.indexOf("nope"), failed.lastIndexOf("nope")) << failed.toStdString();
    EXPECT_TRUE(rows["h-1"].text.startsWith("SELECT 1")) << rows["h-1"].text.toStdString();
    // Only the failed one carries the pill.
    ASSERT_TRUE(rows.contains("h-error"));
    EXPECT_EQ(rows["h-error"].text, "ERROR");
    // The pill is matched to its row by position: its top edge must lie at or below the top of h-0
    // and above the bottom of it.
    EXPECT_GE(rows["h-error"].y, rows["h-0"].y);
    EXPECT_LT(rows["h-error"].y, rows["h-0"].y + rows["h-0"].h);
    // Counted in the raw text, because a lookup by name can't tell one pill from two.
    EXPECT_EQ(read("history").count("\nh-error\t"), 1);
    // The double click leaves exactly the statement in the editor.
    EXPECT_EQ(read("editor_after"), QString(rows["h-1"].text).replace("\\n", "\n"));

    const QJsonArray queries = json_file(data_dir() + "/saved_queries.json")["queries"].toArray();
    // Adding the same statement twice keeps both entries; the second gets " 2" after its name so
    // that the two can be told apart.
    ASSERT_EQ(queries.size(), 2);
    const QString name = queries[0].toObject()["name"].toString();
    EXPECT_TRUE(name.startsWith("select nope")) << name.toStdString();
    EXPECT_EQ(queries[1].toObject()["name"].toString(), name + " 2");
    EXPECT_EQ(queries[1].toObject()["folder"].toString(), "Favourites");
    EXPECT_TRUE(queries[1].toObject()["favorite"].toBool());
  }
}

// A change made by another process must show in the open panel without a restart. The same run
// then checks that an empty name is refused without touching the file, and that export and import
// fit together.
TEST_F(SavedLibraryXvfb, OutsideChangesFolderMenuAndBundles) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The outside change is written to a second file and moved over the library, so the program
  // can't read it half written. The new query then has about ten polls to appear. The three
  // imports cover a library that is already there, a bare file with neither version nor ids, and
  // text that isn't JSON; the toasts of all three are gathered in one file.
  const QString script = QString(kHelpers) + R"SH(
lib="$T/config/Quarn-rs/saved_queries.json"
rm -f "$T/all.json" "$T/one.json" "$T/hello.json" "$T/toasts"
start
win 'Quarn — Lib' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
xdotool key ctrl+y
wait_widget lib-s || { kill $pid; exit 92; }
click_widget lib-s
wait_widget lib-saved || { kill $pid; exit 93; }
sleep 0.5
save empty_saved
# Another process writes the library.
printf '%s' '{"version":1,"queries":[{"id":"5f0b5f2e-1111-4aaa-8bbb-000000000001","name":"Ext","sql":"select 42","folder":"Reports"}],"folders":[]}' > "$lib.x"
mv "$lib.x" "$lib"
for i in $(seq 1 10); do widgets; grep -q "^sq-name	.*	Ext$" "$P/widgets" && break; sleep 0.1; done
save after_outside
shot "saved-tree-$SHOT_THEME"
click_at sf-0 3
entry_click 'Delete Folder…' || { kill $pid; exit 94; }
wait_widget df-message || { kill $pid; exit 95; }
save delete_folder
shot "saved-delete-folder-$SHOT_THEME"
click_widget df-cancel
sleep 0.3
cp "$lib" "$T/lib_before_rename"
click_at sq-1 3
entry_click 'Rename…' || { kill $pid; exit 96; }
wait_widget tp-input || { kill $pid; exit 97; }
xdotool key ctrl+a BackSpace
xdotool type '   '
xdotool key Return
wait_text tp-error 'Enter a name.' || { kill $pid; exit 98; }
click_widget tp-cancel
sleep 0.3
cp "$lib" "$T/lib_after_rename"
# Export All, then import it back: nothing new.
click_widget ss-more
entry_click 'Export All…' || { kill $pid; exit 99; }
wait_widget export-prompt || { kill $pid; exit 100; }
sleep 0.5
widgets; grep '^fileNameEdit' "$P/widgets" | head -1 | cut -f7 > "$T/suggested"
xdotool key ctrl+a
xdotool type "$T/all.json"
xdotool key Return
toast "Exported to $T/all.json" || { kill $pid; exit 101; }
printf '%s' '{"queries":[{"name":"One","sql":"select 1"}]}' > "$T/one.json"
printf 'hello' > "$T/hello.json"
for f in all one hello; do
  click_widget ss-more
  entry_click 'Import…' || { kill $pid; exit 102; }
  wait_widget import-prompt || { kill $pid; exit 103; }
  sleep 0.5
  xdotool type "$T/$f.json"
  xdotool key Return
  sleep 0.8
  widgets; grep "^kit-toast" "$P/widgets" | cut -f7 >> "$T/toasts"
done
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QDir(data_dir()).removeRecursively();
    // The toasts file lies two levels above the data folder and the script appends to it. A
    // leftover from the dark round could let the light round pass on old messages.
    QFile::remove(QDir(data_dir()).filePath("../../toasts"));
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Lib",
                           QString("QUARN_DEV_TABS_KEY=lib-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    EXPECT_NE(read("empty_saved").indexOf("No saved queries yet. Press Ctrl+Shift+S"), -1);
    const auto tree = dump("after_outside");
    ASSERT_TRUE(tree.contains("sf-0"));
    EXPECT_NE(read("after_outside").indexOf("\tExt\n"), -1);
    // The count is worded for one ("1 saved query"), and the message is compared in full, down to
    // the quotes around the folder's name.
    EXPECT_EQ(dump("delete_folder")["df-message"].text,
              "“Reports” holds 1 saved query. What should happen to them?");
    for (const char* b : {"df-cancel", "df-keep", "df-all"}) {
      EXPECT_TRUE(dump("delete_folder").contains(b)) << b;
    }
    EXPECT_EQ(dump("delete_folder")["df-keep"].text, "Move to the top level");
    EXPECT_EQ(dump("delete_folder")["df-all"].text, "Delete All");
    // The rename with nothing but blanks was refused and then cancelled, so the library must be
    // the same text before and after.
    EXPECT_EQ(read("lib_before_rename"), read("lib_after_rename"));
    // This is the name that the export prompt offered, copied from its file name box before the
    // script typed a path over it.
    EXPECT_EQ(read("suggested").trimmed(), "quarn-saved-queries.json");
    const QString toasts = read("toasts");
    // The exported queries are already in the library, so importing them back adds none. The file
    // with one unknown query adds one, and its message switches to the singular.
    EXPECT_NE(toasts.indexOf("Imported 0 saved queries"), -1) << toasts.toStdString();
    EXPECT_NE(toasts.indexOf("Imported 1 saved query"), -1) << toasts.toStdString();
    EXPECT_NE(toasts.indexOf("Not a saved-queries file: "), -1) << toasts.toStdString();
    QFile::remove(QDir(data_dir()).filePath("../../toasts"));
  }
}

// A large import shows how far it came with a Stop in the panel; Stop and
// the quit both end it with nothing written, and the quit does not leave
// the program running behind its window.
TEST_F(SavedLibraryXvfb, ALargeImportShowsItsProgressAndStopsOnStopAndOnQuit) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The padding alone makes 120,000 times 700 bytes, 84 MB, so the file is built once and kept for
  // the second theme. Because the data folder starts empty, the mere existence of the library file
  // proves that an import wrote something. The closing "exit 0" is needed: the test before it ends
  // with status 1 when the file is absent, which is the wanted outcome, and the script would
  // otherwise hand that on as a failure.
  const QString script = QString(kHelpers) + R"SH(
lib="$T/config/Quarn-rs/saved_queries.json"
rm -f "$T/toasts"
# 120,000 queries of 700 bytes: long enough to read that the import is
# still under way when it is stopped.
[ -e "$T/big.json" ] || awk 'BEGIN {
  pad = sprintf("%700s", ""); gsub(/ /, "x", pad)
  printf "{\"version\":1,\"queries\":["
  for (i = 0; i < 120000; i++) {
    if (i) printf ","
    printf "{\"name\":\"Q%d\",\"sql\":\"select %d -- %s\",\"folder\":\"F%d\"}", i, i, pad, i % 40
  }
  printf "],\"folders\":[]}"
}' > "$T/big.json"
import_big() {
  click_widget ss-more
  entry_click 'Import…' || return 1
  wait_widget import-prompt || return 1
  sleep 0.5
  xdotool type "$T/big.json"
  xdotool key Return
  wait_widget ss-import-stop
}
start
win 'Quarn — Lib' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
xdotool key ctrl+y
wait_widget lib-s || { kill $pid; exit 92; }
click_widget lib-s
wait_widget lib-saved || { kill $pid; exit 93; }
import_big || { kill $pid; exit 94; }
save importing
shot "saved-import-progress-$SHOT_THEME"
click_widget ss-import-stop
for i in $(seq 1 1200); do
  widgets; grep "^kit-toast" "$P/widgets" | cut -f7 >> "$T/toasts"
  grep -q 'The import was stopped' "$T/toasts" && break
  sleep 0.1
done
gone ss-import-stop || { kill $pid; exit 95; }
[ -e "$lib" ] && { kill $pid; exit 96; }
# Quitting while it runs ends it, with nothing written.
import_big || { kill $pid; exit 97; }
quit
[ -e "$lib" ] && exit 98
exit 0
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    // The script takes any library file for a failed stop, so one from an earlier round must be
    // gone before it starts.
    QDir(data_dir()).removeRecursively();
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Lib",
                           QString("QUARN_DEV_TABS_KEY=big-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();
    const auto shown = dump("importing");
    ASSERT_TRUE(shown.contains("ss-import-text"));
    const QString progress = shown["ss-import-text"].text;
    // The dump may be taken in either phase, while the file is being read or while queries are
    // being taken in, so both texts are accepted.
    EXPECT_TRUE(progress == "Reading the file…" || progress.startsWith("Importing query "))
        << progress.toStdString();
    EXPECT_EQ(shown["ss-import-stop"].text, "Stop");
    EXPECT_NE(read("toasts").indexOf("The import was stopped; nothing was changed"), -1)
        << read("toasts").toStdString();
    // The second import was still under way when the window was closed; the program must
    // nevertheless end normally, with status 0.
    EXPECT_EQ(read("status").trimmed(), "0");
  }
}

// Runs of saved queries reach the library when the run starts: opening one
// in place records nothing, running its text then records one run, "Run in
// New Tab" one more (not two), and a run given up at its parameter prompt
// none.
TEST_F(SavedLibraryXvfb, RunsOfSavedQueriesAreRecordedWhenTheyStart) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  {
    // The inner block closes the file when it ends, so its content is on disk before the program
    // starts. Neither query has a run count, which is what lets the checks expect a start from
    // zero.
    QFile f(data_dir() + "/saved_queries.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"version": 1, "queries": [
  {"id": "5f0b5f2e-1111-4aaa-8bbb-00000000000a", "name": "A plain", "sql": "select 41 + 1"},
  {"id": "5f0b5f2e-1111-4aaa-8bbb-00000000000b", "name": "B asks", "sql": "select :x"}],
  "folders": []})");
  }
  // count_of prints the count and whether a last run is known. It begins with the values in the
  // library file, then takes a higher count for the same id from the file of run records; a file
  // without a count and records of 1 and 2 give "2 True". A record that doesn't parse is skipped,
  // so a line still being written does no harm. The rows are found by their SQL, which is the text
  // that the dump holds for them.
  const QString script = QString(kHelpers) + R"SH(
lib="$T/config/Quarn-rs/saved_queries.json"
# The library as a read makes it: the file, then the run records beside it.
count_of() {
  python3 -c '
import json, os, sys
q = [q for q in json.load(open(sys.argv[1]))["queries"] if q["name"] == sys.argv[2]][0]
count, last = q.get("run_count", 0), q.get("last_run")
runs = sys.argv[1][:-len(".json")] + ".runs.jsonl"
for line in (open(runs).read().splitlines() if os.path.exists(runs) else []):
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("id") == q["id"] and r.get("run_count", 0) > count:
        count, last = r["run_count"], r.get("last_run")
print(count, last is not None)' "$lib" "$1"
}
wait_count() {
  for i in $(seq 1 150); do [ "$(count_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 at $2, saw: $(count_of "$1")" >&2
  return 1
}
start
win 'Quarn — Runs' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
for i in $(seq 1 100); do widgets; grep -q "^sq-name	.*	B asks$" "$P/widgets" && break; sleep 0.1; done
a=$(named_with_text sq- 'select 41 + 1')
b=$(named_with_text sq- 'select :x')
[ -n "$a" ] && [ -n "$b" ] || { kill $pid; exit 98; }
click_at "$a"
for i in $(seq 1 50); do [ "$(text_of tab-0)" = 'A plain' ] && break; sleep 0.1; done
[ "$(text_of tab-0)" = 'A plain' ] || { kill $pid; exit 92; }
sleep 1
count_of 'A plain' > "$T/after_open"
click_widget query-editor
xdotool key ctrl+Return
wait_count 'A plain' '1 True' || { kill $pid; exit 93; }
click_at "$a" 3
entry_click 'Run in New Tab' || { kill $pid; exit 94; }
wait_count 'A plain' '2 True' || { kill $pid; exit 95; }
sleep 1.5
count_of 'A plain' > "$T/after_new_tab"
click_at "$b" 3
entry_click 'Run in New Tab' || { kill $pid; exit 96; }
wait_text m-title 'Query parameters' || { kill $pid; exit 97; }
click_widget m-cancel
sleep 1.5
count_of 'B asks' > "$T/after_prompt"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Runs",
                         "QUARN_DEV_TABS_KEY=runs", "QUARN_DEV_LIBRARY=saved"}),
            0)
      << why();
  // Opening the query put its text and name into the tab, but that is not a run: no count and no
  // time of a last run.
  EXPECT_EQ(read("after_open").trimmed(), "0 False");
  // Read 1.5 seconds after the count first reached 2, so a second record of the same run arriving
  // late would show here as 3.
  EXPECT_EQ(read("after_new_tab").trimmed(), "2 True");
  EXPECT_EQ(read("after_prompt").trimmed(), "0 False");
}

// Stored tabs on MariaDB: one on "mysql" comes back there, one on a database
// the server no longer has says so; QUARN_DEV_LIBRARY=saved opens the Saved
// segment. A disconnect keeps the stored tabs (closing the connection's tabs
// is not the user closing them); closing both by hand stores none at once.
TEST_F(SavedLibraryXvfb, StoredTabsSurviveADisconnectAndGoWhenClosed) {
  const std::string url = env_or_empty("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_MYSQL_URL is not set";
  // The process id makes the name differ from run to run, so it is very unlikely that the server
  // has a database called this.
  const QString gone = QString("quarn_never_%1").arg(QCoreApplication::applicationPid());
  // QFile::open creates a file but not its folder, so the tabs folder has to be there before the
  // file below is written.
  QDir().mkpath(data_dir() + "/tabs");
  {
    QFile f(tabs_file("libtabs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(R"({"version": 1, "tabs": [
  {"title": "", "sql": "SELECT 1", "cursor": 0, "database": "mysql", "saved_id": null},
  {"title": "", "sql": "SELECT 2", "cursor": 0, "database": "%1", "saved_id": null}]})")
                .arg(gone)
                .toUtf8());
  }
  // The copy of the tabs file is taken after the disconnect and before the quit, so it shows what
  // the disconnect did. The two seconds in between are longer than the once-a-second autosave,
  // which gives a wrong empty list time to reach the file.
  const QString first = QString(kHelpers) + R"SH(
start
win 'Quarn — Tabs' || { kill $pid; exit 90; }
wait_widget lib-saved || { kill $pid; exit 91; }
wait_text m-title "Couldn't switch database" || { kill $pid; exit 92; }
save modal
click_widget m-cancel
# Told once: the tab's database task does not ask again.
sleep 3
[ -z "$(widget m-title)" ] || { kill $pid; exit 94; }
click_widget tab-0
# Within 6 s of the window the first tab is on "mysql".
for i in $(seq 1 60); do [ "$(text_of db-picker)" = mysql ] && break; sleep 0.1; done
text_of db-picker > "$T/picker"
click_widget conn-x-0
for i in $(seq 1 100); do [ -z "$(widget conn-tab-0)" ] && break; sleep 0.1; done
[ -z "$(widget conn-tab-0)" ] || { kill $pid; exit 93; }
sleep 2
cp "$TABS/libtabs.json" "$T/after_disconnect"
quit
)SH";
  ASSERT_EQ(run(first, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Tabs",
                        "QUARN_DEV_TABS_KEY=libtabs", "QUARN_DEV_LIBRARY=saved"}),
            0)
      << why() << err().toStdString();
  EXPECT_EQ(read("picker").trimmed(), "mysql");
  // The dialog has to tell the user which database is missing, not just that switching failed.
  EXPECT_NE(read("modal").indexOf(gone), -1) << read("modal").toStdString();
  const QJsonArray kept =
      QJsonDocument::fromJson(read("after_disconnect").toUtf8()).object()["tabs"].toArray();
  ASSERT_EQ(kept.size(), 2) << read("after_disconnect").toStdString();
  EXPECT_EQ(kept[0].toObject()["sql"].toString(), "SELECT 1");
  // Being shown, switched and disconnected must not lose the database that the tab was stored
  // with.
  EXPECT_EQ(kept[0].toObject()["database"].toString(), "mysql");
  EXPECT_EQ(kept[1].toObject()["sql"].toString(), "SELECT 2");

  // This start reads the file that the first one left, so the dialog about the missing database
  // comes up again and is cancelled first. tab-0 is closed twice because the remaining tab moves
  // into that place. The poll lasts about half a second, shorter than the autosave interval, so
  // the empty list must come from the closing itself.
  const QString second = QString(kHelpers) + R"SH(
start
win 'Quarn — Tabs' || { kill $pid; exit 90; }
wait_widget tab-1 || { kill $pid; exit 91; }
sleep 1
click_widget m-cancel
sleep 0.3
click_widget tab-0
xdotool key ctrl+w
sleep 0.3
click_widget tab-0
xdotool key ctrl+w
# At once: well before the next once-a-second autosave could write it.
for i in $(seq 1 5); do grep -q '"tabs": \[\]' "$TABS/libtabs.json" && break; sleep 0.1; done
cp "$TABS/libtabs.json" "$T/after_close"
quit
)SH";
  ASSERT_EQ(run(second, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Tabs",
                         "QUARN_DEV_TABS_KEY=libtabs"}),
            0)
      << why();
  EXPECT_NE(read("after_close").indexOf("\"tabs\": []"), -1) << read("after_close").toStdString();
}

}  // namespace

// A damaged library: the Saved list says why it is empty and names the copy
// it kept aside, in both themes; a second start that finds the same damage
// names the same copy.
TEST_F(SavedLibraryXvfb, ADamagedLibraryIsNamedWithItsCopy) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The damage is the comma after the only query. The closing bracket that follows it is the 61st
  // character, which is the column that the message below has to name.
  const QByteArray broken = R"({"version": 1, "queries": [{"name": "A", "sql": "select 1"},]})";
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Lib' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
wait_widget lib-damaged-text || { kill $pid; exit 92; }
sleep 0.3
save damaged
shot "saved-damaged-$SHOT_THEME"
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QDir(data_dir()).removeRecursively();
    // Clearing removes the data folder itself, so it must be made again before the damaged file
    // can be written into it.
    QDir().mkpath(data_dir());
    {
      QFile f(data_dir() + "/saved_queries.json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(broken);
    }
    // The folder is left alone between the two starts, so the second one meets whatever the first
    // left there.
    for (int start = 0; start < 2; ++start) {
      ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Lib",
                             "QUARN_DEV_LIBRARY=saved", QString("QUARN_DEV_THEME=") + theme,
                             QString("SHOT_THEME=") + theme}),
                0)
          << why();
      const QStringList copies =
          QDir(data_dir()).entryList({"saved_queries.json.bad-*"}, QDir::Files);
      // Checked after each start: a second start that kept another copy of the same damage would
      // make this two.
      ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
      // The copy must hold the damaged text unchanged, since it is what the user would recover the
      // queries from.
      EXPECT_EQ(read(data_dir() + "/" + copies[0]).toUtf8(), broken);
      // Not const, because remove() below edits the text in place: it drops the zero-width spaces
      // (U+200B) that the shown path may hold and that would spoil the comparison.
      auto widgets = dump("damaged");
      EXPECT_EQ((widgets["lib-damaged-text"].text.remove(QChar(0x200b))).toStdString(),
                ("The saved queries couldn't be read (trailing comma at line 1 column 61), so the "
                 "library starts empty. The file was kept aside as " +
                 data_dir() + "/" + copies[0] + ".")
                    .toStdString());
      EXPECT_TRUE(widgets["lib-empty-text"].text.startsWith("No saved queries yet."));
      // Inside the panel, not clipped by it.
      const auto panel = widgets["library-panel"];
      const auto box = widgets["lib-damaged"];
      // The left and the right edge of the notice are compared with those of the panel, so a long
      // path that pushed the box wider would fail here.
      EXPECT_GE(box.x, panel.x);
      EXPECT_LE(box.x + box.w, panel.x + panel.w);
    }
  }
}

// A damaged panel state: opening the panel says why it opens as at first and
// names the copy kept aside before the new state replaced the file.
TEST_F(SavedLibraryXvfb, ADamagedPanelStateIsNamedWithItsCopy) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The syntax is valid JSON; what is refused is the field "open" given twice. The second one
  // starts at column 16, so the position in the message lies just behind it.
  const QByteArray broken = R"({"open": true, "open": false})";
  {
    QFile f(data_dir() + "/library.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(broken);
  }
  // Here the message is expected only once the panel is opened, so the script waits for a toast
  // with "kept aside" in it. The toast's text is cut from column 7 to the end of the line, so a
  // tab inside it would not shorten it.
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Lib' || { kill $pid; exit 90; }
wait_widget query-editor || { kill $pid; exit 91; }
sleep 0.5
xdotool key ctrl+y
wait_widget library-panel || { kill $pid; exit 92; }
for i in $(seq 1 100); do widgets; grep -q "^kit-toast	.*kept aside" "$P/widgets" && break; sleep 0.1; done
grep "^kit-toast	" "$P/widgets" | cut -f7- > "$T/toast"
shot "saved-state-damaged-dark"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Lib"}), 0)
      << why();
  const QStringList copies = QDir(data_dir()).entryList({"library.json.bad-*"}, QDir::Files);
  ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString() << read("toast").toStdString();
  EXPECT_EQ(read(data_dir() + "/" + copies[0]).toUtf8(), broken);
  EXPECT_EQ(read("toast").trimmed().remove(QChar(0x200b)).toStdString(),
            ("The library panel's layout couldn't be read (duplicate field `open` at line 1 "
             "column 23), so it opens as it was at first. The file was kept aside as " +
             data_dir() + "/" + copies[0] + ".")
                .toStdString());
  // The panel was open when this was written, so the file now holds a readable state in place of
  // the damaged one.
  EXPECT_NE(read(data_dir() + "/library.json").indexOf("\"open\": true"), -1);
}

// The panel as a person types into it, over a small library and history: each
// search box keeps every letter typed into it and filters as it goes, the
// Saved tree counts every folder (empty ones too) beside names that end in an
// ellipsis, the other query tab follows the segment chosen in this one, and
// the widest panel stays clear of the inspector of a 1440 px window.
TEST_F(SavedLibraryXvfb, SearchBoxesKeepWhatIsTypedAndOtherTabsFollow) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  // The boxes are typed into without a click first, so the letters only arrive if opening the
  // panel or choosing a segment puts the focus there. The seeded state has the panel open, hence
  // two presses of ctrl+y: one closes it, the next opens it. After the second search the script
  // waits for the folder rows to go and for a second match to show.
  const QString script = QString(kHelpers) + R"SH(
start
win 'Quarn — Type' || { kill $pid; exit 90; }
wait_widget lib-history || { kill $pid; exit 91; }
sleep 0.5
# Closed and opened again: the open panel's search box takes the keys.
xdotool key ctrl+y
sleep 0.5
xdotool key ctrl+y
wait_widget h-0 || { kill $pid; exit 92; }
sleep 0.3
xdotool type --delay 60 'join'
sleep 1
save history_typed
click_widget lib-s
wait_widget lib-saved || { kill $pid; exit 93; }
wait_widget sf-0 || { kill $pid; exit 94; }
sleep 0.3
save tree
shot "saved-library-counts-$SHOT_THEME"
xdotool type --delay 60 'customers'
for i in $(seq 1 50); do [ -z "$(widget sf-0)" ] && [ -n "$(widget sq-1)" ] && break; sleep 0.1; done
sleep 0.5
save saved_typed
# A second tab: History chosen there shows in the first tab too.
xdotool key ctrl+t
wait_widget tab-1 || { kill $pid; exit 95; }
sleep 1
click_widget lib-h
sleep 0.8
click_widget tab-0
sleep 1
save first_tab
quit
)SH";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    QDir(data_dir()).removeRecursively();
    QDir().mkpath(data_dir());
    {
      QFile f(data_dir() + "/library.json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The scope is "all" because the history below belongs to another connection and would
      // otherwise be hidden. The width is the greatest the state allows, to test how the panel
      // fits the window.
      f.write(
          R"({"open": true, "seg": "history", "width": 720.0, "scope": "all", "saved_all": true})");
    }
    {
      QFile f(data_dir() + "/history.jsonl");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The first and the third statement contain "join", so the search has to pick rows that are
      // not next to each other.
      const char* sqls[] = {"select * from a join b on a.id = b.id", "select 1",
                            "select * from c left join d using (id)", "select 2"};
      for (const char* sql : sqls) {
        f.write(
            QString(R"({"at": "2026-01-02 10:00:00", "connection_id": "x", "connection": "Other", )"
                    R"("database": "", "sql": "%1", "ms": 1.5, "rows": 1, "origin": "editor"})"
                    "\n")
                .arg(sql)
                .toUtf8());
      }
    }
    {
      QFile f(data_dir() + "/saved_queries.json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The delimiter J is needed: "using (id)" followed by a quote contains the two characters
      // that would end a plain raw string.
      f.write(R"J({"version": 1, "queries": [
  {"id": "5f0b5f2e-1111-4aaa-8bbb-000000000001", "name": "Customers by city", "folder": "Reports",
   "sql": "select city, count(*) from customers group by city"},
  {"id": "5f0b5f2e-1111-4aaa-8bbb-000000000002", "name": "Customer orders", "folder": "Reports/Monthly",
   "sql": "select * from orders join customers using (id)"},
  {"id": "5f0b5f2e-1111-4aaa-8bbb-000000000003", "name": "Top products", "folder": "",
   "sql": "select * from products"}],
 "folders": ["Empty", "A folder whose name is far too long to fit beside its count in the panel"]})J");
    }
    ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Type",
                           QString("QUARN_DEV_TABS_KEY=type-") + theme,
                           QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
              0)
        << why();

    // Every letter stays, and the list holds just the matches.
    auto typed = dump("history_typed");
    // The box must hold all four letters; a list rebuilt after each key that took the focus away
    // or reset the box would lose some.
    EXPECT_EQ(typed["history-search"].text, "join");
    EXPECT_TRUE(typed.contains("h-0"));
    EXPECT_TRUE(typed.contains("h-1"));
    EXPECT_FALSE(typed.contains("h-2"));
    for (const char* h : {"h-0", "h-1"}) EXPECT_NE(typed[h].text.indexOf("join"), -1) << h;

    auto saved = dump("saved_typed");
    EXPECT_EQ(saved["saved-search"].text, "customers");
    // "Customer orders" has no "customers" in its name and matches through its SQL, while "Top
    // products" matches in neither. The folder rows disappear while a search is on.
    EXPECT_TRUE(saved.contains("sq-0"));
    EXPECT_TRUE(saved.contains("sq-1"));
    EXPECT_FALSE(saved.contains("sq-2"));
    EXPECT_FALSE(saved.contains("sf-0"));

    // The counts of the folders in tree order, each shown beside its name.
    QStringList counts, names;
    const auto tree = dump("tree");
    // Read line by line because the folder rows share the names sf-count and sf-name, and their
    // order matters. The fields are counted from 0 here: 3 is the width and 6 the text, and lines
    // with fewer than seven fields are passed over.
    for (const QString& line : read("tree").split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() < 7) continue;
      if (f[0] == "sf-count") {
        counts << f[6];
        // A count pushed out by a long folder name would still be in the dump, but with no width.
        EXPECT_GT(f[3].toInt(), 0) << line.toStdString();
      }
      if (f[0] == "sf-name") names << f[6];
    }
    // In tree order: the long name 0, "Empty" 0, "Reports" 2 and "Monthly" 1. "Reports" counts its
    // own query and the one in its subfolder.
    EXPECT_EQ(counts, (QStringList{"0", "0", "2", "1"}));
    EXPECT_EQ(names.value(0),
              "A folder whose name is far too long to fit beside its count in the panel");
    const auto panel = tree["library-panel"];

    // The widest panel leaves the tab's controls clear of the inspector.
    EXPECT_LT(panel.w, 720);
    for (const char* name : {"lib-close", "ss-more", "ss-newfolder"}) {
      ASSERT_TRUE(tree.contains(name)) << name;
      EXPECT_LE(tree[name].x + tree[name].w, panel.x + panel.w) << name;
    }
    if (tree.contains("query-body")) {
      EXPECT_LE(panel.x + panel.w, tree["query-body"].x + tree["query-body"].w);
    }

    // The first tab shows History, as chosen in the second one.
    const auto first = dump("first_tab");
    EXPECT_TRUE(first.contains("lib-history")) << read("first_tab").toStdString();
    EXPECT_FALSE(first.contains("lib-saved"));
  }
}

// The tabs opened from a saved query carry its name, and follow it when the
// query is renamed, from the library's menu or by updating it in the save
// dialog; a tab the user named keeps its own name, and an unbound tab is
// left alone.
TEST_F(SavedLibraryXvfb, TabsOfASavedQueryFollowItsRename) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  QFile lib(data_dir() + "/saved_queries.json");
  ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
  lib.write(R"({"version":1,"queries":[{"id":"5f0b5f2e-2222-4aaa-8bbb-000000000002",)"
            R"("name":"Weekly","sql":"select 1","folder":""}],"folders":[]})");
  // The file object lives until the end of the test, so it has to be closed here; otherwise its
  // content could still sit in the buffer when the program starts.
  lib.close();
  // Three tabs are opened from one query as tab-1 to tab-3, and tab-2 is then named by hand. The
  // name changes twice, by the menu and by the save dialog, and both times tab-1 and tab-3 have to
  // follow. fail() dumps the widgets before it kills the program, and the test prints that dump
  // beside the exit code; the three openings end with 93, 94 or 95.
  const QString script = QString(kHelpers) + R"SH(
fail() { save failed; kill $pid; exit "$1"; }
open_new() {
  wait_widget sq-0 || return 1
  click_at sq-0 3
  entry_click 'Open in New Tab' || return 1
  wait_text "tab-$1" 'Weekly'
}
start
win 'Quarn — Lib' || fail 90
wait_widget query-editor || fail 91
text_of tab-0 > "$T/first_title"
xdotool key ctrl+y
wait_widget lib-s || fail 92
click_widget lib-s
for n in 1 2 3; do open_new $n || fail $((92 + n)); done
# The user names one of them.
line=$(widget tab-2); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 30)) $((y + 15)) click --repeat 2 1
wait_text m-title 'Rename query tab' || fail 96
xdotool key ctrl+a
xdotool type --delay 15 'Mine'
xdotool key Return
wait_text tab-2 'Mine' || fail 97
wait_widget sq-0 || fail 98
click_at sq-0 3
entry_click 'Rename…' || fail 99
wait_widget tp-input || fail 100
xdotool key ctrl+a BackSpace
xdotool type --delay 15 'Monthly'
xdotool key Return
wait_text tab-1 'Monthly' || fail 101
wait_text tab-3 'Monthly' || fail 102
save renamed
# Updated under a new name from one of its tabs: the other follows too.
click_widget tab-1
sleep 0.5
xdotool key ctrl+shift+s
wait_text sd-title 'Update Saved Query' || fail 103
click_widget sd-name
xdotool key ctrl+a BackSpace
xdotool type --delay 15 'Quarterly'
xdotool key Return
wait_text tab-1 'Quarterly' || fail 104
wait_text tab-3 'Quarterly' || fail 105
save updated
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Lib",
                         "QUARN_DEV_TABS_KEY=follow"}),
            0)
      << why() << read("failed").toStdString();
  const QString first = read("first_title").trimmed();
  // An empty title would make the later comparison with tab-0 meaningless, since a tab missing
  // from the dump could also read as empty.
  ASSERT_FALSE(first.isEmpty());
  for (const char* name : {"renamed", "updated"}) {
    SCOPED_TRACE(name);
    const auto tabs = dump(name);
    EXPECT_EQ(tabs["tab-0"].text, first);
    EXPECT_EQ(tabs["tab-2"].text, "Mine");
  }
  const QJsonArray stored = json_file(tabs_file("follow"))["tabs"].toArray();
  // The first tab is empty and not stored.
  ASSERT_EQ(stored.size(), 3) << read(tabs_file("follow")).toStdString();
  // The places are shifted by one against the window: stored[0] is tab-1, stored[1] is tab-2 and
  // stored[2] is tab-3.
  EXPECT_EQ(stored[0].toObject()["title"].toString(), "Quarterly");
  EXPECT_EQ(stored[1].toObject()["title"].toString(), "Mine");
  EXPECT_EQ(stored[2].toObject()["title"].toString(), "Quarterly");
  const QJsonArray queries = json_file(data_dir() + "/saved_queries.json")["queries"].toArray();
  // Saving under a new name from a bound tab changes the query it belongs to; a second entry would
  // mean that it had been saved as a new one.
  ASSERT_EQ(queries.size(), 1);
  EXPECT_EQ(queries[0].toObject()["name"].toString(), "Quarterly");
}
