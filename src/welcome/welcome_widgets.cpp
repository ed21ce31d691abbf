#include "src/welcome/welcome_widgets.h"

#include <QLayout>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include "src/kit/element.h"
#include "src/kit/self_drawn.h"
#include "src/theme/fonts.h"

namespace quarn::welcome {

using theme::PaletteToken;

PaletteToken env_token(Environment e) {
  switch (e) {
    case Environment::Local:
      return PaletteToken::EnvLocal;
    case Environment::Development:
      return PaletteToken::EnvDevelopment;
    case Environment::Staging:
      return PaletteToken::EnvStaging;
    case Environment::Production:
      return PaletteToken::EnvProduction;
  }
  return PaletteToken::EnvLocal;
}

namespace {

// A label whose colour is its palette's, set from its token: the sheet has
// nothing else to say about it, so it skips the sheet's polish when first
// shown, and a plain line of text is drawn as the style draws it without
// matching the sheet's rules at paint either.
class TokenLabel : public kit::SelfDrawn<QLabel> {
 public:
  TokenLabel(const QString& text, QWidget* parent) : SelfDrawn(parent) { setText(text); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
    if (!plain || wordWrap() || !pixmap().isNull() || margin() != 0 ||
        frameShape() != QFrame::NoFrame || !isEnabled() ||
        (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))) {
      QLabel::paintEvent(e);
      return;
    }
    // As QLabel paints plain text.
    QPainter p(this);
    const bool rtl = text().isRightToLeft();
    const int flags =
        QStyle::visualAlignment(rtl ? Qt::RightToLeft : Qt::LeftToRight, alignment()) |
        (rtl ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    style()->drawItemText(&p, contentsRect(), flags, palette(), true, text(), foregroundRole());
  }
};

void set_text_color(QLabel* l, PaletteToken color) {
  QPalette p = l->palette();
  const QColor c = tok(color);
  if (p.color(QPalette::WindowText) == c && p.isBrushSet(QPalette::Active, QPalette::WindowText)) {
    return;
  }
  // Every group: the sheet's rule gave a disabled label the same colour.
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
}

}  // namespace

QLabel* label(const QString& text, PaletteToken color, double px, int weight, QWidget* parent,
              const QString& id) {
  auto* l = new TokenLabel(text, parent);
  if (!id.isEmpty()) l->setObjectName(id);
  QFont f = l->font();
  f.setPixelSize(static_cast<int>(px));
  l->setFont(theme::with_face_weight(f, weight >= 600   ? QFont::DemiBold
                                        : weight >= 500 ? QFont::Medium
                                                        : QFont::Normal));
  // The token is kept for a change of theme; the application's sheet has a
  // rule per token too, chosen by this property, for a label it polishes
  // after all (every widget, when the sheet is set again).
  l->setProperty("quarn-fg", static_cast<int>(color));
  set_text_color(l, color);
  return l;
}

void set_label_color(QLabel* l, PaletteToken color) {
  set_text_color(l, color);
  if (l->property("quarn-fg") == QVariant(static_cast<int>(color))) {
    l->update();
    return;
  }
  l->setProperty("quarn-fg", static_cast<int>(color));
  // A label polished under the sheet takes the new rule when polished again.
  if (l->testAttribute(Qt::WA_StyleSheet)) {
    l->style()->unpolish(l);
    l->style()->polish(l);
  }
  l->update();
}

void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Nameless and hidden at once (its replacement takes its name); deleted
      // later, because it may be the one whose signal caused the rebuild.
      w->hide();
      w->setObjectName({});
      for (QObject* c : w->findChildren<QObject*>()) c->setObjectName({});
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) clear_layout(l);
    delete item;
  }
}

void set_enabled(QWidget* w, bool on) {
  w->setEnabled(on);
  if (auto* e = qobject_cast<kit::Element*>(w)) {
    e->style().opacity = on ? 1.0 : 0.45;
    e->update();
  }
}

void fill_panel(QWidget* w, PaletteToken bg) {
  w->setProperty("quarn-bg", static_cast<int>(bg));
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, tok(bg));
  w->setPalette(p);
}

QWidget* panel(QWidget* parent, PaletteToken bg) {
  auto* w = new kit::SelfDrawn<QWidget>(parent);
  fill_panel(w, bg);
  return w;
}

void restyle_tree(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (const QVariant fg = w->property("quarn-fg"); fg.isValid()) {
      if (auto* l = qobject_cast<QLabel*>(w)) {
        set_label_color(l, static_cast<PaletteToken>(fg.toInt()));
      }
    }
    if (const QVariant bg = w->property("quarn-bg"); bg.isValid()) {
      QPalette p = w->palette();
      p.setColor(QPalette::Window, tok(static_cast<PaletteToken>(bg.toInt())));
      w->setPalette(p);
    }
  }
}

QVBoxLayout* side_column(QWidget* page) {
  auto* v = new QVBoxLayout(page);
  // The top margin leaves room for the manager's notice, which floats there.
  v->setContentsMargins(40, 48, 40, 40);
  v->setSpacing(10);
  return v;
}

}  // namespace quarn::welcome
