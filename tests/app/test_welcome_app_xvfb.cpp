// The connection manager inside the real program, as a new user meets it: the
// `quarn` binary in an Xvfb window with a fresh data folder, driven with
// xdotool. Its widgets are read back through a Qt input plugin of the tests
// (tools/widget_probe.cpp) that only looks; the stored files and the
// credential store are read directly. Pictures go to $QUARN_ARTEFACTS/welcome-app.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/platform/platform.h"
#include "core/session/session.h"
#include "core/store.h"
#include "core/url.h"
#include "src/welcome/model.h"
#include "tests/support/test_support.h"

namespace {

struct Widget {
  int x = 0, y = 0, w = 0, h = 0;
  bool enabled = true;
  QString text;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// A text as the probe writes it, where a backslash stands before an "n" for a
// line break and before a backslash for itself.
QString dump_text(const QString& field) {
  QString out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      const QChar next = field[++i];
      out += next == 'n' ? QChar('\n') : next;
    } else {
      out += field[i];
    }
  }
  return out;
}

QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits for a condition; the bound only guards against a hang.
bool eventually(const std::function<bool()>& ok, int seconds = 90) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    QThread::msleep(150);
  }
  return ok();
}

QString artefacts_dir() {
  QString base = qEnvironmentVariable("QUARN_ARTEFACTS");
  if (base.isEmpty()) base = QDir::current().filePath("artefacts");
  const QString dir = base + "/welcome-app";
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
    for (int n = 270 + static_cast<int>(QCoreApplication::applicationPid() % 50); n < 400; ++n) {
      if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
          QFile::exists(QString("/tmp/.X%1-lock").arg(n))) {
        continue;
      }
      server_.start("Xvfb",
                    {QString(":%1").arg(n), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
      if (!server_.waitForStarted(10000)) return;
      // Another program may have taken the display meanwhile: then this
      // server ends at once.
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

// The real program with a data folder of its own.
class App {
 public:
  // `extra`: more of the environment, "NAME=value" each.
  App(const QString& config_home, const QString& out, const QString& theme = "dark",
      const QStringList& extra = {})
      : out_(out) {
    QDir().mkpath(out);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", Display::get().name);
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", config_home);
    env.insert("QUARN_DEV_THEME", theme);
    env.insert("QUARN_NO_SCHEDULER", "1");
    env.remove("QUARN_DEV_URL");
    env.insert("QUARN_PROBE_OUT", out);
    env.insert("QT_PLUGIN_PATH", qEnvironmentVariable("QUARN_PROBE_PLUGINS"));
    env.insert("QT_QPA_GENERIC_PLUGINS", "quarnwidgetprobe");
    for (const QString& kv : extra) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    env_ = env;
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start(qEnvironmentVariable("QUARN_BIN"), {});
    started_ =
        p_.waitForStarted(30000) && eventually([this] { return find("conn-new").has_value(); });
    xdo({"mousemove", "1", "1"});
    QThread::msleep(300);
  }
  ~App() { quit(); }

  bool started() const { return started_; }
  qint64 pid() const { return p_.processId(); }
  // Ends the program at once, as a crash or a kill would.
  void kill_now() {
    p_.kill();
    p_.waitForFinished(30000);
  }

  int xdo(QStringList args) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xdotool", args);
    if (!p.waitForFinished(30000)) return -1;
    return p.exitCode();
  }

  // Asks the probe and waits for its answer.
  bool ask(const QString& what, const QByteArray& content = {}) {
    // Written aside and renamed: the probe polls, and must never read a
    // request (a shot's path) that is not all there yet.
    const QString request = out_ + "/ask-" + what;
    QFile f(request + ".part");
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(content);
    f.close();
    if (!QFile::rename(request + ".part", request)) return false;
    return eventually([&] { return !QFile::exists(request); }, 30);
  }

  // Every named, visible widget of the shown windows, and their titles.
  std::map<QString, Widget> widgets() {
    QFile::remove(out_ + "/widgets");
    if (p_.state() != QProcess::Running || !ask("dump")) return {};
    std::map<QString, Widget> out;
    titles_.clear();
    entries_.clear();
    focus_.clear();
    for (const QString& line : read_file(out_ + "/widgets").split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.value(0) == "@window") {
        titles_.push_back(f.value(2));
        continue;
      }
      if (f.value(0) == "@focus") {
        focus_ = f.value(1);
        continue;
      }
      if (f.value(0) == "@entry" && f.size() >= 7) {
        entries_[f[1]] =
            Widget{f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6] == "1", f[1]};
        continue;
      }
      if (f.size() < 7) continue;
      out[f[0]] = Widget{f[1].toInt(), f[2].toInt(), f[3].toInt(),
                         f[4].toInt(), f[5] == "1",  dump_text(f.mid(6).join('\t'))};
    }
    return out;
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
  // Every shown widget of that name, in the order of the dump.
  std::vector<Widget> all(const QString& name) {
    widgets();
    std::vector<Widget> out;
    for (const QString& line : read_file(out_ + "/widgets").split('\n', Qt::SkipEmptyParts)) {
      const QStringList f = line.split('\t');
      if (f.size() >= 7 && f[0] == name) {
        out.push_back(Widget{f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5] == "1",
                             dump_text(f.mid(6).join('\t'))});
      }
    }
    return out;
  }
  // The name of the widget that has the keyboard focus.
  QString focus() {
    widgets();
    return focus_;
  }
  // An item of the open menu, by its label.
  std::optional<Widget> entry(const QString& label) {
    widgets();
    auto it = entries_.find(label);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool click_at(int x, int y, int button = 1) {
    xdo({"mousemove", QString::number(x), QString::number(y)});
    xdo({"click", QString::number(button)});
    QThread::msleep(250);
    return true;
  }
  // The main window's title as the window shows it now.
  QString title() {
    widgets();
    return titles_.empty() ? QString() : titles_.front();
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
  bool click(const QString& name) {
    auto w = find(name);
    if (!w) return false;
    xdo({"mousemove", QString::number(w->cx()), QString::number(w->cy())});
    xdo({"click", "1"});
    QThread::msleep(250);
    return true;
  }
  bool double_click(const QString& name) {
    auto w = find(name);
    if (!w) return false;
    xdo({"mousemove", QString::number(w->cx()), QString::number(w->cy())});
    xdo({"click", "--repeat", "2", "--delay", "40", "1"});
    QThread::msleep(250);
    return true;
  }
  void type(const QString& text, int delay_ms = 8) {
    xdo({"type", "--delay", QString::number(delay_ms), text});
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
    clip.waitForBytesWritten(5000);
    clip.closeWriteChannel();
    clip.waitForBytesWritten(5000);
    QThread::msleep(300);
    key("ctrl+v");
    QThread::msleep(300);
    clip.kill();
    clip.waitForFinished();
  }
  // The main window's picture as <artefacts>/welcome-app/<name>.png; false
  // when it is missing or one flat colour.
  bool shot(const QString& name) {
    const QString dst = artefacts_dir() + "/" + name + ".png";
    QFile::remove(dst);
    if (!ask("shot", dst.toUtf8())) return false;
    const QImage img(dst);
    return !img.isNull() && img.width() >= 960 && img.pixel(10, 60) != img.pixel(700, 80);
  }
  int quit() {
    if (p_.state() == QProcess::NotRunning) return p_.exitCode();
    xdo({"mousemove", "720", "500"});
    xdo({"key", "ctrl+q"});
    if (!p_.waitForFinished(60000)) {
      p_.kill();
      p_.waitForFinished();
      return -1;
    }
    return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
  }

 private:
  QString out_;
  QProcessEnvironment env_;
  QProcess p_;
  std::vector<QString> titles_;
  std::map<QString, Widget> entries_;
  QString focus_;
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

class WelcomeApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_BIN"));
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_PROBE_PLUGINS"));
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("xclip").isEmpty()) << "run scripts/setup";
    ASSERT_FALSE(QStandardPaths::findExecutable("Xvfb").isEmpty()) << "run scripts/setup";
    ASSERT_TRUE(Display::get().ok) << "Xvfb did not start";
    ASSERT_TRUE(dir.isValid());
    config = dir.filePath("config");
    out = dir.filePath("out");
  }
  QTemporaryDir dir;
  QString config, out;
};

// The workspace is open on a connection: its title names it and a query tab shows.
bool workspace_open_on(App& app, const QString& name) {
  return eventually([&] {
    return app.title() == "Quarn — " + name && app.find("tab-0").has_value() &&
           app.text("tab-0") == "Query 1";
  });
}

// New Connection…, a pasted postgres:// URL, Test, Save and Connect: the
// workspace opens on it. After a restart it is listed and opens with the
// password from the credential store, without a prompt.
TEST_F(WelcomeApp, PostgresFromAnEmptyDataFolderToTheWorkspaceAndBackAfterARestart) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  const auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  const QString name = QString::fromStdString(parsed->config.name);
  {
    App app(config, out);
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.text("conn-new"), "New Connection…");
    EXPECT_EQ(app.text("conn-empty"), "No saved connections yet.");
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "New connection"; }));
    ASSERT_TRUE(app.click("f-url"));
    app.paste(QString::fromStdString(url));
    ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "127.0.0.1"; }));
    EXPECT_EQ(app.text("f-url").indexOf(QString::fromStdString(parsed->password)), -1);
    ASSERT_TRUE(app.click("f-test"));
    ASSERT_TRUE(app.wait_text("f-test-result", [](const QString& t) { return t != "Testing…"; }));
    const QRegularExpression line(
        "^Connected · PostgreSQL 15\\.[0-9]+.* · connect [0-9.]+ (µs|ms|s) · ping [0-9.]+ "
        "(µs|ms|s)$");
    EXPECT_TRUE(line.match(app.text("f-test-result")).hasMatch())
        << app.text("f-test-result").toStdString();
    ASSERT_TRUE(app.click("f-save-connect"));
    ASSERT_TRUE(workspace_open_on(app, name)) << app.title().toStdString();
    EXPECT_FALSE(app.find("pw-input"));
    EXPECT_EQ(app.quit(), 0);
  }
  const auto doc = stored(config);
  ASSERT_EQ(doc["connections"].size(), 1u) << doc.dump();
  const auto& c = doc["connections"][0];
  const std::string id = c["id"];
  EXPECT_EQ(c["driver"], "postgres");
  EXPECT_EQ(c["name"], name.toStdString());
  EXPECT_TRUE(c["last_used"].is_string());
  EXPECT_EQ(stored_password(id), parsed->password);
  EXPECT_EQ(read_file(config + "/Quarn-rs/connections.json")
                .indexOf(QString::fromStdString(parsed->password)),
            -1);
  {
    App app(config, out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_text("conn-0", [&](const QString& t) { return t == name; }));
    // From the keyboard this time: a click selects the row, Enter opens it.
    ASSERT_TRUE(app.click("conn-0"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "Edit connection"; }));
    app.key("Return");
    ASSERT_TRUE(workspace_open_on(app, name)) << app.title().toStdString();
    EXPECT_FALSE(app.find("pw-input"));
    EXPECT_EQ(app.quit(), 0);
  }
}

// MariaDB with "Save password" off: after a restart opening asks; a wrong
// password shows the driver's sentence in the manager and opens nothing; the
// right one opens the workspace.
TEST_F(WelcomeApp, MariaDbWithoutSavedPasswordAsksAndAWrongOneShowsTheDriverSentence) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  const auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  const QString name = QString::fromStdString(parsed->config.name);
  {
    App app(config, out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.click("f-url"));
    app.paste(QString::fromStdString(url));
    ASSERT_TRUE(app.wait_text("f-user", [&](const QString& t) {
      return t == QString::fromStdString(parsed->config.user);
    }));
    ASSERT_EQ(app.text("t-savepw"), "on");
    ASSERT_TRUE(app.click("t-savepw"));
    ASSERT_TRUE(app.wait_text("t-savepw", [](const QString& t) { return t == "off"; }));
    ASSERT_TRUE(app.click("f-save-connect"));
    ASSERT_TRUE(workspace_open_on(app, name)) << app.title().toStdString();
    EXPECT_EQ(app.quit(), 0);
  }
  const auto doc = stored(config);
  ASSERT_EQ(doc["connections"].size(), 1u);
  EXPECT_EQ(doc["connections"][0]["save_password"], false);
  EXPECT_FALSE(stored_password(doc["connections"][0]["id"]).has_value());
  {
    App app(config, out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.double_click("conn-0"));
    ASSERT_TRUE(app.wait_text("pw-input", [](const QString& t) { return t == "hidden:0"; }));
    ASSERT_TRUE(app.click("pw-input"));
    app.type("wrong-password");
    app.key("Return");
    ASSERT_TRUE(app.wait_text("notice-text", [](const QString& t) { return !t.isEmpty(); }));
    // The driver's own sentence for that password, after the connection's name.
    auto refused =
        quarn::core::session::connect_and_read_server_info(parsed->config, "wrong-password");
    ASSERT_FALSE(refused);
    EXPECT_EQ(app.text("notice-text"), name + ": " + QString::fromStdString(refused.error().text));
    EXPECT_TRUE(app.text("notice-text").contains("wrong user name or password"));
    EXPECT_EQ(app.title(), "Quarn");
    EXPECT_FALSE(app.find("tab-0"));
    EXPECT_FALSE(app.find("pw-input"));
    // The right one opens it (Enter on the selected row this time).
    ASSERT_TRUE(app.click("conn-0"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "Edit connection"; }));
    app.key("Return");
    ASSERT_TRUE(app.wait_text("pw-input", [](const QString& t) { return t == "hidden:0"; }));
    ASSERT_TRUE(app.click("pw-input"));
    app.type(QString::fromStdString(parsed->password));
    app.key("Return");
    ASSERT_TRUE(workspace_open_on(app, name)) << app.title().toStdString();
    EXPECT_EQ(app.quit(), 0);
  }
  // Typed at the prompt with saving off: still nothing in the credential store.
  EXPECT_FALSE(stored_password(stored(config)["connections"][0]["id"]).has_value());
}

// Pictures of the list (groups with colours, a production connection, a
// favourite, a read-only one), the overview page and the form, in a dark and
// a light theme, taken from the real window.
TEST_F(WelcomeApp, PicturesOfTheListTheOverviewAndTheFormInBothThemes) {
  namespace core = quarn::core;
  QDir().mkpath(config + "/Quarn-rs");
  auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
  const char* names[] = {"Orders",    "Billing (production)", "Reports", "Warehouse", "Analytics",
                         "Legacy CRM"};
  for (int i = 0; i < 6; ++i) {
    core::ConnectionConfig c = core::new_connection_config();
    c.name = names[i];
    c.host = std::string(i == 1 ? "billing-primary.eu-west-1.rds.example.com" : "db") + "." +
             std::to_string(i) + ".internal";
    c.database = i == 2 ? "reporting" : "";
    c.color = std::array{"#22C55E", "#EF4444", "#A855F7", "#EAB308", "#0EA5E9", "#64748B"}[i];
    c.driver =
        std::array{core::Driver::MySQL,    core::Driver::Postgres, core::Driver::SqlServer,
                   core::Driver::Postgres, core::Driver::MySQL,    core::Driver::SqlServer}[i];
    c.port = core::default_port(c.driver);
    c.group = std::array{"Shop", "Shop", "Analytics", "Ops", "Analytics", ""}[i];
    c.environment = std::array{core::Environment::Development, core::Environment::Production,
                               core::Environment::Staging,     core::Environment::Local,
                               core::Environment::Development, core::Environment::Local}[i];
    c.favorite = i == 0;
    c.read_only = i == 2;
    c.active = i != 5;
    if (i < 3) c.last_used = "2026-12-2" + std::to_string(i) + "T10:00:00+00:00";
    ASSERT_TRUE(core::save_connection(*store, c));
  }
  ASSERT_TRUE(core::save_group(*store, {"Shop", "#F97316", false}));
  ASSERT_TRUE(core::save_group(*store, {"Analytics", "#A855F7", false}));
  ASSERT_TRUE(core::save_group(*store, {"Ops", "#14B8A6", true}));
  for (const char* theme : {"dark", "light"}) {
    App app(config, out, theme);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(
        app.wait_text("ov-total", [](const QString& t) { return t == "6 saved connections"; }));
    EXPECT_TRUE(app.shot(QString("list-overview-%1").arg(theme)));
    ASSERT_TRUE(app.click("conn-1"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "Edit connection"; }));
    EXPECT_EQ(app.text("f-name"), "Billing (production)");
    EXPECT_TRUE(app.shot(QString("form-%1").arg(theme)));
    // The form's titled sections in order, each holding its own fields.
    const auto titles = app.all("form-section-label");
    const auto boxes = app.all("form-section-box");
    std::vector<QString> names;
    for (const auto& t : titles) names.push_back(t.text);
    EXPECT_EQ(names,
              (std::vector<QString>{"GENERAL", "DATABASE TYPE", "SERVER", "SAFETY", "NOTES"}));
    const std::vector<std::vector<const char*>> fields = {
        {"f-name", "f-group", "sw-0", "t-fav", "t-active"},
        {"dbtype-0", "dbtype-2"},
        {"f-host", "f-port", "f-user", "f-password", "f-database", "ssl-prefer", "t-savepw"},
        {"env-Production", "t-safe", "t-ro", "f-limit"},
        {"f-notes"}};
    ASSERT_EQ(boxes.size(), fields.size());
    const auto shown = app.widgets();
    for (size_t i = 0; i < boxes.size(); ++i) {
      const QRect box(boxes[i].x, boxes[i].y, boxes[i].w, boxes[i].h);
      EXPECT_LT(titles[i].y, box.top()) << names[i].toStdString();
      if (i > 0) {
        EXPECT_GT(box.top(), boxes[i - 1].y + boxes[i - 1].h);
      }
      for (const char* f : fields[i]) {
        ASSERT_TRUE(shown.count(f)) << f;
        EXPECT_TRUE(box.contains(shown.at(f).cx(), shown.at(f).cy()))
            << f << " in " << names[i].toStdString();
      }
    }
    // The lower sections, scrolled to.
    const Widget host = shown.at("f-host");
    app.xdo({"mousemove", QString::number(host.cx()), QString::number(host.cy())});
    app.xdo({"click", "--repeat", "10", "--delay", "30", "5"});
    ASSERT_TRUE(eventually([&] { return app.find("f-host")->y < host.y; }));
    // Not shot()'s flat-colour check: the scrolled form may show the rail's
    // colour where it looks.
    app.shot(QString("form-lower-%1").arg(theme));
    const QImage lower(artefacts_dir() + QString("/form-lower-%1.png").arg(theme));
    EXPECT_GE(lower.width(), 960);
    ASSERT_TRUE(app.click("grp-0-edit"));
    ASSERT_TRUE(app.wait_text("g-name", [](const QString& t) { return t == "Shop"; }));
    EXPECT_EQ(app.text("g-count"), "2 connections in this group");
    EXPECT_TRUE(app.shot(QString("group-%1").arg(theme)));
    EXPECT_EQ(app.quit(), 0);
  }
}

// A damaged "connections.json": the manager says so, with the reason and the
// copy it kept aside, instead of greeting a first start. A later start that
// finds the same damage names the same copy.
TEST_F(WelcomeApp, ADamagedConnectionsFileIsNamedWithItsCopy) {
  const QString folder = config + "/Quarn-rs";
  QDir().mkpath(folder);
  const QByteArray broken = "{\"connections\": [{\"id\": \"x\", \"id\": \"y\"}]}";
  {
    QFile f(folder + "/connections.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(broken);
  }
  for (int start = 0; start < 2; ++start) {
    App app(config, out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_text("notice-text", [](const QString& t) { return !t.isEmpty(); }));
    const QStringList copies = QDir(folder).entryList({"connections.json.bad-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(", ").toStdString();
    EXPECT_EQ(read_file(folder + "/" + copies[0]).toUtf8(), broken);
    EXPECT_EQ(app.text("notice-text"),
              "The saved connections couldn't be read (duplicate field `id` at line 1 column 35), "
              "so the list starts empty. The file was kept aside as " +
                  folder + "/" + copies[0] + ".");
    EXPECT_EQ(app.text("conn-empty"), "No saved connections yet.");
    if (start == 0) {
      EXPECT_TRUE(app.shot("damaged-connections-file"));
    }
    EXPECT_EQ(app.quit(), 0);
  }
}

// With no credential store on the session bus, a password to keep is said to
// be refused where it is saved; Settings no longer says where passwords are;
// the password still opens the connection in this run, and the next start
// asks for it.
TEST_F(WelcomeApp, WithoutACredentialStoreThePasswordIsSaidAndKeptForTheRun) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  const auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  const QString name = QString::fromStdString(parsed->config.name);
  const QStringList no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.filePath("no-bus")};
  {
    App app(config, out, "dark", no_bus);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.click("f-url"));
    app.paste(QString::fromStdString(url));
    ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "127.0.0.1"; }));
    ASSERT_EQ(app.text("t-savepw"), "on");
    ASSERT_TRUE(app.click("f-save"));
    const QString said =
        "Saved “" + name + "” · Couldn't save the password in the system credential store: ";
    ASSERT_TRUE(app.wait_text("notice-text", [&](const QString& t) { return t.startsWith(said); }))
        << app.text("notice-text").toStdString();
    EXPECT_GT(app.text("notice-text").size(), said.size());
    EXPECT_TRUE(app.shot("no-credential-store"));
    app.key("ctrl+comma");
    ASSERT_TRUE(app.find("settings-view").has_value());
    ASSERT_TRUE(app.click("set-nav-3"));
    ASSERT_TRUE(app.wait_text("conn-count", [](const QString& t) { return t == "1 saved"; }))
        << app.text("conn-count").toStdString();
    EXPECT_TRUE(app.shot("no-credential-store-settings"));
    app.key("Escape");
    ASSERT_TRUE(eventually([&] { return !app.find("settings-view").has_value(); }));
    ASSERT_TRUE(app.double_click("conn-0"));
    ASSERT_TRUE(workspace_open_on(app, name)) << app.title().toStdString();
    EXPECT_FALSE(app.find("pw-input"));
    EXPECT_EQ(app.quit(), 0);
  }
  EXPECT_EQ(stored(config)["connections"].size(), 1u);
  {
    App app(config, out, "dark", no_bus);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.double_click("conn-0"));
    ASSERT_TRUE(app.wait_text("pw-input", [](const QString& t) { return t == "hidden:0"; }));
    EXPECT_EQ(app.quit(), 0);
  }
}

// The style sheets' icon files are kept in the user's cache folder, private
// to the user: a later start reuses them as they are, a start in the other
// theme adds its own colours beside them, and no start leaves a folder in
// the temporary folder. Icon folders that killed programs left there go at
// the next start; one of a program still running is kept.
TEST_F(WelcomeApp, StyleSheetIconsAreKeptAcrossRunsAndOldTemporaryFoldersGo) {
  const QString tmp = dir.filePath("tmp");
  const QString cache = dir.filePath("cache");
  QDir().mkpath(tmp);
  const QStringList env = {"TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache};
  const QString icons = cache + "/Quarn-rs/icons";
  const auto temporary_folders = [&] {
    return QDir(tmp).entryList({"quarn-icons-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  };
  const QDateTime old_time = QDateTime::currentDateTime().addDays(-3);
  // Every icon file, by name, with whether it is as the last look left it.
  const auto age_all = [&] {
    QStringList names = QDir(icons).entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : names) {
      QFile f(icons + "/" + n);
      EXPECT_TRUE(f.open(QIODevice::ReadWrite) &&
                  f.setFileTime(old_time, QFileDevice::FileModificationTime))
          << n.toStdString();
    }
    return names;
  };
  const auto untouched = [&](const QStringList& names) {
    for (const QString& n : names) {
      const QFileInfo info(icons + "/" + n);
      if (!info.exists() || info.lastModified().secsTo(old_time) != 0) return false;
    }
    return true;
  };
  // The folders of a program still running and of one that is gone.
  QProcess live;
  live.start("sleep", {"600"});
  ASSERT_TRUE(live.waitForStarted());
  QProcess gone;
  gone.start("true", QStringList{});
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 gone_pid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  const QString live_folder = tmp + QString("/quarn-icons-%1-abcdef").arg(live.processId());
  const QString gone_folder = tmp + QString("/quarn-icons-%1-ghijkl").arg(gone_pid);
  for (const QString& folder : {live_folder, gone_folder}) {
    QDir().mkpath(folder);
    QFile f(folder + "/icon-0.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  QStringList dark_files;
  {
    App first(config, out, "dark", env);
    ASSERT_TRUE(first.started());
    dark_files = QDir(icons).entryList(QDir::Files | QDir::Hidden);
    EXPECT_GE(dark_files.size(), 3) << "the check, arrow and drop-down icons";
    for (const QString& n : dark_files) {
      EXPECT_TRUE(n.startsWith("icon-") && n.endsWith(".png")) << n.toStdString();
      QImage read;
      EXPECT_TRUE(read.load(icons + "/" + n, "PNG")) << n.toStdString();
      EXPECT_EQ(read.size(), QSize(28, 28)) << n.toStdString();
    }
    EXPECT_EQ(QFileInfo(icons).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_FALSE(QDir(gone_folder).exists());
    EXPECT_TRUE(QFile::exists(live_folder + "/icon-0.png"));
    first.kill_now();
  }
  EXPECT_EQ(temporary_folders(), QStringList{QFileInfo(live_folder).fileName()});
  const QStringList aged = age_all();
  {
    App light(config, out, "light", env);
    ASSERT_TRUE(light.started());
    EXPECT_TRUE(untouched(aged)) << "the dark theme's files are reused as they are";
    EXPECT_GT(QDir(icons).entryList(QDir::Files | QDir::Hidden).size(), aged.size())
        << "the light theme's colours are files of their own";
    EXPECT_EQ(light.quit(), 0);
  }
  const QStringList both = age_all();
  {
    App dark_again(config, out, "dark", env);
    ASSERT_TRUE(dark_again.started());
    EXPECT_TRUE(untouched(both));
    EXPECT_EQ(QDir(icons).entryList(QDir::Files | QDir::Hidden), both);
    EXPECT_EQ(dark_again.quit(), 0);
  }
  EXPECT_EQ(temporary_folders(), QStringList{QFileInfo(live_folder).fileName()});
  live.kill();
  live.waitForFinished();
}

// Seeds a data folder with connections (and stored passwords), as a
// previous run of the program would have left it.
void seed(const QString& config, const std::vector<quarn::core::ConnectionConfig>& connections,
          const std::vector<std::string>& passwords = {}) {
  namespace core = quarn::core;
  QDir().mkpath(config + "/Quarn-rs");
  auto store = core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
  for (size_t i = 0; i < connections.size(); ++i) {
    ASSERT_TRUE(core::save_connection(*store, connections[i]));
    if (i < passwords.size()) {
      ASSERT_TRUE(core::platform::credential_write(core::kConnectionPasswordService,
                                                   connections[i].id, passwords[i]));
    }
  }
}

quarn::core::ConnectionConfig saved_connection(const std::string& name, const std::string& host,
                                               quarn::core::Driver driver) {
  quarn::core::ConnectionConfig c = quarn::core::new_connection_config();
  c.name = name;
  c.host = host;
  c.driver = driver;
  c.port = quarn::core::default_port(driver);
  c.user = "app";
  c.database = "shop";
  return c;
}

// Typed into the URL field key by key, as a person does, a URL of each
// driver fills the form as the parser reads it: the field keeps the focus and
// what was typed while the fields below follow, shows no password once it is
// left, and what is saved is what the parser prints.
TEST_F(WelcomeApp, ATypedUrlOfEachDriverFillsTheFieldsTheParserPrints) {
  struct Case {
    std::string url;
    std::string password;
  };
  const Case cases[] = {
      {"postgres://al%20ice:p%40ss%3Aw:rd@db.example:6543/sales%2F2026?sslmode=require",
       "p@ss:w:rd"},
      {"mysql://quarn:s3cret@127.0.0.1:3307/shop?ssl=true", "s3cret"},
      {"sqlserver://sa:Pa%24%24w0rd@db.example\\SQLEXPRESS:1444/warehouse?encrypt=true&"
       "trustServerCertificate=false",
       "Pa$$w0rd"},
  };
  App app(config, out);
  ASSERT_TRUE(app.started());
  size_t saved = 0;
  for (const auto& k : cases) {
    const auto probe = quarn::test::run_probe({"parse-url", k.url});
    ASSERT_EQ(probe.status, 0) << k.url;
    const auto want = probe.lines.at(0)["config"];
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "New connection"; }));
    ASSERT_TRUE(app.click("f-url"));
    app.type(QString::fromStdString(k.url), 20);
    const QString host = QString::fromStdString(want["host"].get<std::string>());
    ASSERT_TRUE(app.wait_text("f-host", [&](const QString& t) { return t == host; })) << k.url;
    // Every key went into the field, which still has the focus.
    EXPECT_EQ(app.text("f-url"), QString::fromStdString(k.url));
    EXPECT_EQ(app.focus(), "f-url");
    EXPECT_EQ(app.text("f-name"), QString::fromStdString(want["name"].get<std::string>()));
    EXPECT_EQ(app.text("f-port"), QString::number(want["port"].get<int>()));
    EXPECT_EQ(app.text("f-user"), QString::fromStdString(want["user"].get<std::string>()));
    EXPECT_EQ(app.text("f-database"), QString::fromStdString(want["database"].get<std::string>()));
    EXPECT_EQ(app.text("f-password"),
              QString("hidden:%1").arg(probe.lines.at(0)["password_length"].get<int>()));
    if (want["driver"] == "mssql") {
      EXPECT_EQ(app.text("f-instance"),
                QString::fromStdString(want["instance"].get<std::string>()));
    }
    if (want["driver"] == "postgres") {
      EXPECT_TRUE(app.shot("form-typed-url-dark"));
    }
    app.key("Tab");
    EXPECT_EQ(app.text("f-url"),
              QString::fromStdString(quarn::welcome::url_without_password(k.url)));
    ASSERT_TRUE(app.click("f-save"));
    ASSERT_TRUE(eventually([&] { return stored(config)["connections"].size() == saved + 1; }))
        << k.url;
    const auto got = stored(config)["connections"][saved++];
    for (const char* key : {"name", "driver", "host", "port", "user", "database", "tls", "instance",
                            "trust_cert", "ssl_mode"}) {
      EXPECT_EQ(got[key], want[key]) << k.url << " " << key;
    }
    EXPECT_EQ(stored_password(got["id"]), k.password) << k.url;
  }
  EXPECT_EQ(app.quit(), 0);
}

// A URL typed key by key, then a few keys typed into its middle, then at
// once a click into Name and a word: every key lands where it was typed.
// The URL field keeps its caret while the fields below follow it (also when
// the driver changes which fields there are), and the click into Name is
// not lost to the form being drawn anew.
TEST_F(WelcomeApp, TypingTheUrlThenNameAtOnceKeepsEveryKey) {
  struct Round {
    QString head;    // typed first
    QString tail;    // typed after the head
    QString middle;  // then typed between the two
  };
  const Round rounds[] = {
      {"postgres://app@db.one.example", "/shop", ":6543"},
      {"mysql://quarn@10.0.0.7", "/sales", ":3307"},
      {"sqlserver://sa@mssql.example\\SQLEXPRESS", "/warehouse", ":1444"},
      {"postgres://ops@db.two.example", "/audit", ":5433"},
      {"mysql://root@db.three.example", "/ledger", ":3310"},
  };
  for (const char* theme : {"dark", "light"}) {
    QTemporaryDir home;
    App app(home.filePath("config"), out, theme);
    ASSERT_TRUE(app.started()) << theme;
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "New connection"; }));
    int n = 0;
    QString last;
    for (const Round& r : rounds) {
      const QString word = QString("Typed%1").arg(++n);
      const QString url = r.head + r.middle + r.tail;
      const auto probe = quarn::test::run_probe({"parse-url", url.toStdString()});
      ASSERT_EQ(probe.status, 0) << url.toStdString();
      const auto want = probe.lines.at(0)["config"];
      const QString want_name = QString::fromStdString(want["name"].get<std::string>());
      ASSERT_TRUE(app.click("f-url"));
      app.key("ctrl+a");
      app.xdo({"type", "--delay", "12", r.head + r.tail});
      // Back over the tail, as a person goes back to add the port.
      app.xdo({"key", "--repeat", QString::number(r.tail.size()), "--delay", "12", "Left"});
      const auto name = app.find("f-name");
      ASSERT_TRUE(name) << theme;
      // The port into the middle, then Name and a word, with no pause.
      app.xdo({"type", "--delay", "12", r.middle});
      app.xdo(
          {"mousemove", QString::number(name->cx()), QString::number(name->cy()), "click", "1"});
      app.xdo({"key", "End"});
      app.xdo({"type", "--delay", "12", word});
      ASSERT_TRUE(app.wait_text("f-name", [&](const QString& t) { return t.endsWith(word); }))
          << theme << " " << url.toStdString();
      EXPECT_EQ(app.text("f-name"), want_name + word) << theme << " " << url.toStdString();
      last = want_name + word;
      EXPECT_EQ(app.focus(), "f-name") << theme << " " << url.toStdString();
      EXPECT_EQ(app.text("f-url"), url) << theme;
      EXPECT_EQ(app.text("f-host"), QString::fromStdString(want["host"].get<std::string>()));
      EXPECT_EQ(app.text("f-port"), QString::number(want["port"].get<int>())) << theme;
      EXPECT_EQ(app.text("f-user"), QString::fromStdString(want["user"].get<std::string>()));
      EXPECT_EQ(app.text("f-database"),
                QString::fromStdString(want["database"].get<std::string>()));
      // The fields of the driver show, and only those.
      const bool mssql = want["driver"] == "mssql";
      EXPECT_EQ(app.find("f-instance").has_value(), mssql) << url.toStdString();
      if (mssql) {
        EXPECT_EQ(app.text("f-instance"),
                  QString::fromStdString(want["instance"].get<std::string>()));
      }
      EXPECT_EQ(app.find("ssl-prefer").has_value(), want["driver"] == "postgres")
          << url.toStdString();
      EXPECT_EQ(app.find("t-tls").has_value(), want["driver"] != "postgres") << url.toStdString();
      EXPECT_EQ(app.find("t-trust").has_value(), mssql) << url.toStdString();
      if (n == 3) {
        EXPECT_TRUE(app.shot(QString("form-url-then-name-%1").arg(theme)));
      }
    }
    // Saved, the form is what was typed.
    ASSERT_TRUE(app.click("f-save"));
    const QString cfg = home.filePath("config");
    ASSERT_TRUE(eventually([&] { return stored(cfg)["connections"].size() == 1; }));
    const auto got = stored(cfg)["connections"][0];
    EXPECT_EQ(QString::fromStdString(got["name"].get<std::string>()), last);
    EXPECT_EQ(got["port"], 3310);
    EXPECT_EQ(app.quit(), 0);
  }
}

// A URL without a password, pasted after one with a password, leaves the
// password field empty: nothing of the first server's is saved for the
// second. A saved connection keeps its stored password only while the URL
// names its own server settings.
TEST_F(WelcomeApp, APastedUrlWithoutAPasswordKeepsNoPasswordOfAnotherServer) {
  seed(config, {saved_connection("Shop", "db.shop", quarn::core::Driver::Postgres)}, {"kept-pw"});
  App app(config, out);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.click("conn-new"));
  ASSERT_TRUE(app.click("f-url"));
  app.paste("postgres://app:first-secret@db.one:5432/shop");
  ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "db.one"; }));
  EXPECT_EQ(app.text("f-password"), "hidden:12");
  app.key("ctrl+a");
  app.paste("postgres://app@db.two:5432/shop");
  ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "db.two"; }));
  EXPECT_EQ(app.text("f-password"), "hidden:0");
  ASSERT_TRUE(app.click("f-save"));
  ASSERT_TRUE(eventually([&] { return stored(config)["connections"].size() == 2; }));
  EXPECT_FALSE(stored_password(stored(config)["connections"][1]["id"]).has_value());

  ASSERT_TRUE(app.click("conn-0"));
  ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Shop"; }));
  EXPECT_EQ(app.text("f-password"), "hidden:7");
  ASSERT_TRUE(app.click("f-url"));
  app.paste("postgres://app@db.shop:5432/shop");
  EXPECT_EQ(app.text("f-password"), "hidden:7");
  app.key("ctrl+a");
  app.paste("postgres://app@db.elsewhere:5432/shop");
  ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "db.elsewhere"; }));
  EXPECT_EQ(app.text("f-password"), "hidden:0");
  EXPECT_EQ(app.quit(), 0);
}

// Once a save showed what is wrong, the messages follow the fields as they
// change: a paste that fills Host takes "Host can't be empty" away, a port
// typed wrong shows its message and loses it when it is put right.
TEST_F(WelcomeApp, ValidationMessagesFollowTheFieldsAsTheyChange) {
  App app(config, out);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.click("conn-new"));
  ASSERT_TRUE(app.click("f-host"));
  app.key("ctrl+a");
  app.key("BackSpace");
  ASSERT_TRUE(app.click("f-save"));
  ASSERT_TRUE(
      app.wait_text("f-err-host", [](const QString& t) { return t == "Host can't be empty"; }));
  ASSERT_TRUE(app.click("f-url"));
  app.paste("mysql://app@db.example:3306/shop");
  ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "db.example"; }));
  EXPECT_FALSE(app.find("f-err-host"));
  ASSERT_TRUE(app.click("f-port"));
  app.key("End");
  app.type("x");
  ASSERT_TRUE(app.wait_text(
      "f-err-port", [](const QString& t) { return t == "Port must be a number from 1 to 65535"; }));
  EXPECT_EQ(app.focus(), "f-port");
  app.key("BackSpace");
  ASSERT_TRUE(eventually([&] { return !app.find("f-err-port"); }));
  EXPECT_EQ(app.text("f-port"), "3306");
  EXPECT_TRUE(stored(config)["connections"].empty());
  EXPECT_EQ(app.quit(), 0);
}

// "Saved …" floats over the top of the page: no field moves when it comes,
// so the next click lands where it aims; it goes at the next edit, and by
// itself after a while.
TEST_F(WelcomeApp, TheSavedNoticeMovesNoFieldAndGoes) {
  for (const char* theme : {"dark", "light"}) {
    QTemporaryDir home;
    const QString cfg = home.filePath("config");
    App app(cfg, out, theme);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.click("f-url"));
    app.paste("postgres://app@db.example:5432/shop");
    ASSERT_TRUE(app.wait_text("f-host", [](const QString& t) { return t == "db.example"; }));
    const auto before = app.widgets();
    ASSERT_TRUE(app.click("f-save"));
    ASSERT_TRUE(app.wait_text("notice-text",
                              [](const QString& t) { return t == "Saved “app@db.example:5432”"; }));
    EXPECT_TRUE(app.shot(QString("form-saved-notice-%1").arg(theme)));
    const auto after = app.widgets();
    for (const char* name : {"f-title", "f-url", "f-name", "f-host", "f-port", "f-save"}) {
      ASSERT_TRUE(before.count(name) && after.count(name)) << name;
      EXPECT_EQ(after.at(name).y, before.at(name).y) << name;
      EXPECT_EQ(after.at(name).x, before.at(name).x) << name;
    }
    // Nothing of the form is under it.
    const Widget notice = after.at("notice");
    EXPECT_LE(notice.y + notice.h, after.at("f-title").y) << theme;
    // The next click goes into Host, and the edit sends the notice away.
    ASSERT_TRUE(app.click("f-host"));
    app.key("ctrl+a");
    app.type("db.changed");
    EXPECT_EQ(app.text("f-host"), "db.changed");
    ASSERT_TRUE(eventually([&] { return !app.find("notice"); }));
    ASSERT_TRUE(app.click("f-save"));
    ASSERT_TRUE(
        app.wait_text("notice-text", [](const QString& t) { return t.startsWith("Saved"); }));
    EXPECT_TRUE(eventually([&] { return !app.find("notice"); }));
    EXPECT_EQ(stored(cfg)["connections"][0]["host"], "db.changed");
    EXPECT_EQ(app.quit(), 0);
  }
}

// The rows of the list the window highlights: a row is highlighted when
// the middle of its top strip differs from the list's own background.
std::set<QString> highlighted(App& app, const QString& picture, const std::vector<QString>& rows) {
  app.xdo({"mousemove", "1", "1"});
  QThread::msleep(200);
  const auto all = app.widgets();
  if (!app.shot(picture) || !all.count("quarn-main-window")) return {QString("<no picture>")};
  const QImage img(artefacts_dir() + "/" + picture + ".png");
  const Widget win = all.at("quarn-main-window");
  int bottom = 0;
  for (const auto& r : rows) {
    if (all.count(r)) bottom = std::max(bottom, all.at(r).y + all.at(r).h);
  }
  const Widget first = all.at(rows.front());
  const QColor background = img.pixelColor(first.cx() - win.x, bottom + 20 - win.y);
  std::set<QString> out;
  for (const auto& r : rows) {
    if (!all.count(r)) continue;
    const Widget w = all.at(r);
    if (img.pixelColor(w.cx() - win.x, w.y + 5 - win.y) != background) out.insert(r);
  }
  return out;
}

// Whatever opens a connection in the form (a click, Edit… from a row's
// menu, Duplicate, the arrows while the form is shown, New Connection…),
// the list highlights that connection and no other.
TEST_F(WelcomeApp, TheListHighlightsTheConnectionTheFormEdits) {
  using quarn::core::Driver;
  seed(config, {saved_connection("Alpha", "db.alpha", Driver::MySQL),
                saved_connection("Bravo", "db.bravo", Driver::Postgres),
                saved_connection("Charlie", "db.charlie", Driver::SqlServer)});
  for (const char* theme : {"dark", "light"}) {
    App app(config, out, theme);
    ASSERT_TRUE(app.started());
    const std::vector<QString> rows = {"conn-0", "conn-1", "conn-2", "conn-3"};
    const QString shot = QString("list-follows-form-%1").arg(theme);
    ASSERT_TRUE(app.click("conn-0"));
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Alpha"; }));
    EXPECT_EQ(highlighted(app, shot, rows), std::set<QString>{"conn-0"});
    // Edit… on another row.
    auto charlie = app.find("conn-2");
    ASSERT_TRUE(charlie);
    app.click_at(charlie->cx(), charlie->cy(), 3);
    ASSERT_TRUE(eventually([&] { return app.entry("Edit…").has_value(); }));
    const Widget edit = *app.entry("Edit…");
    app.click_at(edit.cx(), edit.cy());
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Charlie"; }));
    EXPECT_EQ(highlighted(app, shot, rows), std::set<QString>{"conn-2"});
    // Its duplicate, a new row.
    ASSERT_TRUE(app.click("h-dup"));
    ASSERT_TRUE(eventually([&] { return app.find("conn-3").has_value(); }));
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t != "Charlie"; }));
    EXPECT_EQ(app.text("conn-3"), app.text("f-name"));
    EXPECT_EQ(highlighted(app, shot, rows), std::set<QString>{"conn-3"});
    // The arrows walk the list, and the form goes along.
    ASSERT_TRUE(app.click("conn-0"));
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Alpha"; }));
    app.key("Down");
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Bravo"; }));
    EXPECT_EQ(highlighted(app, shot, rows), std::set<QString>{"conn-1"});
    // A new connection is none of them.
    ASSERT_TRUE(app.click("conn-new"));
    ASSERT_TRUE(app.wait_text("f-title", [](const QString& t) { return t == "New connection"; }));
    EXPECT_EQ(highlighted(app, "list-new-connection-" + QString(theme), rows), std::set<QString>{});
    ASSERT_TRUE(app.click("conn-2"));
    ASSERT_TRUE(app.wait_text("f-name", [](const QString& t) { return t == "Charlie"; }));
    EXPECT_EQ(highlighted(app, shot, rows), std::set<QString>{"conn-2"});
    EXPECT_EQ(app.quit(), 0);
    // The copy goes, so that the light run starts from the same three.
    auto store =
        quarn::core::load_store_file((config + "/Quarn-rs/connections.json").toStdString());
    const auto cs = quarn::core::list_connections(*store);
    ASSERT_EQ(cs.size(), 4u);
    ASSERT_TRUE(quarn::core::delete_connection(*store, {cs[3].id}));
  }
}

}  // namespace
