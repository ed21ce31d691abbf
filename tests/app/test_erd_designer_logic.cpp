// The diagram tab's designer rules without its widgets: new tables and
// columns with their names, keys and places, edits queued for a table that
// is not staged yet, inline edits that are refused, drop confirmations in
// the dialect's own words, discard, and the review that follows the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "src/erd/tab_logic.h"

using namespace quarn;
using namespace quarn::erd;

namespace {

// Checks the diagram tab's state object with no window behind it. Every test builds a Fixture,
// which loads the catalog of shop() and attaches this recording sink, then calls the state's
// methods and reads both the state and what reached the sink. Requests are only written down: a
// table load asked for here does nothing until the test hands over the definition with
// load_customers, and a question's callback waits in actions until the test runs it. That lets a
// test look at the state between a request and its answer.
struct Recorder : ErdSink {
  std::vector<std::string> toasts, loads, refusals;
  std::vector<std::pair<std::string, std::string>> confirms;  // title, message
  std::vector<std::function<void()>> actions;
  std::vector<InlineTarget> editors;
  void notify(const std::string& t) override { toasts.push_back(t); }
  void open_table(const std::string&, bool) override {}
  void inspector_refresh() override {}
  void copy_text(const std::string&) override {}
  void open_editor(const InlineTarget& t, const std::string&, const std::string&) override {
    editors.push_back(t);
  }
  void close_editor() override {}
  void focus_canvas() override {}
  void focus_find() override {}
  void start_table_load(const std::string& t) override { loads.push_back(t); }
  void confirm(std::string title, std::string message, std::string,
               std::function<void()> on_ok) override {
    confirms.emplace_back(std::move(title), std::move(message));
    actions.push_back(std::move(on_ok));
  }
  void editor_refused(const std::string& s) override { refusals.push_back(s); }
};

// Builds one catalog column. The key text follows the catalog's own notation, "PRI" for a primary
// key and "MUL" for an indexed column, and a column is NOT NULL unless the caller says otherwise.
core::session::ColumnInfo column(std::string name, std::string type, std::string key = "",
                                 bool nullable = false) {
  core::session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = std::move(type);
  c.key = std::move(key);
  c.nullable = nullable;
  return c;
}

// The catalog the tests start from, with names chosen to collide. new_table and new_table_3 are
// taken and new_table_2 is free, so numbering has a gap to fill; NEW_TABLE differs from new_table
// only in case; and customers has a column called "Column", which a generated "column" runs into.
// The one foreign key goes from orders.customer_id to customers.id.
core::session::SchemaInfoPtr shop() {
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "qa";
  s->tables = {"customers", "orders", "new_table", "new_table_3", "NEW_TABLE"};
  s->columns["customers"] = {column("id", "int", "PRI"), column("Column", "int")};
  s->columns["orders"] = {column("id", "int", "PRI"), column("customer_id", "int", "MUL")};
  s->columns["new_table"] = {column("id", "int", "PRI")};
  s->columns["new_table_3"] = {column("id", "int", "PRI")};
  s->columns["NEW_TABLE"] = {column("id", "int", "PRI")};
  core::session::ForeignKeyInfo k;
  k.name = "fk_o_c";
  k.table = "orders";
  k.columns = {"customer_id"};
  k.ref_table = "customers";
  k.ref_columns = {"id"};
  s->foreign_keys = {k};
  return s;
}

// The full definition a table load would deliver for customers, in contrast to the short catalog
// entry in shop(). Both must list the same columns in the same order. It is built with the MySQL
// dialect whichever driver the fixture uses.
core::ddl::TableDef loaded_customers() {
  const auto& d = *core::ddl::ddl_dialect(core::Driver::MySQL);
  core::ddl::TableDef t;
  t.schema = "qa";
  // emplace returns a reference to the stored string, so this one line sets loaded_name and name
  // to "customers". The columns and the index get equal pairs below, so the definition starts out
  // with no difference between what was loaded and what is edited.
  t.name = t.loaded_name.emplace("customers");
  auto id = d.new_column("id");
  id.type = d.parse_type("int");
  id.nullable = false;
  id.default_ = {};
  auto col = d.new_column("Column");
  col.type = d.parse_type("int");
  t.columns = {id, col};
  for (auto& c : t.columns) c.loaded_name = c.name;
  t.indexes = {core::ddl::new_index_def("PRIMARY", core::ddl::IndexKind::Primary, {"id"})};
  t.indexes[0].loaded_name = "PRIMARY";
  return t;
}

// Holds the state and its sink together. The state keeps a plain pointer to the sink, so sink is
// declared first and outlives s, and a copied Fixture would still point at the sink of the one it
// was copied from.
struct Fixture {
  Recorder sink;
  ErdTabState s;
  explicit Fixture(core::Driver driver = core::Driver::MySQL) {
    s.sink = &sink;
    s.database = "qa";
    s.save = [](const core::ErdSaved&) -> std::optional<std::string> { return std::nullopt; };
    // The ticket from begin_load is passed straight back, so the catalog arrives as the answer to
    // the load that is open. The driver and the design are set afterwards, and the graph is
    // rebuilt last so that it is made with both in place.
    s.load_finished(s.begin_load(), shop(), {}, 1);
    s.connection.driver = driver;
    s.design = core::erd::new_erd_design(driver, "10.11.6-MariaDB");
    s.rebuild_graph();
  }
  // Plays the part of the loader for customers: it hands over the definition, expects no error
  // back, and refreshes the staged view so that marks, review and plan follow. A test may call it
  // without an earlier request, which leaves customers staged with no edits.
  void load_customers() {
    core::erd::TableLoadOutcome out;
    out.kind = core::erd::TableLoadOutcome::Kind::Loaded;
    out.table = loaded_customers();
    EXPECT_FALSE(core::erd::finish_staged_table_load(*s.design, "customers", std::move(out)));
    s.refresh_staged();
  }
};

TEST(ErdDesignerLogic, NewTablesTakeFreeNamesKeysAndRoundedPlaces) {
  Fixture f;
  auto& s = f.s;
  s.selection = {"customers", "orders"};
  // Both halves round away from zero: 10.5 becomes 11 and -20.5 becomes -21. Adding a half and
  // taking the floor would give -20 for the second, which is why a negative coordinate is used.
  s.stage_new_table(10.5f, -20.5f);
  ASSERT_TRUE(s.design->staged.count("+1"));
  const auto& t = s.design->staged.at("+1").edited;
  EXPECT_EQ(t.name, "new_table_2");  // new_table is taken, NEW_TABLE is not the same name
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_EQ(t.columns[0].name, "id");
  EXPECT_EQ(s.saved.positions.at("new_table_2")[0], 11.f);
  EXPECT_EQ(s.saved.positions.at("new_table_2")[1], -21.f);
  // The new table replaces the earlier selection of two cards; it is not added to it.
  EXPECT_EQ(s.selection, std::vector<std::string>{"new_table_2"});
  ASSERT_FALSE(f.sink.editors.empty());
  EXPECT_EQ(f.sink.editors.back().kind, InlineKind::TableName);
  s.stage_new_table(0, 0);
  // By now new_table_2 is staged and new_table_3 is in the catalog, so the search for a free name
  // has to look at both places to arrive at 4.
  EXPECT_EQ(s.design->staged.at("+2").edited.name, "new_table_4");
  EXPECT_EQ(table_mark(*s.staged_status, "new_table_4"), StagedMark::New);
  EXPECT_EQ(s.staged_statement_count(), 2u);
  // Discard forgets the new tables' places too.
  s.discard_staged_changes();
  EXPECT_TRUE(s.design->staged.empty());
  EXPECT_FALSE(s.saved.positions.count("new_table_2"));
  EXPECT_EQ(s.staged_statement_count(), 0u);
}

TEST(ErdDesignerLogic, ColumnsQueueOneLoadAndNameThemselves) {
  Fixture f;
  auto& s = f.s;
  s.stage_new_column("customers");
  s.stage_new_column("customers");
  // Two edits on a table that is not staged yet share one load; the second joins the queue of the
  // first.
  EXPECT_EQ(f.sink.loads, std::vector<std::string>{"customers"});
  ASSERT_GE(f.sink.editors.size(), 2u);
  // "Column" blocks "column": column names compare ignoring case.
  EXPECT_EQ(f.sink.editors[0].column, "column_2");
  EXPECT_TRUE(f.sink.editors[0].then_type);
  // The second is not shown on the card yet, and still takes a name of its own.
  EXPECT_EQ(f.sink.editors[1].column, "column_3");
  EXPECT_FALSE(s.apply_enabled());  // a definition is loading
  f.load_customers();
  const auto* st = core::erd::find_staged_table(*s.design, "customers");
  ASSERT_NE(st, nullptr);
  // Two loaded columns plus the two that were queued while the definition was on its way.
  ASSERT_EQ(st->edited.columns.size(), 4u);
  EXPECT_EQ(column_mark(*s.staged_status, "customers", "column_2"), StagedMark::New);
  // Whatever the review has to say about these columns must be a warning, since the next line
  // expects that Apply is enabled.
  for (const auto& c : s.review_checks) EXPECT_EQ(c.warning, 1) << c.table << ": " << c.message;
  EXPECT_TRUE(s.apply_enabled());
  // A table that is in neither the catalog nor the design starts no load, so the count stays at
  // the one made for customers.
  s.stage_new_column("gone");
  EXPECT_EQ(f.sink.loads.size(), 1u);
}

TEST(ErdDesignerLogic, InlineEditsRefuseBadNamesAndTypes) {
  Fixture f;
  auto& s = f.s;
  f.load_customers();
  // A rename to another column's name: refused, with the sentence.
  s.new_inline_input(InlineTarget{InlineKind::ColumnName, "customers", "id", 0});
  // Typed in lower case against the existing "Column", so the clash is found only when case is
  // ignored. The sentence repeats the name as it was typed, not as the other column spells it.
  s.commit_inline_edit("column");
  EXPECT_EQ(f.sink.toasts.back(), "A column named column already exists");
  // The column's own name in other letters is no clash.
  const size_t toasts = f.sink.toasts.size();
  s.new_inline_input(InlineTarget{InlineKind::ColumnName, "customers", "id", 0});
  s.commit_inline_edit("ID");
  EXPECT_EQ(f.sink.toasts.size(), toasts);
  f.load_customers();
  // An empty name keeps the old one.
  s.new_inline_input(InlineTarget{InlineKind::TableName, "customers", {}, 0});
  // Blanks alone count as an empty name, so the text is trimmed before it is judged.
  s.commit_inline_edit("  ");
  EXPECT_EQ(f.sink.toasts.back(), "A name can't be empty");
  EXPECT_TRUE(core::erd::find_staged_table(*s.design, "customers"));
  // A type the dialect doesn't know stays in the editor; nothing is staged.
  s.new_inline_input(InlineTarget{InlineKind::ColumnType, "customers", "Column", 0});
  const auto before = s.review_plan.size();
  // The refusal goes to the editor through editor_refused, with the bare type name in capitals and
  // without its "(3)". The plan's length is compared with the one taken just before, to show that
  // the bad type never reached it.
  s.commit_inline_edit("nonsense(3)");
  ASSERT_FALSE(f.sink.refusals.empty());
  EXPECT_EQ(f.sink.refusals.back(), "Unknown type NONSENSE");
  EXPECT_TRUE(s.inline_input.has_value());
  EXPECT_EQ(s.review_plan.size(), before);
  // No new input is opened here: this commits into the editor that the refusal left open, as a
  // user correcting the text would.
  s.commit_inline_edit("bigint");
  EXPECT_FALSE(s.inline_input.has_value());
  EXPECT_EQ(column_mark(*s.staged_status, "customers", "Column"), StagedMark::Changed);
}

// A table may not take the name of another card: the rename is refused
// with the sentence and nothing changes (the other card keeps its place,
// nothing is staged or loaded). A rename that goes through moves the
// diagram's keys, and neither writes the stored diagram.
TEST(ErdDesignerLogic, TableRenamesToATakenNameAreRefusedAndNoneIsStored) {
  // One rename and its expected result. An empty table string selects the table staged in each
  // round, new_table_2, since its name is not in the catalog.
  struct Case {
    const char* name;
    const char* table;  // the card renamed; "" for a new table
    const char* typed;
    bool refused;
  };
  // Names are compared exactly here: New_Table is accepted although new_table and NEW_TABLE both
  // exist, while NEW_TABLE itself is refused. The fifth row clashes with a table that is only
  // staged, so checking the catalog alone would not be enough.
  const Case cases[] = {
      {"a new table as an existing one", "", "orders", true},
      {"a new table as another's exact spelling", "", "NEW_TABLE", true},
      {"a new table as a spelling no card has", "", "New_Table", false},
      {"an existing table as another", "customers", "orders", true},
      {"an existing table as a new table", "customers", "new_table_2", true},
      {"an existing table as a free name", "customers", "clients", false},
      {"a new table as a free name", "", "tags", false},
  };
  for (const Case& c : cases) {
    Fixture f(core::Driver::Postgres);
    auto& s = f.s;
    int saves = 0;
    // Replaces the fixture's save after construction, so the counter covers staging the new table
    // and the rename but nothing that the set-up did.
    s.save = [&saves](const core::ErdSaved&) -> std::optional<std::string> {
      ++saves;
      return std::nullopt;
    };
    s.saved.positions["orders"] = {400, 40};
    s.saved.positions["customers"] = {40, 40};
    s.saved.colors["customers"] = "#ff0000";
    s.stage_new_table(200, 300);
    ASSERT_EQ(s.design->staged.at("+1").edited.name, "new_table_2") << c.name;
    // Tests the first character, which is the terminating zero for "", so an empty name falls
    // through to new_table_2.
    const std::string old = *c.table ? c.table : "new_table_2";
    // Copies taken after staging and before the rename. A refused rename must leave all of them
    // equal, and an accepted one is checked against the old place.
    const auto positions = s.saved.positions;
    const auto colors = s.saved.colors;
    const auto staged = s.design->staged.size();
    const auto loads = f.sink.loads.size();
    f.sink.toasts.clear();
    s.new_inline_input(InlineTarget{InlineKind::TableName, old, {}, 0});
    s.commit_inline_edit(c.typed);
    EXPECT_EQ(saves, 0) << c.name;
    EXPECT_FALSE(s.inline_input) << c.name;
    if (c.refused) {
      // Compares the whole list, so the refusal must be told exactly once and no other toast may
      // come with it.
      EXPECT_EQ(f.sink.toasts, std::vector<std::string>{std::string("A table named ") + c.typed +
                                                        " already exists"})
          << c.name;
      EXPECT_EQ(s.saved.positions, positions) << c.name;
      EXPECT_EQ(s.saved.colors, colors) << c.name;
      EXPECT_EQ(s.design->staged.size(), staged) << c.name;
      EXPECT_EQ(f.sink.loads.size(), loads) << c.name;
      EXPECT_TRUE(core::erd::find_staged_table(*s.design, "new_table_2")) << c.name;
      // One card of each name, the relationship still drawn to customers.
      size_t orders = 0;
      for (const auto& t : s.graph->tables) orders += t.name == "orders";
      EXPECT_EQ(orders, 1u) << c.name;
      EXPECT_EQ(s.graph->relations.size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(f.sink.toasts.empty()) << c.name;
      // A table not staged yet has its definition read first.
      if (*c.table) {
        // customers is only in the catalog, so its rename waits for the definition. The checks
        // below hold only after load_customers has delivered it; new_table_2 is already staged and
        // is renamed at once.
        EXPECT_EQ(f.sink.loads, std::vector<std::string>{c.table}) << c.name;
        f.load_customers();
      }
      ASSERT_TRUE(core::erd::find_staged_table(*s.design, c.typed)) << c.name;
      EXPECT_FALSE(core::erd::find_staged_table(*s.design, old)) << c.name;
      // The place moves with the name: customers at 40, 40 becomes clients at 40, 40, and
      // new_table_2 at 200, 300 becomes tags there. The old key must be gone, or a stale place
      // would remain for a card that no longer exists.
      EXPECT_EQ(s.saved.positions.at(c.typed), positions.at(old)) << c.name;
      EXPECT_FALSE(s.saved.positions.count(old)) << c.name;
      EXPECT_EQ(s.saved.positions.at("orders"), positions.at("orders")) << c.name;
    }
  }
}

TEST(ErdDesignerLogic, DropConfirmationsShowTheDialectsStatement) {
  for (const auto driver : {core::Driver::MySQL, core::Driver::Postgres}) {
    Fixture f(driver);
    auto& s = f.s;
    s.connection.safe_mode = true;
    s.stage_relationship_drop("orders", "fk_o_c");
    ASSERT_EQ(f.sink.confirms.size(), 1u);
    EXPECT_EQ(f.sink.confirms[0].first, "Drop relationship fk_o_c?");
    // The two dialects differ in both the quotes and the clause, so a statement put together
    // without the dialect would fail in one of the two rounds.
    const std::string want = driver == core::Driver::MySQL
                                 ? "ALTER TABLE `orders` DROP FOREIGN KEY `fk_o_c`"
                                 : "ALTER TABLE \"orders\" DROP CONSTRAINT \"fk_o_c\"";
    EXPECT_NE(f.sink.confirms[0].second.find(want), std::string::npos) << f.sink.confirms[0].second;
    // While the question is open nothing may have started; only running the kept callback on the
    // next line asks for the definition of orders.
    EXPECT_TRUE(f.sink.loads.empty());
    f.sink.actions[0]();
    EXPECT_EQ(f.sink.loads, std::vector<std::string>{"orders"});
    // Dropping customers.id lists the key of orders that references it.
    CanvasAction drop;
    // Goes through apply_action, the way a canvas action arrives, and not through a direct call as
    // the relationship drop above does.
    drop.kind = ActionKind::DropColumn;
    drop.text = "customers";
    drop.column = "id";
    s.apply_action(drop, std::nullopt);
    ASSERT_EQ(f.sink.confirms.size(), 2u);
    EXPECT_EQ(f.sink.confirms[1].first, "Drop column customers.id?");
    EXPECT_NE(f.sink.confirms[1].second.find("fk_o_c"), std::string::npos);
  }
}

TEST(ErdDesignerLogic, WithoutAModelNothingStages) {
  Fixture f;
  // With no design, each of the three calls has to return before it reaches the sink: no load, no
  // editor and no question.
  f.s.design.reset();
  f.s.stage_new_table(0, 0);
  f.s.stage_new_column("customers");
  f.s.stage_relationship_drop("orders", "fk_o_c");
  EXPECT_TRUE(f.sink.loads.empty());
  EXPECT_TRUE(f.sink.editors.empty());
  EXPECT_TRUE(f.sink.confirms.empty());
}

// Escape closes an open new-relationship popover first; the selection
// goes only with the next Escape.
TEST(ErdDesignerLogic, EscapeClosesThePopoverBeforeTheSelection) {
  Fixture f;
  auto& s = f.s;
  const auto orders = core::erd::table_index_by_name(*s.graph, "orders");
  const auto customers = core::erd::table_index_by_name(*s.graph, "customers");
  ASSERT_TRUE(orders && customers);
  s.selection = {"orders"};
  // Column 1 of orders is customer_id, so the popover is opened from the child's column to
  // customers as the parent. Both indexes are optionals, which the assertion above has checked
  // before they are dereferenced here.
  s.open_relationship_popover(*orders, 1, *customers, std::nullopt);
  ASSERT_TRUE(s.design->popover);
  EXPECT_EQ(s.design->popover->parent_table, "customers");
  s.key_down(KeyPress{"escape"}, true);
  EXPECT_FALSE(s.design->popover);
  EXPECT_EQ(s.selection, std::vector<std::string>{"orders"});
  s.key_down(KeyPress{"escape"}, true);
  EXPECT_TRUE(s.selection.empty());
}

// The type editor's suggestions and the text a picked one puts in.
TEST(ErdDesignerLogic, TypeSuggestionsAndTheirTexts) {
  const auto& d = *core::ddl::ddl_dialect(core::Driver::MySQL);
  const auto flavor = core::ddl::parse_server_flavor("10.11.6-MariaDB");
  // Lists the names suggested for a typed text, in the order they are offered.
  auto names = [&](std::string_view typed) {
    std::vector<std::string> out;
    for (const auto* t : type_suggestions(d, flavor, typed)) out.emplace_back(t->name);
    return out;
  };
  // Once a parenthesis is typed the name is finished and nothing more is suggested. Blanks also
  // give nothing, whereas a truly empty text gives the short list of common types, at most eight.
  EXPECT_TRUE(names("varchar(").empty());
  EXPECT_TRUE(names("  ").empty());
  const auto common = names("");
  EXPECT_FALSE(common.empty());
  EXPECT_LE(common.size(), 8u);
  for (const auto& n : common) {
    EXPECT_TRUE(n == "INT" || n == "TEXT" || n == "DATE" || n == "JSON" || n == "BIGINT" ||
                n == "VARCHAR" || n == "DECIMAL" || n == "TINYINT" || n == "DATETIME" ||
                n == "TIMESTAMP")
        << n;
  }
  // A name typed in full is not offered again; only longer names that begin with it may appear,
  // and an empty list passes too.
  const auto varchar = names("VARCHAR");
  for (const auto& n : varchar) {
    EXPECT_EQ(n.rfind("VARCHAR", 0), 0u) << n;
    EXPECT_NE(n, "VARCHAR");
  }
  EXPECT_EQ(names("big"), std::vector<std::string>{"BIGINT"});
  // Types that take arguments come with ones ready to edit, such as decimal(10,2). BIT and INT are
  // put in bare.
  const std::pair<const char*, const char*> texts[] = {{"DECIMAL", "decimal(10,2)"},
                                                       {"VARCHAR", "varchar(255)"},
                                                       {"CHAR", "char(1)"},
                                                       {"BIT", "bit"},
                                                       {"INT", "int"},
                                                       {"ENUM", "enum('a','b')"}};
  for (const auto& [name, text] : texts) EXPECT_EQ(type_suggestion_text(d, name), text) << name;
}

}  // namespace

// A view's card offers no schema changes in designer mode: no add-column
// row, no column or table edits in its menu, no inline editor, no
// relationship handle; a table's card beside it keeps all of them.
TEST(ErdDesignerLogic, ViewCardsOfferNoSchemaActions) {
  Fixture f;
  auto& s = f.s;
  // The second value marks a view. orders is turned into one and customers stays a table, so the
  // same checks run on two cards of two columns each and differ only in that flag. It has to be
  // set before the cards are measured.
  s.table_info["orders"] = {0, true};
  s.table_info["customers"] = {12, false};
  s.canvas = QRectF(0, 0, 1600, 900);
  // A fixed width of 7 units for each character stands in for font metrics, so the layout does not
  // depend on the fonts of the machine.
  s.measure_and_place(
      [](const std::string& text, TextStyle) { return static_cast<float>(text.size()) * 7.f; });
  // Turns a world point into the screen point that the hit test and the mouse calls expect:
  // subtract the pan, multiply by the zoom, add the canvas origin. Card rectangles are in world
  // units, so every position below goes through it.
  auto screen = [&](float x, float y) {
    return QPointF((x - s.pan.x) * s.zoom + s.canvas.x(), (y - s.pan.y) * s.zoom + s.canvas.y());
  };
  auto labels = [&] {
    std::vector<std::string> out;
    if (s.context_menu) {
      for (const auto& e : s.context_menu->entries) out.push_back(e.label);
    }
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  struct Case {
    std::string table;
    bool schema;
  };
  for (const Case& c : std::vector<Case>{{"orders", false}, {"customers", true}}) {
    SCOPED_TRACE(c.table);
    const size_t k = *core::erd::table_index_by_name(*s.graph, c.table);
    const ErdCard& card = (*s.cards)[k];
    EXPECT_EQ(card.is_view, !c.schema);
    EXPECT_EQ(card.show_add_column, c.schema);
    const ErdRect r = s.card_rects[k];
    // Header, two columns and the add row for a table; no add row for a view.
    EXPECT_FLOAT_EQ(r.h, 34 + 22 * (2 + (c.schema ? 1 : 0)) + 6);
    // The point is 34 + 44 + 5 = 83 units down the card. On the table, 106 units high, that falls
    // in the add row, which starts at 78; on the view, 84 high, it falls in the padding at the
    // bottom.
    const HitTarget below = s.hit_test(screen(r.x + 40, r.y + 34 + 2 * 22 + 5).x(),
                                       screen(r.x + 40, r.y + 34 + 2 * 22 + 5).y());
    EXPECT_EQ(below.kind == HitKind::AddColumnRow, c.schema);
    // Four units in from the right edge, at the middle of the first row. The same spot is the
    // handle on a table and plain row on a view.
    const QPointF handle = screen(r.x + r.w - 4, r.y + 34 + 11);
    EXPECT_EQ(s.hit_test(handle.x(), handle.y()).kind,
              c.schema ? HitKind::ColumnHandle : HitKind::ColumnRow);

    s.open_context_menu(screen(r.x + 10, r.y + 10));
    const auto table_menu = labels();
    EXPECT_TRUE(has(table_menu, "Copy Name"));
    EXPECT_EQ(has(table_menu, "Add Column"), c.schema);
    EXPECT_EQ(has(table_menu, "Rename Table"), c.schema);
    s.context_menu.reset();

    // The middle of the second row: the header's 34, one row of 22 and half of the next.
    s.open_context_menu(screen(r.x + 40, r.y + 34 + 22 + 11));
    const auto column_menu = labels();
    // The card keeps indexes into the graph's columns, so the name of the second row is looked up
    // through them and not assumed to be the second column.
    const std::string col = (*s.graph).tables[k].columns[card.columns[1]].name;
    EXPECT_EQ(has(column_menu, "Rename \u201C" + col + "\u201D"), c.schema);
    EXPECT_EQ(has(column_menu, "Drop Column"), c.schema);
    EXPECT_EQ(has(column_menu, "Copy \u201C" + col + "\u201D"), !c.schema);
    s.context_menu.reset();

    // The sink keeps the editors of earlier rounds, so the double click is judged by how many were
    // added: one for a table, none for a view.
    const size_t editors = f.sink.editors.size();
    const QPointF head = screen(r.x + 10, r.y + 10);
    s.mouse_down(head, false, 2, false);
    s.release();
    EXPECT_EQ(f.sink.editors.size() - editors, c.schema ? 1u : 0u);
    // Closes the name editor the double click opened on a table, so that it does not carry over to
    // another round.
    s.key_down(KeyPress{"escape"}, true);
  }
}
