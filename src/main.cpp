// The process entry: the headless backup switch, or the window.
#include <QApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "core/backup/headless.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/store.h"
#include "src/kit/icons.h"
#include "src/kit/ui_task.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/theme/fonts.h"

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Qt aborts with a long plugin message when it finds no display; say it plainly
// first. An explicit platform such as offscreen needs none.
bool display_missing() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool needs_display = platform == nullptr || *platform == '\0' ||
                             std::strncmp(platform, "xcb", 3) == 0 ||
                             std::strncmp(platform, "wayland", 7) == 0;
  return needs_display && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY");
}

// Qt tries X11 first; a Wayland session without X11 needs the Wayland plugin asked for.
void prefer_wayland_without_x11() {
  if (!env_set("QT_QPA_PLATFORM") && !env_set("DISPLAY") && env_set("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "wayland", 1);
  }
}

#if defined(__ELF__)
// The program's own start: the dynamic loader runs the executable's
// pre-initialisers once it has mapped the libraries, before any of their
// constructors. The process may be far older: a script that built the
// program and then `exec`s it is the same process.
std::chrono::steady_clock::time_point g_program_start;

// Runs before the sanitizers may have set up, so it is not instrumented.
__attribute__((no_sanitize("address", "undefined"))) void mark_program_start(int, char**, char**) {
  g_program_start = std::chrono::steady_clock::now();
}

[[gnu::used,
  gnu::section(".preinit_array")]] void (*mark_program_start_entry)(int, char**,
                                                                    char**) = mark_program_start;

std::chrono::steady_clock::time_point program_start() {
  return g_program_start != std::chrono::steady_clock::time_point{}
             ? g_program_start
             : std::chrono::steady_clock::now();
}
#else
// A process there is created with its program: its creation time is the start.
std::chrono::steady_clock::time_point program_start() {
  return quarn::core::platform::process_started_at().value_or(std::chrono::steady_clock::now());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  quarn::core::install_tls_crypto_provider();
  // Exactly the switch, as the first argument: no window, no UI framework.
  if (argc >= 2 && std::strcmp(argv[1], "--backup-run-due") == 0) {
    return quarn::core::run_due_backups();
  }
  const auto started_at = program_start();
  if (display_missing()) {
    std::fputs("Quarn needs a graphical display (set DISPLAY or WAYLAND_DISPLAY).\n", stderr);
    return 1;
  }
  prefer_wayland_without_x11();
  // The saved connections are read while the framework starts, so that the
  // manager's first frame shows them.
  quarn::core::read_connection_store_ahead();
  std::thread fonts = quarn::theme::read_font_configuration();
  QApplication app(argc, argv);
  // Beside the start: it only reads the temporary folder, and this run's
  // own folder is never among those it removes.
  std::thread sweep([] { quarn::kit::remove_stale_icon_folders(); });
  // The accessibility bridge waits for a session bus connection when the
  // event loop starts: made here, beside the window's making, it is there
  // by then.
  std::thread bus([] { (void)QDBusConnection::sessionBus(); });
  // The window's first text waits for the font configuration, so that it is
  // read once.
  if (fonts.joinable()) fonts.join();
  std::unique_ptr<quarn::MainWindow> window = quarn::app::run_app(started_at);
  app.exec();
  sweep.join();
  bus.join();
  window.reset();
  quarn::kit::close_ui_gate();
  // The saves asked for before the window closed reach their files first,
  // however long a large document takes.
  quarn::core::wait_for_document_writes();
  // Work still running now would meet static objects as they are destroyed:
  // give it a moment, and leave without the static destructors if it goes on.
  // Reads for the window are not waited for: nobody is left to use them.
  if (quarn::core::db_runtime().wait_settled(std::chrono::seconds(3)) !=
      quarn::core::Runtime::Settled::Idle) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
