// The shared widgets and the kit's controls, offscreen; and a picture of
// them in both product themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "src/kit/editor.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/kit/theme.h"
#include "src/shell/frame_widgets.h"
#include "src/theme/apply.h"
#include "src/theme/colour.h"
#include "src/theme/kit_map.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome_widgets.h"

namespace {

using namespace quarn;
using namespace quarn::widgets;
using theme::PaletteToken;

class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    kit::init_kit();
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "JetBrains Mono"));
    theme::sync_component_theme();
  }
  // Builders made without a parent are top-level widgets: drop them.
  void TearDown() override {
    std::vector<QPointer<QWidget>> roots;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->parent() == nullptr) roots.emplace_back(w);
    }
    for (auto& w : roots) delete w.data();
  }
  static void hover_over(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(Widgets, ButtonSizesFollowTheirPaddingAndGap) {
  EXPECT_EQ(icon_button("insp-copy", "icons/copy.svg")->sizeHint(), QSize(30, 30));
  EXPECT_EQ(icon_button("x", "icons/database.svg")->style().icon_px, 15);
  EXPECT_EQ(icon_text_button("a", "icons/plus.svg", "", PaletteToken::Accent)->sizeHint(),
            QSize(36, 30));
  EXPECT_EQ(primary_button("m-ok", "", theme::Hsla{0, 0, 1, 1}, PaletteToken::Accent)->sizeHint(),
            QSize(24, 30));
  EXPECT_EQ(text_button("m-cancel", "")->sizeHint(), QSize(24, 30));
  auto* long_button = text_button("b", "A rather long label that widens the button");
  EXPECT_EQ(long_button->sizeHint().height(), 30);
  EXPECT_GT(long_button->sizeHint().width(), 200);
  EXPECT_EQ(pill("prod", PaletteToken::Danger)->sizeHint().height(), 16);
  EXPECT_EQ(key_hint("Ctrl+T")->sizeHint().height(), 18);
  EXPECT_EQ(icon_button("insp-copy", "icons/copy.svg")->objectName(), "insp-copy");
  EXPECT_EQ(element_id("s", 3), "s-3");
}

// The measured size is kept between asks; every change that moves it is
// seen: the label, its size, weight and case, and the icon's size and gap.
TEST_F(Widgets, AnElementsSizeFollowsEveryChangeOfWhatItShows) {
  auto* b = icon_text_button("grow", "icons/plus.svg", "Short", PaletteToken::Accent);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool wider;
  };
  const std::vector<Step> steps = {
      {"longer label", [&] { b->set_label("A label a good deal longer"); }, true},
      {"larger text", [&] { b->style().text_px = 20; }, true},
      {"bolder text", [&] { b->style().weight = 700; }, true},
      {"upper case", [&] { b->style().uppercase = true; }, true},
      {"bigger icon", [&] { b->style().icon_px = 40; }, true},
      {"wider gap", [&] { b->style().gap = 30; }, true},
      {"shorter label", [&] { b->set_label("S"); }, false},
  };
  for (const Step& step : steps) {
    const int before = b->sizeHint().width();
    step.change();
    const int after = b->sizeHint().width();
    if (step.wider) {
      EXPECT_GT(after, before) << step.what;
    } else {
      EXPECT_LT(after, before) << step.what;
    }
  }
  // What was measured is what a new element of the same look measures.
  auto* fresh = icon_text_button("fresh", "icons/plus.svg", "S", PaletteToken::Accent);
  fresh->style() = b->style();
  EXPECT_EQ(fresh->sizeHint(), b->sizeHint());
}

// The icon files the style sheets name are PNGs any reader takes, with the
// icon's own pixels, small ones and one past a single stored block alike.
TEST_F(Widgets, StyleSheetIconFilesHoldTheIconsPixels) {
  struct Case {
    const char* asset;
    QColor color;
    int px;
  };
  for (const Case& c : {Case{"icons/check.svg", QColor(250, 250, 250), 14},
                        Case{"icons/chevron-down.svg", QColor(120, 130, 140, 200), 14},
                        Case{"icons/database.svg", QColor(10, 200, 90), 120}}) {
    const QString path = kit::icon_file(c.asset, c.color, c.px);
    EXPECT_EQ(kit::icon_file(c.asset, c.color, c.px), path) << c.asset;
    QImage read;
    ASSERT_TRUE(read.load(path, "PNG")) << c.asset << " " << path.toStdString();
    const QImage want = kit::icon_pixmap(c.asset, c.color, c.px, 2.0)
                            .toImage()
                            .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(read.size(), QSize(2 * c.px, 2 * c.px)) << c.asset;
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGBA8888), want) << c.asset;
  }
}

// An icon read ahead on the pool's thread draws exactly as the SVG in its
// colour does, whether its first paint comes before the reading is over or
// after; a read ahead asked for off the window's thread is left alone.
TEST_F(Widgets, IconsReadAheadDrawAsTheirSvg) {
  const auto svg_drawn = [](const QString& asset, const QColor& c, int px) {
    QFile f(":/" + asset);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << asset.toStdString();
    QByteArray svg = f.readAll();
    svg.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, px, px));
    }
    return pm.toImage().convertToFormat(QImage::Format_RGBA8888);
  };
  const QString assets[] = {"icons/database.svg", "icons/search.svg", "icons/settings.svg",
                            "icons/folder-open.svg", "icons/check.svg"};
  // Colours no other test draws in, so that nothing was parsed before.
  const QColor soon(17, 101, 203), later(203, 17, 101), elsewhere(99, 3, 250);
  for (const QString& a : assets) kit::read_icon_ahead(a, soon);
  for (const QString& a : assets) kit::read_icon_ahead(a, soon);  // asked twice
  for (const QString& a : assets) kit::read_icon_ahead(a, later);
  std::thread([&] { kit::read_icon_ahead(assets[0], elsewhere); }).join();
  for (const QString& a : assets) {
    EXPECT_EQ(kit::icon_pixmap(a, soon, 18, 1.0).toImage().convertToFormat(QImage::Format_RGBA8888),
              svg_drawn(a, soon, 18))
        << a.toStdString();
  }
  QThreadPool::globalInstance()->waitForDone();
  for (const QString& a : assets) {
    EXPECT_EQ(
        kit::icon_pixmap(a, later, 18, 1.0).toImage().convertToFormat(QImage::Format_RGBA8888),
        svg_drawn(a, later, 18))
        << a.toStdString();
  }
  EXPECT_EQ(kit::icon_pixmap(assets[0], elsewhere, 18, 1.0)
                .toImage()
                .convertToFormat(QImage::Format_RGBA8888),
            svg_drawn(assets[0], elsewhere, 18));
}

// An icon read ahead at its size is drawn there once, off the window's
// thread: a paint at that size on whole pixels copies those pixels over what
// is below, the same to a level of a channel as drawing the SVG there; at
// half a pixel, at another size or through a scale, the SVG is drawn.
TEST_F(Widgets, IconsReadAheadAtTheirSizeLandAsTheSvgDoes) {
  const QString asset = "icons/settings.svg";
  const QColor colour(31, 141, 77);  // drawn by no other test
  const QColor below(40, 44, 52);
  kit::read_icon_ahead(asset, colour, 18);
  QThreadPool::globalInstance()->waitForDone();
  QFile f(":/" + asset);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray svg = f.readAll();
  svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
  QSvgRenderer direct(svg);
  ASSERT_TRUE(direct.isValid());
  struct Case {
    const char* what;
    QRectF rect;
    double opacity;
    double scale;
  };
  const Case cases[] = {{"whole pixels", {3, 4, 18, 18}, 1.0, 1.0},
                        {"whole pixels, half opaque", {7, 2, 18, 18}, 0.5, 1.0},
                        {"half a pixel", {3.5, 4, 18, 18}, 1.0, 1.0},
                        {"another size", {3, 4, 20, 20}, 1.0, 1.0},
                        {"scaled", {2, 2, 18, 18}, 1.0, 1.5}};
  for (const Case& c : cases) {
    QImage drawn(48, 48, QImage::Format_ARGB32_Premultiplied);
    QImage want = drawn;
    for (QImage* image : {&drawn, &want}) {
      image->fill(below);
      QPainter p(image);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(c.scale, c.scale);
      p.setOpacity(c.opacity);
      if (image == &drawn) {
        kit::paint_icon(p, asset, colour, c.rect);
      } else {
        direct.render(&p, c.rect);
      }
    }
    int worst = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor a = drawn.pixelColor(x, y), b = want.pixelColor(x, y);
        worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue())});
      }
    }
    EXPECT_LE(worst, 1) << c.what;
    EXPECT_NE(drawn, [&] {
      QImage empty(48, 48, QImage::Format_ARGB32_Premultiplied);
      empty.fill(below);
      return empty;
    }()) << c.what;
  }
}

// A manager's label of plain text on lines of its own measures as QLabel
// measures it, once, and again after each change of what it shows; a
// wrapped one is measured by QLabel itself.
TEST_F(Widgets, ManagerLabelsMeasureAsQLabelDoes) {
  struct Case {
    const char* what;
    QString text;
    double px;
    int weight;
    Qt::Alignment alignment;
    QMargins margins;
    QSize minimum;
  };
  const Case cases[] = {
      {"heading", "Overview", 20, 600, Qt::AlignLeft | Qt::AlignVCenter, {}, {0, 0}},
      {"muted", "0 saved connections", 13, 400, Qt::AlignLeft | Qt::AlignVCenter, {}, {0, 0}},
      {"right, margins", "12", 22, 600, Qt::AlignRight | Qt::AlignVCenter, {3, 1, 7, 2}, {0, 0}},
      {"centred, minimum", "ok", 11, 500, Qt::AlignCenter, {}, {60, 30}},
      {"two lines", "first line\nsecond, longer line", 12, 400, Qt::AlignLeft, {}, {0, 0}},
      {"right to left",
       QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"),
       13,
       400,
       Qt::AlignLeft | Qt::AlignVCenter,
       {},
       {0, 0}},
      {"empty", "", 13, 400, Qt::AlignLeft | Qt::AlignVCenter, {}, {0, 0}},
  };
  QWidget top;
  auto* column = new QVBoxLayout(&top);
  for (const Case& c : cases) {
    QLabel* made = welcome::label(c.text, PaletteToken::Text, c.px, c.weight, &top);
    auto* plain = new QLabel(c.text, &top);
    for (QLabel* l : {made, plain}) {
      l->setAlignment(c.alignment);
      l->setContentsMargins(c.margins);
      l->setMinimumSize(c.minimum);
      column->addWidget(l);
    }
    plain->setFont(made->font());
    top.show();
    const auto same = [&](const char* after) {
      EXPECT_EQ(made->sizeHint(), plain->sizeHint()) << c.what << after;
      EXPECT_EQ(made->minimumSizeHint(), plain->minimumSizeHint()) << c.what << after;
    };
    same("");
    for (QLabel* l : {made, plain}) l->setText(c.text + " and more");
    same(", longer");
    QFont bigger = made->font();
    bigger.setPixelSize(static_cast<int>(c.px) + 5);
    for (QLabel* l : {made, plain}) l->setFont(bigger);
    same(", bigger");
    for (QLabel* l : {made, plain}) l->setContentsMargins(c.margins + QMargins(2, 2, 2, 2));
    same(", wider margins");
    for (QLabel* l : {made, plain}) l->setWordWrap(true);
    same(", wrapped");
  }
}

// What a later run finds in the icon cache: a whole file of the same icon
// is reused as it is; a cut-off, overwritten or grown one is written again
// with the icon's own pixels; another colour (a theme change) is a file of
// its own and leaves the first as it was.
TEST_F(Widgets, CachedIconFilesAreReusedWholeAndWrittenAgainWhenDamaged) {
  QTemporaryDir cache, elsewhere;
  ASSERT_TRUE(cache.isValid() && elsewhere.isValid());
  const QString asset = "icons/check.svg";
  const QColor dark_theme(230, 233, 238);
  const QColor light_theme(31, 35, 40, 200);
  const auto pixels_of = [](const QString& path) {
    QImage read;
    if (!read.load(path, "PNG")) return QImage();
    return read.convertToFormat(QImage::Format_RGBA8888);
  };
  const auto want = [&](const QColor& c) {
    return kit::icon_pixmap(asset, c, 14, 2.0).toImage().convertToFormat(QImage::Format_RGBA8888);
  };
  const QDateTime old_time = QDateTime::currentDateTime().addDays(-3);
  const auto age = [&](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
  };
  const auto written_again = [&](const QString& path) {
    return QFileInfo(path).lastModified().secsTo(old_time) != 0;
  };

  const QString path = kit::stored_icon_file(cache.path(), asset, dark_theme, 14);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(QFileInfo(path).fileName(), kit::icon_file_name(asset, dark_theme, 14));
  EXPECT_EQ(pixels_of(path), want(dark_theme));
  age(path);
  EXPECT_EQ(kit::stored_icon_file(cache.path(), asset, dark_theme, 14), path);
  EXPECT_FALSE(written_again(path)) << "a whole file is reused";

  struct Damage {
    const char* what;
    std::function<void(QByteArray&)> apply;
  };
  const Damage damages[] = {
      {"cut off", [](QByteArray& b) { b.chop(100); }},
      {"empty", [](QByteArray& b) { b.clear(); }},
      {"a pixel changed",
       [](QByteArray& b) { b[b.size() / 2] = static_cast<char>(~b[b.size() / 2]); }},
      {"a row filter set", [](QByteArray& b) { b[b.indexOf("IDAT") + 4 + 2 + 5] = 1; }},
      {"another key", [](QByteArray& b) { b[b.indexOf("quarn-icon") + 12] ^= 1; }},
      {"the last checksum changed", [](QByteArray& b) { b[b.size() - 1] ^= 1; }},
      {"grown", [](QByteArray& b) { b.append("more"); }},
      {"another icon's file",
       [&](QByteArray& b) {
         QFile other(kit::stored_icon_file(elsewhere.path(), "icons/x.svg", dark_theme, 14));
         if (other.open(QIODevice::ReadOnly)) b = other.readAll();
       }},
  };
  QByteArray whole;
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    whole = f.readAll();
  }
  for (const Damage& d : damages) {
    QByteArray bytes = whole;
    d.apply(bytes);
    ASSERT_NE(bytes, whole) << d.what;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(f.write(bytes), bytes.size());
    }
    age(path);
    EXPECT_EQ(kit::stored_icon_file(cache.path(), asset, dark_theme, 14), path) << d.what;
    EXPECT_TRUE(written_again(path)) << d.what;
    EXPECT_EQ(pixels_of(path), want(dark_theme)) << d.what;
  }

  const QString light = kit::stored_icon_file(cache.path(), asset, light_theme, 14);
  ASSERT_FALSE(light.isEmpty());
  EXPECT_NE(light, path);
  EXPECT_EQ(pixels_of(light), want(light_theme));
  EXPECT_EQ(pixels_of(path), want(dark_theme));
  // A large icon spans several stored blocks, and is reused whole too.
  const QString large = kit::stored_icon_file(cache.path(), asset, dark_theme, 120);
  ASSERT_FALSE(large.isEmpty());
  EXPECT_EQ(pixels_of(large), kit::icon_pixmap(asset, dark_theme, 120, 2.0)
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGBA8888));
  age(large);
  EXPECT_EQ(kit::stored_icon_file(cache.path(), asset, dark_theme, 120), large);
  EXPECT_FALSE(written_again(large));
  ASSERT_TRUE(QFile::remove(large));
  // Another size is another name too; only the icons are in the folder.
  EXPECT_NE(kit::icon_file_name(asset, light_theme, 16), QFileInfo(light).fileName());
  EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
  // A folder that cannot be written gives no file rather than a broken one.
  EXPECT_TRUE(
      kit::stored_icon_file(cache.filePath("missing/deeper"), asset, dark_theme, 14).isEmpty());
}

TEST_F(Widgets, HoverAndPressedLooks) {
  const QColor hover = theme::ui_global().qcolor(PaletteToken::BgHover);
  const QColor active = theme::ui_global().qcolor(PaletteToken::BgActive);
  const QColor elevated = theme::ui_global().qcolor(PaletteToken::BgElevated);

  auto* icon = icon_button("i", "icons/copy.svg");
  EXPECT_EQ(icon->current_background().alpha(), 0);
  hover_over(icon);
  EXPECT_EQ(icon->current_background(), hover);
  icon->setDown(true);
  EXPECT_EQ(icon->current_background(), active);

  auto* text = text_button("t", "Cancel");
  EXPECT_EQ(text->current_background(), elevated);
  hover_over(text);
  EXPECT_EQ(text->current_background(), hover);
  text->setDown(true);
  EXPECT_EQ(text->current_background(), hover) << "no pressed style";

  auto* primary = primary_button("p", "Run", PaletteToken::Accent, theme::Hsla{0, 0, 1, 1});
  EXPECT_EQ(primary->current_opacity(), 1.0);
  hover_over(primary);
  EXPECT_EQ(primary->current_opacity(), 0.9);
  primary->setDown(true);
  EXPECT_EQ(primary->current_opacity(), 0.8);
  // The dark theme's accent is deepened under the white label.
  EXPECT_EQ(primary->current_background(),
            kit::fill_under(theme::ui_global().qcolor(PaletteToken::Accent), Qt::white));
  EXPECT_GE(kit::contrast_ratio(primary->current_background(), Qt::white), 4.5);

  auto* selected = segmented_option("seg", "Data", true, 30);
  hover_over(selected);
  EXPECT_EQ(selected->current_background(), active) << "a selected option keeps its look";
  auto* other = segmented_option("seg", "DDL", false, 30);
  EXPECT_EQ(other->current_background().alpha(), 0);
  hover_over(other);
  EXPECT_EQ(other->current_background(), hover);
}

// A widget that paints all of itself skips the sheet's polish, unless it or
// an ancestor has a sheet of its own; either way it looks and measures the
// same on its window, in both themes.
TEST_F(Widgets, SelfDrawnWidgetsLookTheSameWithOrWithoutTheSheetsPolish) {
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    // Whether nothing else reads the sheet for it before it is shown.
    bool untouched_by_sheet;
  };
  const Case cases[] = {
      {"text button", [](QWidget* p) { return text_button("b", "Cancel", p); }, true},
      {"primary button",
       [](QWidget* p) {
         return primary_button("p", "New Connection...", PaletteToken::Accent,
                               theme::Hsla{0, 0, 1, 1}, p);
       },
       true},
      {"rail button",
       [](QWidget* p) {
         return new app_render::RailButton("r", "icons/database.svg", "Explorer", p);
       },
       true},
      // A label: its frame asks the sheet for its width when it is made.
      {"status text",
       [](QWidget* p) {
         auto* t = new app_render::TextBit(
             "s", 11.5, [] { return theme::ui_global().qcolor(PaletteToken::TextMuted); }, p);
         t->setText("Not connected");
         return t;
       },
       false},
      // The manager's labels take their token's colour from the palette.
      {"manager label",
       [](QWidget* p) { return welcome::label("Overview", PaletteToken::Text, 20, 600, p); },
       false},
      {"manager muted label",
       [](QWidget* p) {
         return welcome::label("0 saved connections", PaletteToken::TextMuted, 13, 400, p);
       },
       false},
      {"manager panel",
       [](QWidget* p) {
         QWidget* w = welcome::panel(p, PaletteToken::BgPanel);
         w->setMinimumSize(120, 40);
         return w;
       },
       true},
  };
  for (const bool dark : {true, false}) {
    theme::apply_theme_mode(dark ? 0 : 1, dark);
    for (const Case& c : cases) {
      const QString what = QString(c.name) + (dark ? " (dark)" : " (light)");
      QWidget plain;
      QWidget sheeted;
      // A sheet of its own that matches nothing.
      sheeted.setStyleSheet("#nothing-here { color: red; }");
      QWidget* made[2] = {};
      for (QWidget* top : {&plain, &sheeted}) {
        auto* column = new QVBoxLayout(top);
        column->setContentsMargins(6, 6, 6, 6);
        made[top == &sheeted] = c.make(top);
        column->addWidget(made[top == &sheeted]);
        top->resize(240, 60);
        top->show();
      }
      EXPECT_TRUE(made[0]->testAttribute(Qt::WA_WState_Polished)) << qPrintable(what);
      if (c.untouched_by_sheet) {
        EXPECT_FALSE(made[0]->testAttribute(Qt::WA_StyleSheet)) << qPrintable(what);
      }
      EXPECT_TRUE(made[1]->testAttribute(Qt::WA_StyleSheet)) << qPrintable(what);
      EXPECT_EQ(made[0]->sizeHint(), made[1]->sizeHint()) << qPrintable(what);
      EXPECT_EQ(made[0]->geometry(), made[1]->geometry()) << qPrintable(what);
      EXPECT_EQ(made[0]->font(), made[1]->font()) << qPrintable(what);
      EXPECT_EQ(plain.grab().toImage(), sheeted.grab().toImage()) << qPrintable(what);
    }
  }
  theme::apply_theme_mode(0, true);
}

// A manager's label made in one theme takes the other's colour when the tree
// is restyled, as one made in that theme has it, and a new token at once.
TEST_F(Widgets, ManagerLabelsFollowTheThemeAndTheirToken) {
  theme::apply_theme_mode(0, true);
  QWidget before;
  auto* column = new QVBoxLayout(&before);
  QLabel* made_dark = welcome::label("Connected now", PaletteToken::TextMuted, 13, 400, &before);
  column->addWidget(made_dark);
  before.resize(240, 40);
  before.show();
  const QImage dark_look = before.grab().toImage();
  theme::apply_theme_mode(1, false);
  welcome::restyle_tree(&before);
  QWidget after;
  auto* column2 = new QVBoxLayout(&after);
  column2->addWidget(welcome::label("Connected now", PaletteToken::TextMuted, 13, 400, &after));
  after.resize(240, 40);
  after.show();
  EXPECT_EQ(made_dark->palette().color(QPalette::WindowText),
            theme::ui_global().qcolor(PaletteToken::TextMuted));
  EXPECT_EQ(before.grab().toImage(), after.grab().toImage());
  EXPECT_NE(before.grab().toImage(), dark_look);
  welcome::set_label_color(made_dark, PaletteToken::Danger);
  EXPECT_EQ(made_dark->palette().color(QPalette::WindowText),
            theme::ui_global().qcolor(PaletteToken::Danger));
  EXPECT_EQ(made_dark->property("quarn-fg").toInt(), static_cast<int>(PaletteToken::Danger));
  theme::apply_theme_mode(0, true);
}

TEST_F(Widgets, PillTakesTheColourAtSixteenPercent) {
  auto* p = pill("failed", theme::Hsla{0, 1, 0.5f, 0.5f});
  EXPECT_NEAR(p->style().background().alphaF(), 0.16, 0.005);
  EXPECT_NEAR(p->style().text_color().alphaF(), 0.5, 0.005);
  EXPECT_EQ(p->style().background().red(), 255);
}

// A pill's text reads on its own tint over every panel, in both themes and
// for each colour pills come in; a primary button's label on its fill.
TEST_F(Widgets, PillsAndPrimaryButtonsReadAtFourAndAHalf) {
  for (const size_t theme_index : {theme::kDefaultDarkTheme, theme::kDefaultLightTheme}) {
    theme::Ui ui = theme::ui_global();
    ui.palette = theme::build_palette(theme::BUILTIN_THEMES[theme_index]);
    ui.is_dark = theme::BUILTIN_THEMES[theme_index].dark;
    theme::install_ui(ui);
    const std::string name(theme::BUILTIN_THEMES[theme_index].name);
    for (const PaletteToken colour :
         {PaletteToken::Accent, PaletteToken::Success, PaletteToken::Warning, PaletteToken::Danger,
          PaletteToken::EnvProduction, PaletteToken::TextDim}) {
      auto* p = pill("state", colour);
      const QColor tint = p->style().background();
      for (const PaletteToken under :
           {PaletteToken::BgApp, PaletteToken::BgPanel, PaletteToken::BgElevated}) {
        const QColor surface = ui.qcolor(under);
        const double a = tint.alphaF();
        const QColor drawn =
            QColor::fromRgbF(static_cast<float>(tint.redF() * a + surface.redF() * (1 - a)),
                             static_cast<float>(tint.greenF() * a + surface.greenF() * (1 - a)),
                             static_cast<float>(tint.blueF() * a + surface.blueF() * (1 - a)));
        EXPECT_GE(kit::contrast_ratio(p->style().text_color(), drawn), 4.45)
            << name << " " << theme::token_name(colour) << " over " << theme::token_name(under);
      }
      auto* b = primary_button("b", "Go", colour, theme::Hsla{0, 0, 1, 1});
      EXPECT_GE(kit::contrast_ratio(b->style().background(), Qt::white), 4.5)
          << name << " " << theme::token_name(colour);
    }
  }
}

TEST_F(Widgets, SegmentedSizesFromTheControlHeight) {
  auto* small = segmented_option("s", "A", false, 30);
  EXPECT_EQ(small->sizeHint().height(), 24);
  EXPECT_EQ(small->style().padding_x, 10);
  EXPECT_EQ(small->style().text_px, 12);
  auto* large = segmented_option("s", "A", true, 36);
  EXPECT_EQ(large->sizeHint().height(), 30);
  EXPECT_EQ(large->style().padding_x, 12);
  EXPECT_EQ(large->style().text_px, 13);
  EXPECT_EQ(large->style().weight, 500);
  auto* control = segmented_control();
  control->add_option(segmented_option("a", "One", true, 30));
  control->add_option(segmented_option("b", "Two", false, 30));
  EXPECT_EQ(control->sizeHint().height(), 30);
}

TEST_F(Widgets, SmallMarks) {
  auto* tile = driver_tile(core::Driver::Postgres, 8);
  EXPECT_EQ(tile->style().radius, 3);
  EXPECT_EQ(tile->style().icon_px, 5);
  auto* big = driver_tile(core::Driver::MySQL, 28);
  EXPECT_NEAR(big->style().radius, 8.4, 1e-9);
  EXPECT_EQ(big->style().icon_px, 18);
  EXPECT_EQ(big->icon_asset(), "icons/cylinder.svg");
  EXPECT_NEAR(big->style().icon_color().alphaF(), 0.96, 0.005);
  EXPECT_EQ(driver_icon(core::Driver::SqlServer, 12)->icon_asset(), "icons/server.svg");
  EXPECT_EQ(theme::to_qcolor(driver_color(core::Driver::SqlServer)), QColor(0xE1, 0x1D, 0x48));
  EXPECT_EQ(toolbar_divider()->sizeHint(), QSize(9, 16));
  EXPECT_EQ(color_dot(PaletteToken::Success, 7)->sizeHint(), QSize(7, 7));
  EXPECT_EQ(section_label("Straße 1: Server")->label(), "STRASSE 1: SERVER");
  EXPECT_EQ(section_label("Server")->style().text_px, 10.5);
}

TEST_F(Widgets, IconsAreEmbeddedUnderTheirNames) {
  for (const char* name : {"icons/database.svg", "icons/star-fill.svg", "icons/star.svg",
                           "icons/loader.svg", "icons/a-large-small.svg", "icons/search-x.svg"}) {
    EXPECT_TRUE(kit::icon_exists(name)) << name;
  }
  EXPECT_FALSE(kit::icon_exists("icons/no-such-icon.svg"));
  // The filled star has ink inside its outline; the plain star does not.
  const QImage filled = kit::icon_pixmap("icons/star-fill.svg", Qt::red, 48, 1).toImage();
  const QImage outline = kit::icon_pixmap("icons/star.svg", Qt::red, 48, 1).toImage();
  EXPECT_GT(filled.pixelColor(24, 26).alpha(), 200);
  EXPECT_EQ(outline.pixelColor(24, 26).alpha(), 0);
}

TEST_F(Widgets, DropdownFieldListsOptionsAndReportsChoices) {
  auto owner = std::make_unique<QObject>();
  std::vector<std::string> chosen;
  auto* field = dropdown_field(
      "d-eng", "", 200, {"InnoDB", "", "MyISAM", "InnoDB"}, "InnoDB", "default", owner.get(),
      [&chosen](QObject*, const std::string& option) { chosen.push_back(option); });
  EXPECT_EQ(field->text(), "default");
  EXPECT_EQ(field->size(), QSize(200, 30));
  kit::PopupMenu* menu = field->open_menu();
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[1]->text(), "default");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[1]->isChecked());
  EXPECT_TRUE(actions[3]->isChecked()) << "equal options are both checked";
  EXPECT_EQ(menu->maximumHeight(), 380);
  actions[1]->trigger();
  actions[2]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"", "MyISAM"}));

  auto* none = dropdown_field("d-x", "utf8", 120, {"a", "b"}, "c", "table default", owner.get(),
                              [&chosen](QObject*, const std::string& o) { chosen.push_back(o); });
  EXPECT_EQ(none->text(), "utf8");
  kit::PopupMenu* m2 = none->open_menu();
  for (QAction* a : m2->actions()) EXPECT_FALSE(a->isChecked());
  owner.reset();
  m2->actions()[0]->trigger();
  EXPECT_EQ(chosen.size(), 2u) << "a choice after the owner closed is dropped";
}

// A long submenu with a height limit stays within it when shown and scrolls;
// one without a limit grows with its entries.
TEST_F(Widgets, SubmenuHeightLimitHoldsWhenShown) {
  std::vector<kit::MenuEntry> many;
  for (int i = 0; i < 40; ++i) {
    kit::MenuEntry e;
    e.label = QString("Folder %1").arg(i);
    many.push_back(e);
  }
  for (const int cap : {360, 0}) {
    SCOPED_TRACE(cap);
    kit::PopupMenu menu;
    kit::MenuEntry move;
    move.kind = kit::MenuEntry::Kind::Submenu;
    move.label = "Move to";
    move.max_height = cap;
    move.submenu = many;
    menu.add_entries({move});
    ASSERT_EQ(menu.actions().size(), 1);
    QMenu* sub = menu.actions()[0]->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->actions().size(), 40);
    sub->popup(QPoint(0, 0));
    QApplication::processEvents();
    if (cap > 0) {
      EXPECT_LE(sub->height(), cap);
    } else {
      EXPECT_GT(sub->height(), 360);
    }
    sub->hide();
  }
}

// The bar shows its titles at once and makes its menus when it is first
// pressed or asked to, and a menu's items when that menu is first opened, or
// all of them once asked to; from then on a reload fills every menu at once.
// Either way an item triggers what it names.
TEST_F(Widgets, MenuBarMakesItemsWhenFirstOpenedOrAskedTo) {
  const std::vector<kit::MenuSpec> before = kit::app_menus();
  int triggered = 0;
  auto specs = [&triggered](const QString& item) {
    kit::MenuEntry e;
    e.label = item;
    e.name = "test::" + item;
    e.on_trigger = [&triggered] { ++triggered; };
    kit::MenuEntry sub;
    sub.kind = kit::MenuEntry::Kind::Submenu;
    sub.label = "More";
    sub.submenu = {e};
    return std::vector<kit::MenuSpec>{{"One", {e, sub}}, {"Two", {e}}};
  };
  kit::set_app_menus(specs("Alpha"));
  kit::AppMenuBar bar;
  auto menu = [&bar](const QString& title) -> QMenu* {
    for (QAction* a : bar.actions()) {
      if (a->text() == title) return a->menu();
    }
    return nullptr;
  };
  ASSERT_EQ(bar.actions().size(), 2);
  // Only the titles until the bar is pressed; a press makes the menus on the
  // titles it holds, wherever it lands.
  const QList<QAction*> titles = bar.actions();
  EXPECT_EQ(titles[0]->text(), "One");
  EXPECT_EQ(titles[1]->text(), "Two");
  EXPECT_EQ(menu("One"), nullptr);
  EXPECT_EQ(menu("Two"), nullptr);
  bar.resize(400, 30);
  const QPointF away(395, 15);
  QMouseEvent press(QEvent::MouseButtonPress, away, bar.mapToGlobal(away), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&bar, &press);
  EXPECT_EQ(bar.actions(), titles);
  ASSERT_NE(menu("One"), nullptr);
  EXPECT_TRUE(menu("One")->actions().isEmpty());
  EXPECT_TRUE(menu("Two")->actions().isEmpty());

  // Opened before the rest: only it is made, once.
  menu("Two")->popup(QPoint(0, 0));
  QApplication::processEvents();
  ASSERT_EQ(menu("Two")->actions().size(), 1);
  EXPECT_TRUE(menu("One")->actions().isEmpty());
  menu("Two")->hide();
  menu("Two")->popup(QPoint(0, 0));
  QApplication::processEvents();
  EXPECT_EQ(menu("Two")->actions().size(), 1) << "opened again, not filled twice";
  menu("Two")->actions()[0]->trigger();
  EXPECT_EQ(triggered, 1);
  menu("Two")->hide();

  bar.fill_menus();
  ASSERT_EQ(menu("One")->actions().size(), 2);
  QMenu* more = menu("One")->actions()[1]->menu();
  ASSERT_NE(more, nullptr);
  ASSERT_EQ(more->actions().size(), 1);
  EXPECT_EQ(more->actions()[0]->objectName(), "test::Alpha");

  // After that a new set is filled at once.
  kit::set_app_menus(specs("Beta"));
  ASSERT_EQ(menu("One")->actions().size(), 2);
  EXPECT_EQ(menu("One")->actions()[0]->text(), "Beta");
  menu("One")->actions()[0]->trigger();
  EXPECT_EQ(triggered, 2);
  kit::set_app_menus(before);
}

TEST_F(Widgets, SqlHighlightingFromTheGrammar) {
  kit::SqlHighlighter h;
  ASSERT_TRUE(h.ready());
  const QByteArray sql = "SELECT id, count(*) FROM users WHERE name = 'x' AND n > 42 -- note\n";
  const auto spans = h.highlight(sql, 0, static_cast<uint32_t>(sql.size()));
  auto key_at = [&](const char* word) -> std::string {
    const int at = sql.indexOf(word);
    for (const auto& s : spans) {
      if (s.start <= static_cast<uint32_t>(at) && static_cast<uint32_t>(at) < s.end) return s.key;
    }
    return "";
  };
  EXPECT_EQ(key_at("SELECT"), "keyword");
  EXPECT_EQ(key_at("WHERE"), "keyword");
  EXPECT_EQ(key_at("'x'"), "string");
  // The grammar's query marks plain numbers as numbers or floats; both take
  // the number colour.
  EXPECT_TRUE(key_at("42") == "number" || key_at("42") == "float") << key_at("42");
  EXPECT_EQ(key_at("-- note"), "comment");
  EXPECT_EQ(key_at("count"), "function.call");
  for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].end, spans[i].start);
  EXPECT_EQ(kit::style_key_for_capture("conditional"), "keyword");
  EXPECT_EQ(kit::style_key_for_capture("function.call"), "function.call");
  EXPECT_EQ(kit::style_key_for_capture("type.qualifier"), "keyword");
  EXPECT_EQ(kit::style_key_for_capture("spell"), "");
}

TEST_F(Widgets, ModalLayerAndToasts) {
  QWidget host;
  host.resize(800, 600);
  auto* layer = new kit::ModalLayer(&host);
  host.show();
  auto* label = new QLabel("Body");
  layer->open(label, 400);
  EXPECT_TRUE(layer->is_open());
  EXPECT_EQ(layer->geometry(), host.rect());
  EXPECT_EQ(layer->panel()->width(), 400);
  layer->close();
  EXPECT_FALSE(layer->is_open());
  EXPECT_FALSE(layer->isVisible());
  kit::Toast* toast = kit::show_toast(&host, "Saved “orders”", 100);
  EXPECT_TRUE(toast->isVisible());
  // One without a time outlives it, and goes when it is clicked.
  QPointer<kit::Toast> staying = kit::show_toast(&host, "Copying… · click to cancel", 0);
  EXPECT_TRUE(toast->timed());
  EXPECT_FALSE(staying->timed());
  QPointer<kit::Toast> guard = toast;
  EXPECT_TRUE(QTest::qWaitFor([&guard] { return guard.isNull(); }, 3000));
  QTest::qWait(50);
  ASSERT_FALSE(staying.isNull());
  EXPECT_TRUE(staying->isVisible());
  EXPECT_EQ(staying->y(), 12);  // moved up into the place the other left
  QTest::mouseClick(staying, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&staying] { return staying.isNull(); }, 3000));
}

// A gallery of the widgets in the product themes, for checking by eye.
TEST_F(Widgets, GalleryPictures) {
  for (int pass = 0; pass < 2; ++pass) {
    theme::apply_theme_mode(pass == 0 ? 0 : 1, false);
    QWidget page;
    page.setObjectName("gallery");
    page.resize(760, 420);
    page.setAutoFillBackground(true);
    auto* col = new QVBoxLayout(&page);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(14);
    auto row = [col] {
      auto* r = new QHBoxLayout;
      r->setSpacing(10);
      r->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      col->addLayout(r);
      return r;
    };
    auto* r1 = row();
    r1->addWidget(section_label("Buttons"));
    auto* r2 = row();
    r2->addWidget(
        primary_button("run", "Run Statement", PaletteToken::Accent, theme::Hsla{0, 0, 1, 1}));
    r2->addWidget(text_button("cancel", "Cancel"));
    r2->addWidget(icon_text_button("add", "icons/plus.svg", "New Query", PaletteToken::Accent));
    r2->addWidget(icon_button("copy", "icons/copy.svg"));
    r2->addWidget(toolbar_divider());
    r2->addWidget(icon_button("settings", "icons/settings.svg"));
    r2->addWidget(key_hint("Ctrl+Enter"));
    auto* r3 = row();
    auto* seg = segmented_control();
    seg->add_option(segmented_option("data", "Data", true, 30));
    seg->add_option(segmented_option("structure", "Structure", false, 30));
    seg->add_option(segmented_option("ddl", "DDL", false, 30));
    r3->addWidget(seg);
    r3->addWidget(pill("production", PaletteToken::EnvProduction));
    r3->addWidget(pill("connected", PaletteToken::Success));
    r3->addWidget(color_dot(PaletteToken::Warning, 8));
    r3->addWidget(driver_tile(core::Driver::MySQL, 28));
    r3->addWidget(driver_tile(core::Driver::Postgres, 28));
    r3->addWidget(driver_tile(core::Driver::SqlServer, 28));
    r3->addWidget(driver_icon(core::Driver::Postgres, 13));
    auto* r4 = row();
    auto* input = new kit::TextInput("filter", "Filter objects");
    input->setFixedWidth(220);
    r4->addWidget(input);
    r4->addWidget(dropdown_field("d-eng", "InnoDB", 200, {"InnoDB", "MyISAM"}, "InnoDB", "default",
                                 &page, [](QObject*, const std::string&) {}));
    auto* sw = new kit::Switch("sw");
    sw->setChecked(true);
    r4->addWidget(sw);
    r4->addWidget(new kit::Switch("sw2"));
    auto* editor = new kit::CodeEditor("editor");
    editor->set_sql(true);
    editor->setText(
        "-- Orders of the last week\nSELECT o.id, c.name, sum(o.total) AS total\n  FROM orders o\n"
        "  JOIN customers c ON c.id = o.customer_id\n WHERE o.created_at > now() - interval '7 "
        "days'\n GROUP BY o.id, c.name\n LIMIT 100;\n");
    editor->setMinimumHeight(170);
    col->addWidget(editor);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QString file =
        QDir::currentPath() + (pass == 0 ? "/kit-gallery-dark.png" : "/kit-gallery-light.png");
    EXPECT_TRUE(page.grab().save(file));
  }
}

}  // namespace
