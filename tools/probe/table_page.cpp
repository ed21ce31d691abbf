// table-page: the table tab's page query as the tab builds it, run on a
// pooled connection, with the exact count of its filter when asked.
#include <chrono>
#include <string>
#include <thread>

#include "core/page.h"
#include "core/sql/filter.h"
#include "core/sql/quote.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

// Finds the operator whose label is exactly the given word; nothing when none has it, which the
// caller reports with the word itself.
std::optional<core::sql::FilterOp> op_named(const std::string& label) {
  for (const auto op : core::sql::kFilterOps) {
    if (core::sql::filter_op_label(op) == label) return op;
  }
  return std::nullopt;
}

}  // namespace

// table-page URL DATABASE TABLE [--filter COLUMN OP VALUE]... [--where TEXT]
//   [--sort COLUMN asc|desc]... [--limit N] [--offset N] [--count]
int cmd_table_page(const Args& a) {
  const char* usage =
      "usage: table-page URL DATABASE TABLE [--filter COLUMN OP VALUE]... [--where TEXT] "
      "[--sort COLUMN asc|desc]... [--limit N] [--offset N] [--count]";
  if (a.size() < 3) return emit_error(usage);
  core::TablePageSpec page;
  // The page size when no --limit is given.
  page.limit = 300;
  bool count = false;
  for (size_t i = 3; i < a.size(); ++i) {
    const std::string& w = a[i];
    // Each option tests that all its values are there; if not, it falls through to the usage
    // error. In "URL DB T --filter id = 5" i is 3 and the last value is word 6 of 7, so it fits,
    // and i moves on to 6.
    if (w == "--filter" && i + 3 < a.size()) {
      const auto op = op_named(a[i + 2]);
      if (!op) return emit_error("unknown operator " + a[i + 2]);
      page.filters.push_back({true, a[i + 1], *op, a[i + 3]});
      i += 3;
    } else if (w == "--where" && i + 1 < a.size()) {
      page.where_text = a[++i];
    } else if (w == "--sort" && i + 2 < a.size()) {
      // Only the exact word "desc" sorts downwards; anything else in its place sorts upwards.
      page.sort.push_back({a[i + 1], a[i + 2] != "desc"});
      i += 2;
    } else if ((w == "--limit" || w == "--offset") && i + 1 < a.size()) {
      const auto n = parse_count(a[++i]);
      if (!n) return emit_error(usage);
      (w == "--limit" ? page.limit : page.offset) = *n;
    } else if (w == "--count") {
      count = true;
    } else {
      return emit_error(usage);
    }
  }
  // Reached only when all options have been read, so a mistake in them costs no connection.
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  // Nothing when the page has no filter; then "where" is printed as null and the exact count below
  // runs unfiltered.
  const auto where = core::table_filter_sql(page, c->driver());
  // TABLE is a label as the sidebar shows it.
  const core::TableRef table = core::sql::table_ref_of_label(c->driver(), a[1], a[2]);
  nlohmann::ordered_json out;
  // The text is made for the output only. The load below gets the same table and page, not this
  // string.
  out["sql"] = core::table_page_sql(page, c->driver(), table);
  out["where"] = where ? nlohmann::ordered_json(*where) : nlohmann::ordered_json();
  // The load works in the background and is polled until done; its outcomes are read only after
  // that.
  auto run = core::session::spawn_table_page_load(c, table, page);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (const auto e = core::first_outcome_error(*run)) {
    // Each way out after probe_core succeeded closes the session core, the error returns included.
    core::session::close_session(*c);
    return emit_error(*e);
  }
  const auto o = core::last_outcome(*run);
  out["rows"] = o ? core::outcome_row_count(*o) : 0;
  if (count) {
    // A view into where, which must therefore outlive the counting call.
    std::optional<std::string_view> filter;
    if (where) filter = *where;
    auto n = core::session::count_rows_exact(*c, table, filter);
    if (!n) {
      core::session::close_session(*c);
      return emit_db_error(n.error());
    }
    out["count"] = *n;
  }
  core::session::close_session(*c);
  emit_ddl(out);
  return 0;
}

}  // namespace quarn::probe
