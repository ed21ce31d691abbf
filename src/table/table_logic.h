// The table tab's pure rules: its status and paging texts, where the last
// page starts, which result columns are the key, where a foreign key leads
// and which view a development name selects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/connection.h"
#include "core/session/catalog.h"

namespace quarn::table {

// The five views, in the order of the switch.
enum class SubTab : uint8_t { Data = 0, Structure = 1, Indexes = 2, ForeignKeys = 3, Ddl = 4 };

inline constexpr uint64_t kPageSizes[] = {100, 300, 1000, 5000};

// "structure", "indexes", "fks", "ddl"; anything else is Data.
SubTab sub_tab_by_name(std::string_view name);

// The toolbar's status: "shop · InnoDB · ~12.3K rows · 16.0 KB", or the
// database alone without a catalog entry.
std::string table_status_text(const std::string& database,
                              const std::optional<core::session::TableInfo>& info);
// The same text in its parts, " · " between them.
std::vector<std::string> table_status_parts(const std::string& database,
                                            const std::optional<core::session::TableInfo>& info);
// The status for a row `room` wide, `width` measuring a text: whole when it
// fits, else without the database (the tab and the status bar name it),
// then without the size as well, so that the engine and the row estimate
// stay readable; the last of these when none fits.
std::string fitted_table_status(const std::vector<std::string>& parts,
                                const std::function<double(const std::string&)>& width,
                                double room);

// "Rows 1–300", or "No rows".
std::string page_range_text(uint64_t offset, uint64_t rows_on_page);
// The exact count, else "~" and the estimate while no filter applies, else "?".
std::string page_total_text(std::optional<uint64_t> total, bool filtered, uint64_t estimate);
// The total the Last button goes by: the count, else the estimate while no
// filter applies.
std::optional<uint64_t> last_page_total(std::optional<uint64_t> total, bool filtered,
                                        uint64_t estimate);
// The offset of the page that holds the last of `total` rows.
uint64_t last_page_offset(uint64_t total, uint64_t page_size);
uint64_t previous_page_offset(uint64_t offset, uint64_t page_size);

// The result positions of the key columns: from the first key name present
// in the result up to the next one that is not.
std::vector<size_t> key_positions(const std::vector<std::string>& key_columns,
                                  const std::vector<std::string>& result_columns);

// The database and table a foreign key refers to: its referenced schema (the
// tab's database when empty) and its referenced table's label.
std::pair<std::string, std::string> fk_target(const core::session::ForeignKeyInfo& fk,
                                              const std::string& database);

// The operator a grid's "filter by this value" names: "<>" 1, "IS NULL" 15,
// else 0.
uint8_t filter_op_of(std::string_view op_text);

// The title of a failed commit: whether the server undid what ran.
std::string commit_failed_title(bool transactional);

}  // namespace quarn::table
