/*
 * Shows a server's sessions in a grid and its counters as chart cards, two stacked pages under one
 * header. Database calls run as blocking tasks on the runtime; their results come back through
 * deliver_to, update the tab's fields and end in a redraw from those fields. A 2 s timer drives
 * the reading that the shown page needs. The selection is held as a process id, not a row, so that
 * it survives a list that arrives in another order. A kill runs as such a task too and then
 * reloads the list.
 */
#include "src/server/server_tab.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/dialect.h"
#include "core/runtime.h"
#include "src/grid/data_grid.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/server/server_logic.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::server {

using theme::PaletteToken;
using view_api::ModalRequest;
namespace session = core::session;

namespace {

// Gray stands in while no theme is installed, so ui_global() is not asked too early.
QColor token(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A row painted in a palette colour with a 1 px line at its bottom.
class Band : public QWidget {
 public:
  Band(const QString& id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    // Colours are looked up at paint time, so a theme change needs no more than a repaint.
    connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
            [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), token(PaletteToken::BgPanel));
    p.fillRect(QRect(0, height() - 1, width(), 1), token(PaletteToken::Border));
  }
};

// A text in a palette colour that follows the theme.
QLabel* text_label(const QString& id, double px, PaletteToken color, QWidget* parent,
                   int weight = 400) {
  auto* l = new QLabel(parent);
  l->setObjectName(id);
  l->setFont(kit::ui_font(px, weight));
  // The window's style sheet colours labels: a sheet of its own wins.
  auto restyle = [l, color] {
    // name() gives #rrggbb without alpha, so a translucent palette colour would show opaque here.
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(token(color).name()));
  };
  restyle();
  // The label is the connection's context object: when it is destroyed the connection goes too,
  // and restyle never meets a dead pointer.
  QObject::connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, l, restyle);
  return l;
}

// The bars of one card: 60 slots 2 px apart, aligned to the bottom edge.
class ChartRow : public QWidget {
 public:
  explicit ChartRow(QWidget* parent) : QWidget(parent) {
    setObjectName("chart");
    setFixedHeight(static_cast<int>(kChartRow));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
            [this] { update(); });
  }
  void set(ChartBars bars, PaletteToken color) {
    bars_ = std::move(bars);
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const size_t count = bars_.placeholders + bars_.heights.size();
    // With no slots, count - 1 below would wrap around and the width would be divided by zero.
    if (count == 0) return;
    const double gap = 2;
    // The gaps are taken off first and the rest is shared. In a 220 px card the margins leave 192
    // px; 60 slots have 59 gaps, or 118 px, so each bar is (192 - 118) / 60, about 1.23 px. A row
    // narrower than its gaps gives 0 instead of a negative width.
    const double w = std::max(
        0.0, (width() - gap * static_cast<double>(count - 1)) / static_cast<double>(count));
    const double bottom = height();
    QColor bar = token(color_);
    bar.setAlphaF(0.75f);
    const QColor placeholder = token(PaletteToken::Border);
    double x = 0;
    // x runs on into the loop of the bars, so a short series sits at the right edge and its
    // placeholders fill the left.
    for (size_t i = 0; i < bars_.placeholders; ++i, x += w + gap) {
      p.fillRect(QRectF(x, bottom - 1, w, 1), placeholder);
    }
    for (float h : bars_.heights) {
      // Corners of 1.5 px at the top only.
      QPainterPath path;
      // The radius may not exceed half the bar's width or height, or the two corners would cross.
      // The 1 px floor bar gets at most 0.5.
      const double r = std::min({1.5, w / 2, static_cast<double>(h) / 2});
      const QRectF box(x, bottom - h, w, h);
      path.moveTo(box.left(), box.bottom());
      path.lineTo(box.left(), box.top() + r);
      path.quadTo(box.left(), box.top(), box.left() + r, box.top());
      path.lineTo(box.right() - r, box.top());
      path.quadTo(box.right(), box.top(), box.right(), box.top() + r);
      path.lineTo(box.right(), box.bottom());
      path.closeSubpath();
      p.fillPath(path, bar);
      x += w + gap;
    }
  }

 private:
  ChartBars bars_;
  PaletteToken color_ = PaletteToken::Accent;
};

// One counter: title, value, caption and its chart.
class CardView : public QWidget {
 public:
  explicit CardView(QWidget* parent) : QWidget(parent) {
    // Must not exceed CardFlow::kMin: a card refuses a geometry below its own minimum and would
    // overlap its neighbour.
    setMinimumWidth(220);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 14, 14, 14);
    col->setSpacing(6);
    title_ = widgets::section_label(QString(), this);
    title_->setObjectName("card-title");
    col->addWidget(title_);
    value_ = text_label("card-value", 24, PaletteToken::Text, this, 600);
    col->addWidget(value_);
    caption_ = text_label("card-caption", 11, PaletteToken::TextDim, this);
    // The caption keeps its line when empty.
    caption_->setMinimumHeight(caption_->fontMetrics().height());
    col->addWidget(caption_);
    chart_ = new ChartRow(this);
    col->addWidget(chart_);
    // This repaints the frame alone; the caption, the value and the chart follow the theme through
    // their own connections.
    connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
            [this] { update(); });
  }
  // The bars are scaled per card, so the heights of two cards cannot be compared with each other.
  void set(const DashboardCard& c) {
    title_->set_label(qs(c.title));
    value_->setText(qs(c.value));
    caption_->setText(qs(c.caption));
    chart_->set(chart_bars(c.series), c.color);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(token(PaletteToken::Border), 1));
    p.setBrush(token(PaletteToken::BgPanel));
    // Half a pixel inwards puts the 1 px pen on pixel centres, which keeps the straight edges
    // sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  widgets::Element* title_;
  QLabel* value_;
  QLabel* caption_;
  ChartRow* chart_;
};

}  // namespace

// The card row: cards of at least 220 px share each line, 12 px apart, and
// wrap onto further lines when the tab is narrow.
class CardFlow : public QWidget {
 public:
  explicit CardFlow(QWidget* parent) : QWidget(parent) {
    setObjectName("dash-cards");
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The number of lines depends on the width, so the parent layout has to ask heightForWidth()
    // instead of trusting one fixed height.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  // Views are reused by index and just the difference is made or deleted, so the regular sample
  // leaves the widgets in place. A view carries no identity: set() overwrites all that it shows.
  void set_cards(const std::vector<DashboardCard>& cards) {
    while (views_.size() > cards.size()) {
      delete views_.back();
      views_.pop_back();
    }
    while (views_.size() < cards.size()) {
      auto* v = new CardView(this);
      v->setObjectName(QString("card-%1").arg(views_.size()));
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      v->show();
      views_.push_back(v);
    }
    for (size_t i = 0; i < cards.size(); ++i) views_[i]->set(cards[i]);
    // New cards bring no resize event, so they are placed here. The layout is then told, because
    // another count can mean another number of lines and so another height.
    place();
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return lay_out(w, false); }
  QSize sizeHint() const override { return {kMin, heightForWidth(kMin)}; }
  QSize minimumSizeHint() const override { return {kMin, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  static constexpr int kMin = 220;
  static constexpr int kGap = 12;
  // The first card speaks for all: lay_out gives each card this height, which works because cards
  // have the same rows and an empty caption keeps its line.
  int card_height() const { return views_.empty() ? 0 : views_.front()->sizeHint().height(); }
  void place() { lay_out(width(), true); }
  // Measures and places with the same arithmetic, so the height promised to the layout matches
  // where the cards end up. With move false no widget is touched.
  int lay_out(int w, bool move) const {
    if (views_.empty()) return 0;
    // n cards need n * 220 + (n - 1) * 12 px; adding one gap to the width turns that into a plain
    // division. Three fit from 684 px, as 696 / 232 = 3, while 683 px gives two. At least one is
    // placed however narrow the tab is.
    const int per_line = std::max(1, (w + kGap) / (kMin + kGap));
    const int h = card_height();
    int y = 0;
    for (size_t start = 0; start < views_.size(); start += per_line) {
      const size_t n = std::min(views_.size() - start, static_cast<size_t>(per_line));
      // Each line shares out its own width. At 700 px four cards give a first line of three at
      // (700 - 24) / 3 = 225 px, and a last line with one card of 700 px.
      const int each = std::max(kMin, (w - kGap * static_cast<int>(n - 1)) / static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        if (move) views_[start + i]->setGeometry(static_cast<int>(i) * (each + kGap), y, each, h);
      }
      y += h + kGap;
    }
    // The loop adds a gap after the last line as well; it is not part of the height.
    return y - kGap;
  }
  std::vector<CardView*> views_;
};

// ---------------------------------------------------------------------------

ServerTab::ServerTab(view_api::ViewContext context, QWidget* parent)
    : QWidget(parent), host_(context.host), session_(std::move(context.session)) {
  setObjectName("server-tab");
  setWindowTitle(QString("Server"));
  // Must come before build(), which picks the header's kill buttons by dialect.
  if (session_) dialect_ = session_->driver();
  build();
  render();
  poll_.setInterval(2000);
  connect(&poll_, &QTimer::timeout, this, [this] { server_tab_tick(); });
  // Without a session the tab still shows its empty pages, but nothing is loaded and the timer
  // never starts.
  if (session_) {
    spawn_process_list_refresh();
    // The first tick follows at once, the next ones every 2 s.
    QTimer::singleShot(0, this, [this] {
      // The tab can be closed before this queued call runs; starting the timer then would undo
      // closing().
      if (closed_) return;
      server_tab_tick();
      poll_.start();
    });
  }
}

ServerTab::~ServerTab() = default;

void ServerTab::build() {
  setAutoFillBackground(true);
  {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, token(PaletteToken::BgApp));
    setPalette(pal);
  }
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, token(PaletteToken::BgApp));
    setPalette(pal);
  });
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  header_ = new Band("server-header", this);
  header_->setFixedHeight(36);
  // Ignored keeps the buttons' total width from becoming the tab's minimum width.
  header_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  header_row_ = new QHBoxLayout(header_);
  header_row_->setContentsMargins(8, 0, 8, 0);
  header_row_->setSpacing(4);
  root->addWidget(header_);
  // Made before rebuild_header(), which places this label in the row and keeps it through later
  // rebuilds.
  status_ = text_label("server-status", 11.5, PaletteToken::TextDim, this);
  rebuild_header();

  body_ = new QStackedWidget(this);
  body_->setObjectName("server-body");
  root->addWidget(body_, 1);
  grid_ = new grid::DataGrid(grid::GridMode::List, body_);
  grid_->setObjectName("process-grid");
  // The grid is page 0 and the scroll area added below is page 1; render() picks them by these
  // numbers.
  body_->addWidget(grid_);
  connect(grid_, &grid::DataGrid::grid_event, this, [this](const grid::GridEvent& e) {
    if (e.kind != grid::GridEvent::Kind::CursorChanged) return;
    // The selected id is brought up to date before the host hears of the change, so an inspector
    // that asks the tab meets the new one.
    cursor_moved();
    host_->inspector_changed();
  });

  auto* scroll = new QScrollArea(body_);
  scroll->setObjectName("dash");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Cards wrap to the width at hand, so the page scrolls just downwards.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dash_ = new QWidget(scroll);
  dash_->setObjectName("dash-page");
  auto* col = new QVBoxLayout(dash_);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(0);
  cards_ = new CardFlow(dash_);
  col->addWidget(cards_);
  dialect_note_ = text_label("dash-note", 12, PaletteToken::TextDim, dash_);
  dialect_note_->setText("Network counters and slow-query counts are MySQL only for now.");
  dialect_note_->setContentsMargins(0, 12, 0, 0);
  col->addWidget(dialect_note_);
  collecting_note_ = text_label("dash-collecting", 12, PaletteToken::TextDim, dash_);
  collecting_note_->setText(QString::fromUtf8("Collecting samples every 2 s\u2026"));
  collecting_note_->setContentsMargins(0, 12, 0, 0);
  col->addWidget(collecting_note_);
  col->addStretch(1);
  scroll->setWidget(dash_);
  body_->addWidget(scroll);
}

void ServerTab::rebuild_header() {
  // The controls are made again whenever the page or the auto switch
  // changes; the keys keep reaching the tab when the one clicked goes.
  if (header_->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  while (header_row_->count() > 0) {
    QLayoutItem* item = header_row_->takeAt(0);
    if (QWidget* w = item->widget(); w != nullptr && w != status_) {
      // deleteLater, because this often runs inside the click of one of these very buttons, which
      // must outlive its own signal. Hiding takes them off the screen at once. Deleting the layout
      // item below leaves the widget alone.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  QPointer<ServerTab> self(this);
  auto* control = widgets::segmented_control(header_);
  control->setObjectName("server-views");
  auto* proc = widgets::segmented_option("v-proc", "Processes", !dashboard, 30, control);
  connect(proc, &QAbstractButton::clicked, this, [self] {
    if (self) self->show_processes();
  });
  control->add_option(proc);
  auto* dash = widgets::segmented_option("v-dash", "Dashboard", dashboard, 30, control);
  connect(dash, &QAbstractButton::clicked, this, [self] {
    if (self) self->show_dashboard();
  });
  control->add_option(dash);
  control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  header_row_->addWidget(control);
  header_row_->addWidget(widgets::toolbar_divider(header_));
  auto* refresh = widgets::icon_text_button("refresh", "icons/refresh-cw.svg", "Refresh",
                                            PaletteToken::TextMuted, header_);
  connect(refresh, &QAbstractButton::clicked, this, [this] { spawn_process_list_refresh(); });
  header_row_->addWidget(refresh);
  auto* autob = widgets::icon_text_button(
      "auto", auto_refresh_ ? "icons/circle-check.svg" : "icons/circle.svg", "Auto 2 s",
      auto_refresh_ ? PaletteToken::Success : PaletteToken::TextDim, header_);
  // The visible text is the same in both states and just icon and colour differ, so the state is
  // spelled out for assistive tools.
  autob->setAccessibleName(auto_refresh_ ? "Auto 2 s: on" : "Auto 2 s: off");
  connect(autob, &QAbstractButton::clicked, this, [self] {
    if (self) self->toggle_auto_refresh();
  });
  header_row_->addWidget(autob);
  header_row_->addWidget(widgets::toolbar_divider(header_));
  // The old button is on its way out and not every dialect gets a new one; null tells
  // sync_kill_buttons() to skip it.
  kill_query_ = nullptr;
  const core::Dialect& dialect = core::dialect(dialect_);
  if (dialect.kills_query) {
    auto* kq = widgets::icon_text_button("kq", "icons/square-stop.svg", "Kill Query",
                                         PaletteToken::Warning, header_);
    connect(kq, &QAbstractButton::clicked, this, [this] { kill_selected_process(false); });
    header_row_->addWidget(kq);
    kill_query_ = kq;
  }
  auto* kc = widgets::icon_text_button(
      "kc", "icons/skull.svg",
      QString::fromUtf8(dialect.kill_whole_label.data(),
                        static_cast<qsizetype>(dialect.kill_whole_label.size())),
      PaletteToken::Danger, header_);
  connect(kc, &QAbstractButton::clicked, this, [this] { kill_selected_process(true); });
  header_row_->addWidget(kc);
  kill_whole_ = kc;
  header_row_->addStretch(1);
  header_row_->addWidget(status_);
  // The fresh buttons know nothing of the selection until this sets them.
  sync_kill_buttons();
}

// Both kill buttons are live exactly while a process id is selected. A button that already agrees
// is skipped, which spares a repaint on each list refresh.
void ServerTab::sync_kill_buttons() {
  const bool on = selected_id_.has_value();
  for (kit::Element* e : {kill_query_, kill_whole_}) {
    if (e == nullptr || (e->isEnabled() == on && e->style().interactive == on)) continue;
    e->setEnabled(on);
    e->style().interactive = on;
    e->style().opacity = on ? 1.0 : 0.45;
    e->update();
  }
}

// Draws from the fields alone and starts no reading, so any change of state can end with it.
void ServerTab::render() {
  status_->setText(qs(processes_status(processes_.size())));
  body_->setCurrentIndex(dashboard ? 1 : 0);
  if (dashboard) render_dashboard();
}

// The note on the dialect hangs on the same flag that drops the network cards. The collecting note
// stays until the first sample is in the history.
void ServerTab::render_dashboard() {
  cards_->set_cards(dashboard_cards(dialect_, history_.latest, history_.samples));
  dialect_note_->setVisible(!core::dialect(dialect_).counters.full);
  collecting_note_->setVisible(history_.samples.empty());
}

view_api::TabLook ServerTab::look() const {
  return {"Server", "icons/server.svg", theme::PaletteToken::Success, false};
}

// Reloads the process list even while the dashboard is shown.
bool ServerTab::refresh_view() {
  spawn_process_list_refresh();
  return true;
}

void ServerTab::closing() {
  // The flag outlasts the timer: ticks and both kinds of reading return early once it is set,
  // whoever calls them.
  closed_ = true;
  poll_.stop();
  in_flight_.clear();
}

void ServerTab::keep(kit::UiTask task) {
  // Finished tasks are swept out on each addition; otherwise polling would lengthen the list for
  // as long as the tab is open.
  std::erase_if(in_flight_, [](const kit::UiTask& t) { return !t.pending(); });
  in_flight_.push_back(std::move(task));
}

// ---------------------------------------------------------------------------
// The loop, the list and the readings.

void ServerTab::server_tab_tick() {
  if (closed_ || !shown_) return;
  // The auto switch governs the process list alone; the dashboard samples on each tick, since its
  // charts need steady points.
  if (dashboard) {
    spawn_dashboard_sample();
  } else if (auto_refresh_) {
    spawn_process_list_refresh();
  }
}

void ServerTab::spawn_process_list_refresh() {
  if (!session_ || closed_) return;
  // The task captures its own copy of the session handle and not the tab, so the worker reads no
  // field of a widget.
  auto task = core::db_runtime().spawn_blocking(
      [core = session_] { return session::server_processes(*core); });
  keep(kit::deliver_to(this, task, [this](const auto& done) {
    // A failed load keeps what is shown; the next tick tries again.
    if (done.error()) return;
    apply_process_list(done.get());
  }));
}

void ServerTab::apply_process_list(
    const core::Expected<std::vector<session::ProcessRow>, core::DbError>& result) {
  // Here the task ran but the query failed; the caller has already dropped tasks that failed
  // themselves. Either way the old rows stay.
  if (!result) return;
  processes_ = *result;
  const core::ProcessWords& words = core::dialect(dialect_).processes;
  const std::vector<grid::ColumnSpec> columns = {
      {"id", core::ColumnKind::Integer},
      {"user", core::ColumnKind::Text},
      {"host", core::ColumnKind::Text},
      {"db", core::ColumnKind::Text},
      {std::string(words.command), core::ColumnKind::Text},
      {"time", core::ColumnKind::Integer},
      {std::string(words.state), core::ColumnKind::Text},
      {std::string(words.info), core::ColumnKind::Text}};
  // Replacing rows and moving the cursor can raise CursorChanged. Without this flag cursor_moved()
  // would take whichever session now lies under the cursor as the selected one.
  placing_ = true;
  grid_->set_rows(columns, process_grid_rows(processes_));
  keep_selected_process();
  placing_ = false;
  sync_kill_buttons();
  render();
  // Must be set before the waiting probe runs: kill_first_sleep_query() would otherwise find no
  // list, set the flag again and return.
  listed_ = true;
  if (probe_waiting_) {
    probe_waiting_ = false;
    kill_first_sleep_query();
  }
}

// Adds one reading to the history. A failed task or an empty result adds nothing, so the charts
// get no false zero.
void ServerTab::spawn_dashboard_sample() {
  if (!session_ || closed_) return;
  auto task = core::db_runtime().spawn_blocking(
      [core = session_] { return session::server_counters(*core); });
  keep(kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error() || !done.get()) return;
    session::add_reading(history_, *done.get());
    render();
  }));
}

void ServerTab::show_processes() {
  // Set first, because rebuild_header() and render() both read it. The list is loaded at once, as
  // ticks on the dashboard page do not refresh it.
  dashboard = false;
  spawn_process_list_refresh();
  host_->inspector_changed();
  rebuild_header();
  render();
}

void ServerTab::show_dashboard() {
  dashboard = true;
  // Ticks sample just while this page is shown, so one is taken now instead of waiting up to 2 s.
  spawn_dashboard_sample();
  host_->inspector_changed();
  rebuild_header();
  render();
}

// Switching on loads nothing by itself; the next tick does. The header is made again to show the
// new icon and colour.
void ServerTab::toggle_auto_refresh() {
  auto_refresh_ = !auto_refresh_;
  rebuild_header();
  render();
}

// ---------------------------------------------------------------------------
// The selected session.

void ServerTab::cursor_moved() {
  if (placing_) return;
  // Cleared first, so a cursor on no row, or on one whose id is NULL or not a number, leaves
  // nothing selected and the kill buttons off.
  selected_id_.reset();
  if (auto row = grid_->cursor_row_values(); row && !row->cells.empty()) {
    if (const auto& v = std::get<2>(row->cells.front())) selected_id_ = parse_process_id(*v);
  }
  sync_kill_buttons();
}

void ServerTab::keep_selected_process() {
  // The grid keeps the cursor's place, and every list comes sorted anew: the
  // cursor goes back to the selected session's row wherever it is now.
  if (!selected_id_) return;
  const std::string id = std::to_string(*selected_id_);
  std::optional<uint64_t> row;
  for (uint64_t r = 0, n = grid_->display_row_count(); r < n; ++r) {
    // Cells are compared as text, which works because process_grid_rows() writes ids with the same
    // std::to_string. The rows are walked in display order, so the hit is the place on screen.
    if (grid_->cell_value_at(r, 0) == id) {
      row = r;
      break;
    }
  }
  if (!row) {
    // The session has ended. The grid's selection goes with the id, so the cursor does not rest on
    // another session that could be killed by mistake.
    selected_id_.reset();
    grid_->clear_selection();
    return;
  }
  const grid::GridSelection sel = grid_->selection();
  if (sel.has_cursor && sel.cursor_row == *row && sel.anchor_row == *row) return;
  // The columns of the selection stay; it spans that one row.
  const float x = grid_->scroll_x(), y = grid_->scroll_y();
  // For a session that moved to row 5 with columns 1 to 3 selected, the first call puts the anchor
  // at (5, 1) and the second extends the cursor to (5, 3).
  grid_->scroll_to_cell(*row, sel.anchor_col, false, false);
  if (sel.cursor_col != sel.anchor_col) grid_->scroll_to_cell(*row, sel.cursor_col, true, false);
  // Going to a cell may scroll the grid; the offsets read before are put back, so a refresh does
  // not move the view under the user.
  grid_->set_scroll(x, y);
}

// ---------------------------------------------------------------------------
// Kills.

void ServerTab::kill_selected_process(bool whole) {
  std::optional<uint64_t> id;
  if (auto row = grid_->cursor_row_values(); row && !row->cells.empty()) {
    if (const auto& v = std::get<2>(row->cells.front())) id = parse_process_id(*v);
  }
  if (!id) {
    host_->notify("Select a process first");
    return;
  }
  // The kill takes 32-bit ids: a larger one would stop another session.
  if (*id > UINT32_MAX) {
    host_->request_modal(ModalRequest::error(
        "Kill failed", "Process id " + std::to_string(*id) + " is out of range"));
    return;
  }
  KillPrompt prompt = kill_prompt(processes_, *id, whole);
  // The prompt belongs to the host and may be answered after the tab is gone; the guarded pointer
  // is then null and nothing happens.
  QPointer<ServerTab> self(this);
  host_->request_modal(ModalRequest::confirm(
      std::move(prompt.title), std::move(prompt.message), std::move(prompt.ok_label),
      [self, id = *id, whole] {
        if (self) self->run_confirmed_kill(id, whole);
      },
      true));
}

void ServerTab::run_confirmed_kill(uint64_t id, bool whole) {
  if (!session_) return;
  auto task = core::db_runtime().spawn_blocking([core = session_, id, whole] {
    // The narrowing loses nothing, as kill_selected_process() has turned away larger ids.
    // Unchecked, 4294967297 would become 1.
    return session::kill_server_session(*core, static_cast<uint32_t>(id), whole);
  });
  keep(kit::deliver_to(this, task, [this, id](const auto& done) {
    if (!done.error()) {
      if (const auto& r = done.get(); r) {
        host_->notify("Killed " + std::to_string(id));
      } else {
        host_->request_modal(ModalRequest::error("Kill failed", r.error().text));
      }
    }
    // The list is read again after a failure too: a refused kill often means that the session is
    // no longer there.
    spawn_process_list_refresh();
  }));
}

void ServerTab::kill_first_sleep_query() {
  // Asked before the first list arrived (a slow start): it acts on that list.
  if (!listed_ && session_ && !closed_) {
    probe_waiting_ = true;
    return;
  }
  const session::ProcessRow* row = first_sleep_query(processes_);
  if (row == nullptr) {
    host_->notify("No SLEEP() query to kill");
    return;
  }
  // The row points into processes_, which the next list replaces, so the id is copied before the
  // task starts.
  const uint64_t id = row->id;
  if (id > UINT32_MAX || !session_) {
    host_->notify("Kill failed: Process id " + std::to_string(id) + " is out of range");
    return;
  }
  auto task = core::db_runtime().spawn_blocking([core = session_, id] {
    // The false asks for the statement to be stopped and not the whole connection. No prompt comes
    // first, and outcomes are shown as notices instead of dialogs.
    return session::kill_server_session(*core, static_cast<uint32_t>(id), false);
  });
  keep(kit::deliver_to(this, task, [this, id](const auto& done) {
    if (done.error()) {
      host_->notify(done.error_message());
    } else if (const auto& r = done.get(); r) {
      host_->notify("Killed query on connection " + std::to_string(id));
    } else {
      host_->notify("Kill failed: " + r.error().text);
    }
    spawn_process_list_refresh();
  }));
}

// True means the command was known and its work begun, not that a kill or reading has finished.
// The second argument is not used.
bool ServerTab::dev_step(std::string_view command, std::string_view) {
  if (command == "kill") {
    kill_first_sleep_query();
    return true;
  }
  if (command == "dashboard") {
    dashboard = true;
    spawn_dashboard_sample();
    rebuild_header();
    render();
    return true;
  }
  return false;
}

}  // namespace quarn::server
