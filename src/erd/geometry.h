// The diagram's geometry: group boxes, note heights, where a line meets a
// card, the orthogonal route of every relationship line, and the crow's-foot
// end markers. Diagram units, except the marker painting (screen pixels).
#pragma once

#include <QColor>
#include <QPointF>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "src/erd/frame.h"

class QPainter;

namespace quarn::erd {

// Card metrics shared by the canvas, the geometry and the export.
inline constexpr float kHeader = 34;
inline constexpr float kRow = 22;

enum class EndMarker : uint8_t { ExactlyOne, ZeroOrOne, ZeroOrMany };

// The box around the group's cards that have rectangles, grown for its
// label; none when no table of the group is a card.
std::optional<ErdRect> group_rect(const std::vector<std::string>& tables, const ErdGraph& graph,
                                  const std::vector<ErdRect>& rects);
// A note's height from its text wrapped at its width (at least 120).
float wrap_note_text(const core::ErdNote& note);
// The y where a line meets the card: the centre of the column's row, of the
// "+N more" line, or of the header.
float column_anchor_y(const std::vector<core::erd::ErdTable>& tables,
                      const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
                      size_t card, const std::string& column);
RelationRoute orthogonal_route(const ErdRect& source, float source_y, const ErdRect& target,
                               float target_y, float spread, bool self_loop);
// The plain route when it keeps clear of every card of `others`; else the
// shortest one that goes round them (a lane moved, or a detour above or
// below); the plain route when none is clear.
RelationRoute route_around(const ErdRect& source, float source_y, const ErdRect& target,
                           float target_y, float spread, bool self_loop,
                           const std::vector<ErdRect>& others);
// Whether the line passes over the rectangle, or closer than the gap.
bool route_crosses(const RelationRoute& route, const ErdRect& rect, float gap = 6);
// The route of relationship `relation`, round the other cards drawn; none
// when a card is missing or not drawn. The canvas, the picture and the
// vector exports all draw these.
std::optional<RelationRoute> route_relationship_line(const ErdGraph& graph,
                                                     const std::vector<ErdCard>& layouts,
                                                     const std::vector<ErdRect>& rects,
                                                     const ShownFlags& shown, size_t relation);
// One route per relationship; none when a card is missing or not drawn.
std::vector<std::optional<RelationRoute>> route_relationship_lines(
    const ErdGraph& graph, const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
    const ShownFlags& shown);

// One plain route per relationship, as if no other card stood in the way;
// none when a card is missing or not drawn.
std::vector<std::optional<RelationRoute>> plain_relationship_lines(
    const ErdGraph& graph, const std::vector<ErdCard>& layouts, const std::vector<ErdRect>& rects,
    const ShownFlags& shown);
// Routes again the relationships `relations` of `routes`, asking one grid
// of the cards.
void reroute_relationship_lines(const ErdGraph& graph, const std::vector<ErdCard>& layouts,
                                const std::vector<ErdRect>& rects, const ShownFlags& shown,
                                const std::vector<size_t>& relations, RouteList& routes);
// Whether the route of a line between two other cards can change when a
// card moves from `before` to `after`: it crosses the new place, or the
// card is or was where the route looked for a way round.
bool route_may_change(const RelationRoute& route, const ErdRect& before, const ErdRect& after);

// The marker at the child end and at the parent end of a relationship.
EndMarker child_marker(const core::erd::ErdRelation& r);
EndMarker parent_marker(const core::erd::ErdRelation& r);

// One straight stroke in screen pixels (miter limit 4); a path that cannot
// be built is dropped.
void build_small_vector_path(QPainter& painter, QPointF from, QPointF to, float width,
                             const QColor& color);
// One end marker at the screen point; direction +1 extends to the right.
void draw_end_marker(QPainter& painter, float x, float y, float direction, EndMarker marker,
                     float zoom, float stroke_width, const QColor& line, const QColor& fill);

}  // namespace quarn::erd
