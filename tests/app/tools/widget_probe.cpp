// A Qt input plugin that lets the Xvfb checks read the real program's
// window without changing it: loaded with QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=quarnwidgetprobe, it watches $QUARN_PROBE_OUT.
//   ask-dump        -> widgets: one line per named, visible widget of every
//                      shown window (name, x, y, width, height, enabled,
//                      text; a list's rows joined by "|"), plus "@window"
//                      lines with each window's title and "@focus" with
//                      the focused widget's name, and "@entry" lines
//                      with each item of an open menu (label, x, y,
//                      width, height, enabled), and "@cursor" with the
//                      cursor shape (a Qt::CursorShape number) of the
//                      widget under the pointer
//   ask-shot (PATH) -> the main window's picture saved at PATH
//   ask-check       -> check: what a person would see wrong in every shown
//                      window and open popup, read from the widgets and from
//                      a picture of the screen: "@text" lines (each text
//                      widget's box, the size its text needs, its elision and
//                      wrap, its minimumSizeHint), "@contrast" lines (its text
//                      and background colours as drawn), "@input" lines (each
//                      text input a person can type into, with a word it
//                      takes), "@fault" lines (kind, widget, detail) and
//                      "@took" (how long the check took, for how many widgets)
//   ask-focus       -> focus: "@focus" with the focused widget's id, class,
//                      name and text (the ids are those of the "@input" lines)
//   ask-resize (WxH or "least") -> resized: the main window at that size, or
//                      at the least size it allows, then "WxH" as it is
// A request file is removed once it has been answered. Nothing is sent to
// the program; the clicks and keys go through the X server.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "window_check.h"

namespace {

QString widget_text(QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // A hidden password is told by its length only.
    text = e->echoMode() == QLineEdit::Password ? "hidden:" + QString::number(e->text().size())
                                                : e->text();
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    text = b->text();
    if (b->isCheckable()) text = b->isChecked() ? "on" : "off";
  }
  if (auto* n = qobject_cast<QPlainTextEdit*>(w)) text = n->toPlainText();
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    text = rows.join("|");
  }
  if (text.isEmpty()) text = w->accessibleName();
  return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", " ");
}

void write_atomic(const QString& path, const QByteArray& bytes) {
  QFile f(path + ".tmp");
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(bytes);
  f.close();
  QFile::remove(path);
  f.rename(path);
}

class Probe : public QObject {
 public:
  Probe() : out_(qEnvironmentVariable("QUARN_PROBE_OUT")) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { poll(); });
    timer->start(100);
  }

 private:
  void poll() {
    if (out_.isEmpty()) return;
    if (QFile::exists(out_ + "/ask-dump")) {
      dump();
      QFile::remove(out_ + "/ask-dump");
    }
    if (QFile f(out_ + "/ask-shot"); f.exists() && f.open(QIODevice::ReadOnly)) {
      const QString path = QString::fromUtf8(f.readAll()).trimmed();
      f.close();
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == "quarn-main-window") w->grab().save(path);
      }
      QFile::remove(out_ + "/ask-shot");
    }
    if (QFile::exists(out_ + "/ask-check")) {
      write_atomic(out_ + "/check", quarn_probe::window_check().toUtf8());
      QFile::remove(out_ + "/ask-check");
    }
    if (QFile f(out_ + "/ask-resize"); f.exists() && f.open(QIODevice::ReadOnly)) {
      const QString size = QString::fromUtf8(f.readAll()).trimmed();
      f.close();
      QFile::remove(out_ + "/ask-resize");
      resize(size);
    }
    if (QFile::exists(out_ + "/ask-focus")) {
      write_atomic(out_ + "/focus", quarn_probe::focus_report().toUtf8());
      QFile::remove(out_ + "/ask-focus");
    }
  }

  void resize(const QString& size) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->objectName() != "quarn-main-window") continue;
      const QStringList wh = size.split('x');
      // The least the window's edges can be dragged to.
      QSize to = w->minimumSize();
      if (wh.size() == 2) to = QSize(wh[0].toInt(), wh[1].toInt());
      w->resize(to);
      // Answered once the window has been laid out at its new size.
      QTimer::singleShot(300, this, [this, w = QPointer<QWidget>(w)] {
        if (w)
          write_atomic(out_ + "/resized",
                       QString("%1x%2").arg(w->width()).arg(w->height()).toUtf8());
      });
    }
  }

  void dump() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      out += "@window\t" + top->objectName() + "\t" + top->windowTitle() + "\n";
      QList<QWidget*> all = top->findChildren<QWidget*>();
      all.prepend(top);
      for (QWidget* w : all) {
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_") || !w->isVisible()) {
          continue;
        }
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        out += w->objectName() + "\t" + QString::number(at.x()) + "\t" + QString::number(at.y()) +
               "\t" + QString::number(w->width()) + "\t" + QString::number(w->height()) + "\t" +
               (w->isEnabled() ? "1" : "0") + "\t" + widget_text(w) + "\n";
      }
      // A menu's items are actions, not widgets: their boxes come from the
      // menu itself, so a click can aim at one.
      if (auto* menu = qobject_cast<QMenu*>(top)) {
        for (QAction* a : menu->actions()) {
          if (a->isSeparator() || !a->isVisible()) continue;
          const QRect box = menu->actionGeometry(a);
          const QPoint at = menu->mapToGlobal(box.topLeft());
          out += "@entry\t" + a->text().section('\t', 0, 0) + "\t" + QString::number(at.x()) +
                 "\t" + QString::number(at.y()) + "\t" + QString::number(box.width()) + "\t" +
                 QString::number(box.height()) + "\t" + (a->isEnabled() ? "1" : "0") + "\n";
        }
      }
    }
    if (QWidget* f = QApplication::focusWidget()) out += "@focus\t" + f->objectName() + "\n";
    if (QWidget* under = QApplication::widgetAt(QCursor::pos())) {
      out += "@cursor\t" + QString::number(int(under->cursor().shape())) + "\n";
    }
    write_atomic(out_ + "/widgets", out.toUtf8());
  }

  QString out_;
};

}  // namespace

class WidgetProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "widget_probe.json")
 public:
  QObject* create(const QString& key, const QString&) override {
    return key.compare("quarnwidgetprobe", Qt::CaseInsensitive) == 0 ? new Probe : nullptr;
  }
};

#include "widget_probe.moc"
