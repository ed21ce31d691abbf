// Quitting (Ctrl+Q) the real program with a diagram of 1,004 tables, timed
// from the key to the end of the process, against quitting the same program
// with no diagram, in one run. The program, under an Xvfb of its own, is
// connected to the PostgreSQL test server through a relay in this process,
// its query tab on the server's own database, and its diagram is of a
// database of 1,004 tables with 2,005 foreign keys beside it. Rounds of
// three starts, in turn:
//   plain    the query tab only, settled, then Ctrl+Q;
//   open     with the diagram, its tables shown, then Ctrl+Q;
//   loading  with the diagram while the relay holds back the server's
//            answers to queries in the diagram's database, so that its
//            catalog read (and the sidebar's) is still out, then Ctrl+Q.
// Goals (medians of the rounds): each quit with a diagram at most 1.5x the
// plain quit + 50 ms; the window's longest answer to the window manager's
// pings while the diagram loads and is shown, and while its read is held,
// under 100 ms. The program's peak resident memory is printed beside them,
// with the size of the catalog the diagram reads.
// Needs QUARN_TEST_PG_URL (scripts/test-servers), psql, Xvfb and xdotool;
// QUARN_BENCH_ERD_ROUNDS sets another count of rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/session/catalog_sql.h"
#include "peak_memory.h"
#include "verdict.h"
#include "window_script.h"

namespace fs = std::filesystem;
namespace bench = quarn::bench;

namespace {

constexpr int kTables = 1004;

// A TCP relay on loopback to the server, for connections without TLS. While
// `hold_flag` exists, a connection to `held_database` has its server's
// answers held back from its first query on, as behind a server that takes
// its time; everything else goes through.
class Relay {
 public:
  Relay(int target_port, const fs::path& hold_flag, std::string held_database)
      : target_(target_port), hold_flag_(hold_flag), held_database_(std::move(held_database)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    watcher_ = std::thread([this] {
      while (!stop_.load()) {
        held_ = fs::exists(hold_flag_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pipes_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!stop_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      std::lock_guard lock(mutex_);
      pipes_.emplace_back([this, client, server] { pipe(client, server); });
    }
  }
  // Whether the startup message in `bytes` names the held database.
  bool names_held(const char* bytes, size_t n) const {
    const std::string m(bytes, n);
    const std::string key = std::string("database") + '\0' + held_database_ + '\0';
    return m.size() > 8 && m.find(key, 8) != std::string::npos;
  }

  // Until either side closes.
  void pipe(int client, int server) {
    char buf[65536];
    bool open = true;
    // The program's messages after the startup one: a type byte and a
    // length that counts itself. `skip` is what is left of the current one.
    bool started = false, querying = false, watched = false;
    size_t skip = 0;
    std::string head;
    while (open && !stop_.load()) {
      const bool held = querying && held_.load();
      pollfd p[2] = {{client, POLLIN, 0}, {server, static_cast<short>(held ? 0 : POLLIN), 0}};
      if (::poll(p, 2, 10) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int from = i == 0 ? client : server, to = i == 0 ? server : client;
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0 && !started) {
          started = true;
          watched = names_held(buf, static_cast<size_t>(n));
        } else if (i == 0 && watched && !querying) {
          for (ssize_t at = 0; at < n && !querying;) {
            if (skip > 0) {
              const size_t step = std::min(skip, static_cast<size_t>(n - at));
              skip -= step;
              at += static_cast<ssize_t>(step);
              continue;
            }
            head += buf[at++];
            if (head.size() < 5) continue;
            querying = head[0] == 'Q' || head[0] == 'P';
            const auto len = static_cast<size_t>(static_cast<unsigned char>(head[1])) << 24 |
                             static_cast<size_t>(static_cast<unsigned char>(head[2])) << 16 |
                             static_cast<size_t>(static_cast<unsigned char>(head[3])) << 8 |
                             static_cast<size_t>(static_cast<unsigned char>(head[4]));
            skip = len >= 4 ? len - 4 : 0;
            head.clear();
          }
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = ::write(to, buf + sent, static_cast<size_t>(n - sent));
          if (w <= 0) {
            open = false;
            break;
          }
          sent += w;
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  int target_;
  fs::path hold_flag_;
  std::string held_database_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::thread watcher_, acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pipes_;
};

// The rounds. Each start has a config folder of its own, so that no tab of
// an earlier start comes back. Writes "$T/quit-CASE" lines of two
// EPOCHREALTIME stamps (the key, the end of the process).
const char* const kScript = R"SH(
# launch CASE [DIAGRAM]: the program connected, its query tab shown.
launch() {
  rm -rf "$T/config"; mkdir -p "$T/config"
  if [ -n "$2" ]; then export QUARN_DEV_ERD="$2"; else unset QUARN_DEV_ERD; fi
  QUARN_DEV_URL="$URL" QUARN_DEV_NAME="Diagram" XDG_CONFIG_HOME="$T/config" "$QUARN_BIN" 2>"$T/err-$1" & pid=$!
  unset QUARN_DEV_ERD
  find_window "$1"
  # The start's own first frame is another benchmark's.
  for i in $(seq 1 1000); do grep -q "first frame" "$T/err-$1" && return 0; sleep 0.01; done
  fail "no first frame"
}
# settle WIDGET: the tab in front is shown, the sidebar's reads come in.
settle() {
  wait_widget "$1" || fail "no $1"
  sleep 1.5
}
quit_timed() {
  keep_status "$1-$round"
  xdotool windowfocus --sync "$wid"
  t0=$EPOCHREALTIME
  xdotool key ctrl+q
  wait $pid
  t1=$EPOCHREALTIME
  echo "$t0 $t1" >> "$T/quit-$1"
}
for round in $(seq 1 $ROUNDS); do
  launch plain
  ping_start "plain-$round"
  settle query-editor
  ping_stop
  quit_timed plain

  launch open "$DIAGRAM"
  ping_start "open-$round"
  wait_text erd-status-text "tables" 1200 || fail "the diagram did not load"
  settle erd-canvas
  ping_stop
  quit_timed open

  touch "$T/hold"
  launch loading "$DIAGRAM"
  ping_start "loading-$round"
  settle erd-loading
  # Still out: the answers are held.
  wait_widget erd-loading 1 || fail "the diagram's read came back while held"
  ping_stop
  quit_timed loading
  rm -f "$T/hold"
done
exit 0
)SH";

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of the "$T/quit-CASE" times, in ms, all of them in `all`.
double median_quit_ms(const fs::path& file, std::vector<double>& all) {
  std::istringstream in(bench::read_file(file));
  double t0 = 0, t1 = 0;
  while (in >> t0 >> t1) all.push_back((t1 - t0) * 1000.0);
  return median(all);
}

// The server's URL with another port and database.
std::string relayed(const std::string& url, int port, const std::string& database) {
  const size_t at = url.rfind('@');
  const size_t colon = url.find(':', at);
  const size_t slash = url.find('/', at);
  if (at == std::string::npos || colon == std::string::npos || slash == std::string::npos) {
    return {};
  }
  const size_t query = url.find('?', slash);
  return url.substr(0, colon + 1) + std::to_string(port) + "/" + database +
         (query == std::string::npos ? "" : url.substr(query));
}

int server_port(const std::string& url) {
  const size_t at = url.rfind('@');
  const size_t colon = url.find(':', at);
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

}  // namespace

int main() {
  const char* pg = std::getenv("QUARN_TEST_PG_URL");
  if (pg == nullptr || *pg == '\0') {
    std::fprintf(stderr, "QUARN_TEST_PG_URL is not set: start scripts/test-servers\n");
    return 2;
  }
  int rounds = 5;
  if (const char* n = std::getenv("QUARN_BENCH_ERD_ROUNDS")) rounds = std::max(1, std::atoi(n));
  const fs::path root =
      fs::temp_directory_path() / ("quarn-bench-erd-quit-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string database = "quarn_bench_erd_" + std::to_string(::getpid());
  const std::string url = pg;
  const std::string direct = relayed(url, server_port(url), database);
  // Tables of a few columns each, most with two foreign keys to earlier ones.
  {
    std::ofstream sql(root / "schema.sql");
    sql << "BEGIN;\n";
    for (int i = 0; i < kTables; ++i) {
      sql << "CREATE TABLE erd_t" << i
          << " (id integer PRIMARY KEY, name varchar(80) NOT NULL, note text, amount "
             "numeric(12,2), created_at timestamptz DEFAULT now(), flag boolean DEFAULT false";
      if (i > 0) sql << ", parent_id integer REFERENCES erd_t" << i * 7 / 11 << " (id)";
      if (i > 1) sql << ", other_id integer REFERENCES erd_t" << i * 3 / 5 << " (id)";
      sql << ");\n";
    }
    sql << "COMMIT;\n";
  }
  const auto psql = [&](const std::string& target, const std::string& args) {
    return std::system(
               ("psql -q -v ON_ERROR_STOP=1 '" + target + "' " + args + " >/dev/null").c_str()) ==
           0;
  };
  if (!psql(url, "-c 'CREATE DATABASE " + database + "'") ||
      !psql(direct, "-f '" + (root / "schema.sql").string() + "'")) {
    std::fprintf(stderr, "the schema of %d tables could not be made\n", kTables);
    psql(url, "-c 'DROP DATABASE IF EXISTS " + database + " WITH (FORCE)'");
    return 2;
  }
  // The catalog the diagram reads, as text: the size of its input.
  std::ofstream(root / "catalog.sql")
      << quarn::core::session::catalog::postgres_columns_sql() << ";\n"
      << quarn::core::session::catalog::postgres_foreign_keys_sql() << ";\n";
  double catalog_mb = 0;
  if (psql(direct, "-At -f '" + (root / "catalog.sql").string() + "' -o '" +
                       (root / "catalog.txt").string() + "'")) {
    catalog_mb = static_cast<double>(fs::file_size(root / "catalog.txt")) / 1e6;
  }
  std::printf("data: a database of %d tables, %d foreign keys (a catalog of %.2f MB); %d rounds\n",
              kTables, 2 * kTables - 3, catalog_mb, rounds);
  std::fflush(stdout);

  int status = 1;
  {
    Relay relay(server_port(url), root / "hold", database);
    if (relay.port() == 0) {
      std::fprintf(stderr, "the relay did not start\n");
    } else {
      // The query tab's own database, and the diagram's beside it.
      const size_t slash = url.find('/', url.rfind('@'));
      const size_t query = url.find('?', slash);
      const std::string own =
          url.substr(slash + 1, query == std::string::npos ? query : query - slash - 1);
      const std::string to = relayed(url, relay.port(), own);
      setenv("URL", (to + (query == std::string::npos ? "?" : "&") + "sslmode=disable").c_str(), 1);
      setenv("DIAGRAM", database.c_str(), 1);
      setenv("ROUNDS", std::to_string(rounds).c_str(), 1);
      status = bench::run_program_script(
          root, {QUARN_APP_PATH, QUARN_X11_KEY_PATH, QUARN_PROBE_PLUGINS_PATH}, kScript);
      // A held read ends with the program; the relay lets go of it.
      fs::remove(root / "hold");
    }
  }
  psql(url, "-c 'DROP DATABASE IF EXISTS " + database + " WITH (FORCE)'");

  bench::Verdicts v;
  bool all_there = status == 0;
  std::vector<double> plain_all, open_all, loading_all;
  const double plain = median_quit_ms(root / "quit-plain", plain_all);
  const double open = median_quit_ms(root / "quit-open", open_all);
  const double loading = median_quit_ms(root / "quit-loading", loading_all);
  const auto list = [](const std::vector<double>& all) {
    std::string out;
    for (double ms : all) out += (out.empty() ? "" : ", ") + std::to_string(std::lround(ms));
    return out;
  };
  std::printf("quit, no diagram: median %.0f ms (%s)\n", plain, list(plain_all).c_str());
  std::printf("quit, diagram open: median %.0f ms (%s)\n", open, list(open_all).c_str());
  std::printf("quit, diagram loading: median %.0f ms (%s)\n", loading, list(loading_all).c_str());
  if (plain_all.size() != static_cast<size_t>(rounds) ||
      open_all.size() != static_cast<size_t>(rounds) ||
      loading_all.size() != static_cast<size_t>(rounds)) {
    all_there = false;
  }
  const double limit = 1.5 * plain + 50.0;
  v.at_most("quit with a diagram of 1,004 tables open, against 1.5x the quit without + 50 ms",
            all_there ? open : 1e9, limit, " ms");
  v.at_most("quit while the diagram's catalog read is out, against 1.5x the quit without + 50 ms",
            all_there ? loading : 1e9, limit, " ms");

  std::vector<double> open_worst, loading_worst;
  for (int r = 1; r <= rounds; ++r) {
    const auto p = bench::answers_of(root, "plain-" + std::to_string(r));
    const auto o = bench::answers_of(root, "open-" + std::to_string(r));
    const auto l = bench::answers_of(root, "loading-" + std::to_string(r));
    if (!p || !o || !l) {
      all_there = false;
      continue;
    }
    open_worst.push_back(o->worst_ms);
    loading_worst.push_back(l->worst_ms);
    std::printf(
        "round %d, longest answers after the first frame: %.0f ms with no diagram (%ld "
        "pings), %.0f ms while the diagram loads and shows (%ld), %.0f ms while its read "
        "is held (%ld)\n",
        r, p->worst_ms, p->count, o->worst_ms, o->count, l->worst_ms, l->count);
  }
  const auto mid = [](const std::vector<double>& all) { return all.empty() ? 1e9 : median(all); };
  v.under("longest answer while a diagram of 1,004 tables loads and shows", mid(open_worst), 100.0);
  v.under("longest answer while the diagram's catalog read is held", mid(loading_worst), 100.0);

  std::vector<double> plain_peak, open_peak;
  for (int r = 1; r <= rounds; ++r) {
    plain_peak.push_back(
        static_cast<double>(bench::peak_kb(root / ("status-plain-" + std::to_string(r)))) * 1024 /
        1e6);
    open_peak.push_back(
        static_cast<double>(bench::peak_kb(root / ("status-open-" + std::to_string(r)))) * 1024 /
        1e6);
  }
  // No goal: beside a catalog of about a megabyte, what a diagram costs
  // whatever its size (its canvas, a connection to its database) dominates.
  std::printf(
      "peak resident memory: %.0f MB without a diagram, %.0f MB with 1,004 tables shown, for a "
      "catalog of %.2f MB\n",
      median(plain_peak), median(open_peak), catalog_mb);

  if (!all_there) {
    std::fprintf(stderr, "the rounds did not all run (status %d):\n%s%s%s\n", status,
                 bench::read_file(root / "err-plain").c_str(),
                 bench::read_file(root / "err-open").c_str(),
                 bench::read_file(root / "err-loading").c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return all_there ? v.status() : 1;
}
