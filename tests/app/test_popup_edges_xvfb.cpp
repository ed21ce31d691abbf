// The edges of what floats over the window, as the screen shows them under
// Xvfb: a toast sits below the caption bar, clear of its search chip and
// window buttons; a grid's context menu and the editor's completion popup
// stand out from the white grid and editor of a light theme. Pictures are
// kept as artefacts.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "test_schema_menu_support.h"
#include "xvfb_app.h"

namespace {

class PopupEdgesXvfb : public quarn_test::XvfbApp, public testing::WithParamInterface<const char*> {
 protected:
  // The box of widget `name` in a dump kept as `file`.
  QRect box(const QString& file, const QString& name) const {
    for (const QString& line : read(file).split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() >= 5 && f[0] == name) {
        return {f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()};
      }
    }
    return {};
  }
  QString text(const QString& file, const QString& name) const {
    for (const QString& line : read(file).split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() >= 7 && f[0] == name) return f.mid(6).join('\t');
    }
    return {};
  }
};

// The WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A toast, here the note that backups need MySQL, lands under the caption
// bar and leaves its controls free.
TEST_P(PopupEdgesXvfb, AToastSitsBelowTheCaptionBar) {
  const std::string url = quarn_test::env_or_empty("QUARN_TEST_PG_URL");
  ASSERT_FALSE(url.empty()) << "QUARN_TEST_PG_URL is not set";
  const QString script = R"SH(
start
win 'Quarn — Toast' || { kill $pid; exit 90; }
wait_widget rail-backup || { kill $pid; exit 91; }
click_widget rail-backup
wait_widget kit-toast || { kill $pid; exit 92; }
widgets; cp "$P/widgets" "$T/toast"
shot "toast-$SHOT_THEME"
quit
)SH";
  const char* theme = GetParam();
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(url), "QUARN_DEV_NAME=Toast",
                         QString("QUARN_DEV_THEME=") + theme, QString("SHOT_THEME=") + theme}),
            0)
      << why();
  const QRect toast = box("toast", "kit-toast");
  const QRect caption = box("toast", "caption-bar");
  ASSERT_FALSE(toast.isEmpty()) << read("toast").toStdString();
  ASSERT_FALSE(caption.isEmpty());
  EXPECT_GT(toast.top(), caption.bottom());
  for (const char* control :
       {"search-btn", "theme", "window-minimize", "window-maximize", "window-close"}) {
    const QRect c = box("toast", control);
    ASSERT_FALSE(c.isEmpty()) << control;
    EXPECT_FALSE(toast.intersects(c)) << control;
  }
  // Its whole text, wrapped rather than cut short.
  EXPECT_EQ(text("toast", "kit-toast"),
            "Backup & restore run through MySQL Shell: MySQL only for now (PostgreSQL isn't "
            "supported yet).");
  EXPECT_GT(toast.height(), 40);
}

INSTANTIATE_TEST_SUITE_P(Themes, PopupEdgesXvfb, testing::Values("dark", "light"));

using EdgesLightXvfb = PopupEdgesXvfb;

// In a light theme a grid cell's menu and the completion popup have an edge
// that shows against the white grid and editor around them.
TEST_F(EdgesLightXvfb, MenuAndCompletionEdgesShowOnWhite) {
  quarn_test::ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id integer PRIMARY KEY, total integer)");
  db.run("INSERT INTO orders SELECT g, g * 10 FROM generate_series(1, 40) g");
  const QString script = R"SH(
start
win 'Quarn — Edges' || { kill $pid; exit 90; }
wait_widget data-grid || { kill $pid; exit 91; }
sleep 0.5
line=$(widget data-grid); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 80)) $((y + 43 + 26 * 2)) click 3
for i in $(seq 1 100); do widgets; grep -q "^@entry	" "$P/widgets" && break; sleep 0.1; done
sleep 0.3
widgets; cp "$P/widgets" "$T/menu"
"$QUARN_X11_SHOT" "$T/menu.png"; shot "grid-menu-light"
xdotool key Escape
sleep 0.3
click_widget query-editor
xdotool key ctrl+End
xdotool type --delay 30 ' WHERE tot'
for i in $(seq 1 100); do widgets; grep -q "^completion-popup	.*	total" "$P/widgets" && break; sleep 0.1; done
xdotool mousemove 2 2
sleep 0.3
widgets; cp "$P/widgets" "$T/popup"
"$QUARN_X11_SHOT" "$T/popup.png"; shot "completion-popup-light"
xdotool key Escape
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromStdString(db.url_text()),
                         "QUARN_DEV_NAME=Edges", "QUARN_DEV_TABS_KEY=edges-light",
                         "QUARN_DEV_SQL=SELECT id, total FROM orders", "QUARN_DEV_THEME=light"}),
            0)
      << why();
  const QRect menu = box("menu", "grid_menu");
  const QRect popup = box("popup", "completion-popup");
  ASSERT_FALSE(menu.isEmpty()) << read("menu").toStdString();
  ASSERT_FALSE(popup.isEmpty()) << read("popup").toStdString();
  // The rows: the column first, with its type.
  const QStringList rows = text("popup", "completion-popup").split('|');
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows[0], "total   integer") << rows.join('|').toStdString();
  // The edge against what is just outside it, left and right: for the menu
  // two rows of the grid below the clicked (and selected) one, for the
  // popup the editor's line under the caret. The menu's edge shows against
  // its own face too; the popup's first row is selected, its face blue.
  const struct {
    const char* what;
    QString picture;
    QRect box;
    int y;
    bool inside;
  } cases[] = {{"menu", "menu.png", menu, menu.top() + 52, true},
               {"popup", "popup.png", popup, popup.top() + 6, false}};
  for (const auto& k : cases) {
    const QImage img(dir_.filePath(k.picture));
    ASSERT_FALSE(img.isNull()) << k.what;
    for (const auto& [edge, out, in] :
         {std::tuple{k.box.left(), k.box.left() - 3, k.box.left() + 3},
          std::tuple{k.box.right(), k.box.right() + 3, k.box.right() - 3}}) {
      const QColor e = img.pixelColor(edge, k.y);
      EXPECT_GE(contrast(e, img.pixelColor(out, k.y)), 1.4)
          << k.what << " edge " << e.name().toStdString() << " against "
          << img.pixelColor(out, k.y).name().toStdString();
      if (k.inside) {
        EXPECT_GE(contrast(e, img.pixelColor(in, k.y)), 1.4)
            << k.what << " edge " << e.name().toStdString() << " inside "
            << img.pixelColor(in, k.y).name().toStdString();
      }
    }
  }
}

}  // namespace
