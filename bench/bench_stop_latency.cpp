// How long a stop takes to reach the server: 20 stops of a sleeping
// statement per server, timed from the stop to the moment the statement is
// gone from pg_stat_activity / the process list, as an observer connection
// sees it. Beside them, alternated, the same statement ended by the
// server's own means sent straight from the observer (pg_cancel_backend,
// KILL QUERY): what the server itself needs. Median and worst of each.
// Goal: every stop within 2 s. Needs QUARN_TEST_PG_URL and
// QUARN_TEST_MYSQL_URL (scripts/test-servers start).
#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/history.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/session.h"
#include "core/url.h"
#include "verdict.h"

using namespace quarn::core;
namespace session = quarn::core::session;

namespace {

constexpr int kStops = 20;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The observer: finds the server's id of the connection running the marked
// statement (none while it does not run), and ends it the server's way.
struct Observer {
  std::function<std::optional<uint64_t>(const std::string& marker)> running;
  std::function<void(uint64_t id)> cancel;
};

std::optional<Observer> postgres_observer(const ParsedUrl& u, PGconn*& conn) {
  const auto& c = u.config;
  std::string db = c.database.empty() ? std::string("postgres") : c.database;
  std::string port = std::to_string(c.port);
  std::string ssl(ssl_mode_spelling(c.ssl_mode));
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* values[] = {c.host.c_str(), port.c_str(), c.user.c_str(), u.password.c_str(),
                          db.c_str(),     ssl.c_str(),  nullptr};
  conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "observer: %s", PQerrorMessage(conn));
    return std::nullopt;
  }
  Observer o;
  o.running = [conn](const std::string& marker) -> std::optional<uint64_t> {
    std::string q =
        "SELECT pid FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND "
        "query LIKE '%" +
        marker + "%'";
    PGresult* r = PQexec(conn, q.c_str());
    std::optional<uint64_t> pid;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      pid = std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10);
    }
    PQclear(r);
    return pid;
  };
  o.cancel = [conn](uint64_t pid) {
    PQclear(PQexec(conn, ("SELECT pg_cancel_backend(" + std::to_string(pid) + ")").c_str()));
  };
  return o;
}

std::optional<Observer> mysql_observer(const ParsedUrl& u, MYSQL*& conn) {
  const auto& c = u.config;
  conn = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  if (mysql_real_connect(conn, c.host.c_str(), c.user.c_str(), u.password.c_str(), nullptr, c.port,
                         nullptr, 0) == nullptr) {
    std::fprintf(stderr, "observer: %s\n", mysql_error(conn));
    return std::nullopt;
  }
  Observer o;
  o.running = [conn](const std::string& marker) -> std::optional<uint64_t> {
    std::string q =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
        "COMMAND = 'Query' AND INFO LIKE '%" +
        marker + "%'";
    std::optional<uint64_t> id;
    if (mysql_query(conn, q.c_str()) != 0) return id;
    MYSQL_RES* r = mysql_store_result(conn);
    if (r != nullptr) {
      if (MYSQL_ROW row = mysql_fetch_row(r); row != nullptr && row[0] != nullptr) {
        id = std::strtoull(row[0], nullptr, 10);
      }
      mysql_free_result(r);
    }
    return id;
  };
  o.cancel = [conn](uint64_t id) {
    if (mysql_query(conn, ("KILL QUERY " + std::to_string(id)).c_str()) == 0) {
      if (MYSQL_RES* r = mysql_store_result(conn)) mysql_free_result(r);
    }
  };
  return o;
}

struct Figures {
  std::vector<double> stop_ms, server_ms;
};

// Prints the figures and judges them; false when the goal was missed.
bool report(const char* server, Figures f) {
  auto line = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("  %-28s median %7.1f ms  worst %7.1f ms  (%zu)\n", what, v[v.size() / 2], v.back(),
                v.size());
  };
  std::printf("%s:\n", server);
  line("session stop", f.stop_ms);
  line("server's own cancel", f.server_ms);
  if (f.stop_ms.empty()) return false;
  quarn::bench::Verdicts goals;
  return goals.under(std::string(server) + ": slowest stop",
                     *std::max_element(f.stop_ms.begin(), f.stop_ms.end()), 2000);
}

// One statement run on the session until the observer sees it, then ended
// (by the session's stop, or the observer's cancel) and timed until the
// observer no longer sees it. Negative when it did not go as planned.
double one_stop(const session::SessionPtr& s, const Observer& obs, const std::string& sleep_sql,
                int n, bool by_session) {
  std::string marker = "quarn-stop-" + std::to_string(n) + "-" + std::to_string(::getpid());
  auto run = session::spawn_session_run(s, {sleep_sql + " /* " + marker + " */"}, {});
  std::optional<uint64_t> id;
  auto wait_until = Clock::now() + std::chrono::seconds(10);
  while (!(id = obs.running(marker)) && Clock::now() < wait_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!id) return -1;
  auto t = Clock::now();
  Task<void> cancel;
  if (by_session) {
    cancel = session::stop_session_run(s);
  } else {
    obs.cancel(*id);
  }
  while (obs.running(marker) && ms_since(t) < 30000) {
  }
  double ms = ms_since(t);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (cancel.valid()) cancel.wait();
  return ms;
}

int bench_server(const char* env, const char* name, const std::string& sleep_sql) {
  const char* url = std::getenv(env);
  if (url == nullptr || *url == '\0') {
    std::fprintf(stderr, "%s is not set (scripts/test-servers start)\n", env);
    return 0;
  }
  auto parsed = parse_connection_url(url);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 1;
  }
  parsed->config.safe_mode = false;
  PGconn* pg = nullptr;
  MYSQL* my = nullptr;
  auto obs = parsed->config.driver == Driver::Postgres ? postgres_observer(*parsed, pg)
                                                       : mysql_observer(*parsed, my);
  int status = 1;
  if (obs) {
    auto core = session::connect_and_read_server_info(parsed->config, parsed->password,
                                                      std::make_shared<HistoryStore>());
    if (!core) {
      std::fprintf(stderr, "%s\n", core.error().text.c_str());
    } else {
      auto s = session::open_session(*core);
      if (!s) {
        std::fprintf(stderr, "%s\n", s.error().text.c_str());
      } else {
        Figures f;
        status = 0;
        // Alternated, each going first in turn.
        for (int i = 0; i < kStops && status == 0; ++i) {
          for (int side = 0; side < 2; ++side) {
            bool by_session = (side == 0) == (i % 2 == 0);
            double ms = one_stop(*s, *obs, sleep_sql, 2 * i + side, by_session);
            if (ms < 0) {
              std::fprintf(stderr, "%s: the statement never showed on the server\n", name);
              status = 1;
              break;
            }
            (by_session ? f.stop_ms : f.server_ms).push_back(ms);
          }
        }
        if (!report(name, f)) status = 1;
        {
          auto guard = (*s)->lock_console();
          (*s)->drop_console(guard);
        }
        s->reset();
      }
      session::close_session(**core);
    }
  }
  if (pg != nullptr) PQfinish(pg);
  if (my != nullptr) mysql_close(my);
  return status;
}

}  // namespace

int main() {
  std::printf(
      "%d stops of a sleeping statement per server, from the stop until the server no "
      "longer shows it\n",
      kStops);
  int pg = bench_server("QUARN_TEST_PG_URL", "PostgreSQL", "SELECT pg_sleep(60)");
  int my = bench_server("QUARN_TEST_MYSQL_URL", "MariaDB", "SELECT SLEEP(60)");
  return pg != 0 || my != 0 ? 1 : 0;
}
