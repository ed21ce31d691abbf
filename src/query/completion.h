// The query tab's completion: the provider that turns the editor text, the
// caret and the session's cached catalog into editor items, and the popup
// list that shows them under the caret.
#pragma once

#include <QListWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/complete/schema.h"
#include "core/session/session.h"

namespace quarn::query {

struct DatabaseCell;

// One completion item as the editor takes it; `kind` is a completion-item
// kind number of the Language Server Protocol.
struct CompletionItem {
  std::string label;
  int kind = 0;
  std::optional<std::string> detail;
  std::string sort_text;
  std::string filter_text;
  size_t edit_start = 0;  // byte offsets of the replaced range
  size_t edit_end = 0;
  std::string new_text;

  bool operator==(const CompletionItem&) const = default;
};

class SqlCompletion {
 public:
  static constexpr size_t kMaxItems = 80;

  SqlCompletion(core::session::SessionCorePtr session, std::shared_ptr<DatabaseCell> database,
                std::shared_ptr<std::vector<std::string>> database_names);

  // The items at `caret` (a byte offset of `text`), answered from the cache
  // only: it never waits for the server.
  std::vector<CompletionItem> completions(std::string_view text, size_t caret);

 private:
  core::session::SessionCorePtr session_;
  std::shared_ptr<DatabaseCell> database_;
  std::shared_ptr<std::vector<std::string>> database_names_;
  // The converted model of the last catalog snapshot seen, kept until the
  // cache holds another one.
  core::session::SchemaInfoPtr snapshot_;
  core::complete::SchemaModelPtr model_;
};

// Whether typing the character that ends at `caret` opens completion.
bool is_completion_trigger(std::string_view text, size_t caret);

// The editor kind of a candidate kind index.
int completion_item_kind(uint8_t candidate_kind);

// What a popup row calls an editor kind: "join", "column", "table", "view",
// "materialized view", "foreign table", "sequence", "qualifier", "database",
// "function", "keyword" or "value"; "" for others.
const char* completion_kind_name(int kind);

// The frameless list under the caret; the editor keeps the focus and sends
// it Up, Down, Tab, Enter and Escape.
class CompletionPopup : public QListWidget {
  Q_OBJECT
 public:
  explicit CompletionPopup(QWidget* parent);
  void show_items(const std::vector<CompletionItem>& items, QPoint at);
  const std::vector<CompletionItem>& items() const { return items_; }
  // The selected item, if any.
  const CompletionItem* current() const;
  void move_selection(int by);

 private:
  std::vector<CompletionItem> items_;
};

}  // namespace quarn::query
