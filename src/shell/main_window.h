// The main window: the kit's application menu bar over the workspace, with
// the start-up sizes and the timing lines.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

namespace app {
class Workspace;
}
namespace kit {
class AppMenuBar;
}

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 600;

// Milliseconds from `since` to `now`, rounded to the nearest whole number with
// an exact half going to the even neighbour; zero when `now` is earlier.
long long elapsed_ms(std::chrono::steady_clock::time_point since,
                     std::chrono::steady_clock::time_point now);

// "<prefix><ms> ms\n", the form of the timing lines on standard error.
std::string timing_line(const char* prefix, std::chrono::steady_clock::time_point since);

// When the program began, which the timing lines count from; unset until the
// program's entry has said so (a test's own windows count from their
// workspace).
void set_program_started_at(std::chrono::steady_clock::time_point at);
std::optional<std::chrono::steady_clock::time_point> program_started_at();

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Sets the initial bounds: centred on the primary screen, or at the origin
  // when there is none.
  void place_on_screen();

  app::Workspace* workspace() const { return workspace_; }
  kit::AppMenuBar* app_menu_bar() const { return menu_bar_; }
  // The workspace writes the first-frame line when it first draws.
  bool first_frame_logged() const;

 protected:
  // Closing while grids hold staged edits asks first.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The window has no system caption: thin grips along its edges resize it.
  void place_grips();
  std::vector<QWidget*> grips_;
  app::Workspace* workspace_;
  kit::AppMenuBar* menu_bar_;
};

}  // namespace quarn
