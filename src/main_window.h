// The main window: for now an empty frame with the start-up sizes and timing.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <string>

namespace quarn {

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

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Sets the initial bounds: centred on the primary screen, or at the origin
  // when there is none.
  void place_on_screen();

  bool first_frame_logged() const { return first_frame_logged_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The first frame is measured from here, where the workspace will be built.
  std::chrono::steady_clock::time_point created_at_;
  bool first_frame_logged_ = false;
};

}  // namespace quarn
