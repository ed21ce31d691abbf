// MySQL Shell's output into a job: 500 MB of progress lines printed by the
// test stand-in, read, cut, classified and applied to a job, against `cat`
// of the same bytes read through a pipe, side by side in one run. Memory:
// the resident size after the 500 MB stays within 5 MB of the size after
// the first 5 MB. QUARN_BENCH_MB changes the size.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/backup/shell.h"
#include "core/backup/shell_output.h"
#include "core/platform/platform.h"
#include "verdict.h"

namespace fs = std::filesystem;
using namespace quarn::core;
using Clock = std::chrono::steady_clock;

namespace {

void write_lines(const fs::path& file, uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  uint64_t written = 0;
  char line[256];
  for (uint64_t i = 0; written < bytes; ++i) {
    const int n = std::snprintf(line, sizeof line,
                                "4 thds dumping - %llu%% (%llu.00K rows / ~27.00M rows), 1.50M "
                                "rows/s, 90.00 MB/s uncompressed, 30.00 MB/s compressed\n",
                                static_cast<unsigned long long>(i % 100),
                                static_cast<unsigned long long>(i % 27000));
    out.write(line, n);
    written += static_cast<uint64_t>(n);
  }
}

double cat_seconds(const fs::path& file) {
  const auto t = Clock::now();
  platform::ChildOptions o;
  o.program = "/bin/cat";
  o.args = {file.string()};
  o.stdin_mode = platform::Stdio::null;
  o.stderr_mode = platform::Stdio::null;
  std::error_code ec;
  auto child = platform::ChildProcess::spawn(o, ec);
  const int fd = child.fd(platform::ChildStream::out);
  std::string buf(16384, '\0');
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  child.wait();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double job_seconds(const fs::path& dir, const fs::path& file) {
  const fs::path scenario = dir / ("scenario-" + file.filename().string() + ".json");
  std::ofstream(scenario) << "{\"steps\": [{\"cat\": \"" << file.string() << "\"}]}";
  ::setenv("QUARN_MYSQLSH_SCENARIO", scenario.c_str(), 1);
  MysqlshRun run;
  run.job = new_backup_job_state(false, "bench");
  run.script = "// not run\n";
  run.log_path = "/dev/null";
  const auto t = Clock::now();
  auto outcome = run_mysqlsh_script(run);
  const double s = std::chrono::duration<double>(Clock::now() - t).count();
  if (!outcome) {
    std::fprintf(stderr, "run failed: %s\n", outcome.error().message.c_str());
    std::exit(2);
  }
  std::lock_guard lock(run.job->state_mutex);
  if (!run.job->state.threads || *run.job->state.threads != 4) {
    std::fprintf(stderr, "the lines did not reach the job\n");
    std::exit(2);
  }
  return s;
}

// The cutting and classifying alone, in this process: what the pipe costs
// on top of it shows beside it.
double parse_seconds(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string buf(kMysqlshReadBytes, '\0');  // in the blocks the job reads
  auto job = new_backup_job_state(false, "bench");
  MysqlshOutput out;
  Clock::duration parsing{};  // without the file's reads
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    const auto t = Clock::now();
    feed_mysqlsh_output(out, MysqlshOutput::out,
                        std::string_view(buf.data(), static_cast<size_t>(in.gcount())), *job,
                        nullptr);
    parsing += Clock::now() - t;
  }
  flush_mysqlsh_output(out, *job);
  return std::chrono::duration<double>(parsing).count();
}

}  // namespace

int main() {
  uint64_t mb = 500;
  if (const char* v = std::getenv("QUARN_BENCH_MB")) mb = std::strtoull(v, nullptr, 10);
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-mysqlsh-" + std::to_string(getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // From the source tree: __FILE__ holds no folder in a build that maps
  // its paths (ccache's base_dir).
  const fs::path standin =
      fs::path(QUARN_SOURCE_DIR) / "tests" / "fixtures" / "mysqlsh" / "mysqlsh";
  ::setenv("QUARN_MYSQLSH", standin.c_str(), 1);
  const fs::path small = dir / "small.txt";
  const fs::path big = dir / "big.txt";
  write_lines(small, 5ull << 20);
  write_lines(big, mb << 20);

  job_seconds(dir, small);
  const auto after_small = platform::process_memory();
  double cat = 0, job = 0;
  for (int i = 0; i < 2; ++i) {  // alternated, best of two each
    const double c = cat_seconds(big);
    const double j = job_seconds(dir, big);
    cat = i == 0 ? c : std::min(cat, c);
    job = i == 0 ? j : std::min(job, j);
  }
  const auto after_big = platform::process_memory();
  const double parse = parse_seconds(big);
  std::printf("cat %.3f s, job %.3f s (parsing alone %.3f s) for %llu MB\n", cat, job, parse,
              static_cast<unsigned long long>(mb));
  // The parser's own share: the job can't come nearer to cat than this.
  std::printf("parsing alone %.2fx cat, the pipe and the job's reader the other %.2fx\n",
              parse / cat, (job - parse) / cat);
  quarn::bench::Verdicts v;
  v.at_most("output into a job against cat", job / cat, 1.3);
  const double grown = after_small && after_big
                           ? (static_cast<double>(after_big->resident_bytes) -
                              static_cast<double>(after_small->resident_bytes)) /
                                 (1024.0 * 1024.0)
                           : 0;
  v.at_most("resident growth after the first 5 MB", grown, 5, " MB");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return v.status();
}
