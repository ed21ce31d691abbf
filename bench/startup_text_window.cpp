// A reference for the start-up benchmark, not a goal: the least window that
// looks like the program's first frame. The program's theme, palette, style
// sheet and fonts, set up as the program does (the font configuration read
// beside the application object), and six labels in the sizes and the two
// font families that frame shows, in a frameless window of the program's size.
// It says "first frame" on standard error once its first paint is done, as
// the bare window does, and then waits to be ended. The program can start no
// faster than this without drawing less text or a lighter look.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <thread>

#include "core/store.h"
#include "src/kit/theme.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "startup_window.h"

using namespace quarn;

int main(int argc, char** argv) {
  std::thread fonts = theme::read_font_configuration();
  QApplication app(argc, argv);
  if (fonts.joinable()) fonts.join();
  kit::init_kit();
  theme::install_ui(theme::startup_ui(theme::load_ui_settings(core::app_data_dir()), nullptr,
                                      theme::system_appearance_is_dark, theme::choose_mono_font()));
  theme::sync_component_theme();

  bench::FirstFrameWindow w;
  w.setWindowFlag(Qt::FramelessWindowHint);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  struct Text {
    const char* text;
    int px;
    QFont::Weight weight;
    bool kit_font;
  };
  const Text texts[] = {{"Connections", 16, QFont::DemiBold, false},
                        {"Overview", 20, QFont::DemiBold, false},
                        {"0 saved connections", 13, QFont::Normal, false},
                        {"New Connection...", 13, QFont::Medium, true},
                        {"Search name, host, user, group...", 13, QFont::Normal, true},
                        {"Not connected", 12, QFont::Normal, true}};
  for (const Text& t : texts) {
    auto* label = new QLabel(t.text);
    QFont f = t.kit_font ? kit::ui_font(t.px, t.weight) : label->font();
    f.setPixelSize(t.px);
    f.setWeight(t.weight);
    label->setFont(f);
    column->addWidget(label);
  }
  column->addStretch(1);
  w.setCentralWidget(body);
  w.resize(1440, 900);
  w.show();
  return app.exec();
}
