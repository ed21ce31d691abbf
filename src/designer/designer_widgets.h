// The designer's own widgets and the helpers its views share: the look of
// a cell, a check box, a row; the grid headers and the scroll areas.
#pragma once

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "core/text.h"
#include "src/designer/designer.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::designer {

namespace ddl = core::ddl;
using ddl::FieldKey;
using FK = FieldKey::Kind;
using theme::PaletteToken;

inline QColor tok(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}
inline QString css(PaletteToken t) { return tok(t).name(QColor::HexArgb); }
inline QString rgba(PaletteToken t, double alpha) {
  QColor c = tok(t);
  c.setAlphaF(static_cast<float>(alpha));
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline QString id_of(const char* name, uint64_t n) { return QString("%1-%2").arg(name).arg(n); }

inline QLabel* text(const QString& t, double px, PaletteToken color, int weight = 400,
                    QWidget* parent = nullptr) {
  auto* l = new QLabel(t, parent);
  l->setFont(kit::ui_font(px, weight));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
  return l;
}

inline QLabel* icon_label(const char* asset, PaletteToken color, int px) {
  auto* l = new QLabel;
  l->setFixedSize(px, px);
  l->setPixmap(kit::icon_pixmap(QString("icons/%1.svg").arg(asset), tok(color), px));
  return l;
}

template <typename B = QPushButton>
inline B* button(const QString& id, const QString& label, const char* icon = nullptr,
                 PaletteToken icon_color = PaletteToken::TextMuted) {
  auto* b = new B(label);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(kit::ui_font(12));
  if (icon != nullptr)
    b->setIcon(kit::icon(QString("icons/%1.svg").arg(icon), tok(icon_color), 14));
  b->setAutoDefault(false);
  return b;
}

inline QHBoxLayout* row_layout(QWidget* w, int l, int t, int r, int b, int gap) {
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(l, t, r, b);
  h->setSpacing(gap);
  h->setAlignment(Qt::AlignVCenter);
  return h;
}

inline QVBoxLayout* col_layout(QWidget* w, int l, int t, int r, int b, int gap) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(l, t, r, b);
  v->setSpacing(gap);
  return v;
}

inline QLabel* pill(const QString& t, PaletteToken color) {
  auto* l = new QLabel(t);
  l->setFont(kit::ui_font(11, 500));
  l->setStyleSheet(QString("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                           "padding: 1px 7px;")
                       .arg(css(color), rgba(color, 0.12), rgba(color, 0.4)));
  return l;
}

inline QString kind_name(ddl::IndexKind k) {
  switch (k) {
    case ddl::IndexKind::Primary:
      return "PRIMARY";
    case ddl::IndexKind::Unique:
      return "UNIQUE";
    case ddl::IndexKind::Index:
      return "INDEX";
    case ddl::IndexKind::Fulltext:
      return "FULLTEXT";
    case ddl::IndexKind::Spatial:
      return "SPATIAL";
  }
  return "INDEX";
}

// What a key part carries besides its column and direction, as the server
// writes it (collation, operator class, a NULLs order other than the
// direction's); empty when it has none. The designer has no editor for
// these: they are shown so the user knows they are kept.
inline QString part_extras(const ddl::IndexPart& p) {
  QStringList out;
  if (const auto c = core::trim_unicode(p.collation); !c.empty()) {
    out << "COLLATE " + qs(std::string(c));
  }
  if (const auto o = core::trim_unicode(p.opclass); !o.empty()) out << qs(std::string(o));
  if (ddl::index_part_nulls_first(p) != p.descending) {
    out << (p.descending ? "NULLS LAST" : "NULLS FIRST");
  }
  return out.join(' ');
}

// A key part's chip in its index's row: the column or expression, the
// prefix length, an arrow when descending.
inline QString part_chip_text(const ddl::IndexPart& p) {
  QString t = ddl::index_part_is_plain(p)
                  ? qs(p.column)
                  : "(" + qs(std::string(core::trim_unicode(p.expression))) + ")";
  if (p.length) t += QString("(%1)").arg(*p.length);
  if (p.descending) t += QString::fromUtf8(" ↓");
  return t;
}

// The issue a field shows: the first error of its target and field, else
// the first such warning.
inline const ddl::DdlIssue* field_issue(const std::vector<ddl::DdlIssue>& issues,
                                        ddl::IssueTarget target, ddl::IssueField field) {
  const ddl::DdlIssue* found = nullptr;
  for (const auto& i : issues) {
    if (!(i.target == target) || i.field != field) continue;
    if (found == nullptr || (found->warning && !i.warning)) found = &i;
    if (!found->warning) break;
  }
  return found;
}

// A read-only line that gives way when its row is short: the rest of its
// text is cut off with an ellipsis and the whole of it is the tooltip.
class ElidedText : public QLabel {
 public:
  ElidedText(const QString& text, PaletteToken color) : QLabel(text), color_(color) {
    setFont(kit::mono_font(11.5));
    setToolTip(text);
  }
  QSize minimumSizeHint() const override {
    QSize s = QLabel::minimumSizeHint();
    s.setWidth(std::min(s.width(), 48));
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(tok(color_));
    const QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }

 private:
  PaletteToken color_;
};

// A field's cell: the control, with an outline and a tooltip while its
// field has an issue.
// The dim layer behind the confirmation. It paints itself: an auto-filled
// palette would be replaced by the designer's style sheet with an opaque
// background, which hid the designer instead of dimming it.
class ShadeLayer : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 115));
  }
};

class FieldCell : public QFrame {
 public:
  FieldCell(const QString& id, QWidget* control, ddl::IssueTarget target, ddl::IssueField field)
      : target_(target), field_(field), control_(control) {
    setObjectName(id);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(control);
    setSizePolicy(control->sizePolicy());
    outline_ = new QFrame(this);
    outline_->setAttribute(Qt::WA_TransparentForMouseEvents);
    outline_->hide();
  }
  void set_issue(const ddl::DdlIssue* issue) {
    const QString tip = issue ? qs(issue->message) : QString();
    const int severity = issue ? (issue->warning ? 1 : 2) : 0;
    if (tip == tip_ && severity == severity_) return;
    tip_ = tip;
    severity_ = severity;
    setToolTip(tip);
    // A control with a tooltip of its own would hide the issue's: it shows
    // both.
    if (const QVariant own = control_->property("own_tip"); own.isValid()) {
      control_->setToolTip(tip.isEmpty() ? own.toString() : tip + '\n' + own.toString());
    }
    if (issue == nullptr) {
      outline_->hide();
      return;
    }
    outline_->setStyleSheet(
        QString("border: 1px solid %1; border-radius: 6px; background: transparent;")
            .arg(css(issue->warning ? PaletteToken::Warning : PaletteToken::Danger)));
    outline_->setGeometry(rect());
    outline_->show();
    outline_->raise();
  }
  ddl::IssueTarget target_;
  ddl::IssueField field_;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QFrame::resizeEvent(e);
    outline_->setGeometry(rect());
  }
  // The cell has no frame of its own (the outline is a child): a row's new
  // tint then paints nothing here.
  void paintEvent(QPaintEvent*) override {}

 private:
  QWidget* control_;
  QFrame* outline_;
  QString tip_;
  int severity_ = 0;
};

// The payload of a column dragged by its grip: the column's id, valid in
// this process only (ids come from one counter per process); its name shows
// on the card under the pointer.
constexpr const char* kColumnDrag = "application/x-quarn-designer-column";
// The identity box of a column row where the server has no AUTO_INCREMENT.
constexpr int kIdentityCell = 50;
// On a narrow window the comment gives way first, down to its least, while
// the default cell keeps the width it wants; then the default cell, down to
// its least, which still shows a mode and a short value beside it. Narrower
// than both, the tab scrolls sideways. Wider, both grow.
constexpr int kDefaultCellLeast = 126;
constexpr int kDefaultCellWant = 190;
constexpr int kDefaultCellMost = 248;
constexpr int kCommentLeast = 40;
// The move and remove buttons at a row's end.
constexpr int kActionsCell = 56;
// The least width of the mode drop-down with a value input beside it.
constexpr int kDefaultModeTyped = 74;

// A box that asks for a width of its own (a flexible cell's full width)
// whatever its content asks for, so that its row's layout gives it that
// before the cells that grow.
class WantBox : public QWidget {
 public:
  explicit WantBox(int want) : want_(want) {}
  QSize sizeHint() const override { return {want_, QWidget::sizeHint().height()}; }

 private:
  int want_;
};

// What a target's issue lines say, to tell when they change.
inline std::string issue_lines_text(const std::vector<ddl::DdlIssue>& issues,
                                    const ddl::IssueTarget& target) {
  std::string shown;
  for (const auto& issue : issues) {
    if (issue.target == target) shown += (issue.warning ? "w" : "e") + issue.message + '\n';
  }
  return shown;
}

// A target's issues, one line each, in place of the box's old lines; the box
// is hidden without.
inline void fill_issue_lines(QWidget* box, const std::vector<ddl::DdlIssue>& issues,
                             const ddl::IssueTarget& target, const char* id_prefix, uint32_t id,
                             const char* warning_icon) {
  auto* v = static_cast<QVBoxLayout*>(box->layout());
  while (QLayoutItem* it = v->takeAt(0)) {
    if (it->widget()) {
      it->widget()->hide();
      it->widget()->deleteLater();
    }
    delete it;
  }
  size_t k = 0;
  for (const auto& issue : issues) {
    if (!(issue.target == target)) continue;
    auto* w = new QWidget;
    w->setObjectName(id_of(id_prefix, uint64_t(id) * 100 + k++));
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    const PaletteToken color = issue.warning ? PaletteToken::Warning : PaletteToken::Danger;
    h->addWidget(icon_label(issue.warning ? warning_icon : "circle-alert", color, 13));
    h->addWidget(text(qs(issue.message), 12, color), 1);
    v->addWidget(w);
  }
  box->setVisible(k > 0);
}

inline QByteArray column_drag_payload(uint32_t id) {
  return QByteArray::number(QCoreApplication::applicationPid()) + ' ' + QByteArray::number(id);
}

inline std::optional<uint32_t> column_drag_id(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(kColumnDrag)) return std::nullopt;
  const QList<QByteArray> parts = data->data(kColumnDrag).split(' ');
  if (parts.size() != 2 || parts[0].toLongLong() != QCoreApplication::applicationPid())
    return std::nullopt;
  bool ok = false;
  const uint id = parts[1].toUInt(&ok);
  if (!ok) return std::nullopt;
  return static_cast<uint32_t>(id);
}

// A short text repainted often (a grip, a count): its shaping is kept
// instead of done again on every paint, which a row's new tint or a new
// count asks for on each keystroke.
class KeptText {
 public:
  void draw(QPainter& p, const QRect& box, const QString& text, const QFont& font, QColor color,
            Qt::Alignment align) {
    if (text_.text() != text || font_ != font) {
      text_.setText(text);
      text_.setTextFormat(Qt::PlainText);
      text_.prepare(QTransform(), font);
      font_ = font;
      line_ = QFontMetricsF(font).height();
    }
    const QSizeF s(text_.size().width(), line_);
    qreal x = box.left();
    if (align & Qt::AlignHCenter)
      x += (box.width() - s.width()) / 2;
    else if (align & Qt::AlignRight)
      x = box.right() + 1 - s.width();
    const qreal y = box.top() + (box.height() - s.height()) / 2;
    p.setFont(font);
    p.setPen(color);
    p.drawStaticText(QPointF(x, y), text_);
  }

 private:
  QStaticText text_;
  QFont font_;
  qreal line_ = 0;
};

// A text that gives way on a narrow row: cut with "…", whole in its tooltip.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& t, double px, QColor color) : QLabel(t), color_(color) {
    setFont(kit::ui_font(px));
    setToolTip(t);
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }

 private:
  QColor color_;
};

// A row's grip: dragged, it carries the column to another row; clicked, it
// selects its row like a click anywhere else on it.
class GripLabel : public QLabel {
 public:
  GripLabel(uint32_t id, QString name, QObject* source)
      : QLabel(QString::fromUtf8("⋮⋮")), id_(id), name_(std::move(name)), source_(source) {
    setCursor(Qt::OpenHandCursor);
  }
  std::function<void()> on_click;
  QColor color = Qt::gray;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    text_.draw(p, contentsRect(), text(), font(), color, Qt::AlignLeft | Qt::AlignVCenter);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QLabel::mousePressEvent(e);
    pressed_at_ = e->position().toPoint();
    pressed_ = true;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed_ || !(e->buttons() & Qt::LeftButton)) return;
    if ((e->position().toPoint() - pressed_at_).manhattanLength() <
        QApplication::startDragDistance())
      return;
    pressed_ = false;
    auto* data = new QMimeData;
    // No text: an input under the pointer would take it as typed.
    data->setData(kColumnDrag, column_drag_payload(id_));
    // The drag belongs to the designer: the drop rebuilds this row.
    auto* drag = new QDrag(source_);
    drag->setMimeData(data);
    drag->setPixmap(preview());
    drag->setHotSpot(QPoint(10, 12));
    drag->exec(Qt::MoveAction);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!pressed_ || e->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(e);
    pressed_ = false;
    e->accept();
    if (on_click) QTimer::singleShot(0, this, [f = on_click] { f(); });
  }

 private:
  // What follows the pointer: the column's name on a small card.
  QPixmap preview() const {
    const QFont f = kit::ui_font(12, 500);
    const QFontMetrics m(f);
    const qreal ratio = devicePixelRatioF();
    QPixmap pm(QSize(m.horizontalAdvance(name_) + 24, 24) * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(tok(PaletteToken::Accent));
    p.setBrush(tok(PaletteToken::BgElevated));
    p.drawRoundedRect(QRectF(0.5, 0.5, pm.width() / ratio - 1, 23), 5, 5);
    p.setFont(f);
    p.setPen(tok(PaletteToken::Text));
    p.drawText(QRect(12, 0, pm.width() / ratio - 12, 24), Qt::AlignVCenter, name_);
    return pm;
  }

  uint32_t id_;
  QString name_;
  QObject* source_;
  QPoint pressed_at_;
  bool pressed_ = false;
  KeptText text_;
};

// A column row: its tint follows every keystroke, so it is painted here
// rather than restyled, which would lay out the whole grid again.
// It paints every pixel (the list's background under the tint), so a new
// tint repaints the row alone and not the list behind it.
class RowButton : public QPushButton {
 public:
  RowButton() {
    setFlat(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void set_colors(QColor base, QColor bg, QColor border, QColor bottom) {
    if (base == base_ && bg == bg_ && border == border_ && bottom == bottom_) return;
    base_ = base;
    bg_ = bg;
    border_ = border;
    bottom_ = bottom;
    update();
  }
  // A column dragged by its grip and dropped here: its id.
  std::function<void(uint32_t)> on_drop;
  QColor drop_color = Qt::blue;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), base_);
    p.fillRect(rect(), bg_);
    if (drag_over_) {
      // While a column hovers: every border in the accent, the top one 2 px.
      p.fillRect(QRect(0, 0, width(), 2), drop_color);
      p.fillRect(QRect(0, 0, 2, height()), drop_color);
      p.fillRect(QRect(width() - 1, 0, 1, height()), drop_color);
      p.fillRect(QRect(0, height() - 1, width(), 1), drop_color);
      return;
    }
    p.fillRect(QRect(0, 0, 2, height()), border_);
    p.fillRect(QRect(0, height() - 1, width(), 1), bottom_);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!column_drag_id(e->mimeData())) return;
    e->acceptProposedAction();
    drag_over_ = true;
    update();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (column_drag_id(e->mimeData())) e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    drag_over_ = false;
    update();
  }
  void dropEvent(QDropEvent* e) override {
    drag_over_ = false;
    update();
    const auto id = column_drag_id(e->mimeData());
    if (!id) return;
    e->acceptProposedAction();
    // The move rebuilds the rows, this one too: it runs after the drop.
    if (on_drop) QTimer::singleShot(0, this, [f = on_drop, v = *id] { f(v); });
  }

 private:
  QColor base_ = Qt::transparent, bg_ = Qt::transparent, border_ = Qt::transparent,
         bottom_ = Qt::transparent;
  bool drag_over_ = false;
};

// The header's Apply button paints itself: its look follows the checks on
// every keystroke, and a restyled button is polished again each time.
class FillButton : public QPushButton {
 public:
  explicit FillButton(const QString& label) : QPushButton(label) {
    setFont(kit::ui_font(12, 600));
    setFlat(true);
  }
  void set_look(QColor text, QColor fill) {
    if (text == text_ && fill == fill_) return;
    text_ = text;
    fill_ = fill;
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 28, std::max(m.height() + 10, 26)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    label_.draw(p, rect(), text(), font(), text_, Qt::AlignCenter);
  }

 private:
  QColor text_ = Qt::white, fill_ = Qt::transparent;
  KeptText label_;
};

// A grid's check box. It paints itself: a row's new tint repaints every box
// in it on each keystroke that changes the tint, and a styled button costs
// several times as much to paint. Not a QPushButton, so that no button rule
// of a style sheet sizes or paints it.
class CheckBox : public QAbstractButton {
 public:
  explicit CheckBox(bool checked) : checked_(checked) {
    setText(checked ? QString::fromUtf8("✓") : QString());
    setFixedSize(16, 16);
  }
  void set_colors(QColor fill, QColor border) {
    fill_ = fill;
    border_ = border;
  }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (isEnabled()) {
      QPainter p(this);
      draw(p);
      return;
    }
    // A box that takes no click reads as such: drawn whole, then faded, so
    // that its fill over its border fades as one.
    const qreal ratio = devicePixelRatioF();
    QPixmap layer(size() * ratio);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      draw(lp);
    }
    QPainter p(this);
    p.setOpacity(0.35);
    p.drawPixmap(0, 0, layer);
  }

 private:
  void draw(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(border_);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    if (fill_ != border_) {
      p.setBrush(fill_);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
    if (!checked_) return;
    if (mark_.text().isEmpty()) {
      mark_.setText(text());
      mark_.setTextFormat(Qt::PlainText);
      mark_.prepare(QTransform(), font());
    }
    const QSizeF m = mark_.size();
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawStaticText(QPointF((width() - m.width()) / 2, (height() - m.height()) / 2), mark_);
  }

  bool checked_;
  QColor fill_ = Qt::transparent, border_ = Qt::gray;
  QStaticText mark_;
};

// A column's type on its button: whole where it fits, a little smaller
// where that makes it fit, else cut in the middle, so that both ends still
// tell types apart (TIMESTAMP from TIMESTAMPTZ, MULTIPOINT from
// MULTIPOLYGON). The tooltip gives the whole type.
class TypeButton : public kit::DropdownButton {
 public:
  using kit::DropdownButton::DropdownButton;
  // The box the label is drawn in: what the chevron leaves.
  QRectF label_box() const { return QRectF(rect()).adjusted(10, 0, -26, 0); }
  // The font and the text the label is drawn with.
  std::pair<QFont, QString> label_fit() const {
    const double full = kit::text_px();
    const qreal room = label_box().width();
    for (double px = full; px >= full * 0.8 - 0.01; px -= 0.5) {
      const QFont f = kit::ui_font(px);
      if (QFontMetricsF(f).horizontalAdvance(text()) <= room) return {f, text()};
    }
    const QFont f = kit::ui_font(full * 0.8);
    return {f, QFontMetricsF(f).elidedText(text(), Qt::ElideMiddle, room)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const kit::ActiveTheme& theme = kit::active_theme();
    const kit::ThemeConfig& t = theme.current();
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, t.radius, t.radius);
    if (isDown()) {
      p.fillPath(path, t.color("secondary.active.background"));
    } else if (testAttribute(Qt::WA_UnderMouse)) {
      p.fillPath(path, t.color("secondary.background"));
    }
    const bool focus = hasFocus() && theme.outline;
    p.setPen(QPen(focus ? t.color("ring") : t.color("input.border"), 1.0));
    p.drawPath(path);
    const auto [font, shown] = label_fit();
    p.setFont(font);
    p.setPen(t.color("foreground"));
    p.drawText(label_box(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    kit::paint_icon(p, "icons/chevron-down.svg", t.color("muted.foreground"),
                    QRectF(width() - 22, (height() - 14) / 2.0, 14, 14));
  }
};

// What else a control's look is painted from (none for most).
template <typename W>
inline int look_variant(const W*) {
  return 0;
}

// A control of a column row keeps its painted look and copies it while
// nothing it is painted from has changed: a row's new tint repaints all of
// its controls on each keystroke that changes the tint, and most of them
// look the same as before. The look is painted onto a clear picture and
// copied over the new tint (text edges are smoothed against the clear
// picture, so every paint goes through it once it is kept). The look is
// kept when what it is painted from changes (shown, resized,
// hovered, pressed, focused, enabled); a look found new while painting (a
// widget can't be painted into a picture then) is painted as usual and
// kept once the event loop comes back.
template <typename Base>
class KeptLook : public Base {
 public:
  using Base::Base;

 protected:
  bool event(QEvent* e) override {
    const bool done = Base::event(e);
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Resize:
      case QEvent::Enter:
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::EnabledChange:
      case QEvent::ActivationChange:
      case QEvent::PaletteChange:
      case QEvent::FontChange:
      case QEvent::StyleChange:
        keep();
        break;
      default:
        break;
    }
    return done;
  }
  void paintEvent(QPaintEvent* e) override {
    if (keeping_) return Base::paintEvent(e);
    const Look now = look();
    for (const auto& [seen, picture] : kept_) {
      if (seen == now) {
        QPainter p(this);
        p.drawPixmap(0, 0, picture);
        return;
      }
    }
    Base::paintEvent(e);
    if (!keep_pending_) {
      keep_pending_ = true;
      QTimer::singleShot(0, this, [this] { keep(); });
    }
  }

 private:
  struct Look {
    QSize size;
    qreal ratio = 0;
    QString text;
    bool hovered = false, down = false, focused = false, enabled = false, active = false;
    QRgb theme = 0;
    int variant = 0;
    bool operator==(const Look&) const = default;
  };
  Look look() const {
    return {this->size(),
            this->devicePixelRatioF(),
            this->text(),
            this->testAttribute(Qt::WA_UnderMouse),
            this->isDown(),
            this->hasFocus(),
            this->isEnabled(),
            this->isActiveWindow(),
            tok(PaletteToken::Text).rgba(),
            look_variant(static_cast<const Base*>(this))};
  }
  void keep() {
    keep_pending_ = false;
    if (keeping_ || !this->isVisible() || this->size().isEmpty()) return;
    const Look now = look();
    for (const auto& k : kept_) {
      if (k.first == now) return;
    }
    QPixmap pm(this->size() * now.ratio);
    pm.setDevicePixelRatio(now.ratio);
    pm.fill(Qt::transparent);
    keeping_ = true;
    this->render(&pm, QPoint(), QRegion(), QWidget::RenderFlags());
    keeping_ = false;
    // A few looks are kept: a control often goes back and forth between two.
    if (kept_.size() >= 4) kept_.erase(kept_.begin());
    kept_.emplace_back(now, pm);
  }
  std::vector<std::pair<Look, QPixmap>> kept_;
  bool keeping_ = false;
  bool keep_pending_ = false;
};

// The preview's statement count: it changes on most keystrokes.
class CountLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QColor color = Qt::gray;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    text_.draw(p, contentsRect(), text(), font(), color, Qt::AlignLeft | Qt::AlignVCenter);
  }

 private:
  KeptText text_;
};

// Discard dims its label while there is nothing to discard, on every
// keystroke that changes that: the label is painted in the dim colour over
// the button the style draws, since a new look through a property or a
// sheet polishes the button again, which costs more than the checks.
class DimButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  void set_dimmed(bool dimmed) {
    if (dimmed == dimmed_) return;
    dimmed_ = dimmed;
    update();
  }
  bool dimmed() const { return dimmed_; }
  QColor dim_color = Qt::gray;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString label = opt.text;
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    label_.draw(p, style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this), label,
                font(), dimmed_ ? dim_color : opt.palette.color(QPalette::ButtonText),
                Qt::AlignCenter);
  }

 private:
  bool dimmed_ = false;
  KeptText label_;
};

inline int look_variant(const DimButton* b) { return b->dimmed(); }

inline QWidget* header_cell(const QString& label, int width) {
  if (width < 0) {
    // Flexible up to -width, as the rows' default cell below it.
    auto* box = new WantBox(kDefaultCellWant + 2);
    box->setMinimumWidth(kDefaultCellLeast + 2);
    box->setMaximumWidth(-width);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(text(label, 10.5, PaletteToken::TextDim, 600));
    return box;
  }
  if (width == 0) {
    // As the rows' comment: what is left, once the default cell is whole;
    // cut with "…" when that is short.
    auto* l = new ElidedLabel(label, 10.5, tok(PaletteToken::TextDim));
    l->setFont(kit::ui_font(10.5, 600));
    l->setMinimumWidth(kCommentLeast);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
  }
  auto* l = text(label, 10.5, PaletteToken::TextDim, 600);
  l->setFixedWidth(width);
  return l;
}

inline QWidget* grid_header(const std::vector<std::pair<const char*, int>>& cells) {
  auto* h = new QWidget;
  h->setObjectName("d-grid-header");
  h->setFixedHeight(28);
  h->setAttribute(Qt::WA_StyledBackground);
  h->setStyleSheet(QString("#d-grid-header { background: %1; border-bottom: 1px solid %2; }")
                       .arg(css(PaletteToken::GridHeader), css(PaletteToken::Border)));
  auto* l = row_layout(h, 10, 0, 10, 0, 6);
  for (const auto& [label, width] : cells) {
    QWidget* c = header_cell(label, width);
    // "Unsig." is "d-h-unsig".
    QString name;
    for (QChar ch : QString(label).toLower())
      if (ch.isLetterOrNumber()) name += ch;
    if (!name.isEmpty()) c->setObjectName("d-h-" + name);
    l->addWidget(c, width > 0 ? 0 : 1);
  }
  return h;
}

// Calls back when the watched widget is resized or shown.
class SightWatcher : public QObject {
 public:
  SightWatcher(QObject* parent, std::function<void()> changed)
      : QObject(parent), changed_(std::move(changed)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize || e->type() == QEvent::Show) changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

inline QScrollArea* scroller(const QString& id, QWidget* body) {
  auto* s = new QScrollArea;
  s->setObjectName(id);
  s->setWidget(body);
  s->setWidgetResizable(true);
  s->setFrameShape(QFrame::NoFrame);
  s->setStyleSheet(QString("QScrollArea { background: %1; }").arg(css(PaletteToken::BgApp)));
  body->setStyleSheet(QString("background: transparent;"));
  return s;
}

}  // namespace quarn::designer
