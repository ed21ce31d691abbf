/*
 * Maps key presses to named actions and actions to handlers. bind_keys fills one list of bindings,
 * each with an optional context; views carry their context and handlers in a child object, and
 * application-wide handlers sit in a separate map. A press goes through KeyDispatcher, which turns
 * it into a Keystroke, ranks the matching bindings along the parent chain of the focused view, and
 * runs the first one whose action has a listener. The lists and maps are unguarded process-wide
 * state. Pointers and references to bindings last only until the list changes.
 */
#include "src/view_api/keys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

namespace quarn {

namespace {

// Entry i is the name of the action with value i, since the registry and action_name cast between
// the two. An action added to the enum needs its name at the same position here.
constexpr std::array<std::string_view, kActionCount> kActionNames = {
    "quarn::SelectTab1",
    "quarn::SelectTab2",
    "quarn::SelectTab3",
    "quarn::SelectTab4",
    "quarn::SelectTab5",
    "quarn::SelectTab6",
    "quarn::SelectTab7",
    "quarn::SelectTab8",
    "quarn::SelectTab9",
    "quarn::NewQuery",
    "quarn::CloseTab",
    "quarn::OpenPalette",
    "quarn::OpenTable",
    "quarn::SwitchDatabase",
    "quarn::ToggleSidebar",
    "quarn::ToggleInspector",
    "quarn::TogglePerfHud",
    "quarn::ZoomIn",
    "quarn::ZoomOut",
    "quarn::ZoomReset",
    "quarn::OpenSettings",
    "quarn::Refresh",
    "quarn::CommitEdits",
    "quarn::RunStatement",
    "quarn::RunAll",
    "quarn::StopQuery",
    "quarn::FormatSql",
    "quarn::Explain",
    "quarn::ToggleComment",
    "quarn::Find",
    "quarn::InsertRow",
    "quarn::GridUp",
    "quarn::GridDown",
    "quarn::GridLeft",
    "quarn::GridRight",
    "quarn::GridSelUp",
    "quarn::GridSelDown",
    "quarn::GridSelLeft",
    "quarn::GridSelRight",
    "quarn::GridPageUp",
    "quarn::GridPageDown",
    "quarn::GridSelPageUp",
    "quarn::GridSelPageDown",
    "quarn::GridFirstRow",
    "quarn::GridLastRow",
    "quarn::GridFirstCol",
    "quarn::GridLastCol",
    "quarn::GridTab",
    "quarn::GridShiftTab",
    "quarn::GridSelectAll",
    "quarn::GridEscape",
    "quarn::GridCopy",
    "quarn::GridCopyHeaders",
    "quarn::GridCopyValue",
    "quarn::GridEdit",
    "quarn::GridEditLong",
    "quarn::GridSetNull",
    "quarn::GridDelete",
    "quarn::ValueApply",
    "quarn::ValueCancel",
    "quarn::TextCopy",
    "quarn::TextSelectAll",
    "quarn::ExportConfirm",
    "quarn::MenuUp",
    "quarn::MenuDown",
    "quarn::MenuConfirm",
    "quarn::MenuCancel",
    "quarn::NewConnection",
    "quarn::ToggleTheme",
    "quarn_menu::Quit",
    "quarn_menu::Hide",
    "quarn_menu::HideOthers",
    "quarn_menu::ShowAll",
    "quarn_menu::Minimize",
    "quarn_menu::Zoom",
    "quarn_menu::ThemeModeDark",
    "quarn_menu::ThemeModeLight",
    "quarn_menu::ThemeModeSystem",
    "quarn_menu::Theme0",
    "quarn_menu::Theme1",
    "quarn_menu::Theme2",
    "quarn_menu::Theme3",
    "quarn_menu::Theme4",
    "quarn_menu::Theme5",
    "quarn_menu::Theme6",
    "quarn_menu::Theme7",
    "quarn_menu::Theme8",
    "quarn_menu::Theme9",
    "quarn_menu::Theme10",
    "quarn_menu::Theme11",
    "quarn_menu::Theme12",
    "quarn_menu::Theme13",
    "quarn_menu::Theme14",
    "quarn_menu::Theme15",
    "quarn_menu::ShowConnections",
    "quarn_menu::OpenWebsite",
    "quarn_menu::About",
    "quarn_ai::ToggleAi",
    "quarn_saved::SaveQuery",
    "quarn_saved::ToggleLibrary",
};

// The registry by name, built once; a name given twice is a programming error.
const std::map<std::string_view, Action>& registry() {
  // The initialiser runs on the first call, so the map is ready whichever static initialiser asks
  // first. Its keys are views of the constant names above and need no storage of their own.
  static const std::map<std::string_view, Action> map = [] {
    std::map<std::string_view, Action> m;
    for (size_t i = 0; i < kActionCount; ++i) {
      // emplace refuses a key that is already there, and its false result is how a repeated name
      // is noticed. Two entries left empty would collide in the same way.
      if (!m.emplace(kActionNames[i], static_cast<Action>(i)).second) {
        std::fprintf(stderr, "[quarn] action registered twice: %.*s\n",
                     static_cast<int>(kActionNames[i].size()), kActionNames[i].data());
        std::abort();
      }
    }
    return m;
  }();
  return map;
}

// Built before main runs, so that everything can resolve actions by name
// before the application object exists.
[[maybe_unused]] const bool registry_built = (registry(), true);

}  // namespace

std::string_view action_name(Action a) { return kActionNames.at(static_cast<size_t>(a)); }

// The name must match in full, with its prefix and letter case: "quarn::Find" is found, "Find" is
// not.
std::optional<Action> action_by_name(std::string_view name) {
  const auto& m = registry();
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

const std::array<Action, kActionCount>& all_actions() {
  static const std::array<Action, kActionCount> all = [] {
    std::array<Action, kActionCount> a{};
    for (size_t i = 0; i < kActionCount; ++i) a[i] = static_cast<Action>(i);
    return a;
  }();
  return all;
}

// Relies on Theme0 to Theme15 being consecutive in the enum. An index above 15 is held at the last
// one, so 20 gives Theme15 and cannot run on into the actions that follow.
Action theme_action(size_t index) {
  return static_cast<Action>(static_cast<size_t>(Action::Theme0) + std::min<size_t>(index, 15));
}

// Creates the QAction of an action on first use and returns the same object afterwards. The
// application object owns it, so that object must exist before the call. The QPointer turns null
// when the QAction is destroyed, and the next call then makes a new one instead of returning a
// dangling pointer.
QAction* qaction(Action a) {
  static std::array<QPointer<QAction>, kActionCount> actions;
  auto& slot = actions[static_cast<size_t>(a)];
  if (!slot) {
    slot = new QAction(qApp);
    slot->setObjectName(
        QString::fromUtf8(action_name(a).data(), static_cast<qsizetype>(action_name(a).size())));
  }
  return slot;
}

namespace keys {

namespace {

// The key context and the listeners of one view, kept as a child object so
// that they go away with the view.
class ActionScope : public QObject {
 public:
  explicit ActionScope(QWidget* view) : QObject(view) {}
  std::optional<std::string> context;
  // One handler per action and view: setting it again replaces the earlier one.
  std::map<Action, std::function<void()>> handlers;
};

// Looks at direct children only, so a scope belongs to exactly the view it was made for. The class
// has no Q_OBJECT macro, which is why the search uses dynamic_cast and not qobject_cast or
// findChild. Null means that the view has neither a context nor handlers.
ActionScope* find_scope(const QWidget* view) {
  for (QObject* child : view->children()) {
    if (auto* s = dynamic_cast<ActionScope*>(child)) return s;
  }
  return nullptr;
}

// Creates the scope on first need, so a view gets one object for both its context and its
// handlers. The view owns it as its parent.
ActionScope* scope_of(QWidget* view) {
  if (auto* s = find_scope(view)) return s;
  return new ActionScope(view);
}

// Handlers that belong to no view. dispatch and listens turn to them after the whole parent chain
// has had its chance.
std::map<Action, std::function<void()>>& app_handlers() {
  static std::map<Action, std::function<void()>> handlers;
  return handlers;
}

// Kept in order of registration, which rank_bindings uses to let a later binding win over an
// earlier one at the same depth.
std::vector<Binding>& binding_list() {
  static std::vector<Binding> list;
  return list;
}

[[noreturn]] void bad_keystroke(std::string_view text) {
  std::fprintf(stderr, "[quarn] internal error: unparsable keystroke \"%.*s\"\n",
               static_cast<int>(text.size()), text.data());
  std::abort();
}

// Takes a single byte that is neither a lower-case letter nor a digit. Named keys such as "enter"
// are longer and count as ordinary keys, so Shift matters for them.
bool is_symbol_key(const std::string& key) {
  if (key.size() != 1) return false;
  const char c = key[0];
  return !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9');
}

// Ctrl, Alt and the platform key must agree exactly; Shift is compared only for keys that are not
// symbols. "ctrl-c" does not match a press with Shift held, but "ctrl-+" does, as "+" may itself
// need Shift.
bool matches(const Keystroke& binding, const Keystroke& pressed) {
  if (binding.key != pressed.key || binding.ctrl != pressed.ctrl || binding.alt != pressed.alt ||
      binding.platform != pressed.platform) {
    return false;
  }
  // Symbols such as "+" need Shift on many layouts: the character decides.
  return is_symbol_key(binding.key) || binding.shift == pressed.shift;
}

// The focus path from the focused view up to its window.
std::vector<QWidget*> focus_path(QWidget* focus) {
  // Entry 0 is the focused view and the last entry is the topmost widget. A window that has a
  // parent widget does not end the walk, which goes on into that parent. A null focus gives an
  // empty path.
  std::vector<QWidget*> path;
  for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) path.push_back(w);
  return path;
}

}  // namespace

// Walks the same way as dispatch but runs nothing. Callers use it to pass over a binding whose
// action nobody handles, so that a binding further out can still take the key. The two walks must
// stay in step.
bool listens(QWidget* focus, Action a) {
  for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    if (auto* s = find_scope(w); s && s->handlers.count(a)) return true;
  }
  return app_handlers().count(a) > 0;
}

void set_key_context(QWidget* view, const char* context) {
  // A view without a context is expressed by not calling this; null would also be undefined for
  // the string assignment below.
  if (context == nullptr) bad_keystroke("(null context)");
  scope_of(view)->context = context;
}

void on_action(QWidget* view, Action a, std::function<void()> handler) {
  scope_of(view)->handlers[a] = std::move(handler);
}

void on_app_action(Action a, std::function<void()> handler) {
  app_handlers()[a] = std::move(handler);
}

void clear_app_actions() { app_handlers().clear(); }

// Runs the handler nearest to the focused view and stops there, so an inner view overrides its
// ancestors and the application-wide handlers. True means that a handler was found and ran,
// whatever it did. With a null focus only the application-wide handlers are asked.
bool dispatch(Action a, QWidget* focus) {
  for (QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    if (auto* s = find_scope(w)) {
      auto it = s->handlers.find(a);
      if (it != s->handlers.end()) {
        // The handler may close the view that holds it.
        auto handler = it->second;
        handler();
        return true;
      }
    }
  }
  auto it = app_handlers().find(a);
  if (it == app_handlers().end()) return false;
  // Copied for the same reason as above: a handler that calls clear_app_actions would otherwise
  // destroy itself while running.
  auto handler = it->second;
  handler();
  return true;
}

// Runs an action that did not come from a key press. Without a window it takes the active one, and
// a window in which no child has had the focus stands in for the focused view itself. key_focus
// then steps from the menu bar back to the view used before it.
bool dispatch_in_window(Action a, QWidget* window) {
  if (window == nullptr) window = QApplication::activeWindow();
  QWidget* focus = window != nullptr ? window->focusWidget() : QApplication::focusWidget();
  if (focus == nullptr) focus = window;
  return dispatch(a, key_focus(focus));
}

// ---------------------------------------------------------------------------
// Keystrokes

std::optional<Keystroke> parse_keystroke(std::string_view text) {
  // Reads modifiers from the left until one part is left, which is the key. "shift-cmd-d" sets
  // shift, then platform, and leaves "d". In "cmd--" the first dash ends "cmd" and the remaining
  // "-" is the key. "-a" and "ctrl-" are refused, the first for its empty modifier and the second
  // because "ctrl-" is no named key.
  if (text.empty()) return std::nullopt;
  Keystroke k;
  std::string_view rest = text;
  while (true) {
    const size_t dash = rest.find('-');
    // The last part is the key; a trailing "-" after a separator is the minus key.
    if (dash == std::string_view::npos || dash == rest.size() - 1 || dash == 0) {
      if (dash == 0 && rest.size() > 1) return std::nullopt;
      k.key = std::string(rest);
      break;
    }
    const std::string_view word = rest.substr(0, dash);
    if (word == "ctrl") {
      k.ctrl = true;
    } else if (word == "alt") {
      k.alt = true;
    } else if (word == "shift") {
      k.shift = true;
    } else if (word == "cmd") {
      k.platform = true;
    } else {
      return std::nullopt;
    }
    rest = rest.substr(dash + 1);
  }
  if (k.key.empty()) return std::nullopt;
  static const char* const named[] = {"enter",    "escape", "backspace", "delete", "tab",
                                      "up",       "down",   "left",      "right",  "pageup",
                                      "pagedown", "home",   "end",       "f2",     "space"};
  // A key of several bytes must be in the list; of the function keys only "f2" is. A single byte
  // is accepted as it stands, so letters have to be written in lower case to match what
  // keystroke_of yields.
  if (k.key.size() > 1 && std::find(std::begin(named), std::end(named), k.key) == std::end(named)) {
    return std::nullopt;
  }
  return k;
}

// Builds the same form that parse_keystroke yields, so that the two can be compared field by
// field. Key names must therefore be spelled alike in both. An empty result means that the press
// cannot be a shortcut.
std::optional<Keystroke> keystroke_of(const QKeyEvent& event) {
  Keystroke k;
  const Qt::KeyboardModifiers m = event.modifiers();
  k.ctrl = m.testFlag(Qt::ControlModifier);
  k.alt = m.testFlag(Qt::AltModifier);
  k.shift = m.testFlag(Qt::ShiftModifier);
  k.platform = m.testFlag(Qt::MetaModifier);
  const int key = event.key();
  // Qt reports the same key code for a letter with and without Shift, so Shift+C becomes "c" with
  // the shift flag set.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    k.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    k.key = std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  } else if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    k.key = "f" + std::to_string(key - Qt::Key_F1 + 1);
  } else {
    switch (key) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        k.key = "enter";
        break;
      case Qt::Key_Escape:
        k.key = "escape";
        break;
      case Qt::Key_Backspace:
        k.key = "backspace";
        break;
      case Qt::Key_Delete:
        k.key = "delete";
        break;
      case Qt::Key_Tab:
        k.key = "tab";
        break;
      // Qt reports Shift+Tab as a key of its own. Turning it into "tab" with shift set lets it
      // match a binding written "shift-tab".
      case Qt::Key_Backtab:
        k.key = "tab";
        k.shift = true;
        break;
      case Qt::Key_Up:
        k.key = "up";
        break;
      case Qt::Key_Down:
        k.key = "down";
        break;
      case Qt::Key_Left:
        k.key = "left";
        break;
      case Qt::Key_Right:
        k.key = "right";
        break;
      case Qt::Key_PageUp:
        k.key = "pageup";
        break;
      case Qt::Key_PageDown:
        k.key = "pagedown";
        break;
      case Qt::Key_Home:
        k.key = "home";
        break;
      case Qt::Key_End:
        k.key = "end";
        break;
      case Qt::Key_Space:
        k.key = "space";
        break;
      // A modifier pressed alone is not a stroke; it only shows up as a flag on the key that
      // follows.
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Alt:
      case Qt::Key_Meta:
      case Qt::Key_AltGr:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
      case Qt::Key_unknown:
        return std::nullopt;
      default:
        // In this range Qt's key codes equal the ASCII characters, so the code for a comma gives
        // ",". The event's text is not used here because with Ctrl held it is often a control
        // character or empty.
        if (key >= 0x21 && key <= 0x7E) {
          k.key = std::string(1, static_cast<char>(key));
        } else {
          // Keys beyond ASCII are known by the one printable character they type, stored in lower
          // case as UTF-8. "É" becomes "é", which is two bytes, so it is not taken for a symbol
          // and Shift still counts.
          const QString text = event.text();
          if (text.size() != 1 || !text[0].isPrint()) return std::nullopt;
          k.key = text.toLower().toStdString();
        }
    }
  }
  return k;
}

// Replaces each "cmd-" with "ctrl-": "shift-cmd-d" becomes "shift-ctrl-d". Text without "cmd-"
// comes back as the caller's own view and lives only as long as the caller's text. A changed text
// is stored anew on each call, so this suits a fixed set of bindings, not repeated use.
std::string_view platform_keystroke(std::string_view keystroke) {
  if (keystroke.find("cmd-") == std::string_view::npos) return keystroke;
  // A deque leaves its elements in place when it grows at the end, so views handed out earlier
  // stay valid. A vector would move the strings and break the views of short ones.
  static std::deque<std::string> kept;  // never freed
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t at = keystroke.find("cmd-", pos);
    if (at == std::string_view::npos) break;
    out.append(keystroke.substr(pos, at - pos));
    out.append("ctrl-");
    pos = at + 4;
  }
  out.append(keystroke.substr(pos));
  out.shrink_to_fit();
  kept.push_back(std::move(out));
  return kept.back();
}

namespace {

// Keeps empty parts and returns at least one, even for empty text, so label_of may call back() on
// the result.
std::vector<std::string_view> split_dash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find('-', start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Shows modifiers in a fixed order whatever the written one: "shift-cmd-d" splits into shift, cmd
// and d, and with "Ctrl" as the platform label gives "Ctrl+Shift+D".
std::string label_of(std::string_view keystroke, const char* platform_label) {
  std::string key;
  std::vector<std::string_view> words;
  const size_t n = keystroke.size();
  // A minus key would be lost in a split at dashes, so it is recognised first. For "cmd--" the
  // last two characters are the separator and the key, which leaves "cmd" as the modifiers.
  if (n > 0 && keystroke[n - 1] == '-' && (n == 1 || keystroke[n - 2] == '-')) {
    key = "-";
    if (n >= 2) words = split_dash(keystroke.substr(0, n - 2));
  } else {
    auto parts = split_dash(keystroke);
    key = std::string(parts.back());
    parts.pop_back();
    words = std::move(parts);
  }
  // "=" is shown as "+", so the two zoom-in bindings "cmd-=" and "cmd-+" have the same label.
  if (key == "=") {
    key = "+";
  } else if (key == "up") {
    key = "↑";
  } else if (key == "down") {
    key = "↓";
  } else if (key == "escape") {
    key = "Esc";
  }
  // Only ASCII letters change: "f2" becomes "F2", and the bytes of the arrows lie outside a to z.
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::vector<std::string> labels;
  const std::pair<const char*, const char*> order[] = {
      {"cmd", platform_label}, {"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}};
  for (const auto& [word, label] : order) {
    if (std::find(words.begin(), words.end(), std::string_view(word)) != words.end()) {
      labels.emplace_back(label);
    }
  }
  labels.push_back(key);
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('+');
    out += labels[i];
  }
  return out;
}

}  // namespace

std::string keystroke_label(std::string_view keystroke) { return label_of(keystroke, "Ctrl"); }

// ---------------------------------------------------------------------------
// Bindings

namespace {

// The keystroke as written, before "cmd-" was replaced, with one entry per action.
std::map<Action, std::string>& written_forms() {
  static std::map<Action, std::string> forms;
  return forms;
}

}  // namespace

// A text that does not parse ends the process at registration, so a typing error in a binding
// shows up at once. A null context makes the binding apply wherever the focus is.
void bind(std::string_view registered, Action a, const char* context) {
  auto parsed = parse_keystroke(registered);
  if (!parsed) bad_keystroke(registered);
  Binding b{std::string(registered), *parsed, a, std::nullopt};
  if (context != nullptr) b.context = context;
  binding_list().push_back(std::move(b));
}

void bind_written(std::string_view written, Action a, const char* context) {
  bind(platform_keystroke(written), a, context);
  // emplace keeps the first form of an action. ZoomIn is bound to "cmd-=" and then "cmd-+", and
  // written_keystroke reports "cmd-=".
  written_forms().emplace(a, std::string(written));
}

const std::vector<Binding>& bindings() { return binding_list(); }

void clear_bindings() {
  // Both are cleared together, so that written_keystroke cannot report a key that is no longer
  // bound.
  binding_list().clear();
  written_forms().clear();
}

// Empty for an action that has no binding or was bound through bind alone, which records no
// written form.
std::optional<std::string> written_keystroke(Action a) {
  auto it = written_forms().find(a);
  if (it == written_forms().end()) return std::nullopt;
  return it->second;
}

void bind_keys() {
  struct Row {
    const char* keystroke;
    Action action;
    const char* context;
  };
  // The order of rows has two effects: the first row of an action supplies its written form, and
  // of two rows with the same key at the same depth the later one ranks first. The same key may
  // appear under several contexts; "cmd-enter" runs a statement in one and applies a value in
  // another, and the context nearer to the focus wins.
  static const Row rows[] = {
      {"cmd-t", Action::NewQuery, kWorkspace},
      {"cmd-w", Action::CloseTab, kWorkspace},
      {"cmd-1", Action::SelectTab1, kWorkspace},
      {"cmd-2", Action::SelectTab2, kWorkspace},
      {"cmd-3", Action::SelectTab3, kWorkspace},
      {"cmd-4", Action::SelectTab4, kWorkspace},
      {"cmd-5", Action::SelectTab5, kWorkspace},
      {"cmd-6", Action::SelectTab6, kWorkspace},
      {"cmd-7", Action::SelectTab7, kWorkspace},
      {"cmd-8", Action::SelectTab8, kWorkspace},
      {"cmd-9", Action::SelectTab9, kWorkspace},
      {"cmd-k", Action::OpenPalette, kWorkspace},
      {"cmd-p", Action::OpenTable, kWorkspace},
      {"shift-cmd-d", Action::SwitchDatabase, kWorkspace},
      {"cmd-b", Action::ToggleSidebar, kWorkspace},
      {"alt-cmd-i", Action::ToggleInspector, kWorkspace},
      {"alt-cmd-p", Action::TogglePerfHud, kWorkspace},
      {"cmd-=", Action::ZoomIn, kWorkspace},
      {"cmd-+", Action::ZoomIn, kWorkspace},
      {"cmd--", Action::ZoomOut, kWorkspace},
      {"cmd-0", Action::ZoomReset, kWorkspace},
      {"cmd-,", Action::OpenSettings, kWorkspace},
      {"cmd-r", Action::Refresh, kWorkspace},
      {"cmd-s", Action::CommitEdits, kWorkspace},
      {"cmd-n", Action::InsertRow, kTableTab},
      {"cmd-f", Action::Find, kTableTab},
      {"cmd-f", Action::Find, kQueryTab},
      {"cmd-enter", Action::RunStatement, kQueryTab},
      {"shift-cmd-enter", Action::RunAll, kQueryTab},
      {"cmd-.", Action::StopQuery, kQueryTab},
      {"shift-cmd-f", Action::FormatSql, kQueryTab},
      {"cmd-e", Action::Explain, kQueryTab},
      {"cmd-/", Action::ToggleComment, kQueryTab},
      {"up", Action::GridUp, kDataGrid},
      {"down", Action::GridDown, kDataGrid},
      {"left", Action::GridLeft, kDataGrid},
      {"right", Action::GridRight, kDataGrid},
      {"shift-up", Action::GridSelUp, kDataGrid},
      {"shift-down", Action::GridSelDown, kDataGrid},
      {"shift-left", Action::GridSelLeft, kDataGrid},
      {"shift-right", Action::GridSelRight, kDataGrid},
      {"pageup", Action::GridPageUp, kDataGrid},
      {"pagedown", Action::GridPageDown, kDataGrid},
      {"shift-pageup", Action::GridSelPageUp, kDataGrid},
      {"shift-pagedown", Action::GridSelPageDown, kDataGrid},
      {"cmd-up", Action::GridFirstRow, kDataGrid},
      {"cmd-down", Action::GridLastRow, kDataGrid},
      {"home", Action::GridFirstCol, kDataGrid},
      {"end", Action::GridLastCol, kDataGrid},
      {"tab", Action::GridTab, kDataGrid},
      {"shift-tab", Action::GridShiftTab, kDataGrid},
      {"cmd-a", Action::GridSelectAll, kDataGrid},
      {"cmd-c", Action::GridCopy, kDataGrid},
      {"shift-cmd-c", Action::GridCopyHeaders, kDataGrid},
      {"alt-cmd-c", Action::GridCopyValue, kDataGrid},
      {"enter", Action::GridEdit, kDataGrid},
      {"f2", Action::GridEdit, kDataGrid},
      {"shift-enter", Action::GridEditLong, kDataGrid},
      {"cmd-enter", Action::ValueApply, kGridValueEditor},
      {"escape", Action::ValueCancel, kGridValueEditor},
      {"cmd-c", Action::TextCopy, kTextResult},
      {"enter", Action::ExportConfirm, kExportDialog},
      {"cmd-a", Action::TextSelectAll, kTextResult},
      {"backspace", Action::GridDelete, kDataGrid},
      {"delete", Action::GridDelete, kDataGrid},
      {"cmd-backspace", Action::GridSetNull, kDataGrid},
      {"escape", Action::GridEscape, kDataGrid},
      {"up", Action::MenuUp, kOverlay},
      {"down", Action::MenuDown, kOverlay},
      {"enter", Action::MenuConfirm, kOverlay},
      {"escape", Action::MenuCancel, kOverlay},
  };
  // Appends to the list, so a second call without clear_bindings in between doubles each row.
  for (const Row& r : rows) bind_written(r.keystroke, r.action, r.context);
}

// Collects the matching bindings, best first. Depth counts from the topmost widget at 0 down to
// the focused view: with a path of four widgets the focus is at 3, and a context found two parents
// up ranks at 1.
std::vector<const Binding*> rank_bindings(const Keystroke& stroke, QWidget* focus) {
  const std::vector<QWidget*> path = focus_path(focus);
  const int deepest = static_cast<int>(path.size()) - 1;
  struct Ranked {
    int depth;
    size_t index;
    const Binding* binding;
  };
  std::vector<Ranked> ranked;
  const auto& list = binding_list();
  for (size_t i = 0; i < list.size(); ++i) {
    const Binding& b = list[i];
    if (!matches(b.parsed, stroke)) continue;
    int depth = -1;
    if (!b.context) {
      // A binding without a context ranks level with the focused view, so only registration order
      // separates it from bindings in that view's context. With a null focus this is -1, and
      // nothing ranks at all.
      depth = deepest;
    } else {
      for (size_t p = 0; p < path.size(); ++p) {
        auto* s = find_scope(path[p]);
        // b.context holds a value here, so a scope that has handlers but no context does not
        // match.
        if (s && s->context == b.context) {
          depth = deepest - static_cast<int>(p);
          break;
        }
      }
    }
    // The context is nowhere on the focus path, so the binding does not apply.
    if (depth < 0) continue;
    ranked.push_back({depth, i, &b});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
    if (x.depth != y.depth) return x.depth > y.depth;
    // No two entries share an index, so the order is complete and does not depend on std::sort
    // being stable.
    return x.index > y.index;
  });
  std::vector<const Binding*> out;
  for (const auto& r : ranked) out.push_back(r.binding);
  return out;
}

// Tells which action a stroke would run without running it. It goes by the same ranking and
// listener test as the event filter.
std::optional<Action> resolve(const Keystroke& stroke, QWidget* focus) {
  for (const Binding* b : rank_bindings(stroke, focus)) {
    if (listens(focus, b->action)) return b->action;
  }
  return std::nullopt;
}

namespace {

bool is_menu(const QWidget* w) {
  return qobject_cast<const QMenuBar*>(w) != nullptr || qobject_cast<const QMenu*>(w) != nullptr;
}

// The last widget outside the menus that had the keyboard focus.
QPointer<QWidget>& last_view_focus() {
  static QPointer<QWidget> focus;
  return focus;
}

}  // namespace

// Changes the focus only when the menu bar holds it. The remembered view is used if it still
// exists, is visible and is in the same window as the bar; otherwise the bar itself is returned.
QWidget* key_focus(QWidget* focus) {
  auto* bar = qobject_cast<QMenuBar*>(focus);
  if (bar == nullptr) return focus;
  QWidget* before = last_view_focus();
  if (before != nullptr && before->window() == bar->window() && before->isVisible()) return before;
  return focus;
}

// Sees the events of every object in the application. Returning true ends the key press here, and
// false lets Qt deliver it as usual, so text input and widget keys go on working for strokes that
// no binding takes.
bool KeyDispatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  // Resolve once, where the press first arrives: at the focused widget, or at
  // the window when nothing has the focus. Presses inside popups (menus) are
  // theirs.
  QWidget* focus = QApplication::focusWidget();
  // An unhandled press travels up through the parents and comes past this filter again at each
  // one. Without this test a single press could be tried several times.
  if (focus != nullptr ? widget != focus : !widget->isWindow()) return false;
  if (focus == nullptr) focus = widget;
  if (QApplication::activePopupWidget() != nullptr) return false;
  const auto stroke = keystroke_of(*static_cast<QKeyEvent*>(event));
  if (!stroke) return false;
  // A menu closed with Escape leaves the menu bar holding the keyboard; the
  // bindings still resolve from the view that had the focus before, and a key
  // that one of them takes gives the focus back to that view.
  QWidget* view = key_focus(focus);
  // Plain keys (arrows, Enter, letters) still move through the menus while the
  // menu bar is in its keyboard mode; only shortcuts go past it.
  if (view != focus && !stroke->ctrl && !stroke->alt && !stroke->platform) return false;
  // The actions are copied out before anything runs, because setFocus and the handlers can run
  // code that changes the binding list, and the ranked pointers would then dangle.
  std::vector<Action> candidates;
  for (const Binding* b : rank_bindings(*stroke, view)) candidates.push_back(b->action);
  for (Action a : candidates) {
    // Tested before the focus moves, so a key that nobody handles leaves the menu bar as it is.
    if (!listens(view, a)) continue;
    if (view != focus) view->setFocus(Qt::OtherFocusReason);
    // Moving the focus may have removed the listener. dispatch then returns false and the next
    // candidate gets its turn.
    if (dispatch(a, view)) return true;
  }
  return false;
}

void install_key_dispatcher() {
  static QPointer<KeyDispatcher> dispatcher;
  // A second call does nothing while the dispatcher lives, so a press is not filtered twice. The
  // pointer clears itself when the application object destroys the dispatcher.
  if (dispatcher) return;
  dispatcher = new KeyDispatcher(qApp);
  qApp->installEventFilter(dispatcher);
  // focusChanged reports later changes only, so a view that already has the focus is recorded
  // here.
  if (QWidget* now = QApplication::focusWidget(); now != nullptr && !is_menu(now)) {
    last_view_focus() = now;
  }
  // The dispatcher is the context object, so the connection ends with it. Menus and a lost focus
  // are passed over, which keeps the last real view on record while a menu is in use.
  QObject::connect(qApp, &QApplication::focusChanged, dispatcher, [](QWidget*, QWidget* now) {
    if (now != nullptr && !is_menu(now)) last_view_focus() = now;
  });
}

}  // namespace keys
}  // namespace quarn
