// The indexes and foreign keys tabs: a row per key, and the open key's
// parts or column pairs under it.
#include "core/dialect.h"
#include "src/designer/designer_widgets.h"
#include "src/kit/menu.h"

namespace quarn::designer {

namespace {

// Builds the two tabs that list a table's indexes and foreign keys as rows, with an editing panel
// under the selected row. Rows are made from edited_ and coloured by KeyState, which for an index
// comes from comparing it with loaded_. Click handlers keep a key's id, and a part's or pair's
// position where needed, and change the definition through edit(). Building an open panel also
// records its issue area in key_issues_ and the text shown there in key_issues_shown_.
// refresh_key_rows() later uses those two fields and the chips' object names to update in place,
// so builders and refresh must agree on names and prefixes.
enum class KeyState { Loaded, Changed, New };

// A key's row: the state's border, the selection's fill over the state's;
// the open key's panel under it.
void add_key_row(QVBoxLayout* rows, QPushButton* row, KeyState state, bool selected,
                 const std::function<QWidget*()>& panel) {
  QString bg = "transparent", border = "transparent";
  if (state == KeyState::New) {
    bg = css(PaletteToken::EditInserted);
    border = css(PaletteToken::Success);
  } else if (state == KeyState::Changed) {
    bg = css(PaletteToken::EditModified);
    border = css(PaletteToken::Warning);
  }
  // Only the fill is replaced, so a selected new key still has its Success border and a selected
  // changed key its Warning border.
  if (selected) bg = css(PaletteToken::Selection);
  // The selector is the row's object name, which keeps the rule off the widgets inside the row.
  // The caller must therefore name the row before passing it in.
  row->setStyleSheet(QString("#%1 { background: %2; border: none; border-left: 2px solid %3; "
                             "border-bottom: 1px solid %3; }")
                         .arg(row->objectName(), bg, border));
  rows->addWidget(row);
  // The panel is built for the selected row alone, and before this function returns, so callers
  // may pass a lambda that captures their loop variables by reference.
  if (selected) rows->addWidget(panel());
}

// The list's end: a hint while there is no key, then the list scrolls.
QScrollArea* key_list(QWidget* body, QVBoxLayout* rows, bool empty, const char* hint,
                      const char* scroll_id) {
  if (empty) {
    auto* e = text(hint, 12.5, PaletteToken::TextDim);
    e->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(e);
  }
  // The stretch takes the spare height, so a short list stays at the top instead of spreading its
  // rows over the whole tab.
  rows->addStretch(1);
  return scroller(scroll_id, body);
}

// The open key's panel under its row, laid out in a column.
QWidget* key_panel(const QString& id) {
  auto* panel = new QWidget;
  panel->setObjectName(id);
  // Lets a plain QWidget paint the background and borders given by its style sheet.
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(
      QString("#%1 { background: %2; border-left: 2px solid %3; border-bottom: 1px "
              "solid %3; }")
          .arg(panel->objectName(), css(PaletteToken::BgPanel), css(PaletteToken::Accent)));
  // Callers fetch this layout back through panel->layout() and cast it to QVBoxLayout, so the
  // panel must keep a vertical box layout.
  col_layout(panel, 14, 10, 14, 10, 6);
  return panel;
}

}  // namespace

QWidget* Designer::build_indexes_tab() {
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* tab = new QWidget;
  auto* v = col_layout(tab, 0, 0, 0, 0, 0);
  // Invisible indexes are the MySQL family's.
  const bool mysql = mysql_family(choices_.flavor);
  // The header and the rows test the same flag: with it, the header gains a 52 wide Visible column
  // and each row a 52 wide box before the trash button. Change both together or the columns no
  // longer line up.
  if (mysql) {
    v->addWidget(
        grid_header({{"Name", 200}, {"Type", 110}, {"Columns", 0}, {"Visible", 52}, {"", 26}}));
  } else {
    v->addWidget(grid_header({{"Name", 200}, {"Type", 110}, {"Columns", 0}, {"", 26}}));
  }
  auto* body = new QWidget;
  auto* rows = col_layout(body, 0, 0, 0, 0, 0);
  // The names shown in the kind list are also what its handler receives and hands to
  // set_index_kind().
  std::vector<QString> kinds;
  for (ddl::IndexKind k : dialect_->index_kinds()) kinds.push_back(kind_name(k));
  for (const ddl::IndexDef& ix : edited_.indexes) {
    // Handlers copy the id rather than keep ix, which refers to an element of edited_.indexes.
    // They run long after this loop, when an edit may have moved or erased that element.
    const uint32_t id = ix.id;
    auto* row = new QPushButton;
    row->setObjectName(id_of("d-ix", id));
    row->setFixedHeight(36);
    row->setFlat(true);
    connect(row, &QPushButton::clicked, this, [this, id] { toggle_index_selection(id); });
    auto* h = row_layout(row, 10, 0, 10, 0, 6);
    QWidget* name_control;
    // A primary key's name is shown as a label taken from the dialect and the table's name; the
    // other kinds get a box to type in.
    if (ix.kind == ddl::IndexKind::Primary) {
      auto* l = text(qs(core::dialect(dialect_->driver()).primary_key_name(ix, edited_.name)), 12.5,
                     PaletteToken::Text, 600);
      l->setObjectName(id_of("d-ixpk", id));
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
                                 // After a change of kind, this index's name and prefix boxes are
                                 // taken out of inputs_ before render() runs. deleteLater() puts
                                 // off their destruction until control is back in the event loop,
                                 // and erase() returns the next entry, so the walk goes on past a
                                 // removed one.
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
      auto* chip = new QLabel(part_chip_text(p));
      // The number packs key and position into one name: index 3, part 2 gives 3 * 64 + 2 = 194.
      // Names stay distinct while positions are below 64, and the cast to 64 bits keeps a large id
      // from overflowing. refresh_key_rows() finds the chip by this same formula.
      chip->setObjectName(id_of("d-ixc", uint64_t(id) * 64 + n));
      chip->setFont(kit::mono_font(11.5));
      chip->setFixedHeight(20);
      chip->setStyleSheet(
          QString("background: %1; border: 1px solid %2; color: %3; border-radius: "
                  "4px; padding: 0 6px;")
              .arg(css(PaletteToken::BgInput), css(PaletteToken::Border), css(PaletteToken::Text)));
      // The chip has no room for the extras, so they go in its tooltip; the open panel writes them
      // out beside the part.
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
    // Pushes the chips to the left of the cell, which itself takes the row's spare width.
    ph->addStretch(1);
    h->addWidget(cell(id_of("r-ixp", id), parts, IT::index(id), IF::Columns), 1);
    if (mysql) {
      auto* vis = new QWidget;
      vis->setFixedWidth(52);
      auto* vh = row_layout(vis, 0, 0, 0, 0, 0);
      // MySQL does not let a primary key be invisible, hence the test on the kind.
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
        // Erases by id, not by position, so the button removes its own index even if the order has
        // changed since the row was built.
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
    const KeyState state =
        was == nullptr ? KeyState::New
        : (was->name != ix.name || was->kind != ix.kind || was->parts != ix.parts ||
           was->include != ix.include || was->visible != ix.visible || was->comment != ix.comment ||
           was->using_ != ix.using_)
            ? KeyState::Changed
            : KeyState::Loaded;
    // selected_index_ is an optional: when it is empty it equals no id, and no panel is built.
    add_key_row(rows, row, state, selected_index_ == id, [&] { return build_index_parts(ix); });
  }
  v->addWidget(key_list(body, rows, edited_.indexes.empty(), "No indexes. Add one with + Index.",
                        "d-ix-scroll"),
               1);
  return tab;
}

// Part boxes are keyed by index id and position, not by the part itself. Once parts are swapped or
// one is removed, a position names another part, so the handlers that do this call here first and
// drop the boxes of the whole index.
void Designer::drop_part_inputs(uint32_t index_id) {
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    const bool drop = it->first.element == index_id &&
                      (it->first.kind == FK::PartLength || it->first.kind == FK::PartExpression);
    if (drop && it->second) it->second->deleteLater();
    it = drop ? inputs_.erase(it) : std::next(it);
  }
}

// One part of the open index: its column or expression, prefix, order and
// the buttons that move or remove it.
QWidget* Designer::build_index_part(const ddl::IndexDef& ix, size_t n, bool ordered, bool prefixes,
                                    const std::vector<QString>& cols) {
  // n must be a valid position in ix.parts. The handlers below take id and n by value and check n
  // again when clicked, since the index may have fewer parts by then.
  const uint32_t id = ix.id;
  const ddl::IndexPart& p = ix.parts[n];
  const uint64_t num = uint64_t(id) * 64 + n;
  auto* w = new QWidget;
  auto* h = row_layout(w, 0, 0, 0, 0, 6);
  // Positions count from 0 in the code and from 1 on screen.
  auto* ordinal = text(QString::number(n + 1), 11, PaletteToken::TextDim);
  ordinal->setObjectName(id_of("d-ipn", num));
  ordinal->setFixedWidth(18);
  h->addWidget(ordinal);
  // A plain part is picked from the table's columns; any other part is edited as expression text
  // and gets no prefix box.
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
      // The button that matches the part's present order is highlighted: with descending true,
      // DESC is lit and ASC is muted.
      const bool on = p.descending == desc;
      b->setFixedSize(46, 24);
      b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; "
                               "border-radius: 4px; padding: 0; min-height: 0; }")
                           .arg(css(on ? PaletteToken::Text : PaletteToken::TextMuted),
                                on ? css(PaletteToken::BgActive) : QString("transparent")));
      connect(b, &QPushButton::clicked, this, [this, id, n, desc] {
        edit([&](ddl::TableDef& t) {
          // find_index() can come back null if the index is gone, and the part may be gone too; in
          // either case the click changes nothing.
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
  // The first part has nothing above it, so its button is disabled and left unconnected. That also
  // keeps n - 1 in the handler from wrapping below zero. For the third of (a, b, c), n is 2 and
  // the swap gives (a, c, b).
  if (n > 0) {
    connect(up, &QPushButton::clicked, this, [this, id, n] {
      drop_part_inputs(id);
      edit([&](ddl::TableDef& t) {
        if (auto* x = ddl::find_index(t, id); x && n < x->parts.size())
          std::swap(x->parts[n], x->parts[n - 1]);
      });
    });
  } else {
    up->setEnabled(false);
  }
  // The last part cannot move down. The handler tests n + 1 against the live definition again,
  // because the size seen here is the one at build time.
  if (n + 1 < ix.parts.size()) {
    connect(down, &QPushButton::clicked, this, [this, id, n] {
      drop_part_inputs(id);
      edit([&](ddl::TableDef& t) {
        if (auto* x = ddl::find_index(t, id); x && n + 1 < x->parts.size())
          std::swap(x->parts[n], x->parts[n + 1]);
      });
    });
  } else {
    down->setEnabled(false);
  }
  connect(x, &QPushButton::clicked, this, [this, id, n] {
    // Removal shifts the later parts: taking position 1 from (a, b, c) leaves c at position 1.
    // Boxes for those positions would then belong to the wrong part, so dropping just the removed
    // part's box would not do.
    drop_part_inputs(id);
    edit([&](ddl::TableDef& t) {
      if (auto* x = ddl::find_index(t, id); x && n < x->parts.size())
        x->parts.erase(x->parts.begin() + n);
    });
  });
  h->addWidget(up);
  h->addWidget(down);
  h->addWidget(x);
  h->addStretch(1);
  return w;
}

QWidget* Designer::build_index_parts(const ddl::IndexDef& ix) {
  const uint32_t id = ix.id;
  auto* panel = key_panel(id_of("d-ixparts", id));
  auto* v = static_cast<QVBoxLayout*>(panel->layout());
  // An existing part may choose among all the table's columns, unlike the "+ Column" list below,
  // which leaves out those already used.
  std::vector<QString> cols;
  for (const auto& c : edited_.columns) cols.push_back(qs(c.name));
  // FULLTEXT and SPATIAL keys have no sort order, prefix or method; only
  // the MySQL family indexes a column's prefix.
  const bool ordered = ix.kind == ddl::IndexKind::Primary || ix.kind == ddl::IndexKind::Unique ||
                       ix.kind == ddl::IndexKind::Index;
  const bool prefixes = ordered && mysql_family(choices_.flavor);
  for (size_t n = 0; n < ix.parts.size(); ++n)
    v->addWidget(build_index_part(ix, n, ordered, prefixes, cols));
  auto* adds = new QWidget;
  auto* ah = row_layout(adds, 0, 0, 0, 0, 6);
  // Matches the width of the ordinal in the part rows, so the buttons start under the part
  // controls.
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
        // The new part names no column and has no prefix or descending order; its sample
        // expression is there to be typed over.
        if (auto* x = ddl::find_index(t, id))
          x->parts.push_back(ddl::IndexPart{{}, "lower(`col`)", std::nullopt, false});
      });
    });
    ah->addWidget(expr);
  }
  ah->addStretch(1);
  if (ordered) {
    // The empty first entry goes with the label "default" and stands for an index that names no
    // method.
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
  // The prefix "d-ii" is repeated in refresh_key_rows(), which refills the same area; the two must
  // stay equal.
  add_key_issues(v, ddl::IssueTarget::index(id), "d-ii", id);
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
  // Without a catalog the list of tables to reference stays empty.
  if (catalog_) {
    for (const auto& [name, cols] : catalog_->columns) tables.push_back(qs(name));
  }
  std::vector<QString> actions;
  // The size is passed along because the characters behind data() need not end in a null.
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
    // The columns are plain text in the row; they are edited as pairs in the panel below it.
    auto* cols = text(join(fk.columns), 12, PaletteToken::Text);
    cols->setFont(kit::mono_font(12));
    cols->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(cell(id_of("r-fkc", id), cols, IT::foreign_key(id), IF::Columns), 1);
    h->addWidget(cell(
        id_of("r-fkt", id),
        dropdown(id_of("d-fkt", id), qs(fk.ref_table), QString::fromUtf8("table…"), 176, tables,
                 [this, id](std::string t) {
                   // catalog_ may be unset, as the test above allows for, so the pointer passed
                   // here can be null.
                   edit([&](ddl::TableDef& d) { ddl::choose_ref_table(d, id, t, catalog_.get()); });
                 }),
        IT::foreign_key(id), IF::RefTable));
    auto* refs = text(join(fk.ref_columns), 12, PaletteToken::Text);
    refs->setFont(kit::mono_font(12));
    refs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    h->addWidget(cell(id_of("r-fkrc", id), refs, IT::foreign_key(id), IF::RefColumns), 1);
    // One pass makes the picker for on_delete, the next the one for on_update. Doubling the id
    // gives each its own number: key 5 uses 10 for delete and 11 for update, and key 6 starts at
    // 12.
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
      // Only the delete picker is wrapped in a cell for IF::Actions, so a row has a single cell
      // for issues of that field.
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
    add_key_row(rows, row, is_new ? KeyState::New : KeyState::Loaded, selected_fk_ == id,
                [&] { return build_fk_pairs(fk); });
  }
  v->addWidget(key_list(body, rows, edited_.foreign_keys.empty(),
                        "No foreign keys. Add one with + Foreign key.", "d-fk-scroll"),
               1);
  return tab;
}

QWidget* Designer::build_fk_pairs(const ddl::ForeignKeyDef& fk) {
  const uint32_t id = fk.id;
  auto* panel = key_panel(id_of("d-fkpairs", id));
  auto* v = static_cast<QVBoxLayout*>(panel->layout());
  std::vector<QString> local;
  for (const auto& c : edited_.columns) local.push_back(qs(c.name));
  std::vector<QString> refs;
  std::map<std::string, std::string> ref_types;
  // A key that references its own table takes the columns from edited_, so columns added or
  // retyped in the designer and not yet in the database are offered too. Case is ignored, so
  // Orders matches orders. For another table the catalog is asked; without one, the list and the
  // types stay empty.
  if (core::ascii_eq_ignore_case(fk.ref_table, edited_.name)) {
    refs = local;
    for (const auto& c : edited_.columns) ref_types[c.name] = dialect_->type_sql(c.type);
  } else if (catalog_) {
    for (const auto& c : ddl::schema_table_columns(*catalog_, fk.ref_table)) {
      refs.push_back(qs(c.name));
      ref_types[c.name] = c.type_text;
    }
  }
  // The two sides can differ in length while a key is being edited. Columns (a, b) against
  // ref_columns (x) give two rows, the second with an empty right side, so no column is hidden.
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
    // Stays empty when the pair's column is unset or no longer in the table, which leaves the type
    // label blank.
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
      // The fixed width holds even for a blank type, so the arrows and right-hand lists line up
      // from pair to pair.
      l->setFixedWidth(110);
      return l;
    };
    h->addWidget(type_label(local_type));
    h->addWidget(icon_label("arrow-right", PaletteToken::TextDim, 13));
    h->addWidget(
        dropdown(id_of("d-fkb", num), qs(b), "column", 200, refs, [this, id, i](std::string c) {
          edit([&](ddl::TableDef& t) { ddl::set_pair_ref_column(t, id, i, c); });
        }));
    // find() is used because operator[] would add an empty entry for an unknown column.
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
  add_key_issues(v, ddl::IssueTarget::foreign_key(id), "d-fi", id);
  return panel;
}

// The open key's issue lines, below its parts; kept to refresh on keystrokes.
void Designer::add_key_issues(QVBoxLayout* v, const ddl::IssueTarget& target, const char* prefix,
                              uint32_t id) {
  // The container is added even when there are no issues, so that a later keystroke has a place to
  // show one.
  auto* issues = new QWidget;
  col_layout(issues, 0, 0, 0, 0, 6);
  // A single field is enough because at most one key is open on a tab. The text is kept beside it
  // so refresh_key_rows() can tell whether the lines have changed; both must use
  // issue_lines_text() with the same target.
  key_issues_ = issues;
  key_issues_shown_ = issue_lines_text(issues_, target);
  fill_issue_lines(issues, issues_, target, prefix, id, "circle-alert");
  v->addWidget(issues);
}

// What follows a keystroke on the keys' tabs: the parts' chips (a prefix
// typed in the open panel) and the open key's issue lines. The widgets stay,
// so the focus stays in the box typed into.
void Designer::refresh_key_rows() {
  if (tab_widget_ == nullptr) return;
  if (tab_ == DesignerTab::Indexes) {
    for (const ddl::IndexDef& ix : edited_.indexes) {
      for (size_t n = 0; n < ix.parts.size(); ++n) {
        // The chip is looked up by the name build_indexes_tab() gave it. A part without a chip is
        // skipped, and a chip whose text is already right is not touched.
        auto* chip = tab_widget_->findChild<QLabel*>(id_of("d-ixc", uint64_t(ix.id) * 64 + n));
        const QString t = part_chip_text(ix.parts[n]);
        if (chip != nullptr && chip->text() != t) chip->setText(t);
      }
    }
  }
  // The chips above are updated whether or not a key is open; the issue lines need an open panel.
  if (!key_issues_) return;
  std::optional<ddl::IssueTarget> target;
  const char* prefix = "d-ii";
  uint32_t id = 0;
  if (tab_ == DesignerTab::Indexes && selected_index_) {
    // The assignment inside the call sets id as well, so the target and the number used for the
    // lines come from the same key.
    target = ddl::IssueTarget::index(id = *selected_index_);
  } else if (tab_ == DesignerTab::ForeignKeys && selected_fk_) {
    target = ddl::IssueTarget::foreign_key(id = *selected_fk_);
    prefix = "d-fi";
  }
  // No key is selected on the current tab, so there are no lines to update.
  if (!target) return;
  std::string shown = issue_lines_text(issues_, *target);
  // Most of the work is skipped when the wording is unchanged: the existing line widgets are left
  // as they are.
  if (shown == key_issues_shown_) return;
  key_issues_shown_ = std::move(shown);
  fill_issue_lines(key_issues_, issues_, *target, prefix, id, "circle-alert");
}

}  // namespace quarn::designer
