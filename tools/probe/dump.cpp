// dump: a database, or chosen tables, written as one SQL file by the dump
// writer, with its options; --stop-after-ms asks it to stop part way.
#include "core/dump/dump.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "core/session/session.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

constexpr const char* kUsage =
    "usage: dump URL DATABASE FILE [--tables NAME,...] [--no-structure] [--no-data] "
    "[--no-drop] [--rows-per-insert N] [--page-rows N] [--stop-after-ms N]";

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The last piece has no comma after it, which is what ends the loop.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(',', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

}  // namespace

int cmd_dump(const Args& a) {
  if (a.size() < 3) return emit_error(kUsage);
  core::dump::SqlDumpOptions options;
  std::optional<std::vector<std::string>> tables;
  std::optional<uint64_t> stop_after;
  for (size_t i = 3; i < a.size(); ++i) {
    const std::string& w = a[i];
    // Reads the number after the current option and moves `i` onto it, so that the loop does not
    // take it for an option. Nothing comes back when the option is the last word.
    auto count = [&]() -> std::optional<uint64_t> {
      if (i + 1 >= a.size()) return std::nullopt;
      return parse_count(a[++i]);
    };
    if (w == "--no-structure") {
      options.structure = false;
    } else if (w == "--no-data") {
      options.data = false;
    } else if (w == "--no-drop") {
      options.drop = false;
    } else if (w == "--tables" && i + 1 < a.size()) {
      tables = split_commas(a[++i]);
    } else if (w == "--rows-per-insert") {
      auto n = count();
      if (!n) return emit_error(kUsage);
      options.rows_per_insert = *n;
    } else if (w == "--page-rows") {
      auto n = count();
      // A page of zero rows is refused here, while --rows-per-insert lets 0 through to the writer.
      if (!n || *n == 0) return emit_error(kUsage);
      options.page_rows = *n;
    } else if (w == "--stop-after-ms") {
      stop_after = count();
      if (!stop_after) return emit_error(kUsage);
    } else {
      return emit_error(kUsage);
    }
  }
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto progress = std::make_shared<core::dump::DumpProgress>();
  // The lambda captures by copy, and `progress` is a shared pointer, so the flag set below is the
  // one the writer was given.
  auto task = core::db_runtime().spawn_blocking(
      [=] { return core::dump::write_sql_dump(c, a[1], a[2], tables, options, progress); });
  if (stop_after) {
    // Stopping is a request, not a cut: with --stop-after-ms 50, a dump still running after 50 ms
    // gets the flag, and the wait below lasts until the task has ended.
    if (!task.wait_for(std::chrono::milliseconds(*stop_after))) progress->stop.store(true);
  }
  task.wait();
  // Closed only after the wait, since the task works on this connection until then.
  core::session::close_session(*c);
  // The task's own failure is checked before get(); an error the dump returned is a separate case,
  // printed with its kind.
  if (!task.error_message().empty()) return emit_error(task.error_message());
  const auto& result = task.get();
  if (!result) return emit_db_error(result.error());
  nlohmann::ordered_json line;
  line["dumped"] = result->path.string();
  line["tables"] = result->tables;
  line["views"] = result->views;
  line["rows"] = result->rows;
  line["bytes"] = result->bytes;
  emit_record(line);
  return 0;
}

}  // namespace quarn::probe
