#include "src/welcome/welcome_widgets.h"

#include <QFontMetrics>
#include <QLayout>
#include <QMovie>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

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

  // QLabel measures plain, unwrapped text three times for its two hints
  // (at no width, its natural width and any width), and each gives the
  // same box; it is measured once here, the way QLabel measures it.
  QSize sizeHint() const override {
    if (const QSize* s = unwrapped_size()) return *s;
    return QLabel::sizeHint();
  }
  QSize minimumSizeHint() const override {
    if (const QSize* s = unwrapped_size()) return *s;
    return QLabel::minimumSizeHint();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!plain_lines() || !isEnabled() ||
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

 private:
  // Plain text, unwrapped, with nothing of QLabel's own around it: no
  // picture, margin, indent, frame or mnemonic. QLabel sizes no text as a
  // frame of its own.
  bool plain_lines() const {
    if (text().isEmpty()) return false;
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
    return plain && !wordWrap() && pixmap().isNull() && movie() == nullptr && margin() == 0 &&
           indent() <= 0 && frameShape() == QFrame::NoFrame && buddy() == nullptr;
  }

  const QSize* unwrapped_size() const {
    if (!plain_lines()) return nullptr;
    ensurePolished();
    const QString shown = text();
    const QMargins m = contentsMargins();
    if (!measured_ || measured_->text != shown || measured_->font != font() ||
        measured_->alignment != alignment() || measured_->margins != m ||
        measured_->minimum != minimumSize()) {
      const int align = QStyle::visualAlignment(
          shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
      const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
      const QSize margins(m.left() + m.right(), m.top() + m.bottom());
      const QRect box =
          QFontMetrics(font()).boundingRect(0, 0, 2000 - margins.width(), 2000, flags, shown);
      measured_ = Measured{shown, font(),        alignment(),
                           m,     minimumSize(), (box.size() + margins).expandedTo(minimumSize())};
    }
    return &measured_->size;
  }

  struct Measured {
    QString text;
    QFont font;
    Qt::Alignment alignment;
    QMargins margins;
    QSize minimum;
    QSize size;
  };
  mutable std::optional<Measured> measured_;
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
