#include "src/welcome/welcome_list.h"

#include <QApplication>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/dialect.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/self_drawn.h"
#include "src/kit/text_line.h"
#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;

namespace {
constexpr int kConnectionRowHeight = 48;
constexpr int kGroupRowHeight = 28;
}  // namespace

// ---------------------------------------------------------------------------
// Rows of the list.

DragPreview::DragPreview(QString text) : label(std::move(text)) {}

QPixmap DragPreview::pixmap() const { return drag_preview_render(*this); }

QPixmap drag_preview_render(const DragPreview& preview) {
  // The card: 28 px high, 10 px padding, the plug icon, a 6 px gap and the
  // whole label; room around it for its two shadow layers.
  const QFont f = kit::ui_font(12.5);
  const int text_w = QFontMetrics(f).horizontalAdvance(preview.label);
  const double card_w = 10 + 13 + 6 + text_w + 10;
  constexpr double kCardH = 28;
  constexpr int kMargin = 14;
  const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  QPixmap pm(QSize(static_cast<int>(std::ceil(card_w)) + 2 * kMargin,
                   static_cast<int>(kCardH) + 2 * kMargin + 10) *
             ratio);
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(kMargin, kMargin, card_w, kCardH);
  // Black at 10 %: 0/10 blur 15 spread -3, then 0/4 blur 6 spread -4.
  struct Layer {
    double dy, blur, spread;
  };
  for (const Layer l : {Layer{10, 15, -3}, Layer{4, 6, -4}}) {
    const int steps = 6;
    for (int i = 0; i < steps; ++i) {
      const double grow = l.spread + l.blur * (static_cast<double>(i) / steps - 0.5);
      QColor c(0, 0, 0);
      c.setAlphaF(0.1f / steps);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(card.translated(0, l.dy).adjusted(-grow, -grow, grow, grow), 6 + grow,
                        6 + grow);
    }
  }
  p.setBrush(tok(PaletteToken::BgElevated));
  p.setPen(QPen(tok(PaletteToken::Accent), 1));
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  kit::paint_icon(p, "icons/plug.svg", tok(PaletteToken::Accent),
                  QRectF(card.left() + 10, card.top() + (kCardH - 13) / 2, 13, 13));
  p.setFont(f);
  p.setPen(tok(PaletteToken::Text));
  p.drawText(QRectF(card.left() + 10 + 13 + 6, card.top(), text_w + 1, kCardH),
             Qt::AlignVCenter | Qt::AlignLeft, preview.label);
  return pm;
}

namespace {

// What a connection row is drawn with, read on the window's thread: the
// theme's colours and the fonts of its driver mark and pills, its name and
// its address line.
struct RowLook {
  QColor selection, selection_border, hover, production, warning, text, text_dim, muted, success,
      dot, driver, environment;
  QFont small, name, sub;
  bool operator==(const RowLook&) const = default;
};

// Each font detached from `base`, so that a copy handed to another thread
// shares nothing with the window's.
RowLook row_look(const ConnectionConfig& c, const QFont& base) {
  RowLook l;
  l.selection = tok(PaletteToken::Selection);
  l.selection_border = tok(PaletteToken::SelectionBorder);
  l.hover = tok(PaletteToken::BgHover);
  l.production = tok(PaletteToken::EnvProduction);
  l.warning = tok(PaletteToken::Warning);
  l.text = tok(PaletteToken::Text);
  l.text_dim = tok(PaletteToken::TextDim);
  l.muted = tok(PaletteToken::TextMuted);
  l.success = tok(PaletteToken::Success);
  l.dot = hex(c.color);
  l.driver = widgets::Tint(widgets::driver_color(c.driver)).color();
  l.environment = tok(env_token(c.environment));
  l.small = base;
  l.small.setPixelSize(10);
  l.small.setWeight(QFont::DemiBold);
  // The face the family has nearest to medium: the text's own face when
  // there is no medium one, not a second load of it.
  QFont name = base;
  name.setPixelSize(13);
  l.name = theme::with_face_weight(name, QFont::Medium);
  l.name.setPixelSize(13);
  l.sub = base;
  l.sub.setPixelSize(11);
  return l;
}

struct RowState {
  bool selected = false;
  bool current = false;
  bool hovered = false;
  bool connected = false;
  bool connecting = false;
  bool operator==(const RowState&) const = default;
};

// A connection row in `rect`: colour dot, driver mark, name, address and
// user, pills on the right. `line_of` lays a pill's text out; the lock of a
// read-only connection is drawn on the window's thread only.
template <class LineOf>
void paint_connection_row(QPainter& p, const QRect& rect, const ConnectionConfig& c,
                          const RowLook& look, const RowState& state, kit::FittedLine& name_line,
                          kit::FittedLine& sub_line, LineOf&& line_of) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect).adjusted(4, 2, -4, -2);
  QColor bg = state.selected ? look.selection : QColor(Qt::transparent);
  if (!state.selected && state.hovered) bg = look.hover;
  // An unselected row under no pointer has no background to draw.
  if (state.current || bg.alpha() != 0) {
    p.setPen(state.current ? QPen(look.selection_border, 1) : Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(r, 6, 6);
  }
  if (c.environment == Environment::Production) {
    p.setPen(Qt::NoPen);
    p.setBrush(look.production);
    p.drawRoundedRect(QRectF(r.left(), r.top() + 6, 3, r.height() - 12), 1.5, 1.5);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(look.dot);
  p.drawEllipse(QPointF(r.left() + 14, r.center().y()), 5, 5);
  QRectF tile(r.left() + 26, r.center().y() - 11, 22, 22);
  QColor tint = look.driver;
  tint.setAlphaF(0.18);
  p.setBrush(tint);
  p.drawRoundedRect(tile, 5, 5);
  p.setPen(look.driver);
  p.setFont(look.small);
  const std::string_view mark = core::dialect(c.driver).mark;
  kit::draw_line(p, tile, Qt::AlignCenter,
                 line_of(p, QString::fromLatin1(mark.data(), static_cast<qsizetype>(mark.size()))));

  double right = r.right() - 8;
  auto draw_pill = [&](const QString& text, QColor color) {
    const kit::LaidLine& laid = line_of(p, text);
    const double w = laid.advance + 10;
    QRectF pr(right - w, r.center().y() - 8, w, 16);
    QColor back = color;
    back.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(pr, 4, 4);
    p.setPen(color);
    kit::draw_line(p, pr, Qt::AlignCenter, laid);
    right -= w + 6;
  };
  if (c.favorite) draw_pill("★", look.warning);
  if (c.read_only) {
    kit::paint_icon(p, "icons/lock.svg", look.muted,
                    QRectF(right - 14, r.center().y() - 7, 14, 14));
    right -= 20;
  }
  draw_pill(q(environment_label(c.environment)).toUpper(), look.environment);
  if (state.connected || state.connecting) {
    p.setPen(Qt::NoPen);
    p.setBrush(state.connected ? look.success : look.warning);
    p.drawEllipse(QPointF(right - 4, r.center().y()), 4, 4);
    right -= 14;
  }

  const double left = tile.right() + 10;
  p.setFont(look.name);
  p.setPen(c.active ? look.text : look.text_dim);
  kit::draw_fitted(p, QRectF(left, r.top() + 5, right - left, 18), q(c.name), look.name, name_line);
  p.setFont(look.sub);
  p.setPen(look.muted);
  const QString sub = q(address_text(c)) + "  ·  " + q(c.user);
  kit::draw_fitted(p, QRectF(left, r.top() + 24, right - left, 16), sub, look.sub, sub_line);
}

}  // namespace

// A row of the first view drawn ahead on the pool's thread, while the window
// is still being made: its first paint copies those pixels when nothing it
// was drawn from has changed since (its size, the device's ratio, its look,
// the panel's colour under it and the connection), and draws itself
// otherwise. It is drawn over the panel's colour: text drawn on a
// transparent image and laid over a colour is not the text drawn on it.
struct RowRaster {
  // Set before the pool's thread starts, and only read after. The pool's
  // thread draws with copies of `look`'s fonts of its own.
  ConnectionConfig connection;
  RowLook look;
  RowState state;
  QSize size;
  qreal device_ratio = 1.0;
  QColor under;  // opaque
  std::mutex mutex;
  QImage image;  // null until drawn
  bool drawn = false;
};

namespace {

void draw_rasters(const std::vector<std::shared_ptr<RowRaster>>& rasters) {
  // Laid out here, with this thread's fonts.
  kit::LineCache lines;
  const auto line_of = [&](const QPainter& p, const QString& text) -> const kit::LaidLine& {
    return lines.line(p, text);
  };
  // Fonts of this thread's own: the engines they pick stay with them and go
  // with this thread, not with the rows.
  const auto own = [](QFont f) {
    f.setPixelSize(f.pixelSize());
    return f;
  };
  for (const auto& raster : rasters) {
    RowLook look = raster->look;
    look.small = own(look.small);
    look.name = own(look.name);
    look.sub = own(look.sub);
    QImage image(raster->size * raster->device_ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(raster->device_ratio);
    image.fill(raster->under);
    {
      QPainter p(&image);
      kit::FittedLine name_line;
      kit::FittedLine sub_line;
      paint_connection_row(p, QRect(QPoint(0, 0), raster->size), raster->connection, look,
                           raster->state, name_line, sub_line, line_of);
    }
    std::lock_guard lock(raster->mutex);
    raster->image = std::move(image);
    raster->drawn = true;
  }
}

}  // namespace

class ConnectionRow : public kit::SelfDrawn<QWidget> {
 public:
  ConnectionRow(ListPanel* owner, const ConnectionConfig& c, bool selected, bool current,
                QWidget* parent)
      : SelfDrawn(parent), owner_(owner), c_(c), selected_(selected), current_(current) {
    setFixedHeight(kConnectionRowHeight);
    setCursor(Qt::PointingHandCursor);
    // The whole of what the row may cut short, and the notes.
    QString tip = q(c.name) + "\n" + q(address_text(c)) + "  ·  " + q(c.user);
    if (c.read_only) tip += "\nRead-only";
    if (!c.active) tip += "\nInactive";
    if (!c.notes.empty()) tip += "\n\n" + q(c.notes);
    setToolTip(tip);
  }
  // The same connection's row, brought up to date in place: a click that
  // only changes the selection keeps the widget under the pointer, so the
  // next click of a double click lands on it.
  void update_state(const ConnectionConfig& c, bool selected, bool current) {
    if (c == c_ && selected == selected_ && current == current_) return;
    const bool same = c == c_;
    c_ = c;
    selected_ = selected;
    current_ = current;
    if (!same) {
      QString tip = q(c.name) + "\n" + q(address_text(c)) + "  ·  " + q(c.user);
      if (c.read_only) tip += "\nRead-only";
      if (!c.active) tip += "\nInactive";
      if (!c.notes.empty()) tip += "\n\n" + q(c.notes);
      setToolTip(tip);
    }
    update();
  }

  // The first paint may copy the row drawn ahead; any later one draws.
  void take_raster(std::shared_ptr<RowRaster> raster) { raster_ = std::move(raster); }
  RowState row_state() const {
    RowState s;
    s.selected = selected_;
    s.current = current_;
    s.hovered = underMouse();
    s.connected = owner_->owner_.connected(c_.id);
    s.connecting = owner_->owner_.connecting(c_.id);
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const RowLook look = row_look(c_, font());
    const RowState state = row_state();
    if (auto raster = std::move(raster_)) {
      std::unique_lock lock(raster->mutex);
      if (raster->drawn && raster->size == size() && raster->under == owner_->panel_colour() &&
          raster->device_ratio == devicePixelRatioF() && raster->connection == c_ &&
          raster->state == state && raster->look == look &&
          kit::copies_exactly(p, raster->image, QRectF(rect()))) {
        p.drawImage(QPointF(0, 0), raster->image);
        ++ListPanel::rows_copied_;
        return;
      }
    }
    paint_connection_row(p, rect(), c_, look, state, name_line_, sub_line_, kit::shared_line);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    press_ = e->position().toPoint();
    owner_->pressed_id_ = c_.id;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || press_.isNull()) return;
    if ((e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance()) {
      return;
    }
    const DragPayload payload = owner_->drag_payload_for(c_);
    auto* mime = new QMimeData;
    QByteArray data;
    for (const auto& id : payload.ids) data += QByteArray::fromStdString(id) + '\n';
    mime->setData(kMime, data);
    mime->setText(q(payload.label));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const DragPreview preview(q(payload.label));
    const QPixmap pm = preview.pixmap();
    drag->setPixmap(pm);
    press_ = {};
    owner_->pressed_id_.clear();
    drag->exec(Qt::MoveAction);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The list may have been rebuilt between the press and the release (a
    // fast second click on a busy machine): the release then reaches this
    // connection's new row, which saw no press of its own.
    if (press_.isNull() && owner_->pressed_id_ != c_.id) return;
    press_ = {};
    owner_->pressed_id_.clear();
    QPointer<ListPanel> owner = owner_;
    const std::string id = c_.id;
    const auto mods = e->modifiers();
    const quint64 at = e->timestamp();
    // The list is rebuilt by the click: leave this row first.
    QMetaObject::invokeMethod(
        owner_,
        [owner, id, mods, at] {
          if (owner) owner->row_clicked(id, mods, at);
        },
        Qt::QueuedConnection);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    e->accept();
    QPointer<ListPanel> owner = owner_;
    const std::string id = c_.id;
    const QPoint at = e->globalPos();
    // The menu's entries may rebuild the list: not from inside this row.
    QMetaObject::invokeMethod(
        owner_,
        [owner, id, at] {
          if (owner) owner->show_row_menu(id, at);
        },
        Qt::QueuedConnection);
  }
  // The first click rebuilds the list, so the second may land on a new row:
  // the manager tells a double click from the two clicks' times.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }

 private:
  ListPanel* owner_;
  ConnectionConfig c_;
  bool selected_;
  bool current_;
  QPoint press_;
  kit::FittedLine name_line_;
  kit::FittedLine sub_line_;
  std::shared_ptr<RowRaster> raster_;
};

class GroupRow : public QWidget {
 public:
  GroupRow(ListPanel* owner, const ListRow& row, QWidget* parent)
      : QWidget(parent), owner_(owner), row_(row) {
    setFixedHeight(kGroupRowHeight);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    if (!row_.group.empty()) {
      auto* h = new QHBoxLayout(this);
      h->setContentsMargins(0, 0, 8, 0);
      h->addStretch(1);
      edit = widgets::icon_button({}, "icons/pencil.svg", this);
      kit::set_tooltip(edit, "Edit Group…");
      h->addWidget(edit);
      QPointer<ListPanel> o = owner_;
      const std::string g = row_.group;
      connect(edit, &QAbstractButton::clicked, this, [o, g] {
        if (o)
          QMetaObject::invokeMethod(
              o,
              [o, g] {
                if (o) o->owner_.open_group_editor(g);
              },
              Qt::QueuedConnection);
      });
    }
  }
  QAbstractButton* edit = nullptr;
  void set_row(const ListRow& row) {
    row_ = row;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(4, 1, -4, -1);
    if (hot_) {
      p.setPen(QPen(tok(PaletteToken::Accent), 1.5));
      p.setBrush(tok(PaletteToken::BgHover));
      p.drawRoundedRect(r, 6, 6);
    }
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(tok(PaletteToken::TextMuted));
    const bool none = row_.group.empty();
    p.drawText(QRectF(r.left() + 6, r.top(), 12, r.height()), Qt::AlignCenter,
               none ? "" : (row_.collapsed ? "▸" : "▾"));
    if (!none) {
      p.setPen(Qt::NoPen);
      p.setBrush(hex(row_.color));
      p.drawRoundedRect(QRectF(r.left() + 22, r.center().y() - 4, 8, 8), 2, 2);
    }
    p.setPen(tok(PaletteToken::TextMuted));
    const QString name = none ? "NO GROUP" : q(row_.group).toUpper();
    const QString text = name + "  " + QString::number(row_.count);
    const double room = r.width() - 40 - (edit ? 32 : 0);
    p.drawText(QRectF(r.left() + 36, r.top(), room, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(text, Qt::ElideMiddle, room));
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (row_.group.empty()) return;
    e->accept();
    QPointer<ListPanel> o = owner_;
    const std::string g = row_.group;
    QMetaObject::invokeMethod(
        owner_,
        [o, g] {
          if (o) o->owner_.open_group_editor(g);
        },
        Qt::QueuedConnection);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || row_.group.empty()) return;
    QPointer<ListPanel> owner = owner_;
    const std::string g = row_.group;
    const bool collapsed = !row_.collapsed;
    QMetaObject::invokeMethod(
        owner_,
        [owner, g, collapsed] {
          if (owner) owner->set_collapsed(g, collapsed);
        },
        Qt::QueuedConnection);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!e->mimeData()->hasFormat(kMime)) return;
    hot_ = true;
    update();
    e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    hot_ = false;
    update();
  }
  void dropEvent(QDropEvent* e) override {
    hot_ = false;
    std::vector<std::string> ids;
    for (const QByteArray& line : e->mimeData()->data(kMime).split('\n')) {
      if (!line.isEmpty()) ids.push_back(line.toStdString());
    }
    e->acceptProposedAction();
    QPointer<ListPanel> owner = owner_;
    const std::string g = row_.group;
    QMetaObject::invokeMethod(
        owner_,
        [owner, ids, g] {
          if (owner) owner->move_to_group(ids, g);
        },
        Qt::QueuedConnection);
  }

 private:
  ListPanel* owner_;
  ListRow row_;
  bool hot_ = false;
};

// ---------------------------------------------------------------------------
// The panel.

ListPanel::ListPanel(ListHost& owner, QWidget* parent) : SelfDrawn(parent), owner_(owner) {
  fill_panel(this, PaletteToken::BgPanel);
  setObjectName("conn-panel");
  setFixedWidth(400);
  auto* lv = new QVBoxLayout(this);
  lv->setContentsMargins(12, 12, 12, 12);
  lv->setSpacing(8);
  build_header(lv);
  build_search(lv);
  build_list(lv);
}

void ListPanel::build_header(QVBoxLayout* lv) {
  auto* head = new QHBoxLayout;
  head->addWidget(label("Connections", PaletteToken::Text, 16, 600, this));
  head->addStretch(1);
  auto* home = widgets::icon_button("conn-overview", "icons/database.svg", this);
  kit::set_tooltip(home, "Overview");
  auto* imp = widgets::icon_button("conn-import", "icons/folder-open.svg", this);
  kit::set_tooltip(imp, "Import Connections…");
  auto* exp = widgets::icon_button("conn-export", "icons/share.svg", this);
  kit::set_tooltip(exp, "Export Connections…");
  head->addWidget(home);
  head->addWidget(imp);
  head->addWidget(exp);
  lv->addLayout(head);
  connect(imp, &QAbstractButton::clicked, this, [this] {
    owner_.open_import({});
    owner_.choose_import_file();
  });
  connect(exp, &QAbstractButton::clicked, this, [this] { owner_.open_export(); });
  connect(home, &QAbstractButton::clicked, this, [this] { owner_.open_overview(); });

  auto* add = widgets::primary_button("conn-new", "New Connection…", PaletteToken::Accent,
                                      PaletteToken::BgApp, this);
  lv->addWidget(add);
  connect(add, &QAbstractButton::clicked, this,
          [this] { owner_.open_connection_form(std::nullopt); });
}

void ListPanel::build_search(QVBoxLayout* lv) {
  search_ = new kit::TextInput("conn-search", "Search name, host, user, group…", this);
  lv->addWidget(search_);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
    query_.search = s(t);
    owner_.render();
  });

  auto* sort = new QHBoxLayout;
  sort->setSpacing(4);
  const std::pair<const char*, SortKey> keys[] = {
      {"Name", SortKey::Name}, {"Last used", SortKey::LastUsed}, {"Driver", SortKey::Driver}};
  const char* ids[] = {"sort-name", "sort-used", "sort-driver"};
  for (size_t i = 0; i < 3; ++i) {
    auto* b = widgets::text_button(ids[i], keys[i].first, this);
    b->style().height = 24;
    b->style().padding_x = 8;
    b->style().text_px = 11.5;
    const SortKey k = keys[i].second;
    b->style().text_color = [this, k] {
      return tok(query_.sort == k ? PaletteToken::Accent : PaletteToken::Text);
    };
    connect(b, &QAbstractButton::clicked, this, [this, k] {
      query_.sort = k;
      owner_.render();
    });
    sort->addWidget(b);
  }
  sort->addStretch(1);
  auto* fav = widgets::text_button("sort-fav", "★ first", this);
  fav->style().height = 24;
  fav->style().padding_x = 8;
  fav->style().text_px = 11.5;
  fav->style().text_color = [this] {
    return tok(query_.favorites_first ? PaletteToken::Accent : PaletteToken::TextMuted);
  };
  connect(fav, &QAbstractButton::clicked, this, [this] {
    query_.favorites_first = !query_.favorites_first;
    owner_.render();
  });
  sort->addWidget(fav);
  lv->addLayout(sort);
}

void ListPanel::build_bulk_bar() {
  bulk_bar_ = panel(this, PaletteToken::BgElevated);
  bulk_bar_->setObjectName("bulk-bar");
  auto* bg = new QGridLayout(bulk_bar_);
  bg->setContentsMargins(8, 8, 8, 8);
  bg->setSpacing(6);
  bulk_label_ = label({}, PaletteToken::Text, 12, 600, bulk_bar_, "bulk-count");
  bg->addWidget(bulk_label_, 0, 0, 1, 3);
  bulk_group_ = new kit::TextInput("bulk-group", "Group name", bulk_bar_);
  {
    auto* comp = new QCompleter(new QStringListModel(bulk_group_), bulk_group_);
    comp->setCaseSensitivity(Qt::CaseInsensitive);
    comp->setFilterMode(Qt::MatchContains);
    bulk_group_->setCompleter(comp);
  }
  bg->addWidget(bulk_group_, 1, 0, 1, 2);
  auto small = [this](const char* id, const char* text) {
    auto* b = widgets::text_button(id, text, bulk_bar_);
    b->style().height = 26;
    b->style().padding_x = 8;
    b->style().text_px = 11.5;
    return b;
  };
  auto* move = small("bulk-move", "Move to group");
  bg->addWidget(move, 1, 2);
  auto* row2 = new QHBoxLayout;
  row2->setSpacing(4);
  for (Environment e : kEnvironments) {
    auto* b = small(("bulk-env-" + std::string(core::environment_spelling(e))).c_str(),
                    std::string(environment_label(e)).c_str());
    connect(b, &QAbstractButton::clicked, this, [this, e] {
      if (auto st = set_connections_environment(owner_.store(), selection_.ids, e); !st) {
        owner_.set_notice(st.error(), true);
      } else {
        owner_.set_notice("Environment set · " + std::string(environment_label(e)), false);
      }
      owner_.reload_form_if_shown(selection_.ids);
      owner_.render();
    });
    row2->addWidget(b);
  }
  row2->addStretch(1);
  bg->addLayout(row2, 2, 0, 1, 3);
  auto* row3 = new QHBoxLayout;
  row3->setSpacing(4);
  auto* act = small("bulk-activate", "Activate");
  auto* deact = small("bulk-deactivate", "Deactivate");
  auto* bexp = small("bulk-export", "Export…");
  auto* bdel = small("bulk-delete", "Delete…");
  row3->addWidget(act);
  row3->addWidget(deact);
  row3->addWidget(bexp);
  row3->addWidget(bdel);
  row3->addStretch(1);
  bg->addLayout(row3, 3, 0, 1, 3);
  auto* lv = static_cast<QVBoxLayout*>(layout());
  lv->insertWidget(lv->indexOf(list_scroll_), bulk_bar_);
  auto do_move = [this] {
    const std::string g = s(bulk_group_->text().trimmed());
    move_to_group(selection_.ids, g);
  };
  connect(move, &QAbstractButton::clicked, this, do_move);
  connect(bulk_group_, &QLineEdit::returnPressed, this, do_move);
  auto activate = [this](bool on) {
    auto r = set_connections_active(owner_.store(), selection_.ids, on);
    owner_.set_notice(r ? *r : r.error(), !r);
    owner_.reload_form_if_shown(selection_.ids);
    owner_.render();
  };
  connect(act, &QAbstractButton::clicked, this, [activate] { activate(true); });
  connect(deact, &QAbstractButton::clicked, this, [activate] { activate(false); });
  connect(bexp, &QAbstractButton::clicked, this, [this] { owner_.open_export(); });
  connect(bdel, &QAbstractButton::clicked, this, [this] { owner_.ask_delete(selection_.ids); });
}

namespace {

// The list's canvas: as tall as all its rows, which it places itself, so that
// a long list makes widgets only for the rows in view.
class ListBox : public QWidget {
 public:
  using QWidget::QWidget;
  int total = 0;
  QSize sizeHint() const override { return {0, total}; }
  QSize minimumSizeHint() const override { return {0, total}; }
};

using kit::drop_widget;

}  // namespace

void ListPanel::build_list(QVBoxLayout* lv) {
  list_scroll_ = new QScrollArea(this);
  list_scroll_->setObjectName("conn-list");
  list_scroll_->setWidgetResizable(true);
  list_scroll_->setFrameShape(QFrame::NoFrame);
  list_scroll_->setFocusPolicy(Qt::NoFocus);
  list_box_ = new ListBox(list_scroll_);
  list_scroll_->setWidget(list_box_);
  list_box_->installEventFilter(this);
  list_scroll_->viewport()->installEventFilter(this);
  connect(list_scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { sync_rows(); });
  lv->addWidget(list_scroll_, 1);
}

void ListPanel::render() {
  render_rows();
  render_bulk();
}

void ListPanel::render_rows() {
  const auto& connections = *owner_.connection_list();
  const auto& cs = owner_.connection_list();
  const auto& gs = owner_.group_list();
  if (index_.made_for(cs, gs, query_)) {
    // Nothing the rows depend on changed: the widgets follow the selection.
    update_rows();
    return;
  }
  RowIndex next;
  if (prebuilt_ && prebuilt_->made_for(cs, gs, query_)) {
    next = std::move(*prebuilt_);
  } else {
    next = build_row_index(cs, gs, query_);
  }
  prebuilt_.reset();
  if (!current_.empty() &&
      std::find(next.order.begin(), next.order.end(), current_) == next.order.end()) {
    current_.clear();
  }
  // The same rows in the same order are updated in place; anything else is
  // built anew.
  if (!next.rows.empty() && same_rows(next, index_)) {
    index_ = std::move(next);
    update_rows();
    return;
  }
  drop_rows();
  index_ = std::move(next);
  const auto& rows = index_.rows;
  row_tops_.assign(rows.size() + 1, 0);
  group_numbers_.assign(rows.size(), -1);
  int groups = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool group = rows[i].kind == ListRow::Kind::Group;
    row_tops_[i + 1] = row_tops_[i] + (group ? kGroupRowHeight : kConnectionRowHeight);
    if (group && !rows[i].group.empty()) group_numbers_[i] = groups++;
  }
  auto* box = static_cast<ListBox*>(list_box_);
  box->total = row_tops_.back();
  if (rows.empty()) {
    auto* empty =
        owner_.loading()
            ? label("Loading connections…", PaletteToken::TextMuted, 12.5, 400, list_box_,
                    "conn-loading")
            : label(connections.empty() ? "No saved connections yet." : "No connection matches.",
                    PaletteToken::TextMuted, 12.5, 400, list_box_, "conn-empty");
    empty->setAlignment(Qt::AlignCenter);
    empty->setGeometry(0, 0, list_box_->width(), 48);
    empty->show();
    empty_label_ = empty;
    box->total = 48;
  }
  box->setMinimumHeight(box->total);
  box->updateGeometry();
  if (!list_scroll_->isVisible()) {
    // The scroll area settles its range and shows its bar now rather than
    // after the window is shown, when a bar that appears asks the display
    // server where the pointer is and waits for its answer.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(list_scroll_, &request);
    QCoreApplication::sendPostedEvents(list_scroll_, QEvent::MetaCall);
  }
  sync_rows();
}

void ListPanel::update_rows() {
  const auto& connections = *index_.connections;
  for (auto& [i, w] : row_widgets_) {
    if (w.isNull()) continue;
    const ListRow& r = index_.rows[i];
    if (r.kind == ListRow::Kind::Group) {
      static_cast<GroupRow*>(w.data())->set_row(r);
    } else {
      const auto& c = connections[r.index];
      auto* row = static_cast<ConnectionRow*>(w.data());
      row->update_state(c, is_selected(c.id), current_ == c.id);
      row->setAccessibleName(q(c.name));
    }
  }
  sync_rows();
}

void ListPanel::drop_rows() {
  for (auto& [i, w] : row_widgets_) drop_widget(w.data());
  row_widgets_.clear();
  drop_widget(empty_label_.data());
  empty_label_ = nullptr;
}

QWidget* ListPanel::make_row(size_t at) {
  const ListRow& r = index_.rows[at];
  QWidget* row = nullptr;
  if (r.kind == ListRow::Kind::Group) {
    auto* g = new GroupRow(this, r, list_box_);
    g->setObjectName(r.group.empty()
                         ? QString("grp-none")
                         : widgets::element_id("grp", static_cast<uint64_t>(group_numbers_[at])));
    if (g->edit) g->edit->setObjectName(g->objectName() + "-edit");
    g->setAccessibleName(q(r.group));
    row = g;
  } else {
    const auto& c = (*index_.connections)[r.index];
    auto* w = new ConnectionRow(this, c, is_selected(c.id), current_ == c.id, list_box_);
    w->setObjectName(widgets::element_id("conn", r.index));
    w->setAccessibleName(q(c.name));
    // The lock icon is drawn from caches of the window's thread.
    if (drawn_ahead_ != nullptr && !c.read_only && row_tops_[at] < ahead_span_ &&
        panel_colour().isValid()) {
      auto raster = std::make_shared<RowRaster>();
      raster->connection = c;
      raster->look = row_look(c, w->font());
      raster->state = w->row_state();
      raster->size = QSize(ahead_width_, row_tops_[at + 1] - row_tops_[at]);
      raster->device_ratio = w->devicePixelRatioF();
      raster->under = panel_colour();
      w->take_raster(raster);
      drawn_ahead_->push_back(std::move(raster));
    }
    row = w;
  }
  row->setGeometry(0, row_tops_[at], list_box_->width(), row_tops_[at + 1] - row_tops_[at]);
  row->show();
  return row;
}

void ListPanel::sync_rows() {
  if (index_.rows.empty()) return;
  // Before the window is shown the view's height is not known yet: as many
  // rows as the window is high are made, so that the first frame shows
  // whole rows.
  int span = list_scroll_->viewport()->height();
  if (!list_scroll_->isVisible()) {
    const QWidget* top_level = window();
    if (top_level != this && top_level->testAttribute(Qt::WA_Resized)) {
      span = std::max(span, top_level->height());
    } else {
      for (const QScreen* screen : QGuiApplication::screens()) {
        span = std::max(span, screen->geometry().height());
      }
      span = std::max(span, 1080);
    }
  }
  const int top = list_scroll_->verticalScrollBar()->value();
  // The rows between two tops: [first, last).
  const auto rows_between = [&](int from_y, int to_y) {
    const auto first_it =
        std::upper_bound(row_tops_.begin(), row_tops_.end() - 1, std::max(0, from_y));
    const auto last_it = std::lower_bound(row_tops_.begin(), row_tops_.end() - 1, to_y);
    return std::pair{static_cast<size_t>(std::max<std::ptrdiff_t>(
                         0, std::distance(row_tops_.begin(), first_it) - 1)),
                     static_cast<size_t>(std::distance(row_tops_.begin(), last_it))};
  };
  // Half a view above and below stays made, so that scrolling a little
  // shows rows at once.
  const int margin = span / 2;
  const auto [keep_first, keep_last] = rows_between(top - margin, top + span + margin);
  // Those beyond the view are made while the list is hidden too: a row
  // shown in a shown window asks the display server where the pointer is
  // and waits for its answer. A shown list not painted yet makes only the
  // view, which its first frame shows.
  const bool whole_margin = list_painted_ || !list_scroll_->isVisible();
  const auto [first, last] =
      whole_margin ? std::pair{keep_first, keep_last} : rows_between(top, top + span);
  for (auto it = row_widgets_.begin(); it != row_widgets_.end();) {
    if (it->first < keep_first || it->first >= keep_last || it->second.isNull()) {
      drop_widget(it->second.data());
      it = row_widgets_.erase(it);
    } else {
      ++it;
    }
  }
  // The rows of a hidden list's first view are drawn ahead while the window
  // is made, so that its first frame copies them.
  std::vector<std::shared_ptr<RowRaster>> ahead;
  // With one core the drawing would only take turns with the window's.
  if (!list_painted_ && !list_scroll_->isVisible() && QThread::idealThreadCount() > 1) {
    drawn_ahead_ = &ahead;
    ahead_width_ = settled_row_width(span);
    ahead_span_ = top + span;
  }
  for (size_t i = first; i < last && i < index_.rows.size(); ++i) {
    if (row_widgets_.count(i) == 0) row_widgets_[i] = make_row(i);
  }
  drawn_ahead_ = nullptr;
  if (!ahead.empty()) {
    QThreadPool::globalInstance()->start([ahead = std::move(ahead)] { draw_rasters(ahead); });
  }
}

QColor ListPanel::panel_colour() const {
  // The scroll area and the list box are transparent over the panel's fill.
  const QColor c = palette().color(QPalette::Window);
  return autoFillBackground() && c.alpha() == 255 ? c : QColor();
}

int ListPanel::settled_row_width(int span) const {
  const QMargins m = layout() != nullptr ? layout()->contentsMargins() : QMargins();
  int width = maximumWidth() - m.left() - m.right();
  // The bar is there when the rows are taller than the window, which is
  // taller than the view; between the two the guess may be wrong, and the
  // rows then draw themselves.
  if (row_tops_.back() > span) width -= list_scroll_->verticalScrollBar()->sizeHint().width();
  return width;
}

bool ListPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_box_ && event->type() == QEvent::Paint && !list_painted_) {
    list_painted_ = true;
    QTimer::singleShot(0, this, [this] { sync_rows(); });
  } else if (watched == list_box_ && event->type() == QEvent::Resize) {
    const int width = list_box_->width();
    for (auto& [i, w] : row_widgets_) {
      if (!w.isNull()) w->resize(width, w->height());
    }
    if (empty_label_) empty_label_->resize(width, empty_label_->height());
  } else if (watched == list_scroll_->viewport() && event->type() == QEvent::Resize) {
    sync_rows();
  }
  return QWidget::eventFilter(watched, event);
}

void ListPanel::render_bulk() {
  // Forget selected ids that are gone: looked up in the list's index, since
  // a range selection may hold every connection. Ids are only chosen from
  // the rows shown, so only a new list can have lost some.
  if (!selection_.ids.empty() && pruned_for_.lock() != owner_.connection_list()) {
    pruned_for_ = owner_.connection_list();
    // The store's index where it is of this list; a list it no longer holds
    // (an import being written) is indexed here, and so is the one shown
    // while the store reads its document, which it holds until then.
    auto ids = owner_.loading() ? nullptr : owner_.store().ids();
    if (!ids || ids->list != owner_.connection_list()) {
      ids = ConnectionStore::index_of(owner_.connection_list());
    }
    std::erase_if(selection_.ids, [&](const std::string& id) { return ids->find(id) == nullptr; });
    selected_stale_ = true;
  }
  if (bulk_bar_ == nullptr) {
    if (selection_.ids.size() < 2) return;
    build_bulk_bar();
  }
  bulk_bar_->setVisible(selection_.ids.size() >= 2);
  if (auto* m = qobject_cast<QStringListModel*>(bulk_group_->completer()->model())) {
    QStringList names;
    for (const auto& g : *owner_.group_list()) names << q(g.name);
    if (m->stringList() != names) m->setStringList(names);
  }
  bulk_label_->setText(QString::number(selection_.ids.size()) + " selected");
}

bool ListPanel::is_selected(std::string_view id) {
  // A few are walked.
  if (selection_.ids.size() <= 8) return selection_.contains(id);
  if (selected_stale_) {
    selected_.clear();
    selected_.insert(selection_.ids.begin(), selection_.ids.end());
    selected_stale_ = false;
  }
  return selected_.count(id) != 0;
}

void ListPanel::select_only(const std::string& id) {
  selection_.clear();
  selected_stale_ = true;
  if (id.empty()) return;
  selection_.ids = {id};
  selection_.anchor = id;
  current_ = id;
}

void ListPanel::row_clicked(const std::string& id, Qt::KeyboardModifiers mods, quint64 at) {
  const bool plain = !(mods & (Qt::ControlModifier | Qt::ShiftModifier));
  const bool twice =
      plain && id == last_click_id_ && at >= last_click_at_ &&
      at - last_click_at_ <= static_cast<quint64>(QApplication::doubleClickInterval());
  last_click_id_ = plain && !twice ? id : std::string();
  last_click_at_ = at;
  if (twice) {
    if (auto c = core::find_connection(owner_.store(), id)) owner_.connect_or_ask_password(*c);
    return;
  }
  selection_.click(id, mods & Qt::ControlModifier, mods & Qt::ShiftModifier, index_.order);
  selected_stale_ = true;
  current_ = id;
  owner_.key_widget()->setFocus();
  if (selection_.ids.size() == 1 && !(mods & (Qt::ControlModifier | Qt::ShiftModifier))) {
    if (auto c = core::find_connection(owner_.store(), id)) {
      owner_.open_connection_form(*c);
      // The form's new inputs are shown by queued calls, and the URL field
      // takes the focus as it appears; the list keeps it after that, so that
      // arrows and Enter go on working.
      QPointer<QWidget> self = owner_.key_widget();
      QMetaObject::invokeMethod(
          self.data(),
          [self] {
            if (self) self->setFocus();
          },
          Qt::QueuedConnection);
      return;
    }
  }
  owner_.render();
}

void ListPanel::move_to_group(const std::vector<std::string>& ids, const std::string& group) {
  if (ids.empty()) return;
  if (auto st = move_connections_to_group(owner_.store(), ids, group); !st) {
    owner_.set_notice(st.error(), true);
  } else {
    owner_.set_notice("Moved · " + std::to_string(ids.size()) + " connection" +
                          (ids.size() == 1 ? "" : "s") +
                          (group.empty() ? " out of their group" : " to “" + group + "”"),
                      false);
  }
  owner_.reload_form_if_shown(ids);
  owner_.render();
}

void ListPanel::set_collapsed(const std::string& group, bool collapsed) {
  if (auto st = set_group_collapsed(owner_.store(), group, collapsed); !st) {
    owner_.set_notice(st.error(), true);
  }
  owner_.render();
}

void ListPanel::show_row_menu(const std::string& id, const QPoint& at) {
  owner_.show_row_menu(id, at);
}

DragPayload ListPanel::drag_payload_for(const ConnectionConfig& c) const {
  return drag_payload(c, selection_.ids, *owner_.connection_list());
}

bool ListPanel::key_pressed(QKeyEvent* e) {
  // Keys that an input let through (Return after returnPressed) are not the
  // list's; the search field does share its arrows and Enter with the list.
  QWidget* focus = QApplication::focusWidget();
  if (index_.order.empty() || (focus != owner_.key_widget() && focus != search_)) return false;
  auto it = std::find(index_.order.begin(), index_.order.end(), current_);
  switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      size_t at = it == index_.order.end() ? 0 : static_cast<size_t>(it - index_.order.begin());
      if (it != index_.order.end()) {
        if (e->key() == Qt::Key_Down && at + 1 < index_.order.size()) ++at;
        if (e->key() == Qt::Key_Up && at > 0) --at;
      }
      current_ = index_.order[at];
      selection_.click(current_, false, e->modifiers() & Qt::ShiftModifier, index_.order);
      selected_stale_ = true;
      // The form, where it is shown, follows a single selection as a click
      // would make it; the keys stay with the list.
      if (owner_.form_shown() && selection_.ids.size() == 1) {
        if (auto c = core::find_connection(owner_.store(), current_)) {
          owner_.open_connection_form(*c);
          owner_.key_widget()->setFocus();
          return true;
        }
      }
      owner_.render();
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto c = core::find_connection(owner_.store(), current_)) {
        owner_.connect_or_ask_password(*c);
      }
      return true;
    case Qt::Key_Delete:
      // Nothing chosen yet: nothing to ask about.
      if (!selection_.ids.empty()) {
        owner_.ask_delete(selection_.ids);
      } else if (!current_.empty()) {
        owner_.ask_delete({current_});
      }
      return true;
    default:
      return false;
  }
}

}  // namespace quarn::welcome
