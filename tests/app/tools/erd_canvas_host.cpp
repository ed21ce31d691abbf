// A window that paints one diagram canvas snapshot, for the Xvfb checks:
//   quarn-erd-canvas-host dark|light <zoom> <scene>
// Scenes: "shop" (the shop diagram as laid out) and "designer" (the same,
// with a card selected and a relationship hovered). Once shown it writes to
// $QUARN_HOST_OUT/events "ready", then "card NAME x y w h" per card and
// "route NAME x0 y0 ... x3 y3" per relationship line, in screen pixels. Ctrl+Q quits.
#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <cstdlib>

#include "erd_scene.h"
#include "src/erd/canvas.h"
#include "src/erd/geometry.h"
#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/theme/tokens.h"

using namespace quarn;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kit::init_kit();
  const bool dark = argc < 2 || std::string(argv[1]) != "light";
  const float zoom = argc >= 3 ? std::strtof(argv[2], nullptr) : 1.0f;
  const std::string scene_name = argc >= 4 ? argv[3] : "shop";
  const theme::Palette palette = theme::build_palette(
      theme::BUILTIN_THEMES[dark ? theme::kDefaultDarkTheme : theme::kDefaultLightTheme]);
  auto scene = quarn_test::erd_shop_scene(palette);

  auto snap = std::make_shared<erd::CanvasSnapshot>();
  snap->graph = scene.graph;
  snap->layouts = scene.cards;
  snap->shown = std::make_shared<erd::ShownFlags>();
  snap->marks = scene.marks;
  snap->rects = scene.rects;
  snap->group_boxes = erd::group_boxes(scene.groups, *scene.graph, scene.rects);
  snap->notes = {core::ErdNote{"Orders ship\nwithin a day", -40, 520, 180, "#eab308"}};
  snap->mono_font = theme::choose_mono_font();
  snap->palette = palette;
  snap->zoom = zoom;
  snap->pan = core::erd::ErdPoint{-120, -80};
  snap->canvas_bounds = std::make_shared<QRectF>();
  snap->paint_ms = std::make_shared<double>(0);
  if (scene_name == "designer") {
    snap->designer = true;
    snap->selection = {0};
    snap->hover = erd::CanvasHover{erd::HoverKind::Relationship, 0, 0};
  }

  erd::ErdCanvas canvas;
  canvas.setWindowTitle("Quarn Canvas");
  canvas.resize(1200, 760);
  canvas.set_snapshot(snap);
  new QShortcut(QKeySequence("Ctrl+Q"), &canvas, [] { QApplication::quit(); });
  canvas.show();

  QTimer::singleShot(400, &canvas, [&canvas, snap] {
    const QString dir = qEnvironmentVariable("QUARN_HOST_OUT");
    if (dir.isEmpty()) return;
    QFile f(dir + "/events");
    if (!f.open(QIODevice::WriteOnly)) return;
    const QPoint o = canvas.mapToGlobal(QPoint(0, 0));
    auto screen = [&](float x, float y) {
      return QPointF((x - snap->pan.x) * snap->zoom + o.x(),
                     (y - snap->pan.y) * snap->zoom + o.y());
    };
    QString out;
    for (size_t i = 0; i < snap->rects.size(); ++i) {
      const auto& r = snap->rects[i];
      const QPointF a = screen(r.x, r.y);
      out += QString("card %1 %2 %3 %4 %5\n")
                 .arg(QString::fromStdString(snap->graph->tables[i].name))
                 .arg(qRound(a.x()))
                 .arg(qRound(a.y()))
                 .arg(qRound(r.w * snap->zoom))
                 .arg(qRound(r.h * snap->zoom));
    }
    const auto routes =
        erd::route_relationship_lines(*snap->graph, *snap->layouts, snap->rects, *snap->shown);
    for (size_t i = 0; i < routes.size(); ++i) {
      if (!routes[i]) continue;
      const auto& p = routes[i]->points;
      out += "route " + QString::fromStdString(snap->graph->relations[i].name);
      for (const auto& pt : p) {
        const QPointF a = screen(pt.x, pt.y);
        out += QString(" %1 %2").arg(qRound(a.x())).arg(qRound(a.y()));
      }
      out += "\n";
    }
    f.write(out.toUtf8());
    f.write("ready\n");
  });
  return app.exec();
}
