// The assistant panel as a person uses it: the real program in an Xvfb
// window on a database of its own, the stand-in provider answering slowly,
// QUARN_DEV_AI asking at start; driven with xdotool, read back through the
// widget tree, xclip, the provider's request log and the server's statement
// log; screenshots in both themes go to the artefacts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/url.h"
#include "xvfb_app.h"

namespace {

using nlohmann::json;
using quarn_test::env_or_empty;

// Owns one PostgreSQL database for as long as the object lives: the constructor creates and fills
// it, the destructor drops it. The name comes from the process id alone, so two objects alive at
// once in one process would drop each other's database; the fixture holds a single one.
class ShopDb {
 public:
  // An unset or unparsable URL returns early with `name_` empty and `ok_` false. The destructor
  // then has nothing to drop, and the fixture's SetUp reports the failure through ok().
  ShopDb() {
    url_ = env_or_empty("QUARN_TEST_PG_URL");
    auto parsed = quarn::core::parse_connection_url(url_);
    if (url_.empty() || !parsed) return;
    name_ = QString("aix_%1").arg(QCoreApplication::applicationPid());
    base_ = QString::fromStdString(url_);
    // Everything up to and including the last slash stays, so url() only has to append a name: a
    // URL ending in "/test" keeps the slash, and url() then ends in "/aix_4711" for process 4711.
    base_ = base_.left(base_.lastIndexOf('/') + 1);
    // The database the test URL named serves for creating and dropping, since PostgreSQL refuses
    // to drop the database a session is connected to.
    admin_ = base_ + QString::fromStdString(parsed->config.database);
    // The server logs this database's statements: set by its superuser,
    // through the server's socket (the test user cannot).
    const std::string dir = env_or_empty("QUARN_TEST_SERVERS_DIR");
    // A `host` that is a directory makes libpq use the Unix socket in it, and the port selects
    // which socket file there.
    const QString super = QString("postgresql://postgres@/postgres?host=%1/pg&port=%2")
                              .arg(QString::fromStdString(dir))
                              .arg(parsed->config.port);
    // The chain stops at the first failing step, so `ok_` means all of them worked. CREATE
    // DATABASE has a psql call to itself because it cannot run inside a transaction, which several
    // statements in one -c would form. The log setting reaches only sessions opened after it, so
    // it has to come before the program connects. The two tables and one view made last are what
    // the panel's notice is later expected to count.
    ok_ = psql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)") &&
          psql(admin_, "CREATE DATABASE " + name_) &&
          psql(super, "ALTER DATABASE " + name_ + " SET log_statement = 'all'") &&
          psql(url(),
               "CREATE TABLE customers (id int PRIMARY KEY, name text);"
               " INSERT INTO customers VALUES (1, 'Ada'), (2, 'Linus');"
               " CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES "
               "customers(id), total numeric);"
               " INSERT INTO orders VALUES (1, 1, 10), (2, 2, 20);"
               " CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 15;");
  }
  ~ShopDb() {
    // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
    // `name_` is also set when a creation step failed, and IF EXISTS covers that case.
    if (!name_.isEmpty()) psql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  bool ok() const { return ok_; }
  QString url() const { return base_ + name_; }
  const QString& name() const { return name_; }
  QString admin() const { return admin_; }
  // Runs one psql process and waits up to two minutes for it. The result is false when psql cannot
  // be started, overruns that time or exits with a non-zero code; -X keeps a personal psqlrc from
  // changing its behaviour.
  static bool psql(const QString& url, const QString& sql) {
    QProcess p;
    p.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", sql});
    return p.waitForFinished(120000) && p.exitCode() == 0;
  }

 private:
  std::string url_;
  // `base_` ends in a slash and is no complete URL by itself; `admin_` is complete. `name_` stays
  // empty until the test URL has been parsed.
  QString base_, admin_, name_;
  bool ok_ = false;
};

// The JSON payload of one streamed chat event: "two" becomes
// {"choices":[{"delta":{"content":"two"}}]}. dump() escapes line feeds inside the text, so the
// payload stays on one line as an event's data must; callers add the "data: " prefix and the blank
// line that ends the event.
std::string delta(const std::string& text) {
  return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

// Joins the Xvfb program runner with a database per test. The tests share one pattern: write the
// provider's script, run a shell script against the window, then check the files that script left
// in the test's directory.
class AiPanelXvfb : public quarn_test::XvfbApp {
 protected:
  // The database was already made when the fixture was constructed; only its outcome is checked
  // here. A fatal failure in SetUp keeps the test body from running.
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_TRUE(db.ok()) << "the PostgreSQL test server is not reachable";
  }
  // Replaces the file's whole content, so a loop can write a new script for each row. Directories
  // in `name` must already exist, because QFile creates none. A failed assertion returns from this
  // helper only, and the calling test carries on.
  void write(const QString& name, const std::string& text) {
    QFile f(dir_.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  // The provider's logged POSTs.
  std::vector<json> posts() const {
    // The log holds one JSON object per line. A line that is no valid JSON makes parse() throw,
    // which fails the test; an entry without a method is passed over.
    std::vector<json> out;
    for (const QString& line : read("plog").split('\n', Qt::SkipEmptyParts)) {
      json r = json::parse(line.toStdString());
      if (r.value("method", "") == "POST") out.push_back(r);
    }
    return out;
  }
  QStringList env(const QString& theme) const {
    return {"QUARN_DEV_URL=" + db.url(),
            "QUARN_DEV_NAME=Shop",
            "QUARN_DEV_THEME=" + theme,
            "SHOT_THEME=" + theme,
            "QUARN_DEV_AI_PROVIDER=custom",
            "ADMIN_URL=" + db.admin(),
            "DB=" + db.name(),
            "STAND_IN=" + qEnvironmentVariable("QUARN_FIXTURES") + "/ai_provider/stand_in.py"};
  }
  ShopDb db;
};

const char* kHelpers = R"SH(
text_of() { widget "$1" | cut -f7-; }
until_text() {
  for i in $(seq 1 300); do [ "$(text_of "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "waited for $1 = $2, saw: $(text_of "$1")" >&2
  return 1
}
toast() {
  for i in $(seq 1 100); do
    widgets
    grep -q "^kit-toast	.*	$1$" "$P/widgets" && return 0
    sleep 0.1
  done
  echo "no toast $1" >&2
  return 1
}
provider() {
  rm -f "$T/port"
  python3 "$STAND_IN" --script "$T/script.json" --log "$T/plog" > "$T/port" &
  sp=$!
  for i in $(seq 1 100); do [ -s "$T/port" ] && break; sleep 0.05; done
  export QUARN_DEV_AI_BASE="http://127.0.0.1:$(head -1 "$T/port")/v1"
}
fail() { kill $pid $sp 2>/dev/null; exit "$1"; }
# Presses KEYS until the clipboard no longer holds what it did, then saves
# it to FILE: on a loaded machine the click before may not have been taken
# yet (nor focus given back to the editor) when the keys come.
copy_changed() {
  before=$(xclip -o -selection clipboard)
  for i in $(seq 1 20); do
    xdotool key $1
    sleep 0.3
    xclip -o -selection clipboard > "$2"
    [ "$(cat "$2")" != "$before" ] && return 0
  done
}
backends() {
  psql -X -At "$ADMIN_URL" -c "SELECT count(*) FROM pg_stat_activity WHERE datname = '$DB'"
}
)SH";

// QUARN_DEV_AI asks at start: the reply streams ("Writing…"), its SELECT is
// planned and accepted, the elapsed time stands still, and the SQL goes into
// the editor and onto the clipboard.
TEST_F(AiPanelXvfb, AskStreamCheckAndApply) {
  json chunks = json::array();
  for (const char* piece : {"Here is a query ", "for the top customers.\n", "- It counts orders\n",
                            "- and sorts them\n"}) {
    chunks.push_back("data: " + delta(piece) + "\n\n");
  }
  chunks.push_back("data: " + delta("```sql\nSELECT 3 AS ai_draft\n```\n") + "\n\n");
  chunks.push_back("data: [DONE]\n\n");
  // Six events with 700 ms between them stretch the reply over several seconds, long enough for a
  // poll every 0.1 s to catch the "Writing…" status before the reply ends.
  write("script.json",
        json::array({{{"match", "/chat/completions"}, {"chunks", chunks}, {"delay_ms", 700}}})
            .dump());
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // posts() reads the whole log, so the dark run's request must not be left in it when the light
    // run's single request is counted.
    QFile::remove(dir_.filePath("plog"));
    // The pasted text leaves the caret after the last ";". Left steps in front of it and
    // shift+Home selects "select 2", so the replacement keeps that semicolon. Later, ctrl+Home and
    // three Rights put the caret after "sel", where inserting breaks the line on both sides:
    // "sel", the draft, "ect 1;". The elapsed time is read twice, three seconds apart, and has to
    // be present and equal.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
provider
start
win 'Quarn — Shop' || fail 90
until_text ai-status 'Writing…' || fail 91
shot "ai-panel-writing-$SHOT_THEME"
wait_widget ai-done || fail 92
wait_widget ai-accepted || fail 93
text_of ai-notice > "$T/notice"
e1=$(text_of ai-elapsed)
shot "ai-panel-$SHOT_THEME"
sleep 3
e2=$(text_of ai-elapsed)
[ -n "$e1" ] && [ "$e1" = "$e2" ] || { echo "elapsed $e1 then $e2" >&2; fail 94; }
# Copy SQL: the clipboard and the toast.
click_widget ai-copy
toast 'SQL copied' || fail 95
xclip -o -selection clipboard > "$T/copied"
# Replace Selection: "select 2" of two statements.
printf 'select 1;\nselect 2;' | xclip -selection clipboard
click_widget query-editor
xdotool key ctrl+v
sleep 0.3
xdotool key Left shift+Home
sleep 0.3
until_text ai-replace 'Replace Selection' || fail 96
click_widget ai-replace
copy_changed ctrl+c "$T/selected"
copy_changed 'ctrl+a ctrl+c' "$T/replaced"
# Insert at Cursor in the middle of the first line.
xdotool key ctrl+Home Right Right Right
click_widget ai-insert
copy_changed 'ctrl+a ctrl+c' "$T/inserted"
quit
kill $sp
)SH";
    ASSERT_EQ(run(script, env(theme) << "QUARN_DEV_AI=top customers"), 0) << why();
    EXPECT_EQ(read("copied"), "SELECT 3 AS ai_draft");
    EXPECT_EQ(read("selected"), "SELECT 3 AS ai_draft");
    EXPECT_EQ(read("replaced"), "select 1;\nSELECT 3 AS ai_draft;");
    EXPECT_EQ(read("inserted"), "sel\nSELECT 3 AS ai_draft\nect 1;\nSELECT 3 AS ai_draft;");
    const auto reqs = posts();
    // A single request also shows that the draft was accepted at the first check, since a rejected
    // one would have been sent back for repair.
    ASSERT_EQ(reqs.size(), 1u);
    const json body = json::parse(reqs[0]["body"].get<std::string>());
    const std::string system = body["messages"][0]["content"];
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // rest of the server version is left open.
    EXPECT_EQ(system.rfind("You are a senior PostgreSQL engineer inside Quarn, a database "
                           "client. Target server: PostgreSQL 15",
                           0),
              0u)
        << system;
    EXPECT_EQ(body["messages"].back()["content"], "Write a query for: top customers");
    // The database as PostgreSQL quotes it, and its view counted as one.
    EXPECT_TRUE(read("notice").contains("schema of \"" + db.name() + "\" (2 tables, 1 view, "))
        << read("notice").toStdString();
  }
  // The draft reached the server only to be planned.
  const QString log = read(qEnvironmentVariable("QUARN_TEST_SERVERS_DIR") + "/pg/server.log");
  // The alias `ai_draft` picks this test's statements out of a log the whole server shares. A
  // draft that was really run would show up as a line without EXPLAIN. Two runs give at least two
  // planned drafts, and that lower bound keeps the loop from passing merely because nothing was
  // logged.
  int seen = 0;
  for (const QString& line : log.split('\n')) {
    if (!line.contains("AS ai_draft")) continue;
    ++seen;
    EXPECT_TRUE(line.contains("EXPLAIN SELECT 3 AS ai_draft")) << line.toStdString();
  }
  EXPECT_GE(seen, 2);
}

// A reply of 50 MB streamed as fast as the stand-in can: the window keeps
// answering (pinged from another process all along, and typed into), the
// area says what it leaves out, memory stays within a small multiple of
// the reply, and Ctrl+Q ends the program promptly.
TEST_F(AiPanelXvfb, AHugeReplyKeepsTheWindowAnswering) {
  // Whole lines are added until 64 KB is reached, which ends at 65,563 bytes, and this block is
  // sent again and again as one event. It holds no SQL fence, so there is no draft to check.
  std::string lines;
  for (int i = 0; lines.size() < 64 * 1024; ++i) {
    lines += "Line " + std::to_string(i) + " of a long answer, ordinary prose about the orders.\n";
  }
  const std::string chunk = "data: " + delta(lines) + "\n\n";
  // 52,428,800 / 65,563 rounds down to 799 repeats, just under 50 MB of text. At 4 ms each the
  // delays add up to only about three seconds.
  const int repeat = static_cast<int>(50 * 1024 * 1024 / lines.size());
  write("script.json", json::array({{{"match", "/chat/completions"},
                                     {"chunks", {chunk}},
                                     {"repeat", repeat},
                                     {"delay_ms", 4}}})
                           .dump());
  // The pinger runs in the background while the reply streams, the typing happens and the area is
  // laid out. It stops once the stop-ping file exists, and `wait` makes sure its result is written
  // before anyone reads it. Memory is the resident size at the start against VmHWM, the peak over
  // the process's life, so a short spike counts too. The quit time is taken in nanoseconds and
  // divided down to milliseconds.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
provider
start
win 'Quarn — Shop' || fail 90
rss0=$(awk '/VmRSS/{print $2}' /proc/$pid/status)
wid=$(xdotool search --onlyvisible --name 'Quarn — Shop' | head -1)
"$QUARN_X11_KEY" --ping "$wid" "$T/stop-ping" > "$T/ping" &
pp=$!
wait_widget ai-status || fail 91
click_widget ai-prompt
xdotool type --delay 100 'more'
for i in $(seq 1 1500); do [ -n "$(widget ai-done)" ] && break; sleep 0.1; done
[ -n "$(widget ai-done)" ] || fail 92
# The area may still be laying out what it shows.
for i in $(seq 1 300); do
  case "$(text_of ai-reply-cut)" in "The rest of the reply ("*) break;; esac
  sleep 0.1
done
touch "$T/stop-ping"
wait $pp
text_of ai-reply-cut > "$T/cut"
text_of ai-prompt > "$T/prompt"
shot "ai-panel-huge-$SHOT_THEME"
echo "$rss0 $(awk '/VmHWM/{print $2}' /proc/$pid/status)" > "$T/memory"
t0=$(date +%s%N)
quit
echo $(( ($(date +%s%N) - t0) / 1000000 )) > "$T/quit-ms"
kill $sp
)SH";
  // The sanitizer's quarantine of freed memory is not the program's.
  ASSERT_EQ(run(script, env("dark") << "QUARN_DEV_AI=all orders"
                                    << "ASAN_OPTIONS=quarantine_size_mb=1"),
            0)
      << why();
  // The pinger leaves two numbers: the longest wait for an answer in milliseconds, and how many
  // pings were made.
  const QStringList ping = read("ping").trimmed().split(' ');
  ASSERT_EQ(ping.size(), 2) << read("ping").toStdString();
  std::cout << "[ answers ] longest " << ping[0].toStdString() << " ms over "
            << ping[1].toStdString() << " pings\n";
  // A short longest wait proves little if hardly any pings went out, so their number is checked
  // first.
  EXPECT_GT(ping[1].toInt(), 20);
  // A freeze of seconds is the fault; the 100 ms goal is the benchmark's.
  EXPECT_LT(ping[0].toInt(), 1000);
  // The ask given at start is still in the prompt, and the keys typed during the stream land
  // behind it, complete and in order.
  EXPECT_EQ(read("prompt").trimmed(), "all ordersmore");
  EXPECT_TRUE(read("cut").startsWith("The rest of the reply (")) << read("cut").toStdString();
  const QStringList mem = read("memory").trimmed().split(' ');
  ASSERT_EQ(mem.size(), 2);
  // Both figures from /proc are in kB: 102400 at the start and 307200 at the peak would be a
  // growth of 200 MB.
  const double grew_mb = (mem[1].toDouble() - mem[0].toDouble()) / 1024.0;
  std::cout << "[ memory  ] " << mem[0].toInt() / 1024 << " MB at the start, peak "
            << mem[1].toInt() / 1024 << " MB\n";
  // A small multiple of the reply: its text is kept twice (the request's and
  // the panel's), and the sanitizer's allocator holds on to what is freed;
  // the benchmark holds the tighter figure.
  EXPECT_LT(grew_mb, 8 * 50.0);
  std::cout << "[ quit    ] " << read("quit-ms").trimmed().toStdString() << " ms\n";
  EXPECT_LT(read("quit-ms").trimmed().toInt(), 10000);
}

// A provider that stalls after two pieces, or never answers, ends the ask
// in the window with the client's sentence once the time-out of "ai.json"
// has passed: no Stop, no status line.
TEST_F(AiPanelXvfb, TimeOutsEndTheAskWithTheirSentence) {
  // One provider behaviour and the sentence it must lead to. Silence after some text and silence
  // from the beginning have different sentences, and only the latter names the host.
  struct Row {
    const char* name;
    json reply;
    const char* message;  // HOST stands for the provider's host
  } rows[] = {
      {"stalled",
       {{"match", "/chat/completions"},
        {"chunks", {"data: " + delta("one ") + "\n\n", "data: " + delta("two") + "\n\n"}},
        {"stall", true}},
       "The model stopped responding (no data for 10s)."},
      {"silent",
       {{"hang", true}},
       "No response from HOST after 10s. Check the base URL, or raise the timeout in AI "
       "settings."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    write("script.json", json::array({r.reply}).dump());
    // Ten seconds is the smallest time-out the settings dialog accepts, and it fits within the
    // roughly thirty seconds that until_text waits for the error.
    write("config/Quarn-rs/ai.json",
          R"({"enabled": true, "provider": "custom", "timeout_secs": 10})");
    // The port changes with every start, so the expected sentence is completed in the shell:
    // cutting the scheme and "/v1" off the base URL leaves host:port, which sed puts in place of
    // HOST. A sentence without HOST passes through unchanged. An empty result from `widget` is how
    // the script sees that Stop and the status line are gone.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
provider
host=${QUARN_DEV_AI_BASE#http://}
want=$(printf '%s' "$WANT" | sed "s|HOST|${host%/v1}|")
start
win 'Quarn — Shop' || fail 90
wait_widget ai-stop || fail 91
until_text ai-error-text "$want" || fail 92
[ -z "$(widget ai-stop)" ] || fail 93
[ -z "$(widget ai-status)" ] || fail 94
[ -n "$(widget ai-ask)" ] || fail 95
shot "ai-panel-timeout-$NAME"
quit
kill $sp
)SH";
    ASSERT_EQ(run(script, env("dark") << "QUARN_DEV_AI=all orders" << QString("WANT=") + r.message
                                      << QString("NAME=") + r.name),
              0)
        << why();
  }
}

// "Ask AI to fix" beside a failed statement sends it with its error; the
// panel's connections go with the tab.
TEST_F(AiPanelXvfb, AskToFixAFailedStatement) {
  write("script.json", json::array({{{"match", "/chat/completions"},
                                     {"chunks",
                                      {"data: " +
                                       delta("It was a typo.\n```sql\nSELECT id FROM "
                                             "orders\n```") +
                                       "\n\n"}}}})
                           .dump());
  // The messages widget reports its fix link as "fix:x,y" relative to itself, so the click adds
  // the widget's own position: a widget at 300,600 with fix:40,12 is clicked at 340,612. `base` is
  // counted before that click, while the panel has not been asked anything. After ctrl+w the
  // script allows about ten seconds for the count to drop below it.
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
provider
start
win 'Quarn — Shop' || fail 90
for i in $(seq 1 150); do
  at=$(widget messages | cut -f7- | sed -n 's/^fix:\([0-9]*\),\([0-9]*\)$/\1 \2/p')
  [ -n "$at" ] && break; sleep 0.1
done
[ -n "$at" ] || fail 91
sleep 1
base=$(backends)
line=$(widget messages)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
set -- $at
xdotool mousemove $((x + $1)) $((y + $2)) click 1
wait_widget ai-accepted || fail 92
shot "ai-panel-fix-$SHOT_THEME"
# Ctrl+J hides the panel and shows it again as it was.
click_widget query-editor
xdotool key ctrl+j
for i in $(seq 1 50); do [ -z "$(widget ai-panel)" ] && break; sleep 0.1; done
[ -z "$(widget ai-panel)" ] || fail 93
xdotool key ctrl+j
wait_widget ai-accepted || fail 94
xdotool key ctrl+w
sleep 1
for i in $(seq 1 100); do [ "$(backends)" -lt "$base" ] && break; sleep 0.1; done
echo "$base $(backends)" > "$T/backends"
quit
kill $sp
)SH";
  QStringList e = env("dark");
  // `orders` has no column `nope`, so the server rejects the statement. QUARN_DEV_AI is not set
  // here, which leaves the click as the source of the one request counted below.
  e << "QUARN_DEV_SQL=SELECT nope FROM orders";
  ASSERT_EQ(run(script, e), 0) << why();
  const auto reqs = posts();
  ASSERT_EQ(reqs.size(), 1u);
  const json body = json::parse(reqs[0]["body"].get<std::string>());
  const std::string last = body["messages"].back()["content"];
  EXPECT_TRUE(
      last.starts_with("This query failed. Fix it and briefly say what was wrong.\nError: "))
      << last;
  EXPECT_NE(last.find("SELECT nope FROM orders"), std::string::npos) << last;
  const QStringList counts = read("backends").trimmed().split(' ');
  ASSERT_EQ(counts.size(), 2);
  // The tab's console went with it, and nothing of the panel stayed.
  EXPECT_LT(counts[1].toInt(), counts[0].toInt()) << read("backends").toStdString();
}

// The settings dialog from the panel: the provider's models listed, the
// test prompt, a key into the system credential store, the time-out saved
// as "ai.json" holds it or kept with the reason.
// A damaged "ai.json": the settings say why they start from the defaults and
// name the copy kept aside, which holds the damaged bytes.
TEST_F(AiPanelXvfb, ADamagedSettingsFileIsNamedWithItsCopy) {
  write("script.json", "[]");
  // The repeated `provider` key is the damage: the text is otherwise well-formed JSON, and the
  // expected message names that duplicate field.
  const QByteArray broken = R"({"provider": "custom", "provider": "openai"})";
  {
    // The block closes the file, and so flushes it, before the program is started.
    QFile f(data_dir() + "/ai.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(broken);
  }
  // The damaged file is written once, ahead of both runs. Finding exactly one copy after the light
  // run therefore also shows that a second start adds no further copy, while the message still has
  // to appear.
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // The widget dump is copied under its own name while the message is on screen, so that
    // dump("damaged") can read it after the program has quit.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
provider
start
win 'Quarn — Shop' || fail 90
wait_widget ai-panel || fail 91
click_widget ai-settings
wait_widget ai-damaged-text || fail 92
sleep 0.3
widgets; cp "$P/widgets" "$T/damaged"
shot "ai-settings-damaged-$SHOT_THEME"
quit
kill $sp
)SH";
    ASSERT_EQ(run(script, env(theme) << "QUARN_DEV_AI=x"), 0) << why();
    const QStringList copies = QDir(data_dir()).entryList({"ai.json.bad-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
    EXPECT_EQ(read(data_dir() + "/" + copies[0]).toUtf8(), broken);
    // Zero-width spaces (U+200B) in the shown text are taken out first, because the expected
    // sentence, with its long path, is built without them.
    EXPECT_EQ(dump("damaged")["ai-damaged-text"].text.remove(QChar(0x200b)).toStdString(),
              ("The assistant settings couldn't be read (duplicate field `provider` at line 1 "
               "column 35), so they start from the defaults. The file was kept aside as " +
               data_dir() + "/" + copies[0] + ".")
                  .toStdString());
  }
}

// Opens the dialog twice in each run: the first visit saves a valid time-out, the second enters an
// invalid one and is cancelled. Copying "ai.json" after each attempt lets the test compare what
// was stored.
TEST_F(AiPanelXvfb, SettingsDialog) {
  write("script.json", json::array({{{"match", "/models"},
                                     {"content_type", "application/json"},
                                     {"chunks", {R"({"data":[{"id":"b"},{"id":"a"}]})"}}},
                                    {{"match", "/chat/completions"},
                                     {"chunks", {"data: " + delta(" OK\n") + "\n\n"}}}})
                           .dump());
  // secret-tool reaches the credential store over the D-Bus session bus. Without a bus address
  // STORE stays unset and the script skips the key steps, while the rest of the dialog is still
  // tested.
  const bool store = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    // until_prefix is needed for the test prompt because a varying duration follows the fixed
    // words. "hidden:0" means the key field was emptied after saving. The time-out "+30" is taken
    // and closes the dialog; "30s" is refused with a reason and leaves it open, so the script ends
    // with Cancel. Deleting the key means the light run does not begin with the one the dark run
    // stored.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
until_prefix() {
  for i in $(seq 1 300); do case "$(text_of "$1")" in "$2"*) return 0;; esac; sleep 0.1; done
  echo "waited for $1 = $2..., saw: $(text_of "$1")" >&2
  return 1
}
retype() { click_widget "$1"; xdotool key ctrl+a BackSpace; xdotool type --delay 20 -- "$2"; }
provider
start
win 'Quarn — Shop' || fail 90
wait_widget ai-panel || fail 91
click_widget ai-settings
wait_widget ai-settings-view || fail 92
until_text ai-settings-title 'AI Assistant' || fail 92
click_widget ai-models
until_text ai-status '2 models available. Pick one from the list.' || fail 93
click_widget ai-test
until_prefix ai-status 'model replied “OK” in ' || fail 94
shot "ai-settings-$SHOT_THEME"
if [ -n "$STORE" ]; then
  retype ai-key '  k1  '
  click_widget ai-savekey
  until_text ai-status 'Key saved in the system credential store.' || fail 95
  [ "$(text_of ai-key)" = "hidden:0" ] || fail 95
  secret-tool lookup service quarn.ai-key account custom > "$T/key"
fi
retype ai-timeout '+30'
click_widget ai-done
for i in $(seq 1 50); do [ -z "$(widget ai-settings-view)" ] && break; sleep 0.1; done
[ -z "$(widget ai-settings-view)" ] || fail 96
cp "$XDG_CONFIG_HOME/Quarn-rs/ai.json" "$T/ai-30.json"
click_widget ai-settings
wait_widget ai-settings-view || fail 97
retype ai-timeout '30s'
click_widget ai-done
until_text ai-status 'Time-out not saved: enter whole seconds from 10 to 600.' || fail 98
cp "$XDG_CONFIG_HOME/Quarn-rs/ai.json" "$T/ai-kept.json"
if [ -n "$STORE" ]; then
  click_widget ai-delkey
  until_text ai-status 'Key removed from the system credential store.' || fail 99
fi
click_widget ai-cancel
quit
kill $sp
)SH";
    QStringList e = env(theme);
    e << "QUARN_DEV_AI=x";
    if (store) e << "STORE=1";
    ASSERT_EQ(run(script, e), 0) << why();
    // The comparison is with a JSON number, so "+30" must have been stored as 30 and not as the
    // text typed.
    EXPECT_EQ(json::parse(read("ai-30.json").toStdString())["timeout_secs"], 30);
    // This copy was taken after "30s" was refused: the earlier value has to be untouched.
    EXPECT_EQ(json::parse(read("ai-kept.json").toStdString())["timeout_secs"], 30);
    if (store) {
      EXPECT_EQ(read("key").trimmed(), "k1");
    }
  }
}

}  // namespace
