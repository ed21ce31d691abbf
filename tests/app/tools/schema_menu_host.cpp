// The real workspace (its development connection from QUARN_DEV_URL) with a
// small window "Quarn Objects" that lists the connection's objects; a right
// click on one opens the schema tree's menu for it, a right click on the
// first row ("database") the database menu. For the Xvfb checks, written to
// $QUARN_HOST_OUT:
//   events  "ready", then "item\tNAME\tX\tY" per row (screen points);
//           "toast\tTEXT" per toast the main window shows; "editor\tTEXT"
//           whenever the active query tab's text changes (line feeds as \n)
//   menu    while a menu is open: "entry\tLABEL\tX\tY" per entry
// Ctrl+Q quits.
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <chrono>
#include <memory>

#include "core/runtime.h"
#include "src/kit/editor.h"
#include "src/kit/overlay.h"
#include "src/kit/ui_task.h"
#include "src/query/query_tab.h"
#include "src/shell/main_window.h"
#include "src/shell/schema_menu.h"
#include "src/shell/workspace.h"

namespace {

using quarn::core::session::ObjectKind;

// Runs the full application beside a helper list and turns what happens in it into text files.
// main() starts the workspace from inside the event loop; from then on a 100 ms poll does the
// watching: it fills the list once the connection's objects are loaded, logs new toasts and editor
// texts, and mirrors the open menu. ObjectList turns right clicks into the schema menus, which the
// same poll then reports. After the loop the list goes first, then the window, and the runtime
// gets three seconds to finish its work.
QString out_dir() { return qEnvironmentVariable("QUARN_HOST_OUT"); }

void log_event(const QString& line) {
  QFile f(out_dir() + "/events");
  if (f.open(QIODevice::Append)) f.write((line + "\n").toUtf8());
}

// An empty text removes the file, so its absence means that no menu is open.
void write_menu(const QString& text) {
  const QString path = out_dir() + "/menu";
  if (text.isEmpty()) {
    QFile::remove(path);
    return;
  }
  QFile f(path + ".tmp");
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(text.toUtf8());
  f.close();
  // QFile::rename() does not replace an existing file, so the old one has to go first. A reader
  // may find no file for a moment, but not a half-written one.
  QFile::remove(path);
  f.rename(path);
}

// Backslashes are doubled first; the other way round, the backslash just made for a line feed
// would be doubled too.
QString escaped(QString s) { return s.replace("\\", "\\\\").replace("\n", "\\n"); }

// Row 0 stands for the database; the other rows carry their ObjectKind as an int under
// Qt::UserRole. The workspace is watched, not owned: once it is gone, a right click is handled as
// by a plain list.
class ObjectList : public QListWidget {
 public:
  explicit ObjectList(QPointer<quarn::app::Workspace> ws) : ws_(std::move(ws)) {
    setObjectName("host-objects");
    setWindowTitle("Quarn Objects");
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    QListWidgetItem* item = itemAt(e->position().toPoint());
    if (e->button() != Qt::RightButton || item == nullptr || !ws_) {
      QListWidget::mousePressEvent(e);
      return;
    }
    const QPoint at = e->globalPosition().toPoint();
    // Told by position and not by text, so an object that is itself named "database" still gets
    // its own menu. Row 0 has no kind stored, so it must not reach the cast below.
    if (row(item) == 0) {
      const auto* c = ws_->active_connection();
      quarn::app::show_database_menu(*ws_, c != nullptr ? c->database : "", at);
      return;
    }
    const auto kind = static_cast<ObjectKind>(item->data(Qt::UserRole).toInt());
    quarn::app::show_object_menu(*ws_, item->text().toStdString(), kind, at);
  }

 private:
  QPointer<quarn::app::Workspace> ws_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The lambdas below capture these locals by reference, so they must live until exec() has
  // returned.
  std::unique_ptr<quarn::MainWindow> window;
  std::unique_ptr<ObjectList> list;
  QSet<const QObject*> seen_toasts;
  QString last_editor;
  bool menu_shown = false;
  auto* poll = new QTimer(&app);
  QTimer::singleShot(0, &app, [&] {
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    window->move(0, 0);
    list = std::make_unique<ObjectList>(window->workspace());
    list->setGeometry(1180, 520, 400, 440);
    auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), list.get());
    QObject::connect(quit, &QShortcut::activated, &app, &QApplication::quit);
    // Started only now that the window and the list exist, since the poll uses the list without
    // testing it.
    poll->start(100);
  });
  QObject::connect(poll, &QTimer::timeout, &app, [&] {
    quarn::app::Workspace* ws = window ? window->workspace() : nullptr;
    if (ws == nullptr) return;
    const auto* c = ws->active_connection();
    if (list->count() == 0 && c != nullptr && c->objects && !c->objects_loading) {
      // This row also marks the list as filled: even a connection without objects leaves a count
      // of 1, so the next poll does not fill it again.
      list->addItem("database");
      const auto add = [&](const std::string& name, ObjectKind kind) {
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        item->setData(Qt::UserRole, static_cast<int>(kind));
        list->addItem(item);
      };
      for (const auto& t : c->objects->tables) add(t.name, t.kind);
      for (const auto& r : c->objects->routines) add(r.name, r.kind);
      for (const auto& t : c->objects->triggers) add(t.name, ObjectKind::Trigger);
      list->show();
      list->raise();
      // Gives the list time to be laid out before its row positions are read.
      QTimer::singleShot(500, list.get(), [&] {
        for (int i = 0; i < list->count(); ++i) {
          const QPoint p =
              list->viewport()->mapToGlobal(list->visualItemRect(list->item(i)).center());
          log_event(QString("item\t%1\t%2\t%3").arg(list->item(i)->text()).arg(p.x()).arg(p.y()));
        }
        log_event("ready");
      });
    }
    // Toasts are told apart by address, so one that stays up for 3 s is logged once and not at
    // each of some 30 polls.
    for (auto* t : window->findChildren<quarn::kit::Toast*>()) {
      if (seen_toasts.contains(t)) continue;
      seen_toasts.insert(t);
      log_event("toast\t" + escaped(t->text()));
    }
    if (const auto* e = ws->active_tab_entry()) {
      if (auto* q = qobject_cast<quarn::query::QueryTab*>(e->view.data())) {
        const QString text = q->editor()->text();
        // One remembered text serves all tabs, so switching to a tab with another text is logged
        // as well, while an editor that is empty from the start is not.
        if (text != last_editor) {
          last_editor = text;
          log_event("editor\t" + escaped(text));
        }
      }
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // A menu is new until it carries the mark; the menus delete themselves
    // once closed.
    if (menu != nullptr && !menu->property("host_seen").toBool()) {
      menu->setProperty("host_seen", true);
      menu_shown = true;
      QString text;
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        const QPoint p = menu->mapToGlobal(menu->actionGeometry(a).center());
        text += QString("entry\t%1\t%2\t%3\n").arg(a->text()).arg(p.x()).arg(p.y());
      }
      write_menu(text);
    } else if (menu == nullptr && menu_shown) {
      // Clearing the flag makes the file's removal happen once per closed menu and not at each
      // idle poll.
      menu_shown = false;
      write_menu({});
    }
  });
  app.exec();
  list.reset();
  window.reset();
  quarn::kit::close_ui_gate();
  if (!quarn::core::db_runtime().wait_idle(std::chrono::seconds(3))) {
    // _Exit() ends the process without destructors or exit handlers, so work still running cannot
    // hold it up. It need not flush the C streams either, hence the explicit flush.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
