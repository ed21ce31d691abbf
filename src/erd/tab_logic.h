// The diagram tab's state and every rule that changes it, apart from the
// widgets: loading, the graph, visibility, find, focus and fit, the card
// measurement and placement, hit testing, the pointer gestures, the keys,
// the context menu and its actions, the note and group editors, and the
// stored diagram. The widget (erd_tab.h) feeds it events and draws it; what
// the state asks of the window goes through `ErdSink`.
#pragma once

#include <QPointF>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/erd/design.h"
#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "core/records/diagram.h"
#include "core/session/catalog.h"
#include "src/erd/frame.h"
#include "src/erd/geometry.h"

namespace quarn::erd {

// The least zoom of gestures and keys; a diagram too large to show whole at
// it may be zoomed out further, to where it shows whole, never below
// kLeastFitZoom.
inline constexpr float kMinZoom = 0.04f;
inline constexpr float kLeastFitZoom = 0.002f;
inline constexpr float kMaxZoom = 2.5f;
inline constexpr double kViewAnimationSeconds = 0.28;

// The colours of the canvas menu's swatches and of new groups.
inline constexpr const char* kGroupPalette[8] = {"#3B82F6", "#8B5CF6", "#EC4899", "#F97316",
                                                 "#EAB308", "#22C55E", "#14B8A6", "#64748B"};

enum class HitKind : uint8_t {
  Nothing = 0,
  Card = 1,
  ColumnRow = 2,
  MoreRow = 3,
  AddColumnRow = 4,
  ColumnHandle = 5,
  Relation = 6,
  GroupLabel = 7,
  Note = 8,
  Minimap = 9
};

struct HitTarget {
  HitKind kind = HitKind::Nothing;
  size_t a = 0;  // card, relation, group or note
  size_t b = 0;  // row
  bool operator==(const HitTarget&) const = default;
};
// Whether two targets differ as the hover sees it (the payload words that
// the kind carries).
bool hover_differs(const HitTarget& x, const HitTarget& y);

struct MinimapTransform {
  ErdRect world;
  float scale = 1;
  QPointF position;
};

struct ViewAnimation {
  std::chrono::steady_clock::time_point start;
  ErdPoint from_pan;
  float from_zoom = 1;
  ErdPoint to_pan;
  float to_zoom = 1;
  double duration = kViewAnimationSeconds;
};

enum class DragKind : uint8_t { Idle, Pan, MoveTables, MoveNote, Marquee, Minimap, Relate };

struct CanvasDrag {
  DragKind kind = DragKind::Idle;
  bool moved = false;
  QPointF start_pointer;
  ErdPoint start_pan;
  ErdPoint start_world;
  std::vector<std::pair<size_t, ErdPoint>> tables;  // MoveTables
  size_t note = 0;                                  // MoveNote
  ErdPoint note_start;
  ErdPoint current;  // Marquee: the moving corner
};

enum class ActionKind : uint8_t {
  FocusTable = 0,
  OpenData = 1,
  OpenStructure = 2,
  SetColour = 3,
  GroupTables = 4,
  RemoveGroup = 5,
  RenameGroup = 6,
  CopyText = 7,
  GoToTable = 8,
  AddNote = 9,
  EditNote = 10,
  DeleteNote = 11,
  ZoomToFit = 12,
  AutoLayout = 13,
  // Designer mode.
  NewTableHere = 14,
  AddColumn = 15,
  RenameColumn = 16,
  ChangeColumnType = 17,
  ToggleNullable = 18,
  SetPrimaryKey = 19,
  DropColumn = 20,
  DropRelationship = 21,
  RenameTable = 22,
  DiscardTableChanges = 23,
};

struct CanvasAction {
  ActionKind kind = ActionKind::ZoomToFit;
  std::string text;                // table name, copied text
  std::string column;              // designer column actions; the constraint of a drop
  std::vector<std::string> names;  // SetColour targets, GroupTables names
  size_t index = 0;                // group or note
  ErdPoint point;                  // AddNote
};

struct CanvasMenuEntry {
  std::string label;  // empty: a separator
  std::optional<std::vector<std::string>> swatches;
  std::optional<CanvasAction> action;
  std::string icon;
  bool danger = false;
};

struct ContextMenu {
  std::vector<CanvasMenuEntry> entries;
  QPointF at;
};

enum class InlineKind : uint8_t { TableName, ColumnName, ColumnType, NoteText, GroupName };

struct InlineTarget {
  InlineKind kind = InlineKind::NoteText;
  std::string table;
  std::string column;
  size_t index = 0;        // note or group
  bool then_type = false;  // a new column's name: its type is asked next
  bool operator==(const InlineTarget&) const = default;
};

// The type editor's suggestions for what is typed: the common types when
// nothing is, else the types whose name starts with it; at most 8, none
// once the text holds "(" or a space.
std::vector<const core::ddl::TypeInfo*> type_suggestions(const core::ddl::DdlDialect& dialect,
                                                         const core::ddl::ServerFlavor& flavor,
                                                         std::string_view typed);
// The text a picked suggestion puts into the type editor: varchar(255),
// decimal(10,2), enum('a','b'), int.
std::string type_suggestion_text(const core::ddl::DdlDialect& dialect, std::string_view name);

// Text styles of the cards: column name, key column name, table name, small.
enum class TextStyle : uint8_t { Column = 0, KeyColumn = 1, TableName = 2, Small = 3 };
using MeasureText = std::function<float(const std::string&, TextStyle)>;

// What the state asks of the window and the widgets.
class ErdSink {
 public:
  virtual ~ErdSink() = default;
  virtual void notify(const std::string& text) = 0;
  virtual void open_table(const std::string& table, bool structure) = 0;
  virtual void inspector_refresh() = 0;
  virtual void copy_text(const std::string& text) = 0;
  // An inline editor opens on `target` with `text` selected.
  virtual void open_editor(const InlineTarget& target, const std::string& text,
                           const std::string& placeholder) = 0;
  virtual void close_editor() = 0;
  virtual void focus_canvas() = 0;
  virtual void focus_find() = 0;
  // Designer mode: a table's definition is to be read for its queued edits;
  // a confirmation to raise; the staged model changed.
  virtual void start_table_load(const std::string& table) { (void)table; }
  virtual void confirm(std::string title, std::string message, std::string ok_label,
                       std::function<void()> on_ok) {
    (void)title, (void)message, (void)ok_label, (void)on_ok;
  }
  virtual void designer_changed() {}
  // An inline edit refused: the editor stays open with the sentence.
  virtual void editor_refused(const std::string& sentence) { notify(sentence); }
};

// What the designer reads of the tab's connection.
struct DesignerConnection {
  core::Driver driver = core::Driver::MySQL;
  std::string server_version;
  bool read_only = false;
  bool safe_mode = false;
  bool production = false;
  uint16_t port = 0;
};

// A key press as the canvas reads it.
struct KeyPress {
  std::string key;  // "f", "+", "escape", "space", "delete" ...
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

// The stored diagram's write: the error text, or none on success.
using SaveDiagram = std::function<std::optional<std::string>(const core::ErdSaved&)>;

struct ErdTabState {
  // Source and loading.
  std::string database;
  core::session::SchemaInfoPtr schema;
  bool loading = true;
  std::optional<std::string> load_error;
  uint64_t load_serial = 0;  // the latest load started

  core::ErdSaved saved;

  std::shared_ptr<const ErdGraph> graph = std::make_shared<ErdGraph>();
  std::shared_ptr<const StagedStatus> staged_status = std::make_shared<StagedStatus>();
  std::shared_ptr<const std::vector<ErdCard>> cards = std::make_shared<std::vector<ErdCard>>();
  std::vector<ErdRect> card_rects;
  std::shared_ptr<const ShownFlags> visible = std::make_shared<ShownFlags>();
  std::map<std::string, std::pair<uint64_t, bool>> table_info;  // rows, is view
  std::set<std::string> expanded;
  bool layout_pending = true;
  bool relayout_requested = false;

  uint8_t detail = 0;  // 0 all, 1 keys, 2 names
  std::string filter_text;
  std::string find_text;
  std::vector<size_t> search_hits;
  size_t search_hit_index = 0;
  std::optional<std::string> focus;
  uint8_t hop_depth = 1;
  std::map<std::string, ErdPoint> focus_positions;
  std::vector<std::string> selection;
  std::optional<size_t> selected_relation;

  float zoom = 1;
  ErdPoint pan;
  std::optional<ViewAnimation> view_animation;
  QRectF canvas;  // the canvas rectangle; width 0 before the first resize
  bool pending_fit = true;
  std::optional<std::string> pending_reveal;
  std::optional<std::string> pending_export;
  bool space_pan = false;

  HitTarget hover;
  std::optional<QPointF> pointer;
  CanvasDrag drag;
  std::optional<ContextMenu> context_menu;
  std::optional<InlineTarget> inline_input;

  double measure_ms = 0;
  double layout_ms = 0;
  bool dev_timing_printed = false;
  bool dev_lines = false;  // QUARN_DEV_ERD

  // Designer mode: the staged model, present exactly while it is on; the
  // review (plan and checks) computed whenever the model changes.
  std::optional<core::erd::ErdDesign> design;
  DesignerConnection connection;
  core::erd::SchemaNameIndex schema_names;
  std::vector<core::erd::PlannedStatement> review_plan;
  std::vector<core::erd::ReviewCheck> review_checks;
  // A relationship the development hook asks for: from card and column, to
  // card and optional column; the next render opens its popover.
  struct RelationshipRequest {
    size_t from_table = 0, from_column = 0, to_table = 0;
    std::optional<size_t> to_column;
  };
  std::optional<RelationshipRequest> pending_relationship;
  std::optional<RelateDrag> relate;

  ErdSink* sink = nullptr;
  SaveDiagram save;
  bool save_failing = false;  // the last write failed and was reported

  // Relationship routes of the current cards, rebuilt when they change; a
  // card drag re-routes only the relationships of the moved cards.
  mutable std::shared_ptr<RouteList> routes = std::make_shared<RouteList>();
  mutable std::vector<std::vector<size_t>> card_relations;  // per card, its relationships
  mutable bool routes_dirty = true;
  // Lines a dragged card may have changed, routed again when the drag ends.
  mutable std::vector<uint8_t> deferred_routes;
  // What the routes of a large diagram are worked out from, away from the
  // UI thread; what it gives back is taken only while the diagram is still
  // the same.
  struct RouteRequest {
    std::shared_ptr<const ErdGraph> graph;
    std::shared_ptr<const std::vector<ErdCard>> cards;
    std::vector<ErdRect> rects;
    std::shared_ptr<const ShownFlags> visible;
  };
  // Starts the routing of a request elsewhere; the answer comes back by
  // routes_arrived. Unset, every diagram is routed on the spot.
  std::function<void(const RouteRequest&)> route_elsewhere;
  // From this many relationships the routing is done elsewhere; until it
  // comes back the lines are drawn on their plain routes.
  size_t route_elsewhere_from = 300;
  mutable std::optional<RouteRequest> route_in_flight;
  mutable std::optional<RouteRequest> routed_for;  // what the routes that came back are of
  mutable std::shared_ptr<RouteList> plain_routes;
  mutable std::vector<ErdRect> plain_routes_rects;

  // --- loading and graph ---
  // A new load's number; only the latest started is applied.
  uint64_t begin_load();
  // Applies a finished load unless a later one was started; false when dropped.
  // `schema` null: the load failed with `error`.
  bool load_finished(uint64_t serial, core::session::SchemaInfoPtr schema, const std::string& error,
                     double elapsed_ms);
  void rebuild_graph();
  void save_on_change();

  // --- visibility, find, focus, fit ---
  void recompute_visibility();
  void restore_saved_positions();
  void recompute_visible_tables();
  void focus_table(std::optional<std::string> name);
  void reveal_table(const std::string& name, bool animate);
  std::optional<ErdRect> visible_cards_rect() const;
  void fit_to_view();
  void set_filter(const std::string& text);
  void set_find(const std::string& text);
  // True when a hit was revealed (the find input is then emptied).
  bool find_enter();
  void search_hit_click(const std::string& name);
  bool is_visible(size_t i) const { return card_shown(*visible, i); }
  std::optional<std::unordered_set<size_t>> neighbourhood() const;

  // --- measurement and placement ---
  void measure_and_place(const MeasureText& measure);

  // --- geometry ---
  HitTarget hit_test(double x, double y) const;
  // The tooltip of the column row under (x, y): its name and whole type,
  // "name: type" with ", nullable"; empty elsewhere.
  std::string column_tip(double x, double y) const;
  bool is_view_card(size_t k) const { return cards && k < cards->size() && (*cards)[k].is_view; }
  std::optional<MinimapTransform> minimap_transform() const;
  bool pan_to_minimap(QPointF p);
  void zoom_by(float factor, std::optional<QPointF> anchor = std::nullopt);
  // kMinZoom, or less where the visible cards show whole only below it.
  float least_zoom() const;
  ErdPoint to_world(QPointF p) const;
  const std::vector<std::optional<RelationRoute>>& current_routes() const;
  std::shared_ptr<const RouteList> shared_routes() const;
  // Re-routes the relationships of `moved` (cards with their rectangles
  // before the move) after those cards moved, and the lines they may have
  // changed.
  void reroute_cards(const std::vector<std::pair<size_t, ErdRect>>& moved);
  // Routes the lines a drag left for its end, once it has ended.
  void settle_deferred_routes() const;
  // Takes the routes worked out for `request` when the diagram is still
  // as it was then; true when taken.
  bool routes_arrived(const RouteRequest& request, RouteList routed);

  // --- frame work ---
  // Pending reveal and fit, then one animation step; true while the
  // animation needs another frame.
  bool frame_step(std::chrono::steady_clock::time_point now);

  // --- input ---
  void mouse_down(QPointF p, bool middle, int clicks, bool shift);
  void drag_move(QPointF p);
  void release();
  // True when the canvas should be drawn again.
  bool hover_move(QPointF p);
  void hover_end();
  void wheel(double dx, double dy, bool pixels, QPointF p, bool ctrl);
  void pinch(double delta, QPointF p);
  void key_down(const KeyPress& key, bool canvas_has_focus);
  void key_up(const std::string& key);

  // --- menu and actions ---
  void open_context_menu(QPointF p);
  void apply_action(const CanvasAction& action, const std::optional<std::string>& colour);

  // --- inline editing ---
  void new_inline_input(const InlineTarget& target);
  void commit_inline_edit(const std::string& text);
  void discard_inline_edit();

  // --- designer ---
  // Recomputes the review of the staged model.
  void refresh_review();
  // Prunes tables whose edits cancel out, rebuilds the graph, reports.
  void refresh_staged();
  void stage_edit(const std::string& table, core::erd::TableEdit edit);
  void stage_new_table(float x, float y);
  void stage_new_column(const std::string& table);
  void stage_relationship_drop(const std::string& table, const std::string& constraint);
  void stage_drop_columns(const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::string& table, const std::string& column);
  void discard_staged_changes();
  void open_relationship_popover(size_t from_table, size_t from_column, size_t to_table,
                                 std::optional<size_t> to_column);
  // "Add relationship" with the name the popover's input holds.
  void add_staged_relationship(const std::string& typed_name);
  size_t staged_statement_count() const { return review_plan.size(); }
  bool review_has_errors() const;
  bool apply_enabled() const;

  // --- export and status ---
  ErdScope export_scope() const;
  std::string status_text(double paint_ms) const;
};

// The canvas snapshot of the state's current frame: everything but the
// palette, the fonts and the cells the paint writes back.
std::shared_ptr<CanvasSnapshot> make_canvas_snapshot(const ErdTabState& s);

// A diagram stored while labels were written bare knows a table whose label
// now quotes a part ("Orders", "my.t" of public."my.t") by its parts joined
// unquoted: its position, colour and groups move to the table's label. A
// stored name that is itself one of `labels` stays that table's.
void adopt_stored_labels(core::ErdSaved& saved, core::Driver driver,
                         const std::vector<std::string>& labels);

// The stored name of a detail level: "all", "keys", "names".
const char* detail_name(uint8_t detail);
// The card's default colour from its name's prefix.
theme::Hsla default_card_color(std::string_view table);
// The find scores of the graph's tables for a lower-cased query, best first,
// at most 8.
std::vector<size_t> find_hits(const ErdGraph& graph, const std::string& query);
// A file name that is safe on every file system: separators, control
// characters and < > : " | ? * become "_"; empty or all dots gives "diagram".
std::string safe_file_stem(std::string_view name);

}  // namespace quarn::erd
