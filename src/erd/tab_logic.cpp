// The diagram tab's state: loading, the graph, visibility, find, focus and
// fit, the card measurement and placement, hit testing, the view's frame
// steps, the status line and the canvas snapshot.
#include "src/erd/tab_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/complete/match.h"
#include "core/dialect.h"
#include "core/sql/quote.h"
#include "core/text.h"
#include "src/theme/colour.h"

namespace quarn::erd {

namespace {

using Clock = std::chrono::steady_clock;

// Kinds whose index a tells two targets apart. The column kinds are left out because hover_differs
// compares their row too.
bool hover_kind_has_a(HitKind k) {
  switch (k) {
    case HitKind::Card:
    case HitKind::MoreRow:
    case HitKind::AddColumnRow:
    case HitKind::Relation:
    case HitKind::GroupLabel:
    case HitKind::Note:
      return true;
    default:
      return false;
  }
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "né" is
// three bytes but counts 2.
size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `count` code points.
std::string utf8_prefix(std::string_view s, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts at the first byte of the code point after the last wanted one, so a multi-byte
      // character is never split.
      if (seen == count) return std::string(s.substr(0, i));
      ++seen;
    }
  }
  return std::string(s);
}

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode(s)); }

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// Two hits on the same kind differ only by the indices that kind uses; empty canvas and the
// minimap carry none, so moving about within them is no change.
bool hover_differs(const HitTarget& x, const HitTarget& y) {
  if (x.kind != y.kind) return true;
  if (x.kind == HitKind::ColumnRow || x.kind == HitKind::ColumnHandle) {
    return x.a != y.a || x.b != y.b;
  }
  if (hover_kind_has_a(x.kind)) return x.a != y.a;
  return false;
}

// These words are stored in saved.detail and compared by measure_and_place, so changing one makes
// existing diagrams without a manual placement lay out afresh. A value above 2 reads as "all".
const char* detail_name(uint8_t detail) {
  return detail == 2 ? "names" : detail == 1 ? "keys" : "all";
}

// Colours a table by the part of its name before the first "_" or "-", so order_items and
// order-lines match. The hash is 32-bit FNV-1a, which gives the same colour on each run, unlike
// std::hash, which makes no such promise. A name with an empty prefix, such as "_log", takes entry
// 1.
theme::Hsla default_card_color(std::string_view table) {
  static const char* const kPalette[10] = {"#4F8CFF", "#8B5CF6", "#EC4899", "#F97316", "#EAB308",
                                           "#22C55E", "#14B8A6", "#06B6D4", "#F43F5E", "#84CC16"};
  const size_t cut = table.find_first_of("_-");
  const std::string_view prefix = cut == std::string_view::npos ? table : table.substr(0, cut);
  size_t entry = 1;
  if (!prefix.empty()) {
    uint32_t h = 2166136261u;
    for (unsigned char c : prefix) {
      h ^= c;
      h *= 16777619u;
    }
    entry = h % 10;
  }
  return theme::parse_hex_color(kPalette[entry]);
}

// Ranks tables for a query and returns at most 8 indices, best first, lowest score first. The
// query must already be in lower case, as set_find passes it; the names are lowered here.
std::vector<size_t> find_hits(const ErdGraph& graph, const std::string& query) {
  std::vector<std::pair<int64_t, size_t>> scored;
  if (query.empty()) return {};
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    const std::string name = core::ascii_lower(graph.tables[i].name);
    const auto len = static_cast<int64_t>(name.size());
    int64_t score;
    if (name == query) {
      // Shorter names win within a tier. For "user": "user" scores 4, "users" 5 + 100 = 105,
      // "app_users" 9 + 200 = 209.
      score = len;
    } else if (name.starts_with(query)) {
      score = len + 100;
    } else if (name.find(query) != std::string::npos) {
      score = len + 200;
    } else {
      const auto m = core::complete::completion_match_score(name, query);
      if (!m.matched) continue;
      // The matcher's score grows with quality while this list sorts upwards, so it is subtracted;
      // 1000 puts loose matches after the usual substring hits.
      score = 1000 - m.score;
    }
    scored.emplace_back(score, i);
  }
  // The pair's second member is the table index, so equal scores keep the graph's order.
  std::stable_sort(scored.begin(), scored.end());
  std::vector<size_t> out;
  for (size_t i = 0; i < scored.size() && i < 8; ++i) out.push_back(scored[i].second);
  return out;
}

// Replaces control characters, path separators and characters that Windows forbids in names with
// "_". Bytes of 0x80 and up pass through, so UTF-8 names survive.
std::string safe_file_stem(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    const bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '<' || c == '>' ||
                     c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
    out.push_back(bad ? '_' : static_cast<char>(c));
  }
  // Also true of an empty string. Names made of dots alone, "." and ".." among them, would mean a
  // directory, so they become "diagram".
  if (out.find_first_not_of('.') == std::string::npos) return "diagram";
  return out;
}

// ---------------------------------------------------------------- loading

uint64_t ErdTabState::begin_load() {
  loading = true;
  // Each load gets a new serial, which makes the answer to an earlier one stale.
  return ++load_serial;
}

// Takes a result only if it belongs to the latest begin_load; a stale one returns false and leaves
// loading set for the load still running. A failure sets load_error and keeps the previous schema
// and graph.
bool ErdTabState::load_finished(uint64_t serial, core::session::SchemaInfoPtr loaded,
                                const std::string& error, double elapsed_ms) {
  if (serial != load_serial) return false;
  loading = false;
  if (loaded) {
    if (dev_lines) {
      std::fprintf(stderr, "[erd] catalog %zu tables, %zu fks in %.0f ms\n", loaded->columns.size(),
                   loaded->foreign_keys.size(), elapsed_ms);
    }
    schema = std::move(loaded);
    load_error.reset();
    // Must run before rebuild_graph marks the layout pending: measure_and_place looks positions up
    // by table label and would place as new any table still stored under its old key.
    adopt_stored_labels(saved, schema->dialect, schema->tables);
    rebuild_graph();
  } else {
    load_error = error;
  }
  return true;
}

void adopt_stored_labels(core::ErdSaved& saved, core::Driver driver,
                         const std::vector<std::string>& labels) {
  if (!core::dialect(driver).has_schemas()) return;
  const std::set<std::string_view> current(labels.begin(), labels.end());
  const std::string_view fallback = core::sql::default_schema(driver);
  for (const std::string& label : labels) {
    const core::TableRef t = core::sql::table_ref_of_label(driver, "", label);
    const std::string old =
        core::ascii_eq_ignore_case(t.schema, fallback) ? t.name : t.schema + "." + t.name;
    // If a present label equals the old form, the entry belongs to that table and must not be
    // taken over.
    if (old == label || current.count(old) != 0) continue;
    // An entry already stored under the present label wins, and the old one then stays where it
    // is.
    if (auto it = saved.positions.find(old);
        it != saved.positions.end() && !saved.positions.count(label)) {
      saved.positions[label] = it->second;
      saved.positions.erase(it);
    }
    if (auto it = saved.colors.find(old); it != saved.colors.end() && !saved.colors.count(label)) {
      saved.colors[label] = it->second;
      saved.colors.erase(it);
    }
    for (auto& g : saved.groups) {
      for (auto& member : g.tables) {
        if (member == old) member = label;
      }
    }
  }
}

// Builds the graph from the schema and the staged changes, then replaces graph and staged_status
// with new objects instead of editing them, because snapshots and route requests hold the old
// ones. Cards and rectangles still belong to the old graph until measure_and_place runs, which is
// why other methods check indices against both lists.
void ErdTabState::rebuild_graph() {
  if (!schema) return;
  auto built = core::erd::build_staged_graph(*schema, design ? &*design : nullptr);
  graph = std::make_shared<const ErdGraph>(std::move(built.first));
  auto marks = std::make_shared<StagedStatus>();
  for (const auto& [k, v] : built.second.tables) marks->tables[k] = static_cast<StagedMark>(v);
  for (const auto& [k, v] : built.second.columns) marks->columns[k] = static_cast<StagedMark>(v);
  for (const auto& [k, v] : built.second.relations) {
    marks->relations[k] = static_cast<StagedMark>(v);
  }
  staged_status = std::move(marks);
  refresh_review();
  // The selection is an index into the old relation list and may be past the end of the new one.
  if (selected_relation && *selected_relation >= graph->relations.size()) {
    selected_relation.reset();
  }
  layout_pending = true;
  routes_dirty = true;
  // Comes after staged_status is replaced, since the visibility flags depend on which tables are
  // marked new.
  recompute_visibility();
}

// Writes the current view into saved and hands it to the save callback, which returns a message on
// failure. save_failing lets just the first of a run of failures notify; a success arms the notice
// again.
void ErdTabState::save_on_change() {
  saved.view = std::array<float, 3>{pan.x, pan.y, zoom};
  if (!save) return;
  if (auto failure = save(saved)) {
    if (!save_failing && sink) sink->notify(*failure);
    save_failing = true;
  } else {
    save_failing = false;
  }
}

// ------------------------------------------------------------- visibility

std::optional<std::unordered_set<size_t>> ErdTabState::neighbourhood() const {
  if (!focus) return std::nullopt;
  const auto idx = core::erd::table_index_by_name(*graph, *focus);
  // A focused table that is no longer in the graph counts as no focus, so the whole diagram shows.
  if (!idx) return std::nullopt;
  return core::erd::erd_tables_within_hops(*graph, *idx, hop_depth);
}

void ErdTabState::recompute_visibility() {
  const std::string filter = trimmed(filter_text);
  const auto nb = neighbourhood();
  auto out = std::make_shared<ShownFlags>();
  out->reserve(graph->tables.size());
  for (size_t i = 0; i < graph->tables.size(); ++i) {
    const auto& name = graph->tables[i].name;
    // A newly staged table passes the filter whatever its name, so it does not vanish on being
    // created. In focus it must still be within the neighbourhood.
    const bool passes = core::erd::matches_search(name, filter) ||
                        table_mark(*staged_status, name) == StagedMark::New;
    out->push_back(passes && (!nb || nb->count(i)) ? 1 : 0);
  }
  // A new list is swapped in, as snapshots and route requests keep the old one. It is a different
  // pointer even when the flags are equal.
  visible = std::move(out);
  routes_dirty = true;
}

// Puts cards back where the whole diagram has them and forgets the focus layout. Cards with no
// stored position keep the rectangle they have.
void ErdTabState::restore_saved_positions() {
  for (size_t i = 0; i < graph->tables.size() && i < card_rects.size(); ++i) {
    auto it = saved.positions.find(graph->tables[i].name);
    if (it == saved.positions.end()) continue;
    card_rects[i].x = it->second[0];
    card_rects[i].y = it->second[1];
  }
  focus_positions.clear();
  recompute_visibility();
}

// In focus, gives the neighbourhood a compact layout of its own, kept in focus_positions and apart
// from saved.positions. Outside focus it just drops that layout and refreshes visibility.
void ErdTabState::recompute_visible_tables() {
  const auto nb = neighbourhood();
  if (!nb) {
    focus_positions.clear();
    recompute_visibility();
    return;
  }
  std::vector<size_t> members(nb->begin(), nb->end());
  // The set has no fixed order; sorting makes the layout input the same each time.
  std::sort(members.begin(), members.end());
  bool covered = !focus_positions.empty();
  // A layout that covers all members is reused, so cards dragged in focus stay where release put
  // them. One missing member means a new layout for all.
  for (size_t m : members) covered = covered && focus_positions.count(graph->tables[m].name);
  if (!covered) {
    std::map<size_t, size_t> local;
    std::vector<core::erd::ErdSize> sizes;
    for (size_t k = 0; k < members.size(); ++k) {
      // auto_layout numbers its nodes from 0, so graph indices are mapped to places in members:
      // members 4, 9, 12 become 0, 1, 2.
      local[members[k]] = k;
      const size_t m = members[k];
      sizes.push_back(m < card_rects.size() ? core::erd::ErdSize{card_rects[m].w, card_rects[m].h}
                                            : core::erd::ErdSize{170, 40});
    }
    // Safe to dereference: neighbourhood returned a value only after finding this same table.
    const size_t focus_index = *core::erd::table_index_by_name(*graph, *focus);
    std::vector<core::erd::LayoutEdge> edges;
    for (const auto& r : graph->relations) {
      auto f = local.find(r.from), t = local.find(r.to);
      if (f == local.end() || t == local.end()) continue;
      // At one hop, links between two neighbours are ignored and just the links of the focused
      // table shape the layout.
      if (hop_depth == 1 && r.from != focus_index && r.to != focus_index) continue;
      edges.emplace_back(f->second, t->second);
    }
    const auto pos = core::erd::auto_layout(sizes, edges, core::erd::kFocusSpacing);
    ErdPoint anchor;
    if (auto it = saved.positions.find(*focus); it != saved.positions.end()) {
      anchor = {it->second[0], it->second[1]};
    }
    // The layout is shifted so the focused card lands on its saved position. If it was laid out at
    // (300, 100) and is saved at (50, 40), each card moves by (-250, -60).
    const ErdPoint origin = pos[local[focus_index]];
    focus_positions.clear();
    for (size_t k = 0; k < members.size(); ++k) {
      focus_positions[graph->tables[members[k]].name] =
          ErdPoint{pos[k].x - origin.x + anchor.x, pos[k].y - origin.y + anchor.y};
    }
  }
  for (size_t m : members) {
    if (m >= card_rects.size()) continue;
    auto it = focus_positions.find(graph->tables[m].name);
    if (it == focus_positions.end()) continue;
    card_rects[m].x = it->second.x;
    card_rects[m].y = it->second.y;
  }
  recompute_visibility();
}

// The order matters: restoring clears focus_positions, so the recompute lays out the new
// neighbourhood instead of reusing positions from the old focus. On leaving focus, the view goes
// to the first selected table.
void ErdTabState::focus_table(std::optional<std::string> name) {
  restore_saved_positions();
  focus = std::move(name);
  recompute_visible_tables();
  if (focus) {
    selection = {*focus};
    reveal_table(*focus, true);
  } else if (!selection.empty()) {
    reveal_table(selection.front(), true);
  }
}

namespace {

// Sets the view at once, or starts an animation from the present pan and zoom that frame_step
// carries on. Setting at once also ends a running animation, which would otherwise overwrite the
// new view.
void apply_view(ErdTabState& s, ErdPoint to_pan, float to_zoom, bool animate) {
  if (animate) {
    s.view_animation =
        ViewAnimation{Clock::now(), s.pan, s.zoom, to_pan, to_zoom, kViewAnimationSeconds};
  } else {
    s.pan = to_pan;
    s.zoom = to_zoom;
    s.view_animation.reset();
  }
}

}  // namespace

// Selects a table and brings it into view. An unknown name does nothing. If the cards are not
// measured or the canvas has no width yet, the name waits in pending_reveal for frame_step.
void ErdTabState::reveal_table(const std::string& name, bool animate) {
  const auto idx = core::erd::table_index_by_name(*graph, name);
  if (!idx) return;
  if (*idx >= card_rects.size()) {
    pending_reveal = name;
    return;
  }
  selection = {name};
  // Revealing another table while in focus moves the focus to it, since it might be hidden
  // otherwise. Its card gets a new position here, so the rectangle is read after this.
  if (focus && *focus != name) {
    focus = name;
    restore_saved_positions();
    recompute_visible_tables();
  }
  if (canvas.width() <= 0) {
    pending_reveal = name;
    return;
  }
  const float W = static_cast<float>(canvas.width()), H = static_cast<float>(canvas.height());
  const ErdRect card = card_rects[*idx];
  const auto nb = neighbourhood();
  float tz;
  ErdPoint centre{card.x + card.w / 2, card.y + card.h / 2};
  if (!nb) {
    // Without focus the zoom is only nudged into a readable range: 0.4 becomes 0.85, and 1.0
    // stays.
    tz = clampf(zoom, 0.85f, 1.2f);
  } else {
    ErdRect box = card;
    bool any = false;
    for (size_t m : *nb) {
      if (m >= card_rects.size()) continue;
      const ErdRect& r = card_rects[m];
      if (!any) {
        box = r;
        any = true;
        continue;
      }
      const float x0 = std::min(box.x, r.x), y0 = std::min(box.y, r.y);
      const float x1 = std::max(box.right(), r.right()), y1 = std::max(box.bottom(), r.bottom());
      box = {x0, y0, x1 - x0, y1 - y0};
    }
    tz = clampf(std::min((W - 96) / box.w, (H - 96) / box.h), 0.5f, 1.0f);
    // At the 0.5 floor the neighbourhood may not fit, so the view stays centred on the card
    // itself. Above it the whole box fits and is centred instead.
    if (tz > 0.5f) centre = {box.x + box.w / 2, box.y + box.h / 2};
  }
  // pan is the top left corner, hence half the canvas in world units at the target zoom, not the
  // present one.
  apply_view(*this, ErdPoint{centre.x - W / 2 / tz, centre.y - H / 2 / tz}, tz, animate);
}

// The box around the cards that pass the filter and the focus, or nothing if none does.
// fit_to_view and least_zoom both rest on it.
std::optional<ErdRect> ErdTabState::visible_cards_rect() const {
  const auto nb = neighbourhood();
  std::optional<ErdRect> box;
  for (size_t i = 0; i < card_rects.size() && i < graph->tables.size(); ++i) {
    if (!is_visible(i) || (nb && !nb->count(i))) continue;
    const ErdRect& r = card_rects[i];
    if (!box) {
      box = r;
      continue;
    }
    const float x0 = std::min(box->x, r.x), y0 = std::min(box->y, r.y);
    const float x1 = std::max(box->right(), r.right()), y1 = std::max(box->bottom(), r.bottom());
    box = ErdRect{x0, y0, x1 - x0, y1 - y0};
  }
  return box;
}

namespace {

// The zoom that shows the rectangle whole in a canvas of W x H, 48 units
// around it on the tighter axis.
float whole_zoom(const ErdRect& r, float W, float H) {
  return std::min((W - 96) / r.w, (H - 96) / r.h);
}

// Pan and zoom that centre r. A 2000 x 1000 box in a 1096 x 796 canvas gives min(1000 / 2000, 700
// / 1000) = 0.5. Small diagrams are not enlarged past 1.0.
std::pair<ErdPoint, float> fit_target(const ErdRect& r, float W, float H) {
  // Below the usual least zoom when nothing more would show the whole.
  const float least = std::min(kMinZoom, std::max(whole_zoom(r, W, H), kLeastFitZoom));
  const float z = clampf(whole_zoom(r, W, H), least, 1.0f);
  return {ErdPoint{r.x + r.w / 2 - W / 2 / z, r.y + r.h / 2 - H / 2 / z}, z};
}

}  // namespace

void ErdTabState::fit_to_view() {
  const auto r = visible_cards_rect();
  if (!r) return;
  // Before the canvas has a size there is nothing to fit to; frame_step does it later, without
  // animation.
  if (canvas.width() <= 0) {
    pending_fit = true;
    return;
  }
  const auto [p, z] =
      fit_target(*r, static_cast<float>(canvas.width()), static_cast<float>(canvas.height()));
  apply_view(*this, p, z, true);
}

void ErdTabState::set_filter(const std::string& text) {
  filter_text = text;
  recompute_visibility();
}

void ErdTabState::set_find(const std::string& text) {
  find_text = text;
  search_hit_index = 0;
  // The hits are indices into the present graph, with the query lowered as find_hits expects.
  search_hits = find_hits(*graph, core::ascii_lower(trimmed(text)));
}

bool ErdTabState::find_enter() {
  if (search_hit_index >= search_hits.size()) return false;
  // Copied, because search_hit_click clears the lists and takes the name by reference.
  const std::string name = graph->tables[search_hits[search_hit_index]].name;
  search_hit_click(name);
  return true;
}

void ErdTabState::search_hit_click(const std::string& name) {
  reveal_table(name, true);
  find_text.clear();
  search_hits.clear();
  if (sink) sink->focus_canvas();
}

// ------------------------------------------------------------ measurement

void ErdTabState::measure_and_place(const MeasureText& measure) {
  const auto started = Clock::now();
  const bool designer = design.has_value();
  auto out = std::make_shared<std::vector<ErdCard>>();
  std::vector<core::erd::ErdSize> sizes;
  out->reserve(graph->tables.size());
  for (const auto& t : graph->tables) {
    ErdCard card;
    std::vector<size_t> candidates;
    for (size_t c = 0; c < t.columns.size(); ++c) {
      const auto& col = t.columns[c];
      // Detail 0 lists all columns, detail 1 the key, unique and indexed ones plus those with a
      // staged change, and detail 2 none.
      if (detail == 0) {
        candidates.push_back(c);
      } else if (detail == 1 &&
                 (col.primary_key || col.unique || col.indexed ||
                  column_mark(*staged_status, t.name, col.name) != StagedMark::None)) {
        candidates.push_back(c);
      }
    }
    // The cut starts above 16 but leaves 12, so the extra row hides at least 5 columns. The
    // designer shows them all, as does a card the user has expanded.
    if (candidates.size() > 16 && !expanded.count(t.name) && !designer) {
      card.columns.assign(candidates.begin(), candidates.begin() + 12);
      card.hidden = candidates.size() - 12;
      card.cut = true;
    } else {
      card.columns = candidates;
      // In the keys view this counts the columns left out, with cut unset: hit_test then treats
      // that row as part of the card rather than as one that expands it.
      card.hidden = detail == 1 ? t.columns.size() - candidates.size() : 0;
    }
    if (auto it = table_info.find(t.name); it != table_info.end()) {
      if (it->second.second) {
        card.badge = "view";
        card.is_view = true;
      } else {
        card.badge = "~" + core::format_count_compact(it->second.first);
      }
    }
    float max_name = 0, max_type = 0;
    for (size_t c : card.columns) {
      const auto& col = t.columns[c];
      max_name = std::max(
          max_name, measure(col.name, col.primary_key ? TextStyle::KeyColumn : TextStyle::Column));
      std::string type = col.type_text;
      // Types of 27 code points and more are cut to 24 and an ellipsis; one of 26 stays whole.
      if (utf8_length(type) >= 27) type = utf8_prefix(type, 24) + "…";
      max_type = std::max(max_type, measure(type, TextStyle::Small) + (col.nullable ? 8.f : 0.f));
    }
    const StagedMark mark = table_mark(*staged_status, t.name);
    float badge_w = 0;
    // A staged mark takes the badge's place in the header, with a fixed width for each kind;
    // otherwise the measured badge counts.
    if (mark == StagedMark::New) {
      badge_w = 44;
    } else if (mark != StagedMark::None) {
      badge_w = 74;
    } else if (!card.badge.empty()) {
      badge_w = measure(card.badge, TextStyle::Small) + 14;
    }
    // The painter starts the name 31 from the card's left and stops it 10
    // short of the right: with only 30 beside it the widest name lost its
    // last character.
    const float header = measure(t.name, TextStyle::TableName) + 41 + badge_w;
    const float width = clampf(std::ceil(std::max(header, max_name + max_type + 62)), 170, 380);
    // Types are aligned to the right edge unless that would run into the names. At width 200 with
    // names 60 and types 50 wide: max(60 + 44, 200 - 10 - 50) = 140. Names count for at most 45%
    // of the width here, so a long one cannot push the types off the card.
    card.type_x = std::max(std::min(max_name, 0.45f * width) + 44, width - 10 - max_type);
    // A view's shape is its query's: the designer has nothing to change on it.
    card.show_add_column = designer && !card.is_view;
    const size_t rows =
        card.columns.size() + (card.hidden > 0 ? 1 : 0) + (card.show_add_column ? 1 : 0);
    // Three rows give 34 + 66 + 6 = 106; a card without rows is just its header, 34 high.
    const float height = 34 + 22 * static_cast<float>(rows) + (rows > 0 ? 6 : 0);
    if (auto it = saved.colors.find(t.name); it != saved.colors.end()) {
      card.header_color = theme::parse_hex_color(it->second);
    } else {
      card.header_color = default_card_color(t.name);
    }
    out->push_back(std::move(card));
    sizes.push_back({width, height});
  }
  measure_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // The new list is a different pointer, which also marks routes computed for the old cards as out
  // of date.
  cards = out;

  size_t placed = 0;
  for (const auto& t : graph->tables) placed += saved.positions.count(t.name);
  // The stored placement is kept if it was made for the same detail level or by hand. Another
  // detail level changes the card heights, so an automatic placement is redone.
  const bool keep =
      placed > 0 && !relayout_requested && (saved.detail == detail_name(detail) || saved.manual);
  if (keep) {
    std::vector<ErdRect> existing;
    std::vector<core::erd::ErdSize> to_place;
    std::vector<size_t> which;
    for (size_t i = 0; i < graph->tables.size(); ++i) {
      auto it = saved.positions.find(graph->tables[i].name);
      if (it != saved.positions.end()) {
        existing.push_back({it->second[0], it->second[1], sizes[i].w, sizes[i].h});
      } else {
        to_place.push_back(sizes[i]);
        which.push_back(i);
      }
    }
    // Tables without a stored position are fitted in around the placed ones, which do not move.
    if (!to_place.empty()) {
      const auto pos =
          core::erd::place_new_cards(existing, to_place, core::erd::kWholeDiagramSpacing);
      for (size_t k = 0; k < which.size() && k < pos.size(); ++k) {
        saved.positions[graph->tables[which[k]].name] = {pos[k].x, pos[k].y};
      }
    }
  } else {
    const auto layout_start = Clock::now();
    std::vector<core::erd::LayoutEdge> edges;
    for (const auto& r : graph->relations) edges.emplace_back(r.from, r.to);
    const auto pos = core::erd::auto_layout(sizes, edges, core::erd::kWholeDiagramSpacing);
    layout_ms = std::chrono::duration<double, std::milli>(Clock::now() - layout_start).count();
    // Clearing also drops positions of tables that are gone. saved.manual goes back to false, as
    // nothing in this placement was made by hand.
    saved.positions.clear();
    for (size_t i = 0; i < graph->tables.size() && i < pos.size(); ++i) {
      saved.positions[graph->tables[i].name] = {pos[i].x, pos[i].y};
    }
    saved.detail = detail_name(detail);
    saved.manual = false;
    relayout_requested = false;
    save_on_change();
  }
  // Sized to the graph before recompute_visible_tables, which reads card sizes and, in focus,
  // moves these rectangles to the focus layout.
  card_rects.assign(graph->tables.size(), ErdRect{});
  for (size_t i = 0; i < graph->tables.size(); ++i) {
    ErdPoint p;
    if (auto it = saved.positions.find(graph->tables[i].name); it != saved.positions.end()) {
      p = {it->second[0], it->second[1]};
    }
    card_rects[i] = {p.x, p.y, sizes[i].w, sizes[i].h};
  }
  focus_positions.clear();
  recompute_visible_tables();
  layout_pending = false;
  routes_dirty = true;
  if (!dev_timing_printed && dev_lines) {
    std::fprintf(stderr, "[erd] %zu tables, %zu edges: measure %.1f ms, layout %.1f ms\n",
                 graph->tables.size(), graph->relations.size(), measure_ms, layout_ms);
    dev_timing_printed = true;
  }
}

// --------------------------------------------------------------- geometry

ErdPoint ErdTabState::to_world(QPointF p) const {
  return {static_cast<float>((p.x() - canvas.x()) / zoom) + pan.x,
          static_cast<float>((p.y() - canvas.y()) / zoom) + pan.y};
}

const std::vector<std::optional<RelationRoute>>& ErdTabState::current_routes() const {
  return *shared_routes();
}

namespace {

// For each table, the relations that touch it, so reroute_cards need not search them all. A table
// that refers to itself lists the relation once.
std::vector<std::vector<size_t>> relations_by_card(const ErdGraph& graph) {
  std::vector<std::vector<size_t>> out(graph.tables.size());
  for (size_t i = 0; i < graph.relations.size(); ++i) {
    const auto& r = graph.relations[i];
    if (r.from < out.size()) out[r.from].push_back(i);
    if (r.to < out.size() && r.to != r.from) out[r.to].push_back(i);
  }
  return out;
}

}  // namespace

// Returns the lines for the present cards. Small diagrams are routed here when dirty; from
// route_elsewhere_from relations on, the work goes to route_elsewhere, and older or plain lines
// serve until routes_arrived accepts the result.
std::shared_ptr<const RouteList> ErdTabState::shared_routes() const {
  if (routes_dirty || routes->size() != graph->relations.size()) {
    if (route_elsewhere && graph->relations.size() >= route_elsewhere_from) {
      // One request at a time. If the cards change meanwhile, the next one goes out after the
      // current has come back and been cleared.
      if (!route_in_flight) {
        // The request shares the graph, cards and flags and copies the rectangles, which drags
        // change in place.
        route_in_flight = RouteRequest{graph, cards, card_rects, visible};
        route_elsewhere(*route_in_flight);
      }
      // The last routes while they are still of these cards, else the plain ones.
      if (routed_for && routed_for->graph == graph && routed_for->cards == cards &&
          routed_for->visible == visible && routed_for->rects == card_rects &&
          routes->size() == graph->relations.size()) {
        return routes;
      }
      if (!plain_routes || plain_routes->size() != graph->relations.size() ||
          plain_routes_rects != card_rects) {
        plain_routes = std::make_shared<RouteList>(
            plain_relationship_lines(*graph, *cards, card_rects, *visible));
        plain_routes_rects = card_rects;
      }
      return plain_routes;
    }
    routes =
        std::make_shared<RouteList>(route_relationship_lines(*graph, *cards, card_rects, *visible));
    routed_for.reset();
    card_relations = relations_by_card(*graph);
    routes_dirty = false;
    deferred_routes.clear();
  }
  settle_deferred_routes();
  return routes;
}

// Accepts a finished routing only if it still matches the graph, cards, rectangles and visibility,
// and routes are still wanted. Otherwise it returns false, and routes_dirty stays as it was, so
// the next shared_routes call can ask again.
bool ErdTabState::routes_arrived(const RouteRequest& request, RouteList routed) {
  if (route_in_flight && route_in_flight->graph == request.graph &&
      route_in_flight->cards == request.cards && route_in_flight->rects == request.rects) {
    route_in_flight.reset();
  }
  // Graph and cards are compared by pointer, since they are replaced as a whole. Visibility is
  // compared by value, because recompute_visibility makes a new list even when no flag changes.
  const bool same = request.graph == graph && request.cards == cards &&
                    request.rects == card_rects && *request.visible == *visible &&
                    routed.size() == graph->relations.size();
  if (!same || !(routes_dirty || routes->size() != graph->relations.size())) return false;
  routes = std::make_shared<RouteList>(std::move(routed));
  routed_for = request;
  card_relations = relations_by_card(*graph);
  routes_dirty = false;
  deferred_routes.clear();
  plain_routes.reset();
  plain_routes_rects.clear();
  return true;
}

// Updates lines after some cards moved, given each card's earlier rectangle; card_rects must
// already hold the new ones. Without a complete set of routes to start from, it marks them all
// dirty instead.
void ErdTabState::reroute_cards(const std::vector<std::pair<size_t, ErdRect>>& moved) {
  if (routes_dirty || routes->size() != graph->relations.size() ||
      card_relations.size() != graph->tables.size()) {
    routes_dirty = true;
    return;
  }
  // A frame being painted may still hold the list.
  if (routes.use_count() > 1) routes = std::make_shared<RouteList>(*routes);
  // The lines of the moved cards; and, as lines go round the cards, those
  // a moved card now stands in the way of or may have stood in before.
  std::vector<uint8_t> again(routes->size(), 0);
  for (const auto& [card, before] : moved) {
    if (card >= card_relations.size()) continue;
    for (size_t rel : card_relations[card]) again[rel] = 1;
  }
  // While cards are dragged, a line the card does not cross keeps its
  // route until the drag ends: only what the pointer moves is routed on
  // every step.
  const bool dragging = drag.kind == DragKind::MoveTables;
  std::vector<size_t> which;
  for (size_t rel = 0; rel < routes->size(); ++rel) {
    const auto& r = (*routes)[rel];
    if (!again[rel] && r) {
      for (const auto& [card, before] : moved) {
        if (card >= card_rects.size()) continue;
        // A line the card now covers is routed again at once, even in mid-drag; one it merely
        // might affect can wait.
        if (route_crosses(*r, card_rects[card])) {
          again[rel] = 1;
          break;
        }
        if (route_may_change(*r, before, card_rects[card])) {
          if (!dragging) {
            again[rel] = 1;
            break;
          }
          deferred_routes.resize(routes->size(), 0);
          deferred_routes[rel] = 1;
        }
      }
    }
    if (again[rel]) which.push_back(rel);
  }
  reroute_relationship_lines(*graph, *cards, card_rects, *visible, which, *routes);
}

// Catches up on lines put off during a card drag, once the drag is over. It is called from
// shared_routes, so the work happens when the lines are next asked for.
void ErdTabState::settle_deferred_routes() const {
  if (deferred_routes.empty() || drag.kind == DragKind::MoveTables) return;
  std::vector<size_t> which;
  for (size_t rel = 0; rel < deferred_routes.size(); ++rel) {
    if (deferred_routes[rel]) which.push_back(rel);
  }
  // Cleared before the early return: if all routes are dirty, a full routing will cover these
  // lines too.
  deferred_routes.clear();
  if (routes_dirty || routes->size() != graph->relations.size()) return;
  if (routes.use_count() > 1) routes = std::make_shared<RouteList>(*routes);
  reroute_relationship_lines(*graph, *cards, card_rects, *visible, which, *routes);
}

namespace {

bool minimap_exists(const ErdTabState& s) {
  return s.canvas.width() >= 500 && s.card_rects.size() >= 2;
}

float segment_distance(ErdPoint w, ErdPoint a, ErdPoint b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len2 = dx * dx + dy * dy;
  float t = 0;
  // t is clamped to the segment's ends. From (0, 0) to (10, 0), the point (13, 4) gives t = 1.3,
  // cut to 1, and distance 5. A segment of almost no length keeps t = 0, which avoids dividing by
  // zero and measures to its start.
  if (len2 > 1.0f / 8388608.0f) t = clampf(((w.x - a.x) * dx + (w.y - a.y) * dy) / len2, 0, 1);
  const float px = a.x + t * dx - w.x, py = a.y + t * dy - w.y;
  return std::sqrt(px * px + py * py);
}

}  // namespace

// Maps the visible cards, with 80 units of margin around them, into the minimap's inner area of
// 188 x 124, 6 px inside its 200 x 136 frame. Cards spanning 780 x 460 make a world of 940 x 620
// and a scale of 0.2. The looser axis is centred.
std::optional<MinimapTransform> ErdTabState::minimap_transform() const {
  if (!minimap_exists(*this)) return std::nullopt;
  std::optional<ErdRect> box;
  for (size_t i = 0; i < card_rects.size(); ++i) {
    if (!is_visible(i)) continue;
    const ErdRect& r = card_rects[i];
    if (!box) {
      box = r;
      continue;
    }
    const float x0 = std::min(box->x, r.x), y0 = std::min(box->y, r.y);
    const float x1 = std::max(box->right(), r.right()), y1 = std::max(box->bottom(), r.bottom());
    box = ErdRect{x0, y0, x1 - x0, y1 - y0};
  }
  if (!box) return std::nullopt;
  const ErdRect world{box->x - 80, box->y - 80, box->w + 160, box->h + 160};
  const float scale = std::min(188 / world.w, 124 / world.h);
  const double cx = canvas.x() + canvas.width() - 214 + 6;
  const double cy = canvas.y() + canvas.height() - 180 + 6;
  return MinimapTransform{
      world, scale, QPointF(cx + (188 - scale * world.w) / 2, cy + (124 - scale * world.h) / 2)};
}

// Finds the topmost thing at a window position: minimap, notes, cards, relationship lines, then
// group labels. Notes and cards are searched from last to first, so of two that overlap the later
// one wins.
HitTarget ErdTabState::hit_test(double x, double y) const {
  if (minimap_exists(*this)) {
    const double mx = canvas.x() + canvas.width() - 214, my = canvas.y() + canvas.height() - 180;
    // The same frame that make_canvas_snapshot hands to the painter; the two must change together.
    if (mx <= x && x < mx + 200 && my <= y && y < my + 136) return {HitKind::Minimap};
  }
  const ErdPoint w = to_world(QPointF(x, y));
  for (size_t k = saved.notes.size(); k-- > 0;) {
    const auto& n = saved.notes[k];
    if (n.x <= w.x && w.x <= n.x + std::max(n.w, 120.f) && n.y <= w.y &&
        w.y <= n.y + wrap_note_text(n)) {
      return {HitKind::Note, k};
    }
  }
  const size_t count = std::min(card_rects.size(), cards->size());
  for (size_t k = count; k-- > 0;) {
    if (!is_visible(k)) continue;
    const ErdRect& r = card_rects[k];
    const ErdCard& c = (*cards)[k];
    if (!(r.x <= w.x && w.x <= r.right() && r.y <= w.y && w.y <= r.bottom())) continue;
    const float d = w.y - r.y;
    if (d < kHeader) return {HitKind::Card, k};
    // The row counts from below the header. A row past the listed columns may be the
    // hidden-columns row or the add-column row, sorted out below.
    const auto row = static_cast<size_t>(std::floor((d - kHeader) / kRow));
    if (row < c.columns.size()) {
      // In designer mode the dot at the row's right end starts a relationship.
      if (design && !c.is_view && r.right() - w.x <= 9) return {HitKind::ColumnHandle, k, row};
      return {HitKind::ColumnRow, k, row};
    }
    const float d2 = d - kHeader - kRow * static_cast<float>(c.columns.size());
    float add_start = 0;
    if (c.hidden > 0) {
      if (d2 < kRow && c.cut) return {HitKind::MoreRow, k};
      // The hidden-columns row comes first, so the add-column row starts one row lower when it is
      // there.
      add_start = kRow;
    }
    if (c.show_add_column && d2 >= add_start && d2 < add_start + kRow) {
      return {HitKind::AddColumnRow, k};
    }
    return {HitKind::Card, k};
  }
  const auto& lines = current_routes();
  std::optional<size_t> best;
  // Dividing by zoom keeps the reach at 5 px on screen: at zoom 0.5 it is 10 world units. The
  // nearest line within it wins.
  float best_d = 5 / zoom;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]) continue;
    const auto& pts = lines[i]->points;
    float d = segment_distance(w, pts[0], pts[0]);
    for (size_t k = 0; k + 1 < pts.size(); ++k)
      d = std::min(d, segment_distance(w, pts[k], pts[k + 1]));
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  if (best) return {HitKind::Relation, *best};
  for (size_t g = 0; g < saved.groups.size(); ++g) {
    const auto r = group_rect(saved.groups[g].tables, *graph, card_rects);
    if (!r) continue;
    // The label sits in the 26 units above the group's box and is at most 260 wide; the box itself
    // does not respond.
    if (r->x <= w.x && w.x <= r->x + std::min(r->w, 260.f) && r->y - 26 <= w.y && w.y <= r->y) {
      return {HitKind::GroupLabel, g};
    }
  }
  return {};
}

// The text for a column under the pointer, such as "email: text, nullable", or an empty string
// elsewhere. The full type appears here even if the card shows it shortened.
std::string ErdTabState::column_tip(double x, double y) const {
  const HitTarget hit = hit_test(x, y);
  if (hit.kind != HitKind::ColumnRow && hit.kind != HitKind::ColumnHandle) return {};
  if (hit.a >= cards->size() || hit.a >= graph->tables.size()) return {};
  const auto& listed = (*cards)[hit.a].columns;
  const auto& columns = graph->tables[hit.a].columns;
  if (hit.b >= listed.size() || listed[hit.b] >= columns.size()) return {};
  const auto& col = columns[listed[hit.b]];
  return col.name + ": " + col.type_text + (col.nullable ? ", nullable" : "");
}

float ErdTabState::least_zoom() const {
  const float W = static_cast<float>(canvas.width()), H = static_cast<float>(canvas.height());
  // With 48 units of margin on each side, a canvas this small has no room left and the fit would
  // be zero or negative.
  if (W <= 96 || H <= 96) return kMinZoom;
  const auto r = visible_cards_rect();
  if (!r || r->w <= 0 || r->h <= 0) return kMinZoom;
  return std::min(kMinZoom, std::max(whole_zoom(*r, W, H), kLeastFitZoom));
}

// Zooms about the anchor, or the canvas centre, keeping the world point there fixed. With the
// anchor 400 px in, going from zoom 1 to 2 adds 400 - 200 = 200 to pan.x, so world point 400 stays
// under it.
void ErdTabState::zoom_by(float factor, std::optional<QPointF> anchor) {
  const QPointF a =
      anchor ? *anchor - canvas.topLeft() : QPointF(canvas.width() / 2, canvas.height() / 2);
  const float old = zoom;
  // If the zoom is already below the least one, it becomes the floor itself, so zooming does not
  // jump up to the limit.
  const float next = clampf(factor * zoom, std::min(least_zoom(), zoom), kMaxZoom);
  pan.x += static_cast<float>(a.x() / old - a.x() / next);
  pan.y += static_cast<float>(a.y() / old - a.y() / next);
  zoom = next;
  view_animation.reset();
}

// ------------------------------------------------------------ frame work

bool ErdTabState::frame_step(Clock::time_point now) {
  const float W = static_cast<float>(canvas.width()), H = static_cast<float>(canvas.height());
  if (W > 0 && !cards->empty()) {
    if (pending_reveal) {
      // Copied and cleared first, as reveal_table may write pending_reveal again and takes the
      // name by reference.
      const std::string name = *pending_reveal;
      pending_reveal.reset();
      reveal_table(name, false);
    } else if (pending_fit) {
      pending_fit = false;
      if (const auto r = visible_cards_rect()) {
        const auto [p, z] = fit_target(*r, W, H);
        pan = p;
        zoom = z;
      }
    }
  }
  if (!view_animation) return false;
  const auto& a = *view_animation;
  const double t = std::min(1.0, std::chrono::duration<double>(now - a.start).count() / a.duration);
  // Starts fast and slows towards the end: halfway in time, 1 - 0.125 = 87.5% of the way is done.
  const double e = 1 - std::pow(1 - t, 3);
  zoom = static_cast<float>(
      std::exp(std::log(a.from_zoom) + e * (std::log(a.to_zoom) - std::log(a.from_zoom))));
  pan = {static_cast<float>(a.from_pan.x + e * (a.to_pan.x - a.from_pan.x)),
         static_cast<float>(a.from_pan.y + e * (a.to_pan.y - a.from_pan.y))};
  if (t >= 1) {
    view_animation.reset();
    // The view is saved once, when the animation ends, not on each frame.
    save_on_change();
    return false;
  }
  return true;
}

// ------------------------------------------------------- export and status

ErdScope ErdTabState::export_scope() const {
  return erd::export_scope(*graph, *visible, focus, hop_depth);
}

// Reads like "12 of 40 tables · 35 relationships · 2 selected" followed by the timings; the "of"
// part appears when some tables are hidden, the "selected" part when there is a selection.
std::string ErdTabState::status_text(double paint_ms) const {
  const size_t n = graph->tables.size();
  size_t shown = 0;
  for (size_t i = 0; i < n; ++i) shown += is_visible(i);
  const std::string tables(core::count_noun(n, "table", "tables"));
  std::string out = shown == n ? std::to_string(n) + " " + tables
                               : std::to_string(shown) + " of " + std::to_string(n) + " " + tables;
  const size_t relations = graph->relations.size();
  out += " \u00B7 " + std::to_string(relations) + " " +
         std::string(core::count_noun(relations, "relationship", "relationships"));
  if (!selection.empty()) out += " \u00B7 " + std::to_string(selection.size()) + " selected";
  char timing[96];
  std::snprintf(timing, sizeof timing, " \u00B7 layout %.1f ms \u00B7 paint %.1f ms", layout_ms,
                paint_ms);
  return out + timing;
}

// ------------------------------------------------------------ snapshot

std::shared_ptr<CanvasSnapshot> make_canvas_snapshot(const ErdTabState& s) {
  auto snap = std::make_shared<CanvasSnapshot>();
  snap->selected_relation = s.selected_relation;
  if (s.inline_input && s.inline_input->kind == InlineKind::NoteText) {
    snap->editing_note = s.inline_input->index;
  }
  switch (s.hover.kind) {
    case HitKind::Card:
      snap->hover = {HoverKind::Card, s.hover.a, 0};
      break;
    case HitKind::ColumnRow:
      snap->hover = {HoverKind::ColumnRow, s.hover.a, s.hover.b};
      break;
    case HitKind::MoreRow:
      snap->hover = {HoverKind::MoreRow, s.hover.a, 0};
      break;
    case HitKind::Relation:
      snap->hover = {HoverKind::Relationship, s.hover.a, 0};
      break;
    case HitKind::ColumnHandle:
      snap->hover = {HoverKind::RelateFromRow, s.hover.a, s.hover.b};
      break;
    case HitKind::AddColumnRow:
      snap->hover = {HoverKind::AddColumnRow, s.hover.a, 0};
      break;
    default:
      break;
  }
  snap->rects = s.card_rects;
  // May route lines on the way. While the snapshot holds this list, reroute_cards sees a use count
  // above 1 and works on a copy.
  snap->routes = s.shared_routes();
  snap->group_boxes = group_boxes(s.saved.groups, *s.graph, s.card_rects);
  snap->notes = s.saved.notes;
  if (const auto m = s.minimap_transform()) {
    MinimapView v;
    v.rect = QRectF(s.canvas.x() + s.canvas.width() - 214, s.canvas.y() + s.canvas.height() - 180,
                    200, 136);
    v.world_origin = {m->world.x, m->world.y};
    v.scale = m->scale;
    v.offset = m->position;
    snap->minimap = v;
  }
  snap->graph = s.graph;
  snap->layouts = s.cards;
  snap->shown = s.visible;
  for (const auto& name : s.selection) {
    // Selected names no longer in the graph are skipped.
    if (auto i = core::erd::table_index_by_name(*s.graph, name)) snap->selection.insert(*i);
  }
  snap->marks = s.staged_status;
  snap->pan = s.pan;
  snap->zoom = s.zoom;
  if (const auto nb = s.neighbourhood()) snap->focus = *nb;
  if (s.drag.kind == DragKind::Marquee) {
    const float x0 = std::min(s.drag.start_world.x, s.drag.current.x);
    const float y0 = std::min(s.drag.start_world.y, s.drag.current.y);
    snap->marquee = ErdRect{x0, y0, std::abs(s.drag.current.x - s.drag.start_world.x),
                            std::abs(s.drag.current.y - s.drag.start_world.y)};
  }
  // Cards count as moving once the drag has passed its threshold, so a plain click does not show
  // them so.
  if (s.drag.kind == DragKind::MoveTables && s.drag.moved) {
    for (const auto& [card, start] : s.drag.tables) snap->moving.push_back(card);
  }
  snap->pointer = s.pointer;
  snap->dragging = s.drag.kind != DragKind::Idle;
  snap->designer = s.design.has_value();
  snap->relate = s.relate;
  return snap;
}

}  // namespace quarn::erd
