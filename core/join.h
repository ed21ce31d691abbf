// Joins: the SQL of a join of up to four tables with its notes and the
// match-count query, the captions of the join kinds, the suggestions of how a
// table joins another one and the aliases of joined tables, and the model of
// the join builder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/complete/schema.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/text.h"

namespace quarn::core {

// ---------------------------------------------------------------------------
// Join SQL.

// The codes are fixed.
enum class JoinKind : uint8_t {
  Inner = 0,
  Left = 1,
  Right = 2,
  FullOuter = 3,
  LeftAnti = 4,   // LEFT JOIN, keeping the rows whose right key is NULL
  RightAnti = 5,  // RIGHT JOIN, keeping the rows whose left key is NULL
  FullAnti = 6,   // FULL OUTER JOIN, keeping the rows with either key NULL
  Cross = 7,
};

struct JoinCondition {
  std::string left_column;   // of the earlier table at left_table
  std::string right_column;  // of the joined table
  size_t left_table = 0;     // position; used only when below the join's own position

  bool operator==(const JoinCondition&) const = default;
};

struct JoinTable {
  std::string table;  // like the base table
  std::string alias;
  std::vector<JoinCondition> conditions;
  JoinKind kind = JoinKind::Inner;

  bool operator==(const JoinTable&) const = default;
};

// Every column of the table at position `table`, or the one named `column`.
struct ColumnPick {
  size_t table = 0;
  std::optional<std::string> column;

  bool operator==(const ColumnPick&) const = default;
};

// Positions: 0 the base table, k the k-th entry of joins.
struct JoinSpec {
  std::optional<uint64_t> limit;
  std::string base_table;  // SQL Server, PostgreSQL: may be "schema.table"
  std::string base_alias;
  std::vector<JoinTable> joins;
  std::vector<ColumnPick> columns;  // empty: every table's columns, less what anti joins empty

  bool operator==(const JoinSpec&) const = default;
};

struct JoinQuery {
  std::string sql;  // always ends in ";"
  std::vector<std::string> notes;

  bool operator==(const JoinQuery&) const = default;
};

// (column of the first table, column of the second).
using ColumnPair = std::pair<std::string, std::string>;

// The 42 words of joins, or a single word of an entry of the dialect's
// keywords; ASCII case ignored.
bool is_join_reserved_word(Driver dialect, std::string_view word);

// The name bare when it is a plain identifier that needs no quotes (ASCII
// letters, digits, "_", no leading digit, on PostgreSQL no capitals, not
// reserved), else quoted for the dialect.
std::string quote_join_ident(Driver dialect, std::string_view name);

// MySQL: one identifier. SQL Server, PostgreSQL: "schema.rest" part by part.
std::string quote_join_table(Driver dialect, std::string_view name);

JoinQuery build_join_query(const JoinSpec& plan, Driver dialect);

// One SELECT of the plan with the join kinds of `kinds` (one per join).
std::string join_select_sql(const JoinSpec& plan, Driver dialect, std::span<const JoinKind> kinds,
                            std::string_view top, std::string_view select_list);

// "b.second = a.first AND ..."; empty for no pairs. Aliases are written as
// given.
std::string join_pairs_condition(Driver dialect, std::string_view first_alias,
                                 std::string_view second_alias, std::span<const ColumnPair> pairs);

// One row of a_only, matched and b_only for tables A and B joined on the
// pairs (column of A, column of B). No ";", no limit.
std::string join_match_counts_sql(Driver dialect, std::string_view table_a,
                                  std::string_view table_b, std::span<const ColumnPair> pairs);

// ---------------------------------------------------------------------------
// Join kind texts.

std::string join_kind_summary(JoinKind kind, std::string_view table_a, std::string_view table_b);
std::string join_kind_description(JoinKind kind, std::string_view table_a,
                                  std::string_view table_b);
// "OrderItems" and "sales.order_items" give "order items"; "rows" for nothing.
std::string humanize_table_name(std::string_view name);
// "order items" gives "order item".
std::string singular_table_phrase(std::string_view name);
std::string singular_word(std::string_view word);
std::string capitalize_first(std::string_view text);

// ---------------------------------------------------------------------------
// Join suggestions and aliases.

// Where a suggestion comes from; the codes are fixed.
enum class SuggestionSource : uint8_t {
  OwnForeignKey = 0,    // a foreign key of the table that references the other table
  OtherForeignKey = 1,  // a foreign key of the other table that references the table
  NameMatch = 2,        // inferred from table and column names
};

struct JoinSuggestion {
  std::string table;        // the table asked about
  std::string other_table;  // the table it joins to
  // (column of the table, column of the other table)
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string fk_name;  // empty unless the suggestion comes from a foreign key
  SuggestionSource source = SuggestionSource::NameMatch;

  bool operator==(const JoinSuggestion&) const = default;
};

// Declared foreign keys both ways, then pairs guessed from the names of
// columns and tables.
std::vector<JoinSuggestion> join_suggestions(const complete::SchemaModel& model,
                                             std::string_view table);

// Same-named columns of A and B (ASCII case ignored; the first partner),
// never "id", and a name without an id stem only when both carry a key.
std::vector<ColumnPair> same_name_column_pairs(const complete::SchemaModel& model,
                                               std::string_view table_a, std::string_view table_b);

// The initials of the name's words ("order_items" gives "oi"; "t" for none),
// numbered from 2 while in use (ASCII case ignored) or reserved.
std::string unique_join_alias(Driver dialect, std::string_view table,
                              std::span<const std::string> in_use);

// The base alias, then each join's alias.
std::vector<std::string> join_alias_list(const JoinSpec& plan);

// Appends a join to `table` with a fresh alias and, with a model, the first
// condition that a suggestion or a same-named column gives.
void add_join_table(JoinSpec& plan, const complete::SchemaModel* model, std::string_view table,
                    JoinKind kind, Driver dialect);

// The lower-cased words of the part after the last "."; a capital after a
// small letter or digit starts a word.
std::vector<std::string> name_words(std::string_view name);

// The stem of a column name that looks like a reference ("customer_id" and
// "CustomerID" give "customer"): ASCII lower-cased, a final "id" and the
// underscores before it removed, at least two bytes left. "id", "uid" and
// "_id" have none.
std::optional<std::string> fk_column_stem(std::string_view column);

// The table's only "PRI" column, else its column called "id" (ASCII case
// ignored), else none.
std::optional<std::string> single_key_column(const complete::SchemaModel& model,
                                             std::string_view table);

// The singular of the words joined with "_" and joined with nothing.
std::pair<std::string, std::string> table_name_forms(std::string_view name);

// True when a suggestion to `table` (exact) already pairs `first` with
// `second` (ASCII case ignored); an empty `second` matches on `first` alone.
bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second);

// Where a join comes from: "FK a, b → other", "FK other.x → table" or
// "name match a, b".
std::string find_join_column_match(const JoinSuggestion& suggestion);

// The next pair of same-name join columns of two tables, walking `a` (moved
// on past the column it yields). Columns are anything with `name` and `key`
// (the catalog's key marker, empty outside keys). "id" never pairs; a name
// without an id stem pairs only when both columns carry a key marker.
template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b);

// ---------------------------------------------------------------------------
// The join builder's model. The view owns it on the UI thread, starts the
// catalog read and the count tasks, and hands the SQL to its query tab.

enum class ColumnMode : uint8_t { All, Choose };

struct MatchCountState {
  enum class Status : uint8_t { Counting, Counted, Failed };
  Status status = Status::Counting;
  uint64_t a_only = 0;
  uint64_t matched = 0;
  uint64_t b_only = 0;
  std::string message;  // Failed

  bool operator==(const MatchCountState&) const = default;
};

// What the development hooks ask of a builder before its catalog arrives.
struct JoinAutomation {
  std::optional<std::string> table;
  std::optional<JoinKind> kind;
  bool pick_columns = false;
  bool count = false;
  std::optional<uint8_t> insert_mode;  // 0 insert, 1 insert and run
};

struct JoinBuilderModel {
  JoinSpec plan;
  std::vector<std::pair<size_t, std::string>> picked_columns;  // (position, column)
  ColumnMode column_mode = ColumnMode::All;
  complete::SchemaModelPtr schema;
  std::optional<std::string> load_error;
  size_t selected_join = 0;
  Driver dialect = Driver::MySQL;
  std::map<std::string, MatchCountState> match_counts;  // by count query text
  std::optional<JoinAutomation> pending;
};

// What the builder's catalog read delivers on success.
struct JoinCatalog {
  complete::SchemaModelPtr schema;
  std::optional<std::string> first_table;  // wished by the place that opened the builder
  std::optional<std::string> second_table;
};

// What the view does after join_builder_loaded carried out an automation
// request: start the count of the selected join, hand the SQL over.
struct JoinBuilderFollowUp {
  bool count = false;
  std::optional<uint8_t> emit_mode;

  bool operator==(const JoinBuilderFollowUp&) const = default;
};

struct TableChoice {
  std::string label;
  std::string value;  // what is added when chosen
  std::string detail;
  bool suggested = false;

  bool operator==(const TableChoice&) const = default;
};

struct SelectedJoinPairs {
  std::string left_table;
  std::string right_table;
  std::vector<ColumnPair> pairs;

  bool operator==(const SelectedJoinPairs&) const = default;
};

JoinBuilderFollowUp join_builder_loaded(JoinBuilderModel& model,
                                        Expected<JoinCatalog, std::string> read);

// The column names of the table at the position, in catalog order; empty
// without a schema, for an unknown table or a position past the joins.
std::vector<std::string> join_table_columns(const JoinBuilderModel& model, size_t position);

// The pairs of the selected join against its first condition's table.
std::optional<SelectedJoinPairs> selected_join_pairs(const JoinBuilderModel& model);

// The match-count query of the selected join, when every condition of it
// compares with one table and it is no CROSS join.
std::optional<std::string> selected_join_count_sql(const JoinBuilderModel& model);

// Tables linked to the first n tables (last first), then every other table.
std::vector<TableChoice> next_table_choices(const JoinBuilderModel& model, size_t n);

// Joins the named table, or one the builder picks; at most three joins.
void join_builder_add_table(JoinBuilderModel& model, std::optional<std::string> table);

void set_join_kind(JoinBuilderModel& model, size_t index, JoinKind kind);

void store_match_count(JoinBuilderModel& model, std::string query, MatchCountState state);

// The builder's query: empty without a base table.
JoinQuery join_builder_spec(const JoinBuilderModel& model);

// The SQL the builder hands to its query tab, or none without a base table.
std::optional<std::string> join_builder_emit_sql(const JoinBuilderModel& model);

// ---------------------------------------------------------------------------
// The builder's edit operations. Indexes are those the control was drawn
// with; one that no longer exists changes nothing.

// Removes join i; pairs on its position go, later positions move down, and
// so do the picked columns; the selection stays within the joins.
void join_builder_remove_table(JoinBuilderModel& model, size_t i);
void join_builder_remove_pair(JoinBuilderModel& model, size_t i, size_t j);
// Appends the first columns of the last pair's table (else the table before)
// and of the join itself; selects the join.
void join_builder_add_pair(JoinBuilderModel& model, size_t i);
// `value` is "position:column".
void join_builder_pick_left_column(JoinBuilderModel& model, size_t i, size_t j,
                                   std::string_view value);
void join_builder_pick_right_column(JoinBuilderModel& model, size_t i, size_t j,
                                    std::string_view value);
void join_builder_pick_join_table(JoinBuilderModel& model, size_t i, std::string_view table);
void join_builder_pick_base_table(JoinBuilderModel& model, std::string_view table);
void join_builder_toggle_column(JoinBuilderModel& model, size_t position, std::string_view column);
// Fresh pairs and alias for join i after its table changed; later pairs on
// columns the new table lacks go, and its picked columns.
void rederive_join(JoinBuilderModel& model, size_t i);

// The limit as typed: "," and "_" dropped, a whole number above 0, else none.
std::optional<uint64_t> parse_join_limit(std::string_view text);
// An optional "+" and digits only, within 64 bits.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// One count cell: none for NULL or anything but a whole number.
std::optional<uint64_t> count_cell_u64(const std::optional<std::string>& cell);
// The three counts of a finished count run's outcome; Failed with "The count
// returned no numbers" when it has fewer than three columns or a cell is no
// number.
struct Outcome;
MatchCountState match_count_from_outcome(const Outcome& outcome);

inline constexpr std::string_view kCountStopped = "Counting took longer than 8 s and was stopped";
inline constexpr std::string_view kCountNoNumbers = "The count returned no numbers";

// The letters of the table positions: "A" for the base table.
std::string join_slot_letter(size_t position);
// The alias of a position: the base alias, then each join's.
std::string join_alias_at(const JoinSpec& plan, size_t position);
// The short names of the menus, tiles and pills.
std::string_view join_kind_name(JoinKind kind);
std::string_view join_kind_short_label(JoinKind kind);
std::string_view join_kind_caption(JoinKind kind);
std::string_view join_kind_keyword(JoinKind kind);
// "12 orders without a match · 348 matched pairs · 1 customers without a match".
std::string join_counts_sentence(const MatchCountState& counts, std::string_view left_short,
                                 std::string_view right_short);
// The part after the last ".".
std::string_view join_short_name(std::string_view name);

// ---------------------------------------------------------------------------
// Pick lists.

// The positions of `labels` that match the query (trimmed, ASCII
// lower-cased), ranked by score when the query is not empty (stable).
std::vector<size_t> pick_list_order(std::span<const std::string> labels, std::string_view query);

// ---------------------------------------------------------------------------
// The join-kind diagram's geometry (32-bit floats, y downwards).

struct DiagramPoint {
  float x = 0;
  float y = 0;
};

struct DiagramLabel {
  float left = 0;  // x - w/2
  float top = 0;   // y - 0.75 size
  float width = 0;
  float size = 0;
  bool kept = false;  // "text" rather than "text.muted"
};

struct JoinDiagramGeometry {
  float r = 0, d = 0, t = 0;
  DiagramPoint a, b;  // centres
  float alpha = 0;
  float font = 10;
  // Left name, right name, then with counts a_only, matched, b_only.
  std::vector<DiagramLabel> labels;
};

JoinDiagramGeometry join_diagram_geometry(JoinKind kind, float width, float height, bool named,
                                          bool counts);

enum class DiagramRegion : uint8_t { LeftOnly, Both, RightOnly };
// The region as one closed polygon of both its arcs.
std::vector<DiagramPoint> join_region_polygon(const JoinDiagramGeometry& g, DiagramRegion region);
// 97 points around a centre.
std::vector<DiagramPoint> diagram_circle(DiagramPoint centre, float radius);
// Whether the kind keeps the region.
bool join_kind_keeps(JoinKind kind, DiagramRegion region);

// ---------------------------------------------------------------------------
// The hand-over between the builder and a query editor.

// The first token equal to the four-letter keyword (ASCII case ignored) with
// a token after it: that token without its quoting; none for a subquery.
std::optional<std::string> table_after_keyword(std::span<const std::string> tokens,
                                               std::string_view keyword);

struct JoinSeedTables {
  std::optional<std::string> base;
  std::optional<std::string> joined;
  bool operator==(const JoinSeedTables&) const = default;
};
// The tables after FROM and JOIN of the statement at the caret.
JoinSeedTables join_seeds_at_caret(std::string_view text, size_t caret, Driver dialect);

struct SqlBlockInsertion {
  size_t at = 0;      // byte offset of the insertion point
  std::string block;  // inserted there
  std::string sql;    // the statement alone, for a run
  bool operator==(const SqlBlockInsertion&) const = default;
};
// The statement as a block of its own at the caret, or at the end of its
// line when text follows the caret there.
SqlBlockInsertion sql_block_insertion(std::string_view text, size_t caret, std::string_view sql);

// ---------------------------------------------------------------------------

namespace join_detail {
bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key);
}

template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b) {
  while (!a.empty()) {
    const Column& ca = a.front();
    a = a.subspan(1);
    for (const Column& cb : b) {
      if (!ascii_eq_ignore_case(ca.name, cb.name)) continue;
      if (join_detail::columns_pair(ca.name, ca.key, cb.key)) {
        return std::pair<std::string_view, std::string_view>(ca.name, cb.name);
      }
      break;  // only the first partner of the name counts
    }
  }
  return std::nullopt;
}

}  // namespace quarn::core
