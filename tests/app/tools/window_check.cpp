#include "window_check.h"

#include <Qsci/qsciscintilla.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace quarn_probe {

namespace {

const QChar kEllipsis(0x2026);

QString clean(QString t) { return t.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", " "); }

QString id_of(const QWidget* w) { return QString::number(quintptr(w), 16); }

QString box_text(const QRect& r) {
  return QString("%1\t%2\t%3\t%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString size_text(const QSize& s) { return QString("%1x%2").arg(s.width()).arg(s.height()); }

bool named(const QWidget* w) {
  return !w->objectName().isEmpty() && !w->objectName().startsWith("qt_");
}

// Who a widget is, for the person reading a fault: its class and its name,
// or the nearest named widget it sits in.
QString who(const QWidget* w) {
  const QString cls = w->metaObject()->className();
  if (named(w)) return cls + "#" + w->objectName();
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (named(p)) return cls + " in #" + p->objectName();
  }
  return cls + " in " + w->window()->metaObject()->className();
}

// Shown, not clipped away by what holds it, and not under another widget of
// its window (a modal layer, a popover) where it shows.
bool seen(QWidget* w) {
  if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
  const QRegion region = w->visibleRegion();
  if (region.isEmpty()) return false;
  QWidget* top = w->window();
  if (w == top) return true;
  QWidget* at = top->childAt(w->mapTo(top, region.boundingRect().center()));
  if (at == nullptr) at = top;
  return at == w || w->isAncestorOf(at) || at->isAncestorOf(w);
}

// A button's text as drawn: "&&" is one ampersand, a lone "&" marks the
// mnemonic and is not drawn.
QString drawn_text(QString t) {
  t.replace("&&", QChar(1));
  t.remove('&');
  t.replace(QChar(1), '&');
  return t;
}

double channel(int v) {
  const double s = v / 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c) {
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QString hex(QRgb c) { return QColor(c).name(); }

// A mark made of symbol glyphs only ("⋮⋮" of a drag grip, an arrow, a
// check mark) is a control's graphic rather than text to read: it is held
// to the 3:1 of graphics. ASCII symbols ("|", "+") stay text.
bool glyph_mark(const QString& text) {
  bool any = false;
  for (const QChar c : text) {
    if (c.isSpace()) continue;
    const QChar::Category k = c.category();
    if (c.unicode() < 0x80 || (k != QChar::Symbol_Math && k != QChar::Symbol_Other)) return false;
    any = true;
  }
  return any;
}

// A text to judge against the picture: where it is drawn and how large.
struct Drawn {
  const QWidget* window = nullptr;
  QString who;
  QRect box;  // on the screen
  QString text;
  double needed = 4.5;
};

class Check {
 public:
  QString run() {
    QElapsedTimer took;
    took.start();
    int widgets = 0;
    // An open popup, menu or dialog window takes the clicks and covers what
    // is under it.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      const Qt::WindowType type = top->windowType();
      if (top->isVisible() && (type == Qt::Popup || type == Qt::Dialog || type == Qt::Sheet ||
                               top->isModal() || qobject_cast<QMenu*>(top) != nullptr)) {
        popups_.push_back(top);
      }
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      out_ += "@window\t" + top->objectName() + "\t" + clean(top->windowTitle()) + "\t" +
              box_text(QRect(top->mapToGlobal(QPoint(0, 0)), top->size())) + "\n";
      QList<QWidget*> all = top->findChildren<QWidget*>();
      all.prepend(top);
      for (QWidget* w : all) {
        if (!seen(w)) continue;
        ++widgets;
        visit(w);
        overlaps(w);
      }
      if (auto* menu = qobject_cast<QMenu*>(top)) menu_entries(menu);
    }
    colours();
    out_ += QString("@took\t%1 ms\t%2 widgets\n").arg(took.elapsed()).arg(widgets);
    return out_;
  }

 private:
  void fault(const QString& kind, const QWidget* w, const QString& detail) {
    out_ += "@fault\t" + kind + "\t" + who(w) + "\t" + clean(detail) + "\n";
  }

  // "@text": who, box, the size the text needs, how it may shorten, its
  // minimumSizeHint and the text.
  void text_line(QWidget* w, const QSize& need, const QString& shortening, const QString& text) {
    out_ += "@text\t" + who(w) + "\t" + box_text(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())) +
            "\t" + size_text(need) + "\t" + shortening + "\t" + size_text(w->minimumSizeHint()) +
            "\t" + clean(text) + "\n";
  }

  void drawn(QWidget* w, QRect local, const QString& text) {
    local &= w->visibleRegion().boundingRect();
    // An inactive control is exempt from the rule, as the rule itself says.
    if (local.height() < 4 || local.width() < 2 || !w->isEnabled()) return;
    const QFontInfo info(w->font());
    const bool large = info.pixelSize() >= 24 || (info.bold() && info.pixelSize() >= 19);
    drawn_.push_back({w->window(), who(w), QRect(w->mapToGlobal(local.topLeft()), local.size()),
                      text, large || glyph_mark(text) ? 3.0 : 4.5});
  }

  // Two shown children of one widget drawn over each other. A child that
  // covers the whole of its parent is a layer over it (a modal's backdrop,
  // a stack's page) and is left out; so are the scroll area's own parts.
  void overlaps(QWidget* parent) {
    std::vector<QWidget*> kids;
    for (QObject* o : parent->children()) {
      auto* k = qobject_cast<QWidget*>(o);
      if (k == nullptr || k->isWindow() || !k->isVisible() || k->width() < 2 || k->height() < 2) {
        continue;
      }
      if (k->geometry().contains(parent->rect()) || !parent->rect().intersects(k->geometry())) {
        continue;
      }
      if (k->objectName().startsWith("qt_") || qobject_cast<QRubberBand*>(k) != nullptr ||
          qobject_cast<QSizeGrip*>(k) != nullptr || qobject_cast<QFocusFrame*>(k) != nullptr) {
        continue;
      }
      if (auto* area = qobject_cast<QAbstractScrollArea*>(parent);
          area != nullptr && (k == area->viewport() || qobject_cast<QScrollBar*>(k) != nullptr)) {
        continue;
      }
      kids.push_back(k);
    }
    for (size_t i = 0; i < kids.size(); ++i) {
      for (size_t j = i + 1; j < kids.size(); ++j) {
        const QRect both = kids[i]->geometry() & kids[j]->geometry();
        if (both.width() < 2 || both.height() < 2) continue;
        fault("overlap", kids[i],
              QString("%1 at %2 overlaps %3 at %4 by %5 px")
                  .arg(who(kids[i]), box_text(kids[i]->geometry()).replace('\t', ','), who(kids[j]),
                       box_text(kids[j]->geometry()).replace('\t', ','), size_text(both.size())));
      }
    }
  }

  // A text as a person reads it: markup turned into its plain text.
  static QString as_plain(const QString& text) {
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
  }

  // The tooltip a person gets over a widget: its own, else the nearest one
  // of what holds it.
  static QString tip_of(const QWidget* w) {
    for (; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
      if (!w->toolTip().isEmpty()) return w->toolTip();
    }
    return {};
  }

  // A text ending in an ellipsis was shortened to fit: its tooltip holds
  // the whole. A first word ending in "ing" ("Loading…") is a text of
  // something under way, not a shortened one.
  void elided(const QWidget* w, const QString& text, QString tip, const QString& where) {
    // A command's label ("Schedule…") asks for more rather than being
    // shortened; a wrapped text never needs shortening, so an ellipsis in
    // it is its own (a command it names).
    if (auto* l = qobject_cast<const QLabel*>(w); l != nullptr && l->wordWrap()) return;
    for (const QWidget* p = w->parentWidget(); p != nullptr && !p->isWindow();
         p = p->parentWidget()) {
      if (qobject_cast<const QAbstractButton*>(p) != nullptr) return;
    }
    const QString t = as_plain(text).simplified();
    tip = as_plain(tip).simplified();
    if (!t.endsWith(kEllipsis) || t.size() < 2) return;
    if (t.section(' ', 0, 0).remove(kEllipsis).endsWith("ing")) return;
    bool whole = tip.size() > t.size() - 1;
    for (const QString& part : t.split(kEllipsis, Qt::SkipEmptyParts)) {
      whole = whole && tip.contains(part.simplified());
    }
    if (!whole) {
      fault("tooltip", w,
            QString("%1\"%2\" is shortened, its tooltip %3")
                .arg(where, t, tip.isEmpty() ? QString("is empty") : "is \"" + tip + "\""));
    }
  }

  // A control drawn the same disabled as enabled tells a person nothing.
  // Its picture with the control enabled for a moment, put back at once; a
  // view that dims its control itself draws it the same both ways, so the
  // same picture is then held against an enabled control of its kind near
  // it: a disabled one reads fainter.
  void disabled_look(QWidget* w) {
    if (w->isEnabled() || !w->testAttribute(Qt::WA_ForceDisabled)) return;
    if (w->parentWidget() != nullptr && !w->parentWidget()->isEnabled()) return;
    if (qobject_cast<QAbstractButton*>(w) == nullptr && qobject_cast<QComboBox*>(w) == nullptr &&
        qobject_cast<QAbstractSpinBox*>(w) == nullptr && qobject_cast<QLineEdit*>(w) == nullptr) {
      return;
    }
    const QImage off = w->grab().toImage();
    w->setEnabled(true);
    const QImage on = w->grab().toImage();
    w->setEnabled(false);
    if (off != on) return;
    QWidget* other = enabled_like(w);
    const double dim = ink_contrast(off);
    const double full = other != nullptr ? ink_contrast(other->grab().toImage()) : dim;
    if (other != nullptr && dim < 0.8 * full) return;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = drawn_text(b->text());
    if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
    fault("disabled", w,
          other != nullptr ? QString("\"%1\" disabled reads %2:1, as the enabled %3 (%4:1)")
                                 .arg(text)
                                 .arg(dim, 0, 'f', 2)
                                 .arg(who(other))
                                 .arg(full, 0, 'f', 2)
                           : QString("\"%1\" is drawn the same disabled as enabled").arg(text));
  }

  // The nearest enabled control of the same class: under the same parent,
  // else in the same window.
  static QWidget* enabled_like(const QWidget* w) {
    for (const QWidget* scope : {w->parentWidget(), w->window()}) {
      if (scope == nullptr) continue;
      for (QWidget* o : scope->findChildren<QWidget*>()) {
        if (o != w && o->metaObject() == w->metaObject() && o->isEnabled() && o->isVisible() &&
            seen(o)) {
          return o;
        }
      }
    }
    return nullptr;
  }

  // How far a picture's strongest ink stands from its commonest colour.
  static double ink_contrast(const QImage& picture) {
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < img.width(); ++x) ++counts[line[x] | 0xff000000u];
    }
    QRgb bg = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (it.value() > most) {
        most = it.value();
        bg = it.key();
      }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      best = std::max(best, contrast(it.key(), bg));
    return best;
  }

  void visit(QWidget* w) {
    disabled_look(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) elided(c, c->currentText(), tip_of(c), "");
    if (auto* s = qobject_cast<QsciScintilla*>(w)) editor_text(w, s->text());
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) editor_text(w, p->toPlainText());
    if (w->metaObject()->indexOfMethod("sight_text()") >= 0) grid_text(w);
    if (auto* l = qobject_cast<QLabel*>(w)) label(l);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) button(b);
    if (auto* e = qobject_cast<QLineEdit*>(w)) line_edit(e);
    if (auto* t = qobject_cast<QTabBar*>(w)) tabs(t);
    if (auto* b = qobject_cast<QMenuBar*>(w)) menu_bar(b);
    if (auto* h = qobject_cast<QHeaderView*>(w)) header(h);
    if (auto* v = qobject_cast<QAbstractItemView*>(w); v && !qobject_cast<QHeaderView*>(w)) {
      items(v);
    }
    if (auto* s = qobject_cast<QsciScintilla*>(w); s && !s->isReadOnly()) {
      input(w, "editor", "qzx");
    }
    if (auto* p = qobject_cast<QPlainTextEdit*>(w); p && !p->isReadOnly()) {
      input(w, "editor", "qzx");
    }
    if (auto* t = qobject_cast<QTextEdit*>(w); t && !t->isReadOnly()) input(w, "editor", "qzx");
    box(w);
  }

  // "@editor": who and the first of an editor's text, for the checks of
  // what a view says.
  void editor_text(QWidget* w, const QString& text) {
    if (!text.trimmed().isEmpty())
      out_ += "@editor\t" + who(w) + "\t" + clean(text.left(4000)) + "\n";
  }

  // "@cell": a painted grid's header ("who header", the name) and cells
  // ("who column NAME", the text), as the grid tells them.
  void grid_text(QWidget* w) {
    QString text;
    if (!QMetaObject::invokeMethod(w, "sight_text", Q_RETURN_ARG(QString, text))) return;
    const QStringList lines = text.split('\n');
    if (lines.isEmpty() || lines[0].isEmpty()) return;
    const QStringList names = lines[0].split('\t');
    for (const QString& n : names) out_ += "@cell\t" + who(w) + " header\t" + clean(n) + "\n";
    for (qsizetype r = 1; r < lines.size(); ++r) {
      const QStringList cells = lines[r].split('\t');
      for (qsizetype c = 0; c < cells.size() && c < names.size(); ++c) {
        out_ += "@cell\t" + who(w) + " column " + clean(names[c]) + "\t" + clean(cells[c]) + "\n";
      }
    }
  }

  void label(QLabel* l) {
    const QString text = l->text();
    if (text.trimmed().isEmpty() || !l->pixmap().isNull()) return;
    const bool ellipsis = text.contains(kEllipsis);
    QSize need;
    QString shortening;
    if (l->wordWrap()) {
      need = QSize(l->width(), l->heightForWidth(l->width()));
      shortening = "wrap";
      if (l->height() + 2 < need.height()) {
        fault("cut", l,
              QString("\"%1\" needs %2 px of height, has %3")
                  .arg(text)
                  .arg(need.height())
                  .arg(l->height()));
      }
    } else {
      need = l->sizeHint();
      // A label that lets itself be narrower than its text, or whose width
      // the view says to ignore, draws an ellipsis of its own.
      // A plain QLabel never elides: narrower than its text, it clips.
      const bool plain = typeid(*l) == typeid(QLabel);
      const bool elides = !plain && (l->minimumSizeHint().width() < need.width() - 1 ||
                                     l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored);
      shortening = elides ? "elides" : ellipsis ? "ellipsis" : "none";
      if (!elides && !ellipsis && l->width() + 1 < need.width()) {
        fault("cut", l,
              QString("\"%1\" needs %2 px of width, has %3")
                  .arg(text)
                  .arg(need.width())
                  .arg(l->width()));
      }
      if (l->height() + 2 < need.height()) {
        fault("cut", l,
              QString("\"%1\" needs %2 px of height, has %3")
                  .arg(text)
                  .arg(need.height())
                  .arg(l->height()));
      }
    }
    if (ellipsis) {
      elided(l, text, tip_of(l), "");
    } else if (shortening == "elides" && l->width() + 1 < need.width() &&
               !as_plain(tip_of(l)).simplified().contains(as_plain(text).simplified())) {
      fault("tooltip", l,
            QString("\"%1\" is drawn shortened in %2 px, its tooltip does not hold it")
                .arg(text)
                .arg(l->width()));
    }
    text_line(l, need, shortening, text);
    drawn(l, l->contentsRect(), text);
  }

  void button(QAbstractButton* b) {
    const QString text = drawn_text(b->text());
    if (text.trimmed().isEmpty()) return;
    if (auto* t = qobject_cast<QToolButton*>(b);
        t && t->toolButtonStyle() == Qt::ToolButtonIconOnly && !t->icon().isNull()) {
      return;
    }
    QSize need = b->sizeHint();
    QRect text_box = b->rect().adjusted(2, 2, -2, -2);
    if (auto* p = qobject_cast<QPushButton*>(b)) {
      // The style's push buttons are at least 80 px wide whatever they
      // hold: the need is the text's, in the box the style gives it.
      QStyleOptionButton opt;
      opt.initFrom(p);
      opt.text = p->text();
      opt.icon = p->icon();
      opt.iconSize = p->iconSize();
      if (p->isFlat()) opt.features |= QStyleOptionButton::Flat;
      if (p->menu() != nullptr) opt.features |= QStyleOptionButton::HasMenu;
      const QRect contents = p->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, p);
      int w = p->fontMetrics().horizontalAdvance(text);
      if (!p->icon().isNull()) w += p->iconSize().width() + 4;
      if (p->menu() != nullptr)
        w += p->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, p);
      need = QSize(p->width() - contents.width() + w,
                   p->height() - contents.height() + p->fontMetrics().height());
      text_box = contents;
    }
    const bool ellipsis = text.contains(kEllipsis);
    // A drop-down shows a value, so its ellipsis shortens that value; a
    // command's ellipsis says it asks for more.
    const auto* push = qobject_cast<QPushButton*>(b);
    const auto* tool = qobject_cast<QToolButton*>(b);
    const bool dropdown = (push != nullptr && push->menu() != nullptr) ||
                          (tool != nullptr && tool->menu() != nullptr) ||
                          QString(b->metaObject()->className()).contains("Dropdown");
    if (dropdown) elided(b, text, tip_of(b), "");
    text_line(b, need, ellipsis ? "ellipsis" : "none", text);
    if (!ellipsis && b->width() + 1 < need.width()) {
      fault("cut", b,
            QString("\"%1\" needs %2 px of width, has %3")
                .arg(text)
                .arg(need.width())
                .arg(b->width()));
    }
    if (b->height() + 2 < need.height()) {
      fault("cut", b,
            QString("\"%1\" needs %2 px of height, has %3")
                .arg(text)
                .arg(need.height())
                .arg(b->height()));
    }
    drawn(b, text_box, text);
  }

  void line_edit(QLineEdit* e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth =
        e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (e->isReadOnly()) opt.state |= QStyle::State_ReadOnly;
    const QRect area = e->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                           .marginsRemoved(e->textMargins());
    const QFontMetrics fm = e->fontMetrics();
    // What shows in full unless cut: the value of an input that cannot be
    // typed into (a typed value scrolls, and a hint too long for its input
    // always ends in an ellipsis).
    QString shown;
    if (!e->text().isEmpty() && e->isReadOnly() && e->echoMode() == QLineEdit::Normal) {
      shown = e->text();
    }
    const int need_w = fm.horizontalAdvance(shown) + 4;
    const QSize need(e->width() - area.width() + need_w, e->height() - area.height() + fm.height());
    const bool ellipsis = shown.contains(kEllipsis);
    text_line(
        e, need,
        ellipsis          ? "ellipsis"
        : e->isReadOnly() ? "none"
                          : "scrolls",
        e->echoMode() == QLineEdit::Normal ? e->text() + " | " + e->placeholderText() : "hidden");
    if (area.height() < fm.height()) {
      fault("cut", e,
            QString("an input %1 px high for text %2 px high").arg(area.height()).arg(fm.height()));
    }
    if (!shown.isEmpty() && !ellipsis && need_w > area.width() + 1) {
      fault(
          "cut", e,
          QString("\"%1\" needs %2 px of width, has %3").arg(shown).arg(need_w).arg(area.width()));
    }
    if (!e->text().isEmpty() || !e->placeholderText().isEmpty()) {
      drawn(e, area, e->text().isEmpty() ? e->placeholderText() : e->text());
    }
    if (!e->isReadOnly() && e->isEnabled() && e->inputMask().isEmpty()) line_input(e);
  }

  // A word the input takes: letters, or a number where only numbers go.
  void line_input(QLineEdit* e) {
    QWidget* spin = e->parentWidget();
    if (auto* s = qobject_cast<QSpinBox*>(spin)) {
      const int v =
          s->value() != s->minimum() ? s->minimum() : std::min(s->minimum() + 1, s->maximum());
      input(e, "spin", QString::number(v), s->cleanText());
      return;
    }
    if (auto* s = qobject_cast<QDoubleSpinBox*>(spin)) {
      const double v =
          s->value() != s->minimum() ? s->minimum() : std::min(s->minimum() + 1, s->maximum());
      input(e, "spin", s->textFromValue(v), s->cleanText());
      return;
    }
    if (qobject_cast<QAbstractSpinBox*>(spin) != nullptr) return;
    for (QString word : {QString("qzx"), QString("7"), QString("42")}) {
      int at = 0;
      if (e->validator() == nullptr || e->validator()->validate(word, at) != QValidator::Invalid) {
        input(e, "line", word);
        return;
      }
    }
  }

  // "@input": id, kind, word, the box to click, who, and for a spin box the
  // text to put back.
  void input(QWidget* w, const QString& kind, const QString& word, const QString& back = {}) {
    if (!w->isEnabled() || w->focusPolicy() == Qt::NoFocus) return;
    if (!popups_.empty() &&
        std::find(popups_.begin(), popups_.end(), w->window()) == popups_.end()) {
      return;
    }
    QRect box = w->visibleRegion().boundingRect();
    if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) {
      box = QRect(a->viewport()->mapTo(w, QPoint(0, 0)), a->viewport()->size()) & box;
    }
    out_ += "@input\t" + id_of(w) + "\t" + kind + "\t" + word + "\t" +
            box_text(QRect(w->mapToGlobal(box.topLeft()), box.size())) + "\t" + who(w) + "\t" +
            clean(back) + "\n";
  }

  void tabs(QTabBar* bar) {
    for (int i = 0; i < bar->count(); ++i) {
      if (!bar->isTabVisible(i)) continue;
      const QRect r = bar->tabRect(i);
      if (!bar->rect().intersects(r)) continue;
      QStyleOptionTab opt;
      opt.initFrom(bar);
      opt.rect = r;
      opt.text = bar->tabText(i);
      opt.icon = bar->tabIcon(i);
      opt.iconSize = bar->iconSize();
      opt.shape = bar->shape();
      opt.documentMode = bar->documentMode();
      if (QWidget* b = bar->tabButton(i, QTabBar::LeftSide)) opt.leftButtonSize = b->size();
      if (QWidget* b = bar->tabButton(i, QTabBar::RightSide)) opt.rightButtonSize = b->size();
      const QRect text_box = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
      const QString text = drawn_text(bar->tabText(i));
      const int need = bar->fontMetrics().horizontalAdvance(text);
      out_ += "@text\t" + who(bar) + " tab " + QString::number(i) + "\t" +
              box_text(QRect(bar->mapToGlobal(r.topLeft()), r.size())) + "\t" +
              size_text(QSize(r.width() - text_box.width() + need, r.height())) + "\t" +
              (text.contains(kEllipsis) ? "ellipsis" : "none") + "\t-\t" + clean(text) + "\n";
      if (!text.contains(kEllipsis) && need > text_box.width() + 1) {
        fault("cut", bar,
              QString("tab \"%1\" needs %2 px for its text, has %3")
                  .arg(text)
                  .arg(need)
                  .arg(text_box.width()));
      }
      elided(bar, text, bar->tabToolTip(i).isEmpty() ? tip_of(bar) : bar->tabToolTip(i),
             QString("tab %1 ").arg(i));
      drawn(bar, text_box, text);
    }
  }

  void header(QHeaderView* h) {
    if (h->model() == nullptr || h->orientation() != Qt::Horizontal) return;
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int v = 0; v < h->count(); ++v) {
      const int li = h->logicalIndex(v);
      const int at = h->sectionViewportPosition(li);
      const int size = h->sectionSize(li);
      if (h->isSectionHidden(li) || size <= 0 || at + size <= 0 || at >= h->viewport()->width()) {
        continue;
      }
      const QString text = h->model()->headerData(li, Qt::Horizontal, Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      QFont font = h->font();
      const QVariant f = h->model()->headerData(li, Qt::Horizontal, Qt::FontRole);
      if (f.canConvert<QFont>()) font = f.value<QFont>();
      int need = QFontMetrics(font).horizontalAdvance(text) + 2 * margin;
      if (h->isSortIndicatorShown() && h->sortIndicatorSection() == li) {
        need += h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h) + margin;
      }
      const QRect r(h->viewport()->mapTo(h, QPoint(at, 0)), QSize(size, h->height()));
      out_ += "@text\t" + who(h) + " section " + QString::number(li) + "\t" +
              box_text(QRect(h->mapToGlobal(r.topLeft()), r.size())) + "\t" +
              size_text(QSize(need, h->height())) + "\t" +
              (text.contains(kEllipsis) ? "ellipsis" : "none") + "\t-\t" + clean(text) + "\n";
      if (!text.contains(kEllipsis) && size + 1 < need) {
        fault("cut", h, QString("header \"%1\" needs %2 px, has %3").arg(text).arg(need).arg(size));
      }
      elided(h, text, h->model()->headerData(li, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QString("header %1 ").arg(li));
      drawn(h, r, text);
    }
  }

  // The rows in sight of a list or tree: their texts against the picture.
  void items(QAbstractItemView* v) {
    if (v->model() == nullptr) return;
    QWidget* port = v->viewport();
    const QRect sight = port->rect();
    QModelIndex row = v->indexAt(QPoint(1, 1));
    for (int n = 0; row.isValid() && n < 200; ++n) {
      const QRect r = v->visualRect(row);
      if (r.top() > sight.bottom()) break;
      const QAbstractItemModel* m = v->model();
      for (int c = 0; c < m->columnCount(row.parent()); ++c) {
        const QModelIndex cell = m->index(row.row(), c, row.parent());
        const QString text = cell.data(Qt::DisplayRole).toString();
        const QRect box = v->visualRect(cell) & sight;
        if (text.trimmed().isEmpty() || box.isEmpty()) continue;
        QString tip = cell.data(Qt::ToolTipRole).toString();
        if (tip.isEmpty()) tip = tip_of(v);
        elided(v, text, tip, QString("row %1 column %2 ").arg(row.row()).arg(c));
        drawn(port, box, text);
      }
      const QModelIndex next = v->indexAt(QPoint(1, r.bottom() + 2));
      if (!next.isValid() || next == row) break;
      row = next;
    }
  }

  // A box shorter than what its layout needs to show its rows.
  void box(QWidget* w) {
    QLayout* lay = w->layout();
    if (lay == nullptr || !lay->isEnabled() || w->isWindow()) return;
    // What scrolls needs no more than the room it is given.
    for (int i = 0; i < lay->count(); ++i) {
      if (qobject_cast<QAbstractScrollArea*>(lay->itemAt(i)->widget()) != nullptr) return;
    }
    const int need = lay->hasHeightForWidth() ? lay->totalMinimumHeightForWidth(w->width())
                                              : lay->totalMinimumSize().height();
    if (w->height() + 1 < need) {
      fault("box", w,
            QString("%1 px high, its contents need %2 (minimumSizeHint %3)")
                .arg(w->height())
                .arg(need)
                .arg(size_text(w->minimumSizeHint())));
    }
    // Narrower than its row: what is at its end is clipped away.
    const int need_w = lay->totalMinimumSize().width();
    if (w->width() + 1 < need_w) {
      fault("box", w,
            QString("%1 px wide, its contents need %2 (minimumSizeHint %3)")
                .arg(w->width())
                .arg(need_w)
                .arg(size_text(w->minimumSizeHint())));
    }
  }

  // "@menubar": each title of a menu bar and its box, to press it by.
  void menu_bar(QMenuBar* bar) {
    for (QAction* a : bar->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      const QString text = drawn_text(a->text());
      const QRect r = bar->actionGeometry(a);
      if (text.trimmed().isEmpty() || r.isEmpty()) continue;
      out_ += "@menubar\t" + clean(text) + "\t" +
              box_text(QRect(bar->mapToGlobal(r.topLeft()), r.size())) + "\n";
      if (a->isEnabled()) drawn(bar, r, text);
    }
  }

  void menu_entries(QMenu* menu) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible() || !a->isEnabled()) continue;
      const QString text = drawn_text(a->text().section('\t', 0, 0));
      if (text.trimmed().isEmpty()) continue;
      const QRect r = menu->actionGeometry(a);
      // A long menu scrolls: only the entries in sight are drawn.
      if (!menu->rect().contains(r)) continue;
      drawn_.push_back(
          {menu, who(menu) + " entry", QRect(menu->mapToGlobal(r.topLeft()), r.size()), text, 4.5});
    }
  }

  // Each text's background is the commonest colour of its box in the
  // picture, its ink the pixel that stands out most against it.
  void colours() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || drawn_.empty()) return;
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    for (const Drawn& d : drawn_) {
      const QRect r = d.box & shot.rect();
      if (r.isEmpty() || under_popup(d)) continue;
      QHash<QRgb, int> counts;
      for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) ++counts[line[x] | 0xff000000u];
      }
      QRgb bg = 0;
      int most = -1;
      for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
          most = it.value();
          bg = it.key();
        }
      }
      QRgb ink = bg;
      double best = 1;
      for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrast(it.key(), bg);
        if (c > best) {
          best = c;
          ink = it.key();
        }
      }
      out_ += "@contrast\t" + d.who + "\t" + box_text(d.box) + "\t" + hex(ink) + "\t" + hex(bg) +
              "\t" + QString::number(best, 'f', 2) + "\t" + clean(d.text) + "\n";
      if (best < d.needed) {
        out_ += "@fault\tcontrast\t" + d.who + "\t" +
                clean(QString("\"%1\" drawn %2 on %3: %4:1, needs %5:1")
                          .arg(d.text, hex(ink), hex(bg))
                          .arg(best, 0, 'f', 2)
                          .arg(d.needed, 0, 'f', 1)) +
                "\n";
      }
    }
  }

  bool under_popup(const Drawn& d) const {
    for (const QWidget* p : popups_) {
      if (p != d.window && QRect(p->mapToGlobal(QPoint(0, 0)), p->size()).intersects(d.box)) {
        return true;
      }
    }
    return false;
  }

  QString out_;
  std::vector<Drawn> drawn_;
  std::vector<QWidget*> popups_;
};

}  // namespace

QString window_check() { return Check().run(); }

QString focus_report() {
  QWidget* f = QApplication::focusWidget();
  if (f == nullptr) return "@focus\t-\t-\t-\t\n";
  QString text;
  if (auto* e = qobject_cast<QLineEdit*>(f)) text = e->text();
  if (auto* s = qobject_cast<QsciScintilla*>(f)) text = s->text();
  if (auto* p = qobject_cast<QPlainTextEdit*>(f)) text = p->toPlainText();
  if (auto* t = qobject_cast<QTextEdit*>(f)) text = t->toPlainText();
  // A spin box keeps the focus itself and forwards the keys to its input.
  if (auto* s = qobject_cast<QAbstractSpinBox*>(f)) {
    if (auto* e = s->findChild<QLineEdit*>()) {
      f = e;
      text = e->text();
    }
  }
  return "@focus\t" + id_of(f) + "\t" + f->metaObject()->className() + "\t" + f->objectName() +
         "\t" + clean(text) + "\n";
}

}  // namespace quarn_probe
