// Export speed and memory. 1,000,000 rows x 10 columns from the test
// PostgreSQL:
// - whole processes, alternated: the probe's export of every row to a CSV
//   file as the export job makes it (a session of its own, a read-only
//   transaction, the rows written as they arrive) beside psql's \copy of the
//   same query into a CSV file with its header, which is what a user who
//   exports would run instead; psql is its own binary, not the Perl
//   wrapper on PATH that adds its start to every run. Both files must be the same byte
//   for byte. Targets: the probe's wall time no longer than psql's and its
//   CPU time (user and system) at most 1.5 times psql's. Whether the
//   connections used TLS is printed (both take the URL's SSL mode). Each
//   side's peak memory is printed beside the probe's run --count, which
//   holds the same result without writing it, so the writer's own memory
//   shows;
// - in process, the writer's own share: the same shape of result already in
//   memory, written as CSV to /dev/null, apart from any fetch;
// - the workbook of the same rows, whole processes alternated with the
//   probe's CSV export: at most 1.4 times its time and at most the CSV's
//   size, and read back exactly: `unzip -t` finds no error, and openpyxl
//   (without a warning) gives every cell of the CSV file;
// - the workbook of 1,000,000 rows written to /dev/null in process: the peak
//   memory beyond the result stays bounded (the sheet is deflated as it is
//   written, not collected).
// Needs QUARN_TEST_PG_URL (scripts/test-servers start); the probe is found
// beside this program's build folder or through QUARN_PROBE. `bench_export
// --writer` runs the in-process CSV writer alone, for a profiler.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients.h"
#include "core/export/sink.h"
#include "core/export/writer.h"
#include "core/url.h"
#include "fetch_common.h"

using namespace quarn;
using namespace quarn::bench;

namespace {

const std::string kQuery =
    "SELECT i, i * 2 AS twice, i % 1000 AS bucket, 'name-' || i AS name, i / 7.0 AS ratio, "
    "DATE '2024-01-01' + i % 3650 AS day, repeat('x', i % 20) AS pad, i * 1.5::float8 AS price, "
    "CASE WHEN i % 10 = 0 THEN NULL ELSE 'some, \"text\"' END AS note, to_hex(i) AS hex "
    "FROM generate_series(1, " +
    std::to_string(kRows) + ") AS s(i)";

// psql's \copy of the query's rows into `file`, as CSV with a header line.
Command psql_copy(const core::ParsedUrl& u, const std::string& sql, const std::string& file) {
  std::string quoted = "'";
  for (char c : file) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += "'";
  return psql_command(u, {"-c", "\\copy (" + sql + ") to " + quoted + " csv header"},
                      psql_binary());
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (std::memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())) != 0) return false;
    if (x.gcount() == 0) return true;
  }
}

std::string probe_path() {
  if (const char* p = std::getenv("QUARN_PROBE"); p && *p) return p;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tools" / "quarn-probe").string();
}

// The peak resident memory of the children waited for since the last call,
// in MiB (the largest child so far: each side runs in its own round).
double children_peak_mib() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

// Resets this process's peak resident memory (Linux).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

core::OutcomePtr synthetic_result() {
  std::vector<core::ResultColumn> cols;
  const char* names[] = {"i",   "twice", "bucket", "name", "ratio",
                         "day", "pad",   "price",  "note", "hex"};
  const core::ColumnKind kinds[] = {core::ColumnKind::Integer, core::ColumnKind::Integer,
                                    core::ColumnKind::Integer, core::ColumnKind::Text,
                                    core::ColumnKind::Decimal, core::ColumnKind::Date,
                                    core::ColumnKind::Text,    core::ColumnKind::Float,
                                    core::ColumnKind::Text,    core::ColumnKind::Text};
  for (int i = 0; i < 10; ++i) {
    core::ResultColumn c;
    c.name = names[i];
    c.kind = kinds[i];
    cols.push_back(c);
  }
  auto o = core::new_outcome_with_columns("SELECT", cols);
  core::CellBatch b(10, 2048);
  char hex[32];
  for (uint64_t i = 1; i <= kRows; ++i) {
    b.push(std::to_string(i));
    b.push(std::to_string(i * 2));
    b.push(std::to_string(i % 1000));
    b.push("name-" + std::to_string(i));
    b.push(std::to_string(i / 7) + ".1428571428571429");
    b.push("2024-01-01");
    b.push(std::string(i % 20, 'x'));
    b.push(std::to_string(i) + ".5");
    if (i % 10 == 0) {
      b.push_null();
    } else {
      b.push("some, \"text\"");
    }
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(i));
    b.push(hex);
    if (b.row_count() == 2048) core::append_outcome_rows(*o, b);
  }
  core::append_outcome_rows(*o, b);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

double write_once(const core::Outcome& o, core::ExportFormat format, uint64_t& rows) {
  auto sink = core::export_::FileSink::open("/dev/null");
  if (!sink) return -1;
  core::export_::ExportRequest r;
  r.format = format;
  auto t = std::chrono::steady_clock::now();
  auto written = core::export_::export_write(o, r, **sink, {});
  bool ok = written && (*sink)->commit();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  rows = written ? *written : 0;
  return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--writer") == 0) {
    // The in-process CSV writer alone, for a profiler.
    auto o = synthetic_result();
    uint64_t rows = 0;
    const double s = write_once(*o, core::ExportFormat::Csv, rows);
    std::printf("writer alone: %.3f s, %llu rows\n", s, static_cast<unsigned long long>(rows));
    return s < 0 || rows != kRows ? 1 : 0;
  }
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 0;
  }
  auto parsed = core::parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  const std::string probe = probe_path();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quarn-bench-export-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string probe_csv = (dir / "probe.csv").string(),
                    copy_csv = (dir / "copy.csv").string();
  // The export job's own road (rerun): a session of its own, a read-only
  // transaction, every row of the statement written while it streams.
  const Command ours{{probe, "export", url, kQuery, "csv", "rerun=1", probe_csv}, {}, {}};
  const Command theirs = psql_copy(*parsed, kQuery, copy_csv);
  const Command held{{probe, "run", url, "--count", kQuery}, {}, {}};
  const std::string ssl_query = "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  Ran probe_ssl = run_process({{probe, "run", url, ssl_query}, {}, {}}, true);
  Ran psql_ssl = run_process(psql_command(*parsed, {"-A", "-t", "-c", ssl_query}), true);
  std::printf("TLS: probe %s, psql %s\n",
              probe_ssl.out.find("[[\"true\"]]") != std::string::npos ? "on" : "off",
              psql_ssl.out.rfind("t", 0) == 0 ? "on" : "off");

  // The result alone, for the memory the writer adds to it.
  Ran counted = run_process(held, true);
  if (counted.status != 0) {
    std::fprintf(stderr, "the probe's run failed: %s\n", counted.out.c_str());
    return 1;
  }
  double held_mib = children_peak_mib();
  // One export alone: the children's peak only grows if it holds more.
  Ran alone = run_process(ours, true);
  if (alone.status != 0) {
    std::fprintf(stderr, "the probe's export failed: %s\n", alone.out.c_str());
    return 1;
  }
  double export_mib = children_peak_mib();

  Side ours_side, theirs_side;
  for (int i = 0; i < kRuns; ++i) {
    for (int side = 0; side < 2; ++side) {
      bool ours_turn = (side == 0) == (i % 2 == 0);
      Ran r = run_process(ours_turn ? ours : theirs, true);
      if (r.status != 0 || (ours_turn && r.out.find("{\"exported\":" + std::to_string(kRows)) ==
                                             std::string::npos)) {
        std::fprintf(stderr, "%s failed: %s\n", ours_turn ? "the probe" : "psql", r.out.c_str());
        return 1;
      }
      (ours_turn ? ours_side : theirs_side).add(r);
    }
    std::printf("run %d: probe export %.3f s (CPU %.3f s), psql \\copy %.3f s (CPU %.3f s)\n",
                i + 1, ours_side.wall.back(), ours_side.cpu.back(), theirs_side.wall.back(),
                theirs_side.cpu.back());
  }
  const double p = median(ours_side.wall), c = median(theirs_side.wall);
  const double pc = median(ours_side.cpu), cc = median(theirs_side.cpu);
  const bool same = same_bytes(probe_csv, copy_csv);
  std::printf(
      "CSV file of %llu rows x 10 columns, whole processes, median of %d: probe export %.3f s "
      "(CPU %.3f s), psql \\copy %.3f s (CPU %.3f s); the files are %s\n",
      static_cast<unsigned long long>(kRows), kRuns, p, pc, c, cc, same ? "the same" : "DIFFERENT");
  std::printf(
      "peak memory: run --count (the result alone) %.1f MiB; with the export run after it "
      "%.1f MiB (higher only if the export holds more than the result)\n",
      held_mib, export_mib);
  Verdicts goals;
  goals.at_most("CSV export, probe / psql \\copy, wall time", p / c, 1.0);
  goals.at_most("CSV export, probe / psql \\copy, CPU time", pc / cc, 1.5);
  goals.at_most("bytes differing from psql \\copy's file", same ? 0 : 1, 0, "");
  goals.at_most("peak memory, export / the result alone", export_mib / held_mib, 1.1);

  // The workbook beside the CSV, both through the probe.
  const std::string csv_file = probe_csv, book_file = (dir / "rows.xlsx").string();
  const Command book{{probe, "export", url, kQuery, "xlsx", "rerun=1", book_file}, {}, {}};
  std::vector<double> csv_s, book_s;
  for (int i = 0; i < kRuns; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool book_turn = (side == 0) == (i % 2 == 0);
      Ran r = run_process(book_turn ? book : ours, true);
      if (r.status != 0 ||
          r.out.find("{\"exported\":" + std::to_string(kRows)) == std::string::npos) {
        std::fprintf(stderr, "the probe's %s export failed: %s\n", book_turn ? "workbook" : "CSV",
                     r.out.c_str());
        return 1;
      }
      (book_turn ? book_s : csv_s).push_back(r.seconds);
    }
    std::printf("run %d: probe workbook %.3f s, probe CSV %.3f s\n", i + 1, book_s.back(),
                csv_s.back());
  }
  const double bw = median(book_s), cw = median(csv_s);
  goals.at_most("workbook export / CSV export, whole processes", bw / cw, 1.4);
  const double csv_mb = static_cast<double>(std::filesystem::file_size(csv_file)) / 1e6;
  const double book_mb = static_cast<double>(std::filesystem::file_size(book_file)) / 1e6;
  std::printf("files: CSV %.1f MB, workbook %.1f MB\n", csv_mb, book_mb);
  goals.at_most("workbook size / CSV size", book_mb / csv_mb, 1.0);
  Ran tested = run_process({{"unzip", "-tqq", book_file}, {}, {}}, true);
  goals.at_most("unzip -t status of the workbook", tested.status, 0, "");
  // Cell by cell against the CSV (NULL and the empty text are both empty
  // there; numbers compared as numbers); any warning of the reader fails.
  const std::string check =
      "import csv, itertools, sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['Export']\n"
      "bad = 0\n"
      "with open(sys.argv[2], newline='') as f:\n"
      "    for got, want in itertools.zip_longest(ws.iter_rows(values_only=True), csv.reader(f)):\n"
      "        if got is None or want is None:\n"
      "            bad += 1\n"
      "            continue\n"
      "        got = list(got) + [None] * (len(want) - len(got))\n"
      "        for g, w in zip(got, want):\n"
      "            if g is None or g == '':\n"
      "                ok = w == ''\n"
      "            elif isinstance(g, (int, float)):\n"
      "                ok = float(w) == g\n"
      "            else:\n"
      "                ok = g == w\n"
      "            if not ok:\n"
      "                bad += 1\n"
      "                break\n"
      "print(bad)\n";
  Ran read = run_process(
      {{"/usr/bin/python3", "-W", "error", "-c", check, book_file, csv_file}, {}, {}}, true);
  const double bad_rows = read.status == 0 ? std::strtod(read.out.c_str(), nullptr) : kRows + 1.0;
  if (read.status != 0) std::fprintf(stderr, "openpyxl failed: %s\n", read.out.c_str());
  goals.at_most("rows openpyxl reads other than the CSV holds them", bad_rows, 0, "");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  // The writer alone, on a result already in memory.
  auto o = synthetic_result();
  std::vector<double> writer_s;
  uint64_t rows = 0;
  for (int i = 0; i < kRuns; ++i) writer_s.push_back(write_once(*o, core::ExportFormat::Csv, rows));
  double w = median(writer_s);
  if (w < 0 || rows != kRows) {
    std::fprintf(stderr, "the in-process CSV export failed\n");
    return 1;
  }
  std::printf(
      "writer alone (result in memory, CSV to /dev/null): %.3f s, %.1f M rows/s, %.0f%% of the "
      "probe's whole export\n",
      w, static_cast<double>(kRows) / w / 1e6, 100.0 * w / p);

  // The workbook: peak memory beyond the result.
  uint64_t before = status_kib("VmRSS:");
  reset_peak();
  double x = write_once(*o, core::ExportFormat::Xlsx, rows);
  uint64_t peak = status_kib("VmHWM:");
  if (x < 0 || rows != kRows) {
    std::fprintf(stderr, "the workbook export failed\n");
    return 1;
  }
  std::printf(
      "workbook of %llu rows to /dev/null: %.3f s (%.1fx the CSV writer's), peak memory %.1f MiB "
      "above the %.1f MiB held before it (result included)\n",
      static_cast<unsigned long long>(kRows), x, x / w, static_cast<double>(peak - before) / 1024.0,
      static_cast<double>(before) / 1024.0);
  // Deflated as it goes, the sheet adds a few blocks, not a copy of the rows
  // (which would be several hundred MiB here).
  goals.at_most("workbook peak memory above the result",
                static_cast<double>(peak - before) / 1024.0, 64, " MiB");
  return goals.status();
}
