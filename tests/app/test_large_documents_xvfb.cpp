// The real program over large stored documents: twenty thousand saved
// connections and two hundred thousand saved queries. The window has to come
// and answer its keys; the exact figures are the start-up and library
// benchmarks'.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <iostream>
#include <string>

#include "tests/app/xvfb_app.h"

using quarn_test::env_or_empty;

namespace {

class LargeDocumentsXvfb : public quarn_test::XvfbApp {
 protected:
  static constexpr int kConnections = 20000;
  static constexpr int kQueries = 200000;

  void write(const QString& name, const std::string& text) {
    QFile f(data_dir() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text.data(), static_cast<qint64>(text.size())),
              static_cast<qint64>(text.size()));
  }

  static std::string uuid(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
    return buf;
  }

  void write_documents() {
    std::string c = "{\n  \"connections\": [\n";
    for (int i = 0; i < kConnections; ++i) {
      const std::string n = std::to_string(i);
      c += "    {\"id\": \"" + uuid(i) + "\", \"name\": \"Connection " + n +
           "\", \"driver\": \"postgres\", \"host\": \"db" + n +
           ".example.com\", \"port\": 5432, \"user\": \"user" + n +
           "\", \"database\": \"shop\", \"save_password\": false, \"group\": \"Group " +
           std::to_string(i % 50) + "\"}";
      c += i + 1 < kConnections ? ",\n" : "\n";
    }
    c += "  ],\n  \"groups\": []\n}\n";
    write("connections.json", c);
    write_queries();
  }

  void write_queries() {
    std::string q = "{\n  \"version\": 1,\n  \"queries\": [\n";
    for (int i = 0; i < kQueries; ++i) {
      const std::string n = std::to_string(i);
      q += "    {\"id\": \"" + uuid(i) + "\", \"name\": \"Query " + n +
           "\", \"sql\": \"SELECT * FROM orders WHERE id = " + n +
           " ORDER BY created_at DESC LIMIT 100\", \"folder\": \"Folder " +
           std::to_string(i % 100) +
           "\", \"description\": \"\", \"tags\": [], \"created\": "
           "\"2026-01-01T10:00:00+00:00\", \"updated\": \"2026-01-01T10:00:00+00:00\", "
           "\"run_count\": 0, \"favorite\": false}";
      q += i + 1 < kQueries ? ",\n" : "\n";
    }
    q += "  ],\n  \"folders\": []\n}\n";
    write("saved_queries.json", q);
  }
};

// The connection manager shows the first rows, answers a search typed into
// it and closes on Ctrl+Q; the stored documents stay as they were.
TEST_F(LargeDocumentsXvfb, TheWindowAnswersOverTwentyThousandConnections) {
  write_documents();
  const qint64 connections_size = QFileInfo(data_dir() + "/connections.json").size();
  const qint64 queries_size = QFileInfo(data_dir() + "/saved_queries.json").size();
  const QString script = R"SH(
ms() { echo $(( $(date +%s%N) / 1000000 )); }
start
win 'Quarn' || { kill $pid; exit 90; }
wait_widget conn-0 || { kill $pid; exit 91; }
widget conn-0 > "$T/first-row"
a=$(ms)
click_widget conn-search
xdotool type --delay 20 'Connection 19999'
for i in $(seq 1 600); do
  line=$(widget conn-19999)
  [ -n "$line" ] && [ -z "$(widget conn-0)" ] && break
  sleep 0.1
done
echo $(( $(ms) - a )) > "$T/search-ms"
widget conn-19999 > "$T/found"
shot large-documents
a=$(ms)
quit
echo $(( $(ms) - a )) > "$T/quit-ms"
)SH";
  ASSERT_EQ(run(script), 0) << why();
  EXPECT_TRUE(read("first-row").contains("Connection 0")) << read("first-row").toStdString();
  EXPECT_TRUE(read("found").contains("Connection 19999")) << why();
  // Generous bounds, for the sanitized build on a busy machine; a list that
  // builds every row keeps the window from answering for far longer.
  EXPECT_LT(read("search-ms").trimmed().toInt(), 30000) << read("search-ms").toStdString();
  EXPECT_LT(read("quit-ms").trimmed().toInt(), 20000) << read("quit-ms").toStdString();
  EXPECT_EQ(read("status").trimmed(), "0") << why();
  EXPECT_EQ(QFileInfo(data_dir() + "/connections.json").size(), connections_size);
  EXPECT_EQ(QFileInfo(data_dir() + "/saved_queries.json").size(), queries_size);
}

// The library panel open on Saved over two hundred thousand saved queries: the
// window answers the window manager's pings all the while the library is
// read, searched and scrolled; the folders show, a search finds the one
// query it names, and scrolling the tree brings rows far down the list.
TEST_F(LargeDocumentsXvfb, TheLibraryPanelAnswersOverTwoHundredThousandSavedQueries) {
  const std::string url = env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  write_queries();
  const qint64 queries_size = QFileInfo(data_dir() + "/saved_queries.json").size();
  const QString script = R"SH(
text_of() { widget "$1" | cut -f7-; }
start
win 'Quarn — Large' || { kill $pid; exit 90; }
"$QUARN_X11_KEY" --ping "$w" "$T/stop-ping" > "$T/ping" &
pp=$!
wait_widget lib-saved || { kill $pid; exit 91; }
for i in $(seq 1 1800); do [ -n "$(widget sf-0)" ] && break; sleep 0.1; done
[ -n "$(widget sf-0)" ] || { kill $pid; exit 92; }
widgets; cp "$P/widgets" "$T/tree"
click_widget saved-search
xdotool type --delay 60 'Query 199999'
for i in $(seq 1 1800); do [ "$(text_of sq-name)" = "Query 199999" ] && [ -z "$(widget sq-1)" ] && break; sleep 0.1; done
widgets; cp "$P/widgets" "$T/found"
xdotool key ctrl+a BackSpace
for i in $(seq 1 1800); do [ -n "$(widget sf-0)" ] && break; sleep 0.1; done
line=$(widget lib-saved)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + 60)) $((y + h / 2))
xdotool click --repeat 60 --delay 30 5
sleep 1
widgets; cp "$P/widgets" "$T/scrolled"
touch "$T/stop-ping"
wait $pp
shot large-library
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Large",
                         "QUARN_DEV_LIBRARY=saved", "QUARN_DEV_TABS_KEY=large"}),
            0)
      << why();
  const auto tree = dump("tree");
  EXPECT_TRUE(tree.contains("sf-0"));
  EXPECT_NE(read("tree").indexOf("\tFolder 0\n"), -1);
  const auto found = dump("found");
  EXPECT_EQ(found["saved-search"].text, "Query 199999");
  EXPECT_EQ(found["sq-name"].text, "Query 199999");
  EXPECT_FALSE(found.contains("sq-1"));
  EXPECT_FALSE(found.contains("sf-0"));
  // Rows well past the first screenful were made once scrolled to, and
  // only a screenful or so of them: the list makes the rows in view.
  int highest = -1, made = 0;
  for (const QString& line : read("scrolled").split('\n')) {
    if (!line.startsWith("sq-") || line.startsWith("sq-name")) continue;
    highest = std::max(highest, line.section('\t', 0, 0).mid(3).toInt());
    ++made;
  }
  EXPECT_GT(highest, 60) << read("scrolled").toStdString();
  EXPECT_LT(made, 200);
  const QStringList ping = read("ping").trimmed().split(' ');
  ASSERT_EQ(ping.size(), 2) << read("ping").toStdString();
  std::cout << "[ answers ] longest " << ping[0].toStdString() << " ms over "
            << ping[1].toStdString() << " pings\n";
  EXPECT_GT(ping[1].toInt(), 10);
  // Only a freeze of many seconds fails here, whatever the build and the
  // machine's load; the 100 ms goal is bench_library_large's.
  EXPECT_LT(ping[0].toInt(), 10000);
  EXPECT_EQ(read("status").trimmed(), "0") << why();
  EXPECT_EQ(QFileInfo(data_dir() + "/saved_queries.json").size(), queries_size);
}

// An import of 20,000 connections into the 20,000 saved: the page counts the
// entries while it checks them, its report comes in one piece, and Import
// keeps every connection, old and new, in the stored document.
TEST_F(LargeDocumentsXvfb, AnImportOfTwentyThousandKeepsEveryConnection) {
  write_documents();
  std::string file = "[\n";
  for (int i = 0; i < kConnections; ++i) {
    const std::string n = std::to_string(i);
    file += "  {\"id\": \"" + uuid(i) + "\", \"name\": \"Imported " + n +
            "\", \"driver\": \"mysql\", \"host\": \"new" + n +
            ".example.com\", \"port\": 3306, \"user\": \"u\", \"database\": \"shop\"}";
    file += i + 1 < kConnections ? ",\n" : "\n";
  }
  file += "]\n";
  {
    QFile f(dir_.filePath("import.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(file.data(), static_cast<qint64>(file.size())),
              static_cast<qint64>(file.size()));
  }
  const QString script = R"SH(
wait_text() {
  for i in $(seq 1 1200); do widget "$1" | cut -f7- | grep -q -- "$2" && return 0; sleep 0.1; done
  return 1
}
start
win 'Quarn' || { kill $pid; exit 90; }
wait_widget conn-0 || { kill $pid; exit 91; }
click_widget conn-import || { kill $pid; exit 92; }
wait_widget fileNameEdit || { kill $pid; exit 93; }
click_widget fileNameEdit
xdotool key ctrl+a
xdotool type --delay 10 "$T/import.json"
sleep 0.5
xdotool key Return
wait_text im-report '20000 added' || { widget im-report > "$T/report"; kill $pid; exit 94; }
widget im-report > "$T/report"
click_widget im-confirm || { kill $pid; exit 95; }
wait_text notice-text 'Imported' || { widget notice-text > "$T/notice"; kill $pid; exit 96; }
widget notice-text > "$T/notice"
shot large-import
quit
)SH";
  ASSERT_EQ(run(script), 0) << why() << read("report").toStdString()
                            << read("notice").toStdString();
  EXPECT_TRUE(read("report").contains("20000 added · 0 skipped as duplicates · 0 refused"))
      << read("report").toStdString();
  EXPECT_TRUE(read("notice").contains("Imported · 20000 added")) << read("notice").toStdString();
  EXPECT_EQ(read("status").trimmed(), "0") << why();
  const QString stored = read(data_dir() + "/connections.json");
  EXPECT_EQ(stored.count("\"name\": \"Connection "), kConnections);
  EXPECT_EQ(stored.count("\"name\": \"Imported "), kConnections);
  EXPECT_TRUE(stored.contains("\"name\": \"Connection 19999\""));
  EXPECT_TRUE(stored.contains("\"name\": \"Imported 19999\""));
}

}  // namespace
