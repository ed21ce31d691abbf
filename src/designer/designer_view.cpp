// The designer's frame: the faces, the header bar, the issues list, the
// status line, the SQL preview and the confirmation; the tabs are built in
// designer_columns.cpp, designer_keys.cpp and designer_options.cpp.
// Structural edits rebuild the active tab; a keystroke only refreshes what
// follows it (counts, issues, markers, the preview), so typing stays cheap
// on wide tables.
#include <QClipboard>
#include <QScrollBar>
#include <QStackedLayout>
#include <map>
#include <tuple>

#include "core/dialect.h"
#include "src/designer/designer_widgets.h"
#include "src/kit/editor.h"
#include "src/kit/menu.h"

namespace quarn::designer {

using Kind = DesignerStatus::Kind;

// Wraps a control in a FieldCell tied to one field of one element. The marker is set here from the
// current issues_, because refresh_markers() returns early while the issues stay the same and
// would not reach a cell made since. The cell is then entered in cells_ under its id, where
// refresh_markers() finds it; a second cell with the same id takes the first one's place there.
FieldCell* Designer::cell(const QString& id, QWidget* control, ddl::IssueTarget target,
                          ddl::IssueField field) {
  auto* c = new FieldCell(id, control, target, field);
  c->set_issue(field_issue(issues_, target, field));
  cells_[id] = c;
  return c;
}

// The button shows the current value, or the placeholder when that is empty. Its menu is made by a
// callback that works on copies of the options, labels and current value, so the caller's vectors
// and maps may be gone by then. The tick therefore shows the value as it was when the button was
// built.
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
      // A name from labels comes first, then empty_label for an empty option, then the option's
      // own text.
      e.label = named != labels.end()                   ? named->second
                : o.isEmpty() && !empty_label.isEmpty() ? empty_label
                                                        : o;
      // The current value may be given either as the option or as its label: with an option "a"
      // labelled "Alpha", both "a" and "Alpha" tick the entry.
      e.checked = o == current || (named != labels.end() && named->second == current);
      e.on_trigger = [choose, o, self] {
        // The callers' callbacks hold a plain pointer to the designer, so the guarded one is
        // tested before choose runs. What is passed on is the option itself, not the label shown
        // for it.
        if (self) choose(o.toStdString());
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  return d;
}

// The colours and the checked_box property are set from the checked argument when the box is
// built. A click merely runs the callback, which is expected to change the table; a box that is
// not enabled gets no connection at all.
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
  // The faces are picked by index in render() and refresh(): 0 is loading, 1 is failure and 2 is
  // the working view. The order of the addWidget calls on faces_ must stay in step with those
  // numbers.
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

  // From top to bottom: header, active tab, issues, status line and preview. The tab's area alone
  // has a stretch, so it takes the height the others leave. These containers last as long as the
  // view; render() and the refresh methods replace what is inside them.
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
  // The text is asked for at the moment of the click, so the copy doesn't depend on what the
  // editor last showed.
  connect(copy, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(qs(preview_text())); });
  phl->addWidget(copy);
  pv->addWidget(ph);
  faces_->addWidget(working_);
  wv->addWidget(preview_);
  // The backdrop is a child of working_ but is in no layout, so that it can cover everything else.
  // Its size is therefore set by hand, when it opens and in resizeEvent().
  confirm_ = new ShadeLayer(working_);
  confirm_->setObjectName("d-confirm-backdrop");
  confirm_->hide();
  // The editor and the count label live through render(), which would leave them in the old
  // colours, so they are given the new ones here first. Everything else is coloured again by
  // render().
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    if (sql_editor_) sql_editor_->apply_theme();
    static_cast<CountLabel*>(preview_count_)->color = tok(PaletteToken::TextDim);
    render();
  });
}

// Builds the active tab again from edited_ and then calls refresh() for the parts around it. It
// does nothing before the frame exists or while holding_render_ is set.
void Designer::render() {
  if (faces_ == nullptr || holding_render_) return;
  // The loading face is for a view with nothing to show yet. With columns already present, a
  // reload leaves the working view up.
  if (loading_ && edited_.columns.empty()) {
    faces_->setCurrentIndex(0);
    return;
  }
  // In the same way a failed load takes over the view just when there are no columns; otherwise
  // the table stays in sight.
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
  // This comes before the old tab is disposed of: inputs still inside it would be deleted along
  // with it. The cell and row maps are emptied before the build, which fills them again.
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
  key_issues_ = nullptr;
  // Minus one means there is nothing to restore. A position of 0 becomes minus one too, as a new
  // scroll area starts at the top.
  pending_scroll_ = kept_scroll > 0 ? kept_scroll : -1;
  // Deletion waits for the event loop because render() can run from a signal of a widget inside
  // this very tab, such as a dropdown. Hiding it at once keeps the old and the new tab from
  // sharing the space meanwhile.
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
  // A tab that asks for more keeps its own minimum: 0 becomes 780, while 900 stays 900.
  tab_widget_->setMinimumWidth(std::max(kNarrowestTab, tab_widget_->minimumWidth()));
  auto* wide = new QScrollArea;
  wide->setObjectName("d-tab-scroll");
  wide->setFrameShape(QFrame::NoFrame);
  // The tab grows with the viewport but not below its minimum width, and that is when the
  // horizontal bar appears.
  wide->setWidgetResizable(true);
  wide->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  wide->setStyleSheet("QScrollArea#d-tab-scroll { background: transparent; }");
  // The scroll area now owns the tab. tab_widget_ is pointed at the outer area so that the next
  // render() disposes of both together.
  wide->setWidget(tab_widget_);
  tab_widget_ = wide;
  content_layout_->addWidget(tab_widget_);
  // Done after the build, so that inputs created by it are styled as well.
  for (auto& [key, input] : inputs_) {
    if (input) style_input(input);
  }
  // The refresh methods skip their work when these strings match what they would show, and colours
  // are not part of the strings. Emptying them forces each part to be built again, which a new
  // theme needs.
  header_shown_.clear();
  issues_shown_.clear();
  status_shown_.clear();
  refresh();
}

// The view's sheet gives the inputs their text colour, from which Qt
// derives a placeholder too faint to read ("fsp 0–6", "M"): they get one
// of their own, again with each theme.
void Designer::style_input(QLineEdit* input) {
  QPalette palette = input->palette();
  const QColor want = tok(PaletteToken::TextMuted);
  // Setting a palette makes the widget handle a change and repaint, so an input that already has
  // the colour is left alone.
  if (palette.color(QPalette::PlaceholderText) == want) return;
  palette.setColor(QPalette::PlaceholderText, want);
  input->setPalette(palette);
}

// The cached inputs outlive the widgets that held them.
void Designer::take_back_inputs() {
  for (auto& [key, input] : inputs_) {
    // The new table's name input is skipped: it lives in the header, which render() doesn't throw
    // away, and moving it would take the focus from someone typing. The others wait hidden under
    // the designer until a tab places and shows them again.
    if (input && input->parent() != nullptr && input != name_cell_input_) {
      input->hide();
      input->setParent(this);
    }
  }
}

// The light path for keystrokes: it updates what depends on the table without building the tab
// again. render() ends with it, so both paths leave the same result.
void Designer::refresh() {
  if (holding_render_) return;
  if (faces_ == nullptr || faces_->currentIndex() != 2) {
    // The working view isn't up. If neither the loading nor the failure case of render() applies
    // any longer, render() switches to it and calls back here with face 2 current, so the two
    // don't call each other endlessly. Otherwise the face in sight is the right one and there is
    // nothing to refresh.
    if (faces_ != nullptr && !(loading_ && edited_.columns.empty()) &&
        !(!loading_ && edited_.columns.empty() && load_error_)) {
      render();
    }
    return;
  }
  // The header goes first because it puts the new table's name cell back into cells_, which
  // render() has emptied, before the markers are handed out.
  refresh_header();
  refresh_markers();
  refresh_details_issues();
  refresh_key_rows();
  refresh_issues();
  refresh_status();
  refresh_preview();
  refresh_confirm();
}

void Designer::refresh_header() {
  // The two halves are created once: new_box_ for the name of a new table and header_dyn_ for the
  // bar that is replaced as needed.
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
    // Setting a style sheet makes Qt style the header and its children again, so it is set just
    // when the text differs.
    if (header_->styleSheet() != header_style) header_->setStyleSheet(header_style);
  }
  // The new table's name field stays while it is typed into.
  new_box_->setVisible(!loaded_);
  if (!loaded_) {
    QLineEdit* name = field_input(FieldKey::table(FK::TableName), "table name");
    // The cell is built the first time and again when field_input() hands out a different input.
    // On other calls it is left in place, which keeps the cursor where it is.
    if (name_cell_ == nullptr || name_cell_input_ != name) {
      if (name_cell_) name_cell_->deleteLater();
      auto* nl = new_box_->layout();
      // Deleting a layout item doesn't delete its widget, so the widget is disposed of separately.
      // The old name cell is passed over because its deletion was requested just above.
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
    // Entered on every call, not just when the cell is built, since each render() empties the map
    // while this cell lives on.
    cells_["tbl-name"] = name_cell_.data();
  }
  const size_t errors = ddl::error_count(issues_);
  const size_t warnings = issues_.size() - errors;
  const bool blocked = read_only() || errors > 0;
  // Affects how Apply looks, not whether it can be pressed; update_header_bar() decides that
  // separately.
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
  // Follows the build because that creates the buttons and clears header_counts_, which makes this
  // call fill the new bar.
  update_header_bar(errors, warnings, dimmed);
  // While the question is open the whole header is off, so neither tabs nor buttons can change
  // what is being confirmed. While the statements run, the name alone is locked here; the tab's
  // own content is locked in refresh_confirm().
  header_->setEnabled(status_.kind != Kind::Confirm);
  new_box_->setEnabled(status_.kind != Kind::Applying);
}

void Designer::build_header_bar() {
  // The pills are deleted at once so that their guarded pointers become null. With a deferred
  // deletion update_header_bar() would still find the old pills and change their text instead of
  // placing new ones.
  delete errors_pill_.data();
  delete warnings_pill_.data();
  // A widget holds one layout, so the old one has to go before a new one is set. Deleting it
  // leaves the widgets behind; they are hidden and deleted later, because the click that led here
  // may come from one of them.
  delete header_dyn_->layout();
  for (QObject* o : header_dyn_->children()) {
    if (auto* w = qobject_cast<QWidget*>(o)) {
      w->hide();
      w->deleteLater();
    }
  }
  // The add button gives way (clipped, never overlapping) when the bar is
  // narrower than its content; the tabs, the counts and buttons stay.
  auto* bar = row_layout(header_dyn_, 8, 0, 8, 0, 6);
  auto* left_area = new QScrollArea;
  left_area->setFrameShape(QFrame::NoFrame);
  left_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  left_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An ignored width hint lets the area shrink below the size of its content, down to the minimum
  // set further on.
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
    // The active tab's look is fixed at build time. That works because tab_ is part of the
    // header_shown_ string, so changing tabs builds the bar again.
    const bool on = tab_ == t.tab;
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; "
                             "border-radius: 5px; padding: 0 10px; }")
                         .arg(css(on ? PaletteToken::Text : PaletteToken::TextMuted),
                              on ? css(PaletteToken::BgActive) : QString("transparent")));
    const DesignerTab target = t.tab;
    connect(b, &QPushButton::clicked, this, [this, target] { set_tab(target); });
    sh->addWidget(b);
  }
  // Holds the tab strip at its full width, so that a narrow bar can't squeeze the titles.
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
    // The menu can outlive the designer, so both its callback and its entries hold a guarded
    // pointer and test it before adding an index.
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
  // The tab titles stay whole: only the add button beside them gives way.
  left_area->setMinimumWidth(seg->minimumWidth());
  left_area->setFixedHeight(40);
  // Fixing the content at its natural width makes the area cut it off on the right instead of
  // squeezing it. Since the add button comes last, it is the part that disappears.
  left->setFixedSize(left->sizeHint().width(), 40);
  bar->addWidget(left_area, 1);
  // From here on widgets are added to the outer bar, not to the clipped area.
  h = bar;
  header_bar_ = bar;
  // The new bar has no pills and its buttons are in their initial state, so the remembered counts
  // no longer describe it.
  header_counts_.clear();
  if (read_only()) {
    auto* p = pill("Read-only connection", PaletteToken::TextDim);
    p->setObjectName("d-readonly");
    h->addWidget(p);
    header_anchor_ = p;
  }
  auto* server = text(qs(ddl::server_label(choices_.flavor)), 11, PaletteToken::TextDim);
  server->setObjectName("d-server");
  // The anchor is the widget the pills are placed in front of: the read-only pill when there is
  // one, otherwise the server's name.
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
  // Discard and Apply are remembered so that keystrokes can change their look and state without
  // building the bar again.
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
  // Two errors and one warning, dimmed and with statements staged, give "2,1,10". Being read-only
  // also matters below but isn't in the string: it is part of header_shown_, and a change there
  // builds the bar again and clears this string.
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
  // The warnings are placed first because the error pill goes in front of the warning pill when
  // there is one. From left to right the bar reads errors, warnings, anchor, whichever of them
  // appears first.
  place_pill(warnings_pill_, warnings, "d-warnings", "warning", PaletteToken::Warning,
             after_warnings);
  place_pill(errors_pill_, errors, "d-errors", "error", PaletteToken::Danger,
             warnings_pill_ ? static_cast<QWidget*>(warnings_pill_.data()) : after_warnings);
  static_cast<DimButton*>(discard_button_.data())->set_dimmed(statements_.empty());
  // With nothing staged and nothing at issue neither has anything to act
  // on; a press on Apply while read-only or in error still says why.
  const bool idle = statements_.empty() && errors == 0 && warnings == 0;
  discard_button_->setEnabled(!idle);
  // Read-only keeps Apply enabled even when idle, since a disabled button couldn't respond to the
  // press.
  apply_button_->setEnabled(!idle || read_only());
  QColor faint = tok(PaletteToken::Accent);
  faint.setAlphaF(0.45f);
  static_cast<FillButton*>(apply_button_.data())
      ->set_look(dimmed ? QColor(255, 255, 255, 115) : QColor(Qt::white),
                 dimmed ? faint : kit::fill_under(tok(PaletteToken::Accent), Qt::white));
  apply_button_->setProperty("dimmed", dimmed);
  // The first reason that applies is the one shown: a read-only connection with errors speaks of
  // the connection, as fixing the errors would not help there.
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
    // One field can have several issues but shows one. The first is kept unless it is a warning
    // and an error follows: warning then error gives the error, and of two errors the first stays.
    // The pointers lead into issues_, which doesn't change while this map lives.
    auto [it, fresh] = by_field.emplace(key, &i);
    if (!fresh && it->second->warning && !i.warning) it->second = &i;
  }
  for (auto& [id, c] : cells_) {
    if (!c) continue;
    auto it =
        by_field.find(std::make_tuple(int(c->target_.kind), c->target_.element_id, int(c->field_)));
    // A field without an entry is given null, which takes away the marker of an issue that has
    // since been solved.
    c->set_issue(it == by_field.end() ? nullptr : it->second);
  }
}

// The label an issue is listed under.
QString Designer::issue_label(const ddl::DdlIssue& issue) const {
  using TK = ddl::IssueTarget::Kind;
  // Elements are looked up by id in edited_, so a renamed column is listed under its present name.
  // An element that is no longer in the table yields an empty label.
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
    // Issues of the element selected in the visible tab are left out of this list. The header's
    // pills still count them, so the list can be shorter than the counts suggest.
    const bool open_row = (tab_ == DesignerTab::Columns && i.target.kind == TK::Column &&
                           selected_column_ == i.target.element_id) ||
                          (tab_ == DesignerTab::Indexes && i.target.kind == TK::Index &&
                           selected_index_ == i.target.element_id) ||
                          (tab_ == DesignerTab::ForeignKeys && i.target.kind == TK::ForeignKey &&
                           selected_fk_ == i.target.element_id);
    if (!open_row) listed.push_back(&i);
  }
  // Errors come before warnings, and within each group the order of issues_ is kept: warning A,
  // error B, warning C, error D becomes B, D, A, C. With four places in the list, warnings are the
  // first to be left out.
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
  // The rows are deleted later, not here: a click on a row calls render(), which comes back to
  // this loop while that row is still handling its click.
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
    // Each row is a button with the icon and texts laid out inside it, so a click on the row leads
    // to the issue.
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
    // The target is copied because listed points into issues_, which can change before the row is
    // clicked.
    const ddl::IssueTarget target = issue.target;
    connect(row, &QPushButton::clicked, this, [this, target] {
      using TK = ddl::IssueTarget::Kind;
      // The tab and the selection are set together, then one render() shows both. A column also
      // asks to be revealed, as it may lie outside the visible part of a long list; a table issue
      // has no element to select and just opens the options.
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
  // Seven listed issues end with "3 more issues", five with "1 more issue".
  if (listed.size() > 4) {
    v->addWidget(text(QString("%1 more %2")
                          .arg(listed.size() - 4)
                          .arg(listed.size() - 4 == 1 ? "issue" : "issues"),
                      11, PaletteToken::TextDim));
  }
}

void Designer::refresh_status() {
  // Kind and text together decide what the line shows; when both are as before, the line and any
  // text selected in it are left alone.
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
  // Confirm isn't among these because its text appears in the dialog. Any other kind hides the
  // line.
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
  // While the statements run a fixed text is shown and status_.text is not used. The text can be
  // selected with the mouse, so an error message can be copied.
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
  // A hidden preview costs nothing on a keystroke. preview_dirty_ isn't cleared on this path, so
  // the text catches up when the preview is opened.
  if (!show_sql_) return;
  preview_->setAttribute(Qt::WA_StyledBackground);
  // A style sheet set again polishes the editor again: only a new theme sets it.
  const QString look = QString("#d-preview { background: %1; border-top: 1px solid %2; }")
                           .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border));
  if (preview_->styleSheet() != look) preview_->setStyleSheet(look);
  const size_t n = statements_.size();
  // One statement reads "1 statement", three read "3 statements".
  preview_count_->setText(n == 0 ? QString("no changes")
                                 : QString("%1 statement%2").arg(n).arg(n == 1 ? "" : "s"));
  // The editor is created the first time the preview is shown and is then kept, so a designer
  // whose preview stays closed doesn't pay for one.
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
    // A changed table can still give the same SQL. Leaving the editor alone then keeps its scroll
    // position and selection.
    if (create || preview_shown_ != t) {
      preview_shown_ = t;
      // Read-only is lifted just for the replacement and set again straight after, so the preview
      // can't be typed into.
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
  // Leaving the question empties the backdrop. The layout is deleted with it because the next
  // question sets a new one, built for its own statements.
  if (!on) {
    if (confirm_->isVisible()) {
      delete confirm_->layout();
      // The children are deleted later because this can run from a click on Cancel or on the run
      // button, which are among them.
      for (QObject* o : confirm_->children()) {
        if (auto* w = qobject_cast<QWidget*>(o)) w->deleteLater();
      }
      confirm_->hide();
    }
    return;
  }
  // The dialog is built once per question. Refreshes that come while it is open must not replace
  // it, or the focus would be lost.
  if (confirm_->isVisible()) return;
  // Red is used when the status text contains DROP, in capitals, or when the connection is a
  // production one. On production even adding a column is shown as dangerous.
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
  // What the apply does when a statement fails.
  const char* undo = core::dialect(connection_.driver).ddl_in_transaction
                         ? ". The statements run in one transaction and are rolled back together "
                           "if one fails."
                         : ". DDL commits immediately and can't be rolled back.";
  auto* warn = text(qs(status_.text) + undo, 12.5, PaletteToken::TextMuted);
  warn->setObjectName("d-confirm-warning");
  warn->setWordWrap(true);
  v->addWidget(warn);
  // Shows confirm_statements_, not the statements_ that the preview is made from.
  auto* sql = new QLabel(qs(ddl::preview_sql_text(confirm_statements_)));
  // By default QLabel guesses whether its text is rich text. SQL may hold angle brackets in
  // defaults or comments, and plain text shows them as written.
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
  // The equal stretches above and below keep the dialog in the middle of the backdrop.
  outer->addStretch(1);
  outer->addWidget(dialog, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  // The backdrop is raised so that it lies over its siblings in the working view. Focus comes
  // last, once the button is visible, and lets the keyboard answer the question directly.
  confirm_->show();
  confirm_->raise();
  run->setFocus();
}

// No layout resizes the backdrop, so an open question would otherwise keep covering the old area
// and let clicks through beside it. A hidden one is left alone, as it gets its size on opening.
void Designer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (confirm_ != nullptr && confirm_->isVisible()) confirm_->setGeometry(working_->rect());
}

// Colours one column's row by comparing the column with its loaded form, without building the row
// again. Columns without a row at present, or no longer in the table, are ignored.
void Designer::refresh_row_state(uint32_t column_id) {
  auto it = column_rows_.find(column_id);
  if (it == column_rows_.end() || !it->second) return;
  const ddl::ColumnDef* c = ddl::find_column(edited_, column_id);
  if (c == nullptr) return;
  const ddl::ColumnDef* was = nullptr;
  // The loaded form is found by the name the column was loaded with, not its present one. A column
  // loaded as "qty" and renamed "amount" is still matched with "qty" and counts as modified. A
  // column without a loaded name has no match, nor has any column of a new table, so those count
  // as inserted.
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
  // Selection replaces the background but not the border, so a selected row still shows by its
  // edge whether it is new or changed.
  if (selected) bg = tok(PaletteToken::Selection);
  if (auto* row = dynamic_cast<RowButton*>(it->second.data())) {
    // A transparent border stands for an unchanged column, which gets the ordinary border colour.
    row->set_colors(tok(PaletteToken::BgApp), bg, border,
                    border == Qt::transparent ? tok(PaletteToken::Border) : border);
  }
}

}  // namespace quarn::designer
