// The last use of a connection as the real program records it: a saved
// connection opened from the manager, with the program quit at once, and
// the development connection, which is never saved. The connections file is
// read back after the program has gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdlib>
#include <string>

#include "core/store.h"
#include "core/url.h"
#include "tests/app/xvfb_app.h"
#include "tests/support/test_support.h"

namespace {

namespace core = quarn::core;

class LastUseXvfb : public quarn_test::XvfbApp {
 protected:
  std::string connections_file() const { return (data_dir() + "/connections.json").toStdString(); }
  // The document at `path` holding `connections`, as the program writes it.
  static void write_document(const std::string& path,
                             const std::vector<core::ConnectionConfig>& connections) {
    auto store = core::load_store_file(path);
    ASSERT_TRUE(core::update_connections(
        *store, [&](std::vector<core::ConnectionConfig>& cs) { cs = connections; }));
  }
  static core::ConnectionConfig named(const std::string& name) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = name;
    c.host = "db.example.internal";
    c.group = "Elsewhere";
    c.save_password = false;
    return c;
  }
};

// Double-clicked in the manager, its password typed at the prompt, and the
// program quit as soon as the workspace shows: the last use is in the file
// all the same. Another window saved a connection after this one had read
// the file: it stays, beside every other saved connection.
TEST_F(LastUseXvfb, AQuitRightAfterOpeningKeepsTheUseAndWhatAnotherWindowSaved) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  auto parsed = core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  core::ConnectionConfig shop = parsed->config;
  shop.name = "Shop";
  shop.save_password = false;
  const core::ConnectionConfig other = named("Other");
  const core::ConnectionConfig added = named("Added meanwhile");
  write_document(connections_file(), {shop, other});
  // What the other window's save leaves, put in place by the script.
  write_document(dir_.filePath("meanwhile.json").toStdString(), {shop, other, added});
  const QString script = R"SH(
start
win '^Quarn$' || { kill $pid; exit 90; }
wait_widget conn-0 || { kill $pid; exit 91; }
mv "$T/meanwhile.json" "$XDG_CONFIG_HOME/Quarn-rs/connections.json"
line=$(widget conn-0)
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 60 1
wait_widget pw-input || { kill $pid; exit 92; }
sleep 0.3
xdotool type --delay 20 "$PGPASS"
xdotool key Return
win 'Quarn — Shop' || { kill $pid; exit 93; }
quit
)SH";
  ASSERT_EQ(run(script, {"PGPASS=" + QString::fromStdString(parsed->password)}), 0) << why();
  EXPECT_EQ(read("status").trimmed(), "0") << why();
  auto store = core::load_store_file(connections_file());
  EXPECT_FALSE(store->file.malformed()) << store->file.malformed_reason();
  const auto& cs = *store->connections();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].id, shop.id);
  ASSERT_TRUE(cs[0].last_used);
  EXPECT_TRUE(cs[0].last_used->ends_with("+00:00")) << *cs[0].last_used;
  EXPECT_EQ(cs[1], other);
  EXPECT_EQ(cs[2], added);
}

// The development connection is not among the saved ones: opening it
// leaves the connections file as it was, not even written again.
TEST_F(LastUseXvfb, TheDevelopmentConnectionLeavesTheFileAsItWas) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  write_document(connections_file(), {named("Other")});
  QFile before_file(QString::fromStdString(connections_file()));
  ASSERT_TRUE(before_file.open(QIODevice::ReadOnly));
  const QByteArray before = before_file.readAll();
  before_file.close();
  struct stat was {};
  ASSERT_EQ(::stat(connections_file().c_str(), &was), 0);
  const QString script = R"SH(
start
win 'Quarn — Dev' || { kill $pid; exit 90; }
sleep 1.5
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Dev"}), 0)
      << why();
  EXPECT_EQ(read("status").trimmed(), "0") << why();
  struct stat now {};
  ASSERT_EQ(::stat(connections_file().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(read(QString::fromStdString(connections_file())).toUtf8(), before);
}

}  // namespace
