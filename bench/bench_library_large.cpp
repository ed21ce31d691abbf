// The library panel over 200,000 saved queries (a library file of about
// 120 MB), measured from outside: the program starts connected with the
// panel open on Saved, and from the spawn of the process until it says its
// first frame is painted, then how long the window takes to answer the
// window manager's pings (_NET_WM_PING, answered by the event loop as keys
// are) for the next seconds, while the library is read, indexed and listed,
// and then while a query is saved through the save dialog, which writes the
// whole library; the save dialog's opening and the typing of a name are
// measured apart. Five runs, whole processes, under an Xvfb and a session bus
// of their own. Goals: the first frame under a second, the longest answer
// after it and the longest while saving under 100 ms (medians of the runs),
// and the program's peak resident memory (VmHWM) before the save grown over
// that of a start on an empty library at most 4x the library file. Needs
// QUARN_TEST_PG_URL (scripts/test-servers start): the panel belongs to a
// query tab, which a connection opens.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/records/saved_query.h"
#include "core/saved.h"
#include "core/store.h"
#include "fetch_common.h"
#include "peak_memory.h"
#include "spawned_program.h"
#include "verdict.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kQueries = 200000;

// The output of a shell command, trimmed.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

struct Run {
  double first_frame_ms = 0;
  double worst_answer_ms = 0;
  long answers = 0;
  // While the save dialog opens and a name is typed into it.
  double worst_dialog_ms = 0;
  long dialog_answers = 0;
  // While a query is saved to the library, after it has been read.
  double worst_saving_ms = 0;
  long saving_answers = 0;
  long peak_kb = 0;
};

// Pings `window` until `until` has returned; the longest answer and the
// number of answers, or false when the window did not answer.
template <class Until>
bool ping_while(const std::string& display, const std::string& window, const fs::path& stop,
                Until until, double& worst, long& answers) {
  fs::remove(stop);
  std::thread stopper([stop, until]() mutable {
    until();
    std::FILE* f = std::fopen(stop.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  });
  const std::string answer = window.empty()
                                 ? std::string()
                                 : shell("DISPLAY=" + display + " '" + QUARN_X11_KEY_PATH +
                                         "' --ping " + window + " '" + stop.string() + "'");
  stopper.join();
  if (std::sscanf(answer.c_str(), "%lf %ld", &worst, &answers) != 2 || answers == 0) {
    std::fprintf(stderr, "no answers from the window (%s)\n", answer.c_str());
    return false;
  }
  return true;
}

// One start of the program: the time to its first frame, then the pings of
// its window for `watch`; then, with `save`, the pings while the save dialog
// (Ctrl+Shift+S) saves the tab's SQL as a new query and the library is
// written, until two seconds after the file changed.
std::optional<Run> one_run(const std::string& display, const fs::path& data, const std::string& url,
                           std::chrono::seconds watch, bool save) {
  auto spawned = bench::spawn_program(
      QUARN_APP_PATH,
      {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + data.string(), "QUARN_NO_SCHEDULER=1",
       "QT_QPA_PLATFORM=xcb", "QUARN_DEV_URL=" + url, "QUARN_DEV_NAME=Bench",
       "QUARN_DEV_LIBRARY=saved", "QUARN_DEV_TABS_KEY=bench", "QUARN_DEV_SQL=select 1"});
  if (!spawned) return std::nullopt;
  const pid_t pid = spawned->pid;
  std::optional<Run> run;
  std::string seen;
  if (auto ms = bench::read_until(*spawned, "[quarn] first frame after", seen)) {
    run = Run{};
    run->first_frame_ms = *ms;
  }
  // The rest of its standard error is drained, so that it never blocks on it.
  std::thread drain([fd = spawned->err] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
  });
  if (run) {
    const std::string window = shell(
        "DISPLAY=" + display + " xdotool search --sync --onlyvisible --name 'Quarn' | head -1");
    const fs::path stop = data / "stop-ping";
    const fs::path library = data / "Quarn-rs" / "saved_queries.json";
    bool saved = false;
    auto keys = [display, window](const std::string& what) {
      shell("DISPLAY=" + display + " xdotool windowfocus --sync " + window + " key " + what);
    };
    // The dialog opens and a name is typed, a key at a time.
    auto dialog = [&] {
      keys("ctrl+shift+s");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      shell("DISPLAY=" + display + " xdotool type --delay 60 'Monthly report'");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
    // Then it saves; the pings go on two seconds past the write.
    auto saving = [&] {
      const auto before = fs::last_write_time(library);
      keys("Return");
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!saved && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        saved = fs::last_write_time(library, ec) != before && !ec;
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    const bool answered = ping_while(
        display, window, stop, [watch] { std::this_thread::sleep_for(watch); },
        run->worst_answer_ms, run->answers);
    if (answered) run->peak_kb = bench::peak_kb(bench::status_of(pid));
    if (!answered ||
        (save &&
         !ping_while(display, window, stop, dialog, run->worst_dialog_ms, run->dialog_answers)) ||
        (save &&
         !ping_while(display, window, stop, saving, run->worst_saving_ms, run->saving_answers))) {
      run.reset();
    } else if (save && !saved) {
      std::fprintf(stderr, "the save dialog's save did not reach the library file\n");
      run.reset();
    }
  } else {
    std::fprintf(stderr, "the program said:\n%s\n", seen.c_str());
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(spawned->err);
  drain.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return run;
}

}  // namespace

int main(int, char** argv) {
  bench::ensure_session_bus(argv);
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set (scripts/test-servers start)\n");
    return 1;
  }
  pid_t xvfb = 0;
  const auto display = bench::start_xvfb(xvfb);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-library-" + std::to_string(getpid()));
  const fs::path dir = root / "Quarn-rs";
  fs::create_directories(dir);
  {
    core::SavedFile queries;
    queries.version = 1;
    for (int i = 0; i < kQueries; ++i) {
      queries.queries.push_back(
          core::new_saved_query_record("Query " + std::to_string(i),
                                       "SELECT * FROM orders WHERE id = " + std::to_string(i) +
                                           " ORDER BY created_at DESC LIMIT 100",
                                       "Folder " + std::to_string(i % 100)));
    }
    if (auto s = core::write_file_atomic(dir / "saved_queries.json",
                                         core::saved_library_to_json(queries));
        !s) {
      std::fprintf(stderr, "saving the queries failed: %s\n", s.error().c_str());
      return 1;
    }
    std::printf("saved queries: %.1f MB\n",
                static_cast<double>(fs::file_size(dir / "saved_queries.json")) / 1e6);
  }
  const double library_mb = static_cast<double>(fs::file_size(dir / "saved_queries.json")) / 1e6;
  // Each run starts from the same panel state and no stored tabs.
  const auto prepare = [](const fs::path& folder) {
    fs::remove_all(folder / "tabs");
    auto s = core::write_file_atomic(
        folder / "library.json",
        R"({"open": true, "seg": "saved", "width": 320.0, "scope": "conn", "saved_all": true})");
    if (!s) std::fprintf(stderr, "%s\n", s.error().c_str());
    return static_cast<bool>(s);
  };
  // The floor of the memory figures: the same start on an empty library.
  const fs::path empty_root = root / "empty";
  fs::create_directories(empty_root / "Quarn-rs");
  std::optional<Run> floor;
  if (prepare(empty_root / "Quarn-rs")) {
    floor = one_run(*display, empty_root, url, std::chrono::seconds(3), false);
  }
  if (floor) {
    std::printf("empty library: first frame %.1f ms, peak %.0f MB\n", floor->first_frame_ms,
                static_cast<double>(floor->peak_kb) * 1024.0 / 1e6);
  }
  std::vector<double> first, worst, dialog, saving, peak;
  bool ok = floor.has_value();
  for (int i = 0; i < kRuns && ok; ++i) {
    if (!prepare(dir)) return 1;
    auto run = one_run(*display, root, url, std::chrono::seconds(8), true);
    if (!run) {
      ok = false;
      break;
    }
    first.push_back(run->first_frame_ms);
    worst.push_back(run->worst_answer_ms);
    dialog.push_back(run->worst_dialog_ms);
    saving.push_back(run->worst_saving_ms);
    peak.push_back(static_cast<double>(run->peak_kb) * 1024.0 / 1e6);
    std::printf(
        "run %d: first frame %.1f ms, longest answer %.0f ms over %ld pings, peak %.0f MB, in "
        "the save dialog %.0f ms over %ld pings, while saving %.0f ms over %ld pings\n",
        i + 1, run->first_frame_ms, run->worst_answer_ms, run->answers, peak.back(),
        run->worst_dialog_ms, run->dialog_answers, run->worst_saving_ms, run->saving_answers);
    std::fflush(stdout);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok) {
    std::fprintf(stderr, "a run did not reach its first frame or its window did not answer\n");
    return 1;
  }
  bench::Verdicts goals;
  goals.under("first frame, library panel over 200,000 saved queries", bench::median(first),
              1000.0);
  goals.under("longest answer after the first frame, library panel over 200,000 saved queries",
              bench::median(worst), 100.0);
  goals.under(
      "longest answer while the save dialog opens and a name is typed, library of 200,000 saved "
      "queries",
      bench::median(dialog), 100.0);
  goals.under("longest answer while a query is saved, library of 200,000 saved queries",
              bench::median(saving), 100.0);
  const double grew_mb = bench::median(peak) - static_cast<double>(floor->peak_kb) * 1024.0 / 1e6;
  std::printf("peak memory grew %.0f MB over the empty library's for a library of %.1f MB\n",
              grew_mb, library_mb);
  goals.at_most(
      "peak memory growth over the library file, library panel over 200,000 saved queries",
      grew_mb / library_mb, 4.0);
  return goals.status();
}
