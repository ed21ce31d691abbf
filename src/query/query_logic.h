// The query tab's decisions that need no widget: which statements a request
// runs, the confirmations it asks for, which results are plans or editable,
// the texts of the footer and the messages, and the editor's line comments.
// The tab calls these; tests check them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/catalog.h"
#include "core/sql/statement_list.h"
#include "src/grid/value_kinds.h"

namespace quarn::query {

// The statements of a run, in one text.
using Batch = core::sql::StatementList;

// Whether a result's grid may be edited, as its check has found so far.
enum class EditState : uint8_t { Unchecked, Checking, Editable, ReadOnly };

// The batch without statements that are empty after trimming white space.
Batch drop_blank_statements(Batch batch);

// A confirmation the tab asks the workspace to show.
struct ConfirmText {
  std::string title;
  std::string body;
  std::string confirm_label;
  bool emphasis = false;
};

// The confirmation that a batch needs before it runs on this connection, or
// none (read-only connections and batches without a warning run at once).
std::optional<ConfirmText> risk_confirmation(const Batch& batch, const core::ConnectionConfig& c);

// A run's note ("warning\n\nstatement") as its "Run Anyway" confirmation, and
// the statements to run when it is confirmed: from the noted statement of
// `last_batch` to its end (all of it when the statement isn't found).
struct NoteConfirm {
  ConfirmText text;
  Batch remaining;
};
NoteConfirm note_confirmation(std::string_view note, const Batch& last_batch);

// The plan's text: the first column of every row, in order, one row a line
// (PostgreSQL and SQL Server give one row per plan line). NULL cells are
// empty lines.
std::string plan_text(const core::Outcome& outcome);
// The lines the plan view shows: split at line feeds (a carriage return
// before one dropped), tabs as four spaces.
std::vector<std::string> plan_lines(std::string_view text);

// The statement text trimmed, with every ';' at its end removed.
std::string bare_statement(std::string_view statement);

// Appends the batch's statements (bare) to the recent list: no blanks, no
// repeats, at most 500, the oldest dropped first.
void record_recent(std::vector<std::string>& recent, const Batch& batch);
// The bare statements of the batch that record_recent can still keep, in
// the same order: the last 2 x kRecentMax distinct ones by first appearance.
// record_recent of them gives what record_recent of the whole batch gives,
// for any recent list, so a long batch is reduced off the UI thread.
Batch recent_candidates(const Batch& batch);
inline constexpr size_t kRecentMax = 500;

// How many table references the top-level FROM clause of a SELECT names
// (joined and comma-separated tables each count); none when the statement
// has no FROM, reads from a derived table or a WITH query.
std::optional<size_t> from_table_count(std::string_view statement);

// Editability of a finished result, decided without the server.
struct EditDecision {
  enum class Kind { NotEditable, ReadOnlyConnection, NeedsKeyCheck };
  Kind kind = Kind::NotEditable;
  std::string note;  // the reason when not editable
  std::string database;
  std::string table;      // its label, as the catalog names it
  core::TableRef source;  // the table the columns read, its parts apart
};
// Tables are told apart by their parts (database, schema, name) and named in
// notes by their labels in `dialect`.
EditDecision decide_editability(const core::Outcome& outcome, bool is_plan, bool has_error,
                                bool read_only, core::Driver dialect = core::Driver::MySQL);

// The result of the key check applied to a result: editable with the key
// column indices, or the reason why not.
struct KeyCheckResult {
  bool editable = false;
  std::string note;  // the table name when editable, else the reason
  std::vector<size_t> key_columns;
};
// `key_names` as the server reported them (an index part on a column
// prefix, "name(10)", stands for the column "name").
KeyCheckResult apply_key_check(const std::string& table,
                               const std::vector<core::session::ColumnInfo>* table_columns,
                               const std::vector<std::string>& key_names,
                               const std::vector<core::ResultColumn>& result_columns);

// How each result column of an editable result is edited: as the table's
// column it reads (by its name in the table, else its label) when the
// catalog has it, else from the result's own type.
std::vector<grid::ColumnEditor> result_column_editors(
    const std::vector<core::session::ColumnInfo>* table_columns,
    const std::vector<core::ResultColumn>& result_columns);

// The grid notice of a result tab's editability.
std::optional<std::string> edit_notice(EditState edit_state, const std::string& note);

// The pill of the results footer; none while unchecked or checking.
std::optional<std::string> edit_pill_text(EditState edit_state, const std::string& note);

// The label of result tab `index` among `count`.
std::string result_tab_label(size_t index, size_t count, bool is_plan);

// A statement on one line: its lines trimmed, blank ones dropped, joined by
// single spaces, cut to 160 characters.
std::string one_line_statement(std::string_view sql);

// The footer's status with a result shown.
struct ResultStatus {
  uint64_t rows = 0;
  bool running = false;  // rows may still arrive
  uint64_t shown_us = 0;
  uint64_t first_row_us = 0;
  uint64_t held_bytes = 0;
  bool capped = false;
  bool stopped = false;
};
std::string result_status_text(const ResultStatus& s);
std::string duration_text(uint64_t us);

// The editor's ToggleComment over the range [from, to) of `text` (the caret
// alone when equal): the new text and caret.
struct EditorEdit {
  std::string text;
  size_t caret = 0;
};
// One line of the block: uncommented (its first "--" and one space after
// it removed) or commented ("-- " before it, blank lines left alone).
std::string toggle_comment_line(std::string_view line, bool uncomment);
EditorEdit toggle_line_comments(std::string_view text, size_t from, size_t to, size_t caret);

// Which statements of a batch "Refresh" starts as a plan without a cap:
// the first statement that doesn't begin with "EXPLAIN " decides.
bool refresh_runs_as_plan(const Batch& batch);

// The pieces of a separated list, each trimmed, empty ones skipped ("a, ,b"
// gives a and b).
std::vector<std::string> text_split(std::string_view text, char separator);

// The first comma-separated piece of a SET cell's input that is not empty
// and not exactly one of the allowed values (pieces are not trimmed).
std::optional<std::string> next_unknown_set_member(std::string_view input,
                                                   const std::vector<std::string>& allowed);

// The editor's share of the split between the editor and the results, kept
// within its bounds.
inline constexpr double kSplitMin = 0.12;
inline constexpr double kSplitMax = 0.85;
double clamp_split(double share);

// Whether a MySQL storage engine rolls back a transaction.
bool engine_has_transactions(std::string_view engine);

// The changes a commit holds, by kind.
struct CommitCounts {
  uint64_t updates = 0;
  uint64_t inserts = 0;
  uint64_t deletes = 0;
};

}  // namespace quarn::query
