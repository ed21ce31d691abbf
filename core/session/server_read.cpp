// The server tab's reads: the process list and the counters per dialect.
#include "core/session/server_read.h"

#include <chrono>
#include <unordered_map>

#include "core/driver/driver.h"
#include "core/session/internal.h"
#include "core/session/session.h"
#include "core/text.h"

namespace quarn::core::session {

namespace {

// A cell beyond the end of the row reads as "" just like a NULL one, so a short row is never
// indexed out of bounds.
std::string text_at(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// The same rule for numbers: a missing or NULL cell counts as 0.
uint64_t u64_at(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? u64_from_trimmed_cell_text(*row[i]) : 0;
}

// A status value: an optional "+" then digits only; anything else is 0.
uint64_t status_value(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  std::string_view s = *cell;
  // Only one sign is dropped: "+12" gives 12, while "++12" meets the second "+" in the loop and
  // gives 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a next digit of 5 still fits exactly UINT64_MAX, while a 6 makes the
    // bound 1844674407370955160 and the whole value reads as 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// Guards the unsigned subtraction: from 500 to 20, as after a server restart, gives 0 and not a
// huge wrapped number.
uint64_t grown(uint64_t older, uint64_t newer) { return newer > older ? newer - older : 0; }

// SHOW GLOBAL STATUS answers far more variables than these, so counters_from_rows filters by this
// list. The IN list in counters_sql repeats the names, and a counter added to one must be added to
// the other.
constexpr std::string_view kMysqlStatusNames[] = {"Questions",
                                                  "Threads_connected",
                                                  "Threads_running",
                                                  "Slow_queries",
                                                  "Bytes_received",
                                                  "Bytes_sent",
                                                  "Innodb_buffer_pool_read_requests",
                                                  "Innodb_buffer_pool_reads",
                                                  "Uptime",
                                                  "Com_select",
                                                  "Com_insert",
                                                  "Com_update",
                                                  "Com_delete",
                                                  "Aborted_connects",
                                                  "Max_used_connections"};

// This is the wall clock, which can be set back between two readings; add_reading and
// sample_between therefore compare the times before subtracting them.
uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Goes by the version text the server gave at connect, in any letter case.
bool is_mariadb(const SessionCore& core) {
  return ascii_lower(core.server_version).find("mariadb") != std::string::npos;
}

// A PostgreSQL connection is bound to one database and needs a name; passing "" picks the
// configured one, else "postgres". The other dialects get "", as their statements here read
// server-wide views.
std::string read_database(const SessionCore& core) {
  return core.driver() == Driver::Postgres ? detail::postgres_database(core, "") : std::string();
}

}  // namespace

// process_rows reads the answer by position, so each dialect must keep the same eight columns in
// the same order.
std::string_view processes_sql(Driver dialect) {
  switch (dialect) {
    // A session with nothing running has no row in sys.dm_exec_requests. The LEFT JOIN keeps it,
    // its command becomes 'SLEEPING' and its time counts from the start of its last request. ORDER
    // BY 6 sorts on that column of seconds.
    case Driver::SqlServer:
      return "SELECT s.session_id, COALESCE(s.login_name, ''), COALESCE(s.host_name, ''), "
             "COALESCE(DB_NAME(s.database_id), ''), COALESCE(r.command, 'SLEEPING'), "
             "COALESCE(DATEDIFF(SECOND, COALESCE(r.start_time, s.last_request_start_time), "
             "GETDATE()), 0), COALESCE(r.status, s.status), COALESCE(t.text, '') FROM "
             "sys.dm_exec_sessions s LEFT JOIN sys.dm_exec_requests r ON r.session_id = "
             "s.session_id OUTER APPLY sys.dm_exec_sql_text(r.sql_handle) t WHERE "
             "s.is_user_process = 1 ORDER BY 6 DESC";
    // The fifth column, read as the command, holds the wait event type here. A backend that has
    // not run a query yet has no query_start, so its time counts from backend_start. The WHERE
    // keeps out the server's own background processes.
    case Driver::Postgres:
      return "SELECT pid, COALESCE(usename, ''), COALESCE(client_addr::text, ''), "
             "COALESCE(datname, ''), COALESCE(wait_event_type, ''), COALESCE(EXTRACT(EPOCH "
             "FROM now() - COALESCE(query_start, backend_start))::bigint, 0), COALESCE(state, ''), "
             "COALESCE(query, '') FROM pg_stat_activity WHERE backend_type = 'client backend' "
             "ORDER BY 6 DESC";
    case Driver::MySQL:
      break;
  }
  return "SELECT ID, COALESCE(USER,''), COALESCE(HOST,''), COALESCE(DB,''), COALESCE(COMMAND,''), "
         "COALESCE(TIME,0), COALESCE(STATE,''), COALESCE(INFO,'') FROM "
         "information_schema.PROCESSLIST ORDER BY TIME DESC";
}

std::vector<ProcessRow> process_rows(const TextRows& rows) {
  std::vector<ProcessRow> out;
  out.reserve(rows.rows.size());
  for (const auto& r : rows.rows) {
    // The braces fill ProcessRow in the order its fields are declared, so moving a field there
    // means moving the column positions here.
    out.push_back(ProcessRow{u64_at(r, 0), text_at(r, 1), text_at(r, 2), text_at(r, 3),
                             text_at(r, 4), u64_at(r, 5), text_at(r, 6), text_at(r, 7)});
  }
  return out;
}

// The shape of the answer differs: SQL Server and the MySQL family give rows of name and value,
// PostgreSQL gives one row of six columns. The mariadb flag matters only when the dialect is
// MySQL.
std::string_view counters_sql(Driver dialect, bool mariadb) {
  switch (dialect) {
    // counter_name is padded with blanks, and the lookup in counters_from_rows is exact, so RTRIM
    // is needed for a match. A counter can exist for several instances; MAX with GROUP BY leaves
    // one row per name. Uptime and running are no performance counters and are joined on under
    // names of their own.
    case Driver::SqlServer:
      return "SELECT RTRIM(counter_name), MAX(cntr_value) FROM sys.dm_os_performance_counters "
             "WHERE counter_name IN ('Batch Requests/sec', 'User Connections', 'Page "
             "lookups/sec', 'Page reads/sec', 'SQL Compilations/sec', 'Logins/sec') GROUP BY "
             "RTRIM(counter_name) UNION ALL SELECT 'uptime', DATEDIFF(SECOND, "
             "sqlserver_start_time, SYSDATETIME()) FROM sys.dm_os_sys_info UNION ALL SELECT "
             "'running', COUNT(*) FROM sys.dm_exec_requests r JOIN sys.dm_exec_sessions s ON "
             "s.session_id = r.session_id WHERE s.is_user_process = 1 AND r.status = 'running'";
    // The sums run over the databases of the server. Statements are not counted here: committed
    // plus rolled back transactions serve as the query count. The column order is the one
    // counters_from_rows reads by position.
    case Driver::Postgres:
      return "SELECT COALESCE(sum(xact_commit + xact_rollback), 0), COALESCE(sum(numbackends), "
             "0), COALESCE(sum(blks_hit + blks_read), 0), COALESCE(sum(blks_read), 0), (SELECT "
             "count(*) FROM pg_stat_activity WHERE state = 'active' AND backend_type = 'client "
             "backend'), EXTRACT(EPOCH FROM now() - pg_postmaster_start_time())::bigint FROM "
             "pg_stat_database";
    case Driver::MySQL:
      break;
  }
  if (mariadb) return "SHOW GLOBAL STATUS";
  return "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM performance_schema.global_status WHERE "
         "VARIABLE_NAME IN ('Questions','Threads_connected','Threads_running','Slow_queries',"
         "'Bytes_received','Bytes_sent', "
         "'Innodb_buffer_pool_read_requests','Innodb_buffer_pool_reads','Uptime','Com_select',"
         "'Com_insert', 'Com_update','Com_delete','Aborted_connects','Max_used_connections')";
}

// Only the MySQL family can fail here. For the other two dialects a missing row or cell simply
// reads as 0.
Expected<RawSample, DbError> counters_from_rows(Driver dialect, bool mariadb, const TextRows& rows,
                                                uint64_t at_ms) {
  RawSample s;
  s.at_ms = at_ms;
  switch (dialect) {
    case Driver::SqlServer: {
      std::unordered_map<std::string, uint64_t> m;
      for (const auto& r : rows.rows) m[text_at(r, 0)] = u64_at(r, 1);
      auto get = [&m](const char* name) {
        auto it = m.find(name);
        return it == m.end() ? 0 : it->second;
      };
      // Despite the "/sec" in their names, these counters are running totals in the view, so the
      // rate comes only from comparing two readings in sample_between.
      s.queries = get("Batch Requests/sec");
      s.connections = get("User Connections");
      s.running = get("running");
      s.read_requests = get("Page lookups/sec");
      s.reads = get("Page reads/sec");
      s.uptime = get("uptime");
      // The statement asks for no peak, so max_used takes the current number of connections.
      s.max_used = s.connections;
      return s;
    }
    case Driver::Postgres: {
      // An empty row that outlives the call lets r be a plain reference in both cases; with no
      // rows, each u64_at below then gives 0.
      static const std::vector<std::optional<std::string>> none;
      const auto& r = rows.rows.empty() ? none : rows.rows.front();
      s.queries = u64_at(r, 0);
      s.connections = u64_at(r, 1);
      // Blocks found in the cache plus blocks read make the requests, and the blocks read alone
      // are the misses, the pair that sample_between needs for the hit percentage.
      s.read_requests = u64_at(r, 2);
      s.reads = u64_at(r, 3);
      s.running = u64_at(r, 4);
      s.uptime = u64_at(r, 5);
      s.max_used = s.connections;
      return s;
    }
    case Driver::MySQL:
      break;
  }
  // Keyed by the lower-cased name: SHOW GLOBAL STATUS and the
  // performance_schema table spell the names differently across versions.
  std::unordered_map<std::string, uint64_t> m;
  for (const auto& r : rows.rows) {
    const std::string name = ascii_lower(text_at(r, 0));
    for (std::string_view wanted : kMysqlStatusNames) {
      if (name == ascii_lower(wanted)) {
        // A known name without a value is still entered, as 0, so it counts as an answer in the
        // check for an empty map below.
        m[name] = status_value(r.size() > 1 ? r[1] : std::nullopt);
        break;
      }
    }
  }
  // One known variable is enough to pass; the others then read as 0 through get.
  if (m.empty()) {
    return Failure{DbError::query(
        std::string("Server counters are unavailable: ") +
        (mariadb ? "SHOW GLOBAL STATUS answered none of the status variables"
                 : "performance_schema.global_status answered none of the status variables "
                   "(is performance_schema off?)"))};
  }
  auto get = [&m](std::string_view name) {
    auto it = m.find(ascii_lower(name));
    return it == m.end() ? 0 : it->second;
  };
  s.queries = get("Questions");
  s.connections = get("Threads_connected");
  s.running = get("Threads_running");
  s.slow_queries = get("Slow_queries");
  s.bytes_in = get("Bytes_received");
  s.bytes_out = get("Bytes_sent");
  s.read_requests = get("Innodb_buffer_pool_read_requests");
  s.reads = get("Innodb_buffer_pool_reads");
  s.uptime = get("Uptime");
  s.com_select = get("Com_select");
  s.com_insert = get("Com_insert");
  s.com_update = get("Com_update");
  s.com_delete = get("Com_delete");
  s.max_used = get("Max_used_connections");
  return s;
}

// Blocks on the pool's query; an error of the query is handed on and no list is built.
Expected<std::vector<ProcessRow>, DbError> server_processes(const SessionCore& core) {
  auto rows = core.pool().query_rows(read_database(core), processes_sql(core.driver()));
  if (!rows) return Failure{rows.error()};
  return process_rows(*rows);
}

// The same mariadb flag goes to the statement and to the reading of its rows, so the error text
// names the source really asked. now_ms() runs after the query has returned, so a slow answer is
// stamped with its end.
Expected<RawSample, DbError> server_counters(const SessionCore& core) {
  const bool mariadb = core.driver() == Driver::MySQL && is_mariadb(core);
  auto rows = core.pool().query_rows(read_database(core), counters_sql(core.driver(), mariadb));
  if (!rows) return Failure{rows.error()};
  return counters_from_rows(core.driver(), mariadb, *rows, now_ms());
}

// Queries and bytes are totals and become rates: 100 then 300 queries, 2000 ms apart, give 200 / 2
// = 100 qps. Connections and running are momentary values and are taken from the newer reading as
// they are.
Sample sample_between(const RawSample& p, const RawSample& r) {
  const double seconds =
      r.at_ms > p.at_ms ? std::max(static_cast<double>(r.at_ms - p.at_ms) / 1000.0, 0.001) : 0.001;
  Sample s;
  s.qps = static_cast<double>(grown(p.queries, r.queries)) / seconds;
  s.connections = static_cast<double>(r.connections);
  s.running = static_cast<double>(r.running);
  s.bytes_in_rate = static_cast<double>(grown(p.bytes_in, r.bytes_in)) / seconds;
  s.bytes_out_rate = static_cast<double>(grown(p.bytes_out, r.bytes_out)) / seconds;
  const uint64_t requests = grown(p.read_requests, r.read_requests);
  // With 1000 more requests and 50 more reads the result is 100 * (1 - 0.05) = 95. No new requests
  // would mean a division by zero and count as 100.
  s.hit_pct = requests > 0 ? 100.0 * (1.0 - static_cast<double>(grown(p.reads, r.reads)) /
                                                static_cast<double>(requests))
                           : 100.0;
  return s;
}

bool add_reading(DashboardHistory& h, const RawSample& reading) {
  // The first comparison keeps the unsigned subtraction from wrapping when the clock was set back.
  // The baseline stays put: with prev at 10000, a reading at 10400 only shows, and one at 11000 is
  // measured over the full 1000 ms from 10000.
  if (h.prev && (reading.at_ms < h.prev->at_ms || reading.at_ms - h.prev->at_ms < 1000)) {
    h.latest = reading;
    return false;
  }
  bool added = false;
  // The very first reading has nothing to be compared with: it becomes the baseline and the result
  // is false.
  if (h.prev) {
    h.samples.push_back(sample_between(*h.prev, reading));
    added = true;
  }
  h.prev = reading;
  h.latest = reading;
  return added;
}

}  // namespace quarn::core::session
