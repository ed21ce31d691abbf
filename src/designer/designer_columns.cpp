// The columns tab: a row per column, built only while in sight, the open
// row's details panel and the dropped columns.
#include <QScrollBar>

#include "src/designer/designer_widgets.h"
#include "src/kit/menu.h"

namespace quarn::designer {

// Lays the edited table's columns out as a vertical stack of slots with known heights, and builds
// widgets just for the slots near the viewport. build_columns_tab fills the slot list, and
// place_column_slots creates, positions and discards the widgets as the view scrolls or changes
// size. The other builders fill one row, cell or panel from a column definition, and their
// controls hand changes to the designer by column id or name. Text inputs belong to the designer
// and are lent to a row, so they are taken out before a row is deleted. When the open panel's
// issues change, refresh_details_issues measures it again and restacks what lies below.
QWidget* Designer::build_columns_tab() {
  auto* tab = new QWidget;
  auto* v = col_layout(tab, 0, 0, 0, 0, 0);
  // Unsigned numbers and AUTO_INCREMENT are the MySQL family's; the others
  // count up with an identity column.
  const bool mysql = mysql_family(choices_.flavor);
  // The fixed headers run a little wider than their cells: Name is 170 over a cell of 166, Type
  // 128 over 124, AI 26 over 24. A cell width changed in the row builders has to be changed here
  // and in the sum below as well.
  std::vector<std::pair<const char*, int>> head = {
      {"", 20}, {"Name", 170}, {"Type", 128}, {"Length / values", 118}};
  if (mysql) head.push_back({"Unsig.", 40});
  head.push_back({"Null", 32});
  head.push_back(mysql ? std::pair<const char*, int>{"AI", 26}
                       : std::pair<const char*, int>{"Identity", kIdentityCell + 2});
  head.insert(head.end(),
              {{"Default", -(kDefaultCellMost + 2)}, {"Comment", 0}, {"", kActionsCell}});
  v->addWidget(grid_header(head));
  // The least a row takes: its fixed cells, the default's and the comment's
  // least, the gaps and the margins. The tab scrolls sideways below it.
  int least = 10 + 20 + 166 + 124 + 114 + 32 + (mysql ? 40 + 24 : kIdentityCell) +
              kDefaultCellLeast + kCommentLeast + kActionsCell + 10;
  // The row's layout puts 6 px between neighbours. A MySQL row has ten items and so nine gaps, 54
  // px; the others have no unsigned box and so eight gaps, 48 px.
  least += 6 * (mysql ? 9 : 8);
  tab->setMinimumWidth(least);
  auto* body = new QWidget;
  columns_body_ = body;
  // The old slots go before dropped_shown_ is cleared, because their dropped pointers refer to its
  // elements.
  column_slots_.clear();
  dropped_shown_.clear();
  for (const ddl::ColumnDef& c : edited_.columns) {
    // The 36 has to match the fixed height build_column_row sets, as the 32 further down has to
    // match build_dropped_row: slots are stacked from these numbers before any row exists to be
    // measured.
    column_slots_.push_back({ColumnSlot::Kind::Row, c.id, nullptr, 0, 36, {}});
    if (selected_column_ == c.id) {
      // The one open panel is built at once: its height places the rows below.
      QWidget* details = build_column_details(c);
      details->setParent(body);
      // Fonts and style sheets are applied first, after the panel has its parent, so that the size
      // hint taken next is measured with them.
      details->ensurePolished();
      // The slot receives its finished widget here. place_column_slots builds rows and dropped
      // rows on demand but has no branch for a details panel, so it relies on this one staying
      // alive.
      column_slots_.push_back(
          {ColumnSlot::Kind::Details, c.id, nullptr, 0, details->sizeHint().height(), details});
    }
  }
  // The dropped columns are copied, so that the slots do not depend on the definitions the
  // comparison points into. A new table has no loaded definition, which is passed as null.
  for (const ddl::ColumnDef* d : ddl::dropped_columns(loaded_ ? &*loaded_ : nullptr, edited_))
    dropped_shown_.push_back(*d);
  // The slots keep addresses of elements in dropped_shown_, so the vector has to be complete
  // before this loop; a later push_back could move its elements and leave the pointers dangling.
  for (const ddl::ColumnDef& d : dropped_shown_)
    column_slots_.push_back({ColumnSlot::Kind::Dropped, 0, &d, 0, 32, {}});
  // Stacks the slots from the top. With three columns, the first open and its panel 200 high, the
  // tops are 0, 36, 236 and 272, and the total is 308.
  int top = 0;
  for (ColumnSlot& slot : column_slots_) {
    slot.top = top;
    top += slot.height;
  }
  // Unbuilt rows contribute no size of their own, so the body reserves the full height; the scroll
  // bar then covers the whole table from the start.
  body->setMinimumHeight(top);
  auto* scroll = scroller("d-col-scroll", body);
  columns_scroll_ = scroll;
  auto* watcher = new SightWatcher(body, [this] { place_column_slots(); });
  // The same watcher sits on the body and on the viewport: the body's width sets the width of the
  // rows, and the viewport's height decides how many are in sight.
  body->installEventFilter(watcher);
  scroll->viewport()->installEventFilter(watcher);
  // The body is the connection's context, so Qt ends the connection when the body is destroyed,
  // although the designer lives on and may build the tab again.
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

// Settles the scroll position, then goes through the slots once: it discards rows out of sight,
// builds those that came into sight and sets their geometry. It can be called at any time; a call
// that finds nothing changed leaves the widgets alone, and one made after the tab is gone returns
// at once.
void Designer::place_column_slots() {
  QWidget* body = columns_body_;
  QScrollArea* scroll = columns_scroll_;
  if (body == nullptr || scroll == nullptr) return;
  QScrollBar* bar = scroll->verticalScrollBar();
  // Before the first layout the viewport can report a tiny height. The floor of 720 makes that
  // first pass useful: at scroll position 0 it reaches down to 1080, which is thirty rows of 36.
  const int viewport = std::max(scroll->viewport()->height(), 720);
  // Turns a request to show the selected row into a scroll position that leaves two rows of
  // context above it. For the tenth row of a table with no open panel, top 324, that gives 252;
  // the first rows are held at 0.
  if (reveal_selected_ && selected_column_) {
    for (const ColumnSlot& slot : column_slots_) {
      if (slot.kind == ColumnSlot::Kind::Row && slot.id == *selected_column_) {
        pending_scroll_ = std::max(0, slot.top - 72);
        break;
      }
    }
    reveal_selected_ = false;
  }
  // Until the layout has run, the bar's maximum is 0 and a value set on it would be clamped and
  // lost, so the request waits in pending_scroll_ for a later call.
  if (pending_scroll_ >= 0 && bar->maximum() > 0) {
    const int want = std::min(pending_scroll_, bar->maximum());
    // Cleared before the bar moves, so that the nested call finds no request and places the rows
    // for the new position. That call does all the work, hence the return after setValue.
    pending_scroll_ = -1;
    // Setting the value comes back here through valueChanged.
    if (bar->value() != want) {
      bar->setValue(want);
      return;
    }
  }
  // A request that still waits already counts as the position, so the rows built now are the ones
  // the view will show once it can scroll.
  const int at = pending_scroll_ >= 0 ? pending_scroll_ : bar->value();
  // The margin is ten rows of 36 on either side. At position 1000 with a viewport of 720 the range
  // is 640 to 2080; a row that ends exactly at 640 or starts exactly at 2080 counts as out of
  // sight.
  const int from = at - 360, to = at + viewport + 360;
  const QWidget* focus = QApplication::focusWidget();
  const int width = body->width();
  for (ColumnSlot& slot : column_slots_) {
    const bool in_sight = slot.top + slot.height > from && slot.top < to;
    // Two kinds of slot keep their widget out of sight: the open panel, which could not be built
    // again here, and the row that holds the keyboard focus, since deleting it would take the
    // focus away in the middle of an edit.
    if (!in_sight && slot.widget && slot.kind != ColumnSlot::Kind::Details &&
        !(focus != nullptr && slot.widget->isAncestorOf(focus))) {
      // The cached inputs go back to the designer; the row goes.
      for (auto* input : slot.widget->findChildren<QLineEdit*>()) {
        if (input->property("designer_input").toBool()) {
          input->hide();
          // Qt deletes children with their parent, so the input has to change parents before the
          // row goes. Its text then survives, and the row can pick up the same input through
          // field_input when it comes back.
          input->setParent(this);
        }
      }
      // The doomed cells leave the map at once. The row that replaces this one uses the same
      // object names, and until the deferred deletion runs a lookup would still find the old
      // cells.
      for (auto* c : slot.widget->findChildren<FieldCell*>()) cells_.erase(c->objectName());
      if (slot.kind == ColumnSlot::Kind::Row) column_rows_.erase(slot.id);
      slot.widget->hide();
      slot.widget->deleteLater();
      // deleteLater leaves the object alive until control returns to the event loop, so the
      // guarded pointer is still set and has to be cleared by hand for the slot to count as
      // unbuilt.
      slot.widget = nullptr;
      continue;
    }
    // A slot out of sight that still has a widget goes on to the geometry step, so that a focused
    // row or the open panel keeps its right place when slots above it change height.
    if (!in_sight && !slot.widget) continue;
    if (!slot.widget) {
      if (slot.kind == ColumnSlot::Kind::Row) {
        // The column is searched by id, because slot numbers differ from column positions as soon
        // as a panel is open. The position found is what the row's move buttons and drop target
        // work with.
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
      // An id that is no longer in the edited table builds nothing, and its slot stays empty.
      if (!slot.widget) continue;
      slot.widget->setParent(body);
    }
    // The body has no layout; each widget is placed by hand over the body's full width, which is
    // why a change of width has to come through here too.
    const QRect place(0, slot.top, width, slot.height);
    if (slot.widget->geometry() != place) slot.widget->setGeometry(place);
    // A widget given a parent is hidden until shown.
    if (slot.widget->isHidden()) slot.widget->show();
  }
}

// Stands for a column of the loaded table that the edited one no longer has. It is identified by
// name, in the object names and in the restore call, and its slot carries the id 0.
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
  // The click handler owns a copy of the name, since the reference points into dropped_shown_,
  // which the next build of the tab clears.
  const std::string nm = d.name;
  connect(restore, &QPushButton::clicked, this, [this, nm] { restore_dropped_column(nm); });
  h->addWidget(restore);
  return row;
}

// The type's button: the types the server takes, by group.
QWidget* Designer::build_type_cell(const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  // The menu's callbacks are handed to other objects, so they hold a guarded pointer and do
  // nothing once the designer has been destroyed.
  QPointer<Designer> self(this);
  auto* type = new KeptLook<TypeButton>(id_of("d-type", id), qs(c.type.name));
  type->setToolTip(qs(dialect_->type_sql(c.type)));
  type->setProperty("own_tip", type->toolTip());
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
        // The type list is walked once for each group, which gives the menu the order of
        // type_groups and, within a group, the order of types. What the connected server does not
        // support is left out.
        if (t.group != g || !d.type_supported(t, self->choices_.flavor)) continue;
        kit::MenuEntry e;
        // The name is passed with its length because a string view need not end in a terminator.
        e.label = QString::fromLatin1(t.name.data(), static_cast<int>(t.name.size()));
        e.checked = std::string_view(current) == t.name;
        const std::string tn(t.name);
        e.on_trigger = [self, id, tn] {
          if (self) self->set_column_type(id, tn);
        };
        items.push_back(std::move(e));
      }
      // The heading is added after the group's types are known, so a group with nothing to offer
      // leaves no heading behind.
      if (items.empty()) continue;
      kit::MenuEntry label;
      const auto gl = ddl::type_group_label(g);
      label.label = QString::fromLatin1(gl.data(), static_cast<int>(gl.size()));
      // The heading is an ordinary menu entry, disabled so that it cannot be chosen.
      label.disabled = true;
      out.push_back(std::move(label));
      for (auto& e : items) out.push_back(std::move(e));
    }
    return out;
  });
  return cell(id_of("r-type", id), type, IT::column(id), IF::Type);
}

// The length cell follows what the type takes.
QWidget* Designer::build_length_cell(const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* len_box = new QWidget;
  len_box->setFixedWidth(114);
  auto* lh = row_layout(len_box, 0, 0, 0, 0, 2);
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
  // A type the dialect does not know counts as taking no arguments, and its cell shows the dash.
  const auto kind = info ? info->args.kind : ddl::TypeArgs::Kind::None;
  using AK = ddl::TypeArgs::Kind;
  // An input keeps the placeholder of the type it was made for; the type
  // may have changed since.
  auto input = [&](FK field, const QString& placeholder) {
    QLineEdit* in = field_input(FieldKey::of(field, id), placeholder);
    in->setPlaceholderText(placeholder);
    // An input that went back to the designer when its row was discarded was hidden there, so it
    // has to be shown again explicitly.
    in->show();
    return in;
  };
  switch (kind) {
    case AK::Values:
      lh->addWidget(
          cell(id_of("r-val", id), input(FK::ColumnValues, "a, b, c"), IT::column(id), IF::Values));
      break;
    case AK::PrecisionScale:
    case AK::Float: {
      QLineEdit* len = input(FK::ColumnLength, "M");
      QLineEdit* sc = input(FK::ColumnScale, "D");
      // Two inputs share the cell: 56 and 54 with the gap of 2 take 112 of its 114 px. For
      // DECIMAL(10,2) the first holds 10 and the second 2.
      len->setFixedWidth(56);
      sc->setFixedWidth(54);
      lh->addWidget(cell(id_of("r-len", id), len, IT::column(id), IF::Length));
      lh->addWidget(cell(id_of("r-sc", id), sc, IT::column(id), IF::Scale));
      break;
    }
    // Display width, length and fractional digits share one field key, so a column that changes
    // between such types keeps its input and just gets another hint.
    case AK::DisplayWidth:
    case AK::Length:
    case AK::FractionalSeconds: {
      const QString hint = kind == AK::DisplayWidth ? QString("width")
                           : kind == AK::Length     ? QString("length")
                                                    : QString::fromUtf8("fsp 0–6");
      lh->addWidget(
          cell(id_of("r-len", id), input(FK::ColumnLength, hint), IT::column(id), IF::Length), 1);
      break;
    }
    case AK::None: {
      // Muted rather than dim: dim does not read on a light row.
      auto* none = text(QString::fromUtf8("—"), 11.5, PaletteToken::TextMuted);
      none->setObjectName(id_of("d-nolen", id));
      none->setContentsMargins(6, 0, 0, 0);
      lh->addWidget(none, 1);
      break;
    }
  }
  return len_box;
}

// The default: its mode, and the value or expression the mode takes.
QWidget* Designer::build_default_cell(const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* def_box = new WantBox(kDefaultCellWant);
  def_box->setMinimumWidth(kDefaultCellLeast);
  def_box->setMaximumWidth(kDefaultCellMost);
  def_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* dh = row_layout(def_box, 0, 0, 0, 0, 3);
  using DK = ddl::ColumnDefault::Kind;
  const QString mode = c.default_.kind == DK::Null               ? "NULL"
                       : c.default_.kind == DK::Literal          ? "Value"
                       : c.default_.kind == DK::Expression       ? "Expr"
                       : c.default_.kind == DK::CurrentTimestamp ? "CURRENT_TIMESTAMP"
                                                                 : QString::fromUtf8("—");
  // A generated column takes its value from its expression and has no default, so the cell tells
  // how it is stored instead of offering modes.
  if (!c.generated) {
    // A literal and an expression need text beside the mode. NULL, CURRENT_TIMESTAMP and no
    // default are complete with the mode alone, so no input is built for them.
    const bool typed = c.default_.kind == DK::Literal || c.default_.kind == DK::Expression;
    std::vector<QString> modes;
    for (const std::string& m : default_modes(*dialect_, choices_.flavor, c))
      modes.push_back(qs(m));
    auto* modes_box = dropdown(id_of("d-defm", id), mode, QString::fromUtf8("—"),
                               typed ? kDefaultModeTyped : kDefaultCellMost, modes,
                               [this, id](std::string m) { set_default_mode(id, m); }, {},
                               {{"None", QString::fromUtf8("—")}, {"Expression", "Expr"}});
    if (!typed) {
      // Alone, the drop-down fills the cell.
      modes_box->setMinimumWidth(0);
      // Lifts the width limit the drop-down came with; otherwise the stretch it gets in the layout
      // could not widen it.
      modes_box->setMaximumWidth(QWIDGETSIZE_MAX);
      modes_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    dh->addWidget(modes_box, typed ? 0 : 1);
    if (typed) {
      const QString hint = c.default_.kind == DK::Literal ? "value" : "expression";
      // Both typed modes use the same input under one key, which is why its placeholder is set
      // again for the current mode.
      QLineEdit* d = field_input(FieldKey::of(FK::ColumnDefault, id), hint);
      d->setPlaceholderText(hint);
      // Never narrower than what the cell keeps for it: squeezed, it would
      // run under the drop-down's chevron.
      d->setMinimumWidth(kDefaultCellLeast - kDefaultModeTyped - 3);
      // With its size hint ignored, the input takes whatever the layout leaves between its minimum
      // and the cell's limit.
      d->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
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
  // The wrapping cell takes over the box's limit, which is 250 for a generated column and
  // kDefaultCellMost otherwise. Without it the wrapper could stretch past its content and take
  // width from the comment.
  def_cell->setMaximumWidth(def_box->maximumWidth());
  return def_cell;
}

// Builds one row without a parent; place_column_slots adopts and places it. The row remembers its
// position by value for moves and drops, so it is out of date once columns are added, moved or
// removed. Its edits therefore leave edit's rebuild argument at the default of true.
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
  // A drop hands over the id of the dragged column, which moves to the position this row had when
  // it was built.
  row->on_drop = [self, position](uint32_t dragged) {
    if (!self) return;
    self->edit([&](ddl::TableDef& t) { ddl::move_column(t, dragged, position); });
  };
  connect(row, &QPushButton::clicked, this, [this, id] { select_column(id); });
  auto* h = row_layout(row, 10, 0, 10, 0, 6);
  auto* grip = new GripLabel(id, qs(c.name), this);
  grip->setFont(kit::ui_font(12));
  grip->color = tok(PaletteToken::TextDim);
  // The grip lies on top of the row and has its own click callback, so it selects the column
  // itself.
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
  h->addWidget(build_type_cell(c));
  h->addWidget(build_length_cell(c));
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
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
    // The handler looks the column up by id at the time of the click. The definition this row was
    // built from lives in the edited table and may have moved or gone by then.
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
  h->addWidget(build_default_cell(c), 1);
  QLineEdit* comment = field_input(FieldKey::of(FK::ColumnComment, id));
  comment->setMinimumWidth(kCommentLeast);
  comment->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  comment->show();
  // The comment and the default cell share the spare width equally until the default reaches its
  // maximum; what is left after that goes to the comment.
  h->addWidget(comment, 1);
  auto* up = button<KeptLook<QPushButton>>(id_of("d-up", id), QString::fromUtf8("↑"));
  auto* down = button<KeptLook<QPushButton>>(id_of("d-down", id), QString::fromUtf8("↓"));
  auto* del = button<KeptLook<QPushButton>>(id_of("d-del", id), {}, "trash");
  del->setToolTip("Remove column");
  auto* actions = new QWidget;
  actions->setFixedWidth(kActionsCell);
  auto* ah = row_layout(actions, 0, 0, 0, 0, 1);
  for (auto* b : {up, down, del}) {
    b->setFlat(true);
    b->setFixedSize(18, 22);
    ah->addWidget(b);
  }
  // Positions are unsigned, so position - 1 in the first row would wrap round to a huge number;
  // that row gets a disabled button and no handler.
  if (position > 0) {
    connect(up, &QPushButton::clicked, this, [this, id, position] {
      edit([&](ddl::TableDef& t) { ddl::move_column(t, id, position - 1); });
    });
  } else {
    up->setEnabled(false);
  }
  // In a table of three columns, position 2 gives 3 < 3, so the last row cannot move down.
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
      // The selection is cleared inside the same change, so that whatever follows the edit does
      // not look for an open panel of a removed column.
      if (selected_column_ == id) selected_column_.reset();
    });
  });
  h->addWidget(actions);
  // The row is registered under its id before its state is refreshed by that id;
  // place_column_slots removes the entry when it discards the row.
  column_rows_[id] = row;
  refresh_row_state(id);
  return row;
}

namespace {
// A line of a column's details panel: its label, then what it edits.
QHBoxLayout* details_line(QVBoxLayout* v, const char* label, int gap) {
  auto* w = new QWidget;
  auto* h = row_layout(w, 0, 0, 0, 0, gap);
  auto* l = text(label, 11.5, PaletteToken::TextMuted);
  // A fixed label width makes the controls of all the panel's lines start in one column.
  l->setFixedWidth(104);
  h->addWidget(l);
  v->addWidget(w);
  return h;
}
}  // namespace

// Unlike the rows, the panel is built eagerly, and its height depends on the type and the server,
// since lines that do not apply are left out. It is made for the selected column alone.
QWidget* Designer::build_column_details(const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* panel = new QWidget;
  panel->setObjectName(id_of("d-details", id));
  panel->setAttribute(Qt::WA_StyledBackground);
  // The selector names the panel, so its background and border do not spread to the widgets inside
  // it.
  panel->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(panel->objectName(), css(PaletteToken::BgPanel), css(PaletteToken::Accent)));
  auto* v = col_layout(panel, 40, 10, 12, 10, 8);
  auto line = [v](const char* label, int gap) { return details_line(v, label, gap); };
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
  // An unknown type falls into the group Other, which gets none of the lines and switches that
  // depend on the type.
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
                group == ddl::TypeGroup::EnumSet))
    add_charset_line(v, c);
  if (info && info->args.kind == ddl::TypeArgs::Kind::Values) {
    auto* h = line(c.type.name == "SET" ? "Set values" : "Enum values", 8);
    QLineEdit* vals = field_input(FieldKey::of(FK::ColumnValues, id), "a, b, c  or  'a','b,c'");
    // One input serves the row and the panel; the panel shows its own copy.
    auto* mirror = new QLineEdit(vals->text());
    mirror->setObjectName(id_of("d-val2", id));
    connect(mirror, &QLineEdit::textEdited, vals, [vals](const QString& t) {
      // Setting the text from code emits textChanged but not textEdited, so the signal is emitted
      // by hand; listeners to user edits then react as if the text had been typed in the row.
      vals->setText(t);
      emit vals->textEdited(t);
    });
    connect(vals, &QLineEdit::textChanged, mirror, [mirror](const QString& t) {
      // Typing in the panel comes back through the row's input with the text already equal.
      // Setting it again would throw the cursor to the end after each character typed in the
      // middle.
      if (mirror->text() != t) mirror->setText(t);
    });
    h->addWidget(cell(id_of("r-val2", id), mirror, IT::column(id), IF::Values), 1);
  }
  add_option_line(v, c);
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
        // Each button sets its own value rather than flipping the current one, so clicking the
        // active button changes nothing. A column that is gone or no longer generated is left
        // alone.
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
    // This call carries no column, unlike the primary key's. The panel is built just for
    // selected_column_, so the selection and the column shown here are the same.
    connect(uq, &QPushButton::clicked, this,
            [this] { add_designer_index(ddl::IndexKind::Unique); });
    auto* ix = button(id_of("d-mkix", id), "Index");
    connect(ix, &QPushButton::clicked, this, [this] { add_designer_index(ddl::IndexKind::Index); });
    auto* fk = button(id_of("d-mkfk", id), "Foreign key");
    connect(fk, &QPushButton::clicked, this, [this] { add_designer_foreign_key(); });
    for (auto* b : {pk, uq, ix, fk}) h->addWidget(b);
    h->addStretch(1);
  }
  // The issues get a box of their own, so that refresh_details_issues can refill it while the rest
  // of the panel, and the input being typed in, stays in place.
  auto* box = new QWidget;
  box->setObjectName(id_of("d-cissues", id));
  col_layout(box, 0, 0, 0, 0, 8);
  details_issues_ = box;
  fill_details_issues(box, id);
  v->addWidget(box);
  return panel;
}

// The column's character set and collation, and what it inherits.
void Designer::add_charset_line(QVBoxLayout* v, const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* h = details_line(v, "Charset", 8);
  // The leading empty entry stands for no setting of the column's own; choosing it clears the
  // charset.
  std::vector<QString> sets{QString()};
  for (const auto& cs : choices_.charsets) sets.push_back(qs(cs.name));
  h->addWidget(cell(id_of("r-cs", id),
                    dropdown(
                        id_of("d-cs", id), qs(c.charset), "table default", 170, sets,
                        [this, id](std::string v) {
                          edit([&](ddl::TableDef& t) {
                            if (auto* col = ddl::find_column(t, id)) {
                              col->charset = v;
                              // A collation belongs to one character set: utf8mb4_bin would not
                              // fit a column switched to latin1. The old choice is therefore
                              // cleared together with the change.
                              col->collation.clear();
                            }
                          });
                        },
                        "table default"),
                    IT::column(id), IF::Charset));
  h->addWidget(text("Collation", 11.5, PaletteToken::TextMuted));
  // A column without its own charset is offered the collations of the table's: with the column's
  // empty and the table's utf8mb4, the list holds those of utf8mb4.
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

// The column's switches: those its type and the server take.
void Designer::add_option_line(QVBoxLayout* v, const ddl::ColumnDef& c) {
  const uint32_t id = c.id;
  const ddl::TypeInfo* info = dialect_->type_info(c.type.name);
  const ddl::TypeGroup group = info ? info->group : ddl::TypeGroup::Other;
  const bool mysql = mysql_family(choices_.flavor);
  auto* h = details_line(v, "Options", 14);
  // Adds one switch. The flip is applied to the column found by id when the box is clicked, not to
  // the one the panel was built from, and is skipped if that column is gone.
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
  // Each server is compared with its own minimum: MySQL 8.0.22 is refused and 8.0.23 accepted,
  // MariaDB 10.3.2 refused and 10.3.3 accepted. Other servers do not get the switch.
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
    // This switch is built apart from the others because toggle_generated works on the table and
    // an id, whereas option hands its callback a single column.
    oh->addWidget(checkbox(id_of("d-gen", id), c.generated.has_value(), true, [this, id] {
      edit([id](ddl::TableDef& t) { ddl::toggle_generated(t, id); });
    }));
    oh->addWidget(text("Generated", 12, PaletteToken::Text));
    h->addWidget(w);
  }
  h->addStretch(1);
}

// The open row's issues: they are listed here rather than below the tab.
void Designer::fill_details_issues(QWidget* box, uint32_t id) {
  // Remembers the text of the lines being filled in, which refresh_details_issues compares with
  // the current issues; both have to be updated together.
  details_issues_shown_ = issue_lines_text(issues_, ddl::IssueTarget::column(id));
  fill_issue_lines(box, issues_, ddl::IssueTarget::column(id), "d-ci", id, "triangle-alert");
}

// Compares the issue text first, so that a keystroke which changes no issue of the open column
// costs no rebuilding. Otherwise it refills the box, measures the panel again and moves the slots
// below it.
void Designer::refresh_details_issues() {
  if (tab_ != DesignerTab::Columns || !details_issues_ || !selected_column_) return;
  if (issue_lines_text(issues_, ddl::IssueTarget::column(*selected_column_)) ==
      details_issues_shown_)
    return;
  fill_details_issues(details_issues_, *selected_column_);
  // The panel's height moves the rows below it.
  int top = -1;
  // Slots above the panel keep their place, as top stays negative until the panel is found. If a
  // panel at 36 grows from 200 to 224, the next slot moves from 236 to 260 and the rest follow.
  for (ColumnSlot& slot : column_slots_) {
    if (top >= 0) {
      slot.top = top;
      top += slot.height;
    } else if (slot.kind == ColumnSlot::Kind::Details && slot.widget) {
      // The layout is recalculated now rather than on the next pass of the event loop; otherwise
      // the size hint could still describe the old lines.
      slot.widget->layout()->activate();
      slot.height = slot.widget->sizeHint().height();
      top = slot.top + slot.height;
    }
  }
  if (top >= 0 && columns_body_) {
    // The end of the last slot is the new total height. Without this update, a taller panel would
    // push the last rows beyond what the scroll area can reach.
    if (!column_slots_.empty()) {
      const ColumnSlot& last = column_slots_.back();
      columns_body_->setMinimumHeight(last.top + last.height);
    }
    // The new tops are just numbers until this call moves the widgets; it also builds or discards
    // the rows that the shift brought into or out of sight.
    place_column_slots();
  }
}

}  // namespace quarn::designer
