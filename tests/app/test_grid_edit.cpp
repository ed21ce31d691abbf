// Editing grid cells: typed parsing per column kind, the literals the
// statements carry, the in-place and long-value editors driven through the
// keyboard, and staged edits committed to the real MariaDB and PostgreSQL
// servers, read back from them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/export/writer.h"
#include "core/session/session.h"
#include "core/sql/row_change.h"
#include "core/url.h"
#include "src/grid/cell_editors.h"
#include "src/grid/cell_text.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/inline_editor.h"
#include "src/grid/typed_parse.h"
#include "src/grid/value_editor.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
using Cells = std::vector<std::optional<std::string>>;
using core::Driver;
using core::sql::ColumnValue;

// Fills just these three fields and leaves the others of ColumnEditor at their defaults. A test
// that needs more sets it on the result, such as idc.key = "PRI" or jcol.type_text = "json".
ColumnEditor kind(EditorKind k, std::vector<std::string> options = {}, bool nullable = false) {
  ColumnEditor e;
  e.kind = k;
  e.options = std::move(options);
  e.nullable = nullable;
  return e;
}

// Folds both alternatives of ParsedCell into one string, so that a table row can state its result
// in one column. The prefix keeps a stored text apart from a refusal with the same words.
std::string outcome_of(const ParsedCell& p) {
  if (auto* f = std::get_if<ParseFailure>(&p)) return "error: " + f->message;
  return "ok: " + std::get<std::string>(p);
}

// ---------------------------------------------------------------------------
// Typed parsing.

TEST(GridEditParse, TypedTextIsStoredNormalisedOrRefusedWithItsSentence) {
  // The editors are named variables because Case::column is a reference. The row that writes
  // kind(EditorKind::Enum) in place works too: brace initialisation of an aggregate extends the
  // life of that temporary to the life of the array.
  const auto I = kind(EditorKind::Integer);
  const auto D = kind(EditorKind::Decimal);
  const auto E = kind(EditorKind::Enum, {"a", "b"});
  const auto S = kind(EditorKind::Set, {"a", "b"});
  const auto B = kind(EditorKind::Boolean);
  const auto DT = kind(EditorKind::Date);
  const auto DTT = kind(EditorKind::DateTime);
  const auto T = kind(EditorKind::Time);
  const auto Y = kind(EditorKind::Year);
  const auto J = kind(EditorKind::Json);
  const auto X = kind(EditorKind::Text);
  struct Case {
    const ColumnEditor& column;
    std::string input;
    std::string expected;
  } cases[] = {
      {I, "abc", "error: Whole number expected"},
      {I, " 42 ", "ok: 42"},
      {I, "\u00a042\u3000", "ok: 42"},  // Unicode white space around
      {I, "+7", "ok: +7"},
      {I, "-", "error: Whole number expected"},
      {I, "4 2", "error: Whole number expected"},
      {I, "\u0664\u0662", "error: Whole number expected"},  // Arabic-Indic digits
      {I, "", "error: Whole number expected"},
      {D, "1e", "error: Number expected"},
      {D, ".e1", "error: Number expected"},
      {D, "1.5E+3", "ok: 1.5E+3"},
      {D, "-5.", "ok: -5."},
      {D, ".5", "ok: .5"},
      {D, "+1.5e-3", "ok: +1.5e-3"},
      {D, "1e+", "error: Number expected"},
      {D, "1.2.3", "error: Number expected"},
      {D, "1,5", "error: Number expected"},
      {D, "0x10", "error: Number expected"},
      {D, ".", "error: Number expected"},
      {E, "a", "ok: a"},
      {E, "A", "error: Not one of: a, b"},
      {E, " a", "error: Not one of: a, b"},
      {kind(EditorKind::Enum), "anything", "ok: anything"},
      {S, "a,b", "ok: a,b"},
      {S, "a,,b", "ok: a,,b"},
      {S, "", "ok: "},
      {S, "a, b", "error: Unknown member:  b"},
      {S, "c,d,c", "error: Unknown member: c, d, c"},
      {B, " Yes ", "ok: 1"},
      {B, "TRUE", "ok: 1"},
      {B, "on", "ok: 1"},
      {B, "OFF", "ok: 0"},
      {B, "y", "error: Use 1 or 0"},
      {B, "2", "error: Use 1 or 0"},
      {DT, "2024-13-01", "error: Date expected: YYYY-MM-DD"},
      {DT, "24-01-01", "error: Date expected: YYYY-MM-DD"},
      {DT, "2024-02-31", "ok: 2024-02-31"},
      {DT, "2024-00-00", "ok: 2024-00-00"},
      {DTT, "2024-05-06T07:08", "ok: 2024-05-06 07:08"},
      {DTT, "2024-05-06T", "ok: 2024-05-06"},
      {DTT, "2024-01-01", "ok: 2024-01-01"},
      {DTT, "2024-01-01 24:00:00", "error: Date/time expected: YYYY-MM-DD HH:MM:SS"},
      {DTT, "2024-01-01t10:00", "error: Date/time expected: YYYY-MM-DD HH:MM:SS"},
      {T, "838:59:59.000000", "ok: 838:59:59.000000"},
      {T, "12:00:00.1234567", "error: Time expected: HH:MM:SS"},
      {T, "839:00:00", "error: Time expected: HH:MM:SS"},
      {T, "-12:30", "ok: -12:30"},
      {T, "7:05:09.123456", "ok: 7:05:09.123456"},
      {T, "1:2:3", "error: Time expected: HH:MM:SS"},
      {T, "12:60", "error: Time expected: HH:MM:SS"},
      {T, "12:00.", "error: Time expected: HH:MM:SS"},
      {T, "99999999999:00", "error: Time expected: HH:MM:SS"},
      {Y, "2024", "ok: 2024"},
      {Y, "24", "error: Year expected: YYYY"},
      {Y, "20245", "error: Year expected: YYYY"},
      {J, " {\"a\": 1} ", "ok:  {\"a\": 1} "},
      {X, "  as typed ", "ok:   as typed "},
  };
  // The expected texts are exact, blanks included. The set input "a, b" is cut at the comma
  // without trimming, so the unknown member is " b" and the sentence has two blanks after its
  // colon. An integer is trimmed, " 42 " giving "42", while text and JSON keep their outer blanks.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(parse_cell_input(c.column, c.input)), c.expected) << c.input;
  }
  // The JSON reader's own text follows the sentence.
  const auto bad = outcome_of(parse_cell_input(J, "{a: 1}"));
  // rfind with position 0 can match just at the start, so a result of 0 means "begins with". The
  // reader's own wording after the prefix is left open, and the next check asks merely that there
  // is some.
  EXPECT_EQ(bad.rfind("error: Invalid JSON: ", 0), 0u) << bad;
  EXPECT_GT(bad.size(), std::string("error: Invalid JSON: ").size());
}

TEST(GridEditParse, JsonSentencesFormsAndValueEquality) {
  // This sentence carries a position, unlike the one parse_cell_input gives for the same text.
  // Both numbers count from 1: in "{a: 1}" the unquoted a is the second character of the first
  // line, so column 2.
  const auto e = json_error_sentence("{a: 1}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("Invalid JSON \u2014 line 1, column 2: ", 0), 0u) << *e;
  EXPECT_EQ(json_error_sentence("[1, 2]"), std::nullopt);
  // With true the text is laid out with two blanks per level, with false it is packed without
  // blanks. Either way b stays before a: members keep their written order and are not sorted.
  EXPECT_EQ(reformat_json("{\"b\":1,\"a\":[1,2]}", true),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(reformat_json("{\n  \"b\": 1,\n  \"a\": [ 1, 2 ]\n}", false), "{\"b\":1,\"a\":[1,2]}");
  EXPECT_EQ(reformat_json("{}", true), "{}");
  // Text that is not JSON gives no result at all, so a caller must check before it replaces what
  // the person typed.
  EXPECT_EQ(reformat_json("nope", true), std::nullopt);
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"{\"b\":1,\"a\":[1,2]}", "{ \"a\": [1, 2], \"b\": 1 }", true},
      {"{\"a\":[1,2]}", "{\"a\":[2,1]}", false},
      {"{\"a\":1}", "{\"a\":1.0}", true},
      {"{\"a\":1}", "{\"a\":\"1\"}", false},
      {"{\"a\":1}", "{\"a\":1,\"b\":null}", false},
      {"not json", "not json", false},
  };
  // Equality is by value: member order does not count, array order does, and 1 equals 1.0 but not
  // "1". A member that is null differs from a missing one. Text that does not parse is unequal
  // even to itself, so two invalid texts cannot pass as "no change".
  for (const auto& c : cases) EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a << " | " << c.b;
}

TEST(GridEditParse, SetAndEnumListsFollowTheTextExactly) {
  const std::vector<std::string> sizes = {"small", "medium", "large"};
  struct Case {
    const char* typed;
    std::vector<std::string> shown;
  } cases[] = {
      {"ARG", {"large"}},
      {"Medium", {"medium"}},
      {"medium", {"small", "medium", "large"}},
      {"", {"small", "medium", "large"}},
      {"zzz", {}},
  };
  // "ARG" matches inside "large" whatever the case. A text that is exactly a member, "medium",
  // gives the whole list just as an empty one does, so a cell that holds a member offers the other
  // choices too. "Medium" differs in case, so it still filters.
  for (const auto& c : cases) EXPECT_EQ(enum_pick_members(sizes, c.typed), c.shown) << c.typed;

  const std::vector<std::string> abc = {"a", "b", "c"};
  EXPECT_EQ(set_checks_of(abc, std::string("a,c")), (std::vector<bool>{true, false, true}));
  // The blank belongs to the member: "a, c" splits into "a" and " c", and " c" matches nothing, so
  // c stays unchecked.
  EXPECT_EQ(set_checks_of(abc, std::string("a, c")), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(set_checks_of(abc, std::nullopt), (std::vector<bool>{false, false, false}));
  // The members are joined in the order of the list, with a comma and no blank, which is the form
  // set_checks_of reads back.
  EXPECT_EQ(set_text_of(abc, {true, true, true}), "a,b,c");
  EXPECT_EQ(set_text_of(abc, {false, true, true}), "b,c");
  EXPECT_EQ(set_text_of(abc, {false, false, false}), "");

  // Each call goes on from where the last one stopped. "x,,a,y" splits into x, an empty piece, a
  // and y; the empty piece and the known a are passed over, so the calls give x, then y, then
  // nothing.
  UnknownSetMembers it("x,,a,y", {"a"});
  EXPECT_EQ(next_unknown_set_member(it), "x");
  EXPECT_EQ(next_unknown_set_member(it), "y");
  EXPECT_EQ(next_unknown_set_member(it), std::nullopt);
}

TEST(GridEditParse, BinaryAndBitValuesAreWrittenAsTheirDialectsLiterals) {
  using F = ColumnValue::Form;
  // The length is given because these are raw bytes, not text. Each byte must come out as two hex
  // digits in the literals below.
  const std::string bytes("\xDE\xAD\xBE\xEF", 4);
  struct Case {
    Driver d;
    ColumnValue v;
    const char* expected;
  } cases[] = {
      {Driver::MySQL, {"v", bytes, F::Bytes}, "X'DEADBEEF'"},
      {Driver::SqlServer, {"v", bytes, F::Bytes}, "0xDEADBEEF"},
      {Driver::Postgres, {"v", bytes, F::Bytes}, "'\\xDEADBEEF'::bytea"},
      {Driver::MySQL, {"v", std::string(), F::Bytes}, "X''"},
      {Driver::MySQL, {"b", "1", F::Bit}, "b'1'"},
      {Driver::MySQL, {"b", "0", F::Bit}, "b'0'"},
      {Driver::MySQL, {"b", "5", F::Bit}, "b'101'"},
      {Driver::MySQL, {"b", "x'; DROP", F::Bit}, "'x''; DROP'"},
      {Driver::Postgres, {"b", "1", F::Bit}, "'1'"},
      {Driver::MySQL, {"v", std::nullopt, F::Bytes}, "NULL"},
  };
  // A number in a MySQL Bit value is written in binary: 5 is 4 + 1, hence b'101'. A value that is
  // no number becomes a quoted string with its quote doubled, so the text stays inside one
  // literal. A missing value gives the bare word NULL, while empty bytes give X'', which is a
  // different value.
  for (const auto& c : cases) {
    EXPECT_EQ(core::sql::column_value_literal(c.d, c.v), c.expected) << c.expected;
  }
}

// ---------------------------------------------------------------------------
// Editing in a window.

core::ResultColumn col(std::string name, core::ColumnKind k, std::string type = "TEXT") {
  core::ResultColumn c;
  c.name = std::move(name);
  // Copied from c.name and not from the parameter, which the line above has moved from.
  c.org_name = c.name;
  c.kind = k;
  c.type_name = std::move(type);
  return c;
}

// Builds a finished result in memory, so that the grid can be tested without a server. Cells go
// into the batch one after another with no mark between rows; the column count is what divides
// them, so each row must list exactly as many cells as there are columns.
core::OutcomePtr fixture(std::vector<core::ResultColumn> cols, const std::vector<Cells>& rows) {
  // Taken before cols is moved into the outcome, since the batch below still needs the count.
  const size_t n = cols.size();
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(n);
  for (const auto& r : rows) {
    for (const auto& c : r) {
      // An absent cell is pushed as nullopt and not as empty text, because the tests tell NULL
      // from "". The views point into rows, which outlives the batch.
      batch.push_optional(c ? std::optional<std::string_view>(*c) : std::nullopt);
    }
  }
  // The rows go in before the outcome is ended, so what the grid receives is complete and in the
  // state Done.
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Shared ground for the window tests. A test calls host() for a grid in a window, gives it rows
// and editors, and then acts through press() and type(), which follow the focus. What the grid
// reports collects in events; a test clears that list before a step whose events it counts.
// GoogleTest makes a new object for each test, so the list starts empty.
class GridEdit : public testing::Test {
 protected:
  void SetUp() override {
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    // The actions and bindings belong to the program and not to this object, so they are emptied
    // before bind_keys() fills them again for the next test in the same process.
    keys::clear_app_actions();
    keys::clear_bindings();
    keys::bind_keys();
    keys::install_key_dispatcher();
  }
  // The returned window owns the grid, and the pointer handed out through the reference dies with
  // it. A test must therefore hold the result for as long as it uses the grid, even if it does not
  // touch the window again.
  std::unique_ptr<QWidget> host(DataGrid*& grid, int w = 900, int h = 500) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    grid = new DataGrid(GridMode::Query, window.get());
    layout->addWidget(grid);
    window->resize(w, h);
    window->show();
    // press() and type() ask QApplication for the focus widget. Without an active window and a
    // focused grid there would be none to send the first key to.
    QApplication::setActiveWindow(window.get());
    grid->setFocus();
    QCoreApplication::processEvents();
    grid->repaint();
    // Connected last, so events from building and showing the window are not recorded. The lambda
    // keeps this, which is sound because the window is a local of the test body and goes before
    // the fixture object does.
    QObject::connect(grid, &DataGrid::grid_event, grid,
                     [this](const GridEvent& e) { events.push_back(e); });
    return window;
  }
  // Finds the editors by type among the children of the grid. The result is null if there are
  // none, and the pointer is valid no longer than the grid.
  static CellEditors* editors(DataGrid* g) { return g->findChild<CellEditors*>(); }
  // Keys go where a person's would: to the widget with the focus.
  static void press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, m);
    QCoreApplication::processEvents();
  }
  // One character at a time, each to the widget that has the focus then.
  static void type(const char* text) {
    // The loop walks over UTF-16 units, so a character outside the basic plane, such as an emoji,
    // would arrive as two halves. The tests type ASCII here and set other text through set_text().
    for (QChar ch : QString::fromUtf8(text)) {
      // The focus is looked up anew for each character because the first one may open an editor
      // that takes it. Sent as one string, the rest would still go to the grid.
      QTest::keyClicks(QApplication::focusWidget(), QString(ch));
      QCoreApplication::processEvents();
    }
  }
  size_t count(GridEvent::Kind k) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [k](const GridEvent& e) { return e.kind == k; }));
  }
  std::vector<GridEvent> events;
};

TEST_F(GridEdit, TypingEnterTabAndEscapeThroughTheInlineEditor) {
  DataGrid* g = nullptr;
  auto w = host(g);
  g->attach_outcome(
      fixture({col("id", core::ColumnKind::Integer, "INT"),
               col("n", core::ColumnKind::Integer, "INT"), col("t", core::ColumnKind::Text)},
              {{"1", "10", "a"}, {"2", "20", "b"}, {"3", std::nullopt, "c"}}));
  // The editor is derived from the column type here, not named by hand, and then made nullable.
  // The id column keeps the default of kind(), NOT NULL.
  auto n = editor_kind_for_type(col("n", core::ColumnKind::Integer, "INT"));
  n.nullable = true;
  g->set_edit_form({kind(EditorKind::Integer), n, kind(EditorKind::Text, {}, true)}, {{0}});
  g->repaint();
  auto* ed = editors(g);
  ASSERT_NE(ed, nullptr);

  // A typed character opens the editor with it; Enter stores and moves down.
  g->select_range(0, 1, 0, 1);
  // A typed character replaces the value: the cell holds 10 and the editor starts with "7" alone.
  // Opening with Enter, as further down, starts with the stored text instead.
  type("7");
  ASSERT_NE(ed->inline_editor(), nullptr);
  EXPECT_EQ(ed->inline_editor()->text(), "7");
  type("5");
  // The text is "75" with the caret at its end. Left puts the caret between the two digits, so the
  // Backspace that follows removes the 7 and leaves "5". Had either key reached the grid, the
  // cursor would have moved or the row would have been marked as deleted.
  press(Qt::Key_Left);  // the caret moves inside the input, the cursor stays
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{0, 1}));
  press(Qt::Key_Backspace);  // deletes the 7, marks no row
  EXPECT_TRUE(g->edit_state()->deleted_rows.empty());
  EXPECT_EQ(ed->inline_editor()->text(), "5");
  press(Qt::Key_Return);
  EXPECT_EQ(ed->inline_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(0, 1), "5");
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{1, 1}));

  // Text that does not parse keeps the editor open and the cursor still.
  press(Qt::Key_Return);
  ASSERT_NE(ed->inline_editor(), nullptr);
  EXPECT_EQ(ed->inline_editor()->text(), "20");
  // Selects the whole "20", so that abc replaces it instead of being added to it.
  press(Qt::Key_A, Qt::ControlModifier);
  type("abc");
  press(Qt::Key_Tab);
  ASSERT_NE(ed->inline_editor(), nullptr);
  EXPECT_EQ(ed->inline_editor()->error(), "Whole number expected");
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{1, 1}));
  // The text is now "abcx", still no number, yet the sentence goes. It belongs to the last attempt
  // to store and not to the text as it stands.
  type("x");  // typing clears the sentence
  EXPECT_EQ(ed->inline_editor()->error(), std::nullopt);
  // Emptied in a nullable column: the sentence tells how to store NULL.
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_Delete);
  press(Qt::Key_Return);
  ASSERT_NE(ed->inline_editor(), nullptr);
  // The expected text asks keystroke_label for the key's name, so the check follows the label the
  // program shows.
  EXPECT_EQ(
      *ed->inline_editor()->error(),
      "Whole number expected \u00b7 " + keys::keystroke_label("cmd-backspace") + " sets NULL");
  // Escape drops the text; the cell keeps its value.
  press(Qt::Key_Escape);
  EXPECT_EQ(ed->inline_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(1, 1), "20");

  // A double-click on a cell opens its editor, which keeps the focus.
  {
    const auto& L = g->layout();
    // The middle of the cell at row 1, column 2: halfway between the column's left and right
    // edges, and one and a half row heights below the header. The point is in the viewport's
    // coordinates, so the click goes to the viewport and not to the grid.
    const QPoint at(
        static_cast<int>(L.origin_x + L.gutter_width + (L.column_edges[2] + L.column_edges[3]) / 2),
        static_cast<int>(L.origin_y + L.header_height + L.row_height * 1.5f));
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    ASSERT_NE(ed->inline_editor(), nullptr);
    EXPECT_EQ(ed->inline_editor()->row(), 1u);
    EXPECT_EQ(ed->inline_editor()->col(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), ed->inline_editor()->input());
    press(Qt::Key_Escape);
  }

  // Tab stores and moves right; a NULL cell opens empty with "NULL" shown.
  g->select_range(2, 1, 2, 1);
  press(Qt::Key_Return);
  ASSERT_NE(ed->inline_editor(), nullptr);
  EXPECT_EQ(ed->inline_editor()->input()->placeholderText(), "NULL");
  EXPECT_EQ(ed->inline_editor()->text(), "");
  // Empty text is refused in an integer column once a person has emptied it, as above. Here the
  // text is as it was opened, so Enter closes the editor without an error.
  press(Qt::Key_Return);  // nothing typed: the cell stays NULL, nothing staged
  EXPECT_EQ(g->cell_value_at(2, 1), std::nullopt);
  // The one change is still the 5 stored in row 0.
  EXPECT_EQ(g->pending_change_count(), 1u);
  g->select_range(2, 1, 2, 1);
  // The blanks are typed on purpose: an integer is stored trimmed, so the cell holds "42".
  type(" 42 ");
  press(Qt::Key_Tab);
  EXPECT_EQ(g->cell_value_at(2, 1), "42");
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{2, 2}));
  // Shift+Tab stores and moves left.
  type("z");
  // Qt reports Shift+Tab as a key of its own, Key_Backtab, so pressing Key_Tab with Shift would
  // not be the same event.
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(g->cell_value_at(2, 2), "z");
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{2, 1}));
  // Storing the loaded value again removes the change.
  g->select_range(0, 1, 0, 1);
  type("10");
  press(Qt::Key_Return);
  // The count is of rows, not cells. Row 0 is back to its loaded 10 and drops out; row 2 has two
  // edited cells, 42 and z, and counts once.
  EXPECT_EQ(g->pending_change_count(), 1u);
  // Ctrl+Backspace inside the editor stores NULL in its cell.
  g->select_range(1, 2, 1, 2);
  // The q opens the editor and is then thrown away: the shortcut stores NULL and not the typed
  // text.
  type("q");
  press(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(ed->inline_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(1, 2), std::nullopt);
}

TEST_F(GridEdit, TheEditorCoversItsCellAndNowFillsTheTimeWithoutStoring) {
  DataGrid* g = nullptr;
  auto w = host(g);
  g->attach_outcome(fixture(
      {col("d", core::ColumnKind::Date, "DATE"), col("t", core::ColumnKind::Text),
       col("h", core::ColumnKind::Time, "TIME"), col("y", core::ColumnKind::Integer, "YEAR")},
      {{"2024-01-01", "x", "09:00:00", "2020"}}));
  g->set_edit_form({kind(EditorKind::Date), kind(EditorKind::Text), kind(EditorKind::Time),
                    kind(EditorKind::Year)},
                   {{0}});
  // Three columns are made narrower than their editors and one wider, so that both cases of the
  // width rule are met.
  for (size_t c = 0; c < 4; ++c) g->set_column_width(c, c == 2 ? 300.0f : 90.0f);
  g->repaint();
  auto* ed = editors(g);
  struct Case {
    size_t col;
    int width;
    const char* placeholder;
  } cases[] = {{0, 220, "YYYY-MM-DD"}, {1, 140, ""}, {2, 300, "HH:MM:SS"}, {3, 220, "YYYY"}};
  for (const auto& c : cases) {
    g->select_range(0, c.col, 0, c.col);
    press(Qt::Key_Return);
    ASSERT_NE(ed->inline_editor(), nullptr);
    const auto& L = g->layout();
    // A narrow cell gets an editor of a least width, 220 for the date and the year and 140 for
    // plain text, although the column is 90 wide. The time column is 300 wide and its editor takes
    // that width. In both cases the left and top edges stay on the cell.
    EXPECT_EQ(ed->inline_editor()->width(), c.width) << c.col;
    EXPECT_EQ(ed->inline_editor()->x(),
              static_cast<int>(L.origin_x + L.gutter_width + L.column_edges[c.col]))
        << c.col;
    EXPECT_EQ(ed->inline_editor()->y(), static_cast<int>(L.origin_y + L.header_height)) << c.col;
    EXPECT_EQ(ed->inline_editor()->input()->placeholderText().toStdString(), c.placeholder);
    // The button is offered for the date, time and year columns; the plain text column has none.
    EXPECT_EQ(ed->inline_editor()->findChild<QWidget*>("ed-now") != nullptr, c.col != 1);
    press(Qt::Key_Escape);
  }
  // "Now" writes the local time in the column's form and stores nothing
  // until Enter.
  g->select_range(0, 2, 0, 2);
  press(Qt::Key_Return);
  auto* now = ed->inline_editor()->findChild<QWidget*>("ed-now");
  ASSERT_NE(now, nullptr);
  // A press is enough, with no release: the text is filled in at once and the editor stays open.
  QTest::mousePress(now, Qt::LeftButton);
  ASSERT_NE(ed->inline_editor(), nullptr);
  const std::string t = ed->inline_editor()->text();
  // Eight characters are HH:MM:SS with two-digit hours and no fraction of a second.
  EXPECT_TRUE(parse_time_text(t, 23) && t.size() == 8) << t;
  EXPECT_EQ(g->pending_change_count(), 0u);
  press(Qt::Key_Return);
  // If the test runs at exactly 09:00:00, the new text equals the loaded value and nothing is
  // staged. Without this case the test would fail in that one second of the day.
  EXPECT_EQ(g->pending_change_count(), t == "09:00:00" ? 0u : 1u);
  g->select_range(0, 3, 0, 3);
  press(Qt::Key_Return);
  QTest::mousePress(ed->inline_editor()->findChild<QWidget*>("ed-now"), Qt::LeftButton);
  EXPECT_EQ(ed->inline_editor()->text().size(), 4u);
  press(Qt::Key_Escape);
}

TEST_F(GridEdit, LongValuesJsonAndTheValueEditor) {
  DataGrid* g = nullptr;
  auto w = host(g);
  // The two lengths lie on either side of the limit: 500 characters still open in the cell, 501
  // open the value editor.
  const std::string v500(500, 'x'), v501(501, 'y');
  core::ResultColumn j = col("j", core::ColumnKind::Json, "JSON");
  g->attach_outcome(
      fixture({col("id", core::ColumnKind::Integer, "INT"), col("t", core::ColumnKind::Text), j},
              {{"1", v500, "{\"b\":1,\"a\":[1,2]}"},
               {"2", v501, "not json"},
               {"3", "two\nlines", std::nullopt}}));
  auto jcol = kind(EditorKind::Json, {}, true);
  jcol.type_text = "json";
  g->set_edit_form({kind(EditorKind::Integer), kind(EditorKind::Text), jcol}, {{0}});
  g->repaint();
  auto* ed = editors(g);

  struct Case {
    uint64_t row;
    size_t col;
    bool long_editor;
  } cases[] = {{0, 1, false}, {1, 1, true}, {2, 1, true}, {0, 2, true}};
  // Each cell opens exactly one of the two editors. Besides length, a line feed sends even the
  // short "two\nlines" to the value editor, and so does the JSON column for a text that would fit
  // the cell. Escape closes either one and stages nothing.
  for (const auto& c : cases) {
    g->select_range(c.row, c.col, c.row, c.col);
    press(Qt::Key_Return);
    EXPECT_EQ(ed->value_editor() != nullptr, c.long_editor) << c.row << "," << c.col;
    EXPECT_EQ(ed->inline_editor() != nullptr, !c.long_editor) << c.row << "," << c.col;
    press(Qt::Key_Escape);
    EXPECT_EQ(ed->value_editor(), nullptr);
    EXPECT_EQ(ed->inline_editor(), nullptr);
  }
  EXPECT_EQ(g->pending_change_count(), 0u);

  // JSON opens pretty-printed, members in their order; reformatting and
  // Apply stage nothing, because the value is the same.
  g->select_range(0, 2, 0, 2);
  press(Qt::Key_Return);
  ASSERT_NE(ed->value_editor(), nullptr);
  EXPECT_EQ(ed->value_editor()->text(), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
  ed->value_editor()->format(false);
  EXPECT_EQ(ed->value_editor()->text(), "{\"b\":1,\"a\":[1,2]}");
  // The loaded text and the applied one are compared as JSON values, so a change of layout alone
  // leaves the count at 0. Ctrl+Enter applies because plain Enter is a line break in this editor.
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(ed->value_editor(), nullptr);
  EXPECT_EQ(g->pending_change_count(), 0u);
  // Stored text that is not JSON opens as it is and does not apply.
  g->select_range(1, 2, 1, 2);
  press(Qt::Key_Return);
  ASSERT_NE(ed->value_editor(), nullptr);
  EXPECT_EQ(ed->value_editor()->text(), "not json");
  // A refused value keeps the editor open with its sentence, so the text can be corrected. The
  // check stops at "column " because the exact position is left to the reader.
  ed->apply_value();
  ASSERT_NE(ed->value_editor(), nullptr);
  ASSERT_TRUE(ed->value_editor()->error());
  EXPECT_EQ(ed->value_editor()->error()->rfind("Invalid JSON \u2014 line 1, column ", 0), 0u);
  // A real change is staged exactly as typed.
  ed->value_editor()->set_text("{ \"k\": true }");
  // Valid JSON with a new value is stored with the blanks as typed. The pretty layout is used to
  // show a value and is not forced on what gets stored.
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(g->cell_value_at(1, 2), "{ \"k\": true }");

  // Typed lines go into the text, not to the grid's keys.
  g->select_range(2, 1, 2, 1);
  press(Qt::Key_Return);
  ASSERT_NE(ed->value_editor(), nullptr);
  // Moves the caret behind the last character first. Enter then adds a line feed, "three" follows
  // and Backspace takes its last letter, which gives "two\nlines\nthre".
  press(Qt::Key_End, Qt::ControlModifier);
  press(Qt::Key_Return);
  type("three");
  press(Qt::Key_Backspace);
  EXPECT_TRUE(g->edit_state()->deleted_rows.empty());
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(g->cell_value_at(2, 1), "two\nlines\nthre");

  // Set NULL on a NOT NULL column says why and stays open; on a nullable one
  // it stages NULL.
  g->select_range(0, 1, 0, 1);
  // Shift+Enter asks for the value editor directly. This cell has 500 characters, and plain Enter
  // would open it in place.
  press(Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_NE(ed->value_editor(), nullptr);
  ed->set_value_null();
  ASSERT_NE(ed->value_editor(), nullptr);
  EXPECT_EQ(ed->value_editor()->error(), "This column is NOT NULL");
  press(Qt::Key_Escape);
  g->select_range(2, 2, 2, 2);
  press(Qt::Key_Return);
  ASSERT_NE(ed->value_editor(), nullptr);
  EXPECT_EQ(ed->value_editor()->text(), "");
  // The cell was NULL before, so setting NULL closes the editor but adds no change.
  ed->set_value_null();
  EXPECT_EQ(ed->value_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(2, 2), std::nullopt);
  // Two rows are changed: row 1 with its JSON and row 2 with its text.
  EXPECT_EQ(g->pending_change_count(), 2u);

  // A row marked for deletion opens no editor.
  g->select_range(0, 1, 0, 1);
  g->delete_selected_rows();
  press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(ed->value_editor(), nullptr);
}

TEST_F(GridEdit, BulkNullDefaultDuplicatesPickListsAndTheReadOnlyNotice) {
  DataGrid* g = nullptr;
  auto w = host(g);
  core::ResultColumn id = col("id", core::ColumnKind::Integer, "INT");
  // The flags of the result column tell that the server numbers this column; the editor made below
  // carries the key mark and the NOT NULL of its own. The steps with NULL and with duplicates
  // depend on these.
  id.auto_increment = true;
  id.primary_key = true;
  id.nullable = false;
  g->attach_outcome(
      fixture({id, col("a", core::ColumnKind::Text), col("s", core::ColumnKind::Text),
               col("e", core::ColumnKind::Text)},
              {{"1", "x", "a,c", "small"}, {"2", "y", "", "large"}, {"3", "z", "b", "medium"}}));
  auto idc = kind(EditorKind::Integer);
  idc.key = "PRI";
  g->set_edit_form(
      {idc, kind(EditorKind::Text, {}, true), kind(EditorKind::Set, {"a", "b", "c"}, true),
       kind(EditorKind::Enum, {"small", "medium", "large"}, true)},
      {{0}});
  g->repaint();
  auto* ed = editors(g);

  // Ctrl+Backspace over 3 x 2 nullable cells stages six NULLs.
  g->select_range(0, 1, 2, 2);
  events.clear();
  press(Qt::Key_Backspace, Qt::ControlModifier);
  // One event is sent for each cell, 3 rows by 2 columns, and not one for the whole action.
  EXPECT_EQ(count(GridEvent::Kind::EditsChanged), 6u);
  for (uint64_t r = 0; r < 3; ++r) {
    for (size_t c = 1; c < 3; ++c) EXPECT_EQ(g->cell_value_at(r, c), std::nullopt);
  }
  // On a NOT NULL column nothing is set and the notice says why.
  g->select_range(0, 0, 1, 1);
  events.clear();
  press(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(count(GridEvent::Kind::EditsChanged), 0u);
  ASSERT_EQ(count(GridEvent::Kind::Notice), 1u);
  EXPECT_EQ(events.back().text, "id is NOT NULL");
  EXPECT_EQ(g->cell_value_at(0, 0), "1");
  // Puts the loaded values back, so that the next steps copy and edit those and not the NULLs.
  g->discard_edits();

  // Duplicating two rows: the auto-increment key is left to the server.
  g->select_range(0, 1, 1, 1);
  // Staged before the copy is made, to show that a duplicate takes the current value, y2, and not
  // the loaded y.
  g->stage_cell(1, 1, std::string("y2"));
  events.clear();
  g->duplicate_selected_rows();
  ASSERT_EQ(count(GridEvent::Kind::Notice), 1u);
  EXPECT_EQ(events.back().text, "Staged 2 duplicate rows \u2014 commit with Ctrl+S");
  // The three loaded rows are display rows 0 to 2, so the copies are rows 3 and 4. The cursor goes
  // to the last copy, in its first column.
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{4, 0}));
  // Kept as a reference, so the checks after set_selection_default() see the inserted rows as they
  // are then.
  const auto& ins = g->edit_state()->inserted_rows;
  ASSERT_EQ(ins.size(), 2u);
  // A CellEdit without content stands for the server's default, which lets an auto-increment key
  // get a fresh number. It is not the same as CellEdit::null(), which stores NULL.
  EXPECT_EQ(ins[0][0], CellEdit{});
  EXPECT_EQ(ins[1][1], CellEdit::with_text("y2"));
  // Row 4 is itself a staged copy. Such rows are not duplicated, and the notice then gives a count
  // of 0.
  g->select_range(4, 0, 4, 0);
  g->duplicate_selected_rows();
  EXPECT_EQ(events.back().text, "Staged 0 duplicate rows \u2014 commit with Ctrl+S");
  // Set DEFAULT touches only the inserted rows.
  g->select_range(1, 1, 4, 3);
  g->set_selection_default();
  EXPECT_EQ(g->cell_value_at(1, 1), "y2");
  EXPECT_EQ(ins[1][1], CellEdit{});
  EXPECT_EQ(ins[0][1], CellEdit{});
  g->discard_edits();

  // The enum list filters by the typed text; a press stores the member.
  g->select_range(0, 3, 0, 3);
  type("ARG");
  ASSERT_NE(ed->inline_editor(), nullptr);
  // The filter leaves "large"; "NULL" is added after it because the column is nullable.
  EXPECT_EQ(ed->inline_editor()->shown_enum_entries(), (std::vector<std::string>{"large", "NULL"}));
  // The number in the name is the place in the shown list, not in the declared one: "large" is
  // declared third but is entry 0 here.
  auto* first = ed->inline_editor()->findChild<QWidget*>("enum0");
  ASSERT_NE(first, nullptr);
  QTest::mousePress(first, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(ed->inline_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(0, 3), "large");
  // The set list checks the members of the cell and rewrites the text.
  g->select_range(0, 2, 0, 2);
  press(Qt::Key_Return);
  ASSERT_NE(ed->inline_editor(), nullptr);
  EXPECT_EQ(ed->inline_editor()->set_checked(), (std::vector<bool>{true, false, true}));
  auto* b = ed->inline_editor()->findChild<QWidget*>("set1");
  ASSERT_NE(b, nullptr);
  QTest::mousePress(b, Qt::LeftButton);
  // Pressing a member rewrites the text in the order of the declared list but stores nothing yet.
  // The cell changes when the apply button is pressed.
  EXPECT_EQ(ed->inline_editor()->text(), "a,b,c");
  auto* apply = ed->inline_editor()->findChild<QWidget*>("set-apply");
  ASSERT_NE(apply, nullptr);
  QTest::mousePress(apply, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(ed->inline_editor(), nullptr);
  EXPECT_EQ(g->cell_value_at(0, 2), "a,b,c");

  // A read-only grid explains itself once within 3 s.
  g->set_editable(false);
  g->set_read_only_reason("Read-only connection \u2014 editing is off");
  g->select_range(0, 1, 0, 1);
  events.clear();
  // Both presses are refused, and the second falls so soon after the first that it adds no further
  // notice.
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  EXPECT_EQ(count(GridEvent::Kind::Notice), 1u);
  EXPECT_EQ(ed->inline_editor(), nullptr);
}

// ---------------------------------------------------------------------------
// Staged edits committed to the real servers.

// The rows a duplicate copies: loaded rows only, in the order listed, each
// cell its current value (NULL kept) or the server's default where skipped.
TEST_F(GridEdit, EditedRowValuesCopyLoadedRowsOnly) {
  DataGrid* g = nullptr;
  auto w = host(g);
  core::ResultColumn id = col("id", core::ColumnKind::Integer, "INT");
  id.auto_increment = true;
  g->attach_outcome(fixture({id, col("a", core::ColumnKind::Text)},
                            {{"1", "x"}, {"2", std::nullopt}, {"3", "z"}}));
  g->set_edit_form({kind(EditorKind::Integer), kind(EditorKind::Text, {}, true)}, {{0}});
  g->select_range(0, 1, 0, 1);
  // The new row is there to be left out: its index is valid for the grid, but it is not a loaded
  // row.
  g->insert_row();  // a staged row at display row 3
  g->stage_cell(2, 1, std::string("z2"));
  const CellEdit def{};
  struct Case {
    std::vector<uint64_t> rows;
    std::vector<bool> skip;
    std::vector<std::vector<CellEdit>> cells;
  };
  const Case cases[] = {
      {{0, 2}, {true, false}, {{def, CellEdit::with_text("x")}, {def, CellEdit::with_text("z2")}}},
      {{1}, {false, false}, {{CellEdit::with_text("2"), CellEdit::null()}}},
      {{3, 0, 9}, {true, false}, {{def, CellEdit::with_text("x")}}},
      {{3}, {true, false}, {}},
  };
  // In {3, 0, 9} row 3 is the staged one and row 9 does not exist, so just row 0 is copied. A
  // skipped column becomes the default, while the NULL in row 1 stays an explicit NULL.
  for (const auto& c : cases) EXPECT_EQ(g->edited_row_values(c.rows, c.skip), c.cells);
}

namespace live {

// One session on the test server of `env`; statements run one after another.
class Server {
 public:
  // Stops at the first step that fails and keeps its reason in error_. session_ is then still
  // null, so a test must check ok() before it runs a statement.
  explicit Server(const char* env) {
    const char* url_text = std::getenv(env);
    if (url_text == nullptr) {
      error_ = std::string(env) + " is not set";
      return;
    }
    auto url = core::parse_connection_url(url_text);
    if (!url) {
      error_ = "bad url";
      return;
    }
    auto c = core::session::connect_and_read_server_info(url->config, url->password);
    if (!c) {
      error_ = c.error().text;
      return;
    }
    core_ = *c;
    auto s = core::session::open_session(*c);
    if (!s) {
      error_ = s.error().text;
      return;
    }
    session_ = *s;
  }
  ~Server() {
    // The constructor sets core_ before session_, so a session here means that core_ can be
    // dereferenced. This handle on the session is let go before the core is told to close it.
    if (!session_) return;
    session_.reset();
    core::session::close_session(*core_);
  }
  const std::string& error() const { return error_; }
  bool ok() const { return session_ != nullptr; }
  // The last outcome; a statement's error fails the caller's check.
  core::OutcomePtr run(std::vector<std::string> statements) {
    core::RunOptions options;
    options.confirmed = true;  // the test's own DROP and DELETE
    // A failed statement ends the list, so the COMMIT at the end of a transaction is not sent
    // after an error.
    options.stop_on_error = true;
    // The run goes on by itself after this call, so the loop below waits for it. That is why
    // statements of two calls to run() cannot overlap.
    auto r = core::session::spawn_session_run(session_, std::move(statements), options);
    while (!r->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto err = core::first_outcome_error(*r);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. The test is marked as failed but goes on.
    EXPECT_EQ(err, std::nullopt);
    auto all = core::outcomes_snapshot(*r);
    return all.empty() ? nullptr : all.back();
  }
  // Every cell of a one-column result.
  std::vector<std::optional<std::string>> column(const std::string& sql) {
    std::vector<std::optional<std::string>> out;
    auto o = run({sql});
    if (!o) return out;
    for (uint64_t r = 0; r < core::outcome_row_count(*o); ++r) {
      // A NULL stays nullopt, so the expected lists can tell it from empty text.
      out.push_back(core::outcome_cell_text(*o, r, 0));
    }
    return out;
  }

 private:
  std::string error_;
  core::session::SessionCorePtr core_;
  core::session::SessionPtr session_;
};

}  // namespace live

// One server to test against: the name of the environment variable that holds its URL, and the
// driver that decides which SQL is written.
struct ServerCase {
  const char* env;
  Driver driver;
};

class GridEditLive : public GridEdit, public testing::WithParamInterface<ServerCase> {
 protected:
  // The statements of the staged edits, in one transaction, as the owner
  // commits them.
  void commit(live::Server& s, DataGrid* g, const std::string& table) {
    const Driver d = GetParam().driver;
    // The two servers are given different words to open a transaction; COMMIT is the same for
    // both.
    std::vector<std::string> st = {d == Driver::MySQL ? "START TRANSACTION" : "BEGIN"};
    for (const auto& c : g->pending_row_changes()) {
      st.push_back(core::sql::row_change_sql(d, database(), table, c));
    }
    st.emplace_back("COMMIT");
    s.run(st);
    // Done after the run has ended. The grid still holds the rows as they were loaded, so a test
    // that goes on editing loads them again first.
    g->discard_edits();
  }
  std::string database() const { return GetParam().driver == Driver::MySQL ? "quarn_test" : ""; }
  std::string serial() const {
    return GetParam().driver == Driver::MySQL ? "INT AUTO_INCREMENT PRIMARY KEY"
                                              : "SERIAL PRIMARY KEY";
  }
};

TEST_P(GridEditLive, TheDevelopmentEditAndTypedValuesReachTheServerByteForByte) {
  live::Server s(GetParam().env);
  ASSERT_TRUE(s.ok()) << s.error();
  s.run({"DROP TABLE IF EXISTS ef", "CREATE TABLE ef (id " + serial() + ", a TEXT, b TEXT)",
         "INSERT INTO ef (id, a, b) VALUES (1,'a1','b1'),(2,'a2','b2'),(3,'a3','b3'),"
         "(4,'a4','b4'),(5,'a5','b5'),(6,'a6','b6')"});
  // Rows inserted with explicit ids do not move the sequence behind a SERIAL column. Without this
  // step PostgreSQL would number the new row 1, which is taken; with it the next id is 7. MySQL
  // moves its counter by itself.
  if (GetParam().driver == Driver::Postgres) s.run({"SELECT setval('ef_id_seq', 6)"});
  DataGrid* g = nullptr;
  auto w = host(g);
  auto load = [&] {
    g->attach_outcome(s.run({"SELECT id, a, b FROM ef ORDER BY id"}));
    g->set_edit_form({kind(EditorKind::Integer), kind(EditorKind::Text, {}, true),
                      kind(EditorKind::Text, {}, true)},
                     {{0}});
    g->repaint();
  };
  load();
  // As the check below shows, this stages one of each kind: row 2 gets a new b, row 4 is deleted,
  // and a row with just a filled in is inserted.
  g->apply_dev_edit(false);
  commit(s, g, "ef");
  // COALESCE writes a NULL as "-". Without it MySQL's CONCAT would return NULL for the whole row,
  // and PostgreSQL's would leave the NULL out without a trace.
  EXPECT_EQ(s.column("SELECT CONCAT(id, ':', COALESCE(a, '-'), ':', COALESCE(b, '-')) FROM ef "
                     "ORDER BY id"),
            (std::vector<std::optional<std::string>>{"1:a1:b1", "2:a2:edited value", "3:a3:b3",
                                                     "5:a5:b5", "6:a6:b6", "7:new:-"}));
  // Brings back six rows with the ids 1 to 6, so that display row i is the row with id i + 1 in
  // the checks below.
  s.run({"DELETE FROM ef WHERE id = 7", "INSERT INTO ef (id, a, b) VALUES (4, 'a4', 'b4')"});

  // Values typed into the editors keep every byte: quotes, backslashes,
  // line feeds, emoji (and NUL where the server's text can hold it).
  std::vector<std::string> values = {"it's \"quoted\"", "back\\slash \\' \\\\", "two\nlines\n",
                                     "emoji \xF0\x9F\x98\x80 \xE2\x80\x94",
                                     "'); DROP TABLE ef; --"};
  // The length is needed because a plain C string would end at the NUL: 3 + 1 + 4 = 8 bytes.
  // PostgreSQL's text type cannot hold this character, so that server gets five values instead of
  // six.
  if (GetParam().driver == Driver::MySQL) values.push_back(std::string("nul\0byte", 8));
  load();
  auto* ed = editors(g);
  for (size_t i = 0; i < values.size() && i < 6; ++i) {
    g->select_range(i, 2, i, 2);
    // Opened directly because Enter would put the short values into the inline editor.
    ed->open_value(i, 2);
    ASSERT_NE(ed->value_editor(), nullptr);
    if (values[i].find('\0') != std::string::npos) {
      g->stage_cell(i, 2, values[i]);  // no keyboard types a NUL
      ed->close_value();
    } else {
      ed->value_editor()->set_text(values[i]);
      ed->apply_value();
    }
    // Checked before the commit, so that a byte lost in the editor can be told from one lost on
    // the way to the server.
    EXPECT_EQ(g->cell_value_at(i, 2), values[i]);
  }
  // A new row typed in place, in the inline editor.
  g->insert_row();
  // An inserted row is shown after the loaded ones, so it is the last display row.
  const uint64_t new_row = g->display_row_count() - 1;
  g->select_range(new_row, 1, new_row, 1);
  type("x'\\y");
  press(Qt::Key_Return);
  commit(s, g, "ef");
  const auto b = s.column("SELECT b FROM ef WHERE id <= 6 ORDER BY id");
  ASSERT_EQ(b.size(), 6u);
  // The loop runs over values and not over rows. On PostgreSQL the sixth row was not edited and is
  // not compared.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(b[i], values[i]) << i;
  // The new row is found by id > 6 and not by a fixed number, because ids given out earlier are
  // not used again after a delete.
  EXPECT_EQ(s.column("SELECT a FROM ef WHERE id > 6"),
            (std::vector<std::optional<std::string>>{"x'\\y"}));
  s.run({"DROP TABLE ef"});
}

INSTANTIATE_TEST_SUITE_P(Servers, GridEditLive,
                         testing::Values(ServerCase{"QUARN_TEST_MYSQL_URL", Driver::MySQL},
                                         ServerCase{"QUARN_TEST_PG_URL", Driver::Postgres}),
                         [](const testing::TestParamInfo<ServerCase>& i) {
                           // The name becomes part of the test's name, where GoogleTest allows
                           // letters, digits and underscores, so it must hold no blank or hyphen.
                           return std::string(i.param.driver == Driver::MySQL ? "MariaDB"
                                                                              : "PostgreSQL");
                         });

// Does the work of GridEditLive::commit for tests without a parameter. GetParam() exists just in
// TEST_P tests, so driver, database and table come in as arguments.
void commit_on(live::Server& s, DataGrid* g, Driver d, const std::string& database,
               const std::string& table) {
  std::vector<std::string> st = {d == Driver::MySQL ? "START TRANSACTION" : "BEGIN"};
  for (const auto& c : g->pending_row_changes()) {
    st.push_back(core::sql::row_change_sql(d, database, table, c));
  }
  st.emplace_back("COMMIT");
  s.run(st);
  g->discard_edits();
}
void commit_mysql(live::Server& s, DataGrid* g) {
  commit_on(s, g, Driver::MySQL, "quarn_test", "eb");
}
void commit_pg(live::Server& s, DataGrid* g, const std::string& table) {
  commit_on(s, g, Driver::Postgres, "", table);
}

TEST_F(GridEdit, MariaDbBinaryKeysDuplicatesAndBitToggles) {
  live::Server s("QUARN_TEST_MYSQL_URL");
  ASSERT_TRUE(s.ok()) << s.error();
  s.run({"DROP TABLE IF EXISTS eb",
         "CREATE TABLE eb (id INT AUTO_INCREMENT PRIMARY KEY, v VARBINARY(16), f BIT(1), n TEXT)",
         "INSERT INTO eb (v, f, n) VALUES (0xDEADBEEF, b'1', 'one')"});
  DataGrid* g = nullptr;
  auto w = host(g);
  // No key known: every column, the binary and the BIT one too, finds the row.
  auto load = [&] {
    g->attach_outcome(s.run({"SELECT id, v, f, n FROM eb ORDER BY id"}));
    g->set_editable(true, {});
    g->repaint();
  };
  load();
  ASSERT_EQ(g->cell_value_at(0, 1), "0xDEADBEEF");
  // The cursor is on id, but the whole row is copied. The id is left to the server, so the copy
  // gets a number of its own.
  g->select_range(0, 0, 0, 0);
  g->duplicate_selected_rows();
  commit_mysql(s, g);
  // HEX shows the stored bytes. If the copy had stored the text the grid shows, "0xDEADBEEF", this
  // would give the codes of those ten characters instead.
  EXPECT_EQ(s.column("SELECT HEX(v) FROM eb ORDER BY id"),
            (std::vector<std::optional<std::string>>{"DEADBEEF", "DEADBEEF"}));

  // The BIT cell is a check box: Enter toggles it off, and on again.
  for (const char* expected : {"0", "1"}) {
    load();
    ASSERT_EQ(g->column_editor_at(2).kind, EditorKind::Boolean);
    g->select_range(0, 2, 0, 2);
    press(Qt::Key_Return);
    commit_mysql(s, g);
    // Adding 0 makes MySQL return the BIT value as a number that reads as text, not as a raw byte.
    EXPECT_EQ(s.column("SELECT f + 0 FROM eb ORDER BY id"),
              (std::vector<std::optional<std::string>>{expected, "1"}));
  }
  // A text edit of a row found by its binary bytes changes that row only.
  load();
  // The two rows now differ in id alone; v, f and n are equal. Finding the row takes all the
  // columns together, and the binary one must match by its bytes.
  g->stage_cell(1, 3, std::string("two"));
  commit_mysql(s, g);
  EXPECT_EQ(s.column("SELECT n FROM eb ORDER BY id"),
            (std::vector<std::optional<std::string>>{"one", "two"}));
  s.run({"DROP TABLE eb"});
}

// A BIT(12) column reads as its number everywhere the grid shows or writes
// it: cells, copies, an edit typed in place and the values that find a row
// without a key.
TEST_F(GridEdit, MariaDbBitNumbersShowCopyEditAndFindTheirRows) {
  live::Server s("QUARN_TEST_MYSQL_URL");
  ASSERT_TRUE(s.ok()) << s.error();
  // 4095 is the largest number 12 bits can hold, 2^12 - 1. The number 2730 is there twice, so with
  // no key a row is found by bits and n together.
  s.run({"DROP TABLE IF EXISTS ebits", "CREATE TABLE ebits (bits BIT(12), n VARCHAR(8))",
         "INSERT INTO ebits VALUES (2730, 'a'), (0, 'b'), (4095, 'c'), (2730, 'd')"});
  DataGrid* g = nullptr;
  auto w = host(g);
  auto load = [&] {
    g->attach_outcome(s.run({"SELECT bits, n FROM ebits ORDER BY n"}));
    g->set_editable(true, {});
    g->repaint();
  };
  load();
  ASSERT_EQ(g->outcome()->columns[0].kind, core::ColumnKind::Bit);
  std::vector<std::string> shown;
  for (uint64_t r = 0; r < 4; ++r)
    shown.push_back(cell_display_text(*g->cell_value_at(r, 0), core::ColumnKind::Bit, 80));
  EXPECT_EQ(shown, (std::vector<std::string>{"2730", "0", "4095", "2730"}));
  g->select_range(0, 0, 1, 1);
  // Cells are joined by tabs and rows by line feeds, with no names on top and no line feed at the
  // end. The CSV export of the same cells below has both.
  EXPECT_EQ(g->selection_text(false).toStdString(), "2730\ta\n0\tb");
  RowsAndColumns sel = selected_rows_and_columns(*g);
  EXPECT_EQ(core::export_::export_to_string(
                *g->outcome(), copy_request(*g, core::ExportFormat::Csv, sel, core::SqlOptions{})),
            "bits,n\n2730,a\n0,b\n");

  // Typed in place: the new number is staged and shown as typed.
  g->select_range(3, 0, 3, 0);
  type("1");
  press(Qt::Key_Return);
  EXPECT_EQ(g->cell_value_at(3, 0), "1");
  // The row with 0 goes; the other 2730 stays as it is.
  g->select_range(1, 1, 1, 1);
  g->delete_selected_rows();
  // Commits two changes, the update of row d and the deletion of row b. Row a has the same number
  // as d had, so it shows whether the update also compared n.
  commit_on(s, g, Driver::MySQL, "quarn_test", "ebits");
  EXPECT_EQ(s.column("SELECT CONCAT(bits + 0, ':', n) FROM ebits ORDER BY n"),
            (std::vector<std::optional<std::string>>{"2730:a", "4095:c", "1:d"}));
  s.run({"DROP TABLE ebits"});
}

TEST_F(GridEdit, PostgresByteaKeysAndAPartitionedTableChangeExactlyOneRow) {
  live::Server s("QUARN_TEST_PG_URL");
  ASSERT_TRUE(s.ok()) << s.error();
  // The upper bound of a range partition is exclusive, so ids 1 to 3 are in efp_1 and 4 to 6 in
  // efp_2. The edit of row 2 and the deletion of row 4 thus fall into different partitions.
  s.run({"DROP TABLE IF EXISTS efp",
         "CREATE TABLE efp (id SERIAL, a TEXT, b TEXT) PARTITION BY RANGE (id)",
         "CREATE TABLE efp_1 PARTITION OF efp FOR VALUES FROM (MINVALUE) TO (4)",
         "CREATE TABLE efp_2 PARTITION OF efp FOR VALUES FROM (4) TO (MAXVALUE)",
         "INSERT INTO efp (id, a, b) VALUES (1,'a1','b1'),(2,'a2','b2'),(3,'a3','b3'),"
         "(4,'a4','b4'),(5,'a5','b5'),(6,'a6','b6')",
         "SELECT setval('efp_id_seq', 6)"});
  DataGrid* g = nullptr;
  auto w = host(g);
  g->attach_outcome(s.run({"SELECT id, a, b FROM efp ORDER BY id"}));
  // Column 0, the id, finds the rows here. Further down the list is empty, and each row of eby is
  // found by its values.
  g->set_editable(true, {0});
  g->repaint();
  g->apply_dev_edit(false);
  commit_pg(s, g, "efp");
  // In PostgreSQL || gives NULL as soon as one side is NULL, so COALESCE is needed to see the new
  // row, whose b is empty.
  EXPECT_EQ(s.column("SELECT id || ':' || COALESCE(a, '-') || ':' || COALESCE(b, '-') FROM efp "
                     "ORDER BY id"),
            (std::vector<std::optional<std::string>>{"1:a1:b1", "2:a2:edited value", "3:a3:b3",
                                                     "5:a5:b5", "6:a6:b6", "7:new:-"}));

  // The doubled backslash is for C++; the server reads '\xdeadbeef', its hex form for bytes. The
  // second value starts with a zero byte, which must survive as part of a value that finds its
  // row.
  s.run({"DROP TABLE IF EXISTS eby", "CREATE TABLE eby (v BYTEA, n TEXT)",
         "INSERT INTO eby VALUES ('\\xdeadbeef', 'one'), ('\\x00ff', 'zero')"});
  g->attach_outcome(s.run({"SELECT v, n FROM eby ORDER BY n"}));
  g->set_editable(true, {});
  g->repaint();
  g->select_range(0, 0, 0, 0);
  // Sorted by n, row 0 is "one" and row 1 is "zero". The copy of row 0 and the edit of row 1 are
  // committed in one transaction, and the check wants "one" twice and a single changed row.
  g->duplicate_selected_rows();
  g->stage_cell(1, 1, std::string("zero!"));
  commit_pg(s, g, "eby");
  EXPECT_EQ(
      s.column("SELECT encode(v, 'hex') || ' ' || n FROM eby ORDER BY n, v"),
      (std::vector<std::optional<std::string>>{"deadbeef one", "deadbeef one", "00ff zero!"}));
  s.run({"DROP TABLE efp", "DROP TABLE eby"});
}

}  // namespace
