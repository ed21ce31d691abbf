/*
 * Turns the numbers and names a table view holds into the short texts and positions it shows,
 * using free functions that keep no state. The status is built as a list of parts and joined last,
 * so fitting it to a width drops whole parts instead of cutting characters. The paging functions
 * work on zero-based row offsets, while the range text counts from one.
 */
#include "src/table/table_logic.h"

#include "core/text.h"

namespace quarn::table {

SubTab sub_tab_by_name(std::string_view name) {
  if (name == "structure") return SubTab::Structure;
  if (name == "indexes") return SubTab::Indexes;
  if (name == "fks") return SubTab::ForeignKeys;
  if (name == "ddl") return SubTab::Ddl;
  return SubTab::Data;
}

std::vector<std::string> table_status_parts(const std::string& database,
                                            const std::optional<core::session::TableInfo>& info) {
  std::vector<std::string> parts{database};
  if (!info) return parts;
  if (!info->engine.empty()) parts.push_back(info->engine);
  parts.push_back("~" + core::format_count_compact(info->rows) + " " +
                  std::string(core::count_noun(info->rows, "row", "rows")));
  parts.push_back(core::format_size(info->data_length + info->index_length));
  return parts;
}

namespace {

std::string joined_status(std::vector<std::string>::const_iterator from,
                          std::vector<std::string>::const_iterator to) {
  std::string out;
  for (auto it = from; it != to; ++it) out += (out.empty() && it == from ? "" : " · ") + *it;
  return out;
}

}  // namespace

std::string table_status_text(const std::string& database,
                              const std::optional<core::session::TableInfo>& info) {
  const auto parts = table_status_parts(database, info);
  return joined_status(parts.begin(), parts.end());
}

std::string fitted_table_status(const std::vector<std::string>& parts,
                                const std::function<double(const std::string&)>& width,
                                double room) {
  std::string out = joined_status(parts.begin(), parts.end());
  // With fewer than three parts the text is returned unmeasured. For shop, InnoDB, ~12.3K rows and
  // 16.0 KB the tries are the four parts, then the last three, then InnoDB with the row estimate,
  // which is returned without being measured.
  if (parts.size() < 3 || width(out) <= room) return out;
  out = joined_status(parts.begin() + 1, parts.end());
  if (width(out) <= room) return out;
  return joined_status(parts.begin() + 1, parts.end() - 1);
}

std::string page_range_text(uint64_t offset, uint64_t rows_on_page) {
  if (rows_on_page == 0) return "No rows";
  return "Rows " + core::format_thousands(offset + 1) + "\u2013" +
         core::format_thousands(offset + rows_on_page);
}

std::string page_total_text(std::optional<uint64_t> total, bool filtered, uint64_t estimate) {
  if (total) return core::format_thousands(*total);
  if (!filtered) return "~" + core::format_count_compact(estimate);
  return "?";
}

std::optional<uint64_t> last_page_total(std::optional<uint64_t> total, bool filtered,
                                        uint64_t estimate) {
  if (total) return total;
  if (!filtered) return estimate;
  return std::nullopt;
}

uint64_t last_page_offset(uint64_t total, uint64_t page_size) {
  if (page_size == 0) return 0;
  // Stepping back one row keeps a full last page from being skipped: 900 rows at 300 a page give
  // 899 - 299 = 600, and 901 rows give 900. Zero rows stay at 0 instead of wrapping.
  const uint64_t b = total == 0 ? 0 : total - 1;
  return b - b % page_size;
}

uint64_t previous_page_offset(uint64_t offset, uint64_t page_size) {
  // The offsets are unsigned, so subtracting past zero would wrap to a huge number.
  return offset < page_size ? 0 : offset - page_size;
}

std::vector<size_t> key_positions(const std::vector<std::string>& key_columns,
                                  const std::vector<std::string>& result_columns) {
  std::vector<size_t> out;
  bool started = false;
  for (const std::string& key : key_columns) {
    std::optional<size_t> at;
    for (size_t i = 0; i < result_columns.size(); ++i) {
      if (result_columns[i] == key) {
        at = i;
        break;
      }
    }
    if (!at) {
      // A gap ends the list once a key was found; names missing before that are passed over. Keys
      // a, b, c against columns x, b, c give 1, 2, but against c, a they give 1 alone.
      if (started) break;
      continue;
    }
    started = true;
    out.push_back(*at);
  }
  return out;
}

std::pair<std::string, std::string> fk_target(const core::session::ForeignKeyInfo& fk,
                                              const std::string& database) {
  return {fk.ref_schema.empty() ? database : fk.ref_schema, fk.ref_table};
}

uint8_t filter_op_of(std::string_view op_text) {
  // The number is a position in core::sql::kFilterOps, so it must move with that table.
  if (op_text == "<>") return 1;
  if (op_text == "IS NULL") return 15;
  return 0;
}

std::string commit_failed_title(bool transactional) {
  return transactional ? "Commit failed — the transaction was rolled back"
                       : "Commit failed — the statements before it stayed applied";
}

}  // namespace quarn::table
