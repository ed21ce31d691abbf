// The pointer gestures and the keys of the diagram canvas: clicks, drags,
// hover, wheel and pinch zoom, and the keyboard.
#include <algorithm>
#include <cmath>

#include "src/erd/tab_logic.h"

namespace quarn::erd {

namespace {

// The upper bound is applied first, so lo would win if the bounds ever crossed. The callers in
// these gestures pass 0.5 and 2.0, which keeps one wheel or pinch step between halving and
// doubling the zoom.
float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// ------------------------------------------------------------------ input

// Centres the view on the world point under a press on the minimap; false
// while no minimap is shown.
bool ErdTabState::pan_to_minimap(QPointF p) {
  // Undoes the minimap's own transform: a press 20 px right of its position at scale 0.1 lies 200
  // world units right of world.x. Both p and position include the canvas offset, so none is
  // subtracted here.
  const auto m = minimap_transform();
  if (!m) return false;
  const ErdPoint at{static_cast<float>((p.x() - m->position.x()) / m->scale) + m->world.x,
                    static_cast<float>((p.y() - m->position.y()) / m->scale) + m->world.y};
  // pan is the world point at the canvas's top left, so half the canvas, in world units, is taken
  // off. With a canvas 800 wide at zoom 0.5 that is 800 units.
  pan = {at.x - static_cast<float>(canvas.width() / 2) / zoom,
         at.y - static_cast<float>(canvas.height() / 2) / zoom};
  return true;
}

void ErdTabState::mouse_down(QPointF p, bool middle, int clicks, bool shift) {
  context_menu.reset();
  // Comes before the hit test, so a middle press, or one with space held, pans even over a card or
  // a note.
  if (middle || space_pan) {
    drag = CanvasDrag{};
    drag.kind = DragKind::Pan;
    drag.start_pointer = p;
    drag.start_pan = pan;
    return;
  }
  const HitTarget hit = hit_test(p.x(), p.y());
  const ErdPoint w = to_world(p);
  const bool twice = clicks >= 2;
  drag = CanvasDrag{};
  switch (hit.kind) {
    case HitKind::Minimap:
      // hit_test reports the minimap from the canvas width and card count alone, but with no
      // visible card there is no transform and this returns false. No drag starts then.
      if (pan_to_minimap(p)) {
        view_animation.reset();
        drag.kind = DragKind::Minimap;
      }
      break;
    case HitKind::Nothing:
      if (twice && design) {
        selected_relation.reset();
        stage_new_table(w.x, w.y);
        break;
      }
      if (shift) {
        drag.kind = DragKind::Marquee;
        drag.start_world = w;
        drag.current = w;
      } else {
        drag.kind = DragKind::Pan;
        drag.start_pointer = p;
        drag.start_pan = pan;
      }
      selected_relation.reset();
      break;
    case HitKind::MoreRow:
      if (hit.a < graph->tables.size()) {
        expanded.insert(graph->tables[hit.a].name);
        layout_pending = true;
      }
      break;
    case HitKind::AddColumnRow:
      if (design && hit.a < graph->tables.size()) stage_new_column(graph->tables[hit.a].name);
      break;
    case HitKind::ColumnHandle:
      if (design && hit.a < card_rects.size() && hit.a < cards->size()) {
        drag.kind = DragKind::Relate;
        drag.start_world = w;
        RelateDrag r;
        r.source_card = hit.a;
        r.target_column = hit.b;  // the source row until a target is found
        r.start = w;
        r.pointer = w;
        relate = r;
        // drag.note carries the source row through a Relate drag, since relate->target_column is
        // not filled in with the target's row. release reads it back as src_row.
        drag.note = hit.b;
      }
      break;
    case HitKind::Relation:
      if (hit.a < graph->relations.size()) {
        selected_relation = hit.a;
        selection.clear();
        // Runs after selection.clear() because reveal_table sets the selection to the table the
        // relationship points to.
        if (twice) reveal_table(graph->tables[graph->relations[hit.a].to].name, true);
      }
      break;
    case HitKind::GroupLabel:
      if (hit.a >= saved.groups.size()) break;
      if (twice) {
        new_inline_input(InlineTarget{InlineKind::GroupName, {}, {}, hit.a});
        break;
      }
      selection = saved.groups[hit.a].tables;
      drag.kind = DragKind::MoveTables;
      drag.start_world = w;
      // Names are turned into card indices with their starting corners once, here. Members missing
      // from the graph, or without a placed card yet, are left out of the drag.
      for (const auto& name : selection) {
        if (auto i = core::erd::table_index_by_name(*graph, name); i && *i < card_rects.size()) {
          drag.tables.emplace_back(*i, ErdPoint{card_rects[*i].x, card_rects[*i].y});
        }
      }
      break;
    case HitKind::Note:
      if (hit.a >= saved.notes.size()) break;
      if (twice) {
        new_inline_input(InlineTarget{InlineKind::NoteText, {}, {}, hit.a});
        break;
      }
      drag.kind = DragKind::MoveNote;
      drag.note = hit.a;
      drag.start_world = w;
      drag.note_start = {saved.notes[hit.a].x, saved.notes[hit.a].y};
      break;
    case HitKind::Card:
    case HitKind::ColumnRow: {
      if (hit.a >= graph->tables.size()) break;
      const std::string& name = graph->tables[hit.a].name;
      if (twice && design && !is_view_card(hit.a)) {
        if (hit.kind == HitKind::Card) {
          new_inline_input(InlineTarget{InlineKind::TableName, name, {}, 0});
        } else if (hit.a < cards->size() && hit.b < (*cards)[hit.a].columns.size()) {
          // hit.b is a row of the card, not a column of the table. The card's columns list maps
          // it: if it holds 0, 3, 5, row 1 is table column 3.
          const auto& col = graph->tables[hit.a].columns[(*cards)[hit.a].columns[hit.b]];
          // The split between name and type is where the type text begins, less 4 units of slack.
          const bool on_type = w.x - card_rects[hit.a].x >= (*cards)[hit.a].type_x - 4;
          new_inline_input(InlineTarget{on_type ? InlineKind::ColumnType : InlineKind::ColumnName,
                                        name, col.name, 0});
        }
        break;
      }
      if (twice) {
        // A double click on the table already in focus leaves focus; on another card it moves
        // focus there.
        focus_table(focus && *focus == name ? std::nullopt : std::optional<std::string>(name));
        break;
      }
      // A plain press on a card already selected keeps the whole selection, so several cards can
      // be dragged by one of them. On an unselected card it replaces the selection; with shift it
      // toggles that card.
      auto it = std::find(selection.begin(), selection.end(), name);
      if (shift) {
        if (it != selection.end()) {
          selection.erase(it);
        } else {
          selection.push_back(name);
        }
      } else if (it == selection.end()) {
        selection = {name};
      }
      selected_relation.reset();
      drag.kind = DragKind::MoveTables;
      drag.start_world = w;
      for (const auto& s : selection) {
        if (auto i = core::erd::table_index_by_name(*graph, s); i && *i < card_rects.size()) {
          drag.tables.emplace_back(*i, ErdPoint{card_rects[*i].x, card_rects[*i].y});
        }
      }
      if (sink) sink->inspector_refresh();
      break;
    }
  }
}

// Pan and the card and note moves are computed from the state saved at the press plus the whole
// distance since, not step by step, so rounding does not build up.
void ErdTabState::drag_move(QPointF p) {
  pointer = p;
  const ErdPoint w = to_world(p);
  switch (drag.kind) {
    case DragKind::Pan: {
      const QPointF d = p - drag.start_pointer;
      // Up to 3 px of travel still counts as a click, and release then clears the selection
      // instead of saving the view.
      if (std::abs(d.x()) + std::abs(d.y()) > 3) drag.moved = true;
      pan = {drag.start_pan.x - static_cast<float>(d.x()) / zoom,
             drag.start_pan.y - static_cast<float>(d.y()) / zoom};
      view_animation.reset();
      break;
    }
    case DragKind::MoveTables: {
      const float dx = w.x - drag.start_world.x, dy = w.y - drag.start_world.y;
      // The distance is in world units, so zoom turns it back into pixels: at zoom 0.5, 5 units
      // are 2.5 px and the cards stay put. Once moved is set, returning near the start no longer
      // stops the move.
      if (!drag.moved && zoom * (std::abs(dx) + std::abs(dy)) < 3) break;
      drag.moved = true;
      // reroute_cards needs the rectangle from before this step as well as the new one, to find
      // lines the card may have been standing in the way of.
      std::vector<std::pair<size_t, ErdRect>> before;
      for (const auto& [i, start] : drag.tables) {
        if (i >= card_rects.size()) continue;
        before.emplace_back(i, card_rects[i]);
        card_rects[i].x = std::round(start.x + dx);
        card_rects[i].y = std::round(start.y + dy);
      }
      reroute_cards(before);
      break;
    }
    case DragKind::MoveNote:
      if (drag.note < saved.notes.size()) {
        saved.notes[drag.note].x = drag.note_start.x + (w.x - drag.start_world.x);
        saved.notes[drag.note].y = drag.note_start.y + (w.y - drag.start_world.y);
        drag.moved = true;
      }
      break;
    case DragKind::Marquee:
      drag.current = w;
      break;
    case DragKind::Relate:
      if (relate) {
        relate->pointer = w;
        // Cleared on each step, so leaving a card drops it as a target. The source card itself and
        // views are not accepted.
        relate->target = RelateDrag::Target::None;
        const HitTarget h = hit_test(p.x(), p.y());
        if ((h.kind == HitKind::Card || h.kind == HitKind::ColumnRow ||
             h.kind == HitKind::ColumnHandle || h.kind == HitKind::AddColumnRow) &&
            h.a != relate->source_card && !is_view_card(h.a)) {
          relate->target_card = h.a;
          relate->target = (h.kind == HitKind::ColumnRow || h.kind == HitKind::ColumnHandle)
                               ? RelateDrag::Target::Column
                               : RelateDrag::Target::Card;
          // The target row travels in drag.current.x, which a Relate drag does not otherwise need;
          // release casts it back to an index.
          if (relate->target == RelateDrag::Target::Column) drag.current = {float(h.b), 0};
        }
        drag.moved = true;
      }
      break;
    case DragKind::Minimap:
      pan_to_minimap(p);
      view_animation.reset();
      break;
    default:
      break;
  }
}

// Works on a copy and clears drag first. With no MoveTables drag on, settle_deferred_routes may
// route the lines that were put off while cards moved.
void ErdTabState::release() {
  const CanvasDrag d = drag;
  drag = CanvasDrag{};
  switch (d.kind) {
    case DragKind::Pan:
      if (!d.moved) {
        selection.clear();
        if (sink) sink->inspector_refresh();
      } else {
        save_on_change();
      }
      break;
    case DragKind::MoveTables:
      // A press that never passed the threshold must not store positions or set saved.manual,
      // which makes later layouts keep the placement.
      if (!d.moved) break;
      for (const auto& [i, start] : d.tables) {
        if (i >= card_rects.size()) continue;
        const std::string& name = graph->tables[i].name;
        // Cards moved in focus go to focus_positions and leave the saved diagram as it was;
        // restore_saved_positions brings that back.
        if (focus) {
          focus_positions[name] = {card_rects[i].x, card_rects[i].y};
        } else {
          saved.positions[name] = {card_rects[i].x, card_rects[i].y};
        }
      }
      if (!focus) {
        saved.manual = true;
        save_on_change();
      }
      break;
    case DragKind::MoveNote:
      save_on_change();
      break;
    case DragKind::Relate: {
      const std::optional<RelateDrag> r = relate;
      relate.reset();
      if (!r || r->target == RelateDrag::Target::None || !design) break;
      const size_t src_row = d.note;
      if (r->source_card >= cards->size() || src_row >= (*cards)[r->source_card].columns.size()) {
        break;
      }
      const size_t from_col = (*cards)[r->source_card].columns[src_row];
      std::optional<size_t> to_col;
      if (r->target == RelateDrag::Target::Column && r->target_card < cards->size()) {
        // Both rows index the columns shown on their cards and are checked again before being
        // mapped to table columns. With no column target, to_col stays empty and just the table is
        // passed on.
        const size_t row = static_cast<size_t>(d.current.x);
        if (row < (*cards)[r->target_card].columns.size()) {
          to_col = (*cards)[r->target_card].columns[row];
        }
      }
      open_relationship_popover(r->source_card, from_col, r->target_card, to_col);
      break;
    }
    case DragKind::Marquee: {
      // The marquee may be drawn in any direction, so the corners are sorted. A card needs only to
      // overlap it, not lie inside, and the result replaces the selection.
      const float x0 = std::min(d.start_world.x, d.current.x),
                  x1 = std::max(d.start_world.x, d.current.x);
      const float y0 = std::min(d.start_world.y, d.current.y),
                  y1 = std::max(d.start_world.y, d.current.y);
      selection.clear();
      for (size_t i = 0; i < card_rects.size() && i < graph->tables.size(); ++i) {
        if (!is_visible(i)) continue;
        const ErdRect& r = card_rects[i];
        if (r.x < x1 && x0 < r.right() && r.y < y1 && y0 < r.bottom()) {
          selection.push_back(graph->tables[i].name);
        }
      }
      break;
    }
    default:
      break;
  }
}

// True when the target under the pointer changed, and below zoom 0.3 on each move outside a drag
// even if it did not.
bool ErdTabState::hover_move(QPointF p) {
  if (drag.kind != DragKind::Idle) return false;
  pointer = p;
  const HitTarget h = hit_test(p.x(), p.y());
  if (hover_differs(h, hover)) {
    hover = h;
    return true;
  }
  return zoom < 0.3f;
}

void ErdTabState::hover_end() {
  hover = {};
  pointer.reset();
}

void ErdTabState::wheel(double dx, double dy, bool pixels, QPointF p, bool ctrl) {
  // Deltas not given in pixels are scaled by 24 first, so both kinds share the code below.
  if (!pixels) {
    dx *= 24;
    dy *= 24;
  }
  if (ctrl) {
    // The exponential makes equal steps up and down cancel out: one unscaled step gives
    // exp(0.144), about 1.15, and the reverse step its inverse.
    const float factor = clampf(static_cast<float>(std::exp(0.006 * dy)), 0.5f, 2.0f);
    zoom_by(factor, p);
  } else {
    pan.x -= static_cast<float>(dx) / zoom;
    pan.y -= static_cast<float>(dy) / zoom;
  }
  view_animation.reset();
  context_menu.reset();
}

void ErdTabState::pinch(double delta, QPointF p) {
  zoom_by(clampf(static_cast<float>(1 + delta), 0.5f, 2.0f), p);
}

// Escape is handled before the focus check, so it also works while a text field has the keyboard.
// It undoes one thing per press: menu, inline edit, popover, relate drag, then focus, or the
// selection when there is no focus.
void ErdTabState::key_down(const KeyPress& k, bool canvas_has_focus) {
  if (k.key == "escape") {
    if (context_menu) {
      context_menu.reset();
    } else if (inline_input) {
      discard_inline_edit();
    } else if (design && design->popover) {
      design->popover.reset();
    } else if (drag.kind == DragKind::Relate) {
      drag = CanvasDrag{};
      relate.reset();
    } else if (!focus) {
      selection.clear();
      selected_relation.reset();
    } else {
      focus_table(std::nullopt);
    }
    if (sink) sink->focus_canvas();
    return;
  }
  if (!canvas_has_focus) return;
  if (k.ctrl) {
    // The platform modifier is Ctrl here.
    if (k.key == "f" && !k.alt && sink) sink->focus_find();
    return;
  }
  if (k.alt) return;
  if ((k.key == "delete" || k.key == "backspace") && design && selected_relation &&
      *selected_relation < graph->relations.size()) {
    const auto& r = graph->relations[*selected_relation];
    // A relationship already staged as dropped is not staged again.
    if (relation_mark(*staged_status, graph->tables[r.from].name, r.name) != StagedMark::Dropped) {
      stage_relationship_drop(graph->tables[r.from].name, r.name);
    }
    return;
  }
  if (k.key == "+" || k.key == "=") {
    zoom_by(1.25f);
  } else if (k.key == "-") {
    zoom_by(0.8f);
  } else if (k.key == "0") {
    // zoom_by multiplies, so 1 / zoom lands on exactly 100%, give or take float rounding.
    zoom_by(1 / zoom);
  } else if (k.key == "1" || k.key == "2") {
    hop_depth = k.key == "2" ? 2 : 1;
    // Passing the current focus again clears the focus layout and builds one for the new hop
    // depth.
    if (focus) focus_table(focus);
  } else if (k.key == "f") {
    fit_to_view();
  } else if (k.key == "l") {
    // measure_and_place sees relayout_requested and discards the stored placement, hand-placed
    // cards included; pending_fit then makes frame_step fit the result.
    layout_pending = relayout_requested = pending_fit = true;
  } else if (k.key == "space") {
    space_pan = true;
  }
}

void ErdTabState::key_up(const std::string& key) {
  if (key == "space") space_pan = false;
}

}  // namespace quarn::erd
