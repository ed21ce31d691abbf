// The action registry, keystroke labels and the key dispatcher's ranking by
// key context, with real key presses on an offscreen window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <set>

#include "src/kit/editor.h"
#include "src/shell/menus.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "support/test_support.h"

namespace {

using quarn::Action;
using namespace quarn::keys;

// Refills the bindings, which the whole test program shares. The order of the calls sets the
// indexes the Bindings test checks: bind_keys gives 0 to 70, the three written ones are 71 to 73,
// and register_app_actions adds 74 to 78.
void start_bindings() {
  quarn::theme::install_ui(quarn::theme::startup_ui(
      {}, nullptr, [] { return true; }, "Mono"));
  // Both tables are emptied first because each Dispatcher test comes through here again; otherwise
  // the bindings would pile up and their count of 79 would not hold.
  clear_app_actions();
  clear_bindings();
  bind_keys();
  bind_written("shift-cmd-s", Action::SaveQuery, kQueryTab);
  bind_written("cmd-y", Action::ToggleLibrary, kQueryTab);
  bind_written("cmd-j", Action::ToggleAi, kQueryTab);
  quarn::menus::register_app_actions();
  install_key_dispatcher();
}

TEST(Actions, TheHundredNamesResolveToThemselves) {
  std::set<std::string_view> names;
  std::map<std::string, int> per_namespace;
  // The set drops repeats, so 100 names in it mean that no two actions share one. The part before
  // :: feeds the tally, and 69 + 28 + 1 + 2 make up the 100.
  for (Action a : quarn::all_actions()) {
    const std::string_view name = quarn::action_name(a);
    names.insert(name);
    EXPECT_EQ(quarn::action_by_name(name), a) << name;
    per_namespace[std::string(name.substr(0, name.find("::")))]++;
  }
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(per_namespace["quarn"], 69);
  EXPECT_EQ(per_namespace["quarn_menu"], 28);
  EXPECT_EQ(per_namespace["quarn_ai"], 1);
  EXPECT_EQ(per_namespace["quarn_saved"], 2);
  EXPECT_EQ(quarn::action_name(Action::RunStatement), "quarn::RunStatement");
  EXPECT_EQ(quarn::action_name(Action::WindowZoom), "quarn_menu::Zoom");
  EXPECT_EQ(quarn::action_name(Action::Theme15), "quarn_menu::Theme15");
  EXPECT_EQ(quarn::action_name(Action::ToggleLibrary), "quarn_saved::ToggleLibrary");
  EXPECT_FALSE(quarn::action_by_name("quarn::runstatement"));
  EXPECT_FALSE(quarn::action_by_name("RunStatement"));
  EXPECT_EQ(quarn::theme_action(3), Action::Theme3);
  EXPECT_EQ(quarn::theme_action(20), Action::Theme15);
  EXPECT_EQ(quarn::qaction(Action::Find)->objectName(), "quarn::Find");
}

TEST(PlatformKeystroke, RewritesEveryCmd) {
  EXPECT_EQ(platform_keystroke("shift-tab"), "shift-tab");
  EXPECT_EQ(platform_keystroke("cmd"), "cmd");
  EXPECT_EQ(platform_keystroke("alt-cmd-i"), "alt-ctrl-i");
  EXPECT_EQ(platform_keystroke("cmd-backspace"), "ctrl-backspace");
  EXPECT_EQ(platform_keystroke("cmd-shift-cmd-x"), "ctrl-shift-ctrl-x");
  // The result is a view, so its text has to outlive the call; the second call for the same
  // keystroke must leave the first view readable.
  const std::string_view kept = platform_keystroke("cmd-t");
  EXPECT_EQ(platform_keystroke("cmd-t"), kept);
}

TEST(KeystrokeLabel, Table) {
  // The label puts the modifiers in the order Ctrl, Alt, Shift however they are written:
  // alt-shift-cmd-x gives Ctrl+Alt+Shift+X. The edge cases are a dash or a modifier that is itself
  // the key: cmd-- ends in the key -, and shift alone gives SHIFT. The = key is shown as +.
  const struct {
    const char* keystroke;
    const char* label;
  } cases[] = {
      {"cmd-t", "Ctrl+T"},
      {"shift-cmd-enter", "Ctrl+Shift+ENTER"},
      {"alt-cmd-i", "Ctrl+Alt+I"},
      {"shift-cmd-d", "Ctrl+Shift+D"},
      {"cmd-,", "Ctrl+,"},
      {"cmd-=", "Ctrl++"},
      {"cmd--", "Ctrl+-"},
      {"cmd-backspace", "Ctrl+BACKSPACE"},
      {"enter", "ENTER"},
      {"up", "↑"},
      {"down", "↓"},
      {"escape", "ESC"},
      {"f2", "F2"},
      {"shift-pageup", "Shift+PAGEUP"},
      {"alt-shift-cmd-x", "Ctrl+Alt+Shift+X"},
      {"shift", "SHIFT"},
      {"-", "-"},
      {"", ""},
      {"shift-cmd-s", "Ctrl+Shift+S"},
      {"alt-cmd-p", "Ctrl+Alt+P"},
  };
  for (const auto& c : cases) EXPECT_EQ(keystroke_label(c.keystroke), c.label) << c.keystroke;
}

TEST(ParseKeystroke, ModifiersAndKeys) {
  // The four flags are ctrl, alt, shift and cmd, in that order. The second dash is the key, not
  // another separator.
  EXPECT_EQ(parse_keystroke("ctrl--"), (Keystroke{true, false, false, false, "-"}));
  EXPECT_EQ(parse_keystroke("alt-ctrl-c"), (Keystroke{true, true, false, false, "c"}));
  // cmd keeps a flag of its own here; turning it into ctrl is the work of platform_keystroke.
  EXPECT_EQ(parse_keystroke("cmd-h"), (Keystroke{false, false, false, true, "h"}));
  EXPECT_EQ(parse_keystroke("shift-tab"), (Keystroke{false, false, true, false, "tab"}));
  // An unknown modifier, a missing key and an unknown key name all give no value, rather than a
  // keystroke that could never match.
  EXPECT_FALSE(parse_keystroke("hyper-x"));
  EXPECT_FALSE(parse_keystroke("ctrl-"));
  EXPECT_FALSE(parse_keystroke("ctrl-enterr"));
}

TEST(Bindings, SeventyNineInTheirOrderWithTheirRegisteredForms) {
  start_bindings();
  const auto& b = bindings();
  ASSERT_EQ(b.size(), 79u);
  // The indexes matter because a later binding outranks an earlier one in the same context; a
  // binding put in the middle shifts all those after it.
  EXPECT_EQ(b[0].keystroke, "ctrl-t");
  EXPECT_EQ(b[0].action, Action::NewQuery);
  EXPECT_EQ(b[15].keystroke, "alt-ctrl-i");
  EXPECT_EQ(b[19].keystroke, "ctrl--");
  EXPECT_EQ(b[33].keystroke, "up");
  EXPECT_EQ(b[70].action, Action::MenuCancel);
  EXPECT_EQ(b[71].action, Action::SaveQuery);
  EXPECT_EQ(b[73].keystroke, "ctrl-j");
  EXPECT_EQ(b[74].keystroke, "ctrl-q");
  EXPECT_FALSE(b[74].context);
  // These three keep cmd, while cmd-j above was registered as ctrl-j. That leaves Ctrl+H to the
  // widget with the focus.
  EXPECT_EQ(b[75].keystroke, "cmd-h");
  EXPECT_EQ(b[76].keystroke, "alt-cmd-h");
  EXPECT_EQ(b[77].keystroke, "cmd-m");
  EXPECT_EQ(b[78].keystroke, "alt-ctrl-c");
  EXPECT_EQ(b[78].action, Action::ShowConnections);
}

// A window with one view per key context, each recording what it handled.
class Dispatcher : public testing::Test {
 protected:
  // Key contexts nest as the widgets do: the workspace holds the query tab, the table tab, the
  // grid and the overlay, and the value editor lies inside the grid. A key pressed in value_input
  // thus meets the value editor first, then the grid, then the workspace.
  void SetUp() override {
    start_bindings();
    window = std::make_unique<QWidget>();
    window->resize(600, 400);
    auto* layout = new QVBoxLayout(window.get());
    workspace = add_view(layout, kWorkspace);
    auto* inner = new QVBoxLayout(workspace);
    query = add_view(inner, kQueryTab);
    editor = new quarn::kit::CodeEditor("editor", query);
    editor->set_sql(true);
    (new QVBoxLayout(query))->addWidget(editor);
    table = add_view(inner, kTableTab);
    table_input = new QLineEdit(table);
    (new QVBoxLayout(table))->addWidget(table_input);
    grid = add_view(inner, kDataGrid);
    grid->setFocusPolicy(Qt::StrongFocus);
    auto* grid_layout = new QVBoxLayout(grid);
    value_editor = add_view(grid_layout, kGridValueEditor);
    value_input = new QLineEdit(value_editor);
    (new QVBoxLayout(value_editor))->addWidget(value_input);
    overlay = add_view(inner, kOverlay);
    overlay_input = new QLineEdit(overlay);
    (new QVBoxLayout(overlay))->addWidget(overlay_input);

    // Both the workspace and the query tab listen for CommitEdits, so a press can show which of
    // them gets it.
    listen(workspace,
           {Action::CommitEdits, Action::ZoomIn, Action::ShowConnections, Action::NewQuery});
    listen(query, {Action::Find, Action::RunStatement, Action::CommitEdits, Action::SaveQuery});
    listen(table, {Action::Find, Action::InsertRow});
    listen(grid, {Action::GridEscape, Action::GridCopyValue, Action::GridEdit, Action::GridDelete,
                  Action::GridUp});
    listen(value_editor, {Action::ValueApply, Action::ValueCancel});
    // MenuUp is left out: KeysWithoutAHandlerReachTheWidget needs a bound action that nobody
    // listens for.
    listen(overlay, {Action::MenuCancel, Action::MenuConfirm});
    // An app action belongs to no view, so it is recorded with nullptr.
    on_app_action(Action::Hide, [this] { handled.push_back({nullptr, Action::Hide}); });

    // Keyboard focus needs an active window; without one the focusWidget() check in press() would
    // fail.
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // addWidget makes w a child of the widget the layout belongs to, so window owns the whole tree
  // and the raw pointers last as long as it does.
  QWidget* add_view(QVBoxLayout* layout, const char* context) {
    auto* w = new QWidget;
    w->setObjectName(context);
    set_key_context(w, context);
    layout->addWidget(w);
    return w;
  }

  void listen(QWidget* view, std::initializer_list<Action> actions) {
    for (Action a : actions) {
      // view and a are copied into the handler, which runs long after the loop's variables are
      // gone.
      on_action(view, a, [this, view, a] { handled.push_back({view, a}); });
    }
  }

  // Presses a key with the focus in `target`; what handled it, if anything.
  std::optional<std::pair<QWidget*, Action>> press(QWidget* target, Qt::Key key,
                                                   Qt::KeyboardModifiers mods = Qt::NoModifier) {
    target->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), target);
    handled.clear();
    QTest::keyClick(target, key, mods);
    if (handled.empty()) return std::nullopt;
    // A second entry would mean that the action went on to another listener after the first had
    // taken it.
    EXPECT_EQ(handled.size(), 1u);
    return handled.front();
  }

  std::unique_ptr<QWidget> window;
  QWidget *workspace, *query, *table, *grid, *value_editor, *overlay;
  quarn::kit::CodeEditor* editor;
  QLineEdit *table_input, *value_input, *overlay_input;
  std::vector<std::pair<QWidget*, Action>> handled;
};

using Handled = std::optional<std::pair<QWidget*, Action>>;

TEST_F(Dispatcher, TheSameKeyMeansWhatTheDeepestContextSays) {
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  EXPECT_EQ(press(editor, Qt::Key_F, ctrl), Handled({query, Action::Find}));
  EXPECT_EQ(press(table_input, Qt::Key_F, ctrl), Handled({table, Action::Find}));
  EXPECT_EQ(press(editor, Qt::Key_Return, ctrl), Handled({query, Action::RunStatement}));
  EXPECT_EQ(press(value_input, Qt::Key_Return, ctrl), Handled({value_editor, Action::ValueApply}));
  // Escape is bound in the grid around the value editor too; the deeper context wins.
  EXPECT_EQ(press(value_input, Qt::Key_Escape), Handled({value_editor, Action::ValueCancel}));
  EXPECT_EQ(press(grid, Qt::Key_Escape), Handled({grid, Action::GridEscape}));
  EXPECT_EQ(press(overlay_input, Qt::Key_Escape), Handled({overlay, Action::MenuCancel}));
  EXPECT_EQ(press(overlay_input, Qt::Key_Return), Handled({overlay, Action::MenuConfirm}));
  EXPECT_EQ(press(grid, Qt::Key_Return), Handled({grid, Action::GridEdit}));
  EXPECT_EQ(press(grid, Qt::Key_F2), Handled({grid, Action::GridEdit}));
  EXPECT_EQ(press(grid, Qt::Key_Delete), Handled({grid, Action::GridDelete}));
  EXPECT_EQ(press(grid, Qt::Key_Backspace), Handled({grid, Action::GridDelete}));
}

TEST_F(Dispatcher, ActionsBubbleToTheFirstListener) {
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  // The query tab handles its own commit; the workspace's does not run too.
  EXPECT_EQ(press(editor, Qt::Key_S, ctrl), Handled({query, Action::CommitEdits}));
  EXPECT_EQ(press(table_input, Qt::Key_S, ctrl), Handled({workspace, Action::CommitEdits}));
  EXPECT_EQ(press(editor, Qt::Key_Equal, ctrl), Handled({workspace, Action::ZoomIn}));
  // On many keyboards + needs Shift, so Ctrl+Shift++ has to zoom just as Ctrl+= does.
  EXPECT_EQ(press(editor, Qt::Key_Plus, ctrl | Qt::ShiftModifier),
            Handled({workspace, Action::ZoomIn}));
  EXPECT_EQ(press(editor, Qt::Key_S, ctrl | Qt::ShiftModifier),
            Handled({query, Action::SaveQuery}));
}

TEST_F(Dispatcher, ContextFreeBindingsOutrankTheGrid) {
  // The grid has the focus and the deeper context, but the binding without a context still wins,
  // and the action goes up to the workspace, which listens for it.
  EXPECT_EQ(press(grid, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier),
            Handled({workspace, Action::ShowConnections}));
  EXPECT_EQ(resolve(*parse_keystroke("alt-ctrl-c"), grid), Action::ShowConnections);
}

TEST_F(Dispatcher, KeysWithoutAHandlerReachTheWidget) {
  overlay_input->setText("ab");
  overlay_input->setCursorPosition(2);
  // "up" means MenuUp in the overlay, which nobody handles.
  EXPECT_EQ(press(overlay_input, Qt::Key_Left), Handled());
  EXPECT_EQ(overlay_input->cursorPosition(), 1);
  // A binding counts only if someone listens for its action: rank_bindings finds one for up, yet
  // resolve gives nothing, so the key is left to the widget.
  EXPECT_FALSE(resolve(*parse_keystroke("up"), overlay_input)) << "MenuUp has no listener";
  EXPECT_EQ(rank_bindings(*parse_keystroke("up"), overlay_input).size(), 1u);
  editor->setText("");
  EXPECT_EQ(press(editor, Qt::Key_A), Handled());
  EXPECT_EQ(editor->text(), "a");
  // Ctrl+H is not the hide binding: that keeps the system key.
  EXPECT_EQ(press(editor, Qt::Key_H, Qt::ControlModifier), Handled());
  EXPECT_EQ(press(editor, Qt::Key_H, Qt::MetaModifier), Handled({nullptr, Action::Hide}));
  // Outside the table tab, Ctrl+N means nothing.
  EXPECT_FALSE(resolve(*parse_keystroke("ctrl-n"), editor));
  EXPECT_EQ(resolve(*parse_keystroke("ctrl-n"), table_input), Action::InsertRow);
}

// A menu bar that took the keyboard (as after Escape closed one of its menus)
// stands for the view that had the focus: that view's keys work at once and
// give the focus back to it; keys no view takes stay with the bar.
TEST_F(Dispatcher, AMenuBarHoldingTheKeyboardStandsForTheViewBefore) {
  auto* bar = new QMenuBar(window.get());
  bar->addMenu("File");
  bar->show();
  // The order matters: the bar can stand only for a view that had the focus before it.
  editor->setFocus();
  bar->setFocus(Qt::MenuBarFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), bar);
  EXPECT_EQ(key_focus(bar), editor);
  handled.clear();
  QTest::keyClick(bar, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(handled, (std::vector<std::pair<QWidget*, Action>>{{query, Action::RunStatement}}));
  EXPECT_EQ(QApplication::focusWidget(), editor);

  bar->setFocus(Qt::MenuBarFocusReason);
  handled.clear();
  QTest::keyClick(bar, Qt::Key_Left);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(QApplication::focusWidget(), bar);
  // A plain key the view binds (Enter edits a grid cell) still moves through
  // the menus: only shortcuts go past the bar.
  grid->setFocus();
  bar->setFocus(Qt::MenuBarFocusReason);
  handled.clear();
  // Enter means GridEdit in the grid and has a listener there, so it is only the missing modifier
  // that keeps the key with the bar.
  QTest::keyClick(bar, Qt::Key_Return);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(QApplication::focusWidget(), bar);
  editor->setFocus();
  bar->setFocus(Qt::MenuBarFocusReason);
  // Menu items dispatch from the same view.
  EXPECT_TRUE(dispatch_in_window(Action::Find, window.get()));
  EXPECT_EQ(handled, (std::vector<std::pair<QWidget*, Action>>{{query, Action::Find}}));
}

TEST_F(Dispatcher, RankingPutsDeeperContextsAndLaterBindingsFirst) {
  // Two bindings, not three: the overlay binds Escape as well, but it does not lie around
  // value_input. The grid does, so its binding comes second, behind the value editor's.
  const auto ranked = rank_bindings(*parse_keystroke("escape"), value_input);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0]->action, Action::ValueCancel);
  EXPECT_EQ(ranked[1]->action, Action::GridEscape);
  const auto enter = rank_bindings(*parse_keystroke("enter"), grid);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0]->action, Action::GridEdit);
}

}  // namespace
