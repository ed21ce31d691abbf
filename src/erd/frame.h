// What the diagram tab builds every frame for the canvas and the export: the
// card records, the shown flags, the designer's marks, the group boxes and
// the canvas snapshot.
#pragma once

#include <QPointF>
#include <QRectF>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "core/records/diagram.h"
#include "src/theme/colour.h"
#include "src/theme/tokens.h"

namespace quarn::erd {

using core::erd::ErdGraph;
using core::erd::ErdPoint;
using core::erd::ErdRect;
using core::erd::ErdScope;

// One table card as the last frame drew it.
struct ErdCard {
  std::vector<size_t> columns;  // indices of the listed columns, in display order
  std::string badge;            // short text at the header's right end; may be empty
  size_t hidden = 0;            // columns not listed
  theme::Hsla header_color;
  float type_x = 0;  // where the type column may begin, from the card's left edge
  bool cut = false;  // the line under the rows reads "+N more" (else "N other columns")
  bool show_add_column = false;
  bool is_view = false;
};

// One byte per card: 1 drawn; cards past the end count as drawn.
using ShownFlags = std::vector<uint8_t>;
inline bool card_shown(const ShownFlags& shown, size_t card) {
  return card >= shown.size() || shown[card] == 1;
}

enum class StagedMark : uint8_t { None = 0, New = 1, Changed = 2, Dropped = 3 };

// The diagram designer's marks; absent keys mean none.
struct StagedStatus {
  std::map<std::string, StagedMark, std::less<>> tables;
  std::map<std::pair<std::string, std::string>, StagedMark> columns;    // (table, column)
  std::map<std::pair<std::string, std::string>, StagedMark> relations;  // (child table, name)
};

StagedMark table_mark(const StagedStatus& marks, const std::string& table);
StagedMark column_mark(const StagedStatus& marks, const std::string& table,
                       const std::string& column);
StagedMark relation_mark(const StagedStatus& marks, const std::string& table,
                         const std::string& constraint);

// The orthogonal line of one relationship, diagram units: four points, or
// six when it goes round cards in its way.
struct RelationRoute {
  std::vector<ErdPoint> points;  // child card to parent card
  bool start_on_right = false;
  bool end_on_right = false;
  // Not the plain route: another card stood in its way.
  bool detoured = false;
  // When cards stood in the plain route's way, the box every route tried
  // lay in: only a card that comes into it or leaves it can change the route.
  std::optional<ErdRect> searched;
};
using RouteList = std::vector<std::optional<RelationRoute>>;

struct GroupBox {
  ErdRect rect;
  theme::Hsla color;
  std::string name;
};

// The group boxes of a frame: groups without a rectangle are left out.
std::vector<GroupBox> group_boxes(const std::vector<core::ErdGroup>& groups, const ErdGraph& graph,
                                  const std::vector<ErdRect>& rects);

// The cards an export or a copied text covers: none when nothing is focused
// and no card is hidden; else the shown cards, within `depth` of the focused
// table when it is in the graph.
ErdScope export_scope(const ErdGraph& graph, const ShownFlags& shown,
                      const std::optional<std::string>& focused, size_t depth);

enum class HoverKind : uint8_t {
  None,
  Card,
  ColumnRow,
  MoreRow,
  AddColumnRow,
  RelateFromRow,
  Relationship
};

struct CanvasHover {
  HoverKind kind = HoverKind::None;
  size_t index = 0;  // card, or relationship for Relationship
  size_t row = 0;    // position in the card's listed columns
  bool on_card() const { return kind >= HoverKind::Card && kind <= HoverKind::RelateFromRow; }
};

struct RelateDrag {
  enum class Target : uint8_t { None, Card, Column };
  Target target = Target::None;
  size_t target_card = 0;
  size_t target_column = 0;
  ErdPoint start;    // diagram units
  ErdPoint pointer;  // diagram units
  size_t source_card = 0;
};

struct MinimapView {
  QRectF rect;  // screen
  ErdPoint world_origin;
  float scale = 1;
  QPointF offset;  // screen point of world_origin
};

struct CanvasLayers;

// What the canvas paints in one frame.
struct CanvasSnapshot {
  std::optional<size_t> selected_relation;
  std::optional<size_t> editing_note;
  std::optional<RelateDrag> relate;
  CanvasHover hover;
  std::vector<ErdRect> rects;
  std::shared_ptr<const RouteList> routes;  // the tab's routes; routed here when absent
  std::vector<size_t> moving;               // cards a drag is moving
  std::shared_ptr<CanvasLayers> layers;     // what a drag keeps between frames
  std::vector<GroupBox> group_boxes;
  std::vector<core::ErdNote> notes;
  std::optional<MinimapView> minimap;
  std::string mono_font;
  std::shared_ptr<const ErdGraph> graph;
  std::shared_ptr<const std::vector<ErdCard>> layouts;
  std::shared_ptr<const ShownFlags> shown;
  std::unordered_set<size_t> selection;
  std::shared_ptr<const StagedStatus> marks;
  std::shared_ptr<QRectF> canvas_bounds;  // receives this frame's bounds
  std::shared_ptr<double> paint_ms;       // smoothed paint time
  theme::Palette palette;
  ErdPoint pan;
  float zoom = 1;
  std::optional<std::unordered_set<size_t>> focus;
  std::optional<ErdRect> marquee;
  std::optional<QPointF> pointer;  // screen
  bool dragging = false;
  bool designer = false;
};

// Diagram drawing counts the theme as dark when "bg.app" is darker than half.
inline bool palette_is_dark(const theme::Palette& p) {
  return p[theme::PaletteToken::BgApp].l < 0.5f;
}

}  // namespace quarn::erd
