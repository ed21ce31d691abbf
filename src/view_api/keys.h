// The named actions, their listeners, the key bindings by key context, and the
// keystroke labels of shortcut hints.
//
// Qt's shortcut system cannot rank bindings by key context, and the code
// editor consumes keys itself, so one application-wide dispatcher resolves
// every key press through the focused widget's chain of key contexts to an
// action, and hands every other key to the widget.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QKeyEvent;
class QWidget;

namespace quarn {

// Every named command; the registered names are in `action_name`.
enum class Action : uint8_t {
  // quarn:: (69)
  SelectTab1,
  SelectTab2,
  SelectTab3,
  SelectTab4,
  SelectTab5,
  SelectTab6,
  SelectTab7,
  SelectTab8,
  SelectTab9,
  NewQuery,
  CloseTab,
  OpenPalette,
  OpenTable,
  SwitchDatabase,
  ToggleSidebar,
  ToggleInspector,
  TogglePerfHud,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  OpenSettings,
  Refresh,
  CommitEdits,
  RunStatement,
  RunAll,
  StopQuery,
  FormatSql,
  Explain,
  ToggleComment,
  Find,
  InsertRow,
  GridUp,
  GridDown,
  GridLeft,
  GridRight,
  GridSelUp,
  GridSelDown,
  GridSelLeft,
  GridSelRight,
  GridPageUp,
  GridPageDown,
  GridSelPageUp,
  GridSelPageDown,
  GridFirstRow,
  GridLastRow,
  GridFirstCol,
  GridLastCol,
  GridTab,
  GridShiftTab,
  GridSelectAll,
  GridEscape,
  GridCopy,
  GridCopyHeaders,
  GridCopyValue,
  GridEdit,
  GridEditLong,
  GridSetNull,
  GridDelete,
  ValueApply,
  ValueCancel,
  TextCopy,
  TextSelectAll,
  ExportConfirm,
  MenuUp,
  MenuDown,
  MenuConfirm,
  MenuCancel,
  NewConnection,
  ToggleTheme,
  // quarn_menu:: (28)
  Quit,
  Hide,
  HideOthers,
  ShowAll,
  Minimize,
  WindowZoom,
  ThemeModeDark,
  ThemeModeLight,
  ThemeModeSystem,
  Theme0,
  Theme1,
  Theme2,
  Theme3,
  Theme4,
  Theme5,
  Theme6,
  Theme7,
  Theme8,
  Theme9,
  Theme10,
  Theme11,
  Theme12,
  Theme13,
  Theme14,
  Theme15,
  ShowConnections,
  OpenWebsite,
  About,
  // quarn_ai:: (1)
  ToggleAi,
  // quarn_saved:: (2)
  SaveQuery,
  ToggleLibrary,
};
inline constexpr size_t kActionCount = 100;

// "quarn::RunStatement", "quarn_menu::Theme3" ...
std::string_view action_name(Action a);
// The action registered under `name`, compared exactly.
std::optional<Action> action_by_name(std::string_view name);
const std::array<Action, kActionCount>& all_actions();
// The theme action of table index i (Theme15 for any index above 14).
Action theme_action(size_t index);
// The QAction that stands for `a` in menus (object name = the action's name).
QAction* qaction(Action a);

namespace keys {

// The eight key contexts.
inline constexpr const char* kWorkspace = "Workspace";
inline constexpr const char* kQueryTab = "QueryTab";
inline constexpr const char* kTableTab = "TableTab";
inline constexpr const char* kDataGrid = "DataGrid";
inline constexpr const char* kGridValueEditor = "GridValueEditor";
inline constexpr const char* kTextResult = "TextResult";
inline constexpr const char* kExportDialog = "ExportDialog";
inline constexpr const char* kOverlay = "Overlay";

// A view names its key context; bindings of that context apply while the
// focus is inside it.
void set_key_context(QWidget* view, const char* context);
// A view listens for an action while it exists. A second listener of the same
// action on the same view replaces the first.
void on_action(QWidget* view, Action a, std::function<void()> handler);
// Application-level listeners apply wherever the focus is, after the views.
void on_app_action(Action a, std::function<void()> handler);
void clear_app_actions();

// Hands `a` to the first view from `focus` outwards that listens for it,
// else to the application-level listener. False when nobody handled it.
bool dispatch(Action a, QWidget* focus);
// Whether `dispatch` from `focus` would find a listener for `a`.
bool listens(QWidget* focus, Action a);
// The same from the focus of the active window (or `window` when given).
bool dispatch_in_window(Action a, QWidget* window = nullptr);

// A keystroke as the keymap reads it: modifiers and one key.
struct Keystroke {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // "cmd" as registered: the system key
  std::string key;
  bool operator==(const Keystroke&) const = default;
};

// Parses a registered keystroke text ("alt-ctrl-i", "ctrl--"); none when the
// text does not parse.
std::optional<Keystroke> parse_keystroke(std::string_view text);
// The keystroke of a key press; none for a lone modifier.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event);

// Every "cmd-" rewritten to "ctrl-". The result lives until the process ends.
std::string_view platform_keystroke(std::string_view keystroke);
// The shortcut hint of a written keystroke: "shift-cmd-f" gives "Ctrl+Shift+F".
std::string keystroke_label(std::string_view keystroke);

struct Binding {
  std::string keystroke;  // as registered
  Keystroke parsed;
  Action action;
  std::optional<std::string> context;
};

// Adds bindings in order; an unparsable keystroke ends start-up.
void bind(std::string_view registered, Action a, const char* context);
void bind_written(std::string_view written, Action a, const char* context);
const std::vector<Binding>& bindings();
void clear_bindings();
// The main table, bindings 1 to 71.
void bind_keys();
// The written keystroke of the first binding of `a`, for hints beside menu items.
std::optional<std::string> written_keystroke(Action a);

// The bindings that match `stroke` on the focus path of `focus`, best first:
// deeper context first, and at equal depth the later binding first.
std::vector<const Binding*> rank_bindings(const Keystroke& stroke, QWidget* focus);
// What the key press would do from `focus`: the action of the first ranked
// binding that someone handles. Runs nothing.
std::optional<Action> resolve(const Keystroke& stroke, QWidget* focus);

// The widget a key press resolves from when `focus` has the keyboard: itself,
// or, while a menu bar holds the keyboard (after a menu was closed with
// Escape), the view of the same window that had the focus before.
QWidget* key_focus(QWidget* focus);

// The application-wide key dispatcher (an event filter on the application).
class KeyDispatcher : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
void install_key_dispatcher();

}  // namespace keys
}  // namespace quarn
