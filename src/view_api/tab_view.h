// What the window may ask of a tab: the frame draws its chip from it, the
// status bar and the performance overlay read its figures, connect follows
// its database, and Refresh, Ctrl+S and closing reach it only through here.
// A tab is a QWidget that also implements this.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/records/tabs.h"
#include "src/theme/tokens.h"
#include "src/view_api/view_host.h"

namespace quarn::view_api {

// The rail button drawn active while the tab is shown.
enum class RailSlot : uint8_t { None, Diagram, Backup, Server };

// The tab's chip in the strip.
struct TabLook {
  QString title;
  QString icon;  // "icons/..."
  theme::PaletteToken tint = theme::PaletteToken::Accent;
  bool busy = false;
};

// What a request to open a tab names; a tab shown already may take it over
// instead of a new one being opened (`takes`, then `take`).
struct TabRequest {
  enum class Type : uint8_t { Query, Table, Server, Diagram, Backup };
  Type type = Type::Query;
  std::string database;
  std::string table;  // Table
  std::optional<TableFilter> filter;
  std::pair<uint32_t, uint32_t> view_ref{0, 0};
  bool structure = false;            // Table: opened on its structure
  std::optional<std::string> focus;  // Diagram: the table in focus
  uint8_t backup_tab = 0;            // Backup: 0 Back Up, 1 Restore, 2 History, 3 Schedules
  std::string connection_id;         // Backup: the source to preselect, when set
};

class TabView {
 public:
  virtual ~TabView() = default;

  virtual QWidget* widget() = 0;
  const QWidget* widget() const { return const_cast<TabView*>(this)->widget(); }

  virtual TabLook look() const = 0;
  virtual RailSlot rail_slot() const { return RailSlot::None; }
  // The database the tab works in; none for tabs of the whole connection.
  virtual std::optional<std::string> tab_database() const { return std::nullopt; }
  // Staged edits not yet committed; closing the tab would lose them.
  virtual size_t staged_change_count() const { return 0; }
  // Result bytes and rows the tab holds in memory.
  virtual uint64_t held_bytes() const { return 0; }
  virtual uint64_t held_rows() const { return 0; }
  // What the tab is busy with, for the status bar ("Running…"); empty when idle.
  virtual std::string activity() const { return {}; }

  // Takes the keyboard focus where typing goes; false when the tab has no
  // such place (the window then focuses the shown grid).
  virtual bool take_focus() { return false; }
  // The window's Refresh; false when the tab has nothing of its own to
  // refresh, so the window reloads the schema instead.
  virtual bool refresh_view() { return false; }
  // Ctrl+S: commits the staged edits; false when the tab has none to commit.
  virtual bool commit_staged() { return false; }
  // Shown or hidden as the active tab of the active connection.
  virtual void set_shown(bool) {}
  // The connection's database was switched while the tab is active.
  virtual void follow_database(const std::string&) {}
  // The tab leaves the window: stop what runs, forget what is registered.
  virtual void closing() {}

  // Text for the tab's editor, at its caret (the join builder's SELECT);
  // false when the tab has no editor.
  virtual bool insert_sql(const std::string&) { return false; }

  virtual bool renamable() const { return false; }
  virtual void rename(const QString&) {}

  // Whether this tab is the one `request` would open, and taking it over
  // (a sub-tab, a focus) when it is.
  virtual bool takes(const TabRequest&) const { return false; }
  virtual void take(const TabRequest&) {}

  // One step of the development hooks' start-up automation that names the
  // tab's own state ("text", "subtab:structure", "dashboard" ...); false when
  // the tab has no such step.
  virtual bool dev_step(std::string_view command, std::string_view argument) {
    (void)command;
    (void)argument;
    return false;
  }

  // The tab's id for references from other tabs (a table tab's Back); {0, 0}
  // for tabs nothing refers to.
  virtual std::pair<uint32_t, uint32_t> view_id() const { return {0, 0}; }

  // The stored form of the tab for the open-tabs store; none for tabs that
  // are not stored.
  virtual std::optional<core::TabSnapshot> snapshot() const { return std::nullopt; }
  // The snapshot's text as the tab holds it, lent without a copy: valid
  // only until the tab next changes, so it is used at once, on the UI
  // thread. None when the tab cannot lend it; snapshot() then holds it.
  virtual std::optional<std::string_view> lend_sql() const { return std::nullopt; }
  // snapshot() with its text left empty, for a tab that lends it.
  virtual std::optional<core::TabSnapshot> snapshot_without_sql() const {
    auto snap = snapshot();
    if (snap) snap->sql.clear();
    return snap;
  }
  // A number that changes whenever the snapshot would; 0: unknown (the
  // snapshot is always taken).
  virtual uint64_t snapshot_revision() const { return 0; }
};

// The tab a widget is, if any.
TabView* tab_view_of(QWidget* widget);
const TabView* tab_view_of(const QWidget* widget);

}  // namespace quarn::view_api
