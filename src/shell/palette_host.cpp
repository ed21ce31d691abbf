/*
 * Gathers what the palette can offer into rows, ranks them against the typed text and carries out
 * the chosen one. open() takes a snapshot of the rows, render() builds a fresh overlay for it, and
 * filter() then fills in the matches. The selection is a position in `shown`, and `shown` holds
 * indexes into `rows`, so a target is reached through two lookups. palette_ holds a value while
 * the palette is open; close() and run_selection() empty it and take the overlay down.
 */
#include "src/shell/palette_host.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

#include "core/dialect.h"
#include "core/history.h"
#include "core/saved.h"
#include "core/store.h"
#include "core/text.h"
#include "src/kit/theme.h"
#include "src/shell/palette.h"
#include "src/shell/perf_overlay.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// A null shortcut leaves the row without a key hint. The string is copied into the row as text;
// this table binds no key.
struct CommandRow {
  PaletteCommand id;
  const char* label;
  const char* shortcut;
  const char* icon;
};

// The order here is the order of the rows while nothing is typed, and it settles ties between
// equal scores afterwards.
constexpr CommandRow kCommands[] = {
    {PaletteCommand::Diagram, "ER Diagram of Current Database", nullptr, "network"},
    {PaletteCommand::NewQuery, "New Query", "cmd-t", "file-code"},
    {PaletteCommand::JoinBuilder, "Join Builder…", nullptr, "combine"},
    {PaletteCommand::SwitchDatabase, "Switch Database…", "shift-cmd-d", "database"},
    {PaletteCommand::ToggleTheme, "Toggle Theme", nullptr, "sun"},
    {PaletteCommand::ToggleInspector, "Toggle Inspector", "alt-cmd-i", "panel-right"},
    {PaletteCommand::ToggleSidebar, "Toggle Sidebar", "cmd-b", "panel-left"},
    {PaletteCommand::TogglePerfHud, "Toggle Perf HUD", "alt-cmd-p", "gauge"},
    {PaletteCommand::RunBenchmark, "Run Benchmark…", nullptr, "timer"},
    {PaletteCommand::ServerTab, "Server: Processes & Dashboard", nullptr, "server"},
    {PaletteCommand::Refresh, "Refresh", "cmd-r", "refresh-cw"},
    {PaletteCommand::NewConnection, "New Connection…", nullptr, "plug"},
    {PaletteCommand::Disconnect, "Disconnect", nullptr, "unplug"},
    {PaletteCommand::Settings, "Settings…", "cmd-,", "settings"},
    {PaletteCommand::ZoomIn, "Increase Text Size", "cmd-=", "zoom-in"},
    {PaletteCommand::ZoomOut, "Decrease Text Size", "cmd--", "zoom-out"},
    {PaletteCommand::ZoomReset, "Reset Text Size", "cmd-0", "rotate-ccw"},
};

// Folds each run of whitespace into one space and drops leading whitespace, so "  SELECT\n\t1"
// becomes "SELECT 1". A space is written only once the next visible character arrives.
std::string one_line(const std::string& sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (ws) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  // A trailing run has no next character to trigger its space, so it is written here.
  if (space && !out.empty()) out.push_back(' ');
  // Cut at 90 characters, not bytes.
  size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls on the
  // first byte of the 91st character, so no character is split.
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
      if (chars == 90) return out.substr(0, i);
      ++chars;
    }
  }
  return out;
}

}  // namespace

// Returns indexes into `rows`, not copies, so they hold only as long as `rows` keeps its order.
// Rows without a score are left out altogether; a bonus can reorder matches but never brings a row
// back.
std::vector<size_t> palette_shown(const std::vector<PaletteRow>& rows, std::string_view text) {
  const std::string typed = core::ascii_lower(text);
  std::vector<std::pair<int, size_t>> scored;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto score = palette_match_score(rows[i].label, typed);
    if (!score) continue;
    // With text typed and equal match scores of 100, a command ends at 130, a table at 120, a
    // database at 100 and a history entry at -100. History thus sinks below other matches unless
    // its own score is far better.
    int bonus = 0;
    switch (rows[i].target.kind) {
      case PaletteTarget::Kind::Command:
        bonus = typed.empty() ? 0 : 30;
        break;
      case PaletteTarget::Kind::History:
        bonus = -200;
        break;
      case PaletteTarget::Kind::Table:
        bonus = 20;
        break;
      default:
        break;
    }
    scored.emplace_back(*score + bonus, i);
  }
  // Without text the rows stay in the order open() built them. The sort is stable so that equal
  // scores keep that order too and rows don't jump about between keystrokes.
  if (!typed.empty() && scored.size() > 1) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  std::vector<size_t> out;
  // The cap comes after the sort, so what it drops are the lowest scores, or the last rows when
  // nothing is typed.
  for (size_t i = 0; i < scored.size() && i < 400; ++i) out.push_back(scored[i].second);
  return out;
}

PaletteHost::PaletteHost(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

// Builds the new state in a local and installs it at the end, replacing a palette that is already
// open. Tables mode gets table rows, Databases mode gets database rows, and Search gets both plus
// everything below. Without an active connection the first two modes come up empty.
void PaletteHost::open(PaletteMode mode) {
  PaletteState state;
  state.mode = mode;
  OpenConnection* c = ws_.active_connection();
  // If the connection has no objects yet, table rows are left out; they don't turn up later in an
  // open palette, since rows are built only here.
  if (c != nullptr && c->objects && mode != PaletteMode::Databases) {
    for (const auto& t : c->objects->tables) {
      PaletteRow r;
      r.label = t.name;
      // A view holds no rows of its own: it is named for what it is.
      const bool view = t.kind == core::session::ObjectKind::View;
      r.detail =
          c->objects->database + (view ? std::string(" · view")
                                       : " · ~" + core::format_count_compact(t.rows) + " " +
                                             std::string(core::count_noun(t.rows, "row", "rows")));
      r.icon = view ? "eye" : "table";
      // SelectTheme is just a filler in targets of other kinds: run_selection() reads `command`
      // only when the kind is Command.
      r.target = PaletteTarget{PaletteTarget::Kind::Table, c->objects->database, t.name,
                               PaletteCommand::SelectTheme, 0};
      state.rows.push_back(std::move(r));
    }
  }
  if (c != nullptr && mode != PaletteMode::Tables) {
    const bool counts_tables = core::dialect(c->config.driver).counts_tables;
    for (const auto& d : c->databases) {
      PaletteRow r;
      r.label = d.name;
      // Only MySQL reads the table count; elsewhere it is left out rather
      // than shown as "0 tables".
      r.detail =
          (counts_tables ? std::to_string(d.tables) + " " +
                               std::string(core::count_noun(d.tables, "table", "tables")) + " · "
                         : std::string()) +
          database_size_text(d.bytes) + (d.system ? " · system" : "");
      r.icon = "database";
      r.target =
          PaletteTarget{PaletteTarget::Kind::Database, d.name, {}, PaletteCommand::SelectTheme, 0};
      state.rows.push_back(std::move(r));
    }
  }
  if (mode == PaletteMode::Search) {
    for (const auto& cmd : kCommands) {
      PaletteRow r;
      r.label = cmd.label;
      r.detail = "Action";
      if (cmd.shortcut != nullptr) r.shortcut = cmd.shortcut;
      r.icon = cmd.icon;
      r.target.kind = PaletteTarget::Kind::Command;
      r.target.command = cmd.id;
      state.rows.push_back(std::move(r));
    }
    for (size_t i = 0; i < theme::BUILTIN_THEMES.size(); ++i) {
      PaletteRow r;
      r.label = "Theme: " + std::string(theme::BUILTIN_THEMES[i].name);
      r.detail = theme::BUILTIN_THEMES[i].dark ? "Dark theme" : "Light theme";
      r.icon = "palette";
      r.target.kind = PaletteTarget::Kind::Command;
      r.target.command = PaletteCommand::SelectTheme;
      // The index into BUILTIN_THEMES tells the theme rows apart, as they all share the
      // SelectTheme command.
      r.target.argument = i;
      state.rows.push_back(std::move(r));
    }
    const auto saved = ws_.store()->connections();
    for (const auto& s : *saved) {
      PaletteRow r;
      r.label = s.name;
      r.detail = std::string("Connect · ") + std::string(core::dialect(s.driver).label) + " · " +
                 s.user + "@" + s.host + ":" + std::to_string(s.port);
      r.icon = "database";
      r.icon_rgb = core::dialect(s.driver).brand_rgb;
      r.target =
          PaletteTarget{PaletteTarget::Kind::Connection, s.id, {}, PaletteCommand::SelectTheme, 0};
      state.rows.push_back(std::move(r));
    }
    {
      auto library = core::saved_queries_path();
      core::saved_reload_if_changed(*library);
      // Held to the end of this block, while the queries are read and copied into `visible`.
      std::shared_lock lock(library->document_mutex);
      std::vector<core::SavedQuery> visible;
      for (const auto& q : library->document.queries) {
        // Queries tied to another connection are hidden while one is active. With no active
        // connection every saved query is listed.
        if (c == nullptr || !q.connection_id || q.connection_id->empty() ||
            *q.connection_id == c->config.id) {
          visible.push_back(q);
        }
      }
      // Sorted by folder, then name, both ignoring ASCII case. An empty folder compares lowest, so
      // loose queries come first.
      std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) {
        const auto fa = core::ascii_lower(a.folder), fb = core::ascii_lower(b.folder);
        if (fa != fb) return fa < fb;
        return core::ascii_lower(a.name) < core::ascii_lower(b.name);
      });
      for (const auto& q : visible) {
        PaletteRow r;
        r.label = q.name;
        r.detail = "Saved query" + (q.folder.empty() ? std::string() : " · " + q.folder) +
                   (q.favorite ? " · ★" : "");
        r.icon = "bookmark";
        r.target = PaletteTarget{
            PaletteTarget::Kind::SavedQuery, q.id, {}, PaletteCommand::SelectTheme, 0};
        state.rows.push_back(std::move(r));
      }
    }
    if (c != nullptr) {
      for (const auto& h : core::history_search(*core::query_history(), std::nullopt, "", 40)) {
        PaletteRow r;
        r.label = one_line(h.sql);
        r.detail = h.at + " · " + h.database;
        r.icon = "history";
        // The target keeps the full SQL, while the label is only the shortened line; opening the
        // row restores the whole statement.
        r.target =
            PaletteTarget{PaletteTarget::Kind::History, h.sql, {}, PaletteCommand::SelectTheme, 0};
        state.rows.push_back(std::move(r));
      }
    }
  }
  palette_ = std::move(state);
  // render() must come before filter(): it creates the overlay and sets `input`, and filter()
  // returns at once without an overlay, which would leave `shown` empty.
  render();
  filter();
}

// Hides at once but defers the deletion to the event loop, so a widget of the overlay may still be
// on the call stack. The pointer is cleared right away, so later calls see no overlay.
void PaletteHost::drop_overlay() {
  if (overlay_ == nullptr) return;
  overlay_->hide();
  overlay_->deleteLater();
  overlay_ = nullptr;
}

// Rebuilds the overlay from scratch to fit palette_; when that is empty, only the removal takes
// place. A new overlay has no matches until filter() runs.
void PaletteHost::render() {
  drop_overlay();
  if (!palette_) return;
  overlay_ = new PaletteOverlay(&ws_, palette_->mode);
  palette_->input = overlay_->input();
  overlay_->show();
  overlay_->raise();
  // The modal layer and the performance overlay lie above the palette.
  if (ws_.modal_open()) ws_.modal_layer()->raise();
  if (ws_.perf_overlay() != nullptr && ws_.perf_overlay()->isVisible()) {
    ws_.perf_overlay()->raise();
  }
  overlay_->input()->setFocus(Qt::OtherFocusReason);
}

// Takes any position unchecked and doesn't redraw the overlay; run_selection() does the range
// check.
void PaletteHost::select(size_t position) {
  if (palette_) palette_->selected = position;
}

void PaletteHost::filter() {
  if (!palette_ || overlay_ == nullptr) return;
  const std::string text = palette_->input ? palette_->input->text().toStdString() : "";
  palette_->shown = palette_shown(palette_->rows, text);
  // An old position would point at a different row in the new list, so the selection returns to
  // the top.
  palette_->selected = 0;
  overlay_->show_matches();
}

void PaletteHost::move_selection(int step) {
  if (!palette_ || palette_->shown.empty()) return;
  const auto n = static_cast<long>(palette_->shown.size());
  // Wraps at both ends. With n = 5, a step of -1 from 0 gives (-1 % 5 + 5) % 5 = 4, and +1 from 4
  // gives 0. The signed type and the added n are needed because % keeps the sign of its left
  // operand.
  palette_->selected =
      static_cast<size_t>(((static_cast<long>(palette_->selected) + step) % n + n) % n);
  if (overlay_ != nullptr) overlay_->show_selection();
}

void PaletteHost::close() {
  // The state must be empty before render(), which would otherwise build the overlay again.
  palette_.reset();
  render();
  ws_.focus_active_tab();
}

void PaletteHost::run_selection() {
  if (!palette_) return;
  // Moved into a local so the rows outlive the reset. palette_ is already empty when the action
  // runs, so an action that opens a palette again doesn't have its new state wiped afterwards.
  PaletteState state = std::move(*palette_);
  palette_.reset();
  // The overlay goes after this event has been handled: a row's click may
  // be what runs this.
  drop_overlay();
  // With no matches, `selected` is 0 and `shown` is empty, so this closes the palette without
  // running anything.
  if (state.selected >= state.shown.size()) {
    ws_.render();
    return;
  }
  // Focus returns to the tab before the action, so an action that moves the focus has the last
  // word.
  ws_.focus_active_tab();
  // For example, with `shown` = {7, 2} and `selected` = 1, the target is that of rows[2].
  const PaletteTarget t = state.rows[state.shown[state.selected]].target;
  switch (t.kind) {
    case PaletteTarget::Kind::Database:
      ws_.set_current_database(t.a);
      break;
    case PaletteTarget::Kind::Connection:
      // Looked up afresh by id: if the connection has gone since the palette opened, nothing
      // happens. A missing password is passed on as an empty one.
      if (auto config = core::find_connection(*ws_.store(), t.a)) {
        ws_.connect(*config, core::load_connection_password(*ws_.store(), t.a).value_or(""));
      }
      break;
    case PaletteTarget::Kind::History:
      ws_.open_query_tab(t.a);
      break;
    case PaletteTarget::Kind::SavedQuery: {
      auto library = core::saved_queries_path();
      std::optional<core::SavedQuery> found;
      {
        // The query is copied out under the lock, and the lock is released before the tab is
        // opened.
        std::shared_lock lock(library->document_mutex);
        for (const auto& q : library->document.queries) {
          if (q.id == t.a) found = q;
        }
      }
      // If the query was deleted in the meantime, an empty tab opens and is not linked to any
      // saved id.
      if (auto* tab = ws_.open_query_tab(found ? found->sql : "")) {
        if (found) {
          saved::set_tab_saved_id(tab, found->id);
          if (found->database && !found->database->empty()) tab->follow_database(*found->database);
        }
      }
      break;
    }
    case PaletteTarget::Kind::Command:
      ws_.run_palette_command(t.command, t.argument);
      break;
    case PaletteTarget::Kind::Table:
      ws_.open_table_tab(t.a, t.b, std::nullopt, {0, 0});
      break;
  }
  ws_.render();
}

}  // namespace quarn::app
