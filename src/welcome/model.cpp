/*
 * Holds the logic behind the connection list, its import and export, and the edit form, with no
 * widgets in it. For the list, build_rows filters, groups and sorts connections into rows that
 * refer to them by index, so a RowIndex keeps the very lists its rows were built from. Edits go to
 * the store through core functions, and failures come back in the returned status. Import takes
 * two steps: plan_import only reads the store and decides on each entry, and apply_import then
 * writes the plan. The form holds its numbers as typed text, and config_from_form yields a config
 * only when no blocking issue is found.
 */
#include "src/welcome/model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/dialect.h"
#include "core/json.h"
#include "core/result.h"
#include "core/text.h"
#include "core/url.h"

namespace quarn::welcome {

namespace {

// Trims only spaces and tabs, then lowers the text in the same way as contains_lower does, so that
// the two can be compared.
std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return core::unicode_lower(s);
}

// `needle` must already be lowered, as trimmed_lower leaves it; only `text` is lowered here.
bool contains_lower(std::string_view text, const std::string& needle) {
  return core::unicode_lower(text).find(needle) != std::string::npos;
}

bool in(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// For ids looked up once per connection: a range selection may hold every
// one of them, so a scan of the list each time would be quadratic. The views
// point into `ids`, which must outlive the set.
std::unordered_set<std::string_view> id_set(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

// Sorts indexes of connections by the query's rules (stable on stored order).
void sort_indexes(std::vector<size_t>& idx, const std::vector<ConnectionConfig>& cs,
                  const ListQuery& q) {
  // Each name is lowered once, not at every comparison, and kept beside its
  // index rather than looked up.
  std::vector<std::pair<size_t, std::string>> keyed;
  keyed.reserve(idx.size());
  for (size_t i : idx) keyed.emplace_back(i, core::unicode_lower(cs[i].name));
  // Compares by favourite, then by the chosen key, then by lowered name. Full ties keep the order
  // `idx` came in, which is the stored order because build_rows collects its indexes in ascending
  // order.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& ka, const auto& kb) {
    const auto& x = cs[ka.first];
    const auto& y = cs[kb.first];
    // Exactly one of the two is a favourite at this point, so returning x's flag puts that one
    // first.
    if (q.favorites_first && x.favorite != y.favorite) return x.favorite;
    switch (q.sort) {
      case SortKey::Name:
        break;
      case SortKey::LastUsed: {
        // Newest first; never used last.
        const std::string xl = x.last_used.value_or("");
        const std::string yl = y.last_used.value_or("");
        // Times are compared as text, which relies on a format whose later values sort higher. A
        // missing time has become "", which is lower than any other text and so goes last.
        if (xl != yl) return xl > yl;
        break;
      }
      case SortKey::Driver:
        // The order is that of the enum's values, not of the labels shown.
        if (x.driver != y.driver) return x.driver < y.driver;
        break;
    }
    return ka.second < kb.second;
  });
  for (size_t k = 0; k < keyed.size(); ++k) idx[k] = keyed[k].first;
}

}  // namespace

// A blank search matches everything. Otherwise a hit in the name, host, user or group is enough: "
// Prod " finds a connection named "eu-prod". Other fields, such as the notes and the database, are
// not searched.
bool matches_search(const ConnectionConfig& c, std::string_view search) {
  const std::string needle = trimmed_lower(search);
  if (needle.empty()) return true;
  return contains_lower(c.name, needle) || contains_lower(c.host, needle) ||
         contains_lower(c.user, needle) || contains_lower(c.group, needle);
}

std::vector<ListRow> build_rows(const std::vector<ConnectionConfig>& connections,
                                const std::vector<Group>& groups, const ListQuery& query) {
  const bool searching = !trimmed_lower(query.search).empty();
  // An ordered map, so that groups without a record, which are added from it further down, come
  // out sorted by name.
  std::map<std::string, std::vector<size_t>> by_group;
  for (size_t i = 0; i < connections.size(); ++i) {
    if (!searching || matches_search(connections[i], query.search)) {
      by_group[connections[i].group].push_back(i);
    }
  }
  std::vector<ListRow> rows;
  auto add = [&](const std::string& name, const std::string& color, bool collapsed) {
    auto it = by_group.find(name);
    std::vector<size_t> idx = it == by_group.end() ? std::vector<size_t>{} : it->second;
    // While searching, a group without hits vanishes altogether. Without a search, an empty group
    // keeps its header.
    if (searching && idx.empty()) return;
    ListRow head;
    head.kind = ListRow::Kind::Group;
    head.group = name;
    head.color = color;
    // A search opens every group that has hits, so that they can be seen. The stored flag is left
    // alone, and the group closes again once the search is cleared.
    head.collapsed = collapsed && !searching;
    // Counted before the return for collapsed groups, so a closed group still shows its size.
    // During a search this is the number of hits.
    head.count = idx.size();
    rows.push_back(head);
    if (head.collapsed) return;
    sort_indexes(idx, connections, query);
    for (size_t i : idx) {
      ListRow r;
      r.kind = ListRow::Kind::Connection;
      r.group = name;
      r.index = i;
      rows.push_back(r);
    }
  };
  for (const auto& g : groups) {
    // The empty name stands for connections without a group, which are handled after all named
    // groups.
    if (!g.name.empty()) add(g.name, g.color, g.collapsed);
  }
  // Connections that name a group the list lacks still show, under that name.
  for (const auto& [name, idx] : by_group) {
    if (name.empty()) continue;
    const bool known =
        std::any_of(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (!known) add(name, "#64748B", false);
  }
  // Looks at the group list as well as the rows, and must be read before ungrouped rows are added.
  // If a search hits only an ungrouped connection, `rows` is still empty here, yet an existing
  // group "A" makes that connection appear under a header.
  const bool any_group = !rows.empty() || !groups.empty();
  auto none = by_group.find("");
  if (none != by_group.end() && !none->second.empty()) {
    if (any_group) {
      add("", "", false);
    } else {
      // With no groups at all the list is flat: the connections are sorted as inside a group but
      // get no header.
      std::vector<size_t> idx = none->second;
      sort_indexes(idx, connections, query);
      for (size_t i : idx) rows.push_back(ListRow{ListRow::Kind::Connection, "", "", false, 0, i});
    }
  } else if (any_group && !searching) {
    // The drop target that takes connections out of their group.
    rows.push_back(ListRow{ListRow::Kind::Group, "", "", false, 0, 0});
  }
  return rows;
}

RowIndex build_row_index(ConnectionStore::Connections connections, ConnectionStore::Groups groups,
                         ListQuery query) {
  RowIndex out;
  // The rows and the order are built while the two lists can still be reached through the
  // parameters, which are moved into the result afterwards.
  out.rows = build_rows(*connections, *groups, query);
  out.order.reserve(out.rows.size());
  for (const auto& r : out.rows) {
    // `order` lists the ids as they appear on screen and is what Selection::click takes for a
    // range. Connections inside a collapsed group have no row and so are not in it.
    if (r.kind == ListRow::Kind::Connection) out.order.push_back((*connections)[r.index].id);
  }
  out.connections = std::move(connections);
  out.groups = std::move(groups);
  out.query = std::move(query);
  return out;
}

// Tells whether two lists have the same structure, not the same content: a group's colour and
// count, or a changed connection name, make no difference. Each index is looked up in its own
// RowIndex, since the two may hold different lists.
bool same_rows(const RowIndex& a, const RowIndex& b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    const ListRow& x = a.rows[i];
    const ListRow& y = b.rows[i];
    if (x.kind != y.kind) return false;
    if (x.kind == ListRow::Kind::Group) {
      if (x.group != y.group || x.collapsed != y.collapsed) return false;
    } else if (x.index != y.index || (*a.connections)[x.index].id != (*b.connections)[y.index].id) {
      return false;
    }
  }
  return true;
}

// Host "db", instance "X", port 1433 and database "app" give "db\X:1433/app". The instance appears
// only for a driver that has instances, and an empty database leaves out the slash.
std::string address_text(const ConnectionConfig& c) {
  std::string s = c.host;
  if (core::dialect(c.driver).has_instance && !c.instance.empty()) s += "\\" + c.instance;
  s += ":" + std::to_string(c.port);
  if (!c.database.empty()) s += "/" + c.database;
  return s;
}

// Drags the whole selection only if the pressed row belongs to it and at least two selected ids
// still exist. With a and b selected, dragging c takes c alone. The selection itself is not
// changed.
DragPayload drag_payload(const ConnectionConfig& row, const std::vector<std::string>& selection,
                         const std::vector<ConnectionConfig>& connections) {
  std::unordered_set<std::string_view> known;
  known.reserve(connections.size());
  for (const auto& c : connections) known.insert(c.id);
  std::vector<std::string> selected;
  bool has_row = false;
  for (const auto& id : selection) {
    if (known.count(id) == 0) continue;
    has_row = has_row || id == row.id;
    selected.push_back(id);
  }
  if (has_row && selected.size() >= 2) {
    return {selected, std::to_string(selected.size()) + " connections"};
  }
  return {{row.id}, row.name};
}

bool Selection::contains(std::string_view id) const { return in(ids, id); }

void Selection::click(const std::string& id, bool ctrl, bool shift,
                      const std::vector<std::string>& order) {
  // A range needs both ends in the visible order. If the anchor has been filtered out or sits in a
  // collapsed group, the click falls through and counts as one without shift.
  if (shift && !anchor.empty()) {
    auto a = std::find(order.begin(), order.end(), anchor);
    auto b = std::find(order.begin(), order.end(), id);
    if (a != order.end() && b != order.end()) {
      // Puts the ends in list order, so a range can be drawn upwards too: with order a b c d,
      // anchor d and a click on b, it covers b, c and d.
      if (a > b) std::swap(a, b);
      if (!ctrl) ids.clear();
      // One pass over the range against a set of what is already selected.
      std::unordered_set<std::string_view> have(ids.begin(), ids.end());
      // New ids are gathered apart because `have` holds views into the strings of `ids`. Growing
      // `ids` inside the loop could move those strings and leave the views dangling.
      std::vector<std::string> added;
      for (auto it = a; it <= b; ++it) {
        if (have.insert(*it).second) added.push_back(*it);
      }
      ids.insert(ids.end(), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
      // The anchor stays where it was, so a further shift-click draws a new range from the same
      // starting row.
      return;
    }
  }
  // Toggles this one id and leaves the rest selected. The row becomes the anchor even when the
  // click has just deselected it.
  if (ctrl) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end()) {
      ids.erase(it);
    } else {
      ids.push_back(id);
    }
    anchor = id;
    return;
  }
  ids = {id};
  anchor = id;
}

// ---------------------------------------------------------------------------

core::Status move_connections_to_group(ConnectionStore& store, const std::vector<std::string>& ids,
                                       const std::string& group) {
  // update_connections adds a group record for a new name.
  const auto chosen = id_set(ids);
  // An id in `ids` that matches no connection has no effect. The same goes for the environment,
  // active and favourite edits below.
  return core::update_connections(store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      if (chosen.count(c.id) != 0) c.group = group;
    }
  });
}

core::Status set_connections_environment(ConnectionStore& store,
                                         const std::vector<std::string>& ids, Environment env) {
  const auto chosen = id_set(ids);
  return core::update_connections(store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      if (chosen.count(c.id) == 0) continue;
      c.environment = env;
      // Production switches safe mode on. Moving to another environment does not switch it off,
      // and pick_environment does the same for the form.
      if (env == Environment::Production) c.safe_mode = true;
    }
  });
}

std::string activation_notice(bool active, size_t count) {
  return std::string(active ? "Activated" : "Deactivated") + " · " + std::to_string(count) +
         " connection" + (count == 1 ? "" : "s");
}

core::Expected<std::string> set_connections_active(ConnectionStore& store,
                                                   const std::vector<std::string>& ids,
                                                   bool active) {
  size_t changed = 0;
  const auto chosen = id_set(ids);
  auto st = core::update_connections(store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      // Counts only the connections whose flag really flips, so activating three of which one is
      // already active reports "Activated · 2 connections".
      if (chosen.count(c.id) != 0 && c.active != active) {
        c.active = active;
        ++changed;
      }
    }
  });
  if (!st) return core::fail(st.error());
  return activation_notice(active, changed);
}

core::Expected<std::string> toggle_connection_active(ConnectionStore& store,
                                                     const std::string& id) {
  // Ends up holding the new state for the notice. If no connection has this id, nothing changes
  // and the notice speaks of 0 connections.
  bool now = true;
  size_t changed = 0;
  auto st = core::update_connections(store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      if (c.id != id) continue;
      c.active = !c.active;
      now = c.active;
      ++changed;
    }
  });
  if (!st) return core::fail(st.error());
  return activation_notice(now, changed);
}

core::Status set_connections_favorite(ConnectionStore& store, const std::vector<std::string>& ids,
                                      bool favorite) {
  const auto chosen = id_set(ids);
  return core::update_connections(store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      if (chosen.count(c.id) != 0) c.favorite = favorite;
    }
  });
}

core::Status set_group_collapsed(ConnectionStore& store, const std::string& group, bool collapsed) {
  std::optional<Group> g;
  for (const auto& x : *store.groups()) {
    if (x.name == group) g = x;
  }
  // A group that only its connections name has no record to hold the flag, so nothing is saved and
  // the call still succeeds.
  if (!g) return {};
  g->collapsed = collapsed;
  return core::save_group(store, *g);
}

core::Status edit_group(ConnectionStore& store, const std::string& old_name,
                        const std::string& new_name, const std::string& color) {
  const std::string name(core::trim_unicode(new_name));
  if (name != old_name) {
    // The rename comes first, since the lookup below goes by the new name. If it fails, the colour
    // is not touched.
    if (auto st = core::rename_group(store, old_name, new_name); !st) return st;
  } else if (name.empty()) {
    return core::fail("Group name can't be empty");
  }
  std::optional<Group> g;
  for (const auto& x : *store.groups()) {
    if (x.name == name) {
      g = x;
      break;
    }
  }
  // The record already has this colour, so a second write of the store is spared.
  if (g && g->color == color) return {};
  // A group that only its connections name gets its record now.
  if (!g) g = Group{name, color, false};
  g->color = color;
  return core::save_group(store, *g);
}

// ---------------------------------------------------------------------------

core::Expected<std::string> export_connections_file(ConnectionStore& store,
                                                    const std::vector<std::string>& ids,
                                                    bool with_passwords) {
  auto text = core::export_connections_json(store, ids);
  // A failed export and one without passwords are both returned just as they came.
  if (!text || !with_passwords) return text;
  // The text is read back, so the passwords are looked up for exactly the connections it contains.
  auto doc = core::json::from_text<core::StoreFile>(*text);
  if (!doc) return core::fail(doc.error().text());
  core::json::Writer w(true);
  w.begin_object();
  w.key("connections");
  core::json::Codec<std::vector<ConnectionConfig>>::write(w, doc->connections);
  w.key("groups");
  core::json::Codec<std::vector<Group>>::write(w, doc->groups);
  w.key("passwords");
  w.begin_object();
  for (const auto& c : doc->connections) {
    // A connection with no password to load simply gets no key. The map goes by connection id,
    // which is how plan_import looks passwords up.
    if (auto pw = core::load_connection_password(store, c.id)) {
      w.key(c.id);
      w.string(*pw);
    }
  }
  w.end_object();
  w.end_object();
  return w.take();
}

size_t ImportPlan::added() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.decision == ImportEntry::Decision::Add;
  }));
}
size_t ImportPlan::duplicates() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.decision == ImportEntry::Decision::Duplicate;
  }));
}
size_t ImportPlan::refused() const {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.decision == ImportEntry::Decision::Refuse;
  }));
}
// One duplicate gives "3 added · 1 skipped as duplicate · 0 refused". The counts are taken from
// `entries`, so ask for the text before moving the plan into apply_import, which empties them.
std::string ImportPlan::summary() const {
  const size_t d = duplicates();
  return std::to_string(added()) + " added · " + std::to_string(d) + " skipped as duplicate" +
         (d == 1 ? "" : "s") + " · " + std::to_string(refused()) + " refused";
}

namespace {

// The same connection as far as the user can tell: every field but the
// identity and the time of last use, as one text, so that a whole file is
// checked against the saved connections through a set.
std::string settings_key(ConnectionConfig c) {
  // The parameter is a copy, so clearing these fields leaves the caller's connection as it was.
  c.id.clear();
  c.last_used.reset();
  return core::json::to_line(c);
}

// The settings seen so far, kept as hashes of their keys beside the
// connection each came from: a file of thousands is checked against
// thousands saved without holding every key. An equal hash is confirmed on
// the whole key, so that a collision never passes for a duplicate.
class KnownSettings {
 public:
  explicit KnownSettings(size_t expected) { by_hash_.reserve(expected); }
  // False when settings equal to `key` were seen; otherwise they are now,
  // as those of `from` (which must outlive the index and not change).
  bool insert(const std::string& key, const ConnectionConfig* from) {
    const size_t h = std::hash<std::string>{}(key);
    auto [at, end] = by_hash_.equal_range(h);
    for (; at != end; ++at) {
      // The stored side's key is worked out again from the connection, so its settings must not
      // change after insertion. Its id and last use may, because the key leaves them out, and
      // plan_import relies on that.
      if (settings_key(*at->second) == key) return false;
    }
    by_hash_.emplace(h, from);
    return true;
  }

 private:
  std::unordered_multimap<size_t, const ConnectionConfig*> by_hash_;
};

// Why a read entry is not taken, or empty.
std::string text_problem(const ConnectionConfig& c) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"name", &c.name},         {"host", &c.host},   {"user", &c.user},
      {"database", &c.database}, {"color", &c.color}, {"instance", &c.instance},
      {"group", &c.group},       {"notes", &c.notes}, {"id", &c.id}};
  for (const auto& [key, value] : texts) {
    if (value->find('\0') != std::string::npos) {
      return std::string("its ") + key + " holds a NUL character";
    }
    // The limit is inclusive and counts bytes: a text of exactly that length passes. Fields are
    // checked in the order listed, and the first problem found is the one reported.
    if (value->size() > kImportTextLimit) {
      return std::string("its ") + key + " is longer than " + std::to_string(kImportTextLimit) +
             " bytes";
    }
  }
  if (c.id.empty()) return "it has an empty id";
  return {};
}

// Falls back to the place in the file when the name is empty, holds a NUL or exceeds 80 bytes.
// Positions count from 0 and labels from 1, so position 0 reads "entry 1".
std::string entry_label(const ConnectionConfig& c, size_t position) {
  if (!c.name.empty() && c.name.size() <= 80 && c.name.find('\0') == std::string::npos) {
    return "“" + c.name + "”";
  }
  return "entry " + std::to_string(position + 1);
}

// The text slices of the connection entries and groups of a file, its
// password map, or the reader's error when its shape is not one we know.
struct FileParts {
  // Views into the file's text, which must stay alive for as long as these parts are used.
  std::vector<std::string_view> connections;
  std::vector<Group> groups;
  std::map<std::string, std::string> passwords;
};

// Cuts out each element's text without decoding it as a connection. An entry with a wrong field
// can then be refused by itself while the rest of the file is still taken.
void collect_array(core::json::Reader& r, std::string_view text,
                   std::vector<std::string_view>& out) {
  r.begin_array("a sequence of struct ConnectionConfig");
  while (r.next_element()) {
    r.next();
    const size_t a = r.offset();
    r.skip_value();
    out.push_back(text.substr(a, r.offset() - a));
  }
}

// Where the entries of a file start: they come in order, so the lines are
// counted once over the whole file, not again for each entry.
class FilePlaces {
 public:
  explicit FilePlaces(std::string_view file) : file_(file) {}
  // An error of an entry read alone, placed where the entry is in the file.
  core::json::Error in_file(core::json::Error e, std::string_view entry) {
    if (e.line == 0) return e;
    // Gives the entry's offset in the file, which only works because `entry` is a slice of that
    // same text.
    const size_t start = static_cast<size_t>(entry.data() - file_.data());
    // Counting goes on from the previous entry. One that lies further back starts it again from
    // the top.
    if (start < at_) at_ = 0, line_ = 1, column_ = 1;
    for (; at_ < start; ++at_) {
      if (file_[at_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
    }
    if (e.line == 1) e.column += column_ - 1;
    e.line += line_ - 1;
    return e;
  }

 private:
  std::string_view file_;
  size_t at_ = 0, line_ = 1, column_ = 1;
};

core::Expected<FileParts> split_file(std::string_view text) {
  using core::json::Reader;
  try {
    Reader r(text, true);
    FileParts parts;
    const auto next = r.next();
    // Two shapes are accepted: a bare array of connections, or an object with any of the keys
    // "connections", "groups" and "passwords". Other keys are skipped.
    if (next == Reader::Next::Array) {
      collect_array(r, text, parts.connections);
    } else {
      r.begin_object("struct StoreFile");
      std::string key;
      std::set<std::string> seen;
      while (r.next_key(key)) {
        // A second list would be read on top of the first.
        if (!seen.insert(key).second) r.fail("duplicate field `" + key + "`");
        if (key == "connections") {
          collect_array(r, text, parts.connections);
        } else if (key == "groups") {
          core::json::Codec<std::vector<Group>>::read(r, parts.groups);
        } else if (key == "passwords") {
          r.begin_object("a map of passwords");
          std::string id;
          while (r.next_key(id)) parts.passwords[id] = r.read_string();
        } else {
          r.skip_value();
        }
      }
    }
    // Text left over after the value makes the whole file fail.
    r.expect_end();
    return parts;
  } catch (const core::json::ReadError& e) {
    return core::fail("Not a Quarn connections file: " + e.error.text());
  }
}

}  // namespace

core::Expected<ImportPlan> plan_import(ConnectionStore& store, std::string_view text,
                                       ImportProgress* progress) {
  // Editors of other systems start a file with a byte-order mark.
  text = core::json::without_utf8_bom(text);
  // A file whose outline cannot be read ends the import here. Faults inside a single entry are met
  // later and refuse only that entry.
  auto parts = split_file(text);
  if (!parts) return core::fail(parts.error());
  // The store's own lists, not copies: they stay as they are while held.
  const auto saved = store.connections();
  const std::vector<ConnectionConfig>& existing = *saved;
  const auto groups = store.groups();
  ImportPlan plan;
  // Never grown: the index below and the ids point into the entries.
  plan.entries.reserve(parts->connections.size());
  // Holds views, not copies. They point into the saved list, which `saved` keeps alive, and into
  // the plan's own entries.
  std::unordered_set<std::string_view> taken_ids;
  taken_ids.reserve(existing.size() + parts->connections.size());
  // The saved connections' settings, and those taken from the file so far.
  KnownSettings known(existing.size() + parts->connections.size());
  for (const auto& c : existing) {
    taken_ids.insert(c.id);
    known.insert(settings_key(c), &c);
  }
  FilePlaces places(text);
  if (progress != nullptr) progress->entries.store(parts->connections.size());
  for (size_t i = 0; i < parts->connections.size(); ++i) {
    // Stores how many entries are finished, so it reads 0 during the first one and stops at one
    // less than the total.
    if (progress != nullptr) progress->checked.store(i, std::memory_order_relaxed);
    ImportEntry e;
    auto read = core::json::from_text<ConnectionConfig>(parts->connections[i]);
    if (!read) {
      e.decision = ImportEntry::Decision::Refuse;
      // The entry did not decode, so there is no name to show and its place in the file stands in.
      e.label = "entry " + std::to_string(i + 1);
      e.reason = places.in_file(read.error(), parts->connections[i]).text();
      plan.entries.push_back(std::move(e));
      continue;
    }
    e.config = std::move(*read);
    e.label = entry_label(e.config, i);
    if (std::string why = text_problem(e.config); !why.empty()) {
      e.decision = ImportEntry::Decision::Refuse;
      e.reason = why;
      // Only the label and the reason remain of a refused entry. The label was made above, before
      // the config is emptied.
      e.config = {};
      plan.entries.push_back(std::move(e));
      continue;
    }
    // Made before the entry is moved into the plan on the next line.
    const std::string key = settings_key(e.config);
    // The entry goes into the plan before it is checked, because the index keeps the address of
    // its config. A second copy within the same file is caught as well, being compared with those
    // taken so far. A duplicate's address is not kept.
    if (!known.insert(key, &plan.entries.emplace_back(std::move(e)).config)) {
      ImportEntry& dup = plan.entries.back();
      dup.decision = ImportEntry::Decision::Duplicate;
      dup.reason = "the same connection is already saved";
      continue;
    }
    ImportEntry& add = plan.entries.back();
    // The file's password map goes by the file's ids, so this has to come before a taken id is
    // replaced below.
    if (auto pw = parts->passwords.find(add.config.id); pw != parts->passwords.end()) {
      add.password = pw->second;
    }
    // Never replaces a saved connection: a taken id gets a new one.
    if (taken_ids.count(add.config.id) != 0) add.config.id = core::new_uuid_v4();
    // The view must be of the final id, in its place in the plan. One taken before the replacement
    // would point at text that has since changed.
    taken_ids.insert(std::string_view(add.config.id));
    // The connection arrives as never used here. Its key in `known` is not affected, since it
    // leaves this field out.
    add.config.last_used.reset();
  }
  std::unordered_set<std::string> group_names;
  for (const auto& g : *groups) group_names.insert(g.name);
  for (const auto& g : parts->groups) {
    // Such a group is left out without a word: the plan's counts cover connections only.
    if (g.name.find('\0') != std::string::npos || g.name.size() > kImportTextLimit) continue;
    // A group that is already saved keeps its own colour and state, and of two groups with one
    // name in the file the first is taken.
    if (group_names.insert(g.name).second) plan.groups.push_back(g);
  }
  return plan;
}

namespace {

// What apply_import stores once the connections are saved.
struct PendingPassword {
  ConnectionConfig config;  // its id and whether it keeps its password
  std::string password;
};

// `taken`, when given, is `plan` itself, whose added connections are moved
// into the store rather than copied, and whose entries go before the
// document is written.
core::Status apply_plan(ConnectionStore& store, const ImportPlan& plan, ImportPlan* taken,
                        std::string* password_problem) {
  // Collected before the change is made. When `taken` is given, `plan.entries` is that same vector
  // and will be empty by the time the passwords are stored.
  std::vector<PendingPassword> passwords;
  size_t added = 0;
  for (const auto& e : plan.entries) {
    if (e.decision != ImportEntry::Decision::Add) continue;
    ++added;
    if (!e.password) continue;
    ConnectionConfig who;
    who.id = e.config.id;
    who.save_password = e.config.save_password;
    passwords.push_back({std::move(who), *e.password});
  }
  // The groups go in with the connections, in the one change the store may
  // refuse (and then undoes) as a whole.
  auto st = core::change_connections(store, [&](core::ConnectionDraft& d) -> core::Status {
    auto& cs = d.edit_connections(added);
    if (taken != nullptr) {
      for (auto& e : taken->entries) {
        if (e.decision == ImportEntry::Decision::Add) cs.push_back(std::move(e.config));
      }
      // Swapping with an empty temporary gives the memory back at once, which clear() would not
      // do.
      std::vector<ImportEntry>().swap(taken->entries);
    } else {
      for (const auto& e : plan.entries) {
        if (e.decision == ImportEntry::Decision::Add) cs.push_back(e.config);
      }
    }
    std::unordered_set<std::string> names;
    for (const auto& grp : d.groups()) names.insert(grp.name);
    for (const auto& grp : plan.groups) {
      if (names.insert(grp.name).second) d.edit_groups().push_back(grp);
    }
    // Comes after the file's own groups, so they go in with their colours and only names still
    // without a record are left to it.
    core::add_missing_groups(d);
    return {};
  });
  // The status is not tested here; which passwords to keep is decided by looking at what the store
  // holds.
  if (passwords.empty()) return st;
  std::unordered_set<std::string_view> held;
  const auto now = store.connections();
  for (const auto& c : *now) held.insert(c.id);
  for (const auto& p : passwords) {
    // Only for what the store holds now: a refused import is undone.
    if (held.count(p.config.id) == 0) continue;
    auto kept = core::store_connection_password(store, p.config, p.password);
    // Only the first problem is kept, and it does not alter the returned status: the connections
    // are in, even if a password could not be stored.
    if (!kept && password_problem != nullptr && password_problem->empty()) {
      *password_problem = kept.error();
    }
  }
  return st;
}

}  // namespace

core::Status apply_import(ConnectionStore& store, const ImportPlan& plan,
                          std::string* password_problem) {
  // Copies the connections, so the plan stays whole and can still be read afterwards.
  return apply_plan(store, plan, nullptr, password_problem);
}

core::Status apply_import(ConnectionStore& store, ImportPlan&& plan,
                          std::string* password_problem) {
  return apply_plan(store, plan, &plan, password_problem);
}

std::optional<std::string> store_file_notice(ConnectionStore& store) {
  // The file's state is only known once it has been read, so this waits for that first.
  core::wait_until_read(store);
  const core::DocumentFile& file = store.file;
  if (!file.notice()) return std::nullopt;
  if (file.malformed() && file.kept_aside()) {
    return "The saved connections couldn't be read (" +
           core::short_excerpt(file.malformed_reason()) +
           "), so the list starts empty. The file was kept aside as " +
           file.kept_aside()->string() + ".";
  }
  return *file.notice();
}

// ---------------------------------------------------------------------------

Overview build_overview(const std::vector<ConnectionConfig>& connections,
                        const std::set<std::string>& connected_ids, size_t limit) {
  Overview o;
  std::vector<size_t> used;
  for (size_t i = 0; i < connections.size(); ++i) {
    const auto& c = connections[i];
    // The counters are indexed by the enum's value, so each array needs a slot for every
    // enumerator.
    o.per_driver[static_cast<size_t>(c.driver)]++;
    o.per_environment[static_cast<size_t>(c.environment)]++;
    if (c.last_used) used.push_back(i);
    if (connected_ids.count(c.id) != 0) o.connected.push_back(i);
  }
  // Latest first, with times compared as text as in sort_indexes. `used` holds only connections
  // that have a time, so the dereference is valid.
  std::stable_sort(used.begin(), used.end(), [&](size_t a, size_t b) {
    return *connections[a].last_used > *connections[b].last_used;
  });
  if (used.size() > limit) used.resize(limit);
  o.recent = std::move(used);
  return o;
}

// ---------------------------------------------------------------------------

const std::array<const char*, 10> kSwatches = {"#3B82F6", "#22C55E", "#EAB308", "#F97316",
                                               "#EF4444", "#A855F7", "#EC4899", "#14B8A6",
                                               "#64748B", "#0EA5E9"};

std::string_view driver_label(Driver d) { return core::dialect(d).label; }

std::string_view environment_label(Environment e) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a label. The
  // return after the switch serves a value outside the enum.
  switch (e) {
    case Environment::Local:
      return "Local";
    case Environment::Development:
      return "Development";
    case Environment::Staging:
      return "Staging";
    case Environment::Production:
      return "Production";
  }
  return "Local";
}

std::string_view ssl_mode_label(SslMode m) {
  switch (m) {
    case SslMode::Disable:
      return "Disable";
    case SslMode::Prefer:
      return "Prefer";
    case SslMode::Require:
      return "Require";
    case SslMode::VerifyFull:
      return "Verify full";
  }
  return "Prefer";
}

FormState form_from_config(const ConnectionConfig& c, bool saved, std::string password) {
  FormState f;
  // The whole config is kept, so whatever the form has no field for, the id included, survives
  // until config_from_form starts from it again.
  f.base = c;
  f.saved = saved;
  f.name = c.name;
  f.host = c.host;
  f.port = std::to_string(c.port);
  f.user = c.user;
  f.password = std::move(password);
  f.database = c.database;
  f.instance = c.instance;
  f.notes = c.notes;
  f.auto_limit = std::to_string(c.auto_limit);
  f.group = c.group;
  f.color = c.color;
  f.driver = c.driver;
  f.environment = c.environment;
  f.ssl_mode = c.ssl_mode;
  f.favorite = c.favorite;
  f.active = c.active;
  f.save_password = c.save_password;
  f.tls = c.tls;
  f.trust_cert = c.trust_cert;
  f.safe_mode = c.safe_mode;
  f.read_only = c.read_only;
  return f;
}

void pick_database_type(FormState& form, Driver d) {
  if (d == form.driver) return;
  const Driver old = form.driver;
  form.driver = d;
  // The URL described the old type, so it goes together with its hidden password. Picking the same
  // type again returns earlier and keeps both.
  form.url.clear();
  form.url_password.reset();
  // A port is replaced only if it is empty or still the old type's default. With defaults of 5432
  // and 3306, 5432 becomes 3306 while a typed 6000 stays. The user name below follows the same
  // rule.
  if (form.port.empty() || form.port == std::to_string(default_port(old))) {
    form.port = std::to_string(default_port(d));
  }
  if (form.user.empty() || form.user == default_user(old)) form.user = std::string(default_user(d));
}

void pick_environment(FormState& form, Environment e) {
  form.environment = e;
  if (e == Environment::Production) form.safe_mode = true;
}

bool apply_url(FormState& form, std::string_view text) {
  auto parsed = core::parse_connection_url(text);
  // Nothing has been assigned yet, so a half-typed URL leaves the form as it was.
  if (!parsed) return false;
  const ConnectionConfig& c = parsed->config;
  form.driver = c.driver;
  form.host = c.host;
  form.port = std::to_string(c.port);
  form.instance = c.instance;
  form.user = c.user;
  form.database = c.database;
  form.tls = c.tls;
  form.trust_cert = c.trust_cert;
  form.ssl_mode = c.ssl_mode;
  // A new connection takes the URL's name; a saved one keeps its own.
  if (!form.saved) form.name = c.name;
  // A URL without a password keeps the form's only for a saved connection whose server settings
  // still equal those of `base`. Changing just the host is enough to clear it.
  if (!parsed->password.empty()) {
    form.password = parsed->password;
  } else if (!form.saved || !same_server_settings(c, form.base)) {
    // The password of another URL, or of another server, is not this one's.
    form.password.clear();
  }
  return true;
}

namespace {

// Where the user part of a URL's address ends (its last '@' before the
// query), as the parser splits it; npos when there is none.
size_t user_part_end(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string_view::npos;
  const size_t start = scheme + 3;
  const size_t query = url.find('?', start);
  const std::string_view address =
      url.substr(start, query == std::string_view::npos ? std::string_view::npos : query - start);
  // The last '@' counts, so in "u:p@ss@host" the user part is "u:p@ss". The query is cut off
  // beforehand because it may hold an '@' of its own.
  const size_t at = address.rfind('@');
  return at == std::string_view::npos ? at : start + at;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast, a byte above 127 could be negative where char is signed, and the shift
    // below would then index outside kHex. As an example of the encoding, "p@s" becomes "p%40s".
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string url_with_password(std::string_view url, std::string_view password) {
  const size_t at = user_part_end(url);
  if (at == std::string_view::npos) return std::string(url);
  // The scheme is certain to be found, since user_part_end would otherwise have returned npos.
  const size_t start = url.find("://") + 3;
  if (url.substr(start, at - start).find(':') != std::string_view::npos) return std::string(url);
  std::string out(url);
  out.insert(at, ":" + percent_encode(password));
  return out;
}

void edit_url(FormState& form, std::string_view text, bool pasted) {
  // `text` is what the field shows, and `full` is the same with the hidden password put back. Only
  // `full` is parsed, so editing the visible part does not lose the password, and only `text` is
  // kept in the form.
  std::string full(text);
  if (!pasted && form.url_password) full = url_with_password(text, *form.url_password);
  // A hidden password that found no place in the new text is gone with it.
  if (pasted || full == text) form.url_password.reset();
  form.url = std::string(text);
  apply_url(form, trim_blanks(full));
  // Hiding happens for pasted text only, so a password typed by hand stays visible while it is
  // being typed. It follows apply_url, which has by then read the password from the full text.
  if (pasted) hide_url_password(form);
}

void hide_url_password(FormState& form) {
  const std::string shown = url_without_password(form.url);
  if (shown == form.url) return;
  auto parsed = core::parse_connection_url(trim_blanks(form.url));
  // Read from the URL before it is overwritten on the next line. If the URL does not parse, an
  // empty password is stored, which still records that one was cut out.
  form.url_password = parsed ? parsed->password : std::string();
  form.url = shown;
}

void set_form_password(FormState& form, std::string password) {
  // Keeps the hidden copy in step. Otherwise the next edit of the URL would put the old password
  // back and apply_url would write it over the new one. The copy is made before the string is
  // moved away.
  if (form.url_password) form.url_password = password;
  form.password = std::move(password);
}

std::string url_without_password(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t query = url.find('?', start);
  const std::string_view address =
      url.substr(start, query == std::string_view::npos ? std::string_view::npos : query - start);
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = address.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url);
  out.erase(start + colon, at - colon);
  return out;
}

FormResult config_from_form(const FormState& form, const std::vector<ConnectionConfig>& others) {
  FormResult out;
  ConnectionConfig c = form.base;
  c.driver = form.driver;
  c.host = form.host;
  c.user = form.user;
  c.database = form.database;
  // An instance typed for another type stays in the form but does not reach the config.
  c.instance = core::dialect(form.driver).has_instance ? form.instance : std::string();
  c.notes = form.notes;
  c.group = form.group;
  c.color = form.color;
  c.environment = form.environment;
  c.ssl_mode = form.ssl_mode;
  c.favorite = form.favorite;
  c.active = form.active;
  c.save_password = form.save_password;
  c.tls = form.tls;
  c.trust_cert = form.trust_cert;
  c.safe_mode = form.safe_mode;
  c.read_only = form.read_only;
  if (form.host.find_first_not_of(" \t") == std::string::npos) {
    out.issues.push_back({"host", "Host can't be empty", true});
  }
  const auto port = core::parse_u32_decimal(form.port);
  // The parser may accept a leading '+', so it is refused here. front() is reached only after the
  // text has parsed as a number. On failure `c.port` keeps the value from `base`.
  if (!port || *port < 1 || *port > 65535 || form.port.front() == '+') {
    out.issues.push_back({"port", "Port must be a number from 1 to 65535", true});
  } else {
    c.port = static_cast<uint16_t>(*port);
  }
  if (form.auto_limit.empty()) {
    c.auto_limit = 0;
  } else {
    // Nineteen digits at most stay below the 64-bit limit of about 1.8 × 10^19, so the stoull
    // below cannot overflow.
    bool digits =
        form.auto_limit.size() <= 19 && std::all_of(form.auto_limit.begin(), form.auto_limit.end(),
                                                    [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!digits) {
      out.issues.push_back({"auto_limit", "Row limit must be a whole number (0 for none)", true});
    } else {
      c.auto_limit = std::stoull(form.auto_limit);
    }
  }
  c.name = form.name;
  // A blank name is made up from the address, as in "ann@db:3306". This comes after the port has
  // been read and before the check for equal names, which then covers the made-up name too.
  if (c.name.find_first_not_of(" \t") == std::string::npos) {
    c.name = c.user + "@" + c.host + ":" + std::to_string(c.port);
  }
  for (const auto& o : others) {
    // The connection being edited is passed over by its id. Names must match exactly, case
    // included, and a match only warns.
    if (o.id != c.id && o.name == c.name) {
      out.issues.push_back({"name", "Another connection is already named “" + c.name + "”", false});
      break;
    }
  }
  const bool blocked = std::any_of(out.issues.begin(), out.issues.end(),
                                   [](const FieldIssue& i) { return i.blocking; });
  // Without a config the issues say why. Warnings alone still let it through, so both can be set
  // at once.
  if (!blocked) out.config = std::move(c);
  return out;
}

// Compares what decides which server is reached, as whom and how. The name, group and password are
// left out, since apply_url uses this to tell whether the password at hand still belongs.
bool same_server_settings(const ConnectionConfig& a, const ConnectionConfig& b) {
  return a.driver == b.driver && a.host == b.host && a.port == b.port && a.instance == b.instance &&
         a.user == b.user && a.database == b.database && a.tls == b.tls &&
         a.trust_cert == b.trust_cert && a.ssl_mode == b.ssl_mode;
}

// ---------------------------------------------------------------------------

std::string short_duration(std::chrono::nanoseconds d) { return core::format_duration_ms(d); }

std::string test_line(const ConnectionTestReport& r) {
  std::string version = r.server_version;
  // rfind with position 0 tests for a prefix only. A version that already begins with its
  // product's name is shown as it is.
  const bool named = version.rfind("SQL Server", 0) == 0 || version.rfind("Azure", 0) == 0 ||
                     version.rfind("PostgreSQL", 0) == 0;
  // A MariaDB server says so in its version ("10.11.6-MariaDB-0+deb12u1"):
  // it is named for what it is, with its version number.
  const size_t maria = version.find("-MariaDB");
  if (!named && maria != std::string::npos) {
    // The example above becomes "MariaDB 10.11.6". A version with neither a known prefix nor this
    // mark is taken to be MySQL's.
    version = "MariaDB " + version.substr(0, maria);
  } else if (!named) {
    version = "MySQL " + version;
  }
  // The time after "connect" is that of the whole test, with the ping and the closing included.
  return "Connected · " + version + " · connect " + short_duration(r.total) + " · ping " +
         short_duration(r.round_trip);
}

}  // namespace quarn::welcome
