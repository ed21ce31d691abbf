// The command palette: one search field over tables, databases, commands,
// themes, connections, saved queries and history. The host keeps the open
// palette's rows, matches and selection, and its overlay.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

class PaletteOverlay;
class Workspace;

enum class PaletteMode : uint8_t { Search = 0, Tables = 1, Databases = 2 };

// The workspace commands the palette runs; SelectTheme takes the theme's
// index as its argument.
enum class PaletteCommand : uint8_t {
  SelectTheme = 0,
  NewQuery = 1,
  SwitchDatabase = 2,
  ToggleTheme = 3,
  ToggleInspector = 4,
  TogglePerfHud = 5,
  ToggleSidebar = 6,
  RunBenchmark = 7,
  Disconnect = 8,
  NewConnection = 9,
  ServerTab = 10,
  Diagram = 11,
  JoinBuilder = 12,
  Settings = 13,
  Refresh = 14,
  ZoomIn = 15,
  ZoomOut = 16,
  ZoomReset = 17,
};

struct PaletteTarget {
  enum class Kind : uint8_t { Database, Connection, History, SavedQuery, Command, Table };
  Kind kind = Kind::Command;
  std::string a;  // database, connection id, SQL, saved id; Table: the database
  std::string b;  // Table: the table
  PaletteCommand command = PaletteCommand::SelectTheme;
  uint64_t argument = 0;
};

struct PaletteRow {
  std::string label;
  std::string detail;
  PaletteTarget target;
  std::optional<std::string> shortcut;
  std::optional<uint32_t> icon_rgb;
  std::string icon;
};

struct PaletteState {
  std::vector<PaletteRow> rows;
  std::vector<size_t> shown;
  size_t selected = 0;
  PaletteMode mode = PaletteMode::Search;
  QPointer<QLineEdit> input;
};

// The shown positions of `rows` for `text`: scored, bonus by target, sorted
// when text is typed, at most 400.
std::vector<size_t> palette_shown(const std::vector<PaletteRow>& rows, std::string_view text);

class PaletteHost : public QObject {
  Q_OBJECT
 public:
  explicit PaletteHost(Workspace& workspace);

  // Opens the palette in `mode`, its rows read now.
  void open(PaletteMode mode);
  // The matches of the typed text, the first selected.
  void filter();
  void move_selection(int step);
  void close();
  // Runs the selected row and closes the palette.
  void run_selection();

  const std::optional<PaletteState>& state() const { return palette_; }
  // The overlay's row clicks move the selection.
  void select(size_t position);
  PaletteOverlay* overlay() const { return overlay_; }

 private:
  void render();
  // The overlay goes; with `later`, after the event being handled.
  void drop_overlay();

  Workspace& ws_;
  std::optional<PaletteState> palette_;
  PaletteOverlay* overlay_ = nullptr;
};

}  // namespace quarn::app
