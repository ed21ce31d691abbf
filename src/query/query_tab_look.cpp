/*
 * Builds the widgets of a query tab and repaints them from its state: a toolbar, a strip of result
 * buttons, a stack of result pages, a bar for pending edits and a footer. The build functions
 * create the widgets and wire their signals; they have to run first, because the render functions
 * use the stored pointers mostly without a test. render() then reads the run, the result tabs,
 * active_result_ and text_mode_ again and updates the parts in turn. tab_x_ links the strip's
 * functions: render_strip() measures places into it, and place_tab_buttons() makes buttons for the
 * places near the visible part. Text typed in the find box goes to the active grid through
 * sync_find(), and a timer calls follow_find() until the grid has finished searching and sorting.
 */
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/ddl/table_def.h"
#include "core/export/text_table.h"
#include "core/join.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/saved.h"
#include "core/sql/caret.h"
#include "core/sql/classify.h"
#include "core/sql/format.h"
#include "core/sql/params.h"
#include "core/sql/quote.h"
#include "core/sql/split.h"
#include "core/sql/statements.h"
#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/toolbar_bar.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/query/ai_link.h"
#include "src/query/completion.h"
#include "src/query/messages.h"
#include "src/query/query_tab.h"
#include "src/query/statement_highlight.h"
#include "src/query/tab_look.h"
#include "src/query/text_view.h"
#include "src/saved/library_state.h"
#include "src/saved/save_dialog.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/rules.h"
#include "src/view_api/widgets.h"
namespace quarn::query {

namespace session = core::session;
namespace sql = core::sql;
using tab_look::label_of;
using tab_look::token;
using tab_look::token_fn;
using theme::PaletteToken;

namespace {

// A footer text that ends in an ellipsis when the footer is narrower than
// it, instead of being cut mid-word; its text stays whole.
class FooterText : public QLabel {
 public:
  using QLabel::QLabel;
  // The smallest width is the frame and padding plus one ellipsis, so a layout may squeeze the
  // label far below its text. With 26 px of padding and margin and a 10 px ellipsis that is 36 px,
  // however long the text is.
  QSize minimumSizeHint() const override {
    const int box = width() - contentsRect().width();
    return {box + fontMetrics().horizontalAdvance(QChar(0x2026)),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect r = contentsRect();
    // Text that fits is left to QLabel; the drawing below is for text wider than the contents.
    if (fontMetrics().horizontalAdvance(text()) <= r.width()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
};

// Calls `fit` after each resize of the widget it watches.
class OnResize : public QObject {
 public:
  // The watched widget is also the parent, so the filter is deleted with it and the caller need
  // not keep a pointer.
  OnResize(QWidget* watched, std::function<void()> fit) : QObject(watched), fit_(std::move(fit)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The widget already has its new size when a resize event arrives, so the callback can read
    // width(). The event is then passed on, not swallowed.
    if (event->type() == QEvent::Resize) fit_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fit_;
};

// Both branches write the same four fields, so a button can be switched back and forth without
// keeping a colour or weight from its last state.
void set_tab_look(kit::ElementStyle& s, bool shown) {
  if (shown) {
    s.background = token_fn(PaletteToken::BgActive);
    s.hover_background = kit::ColorFn();
    s.text_color = token_fn(PaletteToken::Text);
    s.weight = 500;
  } else {
    s.background = kit::ColorFn();
    s.text_color = token_fn(PaletteToken::TextMuted);
    s.hover_background = token_fn(PaletteToken::BgHover);
    s.weight = 400;
  }
}

kit::Element* tab_button(const QString& id, const QString& label, bool shown, QWidget* parent) {
  kit::ElementStyle s;
  s.height = 30;
  // These numbers are tied to render_strip(), which measures labels at 12 px and adds 20 for the
  // padding on both sides. Change them together or labels stop fitting their places.
  s.padding_x = 10;
  s.gap = 6;
  s.radius = 6;
  s.text_px = 12;
  set_tab_look(s, shown);
  s.icon_px = 12;
  s.icon_color = token_fn(PaletteToken::Accent);
  auto* b = new kit::Element(id, s, QString(), label, true, parent);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

void restyle_tab(kit::Element* b, bool shown) {
  set_tab_look(b->style(), shown);
  // The weight changes the text's width, so the size hint is out of date as well as the paint.
  // render_strip() reads the hint of the Messages button after this.
  b->updateGeometry();
  b->update();
}

}  // namespace

// The result buttons scroll sideways (the wheel) when they outgrow the strip,
// and never make the tab wider than the window.
class StripScroll : public QScrollArea {
 public:
  explicit StripScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
  }
  // A width of 0 in both hints keeps the buttons inside from asking the layout for room. The
  // height is whatever the owner fixed before, 36 in build_strip().
  QSize sizeHint() const override { return {0, height()}; }
  QSize minimumSizeHint() const override { return {0, height()}; }

 protected:
  void wheelEvent(QWheelEvent* e) override {
    const QPoint d = e->angleDelta();
    // A sideways movement wins over a vertical one when both are present. One common wheel notch
    // of 120 moves the strip by 60 px, and the scroll bar clamps the value at its ends.
    const int by = d.x() != 0 ? d.x() : d.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - by / 2);
    // Accepted even at either end of the strip, so the wheel does not go on to scroll a parent.
    e->accept();
  }
};

namespace {

QString fmt_thousands(uint64_t n) { return QString::fromStdString(core::format_thousands(n)); }

}  // namespace
// ---------------------------------------------------------------------------
// Layout.

void QueryTab::build_toolbar(QHBoxLayout* bar) {
  QWidget* parent = bar->parentWidget();
  // Creates a labelled button and records it for fit_toolbar(), which shows the label while its
  // level is below drop_level. A button with 1 loses its label first and one with 3 last.
  auto add = [&](const char* id, const char* icon, PaletteToken colour, const char* label,
                 const QString& tip, const QString& key, std::function<void()> on_click,
                 int drop_level) {
    auto* b = widgets::icon_text_button(id, icon, label, colour, parent);
    toolbar_labels_.push_back({b, QString(label), drop_level});
    kit::set_tooltip(b, tip, key);
    if (on_click) {
      // The tab is the context object, so the connection ends when the tab is destroyed.
      connect(b, &QAbstractButton::clicked, this, std::move(on_click));
    }
    bar->addWidget(b);
    return b;
  };
  add(
      "run", "icons/play.svg", PaletteToken::Success, "Run", "Run statement at cursor",
      label_of("cmd-enter"), [this] { run_statement_at_cursor(); }, 3);
  add(
      "run-all", "icons/fast-forward.svg", PaletteToken::Success, "All", "Run all statements",
      label_of("shift-cmd-enter"), [this] { run_all(); }, 3);
  // Kept in a member because render_toolbar() recolours and enables it as runs start and end.
  stop_button_ = add(
      "stop", "icons/square.svg", PaletteToken::TextDim, "Stop", "Stop", label_of("cmd-."),
      [this] {
        // With no session there is nothing to ask. The result of the call is dropped, and the
        // render() after it shows the state as it then is.
        if (auto s = session()) (void)session::stop_session_run(s);
        render();
      },
      3);
  bar->addWidget(widgets::toolbar_divider(parent));
  add(
      "format", "icons/wand-sparkles.svg", PaletteToken::TextMuted, "Format", "Format SQL",
      label_of("shift-cmd-f"), [this] { format_editor_sql(); }, 2);
  add(
      "explain", "icons/info.svg", PaletteToken::TextMuted, "Explain", "EXPLAIN plan",
      label_of("cmd-e"), [this] { explain_at_cursor(); }, 2);
  add(
      "join-builder", "icons/combine.svg", PaletteToken::TextMuted, "Join",
      "Join Builder: build a join visually, with diagrams of every join kind", {},
      [this] { open_join_builder_from_editor(); }, 1);
  // The zero timer lets the click finish before the dialog opens from the event loop. With the tab
  // as its context, the call is dropped if the tab is gone by then. The two buttons below do the
  // same.
  add(
      "save-query", "icons/bookmark.svg", PaletteToken::TextMuted, "Save…",
      "Save this query to the library", label_of("shift-cmd-s"),
      [this] { QTimer::singleShot(0, this, [this] { open_save_dialog(); }); }, 1);
  add(
      "library", "icons/clock.svg", PaletteToken::TextMuted, "History", "History and saved queries",
      label_of("cmd-y"), [this] { QTimer::singleShot(0, this, [this] { toggle_library(); }); }, 1);
  add(
      "ask-ai", "icons/sparkles.svg", PaletteToken::Accent, "Ask AI", "Ask AI", label_of("cmd-j"),
      [this] { QTimer::singleShot(0, this, [this] { toggle_ai_panel(); }); }, 1);
  bar->addWidget(widgets::toolbar_divider(parent));

  limit_chip_ = new kit::DropdownButton("limit", "Limit", parent);
  limit_chip_->setFixedHeight(30);
  QPointer<QueryTab> weak(this);
  // The entries are made from the state at the time of the call, so the check mark follows the
  // current cap. The weak pointer is tested before a member is read, in case the tab is already
  // gone.
  limit_chip_->set_menu_builder([weak, this] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    const uint64_t cap = row_cap;
    // 0 stands for no cap, as it does in render_toolbar(). A cap that is not in this list leaves
    // the menu without a check mark.
    const std::pair<const char*, uint64_t> choices[] = {
        {"Off", 0}, {"100", 100}, {"1,000", 1000}, {"10,000", 10000}, {"100,000", 100000}};
    for (const auto& [label, value] : choices) {
      kit::MenuEntry e;
      e.label = label;
      e.checked = value == cap;
      // The value is copied into the closure, because the array of choices no longer exists when
      // an entry is picked.
      e.on_trigger = [weak, value = value] {
        if (weak) weak->set_row_cap(value);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  bar->addWidget(limit_chip_);

  db_chip_ = new kit::DropdownButton("dbchip", "No database", parent);
  db_chip_->set_icon("icons/database.svg");
  db_chip_->setFixedHeight(30);
  db_chip_->set_menu_max_height(420);
  kit::set_tooltip(db_chip_, "Switch database", label_of("shift-cmd-d"));
  db_chip_->set_menu_builder([weak, this] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    const std::string current = database();
    // Read when the menu is built, so a later change to the list of names shows the next time this
    // runs. An empty list gives an empty menu.
    for (const std::string& name : database_names_) {
      kit::MenuEntry e;
      e.label = QString::fromStdString(name);
      e.checked = name == current;
      e.on_trigger = [weak, name] {
        if (weak) weak->switch_database(name);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  bar->addWidget(db_chip_);
  // The stretch pushes the running indicator to the right edge. It is a layout item without a
  // widget, a case that fit_toolbar() handles.
  bar->addStretch(1);

  // The spinner and its text share one box, so render_toolbar() can show or hide them together,
  // and fit_toolbar() can skip them as one item.
  running_ = new QWidget(parent);
  running_->setObjectName("running");
  auto* run_row = new QHBoxLayout(running_);
  run_row->setContentsMargins(0, 0, 0, 0);
  run_row->setSpacing(6);
  auto* loader = new kit::Spinner(
      14, [] { return token(PaletteToken::Accent); }, running_);
  run_row->addWidget(loader);
  running_text_ = new QLabel(running_);
  running_text_->setObjectName("running-text");
  run_row->addWidget(running_text_);
  bar->addWidget(running_);
}

void QueryTab::build_results(QWidget* area) {
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The build calls set the member that the next line adds, so these pairs have to stay in order.
  // The body has the stretch and takes the height left over.
  build_strip(area);
  col->addWidget(strip_);
  build_results_body(area);
  col->addWidget(body_, 1);
  build_edit_bar(area);
  col->addWidget(edit_bar_);
  col->addWidget(build_footer(area));
}

void QueryTab::build_strip(QWidget* area) {
  strip_ = new QWidget(area);
  strip_->setObjectName("result-strip");
  strip_->setFixedHeight(36);
  auto* strip = new QHBoxLayout(strip_);
  strip->setContentsMargins(6, 0, 6, 0);
  strip->setSpacing(2);
  strip_scroll_ = new StripScroll(strip_);
  strip_scroll_->setObjectName("result-tabs-scroll");
  strip_scroll_->setFixedHeight(36);
  auto* tabs = new QWidget(strip_scroll_);
  tabs->setObjectName("result-tabs");
  tabs->setAutoFillBackground(false);
  strip_tabs_box_ = tabs;
  tabs->setFixedHeight(36);
  // Its buttons keep their places from the left as it widens with each new
  // result: only the width it gains is painted, not every button it shows.
  tabs->setAttribute(Qt::WA_StaticContents);
  // Messages has no place of its own in tab_x_: render_strip() puts it after the last result.
  messages_button_ = tab_button("rtab-msg", "Messages", true, tabs);
  // SIZE_MAX lies beyond the index of a result, so the tests against the number of results fail
  // and the Messages page is chosen.
  connect(messages_button_, &QAbstractButton::clicked, this,
          [this] { set_active_result(SIZE_MAX); });
  // Holds the left edge of each result button, plus one more entry where the next would begin. Two
  // buttons 60 and 70 wide give {0, 62, 134} with the gaps of 2. It must not be empty, because the
  // number of places is taken as size() - 1.
  tab_x_ = {0};
  // render_strip() sets the width of the box from tab_x_, so the scroll area must not stretch it
  // to the viewport.
  strip_scroll_->setWidgetResizable(false);
  strip_scroll_->setWidget(tabs);
  // It takes the free width; the buttons keep left, the rest scrolls.
  strip->addWidget(strip_scroll_, 1);
  // Buttons exist only near the visible part, so scrolling has to make the ones that come into
  // range.
  connect(strip_scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { place_tab_buttons(); });
  strip_scroll_->viewport()->installEventFilter(this);
  build_strip_tools();
  strip->addWidget(strip_right_);
}

void QueryTab::build_strip_tools() {
  strip_right_ = new QWidget(strip_);
  auto* right = new QHBoxLayout(strip_right_);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(2);
  copy_all_ = widgets::icon_text_button("copy-all", "icons/copy.svg", "Copy all",
                                        PaletteToken::TextMuted, strip_right_);
  copy_all_->setToolTip("Copy the whole result as a text table");
  connect(copy_all_, &QAbstractButton::clicked, this, [this] { copy_result_text(); });
  right->addWidget(copy_all_);
  auto* seg = widgets::segmented_control(strip_right_);
  mode_grid_ = widgets::segmented_option("mode-grid", "Grid", true, 30, seg);
  mode_text_ = widgets::segmented_option("mode-text", "Text", false, 30, seg);
  seg->add_option(mode_grid_);
  seg->add_option(mode_text_);
  connect(mode_grid_, &QAbstractButton::clicked, this, [this] { set_text_mode(false); });
  connect(mode_text_, &QAbstractButton::clicked, this, [this] {
    set_text_mode(true);
    // The mode is set first and the view looked up after it. There may be none, for example when
    // the result is a finished plan, which has its own page.
    if (TextResultView* view = text_view()) view->setFocus();
  });
  seg->setContentsMargins(0, 0, 6, 0);
  right->addWidget(seg);
  kit::ElementStyle ms;
  ms.text_px = 11.5;
  ms.interactive = false;
  ms.text_color = token_fn(PaletteToken::TextMuted);
  // 6 px to the search box: 4 here and the row's gap.
  matches_box_ = new QWidget(strip_right_);
  auto* mb = new QHBoxLayout(matches_box_);
  mb->setContentsMargins(0, 0, 4, 0);
  matches_ = new kit::Element("matches", ms, QString(), QString(), true, matches_box_);
  matches_->setAttribute(Qt::WA_TransparentForMouseEvents);
  mb->addWidget(matches_);
  matches_box_->hide();
  right->addWidget(matches_box_);
  find_input_ = new kit::TextInput("find-input", "Find in results", strip_right_);
  find_input_->setFixedSize(200, 30);
  find_icon_ = find_input_->addAction(
      kit::icon("icons/search.svg", token(PaletteToken::TextDim), 13), QLineEdit::LeadingPosition);
  // The strip is drawn again at once, so the count for the former text disappears while the new
  // search is pending. follow_find() brings the new count later.
  connect(find_input_, &QLineEdit::textChanged, this, [this] {
    sync_find();
    render_strip();
    emit changed();
  });
  right->addWidget(find_input_);
  find_poll_ = new QTimer(this);
  // The timer is not started here. sync_find() and render_strip() start it when there is work to
  // wait for, and follow_find() stops it.
  find_poll_->setInterval(16);
  connect(find_poll_, &QTimer::timeout, this, &QueryTab::follow_find);
}

void QueryTab::build_results_body(QWidget* area) {
  // Messages and the plan page are made now; text views join the stack when render_body() first
  // needs them.
  body_ = new QStackedWidget(area);
  body_->setObjectName("results-body");
  messages_ = new MessagesPane(body_);
  connect(messages_, &MessagesPane::ask_fix, this,
          [this](const std::string& sql, const std::string& error) {
            // Both strings are captured by value, because the signal's references may no longer be
            // valid when the timer fires.
            QTimer::singleShot(0, this, [this, sql, error] { ask_ai_to_fix(sql, error); });
          });
  // The pane is given the address of the log, not a copy.
  messages_->set_log(&run_log());
  body_->addWidget(messages_);
  plan_ = new QPlainTextEdit(body_);
  plan_->setObjectName("plan");
  plan_->setReadOnly(true);
  // Wrapped lines would break the indentation that shows how the steps of a plan nest.
  plan_->setLineWrapMode(QPlainTextEdit::NoWrap);
  plan_->setFont(result_mono_font());
  plan_->document()->setDocumentMargin(12);
  plan_->setFrameShape(QFrame::NoFrame);
  body_->addWidget(plan_);
}

void QueryTab::build_edit_bar(QWidget* area) {
  edit_bar_ = grid::toolbar_bar(0, area);
  auto* preview = widgets::text_button("e-preview", "Preview SQL", edit_bar_);
  connect(preview, &QAbstractButton::clicked, this, [this] {
    grid::DataGrid* g = active_grid();
    // The active result is looked up at the click, since the bar serves whichever result is shown.
    // Without a grid, or with Messages chosen, there is nothing to preview.
    if (g == nullptr || active_result_ >= result_tabs().size()) return;
    const ResultTab& rt = *result_tabs()[active_result_];
    if (rt.edit_state != EditState::Editable) return;
    auto req = std::make_shared<ModalRequest>();
    req->kind = ModalKind::TextView;
    req->title = "Preview SQL";
    // The target table comes from the origin of the first column, and the SQL covers the changes
    // still pending in the grid.
    req->text =
        sql::row_changes_sql(connection_->driver(), core::origin_table(rt.outcome->columns[0]),
                             g->pending_row_changes());
    emit_modal(std::move(req));
  });
  edit_bar_->add_button(preview);
  auto* discard = widgets::text_button("e-discard", "Discard", edit_bar_);
  connect(discard, &QAbstractButton::clicked, this, [this] {
    // render() reads the pending count again and hides the bar once it is zero.
    if (grid::DataGrid* g = active_grid()) g->clear_edits();
    render();
  });
  edit_bar_->add_button(discard);
  commit_button_ =
      widgets::primary_button("e-commit", "Commit  " + label_of("cmd-s"), PaletteToken::Accent,
                              theme::Hsla{0, 0, 1, 1}, edit_bar_);
  connect(commit_button_, &QAbstractButton::clicked, this, [this] { commit_grid_edits(); });
  edit_bar_->add_button(commit_button_);
}

QWidget* QueryTab::build_footer(QWidget* area) {
  auto* footer = new QWidget(area);
  footer->setObjectName("results-footer");
  footer->setFixedHeight(36);
  auto* fr = new QHBoxLayout(footer);
  fr->setContentsMargins(10, 0, 10, 0);
  fr->setSpacing(6);
  footer_loader_ = new QLabel(footer);
  footer_loader_->setPixmap(kit::icon_pixmap("icons/loader.svg", token(PaletteToken::Accent), 13));
  fr->addWidget(footer_loader_);
  footer_status_ = new FooterText(footer);
  footer_status_->setObjectName("status");
  fr->addWidget(footer_status_);
  footer_pill_ = new FooterText(footer);
  footer_pill_->setObjectName("pill");
  // A child of the pill outside a layout: render_footer() places it by hand in the padding left of
  // the text.
  footer_pill_icon_ = new QLabel(footer_pill_);
  footer_pill_icon_->setObjectName("pill-icon");
  fr->addWidget(footer_pill_);
  fr->addStretch(1);
  export_button_ = widgets::icon_text_button("export", "icons/share.svg", "Export",
                                             PaletteToken::Accent, footer);
  export_button_->setToolTip("Export or copy this result: CSV, Excel, JSON, SQL…");
  connect(export_button_, &QAbstractButton::clicked, this, [this] {
    // Looked up at the click, because one export button serves whichever result is active.
    grid::DataGrid* g = active_grid();
    if (g == nullptr) return;
    export_all(g);
  });
  fr->addWidget(export_button_);
  // Owned by the footer, its parent, so no pointer is kept. It lets the pill shrink or grow again
  // when the window changes without a render.
  new OnResize(footer, [this] { fit_footer(); });
  return footer;
}

void QueryTab::fit_footer() {
  // The count and the time stay whole: the note beside them gives way
  // first, ending in an ellipsis, its whole text in its tooltip.
  QWidget* footer = footer_status_->parentWidget();
  auto* layout = footer->layout();
  const QMargins m = layout->contentsMargins();
  // Works out what is left for the pill. A footer 600 wide with margins of 10 has 580; an export
  // button of 80 and a status of 150 leave 350; two gaps of 6 leave 338.
  int room = footer->width() - m.left() - m.right();
  int shown = 0;
  for (QWidget* w :
       {static_cast<QWidget*>(footer_loader_), static_cast<QWidget*>(export_button_)}) {
    // isVisibleTo() asks whether the widget would show if the footer did, so the sum is also right
    // before the window is on screen.
    if (w->isVisibleTo(footer)) {
      room -= w->sizeHint().width();
      ++shown;
    }
  }
  room -= footer_status_->sizeHint().width();
  room -= layout->spacing() * (shown + 1);
  // The room can be negative in a very narrow footer, so the limit stops at the pill's frame plus
  // an ellipsis.
  footer_pill_->setMaximumWidth(std::max(room, footer_pill_->minimumSizeHint().width()));
}

// ---------------------------------------------------------------------------
// Rendering.

void QueryTab::render() {
  // The steps take no arguments and read the tab's state themselves, so a caller changes the state
  // first and then calls this.
  render_toolbar();
  render_strip();
  render_body();
  render_edit_bar();
  render_footer();
}

void QueryTab::render_toolbar() {
  // A running script comes here at every look: only what changed is touched,
  // or each look lays out and paints the whole toolbar again.
  const bool running = busy();
  if (const Shown now = running ? Shown::On : Shown::Off; toolbar_running_ != now) {
    toolbar_running_ = now;
    stop_button_->style().icon_color =
        token_fn(running ? PaletteToken::Danger : PaletteToken::TextDim);
    stop_button_->style().opacity = running ? 1.0 : 0.5;
    // Nothing to stop: inactive, not only faded.
    stop_button_->setEnabled(running);
    stop_button_->update();
  }
  // An equal text is skipped to avoid a new layout. A changed one can alter the chip's width, so
  // the layout is told.
  const auto set_chip = [](kit::DropdownButton* chip, const QString& text) {
    if (chip->text() == text) return;
    chip->setText(text);
    chip->updateGeometry();
  };
  set_chip(limit_chip_, row_cap == 0 ? QString("Limit Off") : "Limit " + fmt_thousands(row_cap));
  const std::string db = database();
  set_chip(db_chip_, db.empty() ? QString("No database") : QString::fromStdString(db));
  running_->setVisible(running);
  if (running) {
    const core::RunStatePtr run = current_run();
    // elapsed_us reads 0 until a total is stored; until then the time is counted from the start of
    // the run.
    const uint64_t total = run->elapsed_us.load(std::memory_order_acquire);
    running_text_->setText(QString::fromStdString(
        "Running… " + duration_text(total != 0 ? total : core::elapsed_us_since(run->started))));
  }
  // Comes last, because the chip texts and the running box above change the width the row needs.
  fit_toolbar();
}

void QueryTab::fit_toolbar() {
  if (toolbar_ == nullptr || toolbar_row_ == nullptr) return;
  const int available = toolbar_->width();
  // A toolbar that has not been laid out yet has no useful width, and fitting to it would drop
  // labels for no reason.
  if (available <= 0) return;
  // A button's width with or without its label, as the element measures it;
  // the label's advance is shaped once for each font it is drawn in.
  auto width_of = [](const LabelledButton& l, bool labelled) {
    const kit::ElementStyle& st = l.button->style();
    // With padding 10 and a 14 px icon the bare button is 34 wide; a label of 41.2 is rounded up
    // to 42 and makes it 34 + 6 + 42 = 82.
    double w = 2 * st.padding_x + st.icon_px;
    if (labelled) {
      const QFont font = kit::ui_font(st.text_px, st.weight);
      if (!l.advance_font || *l.advance_font != font) {
        l.advance_font = font;
        l.advance = std::ceil(QFontMetricsF(font).horizontalAdvance(l.label));
      }
      w += 6 + l.advance;
    }
    // The tiny subtraction keeps rounding noise from costing a pixel: 34.0000000001 gives 34, not
    // 35.
    return static_cast<int>(std::ceil(w - 1e-6));
  };
  // Gives the row's width as it would be at a level, without touching a button, so the loop below
  // can try levels before one is applied.
  auto needed = [&](int level) {
    const QMargins m = toolbar_row_->contentsMargins();
    int w = m.left() + m.right();
    int items = 0;
    for (int i = 0; i < toolbar_row_->count(); ++i) {
      QLayoutItem* item = toolbar_row_->itemAt(i);
      QWidget* widget = item->widget();
      // isHidden() is true only for widgets hidden explicitly or not yet shown by their parent, so
      // the test does not depend on the window itself being visible.
      if (widget != nullptr && widget->isHidden()) continue;
      ++items;
      if (widget == nullptr) continue;  // the spacer
      // Labelled buttons are computed because their size hints describe the level now drawn, not
      // the one being tried. The chips, dividers and running box do not change with the level, so
      // their hints serve.
      auto it = std::find_if(toolbar_labels_.begin(), toolbar_labels_.end(),
                             [widget](const LabelledButton& l) { return l.button == widget; });
      w += it != toolbar_labels_.end() ? width_of(*it, level < it->drop_level)
                                       : widget->sizeHint().width();
    }
    return w + toolbar_row_->spacing() * std::max(0, items - 1);
  };
  // Level 0 keeps the labels. Level 1 drops Join, Save, History and Ask AI, level 2 also Format
  // and Explain, level 3 also Run, All and Stop. The search ends at 3 even if the row is still too
  // wide.
  int level = 0;
  while (level < 3 && needed(level) > available) ++level;
  if (level == toolbar_level_) return;
  toolbar_level_ = level;
  for (const LabelledButton& l : toolbar_labels_) {
    const bool labelled = level < l.drop_level;
    // The 6 is the gap that width_of() counts for a label. Without a label it must be 0 to match
    // the bare width.
    l.button->style().gap = labelled ? 6 : 0;
    l.button->set_label(labelled ? l.label : QString());
  }
}

namespace {

// The width of a result button's label as the shaped text gives it, without
// shaping each "Result N" of a long script (shaping one label costs about
// what a short statement's whole run does): the label's start, then each
// digit's advance and the kerning between neighbours, each shaped once per
// font.
qreal result_label_width(const QString& font_key, const QFontMetricsF& fm, const QString& label) {
  static const QString kPrefix = QStringLiteral("Result ");
  // Plain "Result", or a label with something other than digits after the prefix, is measured
  // whole. So are numbers of up to three digits; the tables below serve from "Result 1000" on.
  const bool numbered = label.size() > kPrefix.size() && label.startsWith(kPrefix) &&
                        std::all_of(label.begin() + kPrefix.size(), label.end(),
                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
  // Short numbers are shaped as they are: a small run's buttons are exact.
  if (!numbered || label.size() <= kPrefix.size() + 3) return fm.horizontalAdvance(label);
  struct Widths {
    QString font;
    qreal prefix = 0;
    std::array<qreal, 10> digit{};
    std::array<qreal, 10> after_prefix{};  // kerning of the space and a digit
    std::array<qreal, 100> pair{};         // kerning of two digits
  };
  static Widths w;  // the window's thread only
  // A new font refills the tables with 121 measurements: the prefix, ten digits, ten digits after
  // the prefix and a hundred pairs. Later labels in that font need only additions.
  if (w.font != font_key) {
    w.font = font_key;
    w.prefix = fm.horizontalAdvance(kPrefix);
    for (int a = 0; a < 10; ++a) {
      const QChar da(u'0' + a);
      w.digit[a] = fm.horizontalAdvance(QString(da));
      // Kerning is the joined width less the two parts. If the prefix is 40, the digit 7 and both
      // together 46.5, the entry is -0.5.
      w.after_prefix[a] = fm.horizontalAdvance(kPrefix + da) - w.prefix - w.digit[a];
    }
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        const QString two = QString(QChar(u'0' + a)) + QChar(u'0' + b);
        w.pair[a * 10 + b] = fm.horizontalAdvance(two) - w.digit[a] - w.digit[b];
      }
    }
  }
  // "Result 1204" adds to the prefix the advances of 1, 2, 0 and 4, then after_prefix[1],
  // pair[12], pair[20] and pair[4].
  qreal width = w.prefix;
  // -1 marks that no digit came before, so the first one takes the kerning against the prefix.
  int before = -1;
  for (qsizetype i = kPrefix.size(); i < label.size(); ++i) {
    const int d = label[i].unicode() - u'0';
    width += w.digit[d] + (before < 0 ? w.after_prefix[d] : w.pair[before * 10 + d]);
    before = d;
  }
  return width;
}

}  // namespace

// Brings the strip in line with the results: measures places that are new, restyles buttons when
// the choice moved, sets the error dot and widths, then has place_tab_buttons() make what is in
// view. The order matters, since each stage reads places or styles that an earlier one set.
void QueryTab::render_strip() {
  // First, so a grid that has just become active gets the text of the find box before its match
  // count is read below.
  sync_find();
  const size_t n = result_tabs().size();
  const bool selected = active_result_ < n;
  // A new run starts the strip again; new results add their places.
  if (tab_x_.size() > n + 1) {
    // deleteLater() keeps a button alive until control is back in the event loop, so one whose
    // click led here is not destroyed during its own signal.
    for (auto& [i, b] : live_buttons_) b->deleteLater();
    live_buttons_.clear();
    tab_x_ = {0};
    shown_button_ = SIZE_MAX;
  }
  const size_t before = tab_x_.size() - 1;
  // "Result" becomes "Result 1" once a second result came: measured again.
  if (before == 1 && n >= 2) {
    // Both the place and the live button of result 0 go, since the wider label needs a new left
    // edge for whatever follows it.
    tab_x_ = {0};
    if (auto it = live_buttons_.find(0); it != live_buttons_.end()) {
      it->second->deleteLater();
      live_buttons_.erase(it);
    }
  }
  if (tab_x_.size() - 1 < n) {
    const QFont font = kit::ui_font(12, 500);
    const QFontMetricsF fm(font);
    // Written out once: a font's key is a text made anew at each call.
    const QString font_key = font.key();
    // Starts after the places already known, so a render during a long script measures just the
    // new results.
    for (size_t i = tab_x_.size() - 1; i < n; ++i) {
      // Measured in the heavier weight, so a button is as wide shown or not.
      const int w = static_cast<int>(
                        std::ceil(result_label_width(font_key, fm, result_tab_button_label(i)))) +
                    20;
      // The 2 is the gap to the next button. make_tab_button() takes it off again when it reads a
      // width back from tab_x_.
      tab_x_.push_back(tab_x_.back() + w + 2);
    }
  }
  const size_t shown = selected ? active_result_ : SIZE_MAX;
  const bool moved = shown != shown_button_;
  if (moved) {
    // The former or new choice may be scrolled far out of range and have no button, hence the
    // lookups.
    if (auto it = live_buttons_.find(shown_button_); it != live_buttons_.end()) {
      restyle_tab(it->second, false);
    }
    if (auto it = live_buttons_.find(shown); it != live_buttons_.end())
      restyle_tab(it->second, true);
    restyle_tab(messages_button_, !selected);
    // Must be set before place_tab_buttons() runs below, because make_tab_button() compares with
    // it to choose the look of a new button.
    shown_button_ = shown;
  }
  const RunLog& log = run_log();
  // The controller answers for the settled statements, so only the log entries after them are
  // searched, and the search ends at the first error.
  bool has_errors = controller_->settled_errors();
  for (size_t i = log.settled_count(); i < log.size() && !has_errors; ++i) {
    if (log.has_error(i)) has_errors = true;
  }
  if (has_errors && error_dot_ == nullptr) {
    error_dot_ = widgets::color_dot(PaletteToken::Danger, 6, strip_tabs_box_);
    error_dot_->setObjectName("messages-error-dot");
    // A child added to a parent that is already visible stays hidden until it is shown.
    error_dot_->show();
  } else if (!has_errors && error_dot_ != nullptr) {
    delete error_dot_;
    error_dot_ = nullptr;
  }
  // The strip's whole width: the buttons, Messages and the dot.
  const int msg_w = messages_button_->sizeHint().width();
  const int dot_w = error_dot_ != nullptr ? error_dot_->sizeHint().width() + 2 : 0;
  const int total = tab_x_.back() + msg_w + dot_w;
  // The width is set before the chosen result is scrolled to, because the scroll bar's range
  // follows it and clamps the value.
  if (strip_tabs_box_->width() != total) strip_tabs_box_->setFixedWidth(total);
  // A button 30 high at 3 sits in the middle of the strip's 36.
  messages_button_->setGeometry(tab_x_.back(), 3, msg_w, 30);
  if (error_dot_ != nullptr) {
    const QSize d = error_dot_->sizeHint();
    error_dot_->setGeometry(tab_x_.back() + msg_w + 2, (36 - d.height()) / 2, d.width(),
                            d.height());
  }
  // Done only when the choice moved; otherwise a running script's renders would keep pulling the
  // strip back from where the user scrolled it.
  if (moved && shown < n) {
    // The chosen result is scrolled into view.
    QScrollBar* bar = strip_scroll_->horizontalScrollBar();
    const int view = strip_scroll_->viewport()->width();
    const int left = tab_x_[shown];
    const int right = tab_x_[shown + 1];
    // Moves the least distance needed. In a view 300 wide at 0, a button from 340 to 400 sets the
    // bar to 100, which puts its right edge at the view's edge.
    if (left < bar->value()) bar->setValue(left);
    if (right > bar->value() + view) bar->setValue(right - view);
  }
  // Called even if the bar did not move, since new or remeasured places do not emit valueChanged.
  place_tab_buttons();
  strip_right_->setVisible(selected);
  copy_all_->setVisible(selected && text_mode_);
  auto look = [](kit::Element* e, bool on) {
    auto& st = e->style();
    st.background = on ? token_fn(PaletteToken::BgActive) : kit::ColorFn();
    st.hover_background = on ? kit::ColorFn() : token_fn(PaletteToken::BgHover);
    st.text_color = token_fn(on ? PaletteToken::Text : PaletteToken::TextMuted);
    st.weight = on ? 500 : 400;
    e->update();
  };
  if (const Shown now = text_mode_ ? Shown::On : Shown::Off; shown_mode_ != now) {
    shown_mode_ = now;
    look(mode_grid_, !text_mode_);
    look(mode_text_, text_mode_);
  }
  // The count of the shown grid's matches, once its search has found them.
  grid::DataGrid* g = active_grid();
  const auto order = g != nullptr ? g->display_order() : nullptr;
  // The count waits until the search has ended and an order exists, so a number belonging to an
  // unfinished search is not shown. No match still shows the count, in the warning colour.
  if (g != nullptr && !g->search_text().empty() && !g->search_pending() && order) {
    auto& st = matches_->style();
    st.text_color = token_fn(order->empty() ? PaletteToken::Warning : PaletteToken::TextMuted);
    matches_->set_label(fmt_thousands(order->size()) + " matches");
    matches_->update();
    matches_box_->show();
  } else {
    matches_box_->hide();
  }
  // A sort can be pending without a change in the find box, so sync_find() alone would not have
  // started the timer.
  if (g != nullptr && (g->search_pending() || g->sort_pending()) && !find_poll_->isActive()) {
    find_poll_->start();
  }
}

// Makes the button for place i, which must already be measured, as both tab_x_[i] and tab_x_[i +
// 1] are read.
kit::Element* QueryTab::make_tab_button(size_t i) {
  auto* b = tab_button(widgets::element_id("rtab", i), result_tab_button_label(i),
                       i == shown_button_, strip_tabs_box_);
  // The width is fixed to the measured place, so the lighter weight of an unchosen button does not
  // make it narrower.
  b->style().width = tab_x_[i + 1] - tab_x_[i] - 2;
  // The index stays right while the button lives: render_strip() discards the live buttons when
  // the number of results falls.
  connect(b, &QAbstractButton::clicked, this, [this, i] {
    set_active_result(i);
    // In text mode the keys (select all, copy) go to the result chosen.
    if (TextResultView* view = text_mode_ ? text_view() : nullptr) view->setFocus();
  });
  b->setGeometry(tab_x_[i], 3, tab_x_[i + 1] - tab_x_[i] - 2, 30);
  b->show();
  return b;
}

// Keeps real buttons for the places near the view only, so a script with thousands of results does
// not hold thousands of widgets. Runs on scrolling and at the end of a strip render.
void QueryTab::place_tab_buttons() {
  const size_t n = tab_x_.size() - 1;
  // The visible part of the strip and a screen's width on either side.
  const int view = std::max(strip_scroll_->viewport()->width(), 1);
  const int at = strip_scroll_->horizontalScrollBar()->value();
  // With a view 300 wide scrolled to 600, buttons between 300 and 1200 are kept.
  const int lo = std::max(0, at - view);
  const int hi = at + 2 * view;
  // upper_bound() finds the first edge beyond lo, so the button before it is the one that covers
  // lo. With edges {0, 62, 134} and lo at 70 it gives 2, and first becomes 1, the button from 62
  // to 134.
  auto first =
      static_cast<size_t>(std::upper_bound(tab_x_.begin(), tab_x_.end(), lo) - tab_x_.begin());
  first = first > 0 ? first - 1 : 0;
  // One past the last button that begins before hi. The cap at n matters because tab_x_ has one
  // more entry than there are buttons.
  const auto last = std::min(
      n, static_cast<size_t>(std::lower_bound(tab_x_.begin(), tab_x_.end(), hi) - tab_x_.begin()));
  for (auto it = live_buttons_.begin(); it != live_buttons_.end();) {
    if (it->first < first || it->first >= last) {
      it->second->deleteLater();
      // erase() returns the next entry, so the loop does not advance from an iterator that is no
      // longer valid.
      it = live_buttons_.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t i = first; i < last; ++i) {
    // Buttons still in range are left alone and keep their state.
    if (!live_buttons_.contains(i)) live_buttons_[i] = make_tab_button(i);
  }
}

void QueryTab::sync_find() {
  grid::DataGrid* g = active_grid();
  // A result that is still running does not get the text yet; a render after it has finished
  // passes it on.
  if (g == nullptr || !g->outcome() || !g->outcome()->finished()) return;
  const std::string text = find_input_->text().toStdString();
  // Renders come through here often, and without this test each would start the same search again.
  if (g->search_text() == text) return;
  g->set_search_text(text);
  if (!find_poll_->isActive()) find_poll_->start();
}

void QueryTab::follow_find() {
  grid::DataGrid* g = active_grid();
  // Returning leaves the timer running for another look. With no grid there is nothing to wait
  // for, and it stops below.
  if (g != nullptr && (g->search_pending() || g->sort_pending())) return;
  // Stopped before the strip is rendered, because render_strip() may start it again for new
  // pending work.
  find_poll_->stop();
  // The text view shows the grid's rows: the order it found is the view's.
  render_strip();
  render_body();
}

// Null when Messages is chosen or when the result has not been shown as text yet, so callers test
// it.
TextResultView* QueryTab::text_view() const {
  if (active_result_ >= result_tabs().size()) return nullptr;
  return result_views_[active_result_].text_view.data();
}

// Picks the page in a fixed order: Messages, then a finished plan, then text, then the grid. A
// plan that is still running falls through to the text or grid page until it has finished.
void QueryTab::render_body() {
  const size_t n = result_tabs().size();
  if (active_result_ >= n) {
    body_->setCurrentWidget(messages_);
    return;
  }
  const ResultTab& rt = *result_tabs()[active_result_];
  if (rt.is_plan && rt.outcome->finished()) {
    std::string lines;
    for (const std::string& l : plan_lines(plan_text(*rt.outcome))) {
      if (!lines.empty()) lines += '\n';
      lines += l;
    }
    const QString text = QString::fromStdString(lines);
    // Setting the text resets the cursor and the scroll position, so the same plan is not set
    // again at a later render.
    if (plan_->toPlainText() != text) plan_->setPlainText(text);
    body_->setCurrentWidget(plan_);
    return;
  }
  if (text_mode_) {
    ResultViews& v = result_views_[active_result_];
    // Made the first time this result is shown as text and kept with the result's other view.
    if (!v.text_view) {
      v.text_view = new TextResultView(body_);
      v.text_view->setObjectName(widgets::element_id("text-result", active_result_));
      body_->addWidget(v.text_view);
    }
    // The grid's order is passed along, so sorting and searching there also shape the text.
    // Without a grid there is no order to pass.
    v.text_view->set_result(rt.outcome, v.grid ? v.grid->display_order() : nullptr);
    body_->setCurrentWidget(v.text_view);
    return;
  }
  if (grid::DataGrid* g = result_grid(active_result_)) body_->setCurrentWidget(g);
}

void QueryTab::render_edit_bar() {
  grid::DataGrid* g = active_grid();
  const size_t count = g != nullptr ? g->pending_change_count() : 0;
  // Pending edits belong to the grid, so text mode hides the bar while the changes stay counted.
  const bool shown = g != nullptr && !text_mode_ && count > 0;
  edit_bar_->setVisible(shown);
  if (!shown) return;
  edit_bar_->set_count(count);
  commit_button_->style().opacity = committing_ ? 0.6 : 1.0;
  commit_button_->update();
}

void QueryTab::render_footer() {
  const size_t n = result_tabs().size();
  // Messages describes the whole run, so the loader, pill and export button, which belong to one
  // result, are hidden. With the pill gone there is nothing to fit, and the early return skips
  // fit_footer().
  if (active_result_ >= n) {
    footer_loader_->hide();
    footer_pill_->hide();
    export_button_->hide();
    QString text;
    const core::RunStatePtr run = current_run();
    const size_t statements = run_log().size();
    if (!run) {
      text = "Ready";
    } else if (run->is_done()) {
      text = QString::fromStdString(
          std::to_string(statements) + " " +
          std::string(core::count_noun(statements, "statement", "statements")) + " · " +
          duration_text(run->elapsed_us.load()));
    } else {
      text = "Running…";
    }
    footer_status_->setText(text);
    return;
  }
  const ResultTab& rt = *result_tabs()[active_result_];
  const core::Outcome& o = *rt.outcome;
  ResultStatus s;
  // rows and running are set before the capped test below, which reads them. With a run cap of
  // 1,000, a finished result of 1,000 rows counts as capped if its SQL is not in the batch as
  // asked for; a statement that ran unchanged does not count by that rule.
  s.rows = core::outcome_row_count(o);
  s.running = o.current_state() == core::OutcomeState::Running;
  // With a single result, the finished run's time is shown, the same figure as on the Messages
  // page. With several, each shows its own time, counted from its start while no total is stored.
  if (const core::RunStatePtr run = current_run(); run && run->is_done() && n == 1) {
    s.shown_us = run->elapsed_us.load();
  } else {
    const uint64_t t = o.total_us.load();
    s.shown_us = t != 0 ? t : core::elapsed_us_since(o.started);
  }
  s.first_row_us = o.first_row_us.load();
  s.held_bytes = core::outcome_held_bytes(o);
  // Capped by the driver, or by the LIMIT the run wrote into the statement
  // (the text that ran then differs from the one asked for).
  s.capped = o.truncated.load() ||
             (controller_->run_cap() && s.rows >= *controller_->run_cap() && !s.running &&
              std::find(last_batch().begin(), last_batch().end(), o.sql) == last_batch().end());
  s.stopped = o.current_state() == core::OutcomeState::Stopped;
  footer_loader_->setVisible(s.running);
  footer_status_->setText(QString::fromStdString(result_status_text(s)));
  export_button_->show();
  // Without a text for the edit state there is no pill at all.
  if (auto pill = edit_pill_text(rt.edit_state, rt.edit_note)) {
    const bool editable = rt.edit_state == EditState::Editable;
    QColor fg = token(editable ? PaletteToken::Success : PaletteToken::TextDim);
    QColor bg = editable ? token(PaletteToken::Success) : token(PaletteToken::BgHover);
    if (editable) bg.setAlphaF(bg.alphaF() * 0.12);
    // The margin is left outside the box and the icon sits in the left padding.
    // Set again only when it changed: a style sheet polishes the label anew,
    // and a running result's footer comes here at every look.
    const QString sheet = QString(
                              "QLabel#pill { color: %1; background: %2; border-radius: "
                              "4px; padding: 0 6px 0 20px; margin-left: 6px; }")
                              .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb));
    if (footer_pill_->styleSheet() != sheet) footer_pill_->setStyleSheet(sheet);
    footer_pill_->setFixedHeight(18);
    const QString icon = editable ? "icons/pencil.svg" : "icons/lock.svg";
    // The key holds the icon, its colour and the pixel ratio, so a theme change or a move to a
    // screen with another scale draws the picture again.
    const QString icon_key =
        icon + fg.name(QColor::HexArgb) + QString::number(footer_pill_icon_->devicePixelRatioF());
    if (pill_icon_key_ != icon_key) {
      pill_icon_key_ = icon_key;
      footer_pill_icon_->setPixmap(kit::icon_pixmap(icon, fg, 10));
    }
    // The label's margin is 6 and its padding 20, so text starts at 26 and the icon covers 12 to
    // 22. Its 10 px height at 4 is centred in the pill's 18.
    footer_pill_icon_->setGeometry(12, 4, 10, 10);
    footer_pill_->setText(QString::fromStdString(*pill));
    footer_pill_->setToolTip(footer_pill_->text());
    footer_pill_->show();
  } else {
    footer_pill_->hide();
  }
  // Last, because it measures the status text and the visibility of the loader and export button
  // set above.
  fit_footer();
}

}  // namespace quarn::query
