// The canvas context menu, what its entries do, and the inline editors of
// table, column, note and group names.
#include <algorithm>
#include <cmath>

#include "core/erd/type_check.h"
#include "core/text.h"
#include "src/erd/tab_logic.h"

namespace quarn::erd {

namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

}  // namespace

// ------------------------------------------------------------------- menu

namespace {

// Builds one menu line. The label, icon and action are taken by value and moved in, so callers can
// pass temporaries or keep using their own copy. Entries marked danger carry a flag on the entry;
// apply_action never sees it.
CanvasMenuEntry entry(std::string label, std::string icon, CanvasAction action,
                      bool danger = false) {
  CanvasMenuEntry e;
  e.label = std::move(label);
  e.icon = std::move(icon);
  e.action = std::move(action);
  e.danger = danger;
  return e;
}

// A divider is an ordinary entry with an icon but no label and a default-built action.
CanvasMenuEntry separator() {
  CanvasMenuEntry e;
  e.icon = "minus";
  return e;
}

// The meaning of text depends on the kind: a table name for most kinds, the string to copy for
// CopyText, and empty for FocusTable when focus is to be cleared.
CanvasAction act(ActionKind k, std::string text = {}) {
  CanvasAction a;
  a.kind = k;
  a.text = std::move(text);
  return a;
}

// Targets share one list of strings: a plain string is a table name, while one starting with
// U+0001 names a group by index. apply_action tells them apart with group_reference. The chosen
// swatch is not stored in the action; it arrives as apply_action's colour argument.
CanvasMenuEntry colour_entry(std::vector<std::string> targets) {
  CanvasAction a = act(ActionKind::SetColour);
  a.names = std::move(targets);
  CanvasMenuEntry e = entry("Colour", "palette", a);
  e.swatches = std::vector<std::string>(std::begin(kGroupPalette), std::end(kGroupPalette));
  return e;
}

// A group reference among the colour targets: U+0001 and the index.
std::optional<size_t> group_reference(const std::string& target) {
  // At least one character must follow the marker, so a lone U+0001 is no group reference and
  // neither is a plain table name.
  if (target.size() < 2 || target[0] != '\x01') return std::nullopt;
  std::string_view rest(target);
  rest.remove_prefix(1);
  // One leading plus sign is accepted: U+0001 followed by "+12" and by "12" both give 12. A plus
  // with nothing after it is refused by the next check.
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  size_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // Decimal accumulation: for "12", v goes 0, 1, then 1 * 10 + 2 = 12. Any character that is not
    // a digit rejects the whole string.
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  return v;
}

}  // namespace

// Builds the menu for whatever lies under p and stores it in context_menu; apply_action later
// carries out the chosen entry. Entries hold copies of names and indexes, not references into the
// graph. A right-click can also change state before anything is chosen: it selects a relation, or
// replaces the table selection.
void ErdTabState::open_context_menu(QPointF p) {
  const HitTarget hit = hit_test(p.x(), p.y());
  // The menu itself opens at the screen point p, but new tables and notes are placed at this world
  // point, so they land under the pointer whatever the pan and zoom.
  const ErdPoint w = to_world(p);
  std::vector<CanvasMenuEntry> entries;
  switch (hit.kind) {
    case HitKind::Nothing:
    case HitKind::Minimap: {
      if (design) {
        CanvasAction nt = act(ActionKind::NewTableHere);
        nt.point = w;
        entries.push_back(entry("New Table Here", "square-plus", nt));
      }
      CanvasAction note = act(ActionKind::AddNote);
      note.point = w;
      entries.push_back(entry("Add Note Here", "sticky-note", note));
      entries.push_back(separator());
      entries.push_back(entry("Zoom to Fit", "maximize", act(ActionKind::ZoomToFit)));
      entries.push_back(entry("Auto Layout", "wand-sparkles", act(ActionKind::AutoLayout)));
      break;
    }
    case HitKind::Note: {
      CanvasAction edit = act(ActionKind::EditNote), del = act(ActionKind::DeleteNote);
      edit.index = del.index = hit.a;
      entries.push_back(entry("Edit Note", "pencil", edit));
      entries.push_back(entry("Delete Note", "trash", del, true));
      break;
    }
    case HitKind::GroupLabel: {
      CanvasAction rename = act(ActionKind::RenameGroup), remove = act(ActionKind::RemoveGroup);
      rename.index = remove.index = hit.a;
      entries.push_back(entry("Rename Group", "text-cursor-input", rename));
      // The hex escape ends with its string literal, so the digits appended at run time are not
      // absorbed into it. Group 3 becomes U+0001 followed by "3".
      entries.push_back(colour_entry({"\x01" + std::to_string(hit.a)}));
      entries.push_back(entry("Remove Group", "square-dashed", remove, true));
      break;
    }
    case HitKind::Relation: {
      // A stale index leaves without touching context_menu or the selected relation.
      if (hit.a >= graph->relations.size()) return;
      selected_relation = hit.a;
      const auto& r = graph->relations[hit.a];
      const std::string& to = graph->tables[r.to].name;
      const std::string& from = graph->tables[r.from].name;
      entries.push_back(entry("Go to " + to, "arrow-right", act(ActionKind::GoToTable, to)));
      entries.push_back(entry("Go to " + from, "arrow-left", act(ActionKind::GoToTable, from)));
      entries.push_back(entry("Copy Constraint Name", "copy", act(ActionKind::CopyText, r.name)));
      // Dropping is a design-mode action, and a relation already staged as dropped does not offer
      // it again.
      if (design && relation_mark(*staged_status, from, r.name) != StagedMark::Dropped) {
        entries.push_back(separator());
        CanvasAction drop = act(ActionKind::DropRelationship, from);
        // For this kind the column field carries the constraint name, while text holds the table
        // that owns the foreign key. apply_action passes the two on in that order.
        drop.column = r.name;
        entries.push_back(entry("Drop Relationship", "trash", drop, true));
      }
      break;
    }
    // The remaining hit kinds concern a table card, with hit.a as the table's index. Column
    // entries come first when a column row was hit, then the entries for the whole table.
    default: {
      if (hit.a >= graph->tables.size()) return;
      const auto& table = graph->tables[hit.a];
      const std::string& name = table.name;
      // A click on a table outside the selection makes it the whole selection; a click inside
      // keeps it. The colour and group entries below act on selection, so this has to happen
      // before they are built.
      if (std::find(selection.begin(), selection.end(), name) == selection.end()) {
        selection = {name};
      }
      // Views never get schema edits, even in design mode; their columns fall through to the
      // read-only entries below.
      const bool schema_actions = design && !is_view_card(hit.a);
      if (hit.kind == HitKind::ColumnRow && hit.a < cards->size() &&
          hit.b < (*cards)[hit.a].columns.size()) {
        // hit.b is a row on the card, not a column index. The card's columns list maps it: if that
        // list is {0, 4}, row 1 is the table's column 4. Both bounds are checked just above.
        const auto& col = table.columns[(*cards)[hit.a].columns[hit.b]];
        if (schema_actions) {
          // A column already staged as dropped gets no column entries, so it cannot be renamed or
          // dropped a second time from here.
          if (column_mark(*staged_status, name, col.name) != StagedMark::Dropped) {
            // Column actions name their target by table in text and by column in column, the pair
            // every column case of apply_action reads.
            auto column_act = [&](ActionKind k) {
              CanvasAction a = act(k, name);
              a.column = col.name;
              return a;
            };
            entries.push_back(entry("Rename \u201C" + col.name + "\u201D", "text-cursor-input",
                                    column_act(ActionKind::RenameColumn)));
            entries.push_back(
                entry("Change Type\u2026", "type", column_act(ActionKind::ChangeColumnType)));
            entries.push_back(entry(col.nullable ? "Make NOT NULL" : "Allow NULL", "circle-dot",
                                    column_act(ActionKind::ToggleNullable)));
            if (!col.primary_key) {
              entries.push_back(
                  entry("Set as Primary Key", "key-round", column_act(ActionKind::SetPrimaryKey)));
            }
            entries.push_back(
                entry("Drop Column", "trash", column_act(ActionKind::DropColumn), true));
            entries.push_back(separator());
          }
        } else {
          // Looks for a foreign key leaving this table through this column and stops at the first
          // match, so a column used by several keys gets one link. Relations that merely point at
          // this table are skipped.
          for (const auto& r : graph->relations) {
            if (r.from != hit.a) continue;
            if (std::find(r.columns.begin(), r.columns.end(), col.name) == r.columns.end())
              continue;
            const std::string& to = graph->tables[r.to].name;
            entries.push_back(entry("Go to " + to, "arrow-right", act(ActionKind::GoToTable, to)));
            break;
          }
          entries.push_back(entry("Copy \u201C" + col.name + "\u201D", "copy",
                                  act(ActionKind::CopyText, col.name)));
          entries.push_back(separator());
        }
      }
      const StagedMark tmark = table_mark(*staged_status, name);
      if (focus && *focus == name) {
        // The empty text is what apply_action turns into "no focus".
        entries.push_back(entry("Clear Focus", "focus", act(ActionKind::FocusTable, "")));
      } else {
        entries.push_back(entry("Focus Neighbours", "focus", act(ActionKind::FocusTable, name)));
      }
      // A table marked New is known only to the staged design, so there is no data or structure in
      // the database to open.
      if (tmark != StagedMark::New) {
        entries.push_back(entry("Open Data", "table", act(ActionKind::OpenData, name)));
        entries.push_back(
            entry("Open Structure", "columns-3", act(ActionKind::OpenStructure, name)));
      }
      entries.push_back(separator());
      entries.push_back(colour_entry(selection));
      CanvasAction group = act(ActionKind::GroupTables);
      group.names = selection;
      entries.push_back(
          entry(selection.size() > 1 ? "Group Selection" : "New Group", "group", group));
      // Offers removal of the first saved group that holds the clicked table. The whole group
      // goes, not just this table's membership.
      for (size_t g = 0; g < saved.groups.size(); ++g) {
        const auto& t = saved.groups[g].tables;
        if (std::find(t.begin(), t.end(), name) == t.end()) continue;
        CanvasAction remove = act(ActionKind::RemoveGroup);
        remove.index = g;
        entries.push_back(entry("Remove Group", "square-dashed", remove));
        break;
      }
      entries.push_back(entry("Copy Name", "copy", act(ActionKind::CopyText, name)));
      if (schema_actions) {
        entries.push_back(separator());
        entries.push_back(entry("Add Column", "plus", act(ActionKind::AddColumn, name)));
        entries.push_back(
            entry("Rename Table", "text-cursor-input", act(ActionKind::RenameTable, name)));
        // Discarding is offered for tables marked New or Changed; a table with any other mark does
        // not get the entry.
        if (tmark == StagedMark::New || tmark == StagedMark::Changed) {
          entries.push_back(entry("Discard Changes to Table", "undo-2",
                                  act(ActionKind::DiscardTableChanges, name), true));
        }
      }
      break;
    }
  }
  context_menu = ContextMenu{std::move(entries), p};
}

// Carries out one menu entry. colour matters to SetColour alone: a value paints the targets, while
// nullopt clears a table's own colour and leaves a group's as it was. Schema changes are staged
// here, not run.
void ErdTabState::apply_action(const CanvasAction& action,
                               const std::optional<std::string>& colour) {
  // The action may live in the menu that closes here.
  const CanvasAction a = action;
  context_menu.reset();
  switch (a.kind) {
    case ActionKind::FocusTable:
      focus_table(a.text.empty() ? std::nullopt : std::optional<std::string>(a.text));
      break;
    case ActionKind::OpenData:
    case ActionKind::OpenStructure:
      if (sink) sink->open_table(a.text, a.kind == ActionKind::OpenStructure);
      break;
    case ActionKind::SetColour:
      for (const auto& target : a.names) {
        // The index is checked again because it was taken when the menu was built. A reference
        // past the end changes nothing.
        if (const auto g = group_reference(target)) {
          if (colour && *g < saved.groups.size()) saved.groups[*g].color = *colour;
        } else if (colour) {
          saved.colors[target] = *colour;
        } else {
          saved.colors.erase(target);
        }
      }
      layout_pending = true;
      save_on_change();
      break;
    case ActionKind::GroupTables: {
      // A table belongs to at most one group made this way, so the chosen tables leave their old
      // groups first. Groups emptied by that are removed before n is read, which keeps n equal to
      // the new group's index.
      for (auto& g : saved.groups) {
        std::erase_if(g.tables, [&](const std::string& t) {
          return std::find(a.names.begin(), a.names.end(), t) != a.names.end();
        });
      }
      std::erase_if(saved.groups, [](const core::ErdGroup& g) { return g.tables.empty(); });
      const size_t n = saved.groups.size();
      // With two groups left, n is 2: the new one is called "Group 3", takes palette entry 2 and
      // sits at index 2. The ninth group, n = 8, wraps to entry 0.
      saved.groups.push_back(
          core::ErdGroup{"Group " + std::to_string(n + 1), kGroupPalette[n % 8], a.names});
      save_on_change();
      // The default name is already saved, so leaving the editor without typing keeps it.
      new_inline_input(InlineTarget{InlineKind::GroupName, {}, {}, n});
      break;
    }
    case ActionKind::RemoveGroup:
      if (a.index < saved.groups.size()) {
        saved.groups.erase(saved.groups.begin() + static_cast<std::ptrdiff_t>(a.index));
        save_on_change();
      }
      break;
    case ActionKind::RenameGroup:
      new_inline_input(InlineTarget{InlineKind::GroupName, {}, {}, a.index});
      break;
    case ActionKind::CopyText:
      if (sink) {
        sink->copy_text(a.text);
        sink->notify("Copied " + a.text);
      }
      break;
    case ActionKind::GoToTable:
      reveal_table(a.text, true);
      break;
    case ActionKind::AddNote:
      // The note goes in empty and is not saved yet. commit_inline_edit either gives it text or
      // erases it, and saves after that.
      saved.notes.push_back(core::ErdNote{"", a.point.x, a.point.y, 200, "#EAB308"});
      new_inline_input(InlineTarget{InlineKind::NoteText, {}, {}, saved.notes.size() - 1});
      break;
    case ActionKind::EditNote:
      new_inline_input(InlineTarget{InlineKind::NoteText, {}, {}, a.index});
      break;
    case ActionKind::DeleteNote:
      if (a.index < saved.notes.size()) {
        saved.notes.erase(saved.notes.begin() + static_cast<std::ptrdiff_t>(a.index));
        save_on_change();
      }
      break;
    case ActionKind::ZoomToFit:
      fit_to_view();
      break;
    case ActionKind::AutoLayout:
      // Nothing is laid out here; the flags only request a fresh layout followed by a fit to view.
      layout_pending = relayout_requested = pending_fit = true;
      break;
    case ActionKind::NewTableHere:
      stage_new_table(a.point.x, a.point.y);
      break;
    case ActionKind::AddColumn:
      stage_new_column(a.text);
      break;
    case ActionKind::RenameColumn:
      new_inline_input(InlineTarget{InlineKind::ColumnName, a.text, a.column, 0});
      break;
    case ActionKind::ChangeColumnType:
      new_inline_input(InlineTarget{InlineKind::ColumnType, a.text, a.column, 0});
      break;
    case ActionKind::RenameTable:
      new_inline_input(InlineTarget{InlineKind::TableName, a.text, {}, 0});
      break;
    case ActionKind::ToggleNullable: {
      // The primary key test reads the graph and ignores case. A key column is refused with a
      // return, which skips the staging below; the break merely ends the search. A column that is
      // not found is still passed to stage_edit.
      if (auto t = core::erd::table_index_by_name(*graph, a.text)) {
        for (const auto& c : graph->tables[*t].columns) {
          if (!core::ascii_eq_ignore_case(c.name, a.column)) continue;
          if (c.primary_key) {
            if (sink) sink->notify("Primary key columns can't allow NULL");
            return;
          }
          break;
        }
      }
      if (design) stage_edit(a.text, core::erd::toggle_nullable_edit(a.column));
      break;
    }
    case ActionKind::SetPrimaryKey:
      if (design) stage_edit(a.text, core::erd::set_staged_primary_key(a.column));
      break;
    case ActionKind::DropColumn: {
      if (!design) break;
      // The foreign keys tied to the column are collected now, so that the confirmation lists the
      // same ones that run will drop.
      const auto pairs = core::erd::erd_column_relations(*graph, a.text, a.column);
      // Captures copies because the sink may call it later, when this action no longer exists.
      // Design mode is tested again since it may have ended in the meantime.
      auto run = [this, pairs, table = a.text, column = a.column] {
        if (design) stage_drop_columns(pairs, table, column);
      };
      // Production and safe-mode connections ask first, showing the column's statement and one
      // line per foreign key. Without a sink nobody can confirm, so nothing is staged; other
      // connections stage at once.
      if (connection.production || connection.safe_mode) {
        std::string message = "Staged only: nothing runs until you Review & Apply.\n\n" +
                              core::erd::drop_column_preview(connection.driver, a.text, a.column) +
                              "  (its data is deleted)";
        for (const auto& [t, c] : pairs) {
          message += "\n" + core::erd::drop_foreign_key_preview(connection.driver, t, c);
        }
        if (sink)
          sink->confirm("Drop column " + a.text + "." + a.column + "?", message, "Stage", run);
      } else {
        run();
      }
      break;
    }
    case ActionKind::DropRelationship:
      stage_relationship_drop(a.text, a.column);
      break;
    case ActionKind::DiscardTableChanges: {
      if (!design) break;
      for (auto it = design->staged.begin(); it != design->staged.end(); ++it) {
        // Matches the edited name, since that is the name the menu was built from; after a rename
        // it differs from the original one.
        if (it->second.edited.name != a.text) continue;
        // Having no original means the table was created in this design, so its card disappears
        // and its position and selection entry go with it.
        if (!it->second.original) {
          saved.positions.erase(a.text);
          std::erase(selection, a.text);
        }
        // Erasing invalidates the iterator, so the loop has to end right after.
        design->staged.erase(it);
        break;
      }
      refresh_staged();
      break;
    }
  }
}

// --------------------------------------------------------------- editing

void ErdTabState::new_inline_input(const InlineTarget& target) {
  std::string text, placeholder = "name";
  switch (target.kind) {
    case InlineKind::TableName:
      text = target.table;
      break;
    case InlineKind::ColumnName:
      text = target.column;
      break;
    case InlineKind::ColumnType: {
      placeholder = "type, e.g. varchar(64)";
      if (auto t = core::erd::table_index_by_name(*graph, target.table)) {
        for (const auto& c : graph->tables[*t].columns) {
          if (core::ascii_eq_ignore_case(c.name, target.column)) {
            text = core::ascii_lower(c.type_text);
            break;
          }
        }
      }
      break;
    }
    case InlineKind::NoteText:
      placeholder = "Note\u2026";
      if (target.index < saved.notes.size()) text = saved.notes[target.index].text;
      break;
    case InlineKind::GroupName:
      if (target.index < saved.groups.size()) text = saved.groups[target.index].name;
      break;
  }
  inline_input = target;
  if (sink) sink->open_editor(target, text, placeholder);
}

// Applies the typed text to the target remembered by new_inline_input. Note and group edits go
// straight to the saved diagram; table and column edits are staged and need design mode.
void ErdTabState::commit_inline_edit(const std::string& typed) {
  if (!inline_input) return;
  const InlineTarget target = *inline_input;
  // Cleared before any work, so a second commit for the same editor returns at the check above.
  // Cases that keep editing must set it again.
  inline_input.reset();
  // Names made of blanks alone count as empty in every case below.
  const std::string t = trimmed(typed);
  switch (target.kind) {
    case InlineKind::NoteText:
      if (target.index < saved.notes.size()) {
        auto& note = saved.notes[target.index];
        // Clearing a note that had text keeps it as a blank note. One that was empty and stays
        // empty is erased, which is how a new note left without text disappears.
        if (!t.empty() || !note.text.empty()) {
          note.text = t;
        } else {
          saved.notes.erase(saved.notes.begin() + static_cast<std::ptrdiff_t>(target.index));
        }
      }
      save_on_change();
      break;
    case InlineKind::GroupName:
      // An empty name keeps the old one.
      if (target.index < saved.groups.size() && !t.empty()) saved.groups[target.index].name = t;
      save_on_change();
      break;
    case InlineKind::TableName:
      if (!design || t == target.table) break;
      if (t.empty()) {
        if (sink) sink->notify("A name can't be empty");
        break;
      }
      // Two cards of one name would share a place and its lines, and the
      // apply would stop at CREATE after the statements before it ran.
      if (core::erd::table_index_by_name(*graph, t)) {
        if (sink) sink->notify("A table named " + t + " already exists");
        break;
      }
      // The diagram's own keys follow the table's new name; they reach the
      // stored diagram with its next save, not with a staged rename.
      if (auto it = saved.positions.find(target.table); it != saved.positions.end()) {
        saved.positions[t] = it->second;
        saved.positions.erase(target.table);
      }
      if (auto it = saved.colors.find(target.table); it != saved.colors.end()) {
        saved.colors[t] = it->second;
        saved.colors.erase(target.table);
      }
      for (auto& g : saved.groups) std::replace(g.tables.begin(), g.tables.end(), target.table, t);
      std::replace(selection.begin(), selection.end(), target.table, t);
      // The table is still addressed by its old name; the new one travels inside the edit.
      stage_edit(target.table, core::erd::rename_table_edit(t));
      break;
    case InlineKind::ColumnName: {
      if (!design) break;
      if (t.empty()) {
        if (sink) sink->notify("A name can't be empty");
        break;
      }
      if (t != target.column) {
        bool taken = false;
        // The staged version wins when there is one, because its column names may already differ
        // from those in the graph.
        if (const auto* st = core::erd::find_staged_table(*design, target.table)) {
          taken = core::erd::column_name_taken(st->edited, t, target.column);
        } else if (auto i = core::erd::table_index_by_name(*graph, target.table)) {
          const auto& cols = graph->tables[*i].columns;
          // The column being renamed is excluded by address, so changing only letter case, "id" to
          // "ID", is not taken as a clash with itself.
          const core::erd::ErdColumn* self = nullptr;
          for (const auto& c : cols) {
            if (core::ascii_eq_ignore_case(c.name, target.column)) {
              self = &c;
              break;
            }
          }
          for (const auto& c : cols) {
            if (&c != self && core::ascii_eq_ignore_case(c.name, t)) taken = true;
          }
        }
        if (taken) {
          if (sink) sink->notify("A column named " + t + " already exists");
          break;
        }
        stage_edit(target.table, core::erd::rename_staged_column(t, target.column));
      }
      // A follow-on type edit runs even when the name was left unchanged. It looks the column up
      // by its new name, and the return keeps the closing steps at the end from shutting the
      // editor just opened.
      if (target.then_type) {
        if (sink) sink->close_editor();
        new_inline_input(InlineTarget{InlineKind::ColumnType, target.table, t, 0});
        return;
      }
      break;
    }
    case InlineKind::ColumnType: {
      if (!design || t.empty()) break;
      if (auto sentence = core::erd::check_type_text(connection.driver, t)) {
        // The typed text stays in the editor with what is wrong with it.
        inline_input = target;
        if (sink) sink->editor_refused(*sentence);
        return;
      }
      stage_edit(target.table, core::erd::set_staged_column_type(t, target.column));
      break;
    }
  }
  // Reached by every break above, including refused names: those close the editor, whereas a
  // refused type keeps it open.
  if (sink) {
    sink->close_editor();
    sink->focus_canvas();
  }
}

void ErdTabState::discard_inline_edit() {
  if (!inline_input) return;
  const InlineTarget target = *inline_input;
  inline_input.reset();
  // A note added and abandoned before it had any text is not kept.
  if (sink) sink->close_editor();
  (void)target;
}

}  // namespace quarn::erd
