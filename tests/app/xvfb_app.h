// The real program in an Xvfb window, for the checks that use it as a
// person does: a fresh data folder per case, a script run on an X server of its own
// with shell helpers, and the widget tree read through the probe plugin.
//
// Helpers the scripts get:
//   start            start "$QUARN_BIN" (stderr to $T/err), pid in $pid
//   win TITLE        wait for a window whose name matches, focus it
//   has FILE TEXT    wait until FILE holds TEXT
//   shot NAME        save the screen as artefacts/NAME.png
//   widgets          dump the widget tree to $P/widgets (needs probe())
//   widget NAME      the dump's line of the widget NAME ("" when absent)
//   wait_widget NAME wait until the widget NAME is shown
//   click_widget NAME [BUTTON] click the middle of a shown widget
//   text_of NAME     the text of the widget NAME
//   gone NAME        wait until the widget NAME is no longer shown
//   entry_click LABEL click the open menu's entry LABEL once it shows
//   row_y ID         the screen y of the schema tree's row ID
//   quit             Ctrl+Q, then wait; the exit code lands in $T/status
//   check_view NAME  the window check of what shows now (needs probe()),
//                    then a word typed into each text input it found and
//                    read back; all kept in $T/check-NAME (see window_check.h)
//   menu_title TITLE press the menu bar's menu TITLE (needs probe())
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

namespace quarn_test {

inline std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// One database's entries in the PostgreSQL test server's log from byte
// `from` on. The tests run side by side and log into the same file; the
// server's line prefix names the database, and an entry's further lines
// start with a tab.
inline QString database_log_since(const QString& log, qint64 from, const QString& database) {
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return {};
  f.seek(from);
  const QString mine = " " + database + " ";
  QString out;
  bool keep = false;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
    if (!line.startsWith('\t')) keep = line.contains(mine);
    if (keep) out += line + '\n';
  }
  return out;
}

inline const char* const kXvfbPrelude = R"SH(
P="$T/probe"
start() { "$QUARN_BIN" 2>"$T/err" & pid=$!; }
win() {
  for i in $(seq 1 600); do
    # Only a shown window: Qt's hidden helper windows bear the name too.
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { xdotool windowfocus --sync "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
has() { for i in $(seq 1 300); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
shot() { [ -n "$QUARN_ARTEFACTS" ] && mkdir -p "$QUARN_ARTEFACTS" && "$QUARN_X11_SHOT" "$QUARN_ARTEFACTS/$1.png"; }
# A window busy with work answers the dump late: up to 30 s, on a loaded
# machine with the sanitized build.
widgets() {
  rm -f "$P/widgets"; touch "$P/ask-dump"
  for i in $(seq 1 600); do [ -e "$P/widgets" ] && return 0; sleep 0.05; done
  return 1
}
widget() { widgets && grep "^$1	" "$P/widgets" | head -1; }
wait_widget() {
  for i in $(seq 1 100); do [ -n "$(widget "$1")" ] && return 0; sleep 0.1; done
  return 1
}
click_widget() {
  line=$(widget "$1"); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "${2:-1}"
}
quit() { xdotool key ctrl+q; wait $pid; echo $? > "$T/status"; }
text_of() { widget "$1" | cut -f7-; }
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
entry_click() {
  for i in $(seq 1 100); do
    widgets
    line=$(grep "^@entry	$1	" "$P/widgets" | head -1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || { echo "no entry $1" >&2; return 1; }
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + 20)) $((y + h / 2)) click 1
}
# The screen y of the middle of the schema tree's row ID ("obj-orders"), read
# from the rows in view that the tree lists as its accessible name.
row_y() {
  line=$(widget tree); [ -n "$line" ] || return 1
  y=$(echo "$line" | cut -f3)
  i=$(echo "$line" | cut -f7 | tr '|' '\n' | tail -n +2 | grep -n -F -- "$1:" | grep "^[0-9]*:$1:" | head -1 | cut -d: -f1)
  [ -n "$i" ] || return 1
  echo $((y + (i - 1) * 26 + 13))
}
TABS="$XDG_CONFIG_HOME/Quarn-rs/tabs"
probe_ask() {
  rm -f "$P/$1"; touch "$P/ask-$1"
  for i in $(seq 1 200); do [ -e "$P/$1" ] && return 0; sleep 0.05; done
  return 1
}
menu_title() {
  probe_ask check || return 1
  line=$(grep "^@menubar	$1	" "$P/check" | head -1); [ -n "$line" ] || return 1
  x=$(echo "$line" | cut -f3); y=$(echo "$line" | cut -f4)
  w=$(echo "$line" | cut -f5); h=$(echo "$line" | cut -f6)
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
check_view() {
  xdotool mousemove 1590 500
  sleep 0.4
  probe_ask check || return 1
  out="$T/check-$1"
  cp "$P/check" "$out"
  shot "check-$CHECK_TAG$1"
  grep '^@input' "$out" > "$T/inputs" || return 0
  while IFS='	' read -r _ id kind word x y w h who back; do
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    # The click has landed once the input has the focus; a click that came
    # while the view was drawn anew is made again, as a person would.
    name=""
    case "$who" in *" in #"*) ;; *"#"*) name=${who##*#} ;; esac
    for i in $(seq 1 20); do
      probe_ask focus || break
      f=$(cat "$P/focus")
      [ "$(echo "$f" | cut -f2)" = "$id" ] && break
      [ -n "$name" ] && [ "$(echo "$f" | cut -f4)" = "$name" ] && break
      [ "$i" = 10 ] && xdotool click 1
      sleep 0.1
    done
    [ "$kind" = spin ] && xdotool key ctrl+a
    xdotool type --delay 30 "$word"
    # Typing is read back once it shows, or after a generous deadline.
    for i in $(seq 1 25); do
      probe_ask focus || break
      f=$(cat "$P/focus")
      [ "$(echo "$f" | cut -f2)" = "$id" ] && echo "$f" | cut -f5- | grep -q -F -- "$word" && break
      sleep 0.1
    done
    printf '@typed\t%s\t%s\t%s\t%s\n' "$id" "$word" "$who" "$(cut -f2- "$P/focus")" >> "$out"
    if [ "$kind" = spin ]; then
      xdotool key ctrl+a
      [ -n "$back" ] && xdotool type --delay 30 "$back"
    else
      xdotool key --repeat ${#word} --delay 30 BackSpace
    fi
  done < "$T/inputs"
  xdotool mousemove 1590 500
  [ -n "$QUARN_ARTEFACTS" ] && cp "$out" "$QUARN_ARTEFACTS/check-$CHECK_TAG$1.txt"
  return 0
}
)SH";

// The arguments of "sh" that run `script` on an X server of its own. Xvfb
// picks a free display itself (-displayfd takes the number atomically), so
// no two tests ever share one, as two xvfb-run starts racing for the same
// free number could: the loser's script then ran on the winner's server and
// lost it when the winner ended. -noreset: a server that resets when its
// last client leaves (xdotool's check, say) refuses the next one meanwhile.
// Exits 77 when no server came up.
inline QStringList private_xvfb(const QString& screen, const QString& script) {
  static const char* const kOuter = R"SH(
d=$(mktemp -d) || exit 77
Xvfb -displayfd 9 -screen 0 "$1" -nolisten tcp -noreset 9>"$d/display" 2>"$d/log" &
x=$!
i=0
while [ ! -s "$d/display" ] && [ $i -lt 400 ] && kill -0 $x 2>/dev/null; do sleep 0.05; i=$((i + 1)); done
n=$(head -n 1 "$d/display")
if [ -z "$n" ]; then cat "$d/log" >&2; kill $x 2>/dev/null; rm -rf "$d"; exit 77; fi
# The script runs in a process group of its own, so that a program of this
# build it left running (a script that stopped at a failed step) ends with it
# instead of living on and taking the machine's time from the tests after it.
# Servers it started are left: a sample's servers outlive the program.
DISPLAY=":$n" setsid sh -c "$2" &
s=$!
wait $s
rc=$?
if [ -n "$QUARN_BIN" ]; then
  built=$(cd "$(dirname "$QUARN_BIN")/.." 2>/dev/null && pwd -P)
  for p in $(pgrep -g $s 2>/dev/null); do
    case "$(readlink "/proc/$p/exe" 2>/dev/null)" in "$built"/*) kill $p 2>/dev/null ;; esac
  done
fi
kill $x 2>/dev/null
wait $x 2>/dev/null
rm -rf "$d"
exit $rc
)SH";
  return {"-c", QString::fromUtf8(kOuter), "private-xvfb", screen, script};
}

// A widget as a dump written by the probe lists it: its box on the screen and
// its text.
struct DumpedWidget {
  int x = 0, y = 0, w = 0, h = 0;
  QString text;
};

class XvfbApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty())
        << "Xvfb is missing: run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
        << "xdotool is missing: run scripts/setup";
    ASSERT_TRUE(dir_.isValid());
    QDir().mkpath(data_dir());
    QDir().mkpath(dir_.filePath("probe"));
  }

  QString data_dir() const { return dir_.filePath("config/Quarn-rs"); }

  // Runs `script` under Xvfb with the extra environment ("NAME=value");
  // the script's exit code, -1 when it did not finish in time. The probe
  // plugin is loaded unless `probe` is false.
  int run(const QString& script, const QStringList& extra = {}, bool probe = true) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.remove("QT_QPA_PLATFORM");
    e.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    e.insert("T", dir_.path());
    e.insert("QUARN_NO_SCHEDULER", "1");
    if (probe && !qEnvironmentVariableIsEmpty("QUARN_PROBE_PLUGINS")) {
      e.insert("QUARN_PROBE_OUT", dir_.filePath("probe"));
      e.insert("QT_PLUGIN_PATH", qEnvironmentVariable("QUARN_PROBE_PLUGINS"));
      e.insert("QT_QPA_GENERIC_PLUGINS", "quarnwidgetprobe");
    }
    for (const QString& kv : extra) {
      const auto at = kv.indexOf('=');
      e.insert(kv.left(at), kv.mid(at + 1));
    }
    // A server that did not come up is tried again.
    constexpr int kNoDisplay = 77;
    for (int attempt = 0;; ++attempt) {
      QProcess p;
      p.setProcessEnvironment(e);
      p.start("sh", private_xvfb("1600x1000x24",
                                 "xdotool getdisplaygeometry >/dev/null 2>&1 || exit 77\n" +
                                     QString::fromUtf8(kXvfbPrelude) + script));
      if (!p.waitForStarted(30000) || !p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        return -1;
      }
      log_ = QString::fromUtf8(p.readAllStandardError());
      if (p.exitCode() != kNoDisplay || attempt == 2) return p.exitCode();
    }
  }

  // A widget dump the script kept in the case's folder, by object name.
  QMap<QString, DumpedWidget> dump(const QString& name) const {
    QMap<QString, DumpedWidget> out;
    for (const QString& line : read(name).split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() < 7 || f[0].startsWith('@')) continue;
      out[f[0]] =
          DumpedWidget{f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt(), f.mid(6).join('\t')};
    }
    return out;
  }

  // A file of the case's folder ($T), or any path.
  QString read(const QString& path) const {
    QFile f(QDir::isAbsolutePath(path) ? path : dir_.filePath(path));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QString err() const { return read("err"); }
  std::string why() const { return (log_ + "\n--- program ---\n" + err()).toStdString(); }

  QTemporaryDir dir_;
  QString log_;
};

}  // namespace quarn_test
