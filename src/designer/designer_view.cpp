// The designer's widgets: the faces, the header bar, the four tab editors,
// the issues list, the status line, the SQL preview and the confirmation.
// Structural edits rebuild the active tab; a keystroke only refreshes what
// follows it (counts, issues, markers, the preview), so typing stays cheap
// on wide tables.
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <map>
#include <tuple>

#include "core/text.h"
#include "src/designer/designer.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::designer {

namespace ddl = core::ddl;
using ddl::FieldKey;
using FK = FieldKey::Kind;
using Kind = DesignerStatus::Kind;
using theme::PaletteToken;

namespace {

QColor tok(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}
QString css(PaletteToken t) { return tok(t).name(QColor::HexArgb); }
QString rgba(PaletteToken t, double alpha) {
  QColor c = tok(t);
  c.setAlphaF(static_cast<float>(alpha));
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString id_of(const char* name, uint64_t n) { return QString("%1-%2").arg(name).arg(n); }

QLabel* text(const QString& t, double px, PaletteToken color, int weight = 400,
             QWidget* parent = nullptr) {
  auto* l = new QLabel(t, parent);
  l->setFont(kit::ui_font(px, weight));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
  return l;
}

QLabel* icon_label(const char* asset, PaletteToken color, int px) {
  auto* l = new QLabel;
  l->setFixedSize(px, px);
  l->setPixmap(kit::icon_pixmap(QString("icons/%1.svg").arg(asset), tok(color), px));
  return l;
}

template <typename B = QPushButton>
B* button(const QString& id, const QString& label, const char* icon = nullptr,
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

QHBoxLayout* row_layout(QWidget* w, int l, int t, int r, int b, int gap) {
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(l, t, r, b);
  h->setSpacing(gap);
  h->setAlignment(Qt::AlignVCenter);
  return h;
}

QVBoxLayout* col_layout(QWidget* w, int l, int t, int r, int b, int gap) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(l, t, r, b);
  v->setSpacing(gap);
  return v;
}

QLabel* pill(const QString& t, PaletteToken color) {
  auto* l = new QLabel(t);
  l->setFont(kit::ui_font(11, 500));
  l->setStyleSheet(QString("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                           "padding: 1px 7px;")
                       .arg(css(color), rgba(color, 0.12), rgba(color, 0.4)));
  return l;
}

QString kind_name(ddl::IndexKind k) {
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
QString part_extras(const ddl::IndexPart& p) {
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

// The issue a field shows: the first error of its target and field, else
// the first such warning.
const ddl::DdlIssue* field_issue(const std::vector<ddl::DdlIssue>& issues, ddl::IssueTarget target,
                                 ddl::IssueField field) {
  const ddl::DdlIssue* found = nullptr;
  for (const auto& i : issues) {
    if (!(i.target == target) || i.field != field) continue;
    if (found == nullptr || (found->warning && !i.warning)) found = &i;
    if (!found->warning) break;
  }
  return found;
}

}  // namespace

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
      : target_(target), field_(field) {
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
// The default cell of a column row gives way down to this on a narrow
// window rather than be drawn over by the comment.
constexpr int kDefaultCellLeast = 88;

QByteArray column_drag_payload(uint32_t id) {
  return QByteArray::number(QCoreApplication::applicationPid()) + ' ' + QByteArray::number(id);
}

std::optional<uint32_t> column_drag_id(const QMimeData* data) {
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
    QPainter p(this);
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

 private:
  bool checked_;
  QColor fill_ = Qt::transparent, border_ = Qt::gray;
  QStaticText mark_;
};

// What else a control's look is painted from (none for most).
template <typename W>
int look_variant(const W*) {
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

int look_variant(const DimButton* b) { return b->dimmed(); }

FieldCell* Designer::cell(const QString& id, QWidget* control, ddl::IssueTarget target,
                          ddl::IssueField field) {
  auto* c = new FieldCell(id, control, target, field);
  c->set_issue(field_issue(issues_, target, field));
  cells_[id] = c;
  return c;
}

QWidget* Designer::dropdown(const QString& id, const QString& current, const QString& placeholder,
                            int width, const std::vector<QString>& options,
                            std::function<void(std::string)> choose, const QString& empty_label,
                            const std::map<QString, QString>& labels) {
  auto* d = new KeptLook<kit::DropdownButton>(id, current.isEmpty() ? placeholder : current);
  d->setFixedWidth(width);
  d->set_menu_max_height(360);
  QPointer<Designer> self(this);
  d->set_menu_builder([options, current, choose, empty_label, labels, self] {
    std::vector<kit::MenuEntry> out;
    for (const QString& o : options) {
      kit::MenuEntry e;
      const auto named = labels.find(o);
      e.label = named != labels.end()                   ? named->second
                : o.isEmpty() && !empty_label.isEmpty() ? empty_label
                                                        : o;
      e.checked = o == current || (named != labels.end() && named->second == current);
      e.on_trigger = [choose, o, self] {
        if (self) choose(o.toStdString());
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  return d;
}

QWidget* Designer::checkbox(const QString& id, bool checked, bool enabled,
                            std::function<void()> click) {
  auto* b = new KeptLook<CheckBox>(checked);
  b->setObjectName(id);
  b->setProperty("checked_box", checked);
  b->setFont(kit::ui_font(11, 700));
  b->set_colors(checked ? tok(PaletteToken::Accent) : tok(PaletteToken::BgInput),
                checked ? tok(PaletteToken::Accent) : tok(PaletteToken::BorderStrong));
  if (enabled) {
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QAbstractButton::clicked, this, [click] { click(); });
  } else {
    b->setEnabled(false);
  }
  return b;
}

// ---------------------------------------------------------------------------
// The frame.

void Designer::build_frame() {
  faces_ = new QStackedLayout(this);
  faces_->setContentsMargins(0, 0, 0, 0);
  auto* loading = new QWidget;
  auto* lv = col_layout(loading, 0, 0, 0, 0, 0);
  auto* lt = text(QString::fromUtf8("Loading structure…"), 12.5, PaletteToken::TextDim);
  lt->setObjectName("designer-loading");
  lv->addWidget(lt, 0, Qt::AlignCenter);
  faces_->addWidget(loading);

  auto* failure = new QWidget;
  auto* fv = row_layout(failure, 0, 0, 0, 0, 8);
  fv->addStretch(1);
  fv->addWidget(icon_label("circle-alert", PaletteToken::Danger, 18));
  failure_text_ = text({}, 12.5, PaletteToken::Text);
  failure_text_->setObjectName("designer-failure");
  fv->addWidget(failure_text_);
  fv->addStretch(1);
  faces_->addWidget(failure);

  working_ = new QWidget;
  working_->setObjectName("designer");
  auto* wv = col_layout(working_, 0, 0, 0, 0, 0);
  header_ = new QWidget;
  header_->setObjectName("d-header");
  header_->setFixedHeight(40);
  wv->addWidget(header_);
  content_ = new QWidget;
  content_layout_ = col_layout(content_, 0, 0, 0, 0, 0);
  wv->addWidget(content_, 1);
  issues_box_ = new QWidget;
  issues_box_->setObjectName("d-issues");
  wv->addWidget(issues_box_);
  status_line_ = new QWidget;
  status_line_->setObjectName("d-status");
  wv->addWidget(status_line_);
  preview_ = new QWidget;
  preview_->setObjectName("d-preview");
  preview_->setFixedHeight(190);
  auto* pv = col_layout(preview_, 0, 0, 0, 0, 0);
  auto* ph = new QWidget;
  ph->setFixedHeight(28);
  auto* phl = row_layout(ph, 10, 0, 10, 0, 8);
  auto* sl = text("SQL PREVIEW", 10.5, PaletteToken::TextDim, 600);
  phl->addWidget(sl);
  auto* count = new CountLabel;
  count->setFont(kit::ui_font(11));
  count->color = tok(PaletteToken::TextDim);
  preview_count_ = count;
  preview_count_->setObjectName("d-sql-count");
  // Of a fixed size, so that a new count (most keystrokes) repaints the
  // label and lays nothing out again.
  preview_count_->setFixedSize(
      preview_count_->fontMetrics().horizontalAdvance(QStringLiteral("000000 statements")),
      preview_count_->fontMetrics().height());
  phl->addWidget(preview_count_);
  phl->addStretch(1);
  auto* copy = button("d-copy", "Copy", "copy");
  copy->setFlat(true);
  connect(copy, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(qs(preview_text())); });
  phl->addWidget(copy);
  pv->addWidget(ph);
  faces_->addWidget(working_);
  wv->addWidget(preview_);
  confirm_ = new ShadeLayer(working_);
  confirm_->setObjectName("d-confirm-backdrop");
  confirm_->hide();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    if (sql_editor_) sql_editor_->apply_theme();
    static_cast<CountLabel*>(preview_count_)->color = tok(PaletteToken::TextDim);
    render();
  });
}

void Designer::render() {
  if (faces_ == nullptr || holding_render_) return;
  if (loading_ && edited_.columns.empty()) {
    faces_->setCurrentIndex(0);
    return;
  }
  if (!loading_ && edited_.columns.empty() && load_error_) {
    failure_text_->setText("Couldn't load the structure: " + qs(*load_error_));
    faces_->setCurrentIndex(1);
    return;
  }
  faces_->setCurrentIndex(2);
  working_->setStyleSheet(QString("#designer { background: %1; } QLineEdit { background: %2; "
                                  "color: %3; border: 1px solid %4; border-radius: 6px; "
                                  "padding: 0 6px; min-height: 26px; }")
                              .arg(css(PaletteToken::BgApp), css(PaletteToken::BgInput),
                                   css(PaletteToken::Text), css(PaletteToken::Border)));
  take_back_inputs();
  cells_.clear();
  column_rows_.clear();
  // The columns keep their place when the tab is built again.
  const int kept_scroll = columns_scroll_ && tab_ == DesignerTab::Columns
                              ? columns_scroll_->verticalScrollBar()->value()
                              : -1;
  columns_scroll_ = nullptr;
  columns_body_ = nullptr;
  column_slots_.clear();
  details_issues_ = nullptr;
  pending_scroll_ = kept_scroll > 0 ? kept_scroll : -1;
  if (tab_widget_ != nullptr) {
    tab_widget_->hide();
    tab_widget_->deleteLater();
  }
  switch (tab_) {
    case DesignerTab::Columns:
      tab_widget_ = build_columns_tab();
      break;
    case DesignerTab::Indexes:
      tab_widget_ = build_indexes_tab();
      break;
    case DesignerTab::ForeignKeys:
      tab_widget_ = build_fk_tab();
      break;
    case DesignerTab::Options:
      tab_widget_ = build_options_tab();
      break;
  }
  // Narrower than this, the tab scrolls sideways as a whole (header and rows
  // together) instead of squeezing its cells over each other; above it the
  // flexible Default and Comment cells take up the difference.
  constexpr int kNarrowestTab = 780;
  tab_widget_->setMinimumWidth(kNarrowestTab);
  auto* wide = new QScrollArea;
  wide->setObjectName("d-tab-scroll");
  wide->setFrameShape(QFrame::NoFrame);
  wide->setWidgetResizable(true);
  wide->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  wide->setStyleSheet("QScrollArea#d-tab-scroll { background: transparent; }");
  wide->setWidget(tab_widget_);
  tab_widget_ = wide;
  content_layout_->addWidget(tab_widget_);
  header_shown_.clear();
  issues_shown_.clear();
  status_shown_.clear();
  refresh();
}

// The cached inputs outlive the widgets that held them.
void Designer::take_back_inputs() {
  for (auto& [key, input] : inputs_) {
    if (input && input->parent() != nullptr && input != name_cell_input_) {
      input->hide();
      input->setParent(this);
    }
  }
}

void Designer::refresh() {
  if (holding_render_) return;
  if (faces_ == nullptr || faces_->currentIndex() != 2) {
    if (faces_ != nullptr && !(loading_ && edited_.columns.empty()) &&
        !(!loading_ && edited_.columns.empty() && load_error_)) {
      render();
    }
    return;
  }
  refresh_header();
  refresh_markers();
  refresh_details_issues();
  refresh_issues();
  refresh_status();
  refresh_preview();
  refresh_confirm();
}

void Designer::refresh_header() {
  if (header_->layout() == nullptr) {
    auto* h = row_layout(header_, 0, 0, 0, 0, 0);
    new_box_ = new QWidget;
    row_layout(new_box_, 8, 0, 0, 0, 6);
    h->addWidget(new_box_);
    header_dyn_ = new QWidget;
    h->addWidget(header_dyn_, 1);
    header_->setAttribute(Qt::WA_StyledBackground);
  }
  // A new theme renders the view, which empties header_shown_: the colours
  // are looked at only then.
  if (header_shown_.empty()) {
    const QString header_style =
        QString("#d-header { background: %1; border-bottom: 1px solid %2; }")
            .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border));
    if (header_->styleSheet() != header_style) header_->setStyleSheet(header_style);
  }
  // The new table's name field stays while it is typed into.
  new_box_->setVisible(!loaded_);
  if (!loaded_) {
    QLineEdit* name = field_input(FieldKey::table(FK::TableName), "table name");
    if (name_cell_ == nullptr || name_cell_input_ != name) {
      if (name_cell_) name_cell_->deleteLater();
      auto* nl = new_box_->layout();
      while (QLayoutItem* it = nl->takeAt(0)) {
        if (it->widget() && it->widget() != name_cell_) it->widget()->deleteLater();
        delete it;
      }
      nl->addWidget(text("New table", 12, PaletteToken::TextMuted));
      name->setMinimumWidth(90);
      name->setMaximumWidth(180);
      name_cell_ =
          new FieldCell("tbl-name", name, ddl::IssueTarget::table(), ddl::IssueField::Name);
      name_cell_->set_issue(field_issue(issues_, ddl::IssueTarget::table(), ddl::IssueField::Name));
      name_cell_input_ = name;
      name->show();
      nl->addWidget(name_cell_);
      auto* div = new QFrame;
      div->setFixedSize(1, 20);
      div->setStyleSheet(QString("background: %1;").arg(css(PaletteToken::Border)));
      nl->addWidget(div);
    }
    cells_["tbl-name"] = name_cell_.data();
  }
  const size_t errors = ddl::error_count(issues_);
  const size_t warnings = issues_.size() - errors;
  const bool blocked = read_only() || errors > 0;
  const bool dimmed = blocked || statements_.empty() || loading_ || status_.kind == Kind::Applying;
  // Everything the bar below is built from but the colours (see above); the
  // counts and the Apply button's state change in place.
  const std::string shown =
      std::to_string(read_only()) + std::to_string(loaded_.has_value()) +
      std::to_string(show_sql_) + std::to_string(static_cast<int>(tab_)) + "," +
      std::to_string(edited_.columns.size()) + "," + std::to_string(edited_.indexes.size()) + "," +
      std::to_string(edited_.foreign_keys.size()) + "," + ddl::server_label(choices_.flavor);
  if (shown != header_shown_ || header_dyn_->layout() == nullptr) {
    header_shown_ = shown;
    build_header_bar();
  }
  update_header_bar(errors, warnings, dimmed);
  header_->setEnabled(status_.kind != Kind::Confirm);
  new_box_->setEnabled(status_.kind != Kind::Applying);
}

void Designer::build_header_bar() {
  delete errors_pill_.data();
  delete warnings_pill_.data();
  delete header_dyn_->layout();
  for (QObject* o : header_dyn_->children()) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      w->hide();
      w->deleteLater();
    }
  }
  // The tabs and the add button give way (clipped, never overlapping) when
  // the bar is narrower than its content; the counts and buttons stay.
  auto* bar = row_layout(header_dyn_, 8, 0, 8, 0, 6);
  auto* left_area = new QScrollArea;
  left_area->setFrameShape(QFrame::NoFrame);
  left_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  left_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  left_area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  left_area->setStyleSheet("QScrollArea { background: transparent; }");
  auto* left = new QWidget;
  left->setStyleSheet("background: transparent;");
  auto* h = row_layout(left, 0, 0, 0, 0, 6);
  const struct {
    const char* id;
    QString label;
    DesignerTab tab;
  } tabs[] = {
      {"d-cols", QString("Columns %1").arg(edited_.columns.size()), DesignerTab::Columns},
      {"d-idx", QString("Indexes %1").arg(edited_.indexes.size()), DesignerTab::Indexes},
      {"d-fks", QString("Foreign Keys %1").arg(edited_.foreign_keys.size()),
       DesignerTab::ForeignKeys},
      {"d-opt", "Options", DesignerTab::Options},
  };
  auto* seg = new QWidget;
  seg->setObjectName("d-tabs");
  seg->setAttribute(Qt::WA_StyledBackground);
  seg->setStyleSheet(
      QString("#d-tabs { background: %1; border: 1px solid %2; border-radius: 6px; }")
          .arg(css(PaletteToken::BgInput), css(PaletteToken::Border)));
  auto* sh = row_layout(seg, 2, 2, 2, 2, 2);
  for (const auto& t : tabs) {
    auto* b = button(t.id, t.label);
    b->setFixedHeight(26);
    const bool on = tab_ == t.tab;
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; "
                             "border-radius: 5px; padding: 0 10px; }")
                         .arg(css(on ? PaletteToken::Text : PaletteToken::TextMuted),
                              on ? css(PaletteToken::BgActive) : QString("transparent")));
    const DesignerTab target = t.tab;
    connect(b, &QPushButton::clicked, this, [this, target] { set_tab(target); });
    sh->addWidget(b);
  }
  seg->setMinimumWidth(seg->sizeHint().width());
  h->addWidget(seg);
  auto* div = new QFrame;
  div->setFixedSize(1, 20);
  div->setStyleSheet(QString("background: %1;").arg(css(PaletteToken::Border)));
  h->addWidget(div);
  if (tab_ == DesignerTab::Columns) {
    auto* b = button("d-add-col", "Column", "plus", PaletteToken::Success);
    connect(b, &QPushButton::clicked, this, [this] { add_designer_column(); });
    h->addWidget(b);
  } else if (tab_ == DesignerTab::Indexes) {
    auto* d = new kit::DropdownButton("d-add-idx", "+ Index");
    QPointer<Designer> self(this);
    d->set_menu_builder([self] {
      std::vector<kit::MenuEntry> out;
      for (auto k : {ddl::IndexKind::Primary, ddl::IndexKind::Unique, ddl::IndexKind::Index,
                     ddl::IndexKind::Fulltext, ddl::IndexKind::Spatial}) {
        kit::MenuEntry e;
        e.label = kind_name(k);
        e.on_trigger = [self, k] {
          if (self) self->add_designer_index(k);
        };
        out.push_back(std::move(e));
      }
      return out;
    });
    h->addWidget(d);
  } else if (tab_ == DesignerTab::ForeignKeys) {
    auto* b = button("d-add-fk", "Foreign key", "plus", PaletteToken::Success);
    connect(b, &QPushButton::clicked, this, [this] { add_designer_foreign_key(); });
    h->addWidget(b);
  }
  left->adjustSize();
  left_area->setWidget(left);
  left_area->setFixedHeight(40);
  left->setFixedSize(left->sizeHint().width(), 40);
  bar->addWidget(left_area, 1);
  h = bar;
  header_bar_ = bar;
  header_counts_.clear();
  if (read_only()) {
    auto* p = pill("Read-only connection", PaletteToken::TextDim);
    p->setObjectName("d-readonly");
    h->addWidget(p);
    header_anchor_ = p;
  }
  auto* server = text(qs(ddl::server_label(choices_.flavor)), 11, PaletteToken::TextDim);
  server->setObjectName("d-server");
  if (!read_only()) header_anchor_ = server;
  // The server's name gives way first when the bar is narrow.
  server->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  server->setMinimumWidth(0);
  h->addWidget(server);
  auto* sql = button("d-sql", show_sql_ ? "Hide SQL" : "SQL", "code",
                     show_sql_ ? PaletteToken::Accent : PaletteToken::TextMuted);
  connect(sql, &QPushButton::clicked, this, [this] { toggle_sql(); });
  h->addWidget(sql);
  auto* discard_b = new KeptLook<DimButton>("Discard");
  discard_b->setObjectName("d-discard");
  discard_b->setCursor(Qt::PointingHandCursor);
  discard_b->setFont(kit::ui_font(12));
  discard_b->setAutoDefault(false);
  QColor dim = tok(PaletteToken::Text);
  dim.setAlphaF(0.5f);
  discard_b->dim_color = dim;
  connect(discard_b, &QPushButton::clicked, this, [this] { discard(); });
  h->addWidget(discard_b);
  discard_button_ = discard_b;
  auto* apply = new FillButton(loaded_ ? "Apply" : "Create");
  apply->setObjectName("d-apply");
  apply->setCursor(Qt::PointingHandCursor);
  apply->setAutoDefault(false);
  connect(apply, &QPushButton::clicked, this, [this] { designer_apply(); });
  h->addWidget(apply);
  apply_button_ = apply;
}

// What a keystroke may change in the header bar: the error and warning
// pills and the state of Discard and Apply.
void Designer::update_header_bar(size_t errors, size_t warnings, bool dimmed) {
  const std::string counts = std::to_string(errors) + "," + std::to_string(warnings) + "," +
                             std::to_string(dimmed) + std::to_string(statements_.empty());
  if (counts == header_counts_ || !header_bar_) return;
  header_counts_ = counts;
  // A pill is there only while it counts something.
  auto place_pill = [&](QPointer<QLabel>& p, size_t n, const char* id, const char* word,
                        PaletteToken color, QWidget* before) {
    if (n == 0) {
      delete p.data();
      return;
    }
    const QString label = QString("%1 %2%3").arg(n).arg(word).arg(n == 1 ? "" : "s");
    if (p) {
      if (p->text() != label) p->setText(label);
      return;
    }
    p = pill(label, color);
    p->setObjectName(id);
    header_bar_->insertWidget(header_bar_->indexOf(before), p);
  };
  QWidget* after_warnings = header_anchor_;
  place_pill(warnings_pill_, warnings, "d-warnings", "warning", PaletteToken::Warning,
             after_warnings);
  place_pill(errors_pill_, errors, "d-errors", "error", PaletteToken::Danger,
             warnings_pill_ ? static_cast<QWidget*>(warnings_pill_.data()) : after_warnings);
  static_cast<DimButton*>(discard_button_.data())->set_dimmed(statements_.empty());
  // With nothing staged and nothing at issue neither has anything to act
  // on; a press on Apply while read-only or in error still says why.
  const bool idle = statements_.empty() && errors == 0 && warnings == 0;
  discard_button_->setEnabled(!idle);
  apply_button_->setEnabled(!idle || read_only());
  QColor faint = tok(PaletteToken::Accent);
  faint.setAlphaF(0.45f);
  static_cast<FillButton*>(apply_button_.data())
      ->set_look(dimmed ? QColor(255, 255, 255, 115) : QColor(Qt::white),
                 dimmed ? faint : kit::fill_under(tok(PaletteToken::Accent), Qt::white));
  apply_button_->setProperty("dimmed", dimmed);
  apply_button_->setToolTip(read_only()           ? "Read-only connection: changes can't be applied"
                            : errors > 0          ? "Fix the errors first"
                            : statements_.empty() ? "No changes"
                                                  : "Review and run the SQL");
}

void Designer::refresh_markers() {
  // Each cell takes its marker when it is made: only new issues (few
  // keystrokes make any) are looked up for the cells in sight.
  if (markers_valid_ && issues_ == markers_issues_) return;
  markers_issues_ = issues_;
  markers_valid_ = true;
  // One pass over the issues, then one look-up per cell: wide tables have
  // thousands of cells and few issues.
  std::map<std::tuple<int, uint32_t, int>, const ddl::DdlIssue*> by_field;
  for (const auto& i : issues_) {
    const auto key = std::make_tuple(int(i.target.kind), i.target.element_id, int(i.field));
    auto [it, fresh] = by_field.emplace(key, &i);
    if (!fresh && it->second->warning && !i.warning) it->second = &i;
  }
  for (auto& [id, c] : cells_) {
    if (!c) continue;
    auto it =
        by_field.find(std::make_tuple(int(c->target_.kind), c->target_.element_id, int(c->field_)));
    c->set_issue(it == by_field.end() ? nullptr : it->second);
  }
}

// The label an issue is listed under.
QString Designer::issue_label(const ddl::DdlIssue& issue) const {
  using TK = ddl::IssueTarget::Kind;
  if (issue.target.kind == TK::Table) return "Table";
  if (issue.target.kind == TK::Column) {
    if (auto* c = ddl::find_column(edited_, issue.target.element_id))
      return "`" + qs(c->name) + "`";
  } else if (issue.target.kind == TK::Index) {
    if (auto* x = ddl::find_index(edited_, issue.target.element_id)) return "index " + qs(x->name);
  } else if (auto* f = ddl::find_foreign_key(edited_, issue.target.element_id)) {
    return "FK " + qs(f->name);
  }
  return {};
}

void Designer::refresh_issues() {
  std::vector<const ddl::DdlIssue*> listed;
  for (const auto& i : issues_) {
    using TK = ddl::IssueTarget::Kind;
    const bool open_row = (tab_ == DesignerTab::Columns && i.target.kind == TK::Column &&
                           selected_column_ == i.target.element_id) ||
                          (tab_ == DesignerTab::Indexes && i.target.kind == TK::Index &&
                           selected_index_ == i.target.element_id) ||
                          (tab_ == DesignerTab::ForeignKeys && i.target.kind == TK::ForeignKey &&
                           selected_fk_ == i.target.element_id);
    if (!open_row) listed.push_back(&i);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](auto* a, auto* b) { return !a->warning && b->warning; });
  // The list shows at most four issues; a keystroke that leaves them as they
  // were leaves the list alone.
  std::string shown = std::to_string(listed.size());
  for (size_t i = 0; i < listed.size() && i < 4; ++i) {
    const ddl::DdlIssue& issue = *listed[i];
    shown += '\n' + std::to_string(int(issue.target.kind)) + ',' +
             std::to_string(issue.target.element_id) + (issue.warning ? "w" : "e") +
             issue_label(issue).toStdString() + '\t' + issue.message;
  }
  if (shown == issues_shown_) return;
  issues_shown_ = shown;
  delete issues_box_->layout();
  for (QObject* o : issues_box_->children()) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      w->hide();
      w->deleteLater();
    }
  }
  issues_box_->setVisible(!listed.empty());
  if (listed.empty()) return;
  issues_box_->setAttribute(Qt::WA_StyledBackground);
  issues_box_->setStyleSheet(QString("#d-issues { background: %1; border-top: 1px solid %2; }")
                                 .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border)));
  auto* v = col_layout(issues_box_, 12, 6, 12, 6, 4);
  for (size_t i = 0; i < listed.size() && i < 4; ++i) {
    const ddl::DdlIssue& issue = *listed[i];
    auto* row = new QPushButton;
    row->setObjectName(id_of("d-iss", i));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
    auto* h = row_layout(row, 0, 0, 0, 0, 6);
    h->addWidget(icon_label(issue.warning ? "triangle-alert" : "circle-alert",
                            issue.warning ? PaletteToken::Warning : PaletteToken::Danger, 13));
    h->addWidget(text(issue_label(issue), 12, PaletteToken::Text, 500));
    auto* msg =
        text(qs(issue.message), 12, issue.warning ? PaletteToken::Warning : PaletteToken::Danger);
    h->addWidget(msg, 1);
    row->setMinimumHeight(18);
    const ddl::IssueTarget target = issue.target;
    connect(row, &QPushButton::clicked, this, [this, target] {
      using TK = ddl::IssueTarget::Kind;
      switch (target.kind) {
        case TK::Column:
          tab_ = DesignerTab::Columns;
          selected_column_ = target.element_id;
          reveal_selected_ = true;
          break;
        case TK::Index:
          tab_ = DesignerTab::Indexes;
          selected_index_ = target.element_id;
          break;
        case TK::ForeignKey:
          tab_ = DesignerTab::ForeignKeys;
          selected_fk_ = target.element_id;
          break;
        case TK::Table:
          tab_ = DesignerTab::Options;
          break;
      }
      render();
    });
    v->addWidget(row);
  }
  if (listed.size() > 4) {
    v->addWidget(
        text(QString("%1 more %2")
                 .arg(listed.size() - 4)
                 .arg(listed.size() - 4 == 1 ? "issue" : "issues"),
             11, PaletteToken::TextDim));
  }
}

void Designer::refresh_status() {
  const std::string said = std::to_string(int(status_.kind)) + status_.text;
  if (said == status_shown_) return;
  status_shown_ = said;
  delete status_line_->layout();
  for (QObject* o : status_line_->children()) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      w->hide();
      w->deleteLater();
    }
  }
  const bool shown = status_.kind == Kind::Applying || status_.kind == Kind::Success ||
                     status_.kind == Kind::Error;
  status_line_->setVisible(shown);
  if (!shown) return;
  const PaletteToken color = status_.kind == Kind::Applying  ? PaletteToken::TextMuted
                             : status_.kind == Kind::Success ? PaletteToken::Success
                                                             : PaletteToken::Danger;
  status_line_->setAttribute(Qt::WA_StyledBackground);
  status_line_->setStyleSheet(QString("#d-status { background: %1; border-top: 1px solid %2; }")
                                  .arg(rgba(color, 0.1), rgba(color, 0.4)));
  auto* h = row_layout(status_line_, 12, 7, 12, 7, 8);
  h->addWidget(icon_label(status_.kind == Kind::Error ? "circle-alert" : "circle-check", color, 14),
               0, Qt::AlignTop);
  auto* t = text(status_.kind == Kind::Applying ? QString::fromUtf8("Applying…") : qs(status_.text),
                 12, PaletteToken::Text);
  t->setObjectName("d-status-text");
  t->setWordWrap(true);
  t->setTextInteractionFlags(Qt::TextSelectableByMouse);
  h->addWidget(t, 1);
  auto* x = button("d-status-x", {}, "x");
  x->setFlat(true);
  x->setFixedSize(22, 22);
  connect(x, &QPushButton::clicked, this, [this] { close_status(); });
  h->addWidget(x, 0, Qt::AlignTop);
}

void Designer::refresh_preview() {
  preview_->setVisible(show_sql_);
  preview_->setEnabled(status_.kind != Kind::Confirm);
  if (!show_sql_) return;
  preview_->setAttribute(Qt::WA_StyledBackground);
  // A style sheet set again polishes the editor again: only a new theme sets it.
  const QString look = QString("#d-preview { background: %1; border-top: 1px solid %2; }")
                           .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border));
  if (preview_->styleSheet() != look) preview_->setStyleSheet(look);
  const size_t n = statements_.size();
  preview_count_->setText(n == 0 ? QString("no changes")
                                 : QString("%1 statement%2").arg(n).arg(n == 1 ? "" : "s"));
  const bool create = sql_editor_ == nullptr;
  if (create) {
    sql_editor_ = new kit::CodeEditor("d-sql-editor", preview_);
    sql_editor_->set_sql(true);
    sql_editor_->setMarginWidth(0, 0);
    sql_editor_->setMarginWidth(1, 0);
    sql_editor_->setReadOnly(true);
    // The editor paints every pixel of its text area: the panels behind it
    // are not painted again with each new text.
    sql_editor_->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    preview_->layout()->addWidget(sql_editor_);
  }
  if (create || preview_dirty_) {
    preview_dirty_ = false;
    // Compared with what was set last: reading the editor's text back
    // copies it out of the editor on every keystroke.
    const QString t = statements_.empty() ? QString("-- No changes") : qs(preview_text());
    if (create || preview_shown_ != t) {
      preview_shown_ = t;
      sql_editor_->setReadOnly(false);
      sql_editor_->setText(t);
      sql_editor_->setReadOnly(true);
    }
  }
}

void Designer::refresh_confirm() {
  const bool on = status_.kind == Kind::Confirm;
  // Nothing is typed behind the question or while the statements run.
  if (content_ != nullptr) content_->setEnabled(!on && status_.kind != Kind::Applying);
  if (!on) {
    if (confirm_->isVisible()) {
      delete confirm_->layout();
      for (QObject* o : confirm_->children()) {
        if (auto* w = qobject_cast<QWidget*>(o)) w->deleteLater();
      }
      confirm_->hide();
    }
    return;
  }
  if (confirm_->isVisible()) return;
  const bool dangerous = status_.text.find("DROP") != std::string::npos || production();
  confirm_->setGeometry(working_->rect());
  auto* outer = col_layout(confirm_, 0, 0, 0, 0, 0);
  auto* dialog = new QWidget;
  dialog->setObjectName("d-confirm");
  dialog->setFixedWidth(620);
  dialog->setMaximumHeight(560);
  dialog->setAttribute(Qt::WA_StyledBackground);
  dialog->setStyleSheet(QString("#d-confirm { background: %1; border: 1px solid %2; border-radius: "
                                "10px; }")
                            .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong)));
  auto* v = col_layout(dialog, 18, 18, 18, 18, 12);
  auto* title = new QWidget;
  auto* th = row_layout(title, 0, 0, 0, 0, 8);
  th->addWidget(
      icon_label("triangle-alert", dangerous ? PaletteToken::Danger : PaletteToken::Warning, 16));
  auto* tt =
      text(loaded_ ? "Apply structure changes?" : "Create table?", 14, PaletteToken::Text, 600);
  tt->setObjectName("d-confirm-title");
  th->addWidget(tt);
  if (production()) {
    auto* p = pill("PRODUCTION", PaletteToken::EnvProduction);
    p->setObjectName("d-confirm-env");
    th->addWidget(p);
  }
  th->addStretch(1);
  v->addWidget(title);
  // What the apply does when a statement fails: MySQL's DDL commits each
  // statement itself; the others run the list in one transaction.
  const char* undo = connection_.driver == core::Driver::MySQL
                         ? ". DDL commits immediately and can't be rolled back."
                         : ". The statements run in one transaction and are rolled back together "
                           "if one fails.";
  auto* warn = text(qs(status_.text) + undo, 12.5, PaletteToken::TextMuted);
  warn->setObjectName("d-confirm-warning");
  warn->setWordWrap(true);
  v->addWidget(warn);
  auto* sql = new QLabel(qs(ddl::preview_sql_text(confirm_statements_)));
  sql->setTextFormat(Qt::PlainText);
  sql->setObjectName("d-confirm-sql-text");
  sql->setFont(kit::mono_font(12));
  sql->setStyleSheet(QString("color: %1; background: transparent;").arg(css(PaletteToken::Text)));
  sql->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("d-confirm-sql");
  scroll->setWidget(sql);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(80);
  scroll->setMaximumHeight(340);
  scroll->setStyleSheet(QString("#d-confirm-sql { background: %1; border: 1px solid %2; "
                                "border-radius: 6px; padding: 10px; }")
                            .arg(css(PaletteToken::BgInput), css(PaletteToken::Border)));
  v->addWidget(scroll, 1);
  auto* buttons = new QWidget;
  auto* bh = row_layout(buttons, 0, 0, 0, 0, 8);
  bh->addStretch(1);
  auto* cancel = button("d-cancel", "Cancel");
  connect(cancel, &QPushButton::clicked, this, [this] { close_status(); });
  bh->addWidget(cancel);
  auto* run = button("d-run", loaded_ ? "Apply" : "Create table");
  run->setAutoDefault(true);
  run->setProperty("danger", dangerous);
  run->setStyleSheet(QString("QPushButton { color: white; background: %1; border: none; "
                             "border-radius: 6px; padding: 5px 14px; font-weight: 600; }")
                         .arg(css(dangerous ? PaletteToken::Danger : PaletteToken::Accent)));
  connect(run, &QPushButton::clicked, this, [this] { start_apply(); });
  bh->addWidget(run);
  v->addWidget(buttons);
  outer->addStretch(1);
  outer->addWidget(dialog, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  confirm_->show();
  confirm_->raise();
  run->setFocus();
}

void Designer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (confirm_ != nullptr && confirm_->isVisible()) confirm_->setGeometry(working_->rect());
}

void Designer::refresh_row_state(uint32_t column_id) {
  auto it = column_rows_.find(column_id);
  if (it == column_rows_.end() || !it->second) return;
  const ddl::ColumnDef* c = ddl::find_column(edited_, column_id);
  if (c == nullptr) return;
  const ddl::ColumnDef* was = nullptr;
  if (loaded_ && c->loaded_name) {
    for (const auto& l : loaded_->columns) {
      if (l.name == *c->loaded_name) {
        was = &l;
        break;
      }
    }
  }
  const bool selected = selected_column_ == column_id;
  QColor bg = Qt::transparent, border = Qt::transparent;
  if (was == nullptr) {
    bg = tok(PaletteToken::EditInserted);
    border = tok(PaletteToken::Success);
  } else if (was->name != c->name || !ddl::column_def_eq(*was, *c)) {
    bg = tok(PaletteToken::EditModified);
    border = tok(PaletteToken::Warning);
  }
  if (selected) bg = tok(PaletteToken::Selection);
  if (auto* row = dynamic_cast<RowButton*>(it->second.data())) {
    row->set_colors(tok(PaletteToken::BgApp), bg, border,
                    border == Qt::transparent ? tok(PaletteToken::Border) : border);
  }
}

// ---------------------------------------------------------------------------
// Columns.

namespace {
QWidget* header_cell(const QString& label, int width) {
  auto* l = text(label, 10.5, PaletteToken::TextDim, 600);
  if (width > 0) {
    l->setFixedWidth(width);
  } else if (width < 0) {
    // Flexible up to -width, as the rows' cell below it.
    l->setMinimumWidth(kDefaultCellLeast + 2);
    l->setMaximumWidth(-width);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  } else {
    l->setMinimumWidth(80);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  return l;
}

QWidget* grid_header(const std::vector<std::pair<const char*, int>>& cells) {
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

QScrollArea* scroller(const QString& id, QWidget* body) {
  auto* s = new QScrollArea;
  s->setObjectName(id);
  s->setWidget(body);
  s->setWidgetResizable(true);
  s->setFrameShape(QFrame::NoFrame);
  s->setStyleSheet(QString("QScrollArea { background: %1; }").arg(css(PaletteToken::BgApp)));
  body->setStyleSheet(QString("background: transparent;"));
  return s;
}
}  // namespace

QWidget* Designer::build_columns_tab() {
  auto* tab = new QWidget;
  auto* v = col_layout(tab, 0, 0, 0, 0, 0);
  // Unsigned numbers and AUTO_INCREMENT are the MySQL family's; the others
  // count up with an identity column.
  const bool mysql = mysql_family(choices_.flavor);
  std::vector<std::pair<const char*, int>> head = {
      {"", 20}, {"Name", 170}, {"Type", 128}, {"Length / values", 118}};
  if (mysql) head.push_back({"Unsig.", 40});
  head.push_back({"Null", 32});
  head.push_back(mysql ? std::pair<const char*, int>{"AI", 26}
                       : std::pair<const char*, int>{"Identity", kIdentityCell + 2});
  head.insert(head.end(), {{"Default", -250}, {"Comment", 0}, {"", 56}});
  v->addWidget(grid_header(head));
  auto* body = new QWidget;
  columns_body_ = body;
  column_slots_.clear();
  dropped_shown_.clear();
  for (const ddl::ColumnDef& c : edited_.columns) {
    column_slots_.push_back({ColumnSlot::Kind::Row, c.id, nullptr, 0, 36, {}});
    if (selected_column_ == c.id) {
      // The one open panel is built at once: its height places the rows below.
      QWidget* details = build_column_details(c);
      details->setParent(body);
      details->ensurePolished();
      column_slots_.push_back(
          {ColumnSlot::Kind::Details, c.id, nullptr, 0, details->sizeHint().height(), details});
    }
  }
  for (const ddl::ColumnDef* d : ddl::dropped_columns(loaded_ ? &*loaded_ : nullptr, edited_))
    dropped_shown_.push_back(*d);
  for (const ddl::ColumnDef& d : dropped_shown_)
    column_slots_.push_back({ColumnSlot::Kind::Dropped, 0, &d, 0, 32, {}});
  int top = 0;
  for (ColumnSlot& slot : column_slots_) {
    slot.top = top;
    top += slot.height;
  }
  body->setMinimumHeight(top);
  auto* scroll = scroller("d-col-scroll", body);
  columns_scroll_ = scroll;
  auto* watcher = new SightWatcher(body, [this] { place_column_slots(); });
  body->installEventFilter(watcher);
  scroll->viewport()->installEventFilter(watcher);
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, body,
          [this] { place_column_slots(); });
  v->addWidget(scroll, 1);
  auto* foot = new QWidget;
  foot->setFixedHeight(34);
  auto* fh = row_layout(foot, 10, 0, 10, 0, 6);
  auto* add = button("d-add-col2", "Add column", "plus");
  connect(add, &QPushButton::clicked, this, [this] { add_designer_column(); });
  fh->addWidget(add);
  fh->addStretch(1);
  v->addWidget(foot);
  place_column_slots();
  return tab;
}

void Designer::place_column_slots() {
  QWidget* body = columns_body_;
  QScrollArea* scroll = columns_scroll_;
  if (body == nullptr || scroll == nullptr) return;
  QScrollBar* bar = scroll->verticalScrollBar();
  const int viewport = std::max(scroll->viewport()->height(), 720);
  if (reveal_selected_ && selected_column_) {
    for (const ColumnSlot& slot : column_slots_) {
      if (slot.kind == ColumnSlot::Kind::Row && slot.id == *selected_column_) {
        pending_scroll_ = std::max(0, slot.top - 72);
        break;
      }
    }
    reveal_selected_ = false;
  }
  if (pending_scroll_ >= 0 && bar->maximum() > 0) {
    const int want = std::min(pending_scroll_, bar->maximum());
    pending_scroll_ = -1;
    // Setting the value comes back here through valueChanged.
    if (bar->value() != want) {
      bar->setValue(want);
      return;
    }
  }
  const int at = pending_scroll_ >= 0 ? pending_scroll_ : bar->value();
  const int from = at - 360, to = at + viewport + 360;
  const QWidget* focus = QApplication::focusWidget();
  const int width = body->width();
  for (ColumnSlot& slot : column_slots_) {
    const bool in_sight = slot.top + slot.height > from && slot.top < to;
    if (!in_sight && slot.widget && slot.kind != ColumnSlot::Kind::Details &&
        !(focus != nullptr && slot.widget->isAncestorOf(focus))) {
      // The cached inputs go back to the designer; the row goes.
      for (auto* input : slot.widget->findChildren<QLineEdit*>()) {
        if (input->property("designer_input").toBool()) {
          input->hide();
          input->setParent(this);
        }
      }
      for (auto* c : slot.widget->findChildren<FieldCell*>()) cells_.erase(c->objectName());
      if (slot.kind == ColumnSlot::Kind::Row) column_rows_.erase(slot.id);
      slot.widget->hide();
      slot.widget->deleteLater();
      slot.widget = nullptr;
      continue;
    }
    if (!in_sight && !slot.widget) continue;
    if (!slot.widget) {
      if (slot.kind == ColumnSlot::Kind::Row) {
        const size_t n = edited_.columns.size();
        for (size_t i = 0; i < n; ++i) {
          if (edited_.columns[i].id == slot.id) {
            slot.widget = build_column_row(i, n, edited_.columns[i]);
            break;
          }
        }
      } else if (slot.kind == ColumnSlot::Kind::Dropped) {
        slot.widget = build_dropped_row(*slot.dropped);
      }
      if (!slot.widget) continue;
      slot.widget->setParent(body);
    }
    const QRect place(0, slot.top, width, slot.height);
    if (slot.widget->geometry() != place) slot.widget->setGeometry(place);
    // A widget given a parent is hidden until shown.
    if (slot.widget->isHidden()) slot.widget->show();
  }
}

QWidget* Designer::build_dropped_row(const ddl::ColumnDef& d) {
  auto* row = new QWidget;
  row->setObjectName("d-dropped-" + qs(d.name));
  row->setFixedHeight(32);
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(row->objectName(), css(PaletteToken::EditDeleted), css(PaletteToken::Danger)));
  auto* h = row_layout(row, 10, 0, 10, 0, 6);
  auto* minus = icon_label("minus", PaletteToken::Danger, 13);
  auto* box = new QWidget;
  box->setFixedWidth(20);
  auto* bl = row_layout(box, 0, 0, 0, 0, 0);
  bl->addWidget(minus);
  h->addWidget(box);
  auto* name = text(qs(d.name), 12.5, PaletteToken::TextMuted);
  QFont f = name->font();
  f.setStrikeOut(true);
  name->setFont(f);
  name->setFixedWidth(170);
  h->addWidget(name);
  auto* note = text(qs(dialect_->type_sql(d.type)) + QString::fromUtf8(" · will be dropped"), 12,
                    PaletteToken::TextDim);
  note->setObjectName("d-dropnote-" + qs(d.name));
  h->addWidget(note);
  h->addStretch(1);
  auto* restore = button("d-restore-" + qs(d.name), "Restore", "undo-2");
  const std::string nm = d.name;
  connect(restore, &QPushButton::clicked, this, [this, nm] { restore_dropped_column(nm); });
  h->addWidget(restore);
  return row;
}

QWidget* Designer::build_column_row(size_t position, size_t count, const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* row = new RowButton;
  row->setObjectName(id_of("d-col", id));
  row->setFixedHeight(36);
  row->setFlat(true);
  row->setAcceptDrops(true);
  row->drop_color = tok(PaletteToken::Accent);
  QPointer<Designer> self(this);
  row->on_drop = [self, position](uint32_t dragged) {
    if (!self) return;
    self->edit([&](ddl::TableDef& t) { ddl::move_column(t, dragged, position); });
  };
  connect(row, &QPushButton::clicked, this, [this, id] { select_column(id); });
  auto* h = row_layout(row, 10, 0, 10, 0, 6);
  auto* grip = new GripLabel(id, qs(c.name), this);
  grip->setFont(kit::ui_font(12));
  grip->color = tok(PaletteToken::TextDim);
  grip->on_click = [self, id] {
    if (self) self->select_column(id);
  };
  grip->setObjectName(id_of("d-grip", id));
  grip->setFixedWidth(20);
  h->addWidget(grip);
  QLineEdit* name = field_input(FieldKey::of(FK::ColumnName, id), "name");
  name->setFixedWidth(166);
  name->show();
  h->addWidget(cell(id_of("r-name", id), name, IT::column(id), IF::Name));
  auto* type = new KeptLook<kit::DropdownButton>(id_of("d-type", id), qs(c.type.name));
  type->setFixedWidth(124);
  type->set_menu_max_height(460);
  const std::string current = c.type.name;
  type->set_menu_builder([self, id, current] {
    std::vector<kit::MenuEntry> out;
    if (!self) return out;
    const ddl::DdlDialect& d = *self->dialect_;
    for (ddl::TypeGroup g : d.type_groups()) {
      std::vector<kit::MenuEntry> items;
      for (const ddl::TypeInfo& t : d.types()) {
        if (t.group != g || !d.type_supported(t, self->choices_.flavor)) continue;
        kit::MenuEntry e;
        e.label = QString::fromLatin1(t.name.data(), static_cast<int>(t.name.size()));
        e.checked = std::string_view(current) == t.name;
        const std::string tn(t.name);
        e.on_trigger = [self, id, tn] {
          if (self) self->set_column_type(id, tn);
        };
        items.push_back(std::move(e));
      }
      if (items.empty()) continue;
      kit::MenuEntry label;
      const auto gl = ddl::type_group_label(g);
      label.label = QString::fromLatin1(gl.data(), static_cast<int>(gl.size()));
      label.disabled = true;
      out.push_back(std::move(label));
      for (auto& e : items) out.push_back(std::move(e));
    }
    return out;
  });
  h->addWidget(cell(id_of("r-type", id), type, IT::column(id), IF::Type));
  // The length cell follows what the type takes.
  auto* len_box = new QWidget;
  len_box->setFixedWidth(114);
  auto* lh = row_layout(len_box, 0, 0, 0, 0, 4);
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
  const auto kind = info ? info->args.kind : ddl::TypeArgs::Kind::None;
  using AK = ddl::TypeArgs::Kind;
  if (kind == AK::Values) {
    QLineEdit* vals = field_input(FieldKey::of(FK::ColumnValues, id), "a, b, c");
    vals->show();
    lh->addWidget(cell(id_of("r-val", id), vals, IT::column(id), IF::Values));
  } else if (kind == AK::PrecisionScale || kind == AK::Float) {
    QLineEdit* len = field_input(FieldKey::of(FK::ColumnLength, id), "p");
    QLineEdit* sc = field_input(FieldKey::of(FK::ColumnScale, id), "s");
    len->setFixedWidth(55);
    sc->setFixedWidth(55);
    len->show();
    sc->show();
    lh->addWidget(cell(id_of("r-len", id), len, IT::column(id), IF::Length));
    lh->addWidget(cell(id_of("r-sc", id), sc, IT::column(id), IF::Scale));
  } else if (kind != AK::None) {
    QLineEdit* len = field_input(FieldKey::of(FK::ColumnLength, id), "");
    len->show();
    lh->addWidget(cell(id_of("r-len", id), len, IT::column(id), IF::Length));
  }
  lh->addStretch(1);
  h->addWidget(len_box);
  const bool numeric = info && (info->group == ddl::TypeGroup::Integer ||
                                info->group == ddl::TypeGroup::FixedPoint ||
                                info->group == ddl::TypeGroup::FloatingPoint);
  const bool mysql = mysql_family(choices_.flavor);
  auto boxed = [](QWidget* w, int width) {
    auto* b = new QWidget;
    b->setFixedWidth(width);
    auto* l = row_layout(b, 0, 0, 0, 0, 0);
    l->addWidget(w, 0, Qt::AlignCenter);
    return b;
  };
  // The other servers have no unsigned numbers.
  if (mysql) {
    h->addWidget(boxed(checkbox(id_of("d-uns", id), c.type.unsigned_, numeric,
                                [this, id] {
                                  edit([id](ddl::TableDef& t) {
                                    if (auto* col = ddl::find_column(t, id)) {
                                      col->type.unsigned_ = !col->type.unsigned_;
                                    }
                                  });
                                }),
                       40));
  }
  h->addWidget(
      boxed(checkbox(id_of("d-null", id), c.nullable, true,
                     [this, id] { edit([id](ddl::TableDef& t) { ddl::toggle_nullable(t, id); }); }),
            32));
  // Only integers count up; a box already on can always be switched off.
  const bool integer = info && info->group == ddl::TypeGroup::Integer;
  h->addWidget(
      cell(id_of("r-ai", id),
           boxed(checkbox(id_of("d-ai", id), c.auto_increment, integer || c.auto_increment,
                          [this, id] {
                            edit([id](ddl::TableDef& t) { ddl::toggle_auto_increment(t, id); });
                          }),
                 mysql ? 24 : kIdentityCell),
           IT::column(id), IF::AutoIncrement));
  auto* def_box = new QWidget;
  def_box->setMinimumWidth(kDefaultCellLeast);
  def_box->setMaximumWidth(248);
  def_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* dh = row_layout(def_box, 0, 0, 0, 0, 3);
  using DK = ddl::ColumnDefault::Kind;
  const QString mode = c.default_.kind == DK::Null               ? "NULL"
                       : c.default_.kind == DK::Literal          ? "Value"
                       : c.default_.kind == DK::Expression       ? "Expr"
                       : c.default_.kind == DK::CurrentTimestamp ? "CURRENT_TIMESTAMP"
                                                                 : QString::fromUtf8("—");
  if (!c.generated) {
    const bool typed = c.default_.kind == DK::Literal || c.default_.kind == DK::Expression;
    std::vector<QString> modes;
    for (const std::string& m : default_modes(*dialect_, choices_.flavor, c))
      modes.push_back(qs(m));
    auto* modes_box = dropdown(id_of("d-defm", id), mode, QString::fromUtf8("—"), typed ? 74 : 248,
                               modes, [this, id](std::string m) { set_default_mode(id, m); }, {},
                               {{"None", QString::fromUtf8("—")}, {"Expression", "Expr"}});
    if (!typed) {
      // Alone, the drop-down fills the cell.
      modes_box->setMinimumWidth(0);
      modes_box->setMaximumWidth(QWIDGETSIZE_MAX);
      modes_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    dh->addWidget(modes_box, typed ? 0 : 1);
    if (typed) {
      QLineEdit* d = field_input(FieldKey::of(FK::ColumnDefault, id),
                                 c.default_.kind == DK::Literal ? "value" : "expression");
      d->show();
      dh->addWidget(d, 1);
    }
  } else {
    def_box->setMaximumWidth(250);
    auto* how = new ElidedLabel(c.generated->stored ? QString::fromUtf8("generated · STORED")
                                                    : QString::fromUtf8("generated · VIRTUAL"),
                                11.5, tok(PaletteToken::TextDim));
    how->setObjectName(id_of("d-genl", id));
    dh->addWidget(how, 1);
  }
  FieldCell* def_cell = cell(id_of("r-def", id), def_box, IT::column(id), IF::Default);
  def_cell->setMaximumWidth(def_box->maximumWidth());
  h->addWidget(def_cell, 1);
  QLineEdit* comment = field_input(FieldKey::of(FK::ColumnComment, id));
  comment->setMinimumWidth(80);
  comment->show();
  h->addWidget(comment, 1);
  auto* up = button<KeptLook<QPushButton>>(id_of("d-up", id), QString::fromUtf8("↑"));
  auto* down = button<KeptLook<QPushButton>>(id_of("d-down", id), QString::fromUtf8("↓"));
  auto* del = button<KeptLook<QPushButton>>(id_of("d-del", id), {}, "trash");
  del->setToolTip("Remove column");
  for (auto* b : {up, down, del}) {
    b->setFlat(true);
    b->setFixedSize(18, 22);
  }
  if (position > 0) {
    connect(up, &QPushButton::clicked, this, [this, id, position] {
      edit([&](ddl::TableDef& t) { ddl::move_column(t, id, position - 1); });
    });
  } else {
    up->setEnabled(false);
  }
  if (position + 1 < count) {
    connect(down, &QPushButton::clicked, this, [this, id, position] {
      edit([&](ddl::TableDef& t) { ddl::move_column(t, id, position + 1); });
    });
  } else {
    down->setEnabled(false);
  }
  connect(del, &QPushButton::clicked, this, [this, id] {
    edit([&](ddl::TableDef& t) {
      ddl::remove_column(t, id);
      if (selected_column_ == id) selected_column_.reset();
    });
  });
  h->addWidget(up);
  h->addWidget(down);
  h->addWidget(del);
  column_rows_[id] = row;
  refresh_row_state(id);
  return row;
}

QWidget* Designer::build_column_details(const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* panel = new QWidget;
  panel->setObjectName(id_of("d-details", id));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(panel->objectName(), css(PaletteToken::BgPanel), css(PaletteToken::Accent)));
  auto* v = col_layout(panel, 40, 10, 12, 10, 8);
  auto line = [&](const char* label, int gap) {
    auto* w = new QWidget;
    auto* h = row_layout(w, 0, 0, 0, 0, gap);
    auto* l = text(label, 11.5, PaletteToken::TextMuted);
    l->setFixedWidth(104);
    h->addWidget(l);
    v->addWidget(w);
    return h;
  };
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
  const ddl::TypeGroup group = info ? info->group : ddl::TypeGroup::Other;
  const bool mysql = choices_.flavor.kind == ddl::FlavorKind::MySql ||
                     choices_.flavor.kind == ddl::FlavorKind::MariaDb;
  {
    auto* h = line("Type", 8);
    auto* t = new QLabel(qs(dialect_->type_sql(c.type)));
    t->setFont(kit::mono_font(12));
    t->setStyleSheet(QString("color: %1;").arg(css(PaletteToken::Accent)));
    h->addWidget(t);
    h->addWidget(text(info ? QString::fromUtf8(info->description.data(),
                                               static_cast<int>(info->description.size()))
                           : QString(),
                      11.5, PaletteToken::TextDim));
    h->addStretch(1);
  }
  if (mysql && (group == ddl::TypeGroup::String || group == ddl::TypeGroup::Text ||
                group == ddl::TypeGroup::EnumSet)) {
    auto* h = line("Charset", 8);
    std::vector<QString> sets{QString()};
    for (const auto& cs : choices_.charsets) sets.push_back(qs(cs.name));
    h->addWidget(cell(id_of("r-cs", id),
                      dropdown(
                          id_of("d-cs", id), qs(c.charset), "table default", 170, sets,
                          [this, id](std::string v) {
                            edit([&](ddl::TableDef& t) {
                              if (auto* col = ddl::find_column(t, id)) {
                                col->charset = v;
                                col->collation.clear();
                              }
                            });
                          },
                          "table default"),
                      IT::column(id), IF::Charset));
    h->addWidget(text("Collation", 11.5, PaletteToken::TextMuted));
    const std::string effective = c.charset.empty() ? edited_.charset : c.charset;
    std::vector<QString> colls{QString()};
    for (const auto* co : ddl::collations_of_charset(choices_, effective))
      colls.push_back(qs(co->name));
    h->addWidget(cell(id_of("r-co", id),
                      dropdown(
                          id_of("d-co", id), qs(c.collation), "default", 220, colls,
                          [this, id](std::string v) {
                            edit([&](ddl::TableDef& t) {
                              if (auto* col = ddl::find_column(t, id)) col->collation = v;
                            });
                          },
                          "default"),
                      IT::column(id), IF::Collation));
    if (c.charset.empty()) {
      h->addWidget(text(
          "inherits " + (edited_.charset.empty() ? QString("table default") : qs(edited_.charset)),
          11, PaletteToken::TextDim));
    }
    h->addStretch(1);
  }
  if (info && info->args.kind == ddl::TypeArgs::Kind::Values) {
    auto* h = line(c.type.name == "SET" ? "Set values" : "Enum values", 8);
    QLineEdit* vals = field_input(FieldKey::of(FK::ColumnValues, id), "a, b, c  or  'a','b,c'");
    // One input serves the row and the panel; the panel shows its own copy.
    auto* mirror = new QLineEdit(vals->text());
    mirror->setObjectName(id_of("d-val2", id));
    connect(mirror, &QLineEdit::textEdited, vals, [vals](const QString& t) {
      vals->setText(t);
      emit vals->textEdited(t);
    });
    connect(vals, &QLineEdit::textChanged, mirror, [mirror](const QString& t) {
      if (mirror->text() != t) mirror->setText(t);
    });
    h->addWidget(cell(id_of("r-val2", id), mirror, IT::column(id), IF::Values), 1);
  }
  {
    auto* h = line("Options", 14);
    auto option = [&](const char* cid, const char* label, bool checked,
                      std::function<void(ddl::ColumnDef&)> flip) {
      auto* w = new QWidget;
      auto* oh = row_layout(w, 0, 0, 0, 0, 6);
      oh->addWidget(checkbox(id_of(cid, id), checked, true, [this, id, flip] {
        edit([&](ddl::TableDef& t) {
          if (auto* col = ddl::find_column(t, id)) flip(*col);
        });
      }));
      oh->addWidget(text(label, 12, PaletteToken::Text));
      h->addWidget(w);
    };
    const auto& f = choices_.flavor;
    if (mysql && info && (info->name == "DATETIME" || info->name == "TIMESTAMP")) {
      option("d-onupd", "ON UPDATE CURRENT_TIMESTAMP", c.on_update_current_timestamp,
             [](ddl::ColumnDef& col) {
               col.on_update_current_timestamp = !col.on_update_current_timestamp;
             });
    }
    if (mysql && (group == ddl::TypeGroup::Integer || group == ddl::TypeGroup::FixedPoint ||
                  group == ddl::TypeGroup::FloatingPoint)) {
      option("d-zf", "ZEROFILL", c.type.zerofill,
             [](ddl::ColumnDef& col) { col.type.zerofill = !col.type.zerofill; });
    }
    const bool invisible_ok =
        (f.kind == ddl::FlavorKind::MySql && ddl::version_at_least(f, 8, 0, 23)) ||
        (f.kind == ddl::FlavorKind::MariaDb && ddl::version_at_least(f, 10, 3, 3));
    if (invisible_ok) {
      option("d-inv", "Invisible", c.invisible,
             [](ddl::ColumnDef& col) { col.invisible = !col.invisible; });
    }
    if (mysql && ddl::supports_generated_columns(f)) {
      auto* w = new QWidget;
      auto* oh = row_layout(w, 0, 0, 0, 0, 6);
      oh->addWidget(checkbox(id_of("d-gen", id), c.generated.has_value(), true, [this, id] {
        edit([id](ddl::TableDef& t) { ddl::toggle_generated(t, id); });
      }));
      oh->addWidget(text("Generated", 12, PaletteToken::Text));
      h->addWidget(w);
    }
    h->addStretch(1);
  }
  if (c.generated) {
    auto* h = line("Expression", 8);
    QLineEdit* e =
        field_input(FieldKey::of(FK::ColumnExpression, id), "expression, e.g. `price` * `qty`");
    e->show();
    h->addWidget(cell(id_of("r-gen", id), e, IT::column(id), IF::Expression), 1);
    for (bool stored : {false, true}) {
      auto* b = button(id_of(stored ? "d-stor" : "d-virt", id), stored ? "STORED" : "VIRTUAL");
      b->setStyleSheet(c.generated->stored == stored
                           ? QString("QPushButton { background: %1; color: %2; }")
                                 .arg(css(PaletteToken::BgActive), css(PaletteToken::Text))
                           : QString());
      connect(b, &QPushButton::clicked, this, [this, id, stored] {
        edit([&](ddl::TableDef& t) {
          if (auto* col = ddl::find_column(t, id); col && col->generated)
            col->generated->stored = stored;
        });
      });
      h->addWidget(b);
    }
  }
  {
    auto* h = line("Index", 6);
    auto* pk = button(id_of("d-mkpk", id), "Primary key");
    connect(pk, &QPushButton::clicked, this,
            [this, id] { edit([id](ddl::TableDef& t) { ddl::add_to_primary_key(t, id); }); });
    auto* uq = button(id_of("d-mkuq", id), "Unique");
    connect(uq, &QPushButton::clicked, this,
            [this] { add_designer_index(ddl::IndexKind::Unique); });
    auto* ix = button(id_of("d-mkix", id), "Index");
    connect(ix, &QPushButton::clicked, this, [this] { add_designer_index(ddl::IndexKind::Index); });
    auto* fk = button(id_of("d-mkfk", id), "Foreign key");
    connect(fk, &QPushButton::clicked, this, [this] { add_designer_foreign_key(); });
    for (auto* b : {pk, uq, ix, fk}) h->addWidget(b);
    h->addStretch(1);
  }
  auto* box = new QWidget;
  box->setObjectName(id_of("d-cissues", id));
  col_layout(box, 0, 0, 0, 0, 8);
  details_issues_ = box;
  fill_details_issues(box, id);
  v->addWidget(box);
  return panel;
}

// The open row's issues: they are listed here rather than below the tab.
void Designer::fill_details_issues(QWidget* box, uint32_t id) {
  std::string shown;
  for (const auto& issue : issues_) {
    if (issue.target == ddl::IssueTarget::column(id))
      shown += (issue.warning ? "w" : "e") + issue.message + '\n';
  }
  details_issues_shown_ = shown;
  auto* v = static_cast<QVBoxLayout*>(box->layout());
  while (QLayoutItem* it = v->takeAt(0)) {
    if (it->widget()) {
      it->widget()->hide();
      it->widget()->deleteLater();
    }
    delete it;
  }
  size_t k = 0;
  for (const auto& issue : issues_) {
    if (!(issue.target == ddl::IssueTarget::column(id))) continue;
    auto* w = new QWidget;
    w->setObjectName(id_of("d-ci", uint64_t(id) * 100 + k++));
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    const PaletteToken color = issue.warning ? PaletteToken::Warning : PaletteToken::Danger;
    h->addWidget(icon_label(issue.warning ? "triangle-alert" : "circle-alert", color, 13));
    h->addWidget(text(qs(issue.message), 12, color), 1);
    v->addWidget(w);
  }
  box->setVisible(k > 0);
}

void Designer::refresh_details_issues() {
  if (tab_ != DesignerTab::Columns || !details_issues_ || !selected_column_) return;
  std::string shown;
  for (const auto& issue : issues_) {
    if (issue.target == ddl::IssueTarget::column(*selected_column_))
      shown += (issue.warning ? "w" : "e") + issue.message + '\n';
  }
  if (shown == details_issues_shown_) return;
  fill_details_issues(details_issues_, *selected_column_);
  // The panel's height moves the rows below it.
  int top = -1;
  for (ColumnSlot& slot : column_slots_) {
    if (top >= 0) {
      slot.top = top;
      top += slot.height;
    } else if (slot.kind == ColumnSlot::Kind::Details && slot.widget) {
      slot.widget->layout()->activate();
      slot.height = slot.widget->sizeHint().height();
      top = slot.top + slot.height;
    }
  }
  if (top >= 0 && columns_body_) {
    if (!column_slots_.empty()) {
      const ColumnSlot& last = column_slots_.back();
      columns_body_->setMinimumHeight(last.top + last.height);
    }
    place_column_slots();
  }
}

// ---------------------------------------------------------------------------
// Indexes.

QWidget* Designer::build_indexes_tab() {
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* tab = new QWidget;
  auto* v = col_layout(tab, 0, 0, 0, 0, 0);
  // Invisible indexes are the MySQL family's.
  const bool mysql = mysql_family(choices_.flavor);
  if (mysql) {
    v->addWidget(
        grid_header({{"Name", 200}, {"Type", 110}, {"Columns", 0}, {"Visible", 52}, {"", 26}}));
  } else {
    v->addWidget(grid_header({{"Name", 200}, {"Type", 110}, {"Columns", 0}, {"", 26}}));
  }
  auto* body = new QWidget;
  auto* rows = col_layout(body, 0, 0, 0, 0, 0);
  std::vector<QString> kinds;
  for (ddl::IndexKind k : dialect_->index_kinds()) kinds.push_back(kind_name(k));
  for (const ddl::IndexDef& ix : edited_.indexes) {
    const uint32_t id = ix.id;
    auto* row = new QPushButton;
    row->setObjectName(id_of("d-ix", id));
    row->setFixedHeight(36);
    row->setFlat(true);
    connect(row, &QPushButton::clicked, this, [this, id] { toggle_index_selection(id); });
    auto* h = row_layout(row, 10, 0, 10, 0, 6);
    QWidget* name_control;
    if (ix.kind == ddl::IndexKind::Primary) {
      auto* l = text("PRIMARY", 12.5, PaletteToken::Text, 600);
      l->setContentsMargins(8, 0, 0, 0);
      name_control = l;
    } else {
      QLineEdit* in = field_input(FieldKey::of(FK::IndexName, id), "index name");
      in->show();
      name_control = in;
    }
    name_control->setFixedWidth(196);
    h->addWidget(cell(id_of("r-ixn", id), name_control, IT::index(id), IF::Name));
    h->addWidget(cell(id_of("r-ixk", id),
                      dropdown(id_of("d-ixk", id), kind_name(ix.kind), {}, 106, kinds,
                               [this, id](std::string k) {
                                 edit([&](ddl::TableDef& t) { ddl::set_index_kind(t, id, k); });
                                 for (auto it = inputs_.begin(); it != inputs_.end();) {
                                   const bool drop = it->first.element == id &&
                                                     (it->first.kind == FK::IndexName ||
                                                      it->first.kind == FK::PartLength);
                                   if (drop && it->second) it->second->deleteLater();
                                   it = drop ? inputs_.erase(it) : std::next(it);
                                 }
                                 render();
                               }),
                      IT::index(id), IF::Kind));
    auto* parts = new QWidget;
    parts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* ph = row_layout(parts, 0, 0, 0, 0, 4);
    for (size_t n = 0; n < ix.parts.size(); ++n) {
      const ddl::IndexPart& p = ix.parts[n];
      QString t = ddl::index_part_is_plain(p)
                      ? qs(p.column)
                      : "(" + qs(std::string(core::trim_unicode(p.expression))) + ")";
      if (p.length) t += QString("(%1)").arg(*p.length);
      if (p.descending) t += QString::fromUtf8(" ↓");
      auto* chip = new QLabel(t);
      chip->setObjectName(id_of("d-ixc", uint64_t(id) * 64 + n));
      chip->setFont(kit::mono_font(11.5));
      chip->setFixedHeight(20);
      chip->setStyleSheet(
          QString("background: %1; border: 1px solid %2; color: %3; border-radius: "
                  "4px; padding: 0 6px;")
              .arg(css(PaletteToken::BgInput), css(PaletteToken::Border), css(PaletteToken::Text)));
      if (const QString extras = part_extras(p); !extras.isEmpty()) chip->setToolTip(extras);
      ph->addWidget(chip);
    }
    // Stored, not searched: shown after the key, read-only.
    if (!ix.include.empty()) {
      QStringList names;
      for (const std::string& c : ix.include) names << qs(c);
      auto* inc = new ElidedText("INCLUDE (" + names.join(", ") + ")", PaletteToken::TextMuted);
      inc->setObjectName(id_of("d-ixinc", id));
      ph->addWidget(inc);
    }
    // A partial index's condition, read-only: it tells two indexes on the
    // same columns apart.
    if (const std::string_view where = core::trim_unicode(ix.where); !where.empty()) {
      auto* cond = new ElidedText("WHERE " + qs(std::string(where)), PaletteToken::TextMuted);
      cond->setObjectName(id_of("d-ixwhere", id));
      ph->addWidget(cond);
    }
    ph->addStretch(1);
    h->addWidget(cell(id_of("r-ixp", id), parts, IT::index(id), IF::Columns), 1);
    if (mysql) {
      auto* vis = new QWidget;
      vis->setFixedWidth(52);
      auto* vh = row_layout(vis, 0, 0, 0, 0, 0);
      vh->addWidget(checkbox(id_of("d-ixv", id), ix.visible, ix.kind != ddl::IndexKind::Primary,
                             [this, id] {
                               edit([id](ddl::TableDef& t) {
                                 if (auto* x = ddl::find_index(t, id)) x->visible = !x->visible;
                               });
                             }),
                    0, Qt::AlignCenter);
      h->addWidget(vis);
    }
    auto* del = button(id_of("d-ixdel", id), {}, "trash");
    del->setFlat(true);
    del->setFixedSize(26, 24);
    connect(del, &QPushButton::clicked, this, [this, id] {
      edit([id](ddl::TableDef& t) {
        std::erase_if(t.indexes, [id](const ddl::IndexDef& x) { return x.id == id; });
      });
    });
    h->addWidget(del);
    // New, changed or as loaded.
    const ddl::IndexDef* was = nullptr;
    if (loaded_ && ix.loaded_name) {
      for (const auto& l : loaded_->indexes) {
        if (l.name == *ix.loaded_name) was = &l;
      }
    }
    QString bg = "transparent", border = "transparent";
    if (was == nullptr) {
      bg = css(PaletteToken::EditInserted);
      border = css(PaletteToken::Success);
    } else if (was->name != ix.name || was->kind != ix.kind || was->parts != ix.parts ||
               was->include != ix.include || was->visible != ix.visible ||
               was->comment != ix.comment || was->using_ != ix.using_) {
      bg = css(PaletteToken::EditModified);
      border = css(PaletteToken::Warning);
    }
    if (selected_index_ == id) bg = css(PaletteToken::Selection);
    row->setStyleSheet(QString("#%1 { background: %2; border: none; border-left: 2px solid %3; "
                               "border-bottom: 1px solid %3; }")
                           .arg(row->objectName(), bg, border));
    rows->addWidget(row);
    if (selected_index_ == id) rows->addWidget(build_index_parts(ix));
  }
  if (edited_.indexes.empty()) {
    auto* e = text("No indexes. Add one with + Index.", 12.5, PaletteToken::TextDim);
    e->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(e);
  }
  rows->addStretch(1);
  v->addWidget(scroller("d-ix-scroll", body), 1);
  return tab;
}

QWidget* Designer::build_index_parts(const ddl::IndexDef& ix) {
  const uint32_t id = ix.id;
  auto* panel = new QWidget;
  panel->setObjectName(id_of("d-ixparts", id));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(panel->objectName(), css(PaletteToken::BgPanel), css(PaletteToken::Accent)));
  auto* v = col_layout(panel, 14, 10, 14, 10, 6);
  std::vector<QString> cols;
  for (const auto& c : edited_.columns) cols.push_back(qs(c.name));
  auto drop_part_inputs = [this, id] {
    for (auto it = inputs_.begin(); it != inputs_.end();) {
      const bool drop = it->first.element == id &&
                        (it->first.kind == FK::PartLength || it->first.kind == FK::PartExpression);
      if (drop && it->second) it->second->deleteLater();
      it = drop ? inputs_.erase(it) : std::next(it);
    }
  };
  // FULLTEXT and SPATIAL keys have no sort order, prefix or method; only
  // the MySQL family indexes a column's prefix.
  const bool ordered = ix.kind == ddl::IndexKind::Primary || ix.kind == ddl::IndexKind::Unique ||
                       ix.kind == ddl::IndexKind::Index;
  const bool prefixes = ordered && mysql_family(choices_.flavor);
  for (size_t n = 0; n < ix.parts.size(); ++n) {
    const ddl::IndexPart& p = ix.parts[n];
    const uint64_t num = uint64_t(id) * 64 + n;
    auto* w = new QWidget;
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    auto* ordinal = text(QString::number(n + 1), 11, PaletteToken::TextDim);
    ordinal->setObjectName(id_of("d-ipn", num));
    ordinal->setFixedWidth(18);
    h->addWidget(ordinal);
    const bool plain = ddl::index_part_is_plain(p);
    if (plain) {
      h->addWidget(dropdown(
          id_of("d-ipc", num), qs(p.column), "column", 260, cols, [this, id, n](std::string c) {
            edit([&](ddl::TableDef& t) { ddl::set_index_part_column(t, id, n, std::move(c)); });
          }));
    } else {
      QLineEdit* e = field_input(FieldKey::part(FK::PartExpression, id, static_cast<uint32_t>(n)),
                                 "expression, e.g. lower(`email`)");
      e->setFixedWidth(260);
      e->show();
      h->addWidget(e);
    }
    if (plain && prefixes) {
      QLineEdit* len =
          field_input(FieldKey::part(FK::PartLength, id, static_cast<uint32_t>(n)), "prefix");
      len->setFixedWidth(70);
      len->show();
      h->addWidget(len);
    }
    if (ordered) {
      auto* order = new QWidget;
      order->setObjectName(id_of("d-ipo", num));
      order->setAttribute(Qt::WA_StyledBackground);
      order->setStyleSheet(
          QString("#%1 { background: %2; border: 1px solid %3; border-radius: 6px; }")
              .arg(order->objectName(), css(PaletteToken::BgInput), css(PaletteToken::Border)));
      auto* oh = row_layout(order, 2, 2, 2, 2, 2);
      for (bool desc : {false, true}) {
        auto* b = button(id_of(desc ? "d-desc" : "d-asc", num), desc ? "DESC" : "ASC");
        const bool on = p.descending == desc;
        b->setFixedSize(46, 24);
        b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; "
                                 "border-radius: 4px; padding: 0; min-height: 0; }")
                             .arg(css(on ? PaletteToken::Text : PaletteToken::TextMuted),
                                  on ? css(PaletteToken::BgActive) : QString("transparent")));
        connect(b, &QPushButton::clicked, this, [this, id, n, desc] {
          edit([&](ddl::TableDef& t) {
            if (auto* x = ddl::find_index(t, id); x && n < x->parts.size())
              x->parts[n].descending = desc;
          });
        });
        oh->addWidget(b);
      }
      h->addWidget(order);
    }
    if (const QString extras = part_extras(p); !extras.isEmpty()) {
      auto* m = new ElidedText(extras, PaletteToken::TextMuted);
      m->setObjectName(id_of("d-ipm", num));
      h->addWidget(m);
    }
    auto* up = button(id_of("d-ipu", num), {}, "arrow-up");
    auto* down = button(id_of("d-ipd", num), {}, "arrow-down");
    auto* x = button(id_of("d-ipx", num), {}, "x");
    for (auto* b : {up, down, x}) {
      b->setFlat(true);
      b->setFixedSize(26, 26);
    }
    if (n > 0) {
      connect(up, &QPushButton::clicked, this, [this, id, n, drop_part_inputs] {
        drop_part_inputs();
        edit([&](ddl::TableDef& t) {
          if (auto* x = ddl::find_index(t, id); x && n < x->parts.size())
            std::swap(x->parts[n], x->parts[n - 1]);
        });
      });
    } else {
      up->setEnabled(false);
    }
    if (n + 1 < ix.parts.size()) {
      connect(down, &QPushButton::clicked, this, [this, id, n, drop_part_inputs] {
        drop_part_inputs();
        edit([&](ddl::TableDef& t) {
          if (auto* x = ddl::find_index(t, id); x && n + 1 < x->parts.size())
            std::swap(x->parts[n], x->parts[n + 1]);
        });
      });
    } else {
      down->setEnabled(false);
    }
    connect(x, &QPushButton::clicked, this, [this, id, n, drop_part_inputs] {
      drop_part_inputs();
      edit([&](ddl::TableDef& t) {
        if (auto* x = ddl::find_index(t, id); x && n < x->parts.size())
          x->parts.erase(x->parts.begin() + n);
      });
    });
    h->addWidget(up);
    h->addWidget(down);
    h->addWidget(x);
    h->addStretch(1);
    v->addWidget(w);
  }
  auto* adds = new QWidget;
  auto* ah = row_layout(adds, 0, 0, 0, 0, 6);
  ah->addSpacing(18);
  // A column already in the key is not offered again.
  std::vector<QString> offered;
  for (const auto& c : edited_.columns) {
    const bool used = std::any_of(ix.parts.begin(), ix.parts.end(),
                                  [&](const ddl::IndexPart& p) { return p.column == c.name; });
    if (!used) offered.push_back(qs(c.name));
  }
  ah->addWidget(dropdown(id_of("d-ipadd", id), "+ Column", "+ Column", 120, offered,
                         [this, id](std::string c) {
                           edit([&](ddl::TableDef& t) { ddl::add_index_part(t, id, c); });
                         }));
  if (offers_expression_parts(choices_.flavor, ix.kind)) {
    auto* expr = button(id_of("d-ipexpr", id), "+ Expression");
    expr->setFlat(true);
    connect(expr, &QPushButton::clicked, this, [this, id] {
      edit([id](ddl::TableDef& t) {
        if (auto* x = ddl::find_index(t, id))
          x->parts.push_back(ddl::IndexPart{{}, "lower(`col`)", std::nullopt, false});
      });
    });
    ah->addWidget(expr);
  }
  ah->addStretch(1);
  if (ordered) {
    std::vector<QString> methods = {QString(), "BTREE", "HASH"};
    auto* using_label = text("Using", 11.5, PaletteToken::TextMuted);
    using_label->setObjectName(id_of("d-usingl", id));
    ah->addWidget(using_label);
    ah->addWidget(dropdown(
        id_of("d-using", id), qs(ix.using_), "default", 96, methods,
        [this, id](std::string u) {
          edit([&](ddl::TableDef& t) {
            if (auto* x = ddl::find_index(t, id)) x->using_ = u;
          });
        },
        "default"));
  }
  QLineEdit* comment = field_input(FieldKey::of(FK::IndexComment, id), "comment");
  comment->setFixedWidth(220);
  comment->show();
  ah->addWidget(comment);
  v->addWidget(adds);
  size_t k = 0;
  for (const auto& issue : issues_) {
    if (!(issue.target == ddl::IssueTarget::index(id))) continue;
    auto* w = new QWidget;
    w->setObjectName(id_of("d-ii", uint64_t(id) * 100 + k++));
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    const PaletteToken color = issue.warning ? PaletteToken::Warning : PaletteToken::Danger;
    h->addWidget(icon_label("circle-alert", color, 13));
    h->addWidget(text(qs(issue.message), 12, color), 1);
    v->addWidget(w);
  }
  return panel;
}

// ---------------------------------------------------------------------------
// Foreign keys.

QWidget* Designer::build_fk_tab() {
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* tab = new QWidget;
  auto* v = col_layout(tab, 0, 0, 0, 0, 0);
  v->addWidget(grid_header({{"Name", 210},
                            {"Columns", 0},
                            {"References", 180},
                            {"Ref. columns", 0},
                            {"On delete", 130},
                            {"On update", 130},
                            {"", 26}}));
  auto* body = new QWidget;
  auto* rows = col_layout(body, 0, 0, 0, 0, 0);
  std::vector<QString> tables;
  if (catalog_) {
    for (const auto& [name, cols] : catalog_->columns) tables.push_back(qs(name));
  }
  std::vector<QString> actions;
  for (auto a : dialect_->fk_actions())
    actions.push_back(QString::fromLatin1(a.data(), static_cast<int>(a.size())));
  for (const ddl::ForeignKeyDef& fk : edited_.foreign_keys) {
    const uint32_t id = fk.id;
    auto* row = new QPushButton;
    row->setObjectName(id_of("d-fk", id));
    row->setFixedHeight(36);
    row->setFlat(true);
    connect(row, &QPushButton::clicked, this, [this, id] { toggle_fk_selection(id); });
    auto* h = row_layout(row, 10, 0, 10, 0, 6);
    QLineEdit* name = field_input(FieldKey::of(FK::ForeignKeyName, id), "(server names it)");
    name->setFixedWidth(206);
    name->show();
    h->addWidget(cell(id_of("r-fkn", id), name, IT::foreign_key(id), IF::Name));
    auto join = [](const std::vector<std::string>& v) {
      QStringList l;
      for (const auto& s : v) l << qs(s);
      return l.join(", ");
    };
    auto* cols = text(join(fk.columns), 12, PaletteToken::Text);
    cols->setFont(kit::mono_font(12));
    cols->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(cell(id_of("r-fkc", id), cols, IT::foreign_key(id), IF::Columns), 1);
    h->addWidget(cell(
        id_of("r-fkt", id),
        dropdown(id_of("d-fkt", id), qs(fk.ref_table), QString::fromUtf8("table…"), 176, tables,
                 [this, id](std::string t) {
                   edit([&](ddl::TableDef& d) { ddl::choose_ref_table(d, id, t, catalog_.get()); });
                 }),
        IT::foreign_key(id), IF::RefTable));
    auto* refs = text(join(fk.ref_columns), 12, PaletteToken::Text);
    refs->setFont(kit::mono_font(12));
    refs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(cell(id_of("r-fkrc", id), refs, IT::foreign_key(id), IF::RefColumns), 1);
    for (const char* side : {"d", "u"}) {
      const bool del = side[0] == 'd';
      const std::string& cur = del ? fk.on_delete : fk.on_update;
      QWidget* pick = dropdown(id_of("d-fkr", uint64_t(id) * 2 + (del ? 0 : 1)), qs(cur),
                               "RESTRICT", 126, actions, [this, id, del](std::string a) {
                                 edit([&](ddl::TableDef& t) {
                                   if (auto* f = ddl::find_foreign_key(t, id))
                                     (del ? f->on_delete : f->on_update) = a;
                                 });
                               });
      if (del) {
        h->addWidget(cell(id_of("r-fkd", id), pick, IT::foreign_key(id), IF::Actions));
      } else {
        h->addWidget(pick);
      }
    }
    auto* x = button(id_of("d-fkdel", id), {}, "trash");
    x->setFlat(true);
    x->setFixedSize(26, 24);
    connect(x, &QPushButton::clicked, this, [this, id] {
      edit([id](ddl::TableDef& t) {
        std::erase_if(t.foreign_keys, [id](const ddl::ForeignKeyDef& f) { return f.id == id; });
      });
    });
    h->addWidget(x);
    const bool is_new = !loaded_ || !fk.loaded_name;
    QString bg = is_new ? css(PaletteToken::EditInserted) : QString("transparent");
    const QString border = is_new ? css(PaletteToken::Success) : QString("transparent");
    if (selected_fk_ == id) bg = css(PaletteToken::Selection);
    row->setStyleSheet(QString("#%1 { background: %2; border: none; border-left: 2px solid %3; "
                               "border-bottom: 1px solid %3; }")
                           .arg(row->objectName(), bg, border));
    rows->addWidget(row);
    if (selected_fk_ == id) rows->addWidget(build_fk_pairs(fk));
  }
  if (edited_.foreign_keys.empty()) {
    auto* e = text("No foreign keys. Add one with + Foreign key.", 12.5, PaletteToken::TextDim);
    e->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(e);
  }
  rows->addStretch(1);
  v->addWidget(scroller("d-fk-scroll", body), 1);
  return tab;
}

QWidget* Designer::build_fk_pairs(const ddl::ForeignKeyDef& fk) {
  const uint32_t id = fk.id;
  auto* panel = new QWidget;
  panel->setObjectName(id_of("d-fkpairs", id));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(panel->objectName(), css(PaletteToken::BgPanel), css(PaletteToken::Accent)));
  auto* v = col_layout(panel, 14, 10, 14, 10, 6);
  std::vector<QString> local;
  for (const auto& c : edited_.columns) local.push_back(qs(c.name));
  std::vector<QString> refs;
  std::map<std::string, std::string> ref_types;
  if (core::ascii_eq_ignore_case(fk.ref_table, edited_.name)) {
    refs = local;
    for (const auto& c : edited_.columns) ref_types[c.name] = dialect_->type_sql(c.type);
  } else if (catalog_) {
    for (const auto& c : ddl::schema_table_columns(*catalog_, fk.ref_table)) {
      refs.push_back(qs(c.name));
      ref_types[c.name] = c.type_text;
    }
  }
  const size_t n = std::max(fk.columns.size(), fk.ref_columns.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string a = i < fk.columns.size() ? fk.columns[i] : std::string();
    const std::string b = i < fk.ref_columns.size() ? fk.ref_columns[i] : std::string();
    const uint64_t num = uint64_t(id) * 64 + i;
    auto* w = new QWidget;
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    h->addWidget(
        dropdown(id_of("d-fka", num), qs(a), "column", 200, local, [this, id, i](std::string c) {
          edit([&](ddl::TableDef& t) { ddl::set_pair_column(t, id, i, c); });
        }));
    std::string local_type;
    for (const auto& c : edited_.columns) {
      if (core::ascii_eq_ignore_case(c.name, a)) {
        local_type = dialect_->type_sql(c.type);
        break;
      }
    }
    auto type_label = [](const std::string& t) {
      auto* l = text(qs(t), 11, PaletteToken::TextDim);
      l->setFont(kit::mono_font(11));
      l->setFixedWidth(110);
      return l;
    };
    h->addWidget(type_label(local_type));
    h->addWidget(icon_label("arrow-right", PaletteToken::TextDim, 13));
    h->addWidget(
        dropdown(id_of("d-fkb", num), qs(b), "column", 200, refs, [this, id, i](std::string c) {
          edit([&](ddl::TableDef& t) { ddl::set_pair_ref_column(t, id, i, c); });
        }));
    auto rt = ref_types.find(b);
    h->addWidget(type_label(rt != ref_types.end() ? rt->second : std::string()));
    auto* x = button(id_of("d-fkx", num), {}, "x");
    x->setFixedSize(22, 22);
    connect(x, &QPushButton::clicked, this,
            [this, id, i] { edit([&](ddl::TableDef& t) { ddl::remove_pair(t, id, i); }); });
    h->addWidget(x);
    h->addStretch(1);
    v->addWidget(w);
  }
  auto* add = button(id_of("d-fkadd", id), "+ Column pair");
  connect(add, &QPushButton::clicked, this,
          [this, id] { edit([id](ddl::TableDef& t) { ddl::add_pair(t, id); }); });
  auto* aw = new QWidget;
  auto* ah = row_layout(aw, 0, 0, 0, 0, 0);
  ah->addWidget(add);
  ah->addStretch(1);
  v->addWidget(aw);
  size_t k = 0;
  for (const auto& issue : issues_) {
    if (!(issue.target == ddl::IssueTarget::foreign_key(id))) continue;
    auto* w = new QWidget;
    w->setObjectName(id_of("d-fi", uint64_t(id) * 100 + k++));
    auto* h = row_layout(w, 0, 0, 0, 0, 6);
    const PaletteToken color = issue.warning ? PaletteToken::Warning : PaletteToken::Danger;
    h->addWidget(icon_label("circle-alert", color, 13));
    h->addWidget(text(qs(issue.message), 12, color), 1);
    v->addWidget(w);
  }
  return panel;
}

// ---------------------------------------------------------------------------
// Options.

QWidget* Designer::build_options_tab() {
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* body = new QWidget;
  body->setObjectName("d-opts");
  body->setMaximumWidth(820);
  auto* v = col_layout(body, 18, 18, 18, 18, 12);
  auto row = [&](const QString& label, QWidget* control, int stretch = 0) {
    auto* w = new QWidget;
    w->setMinimumHeight(30);
    auto* h = row_layout(w, 0, 0, 0, 0, 10);
    auto* l = text(label, 12.5, PaletteToken::TextMuted);
    l->setFixedWidth(140);
    h->addWidget(l);
    h->addWidget(control, stretch);
    if (stretch == 0) h->addStretch(1);
    v->addWidget(w);
  };
  QLineEdit* name = field_input(FieldKey::table(FK::TableName), "table name");
  if (!loaded_) {
    // The header shows the name's own input; this one mirrors it.
    auto* mirror = new QLineEdit(name->text());
    mirror->setObjectName("d-tn-mirror");
    connect(mirror, &QLineEdit::textEdited, name, [name](const QString& t) {
      name->setText(t);
      emit name->textEdited(t);
    });
    connect(name, &QLineEdit::textChanged, mirror, [mirror](const QString& t) {
      if (mirror->text() != t) mirror->setText(t);
    });
    name = mirror;
  }
  name->setFixedWidth(320);
  name->show();
  row("Table name", cell("r-tn", name, IT::table(), IF::Name));
  const bool mysql = choices_.flavor.kind == ddl::FlavorKind::MySql ||
                     choices_.flavor.kind == ddl::FlavorKind::MariaDb;
  if (mysql) {
    std::vector<QString> engines;
    for (const auto& e : choices_.engines) {
      if (core::ascii_eq_ignore_case(e.support, "YES") ||
          core::ascii_eq_ignore_case(e.support, "DEFAULT")) {
        engines.push_back(qs(e.name));
      }
    }
    if (choices_.engines.empty()) engines = {"InnoDB", "MyISAM"};
    std::string engine_comment;
    for (const auto& e : choices_.engines) {
      if (core::ascii_eq_ignore_case(e.name, edited_.engine)) {
        engine_comment = e.comment;
        break;
      }
    }
    auto* ew = new QWidget;
    auto* eh = row_layout(ew, 0, 0, 0, 0, 10);
    eh->addWidget(
        cell("r-eng",
             dropdown("d-eng", qs(edited_.engine), "default", 200, engines,
                      [this](std::string e) { edit([&](ddl::TableDef& t) { t.engine = e; }); }),
             IT::table(), IF::Engine));
    eh->addWidget(text(qs(engine_comment), 11.5, PaletteToken::TextDim));
    row("Engine", ew);
    std::vector<QString> sets;
    for (const auto& c : choices_.charsets) sets.push_back(qs(c.name));
    row("Character set", cell("r-tcs",
                              dropdown("d-tcs", qs(edited_.charset), "default", 200, sets,
                                       [this](std::string cs) {
                                         edit([&](ddl::TableDef& t) {
                                           t.collation = ddl::find_charset(choices_, cs);
                                           t.charset = cs;
                                         });
                                       }),
                              IT::table(), IF::Charset));
    std::vector<QString> colls{QString()};
    for (const auto* c : ddl::collations_of_charset(choices_, edited_.charset))
      colls.push_back(qs(c->name));
    row("Collation",
        cell("r-tco",
             dropdown(
                 "d-tco", qs(edited_.collation), "default", 260, colls,
                 [this](std::string co) { edit([&](ddl::TableDef& t) { t.collation = co; }); },
                 "default"),
             IT::table(), IF::Collation));
    const bool charset_changed =
        loaded_ && (!core::ascii_eq_ignore_case(loaded_->charset, edited_.charset) ||
                    !core::ascii_eq_ignore_case(loaded_->collation, edited_.collation));
    if (charset_changed) {
      auto* cw = new QWidget;
      auto* ch = row_layout(cw, 0, 0, 0, 0, 8);
      ch->addWidget(checkbox("d-conv", edited_.convert_charset, true, [this] {
        edit([](ddl::TableDef& t) { t.convert_charset = !t.convert_charset; });
      }));
      ch->addWidget(text(QString::fromUtf8("Convert existing columns (CONVERT TO CHARACTER SET) — "
                                           "otherwise only the default for new columns changes"),
                         12, PaletteToken::Text));
      row("", cw);
    }
    std::vector<QString> formats;
    for (auto f : dialect_->row_formats())
      formats.push_back(QString::fromLatin1(f.data(), static_cast<int>(f.size())));
    row("Row format",
        cell("r-rf",
             dropdown(
                 "d-rf", qs(edited_.row_format), "default", 200, formats,
                 [this](std::string f) { edit([&](ddl::TableDef& t) { t.row_format = f; }); },
                 "default"),
             IT::table(), IF::RowFormat));
    QLineEdit* ai = field_input(FieldKey::table(FK::AutoIncrement), "next value");
    ai->setFixedWidth(200);
    ai->show();
    row("AUTO_INCREMENT", cell("r-aiv", ai, IT::table(), IF::AutoIncrement));
  }
  QLineEdit* comment = field_input(FieldKey::table(FK::TableComment), "comment");
  comment->show();
  row("Comment", comment, 1);
  auto* server = new QWidget;
  auto* sv = col_layout(server, 0, 8, 0, 0, 4);
  sv->addWidget(text("SERVER", 10.5, PaletteToken::TextDim, 600));
  QString line = qs(ddl::server_label(choices_.flavor));
  if (mysql) {
    line += QString::fromUtf8(" · %1 charsets · %2 collations · default engine %3")
                .arg(choices_.charsets.size())
                .arg(choices_.collations.size())
                .arg(choices_.default_engine.empty() ? QString("?") : qs(choices_.default_engine));
  } else {
    line += QString::fromUtf8(" · database collation %1")
                .arg(choices_.default_collation.empty() ? QString("?")
                                                        : qs(choices_.default_collation));
  }
  auto* sl = text(line, 12, PaletteToken::TextMuted);
  sl->setObjectName("d-server-line");
  sv->addWidget(sl);
  v->addWidget(server);
  v->addStretch(1);
  return scroller("d-opts-scroll", body);
}

}  // namespace quarn::designer
