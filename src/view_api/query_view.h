// What the window asks of a query tab beyond what it asks of any tab: the
// text, caret, title and database a new or restored tab starts from, and the
// runs the window starts in it.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "src/view_api/tab_view.h"

namespace quarn::view_api {

class QueryTabView : public TabView {
 public:
  virtual void set_title(QString title) = 0;
  // The caret as a byte offset of the editor's UTF-8 text.
  virtual void set_cursor_bytes(size_t offset) = 0;
  // The title of the saved query the tab has open.
  virtual void apply_saved_title(const std::string& name) = 0;
  // Brings the tab to `database` once its session is open.
  virtual void apply_tab_database(const std::string& database) = 0;
  // Results as text tables instead of grids.
  virtual void set_text_mode(bool on) = 0;
  virtual void run_all() = 0;
  // Puts a statement into the editor as a block of its own at the caret, and
  // runs it when asked.
  virtual void insert_sql_block(const std::string& sql, bool run) = 0;
  // The row cap every run adds (0: none) and the rows fetched at most.
  virtual void set_run_limits(uint64_t row_cap, std::optional<uint64_t> fetch_limit) = 0;
};

}  // namespace quarn::view_api
