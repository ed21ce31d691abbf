/*
 * Runs one table or view tab: it builds the widgets once, then loads rows and metadata side by
 * side and redraws from member state through render(). Paging, sorting and filter changes adjust
 * that state and end in reload_rows_with_filters(), whose run a timer polls until the page is
 * attached to the grid. Metadata arrives on its own path, and whichever load comes second
 * completes the column links and the edit form. Staged edits block the actions that would replace
 * the rows under them, and a commit clears them only after it succeeds. Background tasks report
 * back through kit::deliver_to.
 */
#include "src/table/table_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>

#include "core/ddl/dialect.h"
#include "core/dialect.h"
#include "core/page.h"
#include "core/sql/classify.h"
#include "core/sql/filter.h"
#include "core/sql/quote.h"
#include "core/sql/row_change.h"
#include "core/text.h"
#include "src/designer/designer.h"
#include "src/erd/table_fk_rows.h"
#include "src/grid/data_grid.h"
#include "src/grid/toolbar_bar.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/saved/sub_tab_button.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::table {

using theme::PaletteToken;
using view_api::ModalRequest;
namespace session = core::session;

// What the metadata load hands back.
struct TableMetadata {
  // Stays empty for a view, and an empty list on a table is what brings up the notice about
  // editing without a key.
  std::vector<std::string> key_columns;
  std::vector<session::IndexInfo> indexes;
  session::SchemaInfoPtr schema;
  // Holds the object's DDL, or an SQL comment with the error text when it couldn't be read, so the
  // DDL view has something to show either way.
  std::string definition;
};

namespace {

QColor token(PaletteToken t) {
  // Widgets can be painted before a theme is installed; gray stands in until then.
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

kit::ColorFn token_fn(PaletteToken t) {
  // Returns a function, not a colour, so the palette is looked up anew at each call and a theme
  // change reaches styles that were built earlier.
  return [t] { return token(t); };
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString key_label(const char* keystroke) { return qs(keys::keystroke_label(keystroke)); }

std::pair<uint32_t, uint32_t> next_id() {
  // One counter serves the tabs of the whole process. fetch_add returns the value before the
  // addition, so the first tab gets {1, 1}; the second number is 1 for each of them.
  static std::atomic<uint32_t> counter{0};
  return {counter.fetch_add(1) + 1, 1};
}

// A row or column painted in a palette colour, with a 1 px border line.
class Band : public QWidget {
 public:
  Band(const QString& id, PaletteToken background, bool line_at_bottom, QWidget* parent)
      : QWidget(parent), background_(background), bottom_(line_at_bottom) {
    setObjectName(id);
    // The colours are read in paintEvent, so a repaint is enough to follow a theme change.
    connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
            [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), token(background_));
    const int y = bottom_ ? height() - 1 : 0;
    p.fillRect(QRect(0, y, width(), 1), token(PaletteToken::Border));
  }

 private:
  PaletteToken background_;
  bool bottom_;
};

// The toolbar's status: whole where the row has room, else the parts of it
// that fit (fitted_table_status), and only then cut at its end with an
// ellipsis; a cut in the middle hid the engine and the row estimate.
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void set_parts(std::vector<std::string> parts) {
    // render_toolbar() passes the parts on every render, so an unchanged list returns early. The
    // check on the text lets a label that shows nothing yet go through.
    if (parts == parts_ && !text().isEmpty()) return;
    parts_ = std::move(parts);
    // A width function that returns 0 against a room of 0 makes the first try fit, so this yields
    // the whole status. It serves as the size hint and the tooltip.
    full_ = QString::fromStdString(fitted_table_status(
        parts_, [](const std::string&) { return 0.0; }, 0));
    // The size hint depends on full_, so the layout has to ask for it again before the text is
    // fitted to the width.
    updateGeometry();
    fit();
  }
  QSize sizeHint() const override {
    // Measures the whole status and not the text shown. A label that had dropped parts would
    // otherwise ask for just its shortened width and have no way to get the room back. Rounding up
    // and adding one pixel keeps fractions from costing a part.
    const int w = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1;
    return {w, QLabel::sizeHint().height()};
  }
  // A minimum of one pixel lets the layout squeeze the status down while the buttons keep their
  // width.
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    fit();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    // The text is already the fitted one; this cuts it just when even the shortest form is wider
    // than the label.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment()), shown);
  }

 private:
  void fit() {
    // A resize can come before set_parts() has run, and fitted_table_status() is not to be asked
    // about an empty list.
    if (parts_.empty()) return;
    const QFontMetricsF fm(font());
    const QString shown = QString::fromStdString(fitted_table_status(
        parts_,
        [&fm](const std::string& t) { return fm.horizontalAdvance(QString::fromStdString(t)); },
        width()));
    // Setting the text makes the label ask for a new layout, which may resize it and lead back
    // here; skipping an equal text ends that round.
    if (shown != text()) setText(shown);
    // The tooltip appears just while parts are missing from the label.
    setToolTip(shown != full_ ? full_ : QString());
  }
  std::vector<std::string> parts_;
  QString full_;
};

QLabel* text_label(const QString& id, double px, PaletteToken color, QWidget* parent,
                   int weight = 400) {
  auto* l = new QLabel(parent);
  l->setObjectName(id);
  l->setFont(kit::ui_font(px, weight));
  auto restyle = [l, color] { l->setStyleSheet(QString("color: %1;").arg(token(color).name())); };
  restyle();
  // The label is the context object of the connection, so the link goes when the label is deleted
  // and restyle doesn't run on a dead pointer.
  QObject::connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, l, restyle);
  return l;
}

void restyle_input(QWidget* input) {
  input->setFixedHeight(30);
  input->setFont(kit::ui_font(12.5));
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening.

TableTab::TableTab(view_api::ViewContext context, std::string database, std::string table,
                   std::optional<session::TableInfo> summary, bool is_view,
                   std::pair<uint32_t, uint32_t> opened_from,
                   std::optional<view_api::TableFilter> filter, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      core_(std::move(context.session)),
      database_(std::move(database)),
      table_(std::move(table)),
      // The tab is opened by its label, which names exactly one table.
      ref_(core_ ? core::sql::table_ref_of_label(core_->driver(), database_, table_)
                 : core::TableRef{database_, {}, table_}),
      summary_(std::move(summary)),
      is_view_(is_view),
      opened_from_(opened_from),
      id_(next_id()) {
  setObjectName("table-tab");
  setWindowTitle(qs(table_));
  // Readers (and checks) hear which table the tab shows.
  setAccessibleName(qs(table_));
  keys::set_key_context(this, keys::kTableTab);
  setFocusPolicy(Qt::ClickFocus);
  // Without a core session the tab still builds and renders, but nothing is loaded. Most actions
  // that reach the server check core_ for that case.
  if (core_) session_ = std::make_shared<session::Session>(core_);
  // The widgets must exist before the filter below is added, since rebuild_filter_bar() fills the
  // layout made here.
  build();
  // The filter a link or caller passed in is placed before the first load, so the tab's first page
  // is already filtered and no unfiltered page is fetched.
  if (filter) {
    FilterRow row;
    row.column = filter->column;
    row.input = new_value_input(filter->value);
    row.enabled = true;
    row.op = filter->op;
    filters_.push_back(std::move(row));
    show_filters_ = true;
    rebuild_filter_bar();
  }
  keys::on_action(this, Action::Find, [this] { find(); });
  keys::on_action(this, Action::InsertRow, [this] { insert_row(); });
  keys::on_action(this, Action::CommitEdits, [this] { request_commit(); });
  // The page load is polled, not signalled: about 60 checks a second while a run is under way. The
  // timer starts in reload_rows_with_filters() and stops in poll_rows().
  rows_timer_.setInterval(16);
  connect(&rows_timer_, &QTimer::timeout, this, [this] { poll_rows(); });
  render();
  // Both loads start together and may finish in either order. poll_rows() and
  // apply_table_metadata() each check what the other has delivered; keep both paths in step when
  // changing one.
  if (core_) {
    spawn_table_metadata_load();
    reload_rows_with_filters();
  }
}

TableTab::~TableTab() = default;

void TableTab::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  setAutoFillBackground(true);
  build_toolbar();
  root->addWidget(toolbar_);
  body_ = new QStackedWidget(this);
  body_->setObjectName("table-body");
  root->addWidget(body_, 1);
  build_data_view();
  body_->addWidget(data_view_);

  structure_page_ = new QWidget(body_);
  structure_page_->setObjectName("structure-view");
  auto* sv = new QVBoxLayout(structure_page_);
  sv->setContentsMargins(0, 0, 0, 0);
  columns_grid_ = new grid::DataGrid(grid::GridMode::List, structure_page_);
  columns_grid_->setObjectName("columns-grid");
  sv->addWidget(columns_grid_);
  // A view lists its columns in this grid. For a table the page stays empty until
  // show_structure_designer() adds the designer.
  columns_grid_->setVisible(is_view_);
  body_->addWidget(structure_page_);

  indexes_grid_ = new grid::DataGrid(grid::GridMode::List, body_);
  indexes_grid_->setObjectName("indexes-grid");
  body_->addWidget(indexes_grid_);
  fk_grid_ = new grid::DataGrid(grid::GridMode::List, body_);
  fk_grid_->setObjectName("fk-grid");
  body_->addWidget(fk_grid_);
  // The row number is handed on as an index into fk_rows_, so that vector must keep the order of
  // the grid's rows.
  connect(fk_grid_, &grid::DataGrid::grid_event, this, [this](const grid::GridEvent& e) {
    if (e.kind == grid::GridEvent::Kind::RowActivated) open_referenced_table(e.row);
  });

  ddl_editor_ = new kit::CodeEditor("ddl-editor", body_);
  ddl_editor_->set_sql(true);
  ddl_editor_->setReadOnly(true);
  body_->addWidget(ddl_editor_);
}

void TableTab::build_toolbar() {
  toolbar_ = new Band("table-toolbar", PaletteToken::BgPanel, true, this);
  toolbar_->setFixedHeight(36);
  toolbar_->setMinimumWidth(0);
  // Ignoring the width hint keeps a long row of buttons from forcing a minimum width on the whole
  // tab.
  toolbar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  toolbar_row_ = new QHBoxLayout(toolbar_);
  toolbar_row_->setContentsMargins(8, 0, 8, 0);
  toolbar_row_->setSpacing(4);
  back_ = widgets::icon_text_button("back", "icons/arrow-left.svg", "Back", PaletteToken::TextMuted,
                                    toolbar_);
  connect(back_, &QAbstractButton::clicked, this, [this] { go_back(); });
  toolbar_row_->addWidget(back_);
  back_divider_ = widgets::toolbar_divider(toolbar_);
  toolbar_row_->addWidget(back_divider_);
  // Back is offered just in a tab that was opened from another one, for example by following a
  // foreign key.
  back_->setVisible(has_opened_from());
  back_divider_->setVisible(has_opened_from());
  // The switch is made again whenever the selected view changes.
  rebuild_sub_tabs();
  toolbar_row_->addWidget(widgets::toolbar_divider(toolbar_));

  filters_button_ = widgets::icon_text_button("filters", "icons/funnel.svg", "Filters",
                                              PaletteToken::TextMuted, toolbar_);
  kit::set_tooltip(filters_button_, "Filter rows", key_label("cmd-f"));
  connect(filters_button_, &QAbstractButton::clicked, this, [this] { toggle_filters(); });
  toolbar_row_->addWidget(filters_button_);
  add_row_button_ = widgets::icon_text_button("add-row", "icons/plus.svg", "Row",
                                              PaletteToken::Success, toolbar_);
  kit::set_tooltip(add_row_button_, "Insert row", key_label("cmd-n"));
  connect(add_row_button_, &QAbstractButton::clicked, this, [this] { insert_row(); });
  toolbar_row_->addWidget(add_row_button_);
  reload_button_ = widgets::icon_text_button("reload", "icons/refresh-cw.svg", "Reload",
                                             PaletteToken::TextMuted, toolbar_);
  kit::set_tooltip(reload_button_, "Reload", key_label("cmd-r"));
  connect(reload_button_, &QAbstractButton::clicked, this, [this] { reload_rows_button(); });
  toolbar_row_->addWidget(reload_button_);
  copy_ddl_button_ = widgets::icon_text_button("copy-ddl", "icons/copy.svg", "Copy",
                                               PaletteToken::TextMuted, toolbar_);
  connect(copy_ddl_button_, &QAbstractButton::clicked, this, [this] { copy_ddl(); });
  toolbar_row_->addWidget(copy_ddl_button_);
  toolbar_row_->addStretch(1);
  pill_ = widgets::pill("View · read-only", PaletteToken::TextDim, toolbar_);
  pill_->setObjectName("readonly-pill");
  toolbar_row_->addWidget(pill_);
  status_ = new StatusLabel(toolbar_);
  status_->setObjectName("table-status");
  status_->setFont(kit::ui_font(11.5));
  {
    // The colour goes through the palette because StatusLabel draws its own text with the
    // WindowText role. The label is also the connection's context, so the captured pointer doesn't
    // outlive it.
    auto restyle = [l = status_] {
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, token(PaletteToken::TextDim));
      l->setPalette(pal);
      l->update();
    };
    restyle();
    connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, status_, restyle);
  }
  // The status gives way first when the tab is narrow.
  status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  toolbar_row_->addWidget(status_);
}

void TableTab::rebuild_sub_tabs() {
  // The first call appends the switch at the current end of the row, which is why build_toolbar()
  // makes it right after the Back divider. Later calls take over the place of the switch being
  // replaced.
  const int at = sub_tabs_ != nullptr ? toolbar_row_->indexOf(sub_tabs_) : toolbar_row_->count();
  if (sub_tabs_ != nullptr) {
    // The keys keep reaching the tab when the option clicked goes.
    if (sub_tabs_->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
    // The rebuild can be running inside a click on one of the old options, so the old switch is
    // hidden now and deleted once control returns to the event loop.
    sub_tabs_->hide();
    sub_tabs_->deleteLater();
  }
  auto* control = widgets::segmented_control(toolbar_);
  control->setObjectName("sub-tabs");
  struct Option {
    const char* id;
    const char* label;
    SubTab view;
  };
  const Option options[] = {{"s-data", "Data", SubTab::Data},
                            {"s-struct", "Structure", SubTab::Structure},
                            {"s-idx", "Indexes", SubTab::Indexes},
                            {"s-fk", "Foreign Keys", SubTab::ForeignKeys},
                            {"s-ddl", "DDL", SubTab::Ddl}};
  // The options hold a guarded pointer, so a callback that runs after the tab is gone does
  // nothing.
  QPointer<TableTab> self(this);
  for (const Option& o : options) {
    // A view gets Data, Structure and DDL; the other two would have nothing to list, as the
    // metadata load doesn't ask for a view's indexes.
    if (is_view_ && (o.view == SubTab::Indexes || o.view == SubTab::ForeignKeys)) continue;
    control->add_option(saved::sub_tab_button(
        o.id, o.label, sub_tab_ == o.view, static_cast<int>(o.view),
        [self](int view) {
          if (self) self->select_sub_tab(static_cast<SubTab>(view));
        },
        control));
  }
  control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  sub_tabs_ = control;
  toolbar_row_->insertWidget(at, control);
}

void TableTab::build_data_view() {
  data_view_ = new QWidget(this);
  data_view_->setObjectName("data-view");
  auto* col = new QVBoxLayout(data_view_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  filter_bar_ = new Band("filter-bar", PaletteToken::BgPanel, true, data_view_);
  filter_rows_ = new QVBoxLayout(filter_bar_);
  filter_rows_->setContentsMargins(8, 8, 8, 8);
  filter_rows_->setSpacing(6);
  where_input_ =
      new kit::TextInput("f-where", "WHERE … (raw SQL, AND-ed with the filters)", filter_bar_);
  restyle_input(where_input_);
  connect(where_input_, &QLineEdit::returnPressed, this, [this] { reset_page_and_reload(); });
  // Typing updates just the mark on the Filters button. The text reaches the server with the next
  // load, such as the one Return starts.
  connect(where_input_, &QLineEdit::textChanged, this, [this] { render_toolbar(); });
  col->addWidget(filter_bar_);
  // Needs where_input_ and filter_rows_, both made above, because the SQL row is built around the
  // existing input.
  rebuild_filter_bar();

  notice_ = new Band("keyless-notice", PaletteToken::BgPanel, true, data_view_);
  notice_->setFixedHeight(36);
  auto* nr = new QHBoxLayout(notice_);
  nr->setContentsMargins(10, 0, 10, 0);
  nr->setSpacing(8);
  nr->addWidget(
      widgets::sized_icon("icons/triangle-alert.svg", 13, PaletteToken::Warning, notice_));
  auto* nt = text_label("keyless-text", 12, PaletteToken::TextMuted, notice_);
  nt->setText("No primary or unique key — edits would match rows on every column.");
  nr->addWidget(nt);
  nr->addStretch(1);
  auto* allow = widgets::icon_text_button("allow-edit", "icons/pencil.svg", "Enable editing",
                                          PaletteToken::Warning, notice_);
  connect(allow, &QAbstractButton::clicked, this, [this] { enable_editing(); });
  nr->addWidget(allow);
  col->addWidget(notice_);

  grid_ = new grid::DataGrid(grid::GridMode::Table, data_view_);
  grid_->setObjectName("data-grid");
  // The table's name and session are given to the grid up front. Whether it can be edited is
  // settled later in table_edit_notice(), once rows and keys are known.
  grid_->set_origin_table(table_);
  grid_->set_session(session_);
  grid_->set_source_table(std::make_pair(database_, table_));
  connect(grid_, &grid::DataGrid::grid_event, this,
          [this](const grid::GridEvent& e) { on_table_grid_event(e); });
  col->addWidget(grid_, 1);

  // Stays hidden until something is staged; render_data_view() shows it and sets its count.
  edit_bar_ = grid::toolbar_bar(0, data_view_);
  auto* preview = widgets::text_button("e-preview", "Preview SQL", edit_bar_);
  connect(preview, &QAbstractButton::clicked, this, [this] { preview_staged_sql(); });
  edit_bar_->add_button(preview);
  auto* discard = widgets::text_button("e-discard", "Discard", edit_bar_);
  connect(discard, &QAbstractButton::clicked, this, [this] { discard_edits(); });
  edit_bar_->add_button(discard);
  commit_button_ =
      widgets::primary_button("e-commit", "Commit  " + key_label("cmd-s"), PaletteToken::Accent,
                              theme::Hsla{0, 0, 1, 1}, edit_bar_);
  connect(commit_button_, &QAbstractButton::clicked, this, [this] { request_commit(); });
  edit_bar_->add_button(commit_button_);
  col->addWidget(edit_bar_);

  build_paging_bar();
  col->addWidget(paging_);
}

void TableTab::build_paging_bar() {
  paging_ = new Band("paging-bar", PaletteToken::BgPanel, false, data_view_);
  paging_->setFixedHeight(36);
  auto* row = new QHBoxLayout(paging_);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  // Makes an icon button from a member function pointer. The click handler copies the pointer, so
  // it stays valid after this function returns, and the buttons appear in the order of the calls.
  auto button = [&](const char* id, const char* icon, void (TableTab::*action)()) {
    auto* b = widgets::icon_button(id, icon, paging_);
    connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    row->addWidget(b);
  };
  button("pg-first", "icons/chevrons-left.svg", &TableTab::first_page);
  button("pg-prev", "icons/chevron-left.svg", &TableTab::previous_page);
  range_ = text_label("pg-range", 11.5, PaletteToken::Text, paging_);
  range_->setContentsMargins(4, 0, 4, 0);
  row->addWidget(range_);
  total_ = text_label("pg-total", 11.5, PaletteToken::TextMuted, paging_);
  row->addWidget(total_);
  button("pg-next", "icons/chevron-right.svg", &TableTab::next_page);
  button("pg-last", "icons/chevrons-right.svg", &TableTab::last_page);
  kit::ElementStyle link;
  link.text_color = token_fn(PaletteToken::Accent);
  link.text_px = 11.5;
  link.margin_x = 3;
  link.height = 24;
  count_link_ = new kit::Element("count", link, QString(), "Count", true, paging_);
  count_link_->setCursor(Qt::PointingHandCursor);
  // Counting is left to the person, as an exact count can be slow on a large table. Until then the
  // total shows the estimate, or a question mark under a filter.
  connect(count_link_, &QAbstractButton::clicked, this, [this] { start_row_count(); });
  row->addWidget(count_link_);
  loader_ = new kit::Spinner(13, token_fn(PaletteToken::TextMuted), paging_);
  loader_->setObjectName("pg-loader");
  row->addWidget(loader_);
  row->addStretch(1);
  elapsed_ = text_label("pg-elapsed", 11.5, PaletteToken::TextDim, paging_);
  row->addWidget(elapsed_);
  page_size_button_ = new kit::DropdownButton("pagesize", "300 / page", paging_);
  page_size_button_->setFixedHeight(30);
  QPointer<TableTab> self(this);
  // The check mark is worked out from page_size_ when the builder runs, so the menu needs no
  // update when the size changes.
  page_size_button_->set_menu_builder([self] {
    std::vector<kit::MenuEntry> entries;
    for (uint64_t n : kPageSizes) {
      kit::MenuEntry e;
      e.label = qs(core::format_thousands(n));
      e.checked = self && self->page_size_ == n;
      e.on_trigger = [self, n] {
        if (self) self->set_page_size(n);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  row->addWidget(page_size_button_);
}

kit::TextInput* TableTab::new_value_input(const std::string& value) {
  auto* input = new kit::TextInput("f-value", "value", this);
  // The input starts hidden as a child of the tab. rebuild_filter_bar() moves it into its row, and
  // until then it would float over the tab's corner.
  input->hide();
  restyle_input(input);
  input->setText(qs(value));
  connect(input, &QLineEdit::returnPressed, this, [this] { reset_page_and_reload(); });
  return input;
}

void TableTab::rebuild_filter_bar() {
  // The value inputs outlive the rows drawn around them.
  for (auto& f : filters_) {
    if (f.input) {
      f.input->hide();
      f.input->setParent(this);
    }
  }
  // The raw SQL input lives across rebuilds as well. Left in the old row, it would be deleted
  // together with it.
  where_input_->setParent(this);
  // takeAt() hands over the layout item, which is deleted here, but not its widget. The widgets
  // are deleted later because the click that led here may have come from one of them.
  while (QLayoutItem* item = filter_rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  QPointer<TableTab> self(this);
  for (size_t i = 0; i < filters_.size(); ++i) {
    FilterRow& f = filters_[i];
    auto* row = new QWidget(filter_bar_);
    row->setObjectName(widgets::element_id("f-row", i));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    kit::ElementStyle box;
    box.width = 16;
    box.height = 16;
    box.radius = 4;
    box.icon_px = 11;
    if (f.enabled) {
      box.background = token_fn(PaletteToken::Accent);
      box.border = token_fn(PaletteToken::Accent);
      box.icon_color = [] { return QColor(Qt::white); };
    } else {
      box.background = token_fn(PaletteToken::BgInput);
      box.border = token_fn(PaletteToken::BorderStrong);
    }
    auto* en = new kit::Element(widgets::element_id("f-en", i), box,
                                f.enabled ? "icons/check.svg" : QString(), QString(), false, row);
    en->setCursor(Qt::PointingHandCursor);
    // Captures the index by value; it stays right for as long as this set of rows is on show.
    connect(en, &QAbstractButton::clicked, this, [this, i] { toggle_filter_enabled(i); });
    h->addWidget(en);
    auto* column = new kit::DropdownButton(widgets::element_id("f-col", i), qs(f.column), row);
    column->setFixedHeight(30);
    column->set_menu_max_height(360);
    column->set_menu_builder([self, i] {
      std::vector<kit::MenuEntry> entries;
      // The columns come from the page on show, so the menu is empty until a first page has
      // arrived.
      if (!self || !self->grid_->outcome()) return entries;
      for (const auto& c : self->grid_->outcome()->columns) {
        kit::MenuEntry e;
        e.label = qs(c.name);
        e.on_trigger = [self, i, name = c.name] {
          if (self) self->set_filter_column(i, name);
        };
        entries.push_back(std::move(e));
      }
      return entries;
    });
    h->addWidget(column);
    // The last valid position is 18; a larger number is held to it so that the array is not read
    // past its end.
    const auto op = core::sql::kFilterOps[std::min<size_t>(f.op, 18)];
    auto* ops = new kit::DropdownButton(widgets::element_id("f-op", i),
                                        qs(std::string(core::sql::filter_op_label(op))), row);
    ops->setFixedHeight(30);
    ops->set_menu_max_height(360);
    ops->set_menu_builder([self, i] {
      std::vector<kit::MenuEntry> entries;
      for (size_t k = 0; k < core::sql::kFilterOps.size(); ++k) {
        kit::MenuEntry e;
        e.label = qs(std::string(core::sql::filter_op_label(core::sql::kFilterOps[k])));
        e.on_trigger = [self, i, k] {
          if (self) self->set_filter_operator(i, static_cast<uint8_t>(k));
        };
        entries.push_back(std::move(e));
      }
      return entries;
    });
    h->addWidget(ops);
    if (f.input) {
      f.input->setParent(row);
      f.input->setObjectName(widgets::element_id("f-value", i));
      // Operators 15 to 17, IS NULL at 15 among them, compare against no value. Their input is
      // hidden but keeps its text, so switching back to another operator brings it back.
      const bool needs_value = f.op < 15 || f.op > 17;
      h->addWidget(f.input, 1);
      f.input->setVisible(needs_value);
      // With the input hidden, a stretch takes its place and keeps the row's controls packed to
      // the left.
      if (!needs_value) h->addStretch(1);
    }
    auto* rm = widgets::icon_button(widgets::element_id("f-rm", i), "icons/minus.svg", row);
    connect(rm, &QAbstractButton::clicked, this, [this, i] { remove_filter_row(i); });
    h->addWidget(rm);
    auto* add = widgets::icon_button(widgets::element_id("f-add", i), "icons/plus.svg", row);
    // Adds the new filter at the end of the list, whichever row's plus was clicked, and starts no
    // load.
    connect(add, &QAbstractButton::clicked, this,
            [this] { add_filter_row(std::nullopt, 0, std::string()); });
    h->addWidget(add);
    filter_rows_->addWidget(row);
  }
  // The raw SQL row is drawn last on each rebuild, and where_input_ is shown again after having
  // been hidden with its old row or never shown.
  auto* sql_row = new QWidget(filter_bar_);
  sql_row->setObjectName("f-sql-row");
  auto* h = new QHBoxLayout(sql_row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  auto* label = text_label("f-sql-label", 9, PaletteToken::TextDim, sql_row, 700);
  label->setText("SQL");
  label->setFixedWidth(16);
  h->addWidget(label);
  where_input_->setParent(sql_row);
  h->addWidget(where_input_, 1);
  where_input_->show();
  auto* apply = widgets::primary_button("f-apply", "Apply", PaletteToken::Accent,
                                        theme::Hsla{0, 0, 1, 1}, sql_row);
  connect(apply, &QAbstractButton::clicked, this, [this] { apply_filters(); });
  h->addWidget(apply);
  // With filter rows present their own plus buttons do this job, so the SQL row has one just when
  // there are none.
  if (filters_.empty()) {
    auto* add0 = widgets::icon_button("f-add0", "icons/plus.svg", sql_row);
    connect(add0, &QAbstractButton::clicked, this,
            [this] { add_filter_row(std::nullopt, 0, std::string()); });
    h->addWidget(add0);
  }
  filter_rows_->addWidget(sql_row);
}

// ---------------------------------------------------------------------------
// Rendering.

void TableTab::render() {
  // The one place where member state becomes visible. It may be called at any time after build()
  // and as often as needed; actions change their fields first and call it last.
  render_toolbar();
  switch (sub_tab_) {
    case SubTab::Data:
      body_->setCurrentWidget(data_view_);
      break;
    case SubTab::Structure:
      // The designer is made the first time the view is shown, not with the tab; later calls
      // return at once.
      if (!is_view_) show_structure_designer();
      body_->setCurrentWidget(structure_page_);
      break;
    case SubTab::Indexes:
      body_->setCurrentWidget(indexes_grid_);
      break;
    case SubTab::ForeignKeys:
      body_->setCurrentWidget(fk_grid_);
      break;
    case SubTab::Ddl: {
      // The editor's font is set in whole pixels, so the zoom is applied here: at 1.25 the size is
      // 12 × 1.25 = 15. This runs again with each render of the view.
      const float zoom = theme::ui_installed() ? theme::ui_global().zoom : 1.0f;
      QFont f = ddl_editor_->font();
      f.setPixelSize(static_cast<int>(std::lround(12.0 * zoom)));
      ddl_editor_->setFont(f);
      body_->setCurrentWidget(ddl_editor_);
      break;
    }
  }
  render_data_view();
}

void TableTab::render_toolbar() {
  const bool data = sub_tab_ == SubTab::Data;
  bool active = false;
  for (const auto& f : filters_) {
    if (f.enabled) {
      active = true;
      break;
    }
  }
  // Raw SQL counts as an active filter even when no row is enabled, so the mark shows in either
  // case.
  if (!active) active = !where_input_->text().isEmpty();
  filters_button_->set_label(active ? "Filters •" : "Filters");
  // The icon is also lit while the bar is open without an active filter; the dot in the label
  // stands for active filters alone.
  filters_button_->style().icon_color =
      token_fn(active || show_filters_ ? PaletteToken::Accent : PaletteToken::TextMuted);
  filters_button_->update();
  filters_button_->setVisible(data);
  add_row_button_->setVisible(data && grid_->editable());
  reload_button_->setVisible(data);
  copy_ddl_button_->setVisible(sub_tab_ == SubTab::Ddl);
  const bool read_only = core_ && core_->settings().read_only;
  // The pill explains a lock the person can't lift here. A table without a key is not editable at
  // first either, but the notice with its button covers that case. A read-only connection takes
  // precedence over a view in the wording.
  const bool pill = data && !grid_->editable() && (read_only || is_view_);
  if (pill) pill_->set_label(read_only ? "Read-only connection" : "View · read-only");
  pill_->setVisible(pill);
  static_cast<StatusLabel*>(status_)->set_parts(table_status_parts(database_, summary_));
}

void TableTab::render_data_view() {
  filter_bar_->setVisible(show_filters_);
  const bool read_only = core_ && core_->settings().read_only;
  // key_columns_ is unset until the metadata has arrived, which differs from an empty list: unset
  // means not known yet, empty means no key. The notice needs the second, or it would flash up on
  // every table while it loads.
  notice_->setVisible(key_columns_ && key_columns_->empty() && !allow_keyless_edit_ && !read_only &&
                      !is_view_ && !table_missing_);
  const size_t staged = grid_->pending_change_count();
  edit_bar_->setVisible(staged > 0);
  if (staged > 0) edit_bar_->set_count(staged);
  // The fade is just a look. What stops a second commit is the committing_ check in
  // request_commit() and commit_staged_edits().
  commit_button_->style().opacity = committing_ ? 0.6 : 1.0;
  commit_button_->update();
  render_paging_bar();
}

uint64_t TableTab::rows_on_page() const {
  // Counts the page attached to the grid, not the one being loaded, so during a load it still
  // gives the old page's rows.
  return grid_->outcome() ? core::outcome_row_count(*grid_->outcome()) : 0;
}

void TableTab::render_paging_bar() {
  const uint64_t estimate = summary_ ? summary_->rows : 0;
  range_->setText(qs(page_range_text(offset_, rows_on_page())));
  total_->setText("of " + qs(page_total_text(total_rows_, filtered(), estimate)));
  count_link_->set_label(counting_ ? "Counting…" : "Count");
  loader_->setVisible(loading() || committing_);
  QString elapsed;
  // The time is shown after a run has ended, and not while its error is held back for the
  // metadata.
  if (rows_run_ && rows_run_->is_done() && !held_rows_error_) {
    uint64_t us = rows_run_->elapsed_us.load(std::memory_order_acquire);
    // A run that recorded no time is measured from its start to now instead.
    if (us == 0) us = core::elapsed_us_since(rows_run_->started);
    // Splits microseconds into seconds and nanoseconds: 1'234'567 gives 1 and 234'567 × 1000 =
    // 234'567'000.
    elapsed =
        qs(core::format_duration_ms(us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000));
  }
  elapsed_->setText(elapsed);
  elapsed_->setVisible(!elapsed.isEmpty());
  page_size_button_->setText(qs(core::format_thousands(page_size_)) + " / page");
  page_size_button_->updateGeometry();
}

// ---------------------------------------------------------------------------
// TabView.

view_api::TabLook TableTab::look() const {
  view_api::TabLook l;
  l.title = qs(table_);
  l.icon = is_view_ ? "icons/eye.svg" : "icons/table.svg";
  l.tint = PaletteToken::Accent;
  l.busy = loading() || committing_;
  return l;
}

size_t TableTab::staged_change_count() const {
  size_t n = 0;
  // The search is recursive, so grids inside the designer are counted too, not just the data grid.
  // refuse_while_staged() and commit_staged() look at the data grid alone.
  for (const auto* g : findChildren<const grid::DataGrid*>()) n += g->pending_change_count();
  return n;
}

uint64_t TableTab::held_bytes() const {
  uint64_t n = 0;
  for (const auto* g : findChildren<const grid::DataGrid*>()) {
    // Sums over the list grids as well as the data grid; a grid without an outcome adds nothing.
    if (g->outcome()) n += core::outcome_held_bytes(*g->outcome());
  }
  return n;
}

uint64_t TableTab::held_rows() const {
  uint64_t n = 0;
  for (const auto* g : findChildren<const grid::DataGrid*>()) {
    if (g->outcome()) n += core::outcome_row_count(*g->outcome());
  }
  return n;
}

std::string TableTab::activity() const {
  if (committing_) return "Committing…";
  if (loading()) return "Loading…";
  return {};
}

bool TableTab::loading() const {
  // A held row error counts as loading: whether to tell it is decided when the metadata arrives,
  // so the tab still looks busy until then.
  return (rows_run_ && !rows_run_->is_done()) || held_rows_error_.has_value();
}

bool TableTab::take_focus() {
  // False tells the caller that no widget here took the focus.
  if (sub_tab_ != SubTab::Data) return false;
  grid_->setFocus(Qt::OtherFocusReason);
  return true;
}

bool TableTab::refresh_view() {
  reload_table_tab();
  return true;
}

bool TableTab::commit_staged() {
  // True means that a commit was asked for, not that it succeeded. A confirmation may still be
  // open when this returns.
  if (grid_->pending_change_count() == 0) return false;
  request_commit();
  return true;
}

void TableTab::closing() {
  // Polling stops before the run is let go; poll_rows() also copes with a missing run by stopping
  // the timer.
  rows_timer_.stop();
  rows_run_.reset();
}

bool TableTab::takes(const view_api::TabRequest& request) const {
  // A tab opened from another one, or a request that brings a filter, is kept apart. Reusing this
  // tab would otherwise change the rows of a tab the person reached by a link, or lose the filter.
  return request.type == view_api::TabRequest::Type::Table && !request.filter &&
         request.database == database_ && request.table == table_ && !has_opened_from();
}

void TableTab::take(const view_api::TabRequest& request) {
  // A plain request needs no change, because the tab already shows the table. One that asks for
  // the structure switches the view and leaves the loaded rows alone.
  if (!request.structure) return;
  sub_tab_ = SubTab::Structure;
  rebuild_sub_tabs();
  render();
}

bool TableTab::dev_step(std::string_view command, std::string_view argument) {
  if (command == "subtab") {
    // The designer hooks steer only the designer the start-up automation opens.
    dev_designer_ = true;
    sub_tab_ = sub_tab_by_name(argument);
    rebuild_sub_tabs();
    render();
  } else if (command == "filter") {
    toggle_filters();
  } else if (command == "edit") {
    // The grid edits once the keys are known.
    dev_edit_pending_ = true;
    // Covers the case where rows and keys are already there; if not, the call returns early and
    // the flag waits for the load that completes them.
    table_edit_notice();
  } else if (command == "commit") {
    dev_commit_pending_ = true;
    // With an edit still waiting, the commit waits too and table_edit_notice() starts it after the
    // edit. Without one it runs right away.
    if (!dev_edit_pending_) {
      dev_commit_pending_ = false;
      request_commit();
    }
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Actions.

bool TableTab::refuse_while_staged() {
  // True means refused, so callers write "if (refuse_while_staged()) return;" ahead of changing
  // any state. Placed after a change to offset_ or sort_, the fields would no longer match the
  // rows on show.
  if (grid_->pending_change_count() == 0) return false;
  // A commit must meet the rows it was staged on.
  host_->notify("Commit or discard the staged changes first");
  return true;
}

void TableTab::select_sub_tab(SubTab view) {
  const bool moved = sub_tab_ != view;
  sub_tab_ = view;
  host_->inspector_changed();
  // Clicking the view already selected leaves the switch as it is, but still renders.
  if (moved) rebuild_sub_tabs();
  render();
}

void TableTab::reload_table_tab() {
  if (!core_) return;
  // On the Data view a reload fetches rows. On the others it reads the catalog again and then the
  // metadata, one after the other, so that the second step finds the new catalog. Staged row edits
  // don't block that path, since the rows stay.
  if (sub_tab_ != SubTab::Data) {
    auto task = core::db_runtime().spawn_blocking([core = core_, db = database_] {
      return session::load_table_columns_and_keys(*core, db, true);
    });
    schema_task_ = kit::deliver_to(this, task, [this](const auto& done) {
      // The message waits for the reloads' outcome.
      if (done.error() || !done.get()) {
        host_->request_modal(
            ModalRequest::error("Couldn't load table metadata",
                                done.error() ? done.error_message() : done.get().error().text));
        return;
      }
      spawn_table_metadata_load();
    });
    return;
  }
  if (refuse_while_staged()) return;
  // Keeps the scroll position across the reload of the same page; poll_rows() turns it off again
  // when the run ends, so that paging starts afresh.
  grid_->set_keep_scroll(true);
  reload_rows_with_filters();
}

void TableTab::reload_rows_button() {
  if (refuse_while_staged()) return;
  grid_->set_keep_scroll(true);
  reload_rows_with_filters();
}

void TableTab::first_page() {
  if (refuse_while_staged()) return;
  offset_ = 0;
  reload_rows_with_filters();
}

void TableTab::previous_page() {
  if (refuse_while_staged()) return;
  offset_ = previous_page_offset(offset_, page_size_);
  reload_rows_with_filters();
}

void TableTab::next_page() {
  const uint64_t rows = rows_on_page();
  // A short page is the last one, so Next does nothing there. When the rows fill their pages
  // exactly, one more step is possible: with 600 rows at 300 a page, Next goes from 300 to 600 and
  // shows "No rows".
  if (rows != page_size_) return;
  if (refuse_while_staged()) return;
  offset_ += rows;
  reload_rows_with_filters();
}

void TableTab::last_page() {
  const auto total = last_page_total(total_rows_, filtered(), summary_ ? summary_->rows : 0);
  // Under a filter without a count there is no number to go by, so the button does nothing until
  // Count has run.
  if (!total) return;
  if (refuse_while_staged()) return;
  offset_ = last_page_offset(*total, page_size_);
  reload_rows_with_filters();
}

void TableTab::start_row_count() {
  if (counting_ || !core_) return;
  counting_ = true;
  // The task copies the WHERE text of the latest load, so the count matches the rows on show and
  // not what has been typed into the filter bar since.
  auto task =
      core::db_runtime().spawn_blocking([core = core_, table = ref_, where = filter_where_] {
        std::optional<std::string_view> filter;
        // The view points into the lambda's own copy of the text, which lives until the count
        // returns.
        if (where) filter = *where;
        return session::count_rows_exact(*core, table, filter);
      });
  count_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    // Cleared before the result is looked at, so the link works again after a failure as well.
    counting_ = false;
    if (!done.error()) {
      if (const auto& r = done.get(); r) {
        total_rows_ = *r;
      } else {
        host_->request_modal(ModalRequest::error("Count failed", r.error().text));
      }
    }
    render();
  });
  render();
}

void TableTab::set_page_size(uint64_t n) {
  // Zero would make pages that hold nothing. The offset goes back to 0 because the old one need
  // not be a multiple of the new size.
  if (n == 0 || refuse_while_staged()) return;
  page_size_ = n;
  offset_ = 0;
  reload_rows_with_filters();
}

void TableTab::toggle_filters() {
  show_filters_ = !show_filters_;
  // Opening an empty bar adds a first row, and add_filter_row() renders on its own, hence the
  // early return.
  if (show_filters_ && filters_.empty()) {
    add_filter_row(std::nullopt, 0, std::string());
    return;
  }
  render();
}

void TableTab::find() {
  if (sub_tab_ != SubTab::Data) {
    sub_tab_ = SubTab::Data;
    rebuild_sub_tabs();
  }
  // Only a row the key itself adds takes the focus; toggling the bar over
  // rows the person already has leaves the focus where they were working.
  const bool had_rows = !filters_.empty();
  // Find toggles, so pressing the key with the bar open closes it. The check below therefore looks
  // at show_filters_ again before moving the focus.
  toggle_filters();
  if (!had_rows && show_filters_ && !filters_.empty() && filters_.back().input) {
    QPointer<kit::TextInput> input = filters_.back().input;
    input->setFocus(Qt::ShortcutFocusReason);
  }
}

void TableTab::add_filter_row(std::optional<std::string> column, uint8_t op,
                              const std::string& value) {
  FilterRow row;
  if (column) {
    row.column = *column;
  } else if (grid_->outcome() && !grid_->outcome()->columns.empty()) {
    row.column = grid_->outcome()->columns[0].name;
  }
  row.op = op;
  row.enabled = true;
  row.input = new_value_input(value);
  filters_.push_back(std::move(row));
  show_filters_ = true;
  // Adds and draws the row but loads nothing. Callers that want the filter in force at once, such
  // as the FilterByValue event, start the load themselves.
  rebuild_filter_bar();
  render();
}

void TableTab::toggle_filter_enabled(size_t i) {
  if (i >= filters_.size() || refuse_while_staged()) return;
  filters_[i].enabled = !filters_[i].enabled;
  rebuild_filter_bar();
  offset_ = 0;
  // The total belonged to the old filter, so it is dropped, and the first page is loaded because
  // the old offset may lie past the end of the new result.
  total_rows_.reset();
  reload_rows_with_filters();
}

void TableTab::remove_filter_row(size_t i) {
  if (i >= filters_.size() || refuse_while_staged()) return;
  // The input must be released before erase() drops the pointer to it. It is deleted later, so a
  // click being handled can finish first.
  if (filters_[i].input) filters_[i].input->deleteLater();
  filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(i));
  rebuild_filter_bar();
  offset_ = 0;
  total_rows_.reset();
  reload_rows_with_filters();
}

void TableTab::apply_filters() { reset_page_and_reload(); }

void TableTab::reset_page_and_reload() {
  if (refuse_while_staged()) return;
  offset_ = 0;
  total_rows_.reset();
  // Runs behind Apply and the Return key in the value and WHERE inputs.
  reload_rows_with_filters();
}

void TableTab::set_filter_column(size_t i, std::string name) {
  if (i >= filters_.size()) return;
  filters_[i].column = std::move(name);
  // Just redraws the bar; the choice takes part in the next load. The menu that called this
  // belongs to the row being replaced, which rebuild_filter_bar() deletes later for that reason.
  rebuild_filter_bar();
  render();
}

void TableTab::set_filter_operator(size_t i, uint8_t op) {
  // 18 is the last operator, the same bound used where the operator table is read.
  if (i >= filters_.size() || op > 18) return;
  filters_[i].op = op;
  rebuild_filter_bar();
  render();
}

void TableTab::enable_editing() {
  allow_keyless_edit_ = true;
  // Repeats the decision on editing with the new permission, which hands the grid its edit form if
  // rows and schema are there.
  table_edit_notice();
  render();
}

void TableTab::insert_row() {
  if (sub_tab_ != SubTab::Data) {
    sub_tab_ = SubTab::Data;
    rebuild_sub_tabs();
    render();
  }
  // The tab switches to Data even when the grid can't be edited; the row is added just when it
  // can.
  if (!grid_->editable()) return;
  grid_->insert_row();
  grid_->setFocus(Qt::OtherFocusReason);
}

void TableTab::copy_ddl() {
  // Copies the loaded definition itself, not the editor's text.
  QApplication::clipboard()->setText(qs(ddl_));
  host_->notify("DDL copied");
}

void TableTab::go_back() {
  if (!has_opened_from()) return;
  view_api::TabEvent e;
  e.kind = view_api::TabEvent::Kind::CloseTab;
  // Names the tab this one was opened from, so whoever handles the closing knows where to return.
  e.view_ref = opened_from_;
  host_->post(std::move(e));
}

// ---------------------------------------------------------------------------
// Loading.

void TableTab::reload_rows_with_filters() {
  if (!core_) return;
  core::TablePageSpec page;
  // Disabled filters are passed along too, with their flag, and the value text is read from the
  // inputs at this moment. Positions above 18 are held to the last operator, as in the filter bar.
  for (const auto& f : filters_) {
    core::sql::FilterCondition c;
    c.column = f.column;
    c.value = f.input ? f.input->text().toStdString() : std::string();
    c.enabled = f.enabled;
    c.op = core::sql::kFilterOps[std::min<size_t>(f.op, 18)];
    page.filters.push_back(std::move(c));
  }
  page.where_text = where_input_->text().toStdString();
  page.sort = sort_;
  page.limit = page_size_;
  page.offset = offset_;
  // Remembered for start_row_count(), so a count started later uses the filter of this load.
  filter_where_ = core::table_filter_sql(page, core_->driver());
  // Replaces the run being polled; results of an earlier run are no longer looked at, so the
  // latest request wins.
  rows_run_ = session::spawn_table_page_load(core_, ref_, page);
  // Tells poll_rows() that the grid still shows the previous page, which stays visible until the
  // new one has columns.
  rows_attached_ = false;
  rows_timer_.start();
  host_->changed();
  render();
}

void TableTab::poll_rows() {
  if (!rows_run_) {
    rows_timer_.stop();
    return;
  }
  // Read before the outcome is fetched. Read afterwards, a run could deliver its page and finish
  // between the two steps; the timer would then stop with the page never attached.
  const bool done = rows_run_->is_done();
  if (!rows_attached_) {
    core::OutcomePtr o = core::last_outcome(*rows_run_);
    // A failed page keeps the rows shown, to correct the filter against.
    if (o && !o->columns.empty() && !core::outcome_error(*o)) {
      // The page is attached once per run and as soon as it has columns, which may be before the
      // run is done.
      rows_attached_ = true;
      grid_->attach_outcome(o);
      std::vector<grid::SortKey> keys;
      // Shows the sort in force in the grid's header, from the tab's own list.
      for (const auto& k : sort_) keys.push_back({k.column, k.ascending});
      grid_->set_sort_keys(std::move(keys));
      // If the schema is not there yet, apply_table_metadata() adds the links when it comes.
      if (schema_) apply_column_links();
      table_edit_notice();
      render();
    }
  }
  if (!done) return;
  rows_timer_.stop();
  // Waits for the end of the run, since a page still filling would look like a short one and give
  // too small a total.
  if (rows_attached_ && !core::first_outcome_error(*rows_run_)) note_total_from_page();
  if (const auto error = core::first_outcome_error(*rows_run_)) {
    // A table that isn't there yet (its designer is about to create it)
    // fails its page load: that is no news to tell.
    if (!metadata_known_) {
      // Whether the table exists is not known yet, so the error is kept. apply_table_metadata()
      // tells it, or drops it if the table turns out to be missing.
      held_rows_error_ = *error;
    } else if (!table_missing_) {
      host_->request_modal(ModalRequest::error("Couldn't load rows", *error));
    }
  }
  grid_->set_keep_scroll(false);
  host_->changed();
  render();
}

// A page shorter than the page size ended the table (under the filters in
// force), so the total is known without a count; a full page past a total
// known before means rows came since, and that total no longer holds.
void TableTab::note_total_from_page() {
  const uint64_t rows = rows_on_page();
  // At offset 600 with 120 rows at 300 a page the total is 720. An empty page past the start
  // proves nothing about where the table ends, so it sets no total; an empty first page means 0.
  if (rows < page_size_ && (rows > 0 || offset_ == 0)) {
    total_rows_ = offset_ + rows;
  } else if (total_rows_ && *total_rows_ < offset_ + rows) {
    total_rows_.reset();
  }
}

void TableTab::spawn_table_metadata_load(bool tell_reload) {
  auto task = core::db_runtime().spawn_blocking(
      [core = core_, db = database_, table = ref_,
       is_view = is_view_]() -> core::Expected<TableMetadata, std::string> {
        auto schema = session::load_table_columns_and_keys(*core, db, false);
        // The schema is the one part whose failure ends the load. Keys, indexes and the definition
        // are read one by one after it, and a failure there leaves the rest usable.
        if (!schema) return core::fail(schema.error().text);
        TableMetadata m;
        m.schema = *schema;
        if (!is_view) {
          if (auto keys = session::load_table_structure(*core, table)) m.key_columns = *keys;
          if (auto idx = session::load_table_indexes(*core, table)) m.indexes = *idx;
        }
        auto def = session::object_definition(
            *core, table, is_view ? session::ObjectKind::View : session::ObjectKind::Table);
        m.definition = def ? *def : "-- " + def.error().text;
        return m;
      });
  // The first load passes without a message, since there was no schema before it. Taken here,
  // before the task can replace schema_.
  const bool notify_reload = tell_reload && schema_ != nullptr;
  metadata_task_ = kit::deliver_to(this, task, [this, notify_reload](const auto& done) {
    if (done.error()) return;
    const auto& r = done.get();
    if (!r) {
      // Even a failed load settles the question, so later row errors are told directly instead of
      // being held for metadata that won't come.
      metadata_known_ = true;
      host_->request_modal(ModalRequest::error("Couldn't load table metadata", r.error()));
      if (held_rows_error_) {
        host_->request_modal(ModalRequest::error("Couldn't load rows", *held_rows_error_));
        held_rows_error_.reset();
        render();
      }
      return;
    }
    apply_table_metadata(*r);
    if (notify_reload) host_->notify("Reloaded " + table_);
  });
}

void TableTab::apply_table_metadata(const TableMetadata& m) {
  using core::ColumnKind;
  const auto* columns = m.schema->table_columns(table_);
  // A schema without the table's columns means it doesn't exist yet, as while it is being
  // designed. Views are left out of this rule.
  table_missing_ = !is_view_ && columns == nullptr;
  metadata_known_ = true;
  std::vector<std::vector<std::optional<std::string>>> rows;
  if (columns != nullptr) {
    for (const auto& c : *columns) {
      // The cells follow the order of the headings given to set_rows() below; change both
      // together.
      rows.push_back({c.name, c.column_type, std::string(c.nullable ? "YES" : "NO"), c.key,
                      c.default_, c.extra, c.collation, c.comment});
    }
  }
  columns_grid_->set_rows({{"name", ColumnKind::Text},
                           {"type", ColumnKind::Text},
                           {"nullable", ColumnKind::Text},
                           {"key", ColumnKind::Text},
                           {"default", ColumnKind::Text},
                           {"extra", ColumnKind::Text},
                           {"collation", ColumnKind::Text},
                           {"comment", ColumnKind::Text}},
                          rows);
  rows.clear();
  // The dialect decides the shape of the index list: eight columns with method and predicate, or
  // seven without a predicate. Each row built in the loop must match the headings chosen after it,
  // so both places test the same flag.
  const bool methods = core_ && core::dialect(core_->driver()).index_methods;
  for (const auto& idx : m.indexes) {
    std::string parts;
    for (const auto& p : idx.columns) parts += (parts.empty() ? "" : ", ") + p;
    // What the server has no figure or comment for is shown as absent.
    std::optional<std::string> keys =
        idx.has_cardinality ? std::optional(std::to_string(idx.cardinality)) : std::nullopt;
    std::optional<std::string> comment =
        idx.has_comment ? std::optional(idx.comment) : std::nullopt;
    std::string yes_no = idx.visible ? "YES" : "NO";
    if (methods) {
      // An index without a predicate gets an absent cell, not an empty text.
      rows.push_back({idx.name, parts, std::string(idx.unique ? "YES" : "NO"),
                      core::ascii_lower(idx.index_type),
                      idx.where.empty() ? std::nullopt : std::optional(idx.where), std::move(keys),
                      std::move(yes_no), std::move(comment)});
    } else {
      rows.push_back({idx.name, parts, std::string(idx.unique ? "YES" : "NO"), idx.index_type,
                      std::move(keys), std::move(yes_no), std::move(comment)});
    }
  }
  if (methods) {
    indexes_grid_->set_rows({{"name", ColumnKind::Text},
                             {"columns", ColumnKind::Text},
                             {"unique", ColumnKind::Text},
                             {"method", ColumnKind::Text},
                             {"predicate", ColumnKind::Text},
                             {"distinct keys", ColumnKind::Integer},
                             {"valid", ColumnKind::Text},
                             {"comment", ColumnKind::Text}},
                            rows);
  } else {
    indexes_grid_->set_rows({{"name", ColumnKind::Text},
                             {"columns", ColumnKind::Text},
                             {"unique", ColumnKind::Text},
                             {"type", ColumnKind::Text},
                             {"cardinality", ColumnKind::Integer},
                             {"visible", ColumnKind::Text},
                             {"comment", ColumnKind::Text}},
                            rows);
  }
  rows.clear();
  // Cleared and refilled along with the grid, so row n of the list and fk_rows_[n] stay the same
  // key; open_referenced_table() relies on that.
  fk_rows_.clear();
  erd::TableFkCursor cursor{&m.schema->foreign_keys, 0};
  while (auto row = erd::table_fk_row_next(cursor, table_, database_)) {
    rows.push_back(
        {row->cells[0], row->cells[1], row->cells[2], row->cells[3], row->cells[4], row->cells[5]});
    // The full record is copied, because the cells hold labels while following a key needs its
    // schema and table.
    fk_rows_.push_back(*row->key);
  }
  fk_grid_->set_placeholder("No foreign keys");
  fk_grid_->set_rows({{"name", ColumnKind::Text},
                      {"columns", ColumnKind::Text},
                      {"→ table", ColumnKind::Text},
                      {"→ columns", ColumnKind::Text},
                      {"on update", ColumnKind::Text},
                      {"on delete", ColumnKind::Text}},
                     rows);
  ddl_ = m.definition;
  ddl_editor_->setReadOnly(false);
  ddl_editor_->setText(qs(ddl_));
  ddl_editor_->setReadOnly(true);
  // Set before the two calls below: apply_column_links() returns without schema_, and
  // table_edit_notice() without both it and key_columns_.
  schema_ = m.schema;
  key_columns_ = m.key_columns;
  if (held_rows_error_) {
    if (!table_missing_)
      host_->request_modal(ModalRequest::error("Couldn't load rows", *held_rows_error_));
    // Dropped whether it was told or not, since loading() reports true for as long as it is set.
    held_rows_error_.reset();
  }
  // The counterpart of the check in poll_rows(): rows that came first get their links now.
  if (grid_->outcome()) apply_column_links();
  table_edit_notice();
  render();
}

void TableTab::apply_column_links() {
  if (!schema_ || !grid_->outcome()) return;
  // Holds one entry per result column, in the same order, with an empty entry where there is no
  // link, so positions match the grid's columns.
  std::vector<std::optional<grid::ColumnLink>> links;
  for (const auto& col : grid_->outcome()->columns) {
    std::optional<grid::ColumnLink> link;
    for (const auto& fk : schema_->foreign_keys) {
      // A link carries one column and one value, so keys over several columns are passed over. If
      // two keys start from the same column, the first one in the schema's list wins.
      if (fk.table != table_ || fk.columns.size() != 1 || fk.columns[0] != col.name ||
          fk.ref_columns.empty()) {
        continue;
      }
      const auto [db, t] = fk_target(fk, database_);
      link = grid::ColumnLink{db, t, fk.ref_columns[0]};
      break;
    }
    links.push_back(std::move(link));
  }
  grid_->set_column_links(std::move(links));
}

// ---------------------------------------------------------------------------
// Editing.

void TableTab::table_edit_notice() {
  // Called from both loads and from enable_editing(); it does nothing until rows, keys and schema
  // are all there, so the last one to arrive completes the step.
  if (!grid_->outcome() || !key_columns_ || !schema_ || !core_) return;
  const bool read_only = core_->settings().read_only;
  std::optional<std::string> notice;
  // The reasons are tried from the one the person can do least about to the one a click can lift.
  // None leaves the notice unset.
  if (read_only) {
    notice = "Read-only connection — editing is off";
  } else if (is_view_) {
    notice = table_ + " is a view — its rows can't be edited here";
  } else if (key_columns_->empty() && !allow_keyless_edit_) {
    notice =
        "This table has no primary or unique key — use \"Enable editing\" above to edit by "
        "matching every column";
  }
  grid_->set_read_only_reason(notice);
  grid_->set_source_table(std::make_pair(database_, table_));
  const bool allowed = !read_only && !is_view_ && (!key_columns_->empty() || allow_keyless_edit_);
  // The form is set on the change from locked to editable. On a later reload a grid that is still
  // editable keeps the form it has.
  if (allowed && !grid_->editable()) {
    const auto& result = grid_->outcome()->columns;
    std::vector<std::string> names;
    for (const auto& c : result) names.push_back(c.name);
    const auto* catalog = schema_->table_columns(table_);
    std::vector<grid::ColumnEditor> meta;
    for (const auto& c : result) {
      const session::ColumnInfo* found = nullptr;
      // The catalog knows more about a column than the result does, such as its default and
      // whether it may be null, so it is asked first. A result column without a match falls back
      // to its result type.
      if (catalog != nullptr) {
        for (const auto& k : *catalog) {
          if (k.name == c.name) {
            found = &k;
            break;
          }
        }
      }
      if (found != nullptr) {
        meta.push_back(grid::value_kind_for_type({found->name, found->column_type, found->data_type,
                                                  found->key, found->extra, found->default_,
                                                  found->nullable}));
      } else {
        meta.push_back(grid::editor_kind_for_type(c));
      }
    }
    // The editors are in result order, and the key positions point into that same list of names.
    grid_->set_edit_form(std::move(meta), key_positions(*key_columns_, names));
  } else if (!allowed && grid_->editable()) {
    grid_->set_editable(false);
  }
  if (dev_edit_pending_ && grid_->editable()) {
    // Cleared before the edit is applied, so a further pass through here can't apply it twice.
    dev_edit_pending_ = false;
    grid_->apply_dev_edit(false);
    if (dev_commit_pending_) {
      dev_commit_pending_ = false;
      request_commit();
    }
  }
  render();
}

void TableTab::preview_staged_sql() {
  if (!grid_->outcome() || !grid_->editable() || !core_) return;
  const auto changes = grid_->pending_row_changes();
  // Uses the same builder and the same pending changes as the confirmation in request_commit(), so
  // both show the same statements.
  host_->request_modal(ModalRequest::text_view(
      "Preview SQL", core::sql::row_changes_sql(core_->driver(), ref_, changes), false));
}

void TableTab::discard_edits() {
  // Drops the staged changes and loads nothing; the page's own rows were not altered.
  grid_->clear_edits();
  host_->changed();
  render();
}

void TableTab::request_commit() {
  // Asks for confirmation where one is needed; the writing itself is in commit_staged_edits(). A
  // commit under way makes this return, so a repeated key press has no effect.
  if (!grid_->outcome() || !grid_->editable() || committing_ || !core_) return;
  auto changes = grid_->pending_row_changes();
  uint64_t updates = 0, inserts = 0, deletes = 0;
  for (const auto& c : changes) {
    switch (c.kind) {
      case core::sql::RowChange::Kind::Update:
        ++updates;
        break;
      case core::sql::RowChange::Kind::Insert:
        ++inserts;
        break;
      case core::sql::RowChange::Kind::Delete:
        ++deletes;
        break;
    }
  }
  if (updates + inserts + deletes == 0) return;
  const auto settings = core_->settings();
  const bool production = settings.environment == core::Environment::Production;
  const auto text =
      core::sql::confirm_write_text(updates, inserts, deletes, settings.safe_mode, production);
  // No text means that, for these counts and settings, no question is needed, and the commit
  // starts at once.
  if (!text) {
    commit_staged_edits();
    return;
  }
  // The dialog can stay open longer than the tab, so its callback checks that the tab is still
  // there.
  QPointer<TableTab> self(this);
  ModalRequest r = ModalRequest::confirm(
      *text, core::sql::row_changes_sql(core_->driver(), ref_, changes),
      production ? "Commit on Production" : "Commit",
      [self] {
        if (self) self->commit_staged_edits();
      },
      production || deletes > 0);
  host_->request_modal(std::move(r));
}

void TableTab::commit_staged_edits() {
  // Checked again because time may have passed in the dialog: the grid may have been locked or
  // another commit started. The changes are also collected afresh.
  if (!grid_->outcome() || !grid_->editable() || committing_ || !core_) return;
  auto changes = grid_->pending_row_changes();
  if (changes.empty()) return;
  committing_ = true;
  // Taken before the task starts and kept with the callback; it decides how a failure is worded,
  // as rolled back or as partly applied.
  const bool transactional =
      session::engine_has_transactions(summary_ ? summary_->engine : std::string());
  auto task =
      core::db_runtime().spawn_blocking([core = core_, table = ref_, changes = std::move(changes)] {
        return session::apply_changes_in_transaction(*core, table, changes);
      });
  commit_task_ = kit::deliver_to(this, task, [this, transactional](const auto& done) {
    // Cleared on each outcome, or a failed commit would lock out the next attempt.
    committing_ = false;
    if (done.error()) {
      host_->request_modal(ModalRequest::error("Commit failed", done.error_message()));
    } else if (const auto& r = done.get(); !r) {
      // The edits stay staged, to be corrected or discarded.
      host_->request_modal(ModalRequest::error(commit_failed_title(transactional), r.error().text));
    } else {
      // The edits go first, then the reload shows what the server stored. It calls
      // reload_rows_with_filters() directly, without the check for staged changes.
      grid_->clear_edits();
      host_->notify("Committed · " + std::to_string(*r) + " " +
                    std::string(core::count_noun(*r, "row", "rows")) + " affected");
      reload_rows_with_filters();
    }
    host_->changed();
    render();
  });
  render();
}

// ---------------------------------------------------------------------------
// Grid events.

void TableTab::on_table_grid_event(const grid::GridEvent& e) {
  using K = grid::GridEvent::Kind;
  switch (e.kind) {
    case K::CursorChanged:
      host_->inspector_changed();
      break;
    case K::SortRequested: {
      // Refused before sort_ is touched, so the tab's sort still matches the rows.
      if (refuse_while_staged()) return;
      sort_.clear();
      for (const auto& k : e.sort_keys) sort_.push_back({k.column, k.ascending});
      // A new order puts other rows on each page, so it starts from the first one. The total is
      // kept, since sorting doesn't change the number of rows.
      offset_ = 0;
      reload_rows_with_filters();
      break;
    }
    case K::FollowLink: {
      if (!e.link) return;
      view_api::TableFilter f;
      f.column = e.link->column;
      f.value = e.value.value_or("");
      f.op = 0;
      // An empty schema in the link means the tab's own database. The tab's id goes along as the
      // place the new tab was opened from.
      host_->open_table(e.link->schema.empty() ? database_ : e.link->schema, e.link->table, f, id_);
      break;
    }
    case K::ShowReferencingRows: {
      if (!schema_) return;
      std::vector<std::pair<std::string, std::string>> found;
      for (const auto& fk : schema_->foreign_keys) {
        // Looks for keys in the loaded schema that point at this table, so references from other
        // databases are not found here.
        if (fk.ref_table != table_ || fk.ref_schema != schema_->database) continue;
        if (fk.ref_columns.size() != 1 || fk.ref_columns[0] != e.column || fk.columns.empty()) {
          continue;
        }
        found.emplace_back(fk.table, fk.columns[0]);
      }
      if (found.empty()) {
        host_->notify("No foreign keys reference " + table_ + "." + e.column);
        return;
      }
      // Opens at most four tabs: with six referencing keys, the first four in the schema's order
      // are used.
      for (size_t i = 0; i < found.size() && i < 4; ++i) {
        view_api::TableFilter f;
        f.column = found[i].second;
        f.value = e.value.value_or("");
        host_->open_table(database_, found[i].first, f, id_);
      }
      break;
    }
    case K::FilterByValue: {
      if (refuse_while_staged()) return;
      const uint8_t op = filter_op_of(e.op);
      // The row is added before the load below, which reads its conditions from filters_ and the
      // inputs.
      add_filter_row(e.column, op, e.value.value_or(""));
      offset_ = 0;
      total_rows_.reset();
      reload_rows_with_filters();
      break;
    }
    case K::EditsChanged:
      host_->changed();
      render();
      break;
    case K::ViewValue: {
      ModalRequest r = ModalRequest::text_view(e.column, e.value.value_or(""), true);
      // Starts from the plain text request and changes its kind, so the title and the value are
      // kept.
      r.kind = view_api::ModalKind::ValueViewer;
      host_->request_modal(std::move(r));
      break;
    }
    case K::Notice:
      host_->notify(e.text);
      break;
    case K::OpenExportDialog: {
      ModalRequest r;
      r.kind = view_api::ModalKind::ExportAll;
      r.export_source = e.export_source;
      // A width the grid doesn't give falls back to 560.
      r.width = static_cast<float>(e.width > 0 ? e.width : 560);
      host_->request_modal(std::move(r));
      break;
    }
    case K::OpenQuery:
      host_->open_query(e.text);
      break;
    // Activating a data row has no action here; the foreign key grid has its own handler in
    // build().
    case K::RowActivated:
      break;
  }
}

void TableTab::open_referenced_table(uint64_t row) {
  // The key's own record says where it leads; its "→ table" cell is only
  // its label.
  if (row >= fk_rows_.size()) return;
  const auto [db, t] = fk_target(fk_rows_[row], database_);
  // Passes no filter, so the referenced table opens whole, unlike following a link from a data
  // cell.
  host_->open_table(db, t, std::nullopt);
}

void TableTab::structure_applied() {
  // The designer reports each applied change, but just the one that creates a missing table needs
  // a first load here.
  if (!table_missing_ || !core_) return;
  // The designer's CREATE has committed: the table's rows and what is known
  // of it can be read now.
  table_missing_ = false;
  auto task = core::db_runtime().spawn_blocking([core = core_, db = database_] {
    return session::load_table_columns_and_keys(*core, db, true);
  });
  schema_task_ =
      kit::deliver_to(this, task, [this](const auto&) { spawn_table_metadata_load(false); });
  reload_rows_with_filters();
}

void TableTab::show_structure_designer() {
  // One designer per tab, kept across view changes so that its state is not lost. Without a
  // session none is made.
  if (designer_ != nullptr || !session_) return;
  designer::DesignerSetup setup{session_,
                                core_->current_config(),
                                core_->server_version,
                                database_,
                                table_,
                                dev_designer_,
                                [host = host_, db = database_, self = QPointer<TableTab>(this)] {
                                  // The host is told even if the tab has been closed meanwhile;
                                  // the guarded pointer covers just the step that needs the tab.
                                  host->schema_changed(db);
                                  if (self) self->structure_applied();
                                }};
  designer_ = new designer::Designer(std::move(setup), structure_page_);
  structure_page_->layout()->addWidget(designer_);
}

}  // namespace quarn::table
