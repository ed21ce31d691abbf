#include "src/welcome/welcome_widgets.h"

#include <QLayout>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include "src/kit/element.h"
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

QLabel* label(const QString& text, PaletteToken color, double px, int weight, QWidget* parent,
              const QString& id) {
  auto* l = new QLabel(text, parent);
  if (!id.isEmpty()) l->setObjectName(id);
  QFont f = l->font();
  f.setPixelSize(static_cast<int>(px));
  l->setFont(theme::with_face_weight(f, weight >= 600   ? QFont::DemiBold
                                        : weight >= 500 ? QFont::Medium
                                                        : QFont::Normal));
  // The kit's stylesheet sets label colours; the application's sheet has a
  // rule per token, chosen by this property, so a theme's colours follow.
  l->setProperty("quarn-fg", static_cast<int>(color));
  return l;
}

void set_label_color(QLabel* l, PaletteToken color) {
  if (l->property("quarn-fg") == QVariant(static_cast<int>(color))) return;
  l->setProperty("quarn-fg", static_cast<int>(color));
  // The sheet's rules are matched when polished.
  l->style()->unpolish(l);
  l->style()->polish(l);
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
  auto* w = new QWidget(parent);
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
