/*
 * Turns one database's object list into the flat rows a tree view draws, and writes the texts
 * those rows show. make_tree_source does the work that doesn't depend on the filter: lower-cased
 * names and groups of positions. build_tree_entries then walks these groups, applies the filter
 * and the collapsed keys, and emits headers and object rows in display order. Rows hold views and
 * positions into the shared object list, so a text function must get the source its row was built
 * from. TreeCache keeps the last source and the last built list, so a redraw with nothing changed
 * returns the same pointer.
 */
#include "src/shell/schema_tree.h"

#include <algorithm>

#include "core/dialect.h"
#include "core/result.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::app {

namespace {

using core::Driver;
using core::session::ObjectKind;
using core::session::SchemaObjects;

uint32_t pos(size_t i) { return static_cast<uint32_t>(i); }

// Finds the group by a linear search or appends an empty one, which keeps groups in order of first
// use. The reference is good only until the next call that appends, since growing the vector may
// move the groups; callers use it at once or ask for no other group.
TreeSource::Group& group_of(std::vector<TreeSource::Group>& groups, const std::string& schema) {
  for (auto& g : groups) {
    if (g.schema == schema) return g;
  }
  groups.push_back(TreeSource::Group{schema, {}, {}, {}, {}, {}});
  return groups.back();
}

}  // namespace

std::shared_ptr<const TreeSource> make_tree_source(Driver driver, SchemaObjects objects) {
  auto src = std::make_shared<TreeSource>();
  src->driver = driver;
  // The list is moved into shared, constant storage before anything points into it, so the
  // positions and the name views taken later stay valid while a holder remains.
  auto shared = std::make_shared<const SchemaObjects>(std::move(objects));
  const SchemaObjects& o = *shared;
  src->objects = shared;
  // Each lower-cased list runs parallel to its original: entry i is the name of item i. The filter
  // relies on this when it looks up a candidate's position.
  auto lower_all = [](const auto& list, std::vector<std::string>& out) {
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(core::unicode_lower(item.name));
  };
  lower_all(o.tables, src->lower_tables);
  lower_all(o.routines, src->lower_routines);
  lower_all(o.triggers, src->lower_triggers);
  lower_all(o.events, src->lower_events);

  auto add_table = [](TreeSource::Group& g, const core::session::TableInfo& t, size_t i) {
    (t.kind == ObjectKind::View ? g.views : g.tables).push_back(pos(i));
  };
  auto add_routine = [](TreeSource::Group& g, const core::session::RoutineInfo& r, size_t i) {
    (r.kind == ObjectKind::Function ? g.funcs : g.procs).push_back(pos(i));
  };
  // Without schemas there is one group with an empty name, made even when the database has no
  // objects. Events go into no group here; build_tree_entries lists them itself.
  if (!core::dialect(driver).has_schemas()) {
    TreeSource::Group& g = group_of(src->groups, "");
    for (size_t i = 0; i < o.tables.size(); ++i) add_table(g, o.tables[i], i);
    for (size_t i = 0; i < o.routines.size(); ++i) add_routine(g, o.routines[i], i);
    for (size_t i = 0; i < o.triggers.size(); ++i) g.triggers.push_back(pos(i));
    return src;
  }
  // Groups in order of first appearance among the tables, then the
  // routines; an object without a schema belongs to none.
  for (size_t i = 0; i < o.tables.size(); ++i) {
    if (!o.tables[i].schema.empty())
      add_table(group_of(src->groups, o.tables[i].schema), o.tables[i], i);
  }
  for (size_t i = 0; i < o.routines.size(); ++i) {
    if (!o.routines[i].schema.empty()) {
      add_routine(group_of(src->groups, o.routines[i].schema), o.routines[i], i);
    }
  }
  // A trigger joins a group that a table or routine has already made and never makes one, so this
  // loop must come last. A trigger without a schema finds no match, because the groups here all
  // have a name.
  for (size_t i = 0; i < o.triggers.size(); ++i) {
    for (auto& g : src->groups) {
      if (g.schema == o.triggers[i].schema) {
        g.triggers.push_back(pos(i));
        break;
      }
    }
  }
  return src;
}

// Works in two steps for each group: first fills the rows of every section with the matching
// positions, then emits headers and rows. The counts must be known first, because they appear in
// headers that come before the rows. With no source it still returns a list, empty but carrying
// the typed filter.
TreeEntriesPtr build_tree_entries(const std::shared_ptr<const TreeSource>& source,
                                  std::string_view filter_text,
                                  const std::vector<std::string>& keys) {
  auto out = std::make_shared<TreeEntries>();
  out->source = source;
  out->filter = std::string(filter_text);
  if (!source) return out;
  const TreeSource& src = *source;
  const SchemaObjects& o = *src.objects;
  // The filter is lowered by the same function as the stored names, which makes the search ignore
  // case; out->filter keeps the text as typed.
  const std::string filter = core::unicode_lower(filter_text);
  const bool filtering = !filter.empty();
  // While a filter is typed every header is open.
  auto collapsed = [&](const std::string& key) {
    return !filtering && std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // Replaces `into` with the candidates whose name contains the filter anywhere, in their old
  // order: "ord" keeps both "Orders" and "words". An empty filter copies all candidates without
  // reading a name.
  auto matching = [&](const std::vector<uint32_t>& candidates,
                      const std::vector<std::string>& lower, std::vector<uint32_t>& into) {
    into.clear();
    if (!filtering) {
      into = candidates;
      return;
    }
    for (uint32_t i : candidates) {
      if (lower[i].find(filter) != std::string::npos) into.push_back(i);
    }
  };
  std::vector<uint32_t> all_events;
  if (core::dialect(src.driver).has_events) {
    all_events.resize(o.events.size());
    for (size_t i = 0; i < all_events.size(); ++i) all_events[i] = pos(i);
  }
  // A group adds at most seven headers, one for the schema and six for sections, so eight per
  // group covers them. It is only a reservation; the vector can still grow.
  out->entries.reserve(o.tables.size() + o.routines.size() + o.triggers.size() + o.events.size() +
                       8 * src.groups.size());

  struct Section {
    const char* part;
    const char* title;
    std::vector<uint32_t> rows;
  };
  // The order is fixed by the code below: the fill step and the switch address sections by
  // position, and events must stay last because a dialect without them shows just the first five.
  // The first string of each goes into the collapse keys, so changing it would orphan keys already
  // toggled.
  std::vector<Section> sections = {{"tables", "Tables", {}},     {"views", "Views", {}},
                                   {"procs", "Procedures", {}},  {"funcs", "Functions", {}},
                                   {"triggers", "Triggers", {}}, {"events", "Events", {}}};
  const bool events = core::dialect(src.driver).has_events;
  for (const TreeSource::Group& g : src.groups) {
    const bool grouped = !g.schema.empty();
    matching(g.tables, src.lower_tables, sections[0].rows);
    matching(g.views, src.lower_tables, sections[1].rows);
    matching(g.procs, src.lower_routines, sections[2].rows);
    matching(g.funcs, src.lower_routines, sections[3].rows);
    matching(g.triggers, src.lower_triggers, sections[4].rows);
    matching(all_events, src.lower_events, sections[5].rows);
    const size_t shown_sections = events ? 6 : 5;
    if (grouped) {
      uint64_t total = 0;
      for (size_t s = 0; s < shown_sections; ++s) total += sections[s].rows.size();
      // While filtering, a schema with no match vanishes together with its header.
      if (total == 0 && filtering) continue;
      SchemaHeader h;
      h.key = "schema:" + g.schema;
      h.label = g.schema;
      h.total = total;
      h.collapsed = collapsed(h.key);
      h.is_default = core::dialect(src.driver).is_default_schema(g.schema);
      // Read before the header is moved into the list. A closed group keeps its header and its
      // total but adds neither sections nor rows.
      const bool closed = h.collapsed;
      out->entries.emplace_back(std::move(h));
      if (closed) continue;
    }
    for (size_t s = 0; s < shown_sections; ++s) {
      const Section& sec = sections[s];
      // A schema group leaves out its empty sections. The group without a schema keeps them with a
      // count of 0, so its list is never empty, even when a filter matches nothing.
      if (grouped && sec.rows.empty()) continue;
      SectionHeader h;
      h.key = grouped ? g.schema + "/" + sec.part : std::string(sec.part);
      h.title = sec.title;
      h.count = sec.rows.size();
      h.collapsed = collapsed(h.key);
      h.indented = grouped;
      const bool closed = h.collapsed;
      out->entries.emplace_back(std::move(h));
      if (closed) continue;
      const uint8_t depth = grouped ? 2 : 1;
      for (uint32_t i : sec.rows) {
        ObjectRow r;
        r.index = i;
        r.depth = depth;
        // The section decides which object list the position refers to: tables and views share one
        // list, procedures and functions another.
        switch (s) {
          case 0:
          case 1: {
            const auto& t = o.tables[i];
            r.kind = t.kind == ObjectKind::View ? ObjectKind::View : ObjectKind::Table;
            // Left unset for a view, which makes object_secondary fall back to the detail text
            // instead of a row count.
            if (r.kind == ObjectKind::Table) r.rows = t.rows;
            r.name = t.name;
            break;
          }
          case 2:
          case 3:
            r.kind = o.routines[i].kind;
            r.name = o.routines[i].name;
            break;
          case 4:
            r.kind = ObjectKind::Trigger;
            r.name = o.triggers[i].name;
            break;
          default:
            r.kind = ObjectKind::Event;
            r.name = o.events[i].name;
            r.depth = 1;
            break;
        }
        // In its schema's group a row shows its name as the label writes it.
        r.label = grouped && r.kind != ObjectKind::Event
                      ? core::sql::label_name_part(src.driver, r.name)
                      : std::string_view(r.name);
        out->entries.emplace_back(r);
      }
    }
  }
  return out;
}

TreeEntriesPtr build_tree_entries(Driver driver, const std::optional<SchemaObjects>& objects,
                                  std::string_view filter, const std::vector<std::string>& keys) {
  // No object list becomes a null source, which gives an empty list; otherwise the objects are
  // copied, since the source must own its own.
  if (!objects) return build_tree_entries(nullptr, filter, keys);
  return build_tree_entries(make_tree_source(driver, *objects), filter, keys);
}

TreeEntriesPtr TreeCache::entries(Driver driver, const std::optional<SchemaObjects>& objects,
                                  std::string_view filter, const std::vector<std::string>& keys) {
  if (!objects) {
    source_.reset();
    last_.reset();
    return build_tree_entries(nullptr, filter, keys);
  }
  // Compares the whole object list by value, so a reloaded but equal list keeps the prepared
  // source. When it differs, the last list must be dropped too: the filter and keys may be
  // unchanged, and the test below would then return rows of the old objects.
  if (!source_ || source_->driver != driver || *source_->objects != *objects) {
    source_ = make_tree_source(driver, *objects);
    ++sources_made_;
    last_.reset();
  }
  // Returning the same pointer lets the view see that nothing changed. The filter is compared as
  // typed, so "Ord" after "ord" builds anew, and the list carries the new spelling.
  if (last_ && last_filter_ == filter && last_keys_ == keys) return last_;
  last_ = build_tree_entries(source_, filter, keys);
  last_filter_ = std::string(filter);
  last_keys_ = keys;
  return last_;
}

TreeEntriesPtr TreeCache::filtered(Driver driver, const std::optional<SchemaObjects>& objects,
                                   std::string_view filter, const std::vector<std::string>& keys) {
  // Checks only the driver, the database name and five list sizes, so its cost doesn't grow with
  // the number of objects. Any difference, or no source yet, goes through the full comparison.
  const bool plainly_same = objects && source_ && source_->driver == driver &&
                            source_->objects->database == objects->database &&
                            source_->objects->tables.size() == objects->tables.size() &&
                            source_->objects->routines.size() == objects->routines.size() &&
                            source_->objects->triggers.size() == objects->triggers.size() &&
                            source_->objects->events.size() == objects->events.size();
  if (!plainly_same) return entries(driver, objects, filter, keys);
  if (last_ && last_filter_ == filter && last_keys_ == keys) return last_;
  last_ = build_tree_entries(source_, filter, keys);
  last_filter_ = std::string(filter);
  last_keys_ = keys;
  return last_;
}

std::string table_tooltip(const core::session::TableInfo& t) {
  std::string out = t.name + "\n~" + core::count_text(t.rows, "row", "rows") + " · " +
                    core::format_size(t.data_length) + " data · " +
                    core::format_size(t.index_length) + " index";
  if (!t.engine.empty() || !t.collation.empty()) {
    std::string line = "\n" + t.engine + " · " + t.collation;
    // An empty engine leaves the collation alone on its line.
    const std::string_view gap = "\n · ";
    for (size_t at = line.find(gap); at != std::string::npos; at = line.find(gap, at + 1)) {
      line.replace(at, gap.size(), "\n");
    }
    out += line;
  }
  if (!t.comment.empty()) out += "\n" + t.comment;
  return out;
}

// The row's position is looked up in the list its kind belongs to, without a bounds check, so the
// row must come from this source. Tables and views have no detail and give an empty string.
std::string object_detail(const TreeSource& source, const ObjectRow& row) {
  const SchemaObjects& o = *source.objects;
  switch (row.kind) {
    case ObjectKind::Procedure:
    case ObjectKind::Function:
      return o.routines[row.index].returns;
    case ObjectKind::Trigger:
      return o.triggers[row.index].timing + " " + o.triggers[row.index].event;
    case ObjectKind::Event:
      return o.events[row.index].status;
    case ObjectKind::Table:
    case ObjectKind::View:
      break;
  }
  return {};
}

std::string object_tooltip(const TreeSource& source, const ObjectRow& row) {
  const SchemaObjects& o = *source.objects;
  switch (row.kind) {
    case ObjectKind::Table:
      return table_tooltip(o.tables[row.index]);
    case ObjectKind::View:
      return "View " + std::string(row.name);
    case ObjectKind::Trigger:
      return "on " + o.triggers[row.index].table;
    case ObjectKind::Procedure:
    case ObjectKind::Function:
    case ObjectKind::Event:
      break;
  }
  return std::string(row.name);
}

std::string object_secondary(const TreeSource& source, const ObjectRow& row) {
  // Tests whether an estimate is present, not its value, so a table with an estimate of 0 still
  // shows a count.
  if (row.rows) return core::format_count_compact(*row.rows);
  return object_detail(source, row);
}

std::string schema_tooltip(const SchemaHeader& header) {
  return "Schema " + header.label + (header.is_default ? " (default)" : "");
}

// An object is identified by its full name, so its id survives filtering and scrolling. A header's
// id holds its position in the list and changes when rows above it come or go: a section at
// position 4 is "g4".
std::string entry_id(const TreeEntry& entry, size_t index) {
  if (const auto* r = std::get_if<ObjectRow>(&entry)) return "obj-" + std::string(r->name);
  return (std::holds_alternative<SchemaHeader>(entry) ? "s" : "g") + std::to_string(index);
}

}  // namespace quarn::app
