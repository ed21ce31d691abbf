// The connection manager as a person uses it: a real window under Xvfb,
// driven with xdotool, read back through its widgets' object names, the
// stored files and the credential store. Pictures of the list, the overview
// and the form in a dark and a light theme are kept under
// $QUARN_TEST_ARTEFACTS (default: artefacts/welcome in the working folder).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "core/platform/platform.h"
#include "core/store.h"
#include "core/url.h"
#include "tests/support/test_support.h"

namespace {

struct Widget {
  int x = 0, y = 0, w = 0, h = 0;
  bool enabled = true;
  QString text;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits for a condition, giving up after a generous bound; the bound is a
// guard against a hang, not a measure.
bool eventually(const std::function<bool()>& ok, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    QThread::msleep(150);
  }
  return ok();
}

QString artefacts_dir() {
  QString dir = qEnvironmentVariable("QUARN_TEST_ARTEFACTS");
  if (dir.isEmpty()) dir = QDir::current().filePath("artefacts/welcome");
  QDir().mkpath(dir);
  return dir;
}

// One X server for the whole program.
class Display {
 public:
  static Display& get() {
    static Display d;
    return d;
  }
  QString name;
  bool ok = false;

 private:
  Display() {
    for (int n = 140 + static_cast<int>(QCoreApplication::applicationPid() % 50); n < 260; ++n) {
      if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
          QFile::exists(QString("/tmp/.X%1-lock").arg(n))) {
        continue;
      }
      server_.start("Xvfb",
                    {QString(":%1").arg(n), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
      if (!server_.waitForStarted(10000)) return;
      // Another program may have taken the display in the meantime: then
      // this server ends at once.
      if (eventually([n] { return QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)); }, 15) &&
          !server_.waitForFinished(500) && server_.state() == QProcess::Running) {
        name = QString(":%1").arg(n);
        ok = true;
        return;
      }
      server_.kill();
      server_.waitForFinished();
    }
  }
  ~Display() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  QProcess server_;
};

// The manager's window with a data folder of its own.
class Host {
 public:
  Host(const QString& config_home, const QString& out, const QString& theme = "dark") : out_(out) {
    QDir().mkpath(out);
    QFile::remove(out + "/events");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", Display::get().name);
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", config_home);
    env.insert("QUARN_HOST_OUT", out);
    env.insert("QUARN_DEV_THEME", theme);
    env.insert("QUARN_PROBE_OUT", out);
    env.insert("QT_PLUGIN_PATH", qEnvironmentVariable("QUARN_PROBE_PLUGINS"));
    env.insert("QT_QPA_GENERIC_PLUGINS", "quarnwidgetprobe");
    env_ = env;
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start(qEnvironmentVariable("QUARN_WELCOME_HOST"), {});
    started_ = p_.waitForStarted(30000) &&
               eventually([this] { return events().contains("ready"); }) &&
               xdo({"mousemove", "400", "400"}) == 0;
    QThread::msleep(300);
  }
  ~Host() { quit(); }

  bool started() const { return started_; }
  QString events() const { return read_file(out_ + "/events"); }

  int xdo(QStringList args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xdotool", args);
    if (!p.waitForFinished(30000)) return -1;
    return p.exitCode();
  }

  // Every named, visible widget as the windows show it now, dialogs included
  // (read by the tests' widget probe, which needs no key: a modal dialog
  // takes the keys away from the main window).
  std::map<QString, Widget> widgets() {
    QFile::remove(out_ + "/widgets");
    QFile ask(out_ + "/ask-dump");
    if (!ask.open(QIODevice::WriteOnly)) return {};
    ask.close();
    if (!eventually([this] { return !QFile::exists(out_ + "/ask-dump"); }, 20)) return {};
    std::map<QString, Widget> out;
    for (const QString& line : read_file(out_ + "/widgets").split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() < 7 || f[0] == "@window") continue;
      Widget w{f[1].toInt(), f[2].toInt(), f[3].toInt(),
               f[4].toInt(), f[5] == "1",  f.mid(6).join('\t').replace("\\n", "\n")};
      out[f[0]] = w;
    }
    return out;
  }
  // The name of the widget that has the keyboard focus.
  QString focus() {
    widgets();
    for (const QString& line : read_file(out_ + "/widgets").split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith("@focus\t")) return line.section('\t', 1, 1);
    }
    return {};
  }
  std::optional<Widget> find(const QString& name) {
    auto all = widgets();
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }
  QString text(const QString& name) {
    auto w = find(name);
    return w ? w->text : QString("<missing %1>").arg(name);
  }
  bool wait_text(const QString& name, const std::function<bool(const QString&)>& ok) {
    const bool done = eventually([&] {
      auto w = find(name);
      return w && ok(w->text);
    });
    if (!done) {
      std::fprintf(stderr, "widgets while waiting for %s:\n%s\n", qPrintable(name),
                   qPrintable(read_file(out_ + "/widgets")));
    }
    return done;
  }
  bool click(const QString& name, const QStringList& modifiers = {}) {
    auto w = find(name);
    if (!w) return false;
    QStringList args = {"mousemove", QString::number(w->cx()), QString::number(w->cy())};
    xdo(args);
    for (const auto& m : modifiers) xdo({"keydown", m});
    xdo({"click", "1"});
    for (const auto& m : modifiers) xdo({"keyup", m});
    QThread::msleep(250);
    return true;
  }
  bool double_click(const QString& name) {
    auto w = find(name);
    if (!w) return false;
    xdo({"mousemove", QString::number(w->cx()), QString::number(w->cy())});
    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    QThread::msleep(250);
    return true;
  }
  void type(const QString& text) {
    xdo({"type", "--delay", "8", text});
    QThread::msleep(200);
  }
  void key(const QString& k) {
    xdo({"key", k});
    QThread::msleep(200);
  }
  // Puts `text` on the clipboard and pastes it with Ctrl+V into the focus.
  void paste(const QString& text) {
    QProcess clip;
    clip.setProcessEnvironment(env_);
    clip.start("xclip", {"-quiet", "-selection", "clipboard"});
    clip.waitForStarted();
    clip.write(text.toUtf8());
    // No event loop runs here: write out now.
    clip.waitForBytesWritten(5000);
    clip.closeWriteChannel();
    clip.waitForBytesWritten(5000);
    QThread::msleep(300);
    key("ctrl+v");
    QThread::msleep(300);
    clip.kill();
    clip.waitForFinished();
  }
  // Types a path into the open file dialog and takes it.
  bool choose_file(const QString& dialog, const QString& path) {
    if (!wait_text(dialog, [](const QString&) { return true; })) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click("fileNameEdit")) return false;
      key("ctrl+a");
      type(path);
      // Typing into a field that completes file names may lose a key on a
      // busy machine: the text is checked before it is taken.
      if (!eventually([&] { return text("fileNameEdit") == path; }, 10)) continue;
      key("Return");
      // A completion list may take the first Return.
      if (eventually([&] { return !find(dialog); }, 5)) return true;
      key("Return");
      if (eventually([&] { return !find(dialog); }, 10)) return true;
    }
    std::fprintf(stderr, "the file dialog kept %s\n", qPrintable(text("fileNameEdit")));
    return false;
  }
  // Drags from one widget onto another with the left button.
  void drag(const QString& from, const QString& to) {
    auto a = find(from);
    auto b = find(to);
    if (!a || !b) return;
    xdo({"mousemove", QString::number(a->cx()), QString::number(a->cy())});
    xdo({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
      const int x = a->cx() + (b->cx() - a->cx()) * i / 10;
      const int y = a->cy() + (b->cy() - a->cy()) * i / 10;
      xdo({"mousemove", QString::number(x), QString::number(y)});
      QThread::msleep(40);
    }
    QThread::msleep(200);
    xdo({"mouseup", "1"});
    QThread::msleep(400);
  }
  // Saves a picture of the window as artefacts/<name>.png and checks that it
  // is not one flat colour.
  bool shot(const QString& name) {
    const int before = events().count("shot\t");
    key("F12");
    if (!eventually([&] { return events().count("shot\t") > before; }, 20)) return false;
    const QString src = out_ + QString("/shot-%1.png").arg(before);
    const QString dst = artefacts_dir() + "/" + name + ".png";
    QFile::remove(dst);
    if (!QFile::copy(src, dst)) return false;
    const QImage img(dst);
    return !img.isNull() && img.width() >= 1000 && img.pixel(10, 10) != img.pixel(700, 60);
  }
  int quit() {
    if (p_.state() == QProcess::NotRunning) return p_.exitCode();
    xdo({"key", "ctrl+q"});
    if (!p_.waitForFinished(30000)) {
      p_.kill();
      p_.waitForFinished();
      return -1;
    }
    return p_.exitCode();
  }

 private:
  QString out_;
  QProcessEnvironment env_;
  QProcess p_;
  bool started_ = false;
};

nlohmann::json stored(const QString& config_home) {
  const QString text = read_file(config_home + "/Quarn-rs/connections.json");
  if (text.isEmpty()) return nlohmann::json::object();
  return nlohmann::json::parse(text.toStdString());
}

std::optional<std::string> stored_password(const std::string& id) {
  return quarn::core::platform::credential_read(quarn::core::kConnectionPasswordService, id);
}

class WelcomeXvfb : public testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUARN_WELCOME_HOST")) GTEST_FAIL() << "no host";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "run scripts/setup";
    ASSERT_TRUE(Display::get().ok) << "Xvfb did not start";
    config = dir.filePath("config");
    out = dir.filePath("out");
  }
  QTemporaryDir dir;
  QString config, out;
};

// A new user adds the PostgreSQL test server by pasting its URL, tests it,
// saves and connects; after a restart the password comes from the
// credential store and opening asks nothing.
TEST_F(WelcomeXvfb, PostgresUrlTestSaveAndConnectThenReopenWithoutPrompt) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  {
    Host h(config, out);
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.click("conn-new"));
    ASSERT_TRUE(h.click("f-url"));
    h.paste(QString::fromStdString(url));
    ASSERT_TRUE(h.wait_text("f-host", [](const QString& t) { return t == "127.0.0.1"; }));
    ASSERT_TRUE(h.click("f-test"));
    ASSERT_TRUE(h.wait_text("f-test-result", [](const QString& t) { return t != "Testing…"; }));
    const QRegularExpression line(
        "^Connected · PostgreSQL 15\\.[0-9.]+.* · connect [0-9.]+ (µs|ms|s) · ping [0-9.]+ "
        "(µs|ms|s)$");
    EXPECT_TRUE(line.match(h.text("f-test-result")).hasMatch())
        << h.text("f-test-result").toStdString();
    EXPECT_TRUE(h.shot("form-dark"));
    ASSERT_TRUE(h.click("f-save-connect"));
    ASSERT_TRUE(eventually([&] { return h.events().contains("connected\t"); }))
        << h.events().toStdString() << h.text("f-notice").toStdString()
        << h.text("notice-text").toStdString();
    EXPECT_TRUE(h.events().contains("password given"));
    EXPECT_EQ(h.quit(), 0);
  }
  const auto doc = stored(config);
  ASSERT_EQ(doc["connections"].size(), 1u);
  const std::string id = doc["connections"][0]["id"];
  EXPECT_EQ(doc["connections"][0]["driver"], "postgres");
  EXPECT_TRUE(stored_password(id).has_value());
  const QString file = read_file(config + "/Quarn-rs/connections.json");
  EXPECT_FALSE(file.contains(QString::fromStdString(*stored_password(id))));
  {
    Host h(config, out);
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.find("conn-0"));
    ASSERT_TRUE(h.double_click("conn-0"));
    ASSERT_TRUE(eventually([&] { return h.events().contains("connected\t"); }))
        << h.events().toStdString();
    EXPECT_FALSE(h.find("pw-input"));
    EXPECT_TRUE(h.events().contains("password given"));
  }
}

// MariaDB with "Save password" off: the password lives for the run only; a
// restart asks, a wrong one shows the driver's sentence and opens nothing.
TEST_F(WelcomeXvfb, MariaDbWithoutSavedPasswordAsksAndShowsTheDriverSentence) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  const QString password = QString::fromStdString(url).section(':', 2).section('@', 0, 0);
  {
    Host h(config, out);
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.click("conn-new"));
    ASSERT_TRUE(h.click("f-url"));
    h.paste(QString::fromStdString(url));
    ASSERT_TRUE(h.wait_text("f-user", [](const QString& t) { return t == "quarn"; }));
    ASSERT_EQ(h.text("t-savepw"), "on");
    ASSERT_TRUE(h.click("t-savepw"));
    ASSERT_TRUE(h.wait_text("t-savepw", [](const QString& t) { return t == "off"; }));
    ASSERT_TRUE(h.click("f-save-connect"));
    ASSERT_TRUE(eventually([&] { return h.events().contains("connected\t"); }))
        << h.events().toStdString();
  }
  const auto doc = stored(config);
  ASSERT_EQ(doc["connections"].size(), 1u);
  EXPECT_EQ(doc["connections"][0]["save_password"], false);
  EXPECT_FALSE(stored_password(doc["connections"][0]["id"]).has_value());
  {
    Host h(config, out);
    ASSERT_TRUE(h.started());
    ASSERT_TRUE(h.double_click("conn-0"));
    ASSERT_TRUE(h.wait_text("pw-input", [](const QString&) { return true; }));
    h.type("wrong-password");
    h.key("Return");
    ASSERT_TRUE(eventually([&] { return h.events().contains("failed\t"); }))
        << h.events().toStdString();
    EXPECT_FALSE(h.events().contains("connected\t"));
    // The manager shows the driver's own sentence after the connection's name.
    const QString failed = h.events().section("failed\t", 1).section('\n', 0, 0);
    const QString sentence = failed.section('\t', 1);
    EXPECT_TRUE(sentence.contains("wrong user name or password")) << sentence.toStdString();
    EXPECT_EQ(h.text("notice-text"), failed.section('\t', 0, 0) + ": " + sentence);
    EXPECT_FALSE(h.find("pw-input"));
    // The right one opens it.
    ASSERT_TRUE(h.double_click("conn-0"));
    ASSERT_TRUE(h.wait_text("pw-input", [](const QString&) { return true; }));
    h.type(password);
    h.key("Return");
    ASSERT_TRUE(eventually([&] { return h.events().contains("connected\t"); }))
        << h.events().toStdString();
  }
}

// Every field of the form after a paste is what the probe's parse-url gives.
TEST_F(WelcomeXvfb, PastedUrlFillsEveryFieldAsTheParserPrintsIt) {
  const std::string url =
      "postgres://al%20ice:p%40ss%3Aw:rd@db.example:6543/sales%2F2026?sslmode=verify-ca&"
      "trustservercertificate=false&foo=bar";
  const auto probe = quarn::test::run_probe({"parse-url", url});
  ASSERT_EQ(probe.status, 0);
  const auto want = probe.lines.at(0)["config"];
  Host h(config, out);
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(h.click("conn-new"));
  ASSERT_TRUE(h.click("f-url"));
  h.paste(QString::fromStdString(url));
  ASSERT_TRUE(h.wait_text("f-host", [](const QString& t) { return t == "db.example"; }));
  EXPECT_EQ(h.text("f-password"),
            QString("hidden:%1").arg(probe.lines.at(0)["password_length"].get<int>()));
  EXPECT_EQ(h.text("f-notes"), "");
  ASSERT_TRUE(h.click("f-save"));
  ASSERT_TRUE(eventually([&] { return stored(config)["connections"].size() == 1; }));
  auto got = stored(config)["connections"][0];
  const std::string id = got["id"];
  for (const char* k : {"name", "driver", "host", "port", "user", "database", "tls", "instance",
                        "trust_cert", "ssl_mode", "color", "environment", "save_password",
                        "auto_limit", "safe_mode", "active", "favorite", "notes", "group"}) {
    EXPECT_EQ(got[k], want[k]) << k;
  }
  EXPECT_EQ(stored_password(id), "p@ss:w:rd");
  EXPECT_EQ(read_file(config + "/Quarn-rs/connections.json").indexOf("p@ss"), -1);
}

// A list longer than a screen: only the rows in and near the view are made,
// and the wheel brings the last one into view, where a click opens it in the
// form.
TEST_F(WelcomeXvfb, ALongListScrollsToItsLastRowWhichOpens) {
  namespace core = quarn::core;
  QDir().mkpath(config + "/Quarn-rs");
  auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
  for (int i = 1; i <= 90; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = QString("Long %1").arg(i, 3, 10, QChar('0')).toStdString();
    c.host = "db" + std::to_string(i) + ".internal";
    ASSERT_TRUE(core::save_connection(*store, c));
  }
  Host h(config, out);
  ASSERT_TRUE(h.started());
  EXPECT_TRUE(h.shot("long-list-dark"));
  auto list = h.find("conn-list");
  ASSERT_TRUE(list);
  ASSERT_TRUE(eventually([&] { return h.find("conn-0").has_value(); }));
  EXPECT_EQ(h.text("conn-0"), "Long 001");
  auto in_view = [&] {
    auto row = h.find("conn-89");
    return row && row->y >= list->y && row->y + row->h <= list->y + list->h;
  };
  EXPECT_FALSE(in_view());
  h.xdo({"mousemove", QString::number(list->cx()), QString::number(list->cy())});
  for (int i = 0; i < 60 && !in_view(); ++i) h.xdo({"click", "--repeat", "5", "5"});
  ASSERT_TRUE(in_view());
  EXPECT_EQ(h.text("conn-89"), "Long 090");
  EXPECT_TRUE(h.shot("long-list-end-dark"));
  ASSERT_TRUE(h.click("conn-89"));
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 090"; }));
}

// Ninety connections "Long 001" to "Long 090"; the last keeps a password
// and points at a port nothing listens on, so that opening it fails at once.
void seed_long_list(const QString& config) {
  namespace core = quarn::core;
  QDir().mkpath(config + "/Quarn-rs");
  auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
  for (int i = 1; i <= 90; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = QString("Long %1").arg(i, 3, 10, QChar('0')).toStdString();
    c.host = "db" + std::to_string(i) + ".internal";
    std::optional<std::string> password;
    if (i == 90) {
      c.driver = core::Driver::Postgres;
      c.host = "127.0.0.1";
      c.port = 1;
      c.user = "app";
      c.save_password = true;
      password = "kept-pw";
    }
    ASSERT_TRUE(core::save_connection(*store, c, password));
  }
}

// Scrolls the list with the wheel until its last row is wholly in view.
bool scroll_to_last_row(Host& h) {
  auto list = h.find("conn-list");
  if (!list) return false;
  auto in_view = [&] {
    auto row = h.find("conn-89");
    return row && row->y >= list->y && row->y + row->h <= list->y + list->h;
  };
  h.xdo({"mousemove", QString::number(list->cx()), QString::number(list->cy())});
  for (int i = 0; i < 60 && !in_view(); ++i) h.xdo({"click", "--repeat", "5", "5"});
  return in_view();
}

// The rows of `rows` the window draws highlighted: those whose top strip
// differs from that of the others' majority, the plain rows' look.
std::set<QString> highlighted(Host& h, const QString& picture, const std::vector<QString>& rows) {
  h.xdo({"mousemove", "1", "1"});
  QThread::msleep(200);
  const auto all = h.widgets();
  if (!h.shot(picture) || !all.count("welcome")) return {QString("<no picture>")};
  const QImage img(artefacts_dir() + "/" + picture + ".png");
  const Widget origin = all.at("welcome");
  std::map<QString, QRgb> strip;
  std::map<QRgb, int> seen;
  for (const auto& r : rows) {
    if (!all.count(r)) continue;
    const Widget w = all.at(r);
    strip[r] = img.pixel(w.cx() - origin.x, w.y + 5 - origin.y);
    ++seen[strip[r]];
  }
  QRgb plain = 0;
  int most = 0;
  for (const auto& [colour, n] : seen) {
    if (n > most) plain = colour, most = n;
  }
  std::set<QString> out;
  for (const auto& [r, colour] : strip) {
    if (colour != plain) out.insert(r);
  }
  return out;
}

// A connection at the end of a long list fails to open: the list stays
// scrolled where it was with that row selected, and the arrows go on from
// there.
TEST_F(WelcomeXvfb, ALongListKeepsItsPlaceSelectionAndKeysAcrossAConnect) {
  ASSERT_NO_FATAL_FAILURE(seed_long_list(config));
  Host h(config, out);
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(eventually([&] { return h.find("conn-0").has_value(); }));
  ASSERT_TRUE(scroll_to_last_row(h));
  ASSERT_TRUE(h.click("conn-89"));
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 090"; }));
  ASSERT_TRUE(eventually([&] { return h.focus() == "welcome"; })) << h.focus().toStdString();
  const std::vector<QString> rows = {"conn-86", "conn-87", "conn-88", "conn-89"};
  const auto before = h.widgets();
  h.key("Return");
  ASSERT_TRUE(eventually([&] { return h.events().contains("failed\tLong 090"); }))
      << h.events().toStdString();
  ASSERT_TRUE(
      h.wait_text("notice-text", [](const QString& t) { return t.startsWith("Long 090: "); }));
  const auto after = h.widgets();
  for (const auto& r : rows) {
    ASSERT_TRUE(before.count(r) && after.count(r)) << r.toStdString();
    EXPECT_EQ(after.at(r).y, before.at(r).y) << r.toStdString();
  }
  EXPECT_EQ(highlighted(h, "long-list-failed-connect-dark", rows), std::set<QString>{"conn-89"});
  EXPECT_EQ(h.focus(), "welcome");
  h.key("Up");
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 089"; }));
  EXPECT_EQ(h.find("conn-88")->y, before.at("conn-88").y);
  EXPECT_EQ(highlighted(h, "long-list-failed-connect-dark", rows), std::set<QString>{"conn-88"});
}

// The last connection of a long list renamed in the form: the keys go into
// the name while the list stays as it is, and once saved the row shows the
// new name where it was, still selected, and the arrows go on from there.
TEST_F(WelcomeXvfb, ARenameSavedAtTheEndOfALongListKeepsItsPlaceAndTheArrows) {
  ASSERT_NO_FATAL_FAILURE(seed_long_list(config));
  Host h(config, out, "light");
  ASSERT_TRUE(h.started());
  ASSERT_TRUE(eventually([&] { return h.find("conn-0").has_value(); }));
  ASSERT_TRUE(scroll_to_last_row(h));
  ASSERT_TRUE(h.click("conn-89"));
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 090"; }));
  const std::vector<QString> rows = {"conn-86", "conn-87", "conn-88", "conn-89"};
  const auto before = h.widgets();
  ASSERT_TRUE(h.click("f-name"));
  h.key("End");
  h.type(" renamed");
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 090 renamed"; }));
  for (const auto& r : rows) EXPECT_EQ(h.find(r)->y, before.at(r).y) << r.toStdString();
  ASSERT_TRUE(h.click("f-save"));
  ASSERT_TRUE(h.wait_text("conn-89", [](const QString& t) { return t == "Long 090 renamed"; }));
  const auto after = h.widgets();
  for (const auto& r : rows) {
    ASSERT_TRUE(after.count(r)) << r.toStdString();
    EXPECT_EQ(after.at(r).y, before.at(r).y) << r.toStdString();
  }
  EXPECT_EQ(highlighted(h, "long-list-renamed-light", rows), std::set<QString>{"conn-89"});
  EXPECT_EQ(stored(config)["connections"][89]["name"], "Long 090 renamed");
  h.key("Up");
  ASSERT_TRUE(h.wait_text("f-name", [](const QString& t) { return t == "Long 089"; }));
  EXPECT_EQ(h.find("conn-88")->y, before.at("conn-88").y);
  EXPECT_EQ(highlighted(h, "long-list-renamed-light", rows), std::set<QString>{"conn-88"});
}

// A connection opened from the search field (a word, Down, Enter): the
// overview gains it under "Connected now" without moving what it showed,
// and the search field keeps the focus and the next key.
TEST_F(WelcomeXvfb, TheOverviewGainsAnOpenConnectionWithoutTakingTheFocus) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  namespace core = quarn::core;
  {
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    QDir().mkpath(config + "/Quarn-rs");
    auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
    core::ConnectionConfig c = parsed->config;
    c.id = core::new_connection_config().id;
    c.name = "Shop";
    c.save_password = true;
    ASSERT_TRUE(core::save_connection(*store, c, parsed->password));
    core::touch_last_used(*store, c.id);
    core::ConnectionConfig other = core::new_connection_config();
    other.name = "Warehouse";
    ASSERT_TRUE(core::save_connection(*store, other, std::nullopt));
  }
  for (const char* theme : {"dark", "light"}) {
    Host h(config, out, theme);
    ASSERT_TRUE(h.started()) << theme;
    ASSERT_TRUE(h.wait_text("ov-recent-0", [](const QString& t) { return t.startsWith("Shop"); }));
    EXPECT_FALSE(h.find("ov-connected-0"));
    ASSERT_TRUE(h.click("conn-search"));
    h.type("Sho");
    ASSERT_TRUE(h.wait_text("conn-search", [](const QString& t) { return t == "Sho"; }));
    h.key("Down");
    const auto before = h.widgets();
    h.key("Return");
    ASSERT_TRUE(eventually([&] { return h.events().contains("connected\tShop"); }))
        << h.events().toStdString();
    ASSERT_TRUE(
        h.wait_text("ov-connected-0", [](const QString& t) { return t.startsWith("Shop"); }));
    const auto after = h.widgets();
    for (const char* name : {"ov-total", "ov-driver-0", "ov-env-local", "ov-recent-0"}) {
      ASSERT_TRUE(before.count(name) && after.count(name)) << name;
      EXPECT_EQ(after.at(name).y, before.at(name).y) << name << " " << theme;
      EXPECT_EQ(after.at(name).text, before.at(name).text) << name << " " << theme;
    }
    EXPECT_GT(after.at("ov-connected-0").y, after.at("ov-recent-0").y) << theme;
    EXPECT_TRUE(h.shot(QString("overview-connected-%1").arg(theme)));
    EXPECT_EQ(h.focus(), "conn-search") << theme;
    h.type("p");
    EXPECT_TRUE(h.wait_text("conn-search", [](const QString& t) { return t == "Shop"; }));
    EXPECT_EQ(h.text("conn-0"), "Shop") << theme;
    EXPECT_FALSE(h.find("conn-1")) << theme;
    EXPECT_EQ(h.quit(), 0);
  }
}

// Three connections selected with Ctrl: moved to a new group by the bulk
// action, then by dragging onto another group; exported without passwords and
// imported into a fresh data folder, where a second import finds duplicates.
// Pictures of the list, the overview and the form in both themes.
TEST_F(WelcomeXvfb, BulkMoveDragExportImportAndPictures) {
  namespace core = quarn::core;
  QDir().mkpath(config + "/Quarn-rs");
  auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
  const char* names[] = {"Orders", "Billing", "Reports", "Warehouse", "Analytics"};
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = names[i];
    c.host = std::string(names[i]) + ".db.internal";
    c.color = std::array{"#22C55E", "#EAB308", "#A855F7", "#EF4444", "#0EA5E9"}[i];
    c.driver = std::array{core::Driver::MySQL, core::Driver::Postgres, core::Driver::SqlServer,
                          core::Driver::Postgres, core::Driver::MySQL}[i];
    c.group = i == 3 ? "Ops" : (i == 4 ? "Archive" : "");
    c.environment = i == 1 ? core::Environment::Production : core::Environment::Development;
    c.favorite = i == 0;
    c.read_only = i == 2;
    ids.push_back(c.id);
    ASSERT_TRUE(core::save_connection(*store, c));
    ASSERT_TRUE(core::platform::credential_write(core::kConnectionPasswordService, c.id,
                                                 "s3cret-" + std::to_string(i)));
  }
  ASSERT_TRUE(core::save_group(*store, {"Ops", "#F97316", false}));
  const QString exported = dir.filePath("three.json");
  {
    Host h(config, out);
    ASSERT_TRUE(h.started());
    EXPECT_TRUE(h.shot("list-overview-dark"));
    ASSERT_TRUE(h.click("conn-0"));
    ASSERT_TRUE(h.click("conn-1", {"ctrl"}));
    ASSERT_TRUE(h.click("conn-2", {"ctrl"}));
    ASSERT_TRUE(h.wait_text("bulk-count", [](const QString& t) { return t == "3 selected"; }));
    ASSERT_TRUE(h.click("bulk-group"));
    h.type("Team A");
    ASSERT_TRUE(h.click("bulk-move"));
    ASSERT_TRUE(eventually([&] {
      auto cs = stored(config)["connections"];
      return cs[0]["group"] == "Team A" && cs[1]["group"] == "Team A" && cs[2]["group"] == "Team A";
    })) << stored(config).dump();
    EXPECT_EQ(stored(config)["connections"][3]["group"], "Ops");
    // The selection survives; dragging one of them carries all three.
    ASSERT_TRUE(h.wait_text("bulk-count", [](const QString& t) { return t == "3 selected"; }));
    QString ops;
    for (const auto& [name, w] : h.widgets()) {
      if (name.startsWith("grp-") && w.text == "Ops") ops = name;
    }
    ASSERT_FALSE(ops.isEmpty());
    h.drag("conn-1", ops);
    ASSERT_TRUE(eventually([&] {
      auto cs = stored(config)["connections"];
      return cs[0]["group"] == "Ops" && cs[1]["group"] == "Ops" && cs[2]["group"] == "Ops";
    })) << stored(config).dump();
    EXPECT_TRUE(h.shot("list-groups-dark"));
    ASSERT_TRUE(h.click("bulk-export"));
    ASSERT_TRUE(
        h.wait_text("ex-what", [](const QString& t) { return t == "3 selected connections"; }));
    EXPECT_EQ(h.text("ex-passwords"), "off");
    ASSERT_TRUE(h.click("ex-save"));
    ASSERT_TRUE(h.choose_file("ex-file-dialog", exported));
    ASSERT_TRUE(eventually([&] { return QFile::exists(exported); }));
  }
  const QString text = read_file(exported);
  EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
  EXPECT_FALSE(text.contains("\"passwords\""));
  const auto file = nlohmann::json::parse(text.toStdString());
  ASSERT_EQ(file["connections"].size(), 3u);

  const QString fresh = dir.filePath("fresh");
  {
    Host h(fresh, dir.filePath("out2"), "light");
    ASSERT_TRUE(h.started());
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(h.click("conn-import"));
      ASSERT_TRUE(h.choose_file("im-file-dialog", exported));
      const QString want = round == 0 ? "3 added · 0 skipped as duplicates · 0 refused"
                                      : "0 added · 3 skipped as duplicates · 0 refused";
      ASSERT_TRUE(h.wait_text("im-report", [&](const QString& t) { return t.startsWith(want); }))
          << h.text("im-report").toStdString();
      if (round == 0) {
        ASSERT_TRUE(h.click("im-confirm"));
        ASSERT_TRUE(eventually([&] { return stored(fresh)["connections"].size() == 3; }));
      } else {
        EXPECT_FALSE(h.find("im-confirm")->enabled);
        ASSERT_TRUE(h.click("im-cancel"));
      }
    }
    EXPECT_EQ(stored(fresh)["connections"], file["connections"]);
  }
  // The same list, overview and form in the light theme.
  {
    Host h(config, dir.filePath("out3"), "light");
    ASSERT_TRUE(h.started());
    EXPECT_TRUE(h.shot("list-overview-light"));
    ASSERT_TRUE(h.click("conn-3"));
    ASSERT_TRUE(h.wait_text("f-title", [](const QString& t) { return t == "Edit connection"; }));
    EXPECT_TRUE(h.shot("form-light"));
  }
}

}  // namespace
