// A window that shows only the connection manager, for the Xvfb checks.
// Stands in for the workspace: a connect request is opened with the session
// front and the outcome is reported back to the manager, and every step is
// written as one line to $QUARN_HOST_OUT/events. F12 saves a picture of the
// window into $QUARN_HOST_OUT (shot-N.png); Ctrl+Q quits. The checks read its
// widgets through the tests' widget probe (tools/widget_probe.cpp).
#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "core/runtime.h"
#include "core/session/session.h"
#include "core/store.h"
#include "src/kit/theme.h"
#include "src/kit/ui_task.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/welcome/welcome.h"

namespace {

// Hosts the connection manager alone and answers its connect requests by opening a session in the
// background. A request is logged, marked as connecting and run through spawn_blocking(); its
// outcome comes back as one tab-separated string, from which both the log line and the manager's
// mark are made. The session is closed as soon as its server version is read. Without an output
// directory log_event() writes nothing.
void log_event(const QString& line) {
  const QString dir = qEnvironmentVariable("QUARN_HOST_OUT");
  if (dir.isEmpty()) return;
  QFile f(dir + "/events");
  if (f.open(QIODevice::Append)) f.write((line + "\n").toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  quarn::core::install_tls_crypto_provider();
  QApplication app(argc, argv);
  using namespace quarn;
  kit::init_kit();
  const auto dir = core::app_data_dir();
  theme::install_ui(theme::startup_ui(theme::load_ui_settings(dir), std::getenv("QUARN_DEV_THEME"),
                                      theme::system_appearance_is_dark, theme::choose_mono_font()));
  theme::sync_component_theme();

  auto store = core::load_connection_store();
  QWidget window;
  window.setWindowTitle("Quarn Welcome");
  window.resize(1280, 820);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* welcome = new welcome::Welcome(store, &window);
  layout->addWidget(welcome);

  // Lives in main() so that the handle outlasts the handler that sets it. There is one slot: a
  // further request replaces the handle held here.
  kit::UiTask connecting;
  QObject::connect(
      welcome, &welcome::Welcome::connect_requested, welcome,
      [&connecting, welcome](const welcome::ConnectRequest& r) {
        // The log tells only whether a password was given, not what it is.
        log_event("request\t" + QString::fromStdString(r.config.name) + "\tpassword " +
                  (r.password.empty() ? "empty" : "given"));
        welcome->mark_connecting(r.config.id);
        // The request is captured by copy, because the reference may end with the signal while the
        // task still runs.
        auto task = core::db_runtime().spawn_blocking([r] {
          auto opened = core::session::connect_and_read_server_info(r.config, r.password);
          if (!opened) return std::string("failed\t") + opened.error().text;
          const std::string version = (*opened)->server_version;
          core::session::close_session(**opened);
          return "connected\t" + version;
        });
        const std::string id = r.config.id;
        const QString name = QString::fromStdString(r.config.name);
        connecting = kit::deliver_to(welcome, task, [welcome, id, name](const auto& done) {
          // A failure arrives in two ways, as an error of the task itself or as a "failed" string
          // it returned; both get the same form here.
          const std::string out = done.error() ? "failed\t" + done.error_message() : done.get();
          // Puts the connection's name after the first word: "failed", tab, "refused" for a
          // connection named "local" is logged as "failed", tab, "local", tab, "refused".
          log_event(QString::fromStdString(out).replace("\t", "\t" + name + "\t"));
          // rfind() from position 0 is a test for the prefix. In the other case the manager gets
          // what follows the first tab.
          if (out.rfind("connected", 0) == 0) {
            welcome->mark_connected(id);
          } else {
            welcome->mark_failed(id, out.substr(out.find('\t') + 1));
          }
        });
      });

  int shots = 0;
  auto* shot = new QShortcut(QKeySequence(Qt::Key_F12), &window);
  shot->setContext(Qt::ApplicationShortcut);
  QObject::connect(shot, &QShortcut::activated, &window, [&window, &shots] {
    const QString dir = qEnvironmentVariable("QUARN_HOST_OUT");
    // Counts up from shot-0.png within one run; a new run starts at 0 again.
    const QString path = dir + "/shot-" + QString::number(shots++) + ".png";
    window.grab().save(path);
    // Logged after save() has returned, so a reader can wait for this line before opening the
    // picture.
    log_event("shot\t" + path);
  });
  auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), &window);
  quit->setContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QShortcut::activated, &app, &QApplication::quit);

  if (qEnvironmentVariable("QUARN_HOST_FORM") == "1") welcome->open_connection_form(std::nullopt);
  window.show();
  window.activateWindow();
  // Written before the event loop starts, so it marks the end of the set-up and not the first
  // paint.
  log_event("ready");
  const int rc = app.exec();
  return rc;
}
