// The server tab in the real program under Xvfb, as a person uses it: the
// development connection opens the tab on a scratch database, command-line
// clients run long statements beside it, xdotool selects their rows (read
// back through the clipboard) and kills them through the confirmation; the
// clients' own messages, the server's views and the PostgreSQL statement
// log are read back. Screenshots of both pages, dark and light, are kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <map>

#include "core/url.h"
#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

using quarn_test::ScratchDatabase;

const char* const kHelpers = R"SH(
set -x
exec 2>>"$T/trace"
text_of() { widget "$1" | cut -f7-; }
wait_text() {
  for i in $(seq 1 150); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
toast_seen() {
  for i in $(seq 1 100); do
    widgets && grep -q "^kit-toast	.*	$1$" "$P/widgets" && return 0
    sleep 0.1
  done
  echo "no toast $1" >&2
  return 1
}
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
# Puts the cursor on the first row of the process grid: a click on the gutter
# of the top row in sight, then Ctrl+Up (the grid may be scrolled).
first_row() {
  line=$(widget process-grid); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 22)) $((y + 43)) click 1
  sleep 0.2
  xdotool key ctrl+Up
}
# Copies the cursor's row into $T/row: Home, then the selection stretched to
# the last column. The keys scroll the grid, so rows below the fold are read
# too (other tests' sessions share the server and can fill a screen).
cursor_row() {
  printf '' | xclip -selection clipboard
  xdotool key Home
  xdotool key --repeat 12 --delay 10 shift+Right
  xdotool key ctrl+c
  sleep 0.2
  xclip -o -selection clipboard > "$T/row" 2>/dev/null
}
# Every row of the grid into $T/rows.
all_rows() {
  line=$(widget process-grid); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 64)) $((y + 43)) click 1
  sleep 0.2
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard > "$T/rows" 2>/dev/null
}
# Selects the row of this case's database whose text holds $1 and prints its
# id; the Kill buttons act on the cursor's row. The copy of every row (one
# line each) gives its place, the keys walk the cursor there; a reload that
# lands in between (after a kill) puts the cursor back, so that is tried again.
select_row() {
  for try in 1 2 3 4 5; do
    all_rows || return 1
    k=$(awk -F'\t' -v want="$1" -v db="$CD" '$4 == db && index($0, want) { print NR - 1; exit }' "$T/rows")
    if [ -n "$k" ]; then
      first_row || return 1
      [ "$k" -gt 0 ] && xdotool key --repeat "$k" --delay 10 Down
      cursor_row
      if grep -qF -- "$1" "$T/row" && [ "$(cut -f4 "$T/row")" = "$CD" ]; then
        cut -f1 "$T/row"
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "no row with $1" >&2
  cat "$T/rows" >&2
  return 1
}
# Waits until the process $1 has ended (at most $2 tenths of a second).
ended() { for i in $(seq 1 "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; return 1; }
refresh() { click_widget refresh; sleep 1; }
# Confirms the open modal once it has settled.
confirm() { sleep 0.4; click_widget m-ok; gone m-ok; }
)SH";

// The parameter is the theme's name; it reaches the program as QUARN_DEV_THEME and the scripts as
// THEME, where it keeps the screenshots of the two runs apart.
class ServerTabXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  // The program on the scratch database with the server tab open, the
  // client's login in the script's environment.
  int go(const ScratchDatabase& db, const QString& body, QStringList extra) {
    const auto u = db.url();
    // The C* variables are the scratch database's host, port, user, password and name for the
    // command-line clients. psql reads PGPASSWORD by itself and so asks for nothing; mariadb is
    // given the password on its command line.
    extra << "QUARN_DEV_URL=" + QString::fromStdString(db.url_text())
          << "QUARN_DEV_THEME=" + QString(GetParam()) << "THEME=" + QString(GetParam())
          << "CH=" + QString::fromStdString(u.config.host) << "CP=" + QString::number(u.config.port)
          << "CU=" + QString::fromStdString(u.config.user)
          << "CW=" + QString::fromStdString(u.password) << "CD=" + QString::fromStdString(db.name())
          << "PGPASSWORD=" + QString::fromStdString(u.password);
    return run(QString::fromUtf8(kHelpers) + body, extra);
  }
  std::string trace() const { return (read("trace") + err()).toStdString(); }
};

// A session's statement and a whole session stopped from the list, as
// SHOW PROCESSLIST shows them; the development probe stops a SLEEP().
TEST_P(ServerTabXvfb, MariadbListsAndKillsSessions) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  // An empty name means that there is no database to work on; a script run without one would fail
  // much later and less clearly.
  ASSERT_FALSE(db.name().empty());
  // The first client gets two statements and --force, so it goes on after the interrupted one: its
  // id must still be listed after Kill Query, which is the difference from Kill Connection. Auto
  // is switched off so that rows hold still between finding one and pressing a button. The picked
  // row is compared with SHOW PROCESSLIST by id, on the command and statement fields. Every check
  // has an exit code of its own, except that both confirmations share 90.
  const QString script = R"SH(
my() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" "$@"; }
# The session outlives its interrupted statement: the next one follows.
printf 'SELECT SLEEP(60);\nSELECT SLEEP(8);\n' |
  mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" --force >"$T/c1.out" 2>"$T/c1.err" &
c1=$!
mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" \
  -e "SELECT SLEEP(61)" >"$T/c2.out" 2>"$T/c2.err" & c2=$!
trap 'kill $c1 $c2 2>/dev/null' EXIT
sleep 1
start
win "Quarn" || exit 10
wait_widget kc || exit 11
wait_text kq 'Kill Query' || exit 12
wait_text kc 'Kill Connection' || exit 13
# Still rows while clients are picked.
click_widget auto
refresh
id=$(select_row 'SELECT SLEEP(60)') || exit 14
cp "$T/row" "$T/row1"
xdotool key ctrl+shift+c
sleep 0.3
xclip -o -selection clipboard > "$T/headed" 2>/dev/null
[ "$(cut -f5 "$T/row1")" = "Query" ] || exit 15
[ "$(cut -f8 "$T/row1")" = "SELECT SLEEP(60)" ] || exit 16
my -B -N -e "SHOW PROCESSLIST" | awk -F'\t' -v id="$id" '$1 == id' > "$T/show"
[ "$(cut -f5 "$T/show")" = "Query" ] || exit 17
[ "$(cut -f8 "$T/show")" = "SELECT SLEEP(60)" ] || exit 18
shot "server_processes_$THEME"
click_widget kq
wait_text m-title "Kill query on connection $id?" || exit 19
body=$(text_of confirm-body-line-0)
case "$body" in "$CU@127.0.0.1:"*" · Query · SELECT SLEEP(60)") ;; *) exit 20 ;; esac
wait_text m-ok 'Kill Query' || exit 21
shot "server_kill_confirm_$THEME"
confirm || exit 90
toast_seen "Killed $id" || exit 22
# The statement ends at once; the session goes on with the next one.
for i in $(seq 1 20); do grep -q "Query execution was interrupted" "$T/c1.err" && break; sleep 0.1; done
grep -q "Query execution was interrupted" "$T/c1.err" || exit 23
sleep 1
all_rows || exit 24
grep -q "^$id	" "$T/rows" || { cat "$T/rows" >&2; exit 25; }
# The whole session of the second client.
id2=$(select_row 'SELECT SLEEP(61)') || exit 26
click_widget kc
wait_text m-title "Kill connection $id2?" || exit 27
wait_text m-ok 'Kill Connection' || exit 28
confirm || exit 90
toast_seen "Killed $id2" || exit 29
ended $c2 20 || exit 30
# The server drops a killed session's thread a moment after KILL answers, so
# the reload right after it may still list it: refresh until it is gone.
for i in $(seq 1 10); do
  all_rows || exit 31
  grep -q "^$id2	" "$T/rows" || break
  refresh
done
grep -q "^$id2	" "$T/rows" && exit 32
grep -q "^$id	" "$T/rows" || exit 33
quit
)SH";
  const int status = go(db, script, {"QUARN_DEV_SERVER=open"});
  ASSERT_EQ(status, 0) << trace() << why();
  // PROCESSLIST's own headers.
  EXPECT_TRUE(read("headed").startsWith("id\tuser\thost\tdb\tcommand\ttime\tstate\tinfo\n"))
      << read("headed").toStdString();
}

// One run only: two probes at once would each stop the other's statement.
class ServerTabProbeXvfb : public ServerTabXvfb {};

// The probe of the development hooks stops a running SLEEP() by itself.
TEST_P(ServerTabProbeXvfb, TheDevelopmentProbeStopsASleep) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The counting query matches its own LIKE, since its text holds SLEEP( too. It has run for 0 s
  // and is counted while 0 >= TIME - 1, so until this case's client has run for 2 s; from then on
  // a count of 0 means that no rival is as old. The wait has a limit, and afterwards another
  // test's statement may still be the one stopped, so the client's end and its message are checked
  // just when the toast names this case's id.
  const QString probe = R"SH(
mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" \
  -e "SELECT SLEEP(60)" >"$T/c3.out" 2>"$T/c3.err" & c3=$!
trap 'kill $c3 2>/dev/null' EXIT
sleep 1
q() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" -B -N -e "$1"; }
mine=$(q "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '$CD' AND INFO = 'SELECT SLEEP(60)'")
# The probe stops the longest-running SLEEP() of the server: wait until no
# statement of a test beside this one has run as long as this case's.
for i in $(seq 1 120); do
  older=$(q "SELECT COUNT(*) FROM information_schema.PROCESSLIST p WHERE UPPER(INFO) LIKE '%SLEEP(%'
    AND ID <> $mine AND TIME >= (SELECT TIME FROM information_schema.PROCESSLIST WHERE ID = $mine) - 1")
  [ "$older" = 0 ] && break
  sleep 0.5
done
start
win "Quarn" || exit 40
wait_widget kc || exit 41
for i in $(seq 1 100); do
  widgets && line=$(grep "^kit-toast	.*	Killed query on connection [0-9]*$" "$P/widgets") && break
  sleep 0.1
done
[ -n "$line" ] || exit 42
killed=$(echo "$line" | sed 's/.*connection //')
# The longest-running SLEEP() of the server goes first: this case's client
# unless a test beside it runs an older one.
if [ "$killed" = "$mine" ]; then
  ended $c3 30 || exit 43
  grep -q "Query execution was interrupted" "$T/c3.err" || exit 44
fi
quit
)SH";
  ASSERT_EQ(go(db, probe, {"QUARN_DEV_SERVER=kill"}), 0) << trace() << why();
}

// PostgreSQL's cancel and terminate, and a kill of a client that has
// ended with Auto off: "Kill failed", then a fresh list.
TEST_P(ServerTabXvfb, PostgresCancelsTerminatesAndReportsAGoneBackend) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  // psql -c ends after its one statement, so a cancel ends this client as well; the server's
  // message tells a cancel from a terminated connection. For the failure, a three-second statement
  // is selected with Auto off: the client ends by itself, its row stays on screen, and the
  // confirmed kill then meets a process id that is gone. Dismissing the message must leave a list
  // without that id.
  const QString script = R"SH(
pq() { psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" "$@"; }
psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" -c "SELECT pg_sleep(60)" >"$T/c1.out" 2>"$T/c1.err" & c1=$!
psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" -c "SELECT pg_sleep(61)" >"$T/c2.out" 2>"$T/c2.err" & c2=$!
trap 'kill $c1 $c2 $c3 2>/dev/null' EXIT
sleep 1
start
win "Quarn" || exit 10
wait_widget kc || exit 11
click_widget auto
refresh
id=$(select_row 'SELECT pg_sleep(60)') || exit 12
# The row under pg_stat_activity's own headers.
xdotool key ctrl+shift+c
sleep 0.3
xclip -o -selection clipboard > "$T/headed" 2>/dev/null
shot "server_processes_pg_$THEME"
click_widget kq
wait_text m-title "Kill query on connection $id?" || exit 13
confirm || exit 90
toast_seen "Killed $id" || exit 14
ended $c1 20 || exit 15
grep -q "canceling statement due to user request" "$T/c1.err" || exit 16
id2=$(select_row 'SELECT pg_sleep(61)') || exit 17
click_widget kc
wait_text m-title "Kill connection $id2?" || exit 18
confirm || exit 90
toast_seen "Killed $id2" || exit 19
ended $c2 20 || exit 20
grep -q "terminating connection due to administrator command" "$T/c2.err" || exit 21
[ "$(pq -Atc "SELECT count(*) FROM pg_stat_activity WHERE pid = $id2")" = "0" ] || exit 22
# A client that has ended while its row is still shown.
psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" -c "SELECT pg_sleep(3)" >"$T/c3.out" 2>"$T/c3.err" &
c3=$!
sleep 0.5
refresh
id3=$(select_row 'SELECT pg_sleep(3)') || exit 23
ended $c3 80 || exit 24
click_widget kc
wait_text m-title "Kill connection $id3?" || exit 25
confirm || exit 90
wait_text m-title 'Kill failed' || exit 26
shot "server_kill_failed_$THEME"
click_widget m-cancel
sleep 1
all_rows || exit 27
grep -q "^$id3	" "$T/rows" && exit 28
quit
)SH";
  const int status = go(db, script, {"QUARN_DEV_SERVER=open"});
  ASSERT_EQ(status, 0) << trace() << why();
  // A header line and one row; the empty part after the last newline is skipped, so the size check
  // is exact.
  const QStringList headed = read("headed").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(headed.size(), 2) << read("headed").toStdString();
  EXPECT_EQ(headed[0], "id\tuser\thost\tdb\twait\ttime\tstate\tquery");
  const QStringList cells = headed[1].split('\t');
  // Fatal, because the checks below index the cells.
  ASSERT_EQ(cells.size(), 8) << headed[1].toStdString();
  // pg_sleep waits on a timeout while its backend is active.
  EXPECT_EQ(cells[4], "Timeout");
  EXPECT_EQ(cells[6], "active");
  EXPECT_EQ(cells[7], "SELECT pg_sleep(60)");
}

// With "Auto 2 s" on, the list comes sorted anew on every reload: the
// selected session's row moves up when an older one ends, and the cursor
// goes with it, so the kill names and stops that session, not the one that
// took its place. Once it has gone the cursor is cleared and the kill
// buttons are off.
TEST_P(ServerTabXvfb, TheSelectionFollowsItsSessionAcrossReloads) {
  struct Server {
    const char* url;
    const char* kind;
  };
  // Both servers go through the same script in one test, so a difference between the dialects
  // shows up as the same exit code with another kind in front.
  for (const Server server :
       {Server{"QUARN_TEST_PG_URL", "pg"}, Server{"QUARN_TEST_MYSQL_URL", "mariadb"}}) {
    // Made inside the loop: each server has a scratch database of its own, whose name also picks
    // this test's rows out of the shared list.
    ScratchDatabase db(server.url);
    ASSERT_FALSE(db.name().empty());
    // The if block gives both servers the same function names, and the rest does not depend on the
    // kind. Starts 1.5 s apart keep whole-second ages from being equal, so the order a, b, c is
    // fixed. t1 is b's age once a is gone; an inspector that shows more than t1 must come from a
    // later reload, so the check cannot pass on the old list. If the question names another
    // session it is cancelled, not confirmed. The trap ends the sessions on the server too, as a
    // 300 s statement can outlive its client.
    const QString script = R"SH(
if [ "$KIND" = pg ]; then
  client() { psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" -c "SELECT '$1', pg_sleep(300)"; }
  q() { psql -X -h "$CH" -p "$CP" -U "$CU" -d "$CD" -Atc "$1"; }
  id_of() { q "SELECT pid FROM pg_stat_activity WHERE datname = '$CD' AND query = 'SELECT ''$1'', pg_sleep(300)'"; }
  end_it() { q "SELECT pg_terminate_backend($1)" >/dev/null; }
  alive() { [ "$(q "SELECT count(*) FROM pg_stat_activity WHERE pid = $1")" = 1 ]; }
  elapsed() { q "SELECT EXTRACT(EPOCH FROM now() - query_start)::bigint FROM pg_stat_activity WHERE pid = $1"; }
  SQL_A="SELECT 'a', pg_sleep(300)"; SQL_B="SELECT 'b', pg_sleep(300)"
else
  client() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" -e "SELECT '$1', SLEEP(300)"; }
  q() { mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" -B -N -e "$1"; }
  id_of() { q "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '$CD' AND INFO = 'SELECT ''$1'', SLEEP(300)'"; }
  end_it() { q "KILL $1"; }
  alive() { [ "$(q "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = $1")" = 1 ]; }
  elapsed() { q "SELECT TIME FROM information_schema.PROCESSLIST WHERE ID = $1"; }
  SQL_A="SELECT 'a', SLEEP(300)"; SQL_B="SELECT 'b', SLEEP(300)"
fi
# Three sessions, each older than the next by more than a second: the list
# shows them as a, b, c.
client a >"$T/a.out" 2>"$T/a.err" & ca=$!
sleep 1.5
client b >"$T/b.out" 2>"$T/b.err" & cb=$!
sleep 1.5
client c >"$T/c.out" 2>"$T/c.err" & cc=$!
trap 'kill $ca $cb $cc 2>/dev/null; for n in a b c; do i=$(id_of $n); [ -n "$i" ] && end_it $i; done' EXIT
sleep 1
ida=$(id_of a); idb=$(id_of b); idc=$(id_of c)
[ -n "$ida" ] && [ -n "$idb" ] && [ -n "$idc" ] || exit 10
start
win "Quarn" || exit 11
wait_widget kc || exit 12
# Nothing is selected yet: the kill buttons are off.
[ "$(widget kc | cut -f6)" = 0 ] || exit 13
[ "$(widget kq | cut -f6)" = 0 ] || exit 14
# b is picked on a still list; the row inspector beside the tab shows the
# cursor's row from then on, and Auto goes on again.
click_widget auto
refresh
[ "$(select_row "$SQL_B")" = "$idb" ] || exit 15
[ "$(widget kc | cut -f6)" = 1 ] || exit 16
wait_text insp0-value "$idb" || exit 17
t0=$(text_of insp5-value)
click_widget auto
# a ends: every row below it moves up on the next reload.
end_it $ida
for i in $(seq 1 100); do alive $ida || break; sleep 0.1; done
alive $ida && exit 18
t1=$(elapsed $idb)
# The cursor's row as reloads come, until one read after a's end shows b
# older than it was when a had gone (or another row took the cursor).
for i in $(seq 1 100); do
  widgets
  id=$(grep "^insp0-value	" "$P/widgets" | cut -f7)
  t=$(grep "^insp5-value	" "$P/widgets" | cut -f7)
  [ -n "$id" ] && [ "$id" != "$idb" ] && break
  [ -n "$t" ] && [ "$t" -gt "$t1" ] && break
  sleep 0.2
done
[ "$id" = "$idb" ] || { echo "the cursor went to $id" >&2; exit 19; }
[ "$t" -gt "$t0" ] || exit 20
shot "server_follow_${KIND}_$THEME"
click_widget kc
wait_text m-title "Kill connection $idb?" || { click_widget m-cancel; exit 29; }
body=$(text_of confirm-body-line-0)
case "$body" in *" · $SQL_B") ;; *) click_widget m-cancel; exit 21 ;; esac
confirm || exit 90
toast_seen "Killed $idb" || exit 22
for i in $(seq 1 100); do alive $idb || break; sleep 0.1; done
alive $idb && exit 23
alive $idc || exit 24
# The reload after the kill finds b gone: no cursor, the buttons are off,
# and a click on them asks nothing.
for i in $(seq 1 100); do [ "$(widget kc | cut -f6)" = 0 ] && break; sleep 0.1; done
[ "$(widget kc | cut -f6)" = 0 ] || exit 25
[ "$(widget kq | cut -f6)" = 0 ] || exit 26
shot "server_follow_gone_${KIND}_$THEME"
click_widget kc
sleep 0.5
[ -z "$(widget m-title)" ] || exit 27
alive $idc || exit 28
quit
)SH";
    // Each start with a data folder of its own and no session bus: a bus
    // left behind by the first start can hold the next one's accessibility
    // bridge at start-up.
    const QString kind = server.kind;
    // KIND selects the branch at the top of the script and keeps the screenshots of the two
    // servers apart.
    const int status = go(db, script,
                          {"QUARN_DEV_SERVER=open", "KIND=" + kind,
                           "XDG_CONFIG_HOME=" + dir_.filePath("config-" + kind),
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.filePath("no-bus")});
    ASSERT_EQ(status, 0) << server.kind << "\n" << trace() << why();
  }
}

// The dashboard after two readings: MariaDB's six cards with the server's
// own count of connected threads, PostgreSQL's four and the dialect note;
// a narrow window wraps the cards.
TEST_P(ServerTabXvfb, DashboardCardsShowTheServersCounters) {
  for (const char* server : {"QUARN_TEST_MYSQL_URL", "QUARN_TEST_PG_URL"}) {
    ScratchDatabase db(server);
    ASSERT_FALSE(db.name().empty());
    // Compared through string_view because server is a plain pointer, and == on two of those
    // compares addresses, not text.
    const bool mysql = std::string_view(server) == "QUARN_TEST_MYSQL_URL";
    // For MariaDB twelve clients read from a named pipe that the shell holds open on descriptor 9,
    // so they stay connected without running anything until it is closed. A background loop notes
    // the server's own thread count about every 0.2 s; it is stopped and waited for right after
    // the dump, so its samples surround the moment the tab took its reading. PostgreSQL skips both
    // parts. The window is then made 900 wide and dumped again for the wrapping check.
    const QString script = R"SH(
if [ "$MYSQL" = 1 ]; then
  # Idle sessions held open until the dump: whatever the tests beside this
  # one do, the server counts at least these while the tab reads.
  mkfifo "$T/hold"
  for i in $(seq 1 12); do
    mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" "$CD" <"$T/hold" >/dev/null 2>&1 &
  done
  exec 9>"$T/hold"
  trap 'exec 9>&-' EXIT
  for i in $(seq 1 100); do
    held=$(mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" -B -N -e \
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '$CD'")
    [ "$held" -ge 12 ] 2>/dev/null && break
    sleep 0.1
  done
  [ "$held" -ge 12 ] 2>/dev/null || exit 9
  # Tests beside this one connect and leave: the server's own count, read
  # all along until the dump, so that the tab's reading falls inside it.
  ( n=0
    while [ ! -e "$T/stop-threads" ] && [ $n -lt 300 ]; do
      mariadb --no-defaults -h "$CH" -P "$CP" -u "$CU" -p"$CW" -B -N \
        -e "SHOW GLOBAL STATUS LIKE 'Threads_connected'" | cut -f2 >> "$T/threads"
      sleep 0.2
      n=$((n + 1))
    done ) </dev/null >/dev/null 2>&1 &
  reader=$!
fi
start
win "Quarn" || exit 10
wait_widget card-0 || exit 11
# The first reading, then the first point two seconds later.
for i in $(seq 1 100); do [ -z "$(widget dash-collecting)" ] && break; sleep 0.1; done
[ -z "$(widget dash-collecting)" ] || exit 12
sleep 0.3
widgets
cp "$P/widgets" "$T/dash"
if [ "$MYSQL" = 1 ]; then
  touch "$T/stop-threads"
  wait $reader
  exec 9>&-
fi
shot "server_dashboard_${KIND}_$THEME"
# Narrow enough that the cards wrap.
wid=$(xdotool search --name "Quarn" | head -1)
xdotool windowsize "$wid" 900 800
sleep 1
widgets
cp "$P/widgets" "$T/narrow"
shot "server_dashboard_${KIND}_narrow_$THEME"
quit
)SH";
    const int status = go(db, script,
                          {"QUARN_DEV_SERVER=dashboard", QString("MYSQL=") + (mysql ? "1" : "0"),
                           QString("KIND=") + (mysql ? "mariadb" : "pg")});
    ASSERT_EQ(status, 0) << trace() << why();
    const auto cards = dump("dash");
    const int expected = mysql ? 6 : 4;
    // Goes to six for both servers, so for PostgreSQL it also shows that cards 4 and 5 are absent.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(cards.contains(QString("card-%1").arg(i)), i < expected) << server << " " << i;
    }
    EXPECT_EQ(cards.contains("dash-note"), !mysql) << server;
    // Every caption is real: no "0 total", the hit ratio not 0.00%.
    for (auto it = cards.begin(); it != cards.end(); ++it) {
      EXPECT_NE(it.value().text, "0 total") << server;
    }
    const QString dump_text = read("dash");
    // The tab before and the newline after make this match a whole text field, so a value such as
    // 10.00% does not.
    EXPECT_FALSE(dump_text.contains("\t0.00%\n")) << dump_text.toStdString();
    if (mysql) {
      QList<int> threads;
      for (const QString& t : read("threads").split('\n', Qt::SkipEmptyParts)) {
        threads << t.toInt();
      }
      // The connections card's value is the second value in the dump.
      QStringList values;
      // Each card has a widget named card-value, and a lookup by name cannot tell them apart, so
      // the raw lines are read in their order. section counts from 0: field 6 to the end is the
      // same part that cut -f7- gives in the scripts.
      for (const QString& line : dump_text.split('\n')) {
        if (line.startsWith("card-value\t")) values << line.section('\t', 6);
      }
      ASSERT_GE(values.size(), 2) << dump_text.toStdString();
      // A text that is not a number becomes 0 and fails the lower bound of 13.
      const int shown = values[1].toInt();
      ASSERT_FALSE(threads.isEmpty());
      // At least the twelve held sessions and the tab's own; at most what
      // the server counted while the tab read it, and as far beyond as the
      // count itself moved between the samples: tests beside this one come
      // and go between two, and may all leave at once, so only the held
      // sessions bound it from below.
      const int high = *std::max_element(threads.begin(), threads.end());
      const int low = *std::min_element(threads.begin(), threads.end());
      // With samples between 15 and 18 the swing is 3, so the card may show from 13, the twelve
      // held sessions and the tab's own, up to 18 + 1 + 3 = 22.
      const int swing = high - low;
      EXPECT_TRUE(shown >= 13 && shown <= high + 1 + swing)
          << values[1].toStdString() << " " << read("threads").toStdString();
    } else {
      EXPECT_TRUE(
          dump_text.contains("Network counters and slow-query counts are MySQL only for now."));
    }
    // Narrow: the cards stand on more than one line.
    const auto narrow = dump("narrow");
    // Both cards must be in the dump before their positions are compared.
    ASSERT_TRUE(narrow.contains("card-0") && narrow.contains("card-3")) << server;
    // Card 3 is the last one for PostgreSQL and exists for both servers, so a lower position than
    // card 0 shows the wrap in either case.
    EXPECT_GT(narrow["card-3"].y, narrow["card-0"].y) << server;
    EXPECT_GE(narrow["card-0"].w, 220) << server;
  }
}

// Each TEST_P of ServerTabXvfb runs once per theme. The probe's suite derives from that class but
// does not inherit its tests; it needs the line below to run at all.
INSTANTIATE_TEST_SUITE_P(Themes, ServerTabXvfb, testing::Values("dark", "light"));
INSTANTIATE_TEST_SUITE_P(Dark, ServerTabProbeXvfb, testing::Values("dark"));

// A database on the PostgreSQL test server whose statements the server
// logs, made through its socket as its superuser.
class LoggedDatabase {
 public:
  // Success is visible in url(): it is filled in last, so a missing setting, a URL that does not
  // parse or a failed statement leaves it empty, and the test checks for that.
  LoggedDatabase() {
    const std::string url = quarn_test::env_or_empty("QUARN_TEST_PG_URL");
    const std::string dir = quarn_test::env_or_empty("QUARN_TEST_SERVERS_DIR");
    auto parsed = quarn::core::parse_connection_url(url);
    if (url.empty() || dir.empty() || !parsed) return;
    socket_ = QString::fromStdString(dir + "/pg");
    port_ = QString::number(parsed->config.port);
    log_ = socket_ + "/server.log";
    // The process id keeps test processes that run at the same time on databases of their own.
    name_ = QString("server_tab_%1").arg(QCoreApplication::applicationPid());
    const QString user = QString::fromStdString(parsed->config.user);
    // A database left by an earlier process with the same id is dropped first, and FORCE
    // disconnects whoever still uses it. The owner is the URL's user, as whom the program
    // connects. log_statement is set on this database alone and applies to sessions that start
    // afterwards, so it has to be in place before the program runs.
    if (!psql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)") ||
        !psql("CREATE DATABASE " + name_ + " OWNER " + user) ||
        !psql("ALTER DATABASE " + name_ + " SET log_statement = 'all'")) {
      return;
    }
    const QString base = QString::fromStdString(url);
    // Replaces what follows the last slash: a URL ending in /app then ends in /server_tab_4242 for
    // process 4242.
    url_ = base.left(base.lastIndexOf('/') + 1) + name_;
  }
  ~LoggedDatabase() {
    // The name is set before the first statement, so a database whose setup stopped halfway is
    // dropped as well.
    if (!name_.isEmpty()) psql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const QString& url() const { return url_; }
  const QString& log() const { return log_; }

 private:
  // One statement per call: psql sends a -c string as a single request, and CREATE or DROP
  // DATABASE cannot share a transaction with others. False covers a psql that does not start,
  // takes more than 60 s or exits with an error.
  bool psql(const QString& sql) const {
    QProcess p;
    p.start("psql", {"-X", "-h", socket_, "-p", port_, "-U", "postgres", "-d", "postgres", "-v",
                     "ON_ERROR_STOP=1", "-qAtc", sql});
    return p.waitForFinished(60000) && p.exitCode() == 0;
  }
  QString socket_, port_, log_, name_, url_;
};

class ServerTabLogXvfb : public quarn_test::XvfbApp {};

// What the tab reads over 10 s, from the server's statement log: five list
// reads with Auto on, none with it off, one reading a tick on the
// Dashboard, and nothing from a tab that is not shown or closed.
TEST_F(ServerTabLogXvfb, ReadsOnlyWhileShownAsOftenAsTheLoopTicks) {
  // Declared before the run, so the database and its log setting last until the counts have been
  // checked.
  LoggedDatabase db;
  ASSERT_FALSE(db.url().isEmpty())
      << "the PostgreSQL test server is not reachable as its superuser";
  // A window is a stretch of the log between two file sizes: with marks 1000 and 1800, tail starts
  // at byte 1001 and head keeps 800 bytes. Within it the two reads are counted by their SQL text,
  // so a rewording of either query in the program has to be repeated here, or its count drops to
  // 0. The short sleep after each click lets a read that was already on its way land before the
  // window opens.
  const QString script = R"SH(
mark() { stat -c %s "$LOG"; }
since() { tail -c +$(($1 + 1)) "$LOG" | head -c $(($2 - $1)); }
count() {
  l=$(since $2 $3 | grep -c "FROM pg_stat_activity WHERE backend_type = 'client backend' ORDER BY 6 DESC")
  r=$(since $2 $3 | grep -c "FROM pg_stat_database")
  echo "$1 $l $r" >> "$T/counts"
}
window() { a=$(mark); sleep "$2"; b=$(mark); count "$1" $a $b; }
start
win "Quarn" || exit 10
wait_widget kc || exit 11
sleep 2
window auto_on 10
click_widget auto
sleep 0.5
window auto_off 10
click_widget v-dash
sleep 0.5
window dashboard 10
# Another tab of the connection.
click_widget server-status
xdotool key ctrl+t
sleep 1
window other_tab 6
click_widget rail-server
sleep 0.5
window back 4
# The tab closed.
click_widget server-status
xdotool key ctrl+w
sleep 1
window closed 6
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + db.url(), "QUARN_DEV_SERVER=open", "LOG=" + db.log()}),
            0)
      << why();
  // Window name to the number of list reads and dashboard reads, from lines such as "auto_on 5 0".
  std::map<std::string, std::pair<int, int>> counts;
  for (const QString& line : read("counts").split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(' ');
    ASSERT_EQ(f.size(), 3) << line.toStdString();
    counts[f[0].toStdString()] = {f[1].toInt(), f[2].toInt()};
  }
  // Six windows are measured, so a line that is missing or a name used twice is noticed here.
  ASSERT_EQ(counts.size(), 6u) << read("counts").toStdString();
  struct Expect {
    const char* window;
    int lists_min, lists_max, reads_min, reads_max;
  };
  // One read each 2 s makes five in 10 s, and one more or less is allowed for where the window's
  // edges fall. The 4 s of "back" give two, so 1 to 3; these are dashboard reads because the tab
  // was left on that page, with one list read tolerated. The windows that expect nothing have no
  // slack.
  for (const Expect& e : {Expect{"auto_on", 4, 6, 0, 0}, Expect{"auto_off", 0, 0, 0, 0},
                          Expect{"dashboard", 0, 0, 4, 6}, Expect{"other_tab", 0, 0, 0, 0},
                          Expect{"back", 0, 1, 1, 3}, Expect{"closed", 0, 0, 0, 0}}) {
    // Looking up a name that is not in the map would insert zeros, which the silent windows
    // accept, so the names in this table must be spelled as in the script.
    const auto [lists, reads] = counts[e.window];
    EXPECT_GE(lists, e.lists_min) << e.window;
    EXPECT_LE(lists, e.lists_max) << e.window;
    EXPECT_GE(reads, e.reads_min) << e.window;
    EXPECT_LE(reads, e.reads_max) << e.window;
  }
}

}  // namespace
