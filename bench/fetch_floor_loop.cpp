// The floor of a fetch: the least a program can do with the client library
// itself to read every row of a query, summing the lengths of the cells, and
// with "keep" also copying every cell into one growing buffer, as a client
// that holds its result must. libpq in single-row mode, MariaDB Connector/C
// with mysql_use_result. Used by the fetch floor benchmark as the baseline of
// the probe's count-only fetch.
// Arguments: postgres CONNINFO SQL [keep], or mysql HOST PORT USER DATABASE
// TLS SQL [keep] (TLS "1" or "0"; the password in PGPASSWORD / MYSQL_PWD).
// Built once per
// library (FLOOR_LOOP_POSTGRES, FLOOR_LOOP_MYSQL), so that a start loads only
// the library the loop reads with, as the probe does.
#if FLOOR_LOOP_POSTGRES
#include <libpq-fe.h>
#endif
#if FLOOR_LOOP_MYSQL
#include <mysql.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every cell's bytes, one after another, when the loop keeps them.
struct Kept {
  bool on = false;
  std::string bytes;
  void add(const char* cell, size_t length) {
    if (on && cell != nullptr) bytes.append(cell, length);
  }
};

#if FLOOR_LOOP_POSTGRES
int postgres(const char* conninfo, const char* sql, Kept& kept) {
  PGconn* c = PQconnectdb(conninfo);
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    return 1;
  }
  if (PQsendQuery(c, sql) != 1 || PQsetSingleRowMode(c) != 1) {
    std::fprintf(stderr, "%s", PQerrorMessage(c));
    return 1;
  }
  unsigned long long rows = 0, bytes = 0;
  int status = 0;
  while (PGresult* r = PQgetResult(c)) {
    const ExecStatusType s = PQresultStatus(r);
    if (s == PGRES_SINGLE_TUPLE) {
      ++rows;
      const int n = PQnfields(r);
      for (int i = 0; i < n; ++i) {
        const int length = PQgetlength(r, 0, i);
        bytes += static_cast<unsigned long long>(length);
        if (PQgetisnull(r, 0, i) == 0) kept.add(PQgetvalue(r, 0, i), static_cast<size_t>(length));
      }
    } else if (s != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "%s", PQresultErrorMessage(r));
      status = 1;
    }
    PQclear(r);
  }
  PQfinish(c);
  std::printf("%llu rows, %llu bytes, %zu kept\n", rows, bytes, kept.bytes.size());
  return status;
}
#endif

#if FLOOR_LOOP_MYSQL
int mysql(const char* host, const char* port, const char* user, const char* database,
          const char* tls, const char* sql, Kept& kept) {
  MYSQL* c = mysql_init(nullptr);
  const char* password = std::getenv("MYSQL_PWD");
  if (std::strcmp(tls, "1") == 0) {
    my_bool on = 1;
    mysql_optionsv(c, MYSQL_OPT_SSL_ENFORCE, &on);
  }
  if (mysql_real_connect(c, host, user, password, *database ? database : nullptr,
                         static_cast<unsigned>(std::atoi(port)), nullptr, 0) == nullptr) {
    std::fprintf(stderr, "%s\n", mysql_error(c));
    return 1;
  }
  if (mysql_query(c, sql) != 0) {
    std::fprintf(stderr, "%s\n", mysql_error(c));
    return 1;
  }
  MYSQL_RES* r = mysql_use_result(c);
  if (r == nullptr) {
    std::fprintf(stderr, "%s\n", mysql_error(c));
    return 1;
  }
  const unsigned n = mysql_num_fields(r);
  unsigned long long rows = 0, bytes = 0;
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    ++rows;
    const unsigned long* lengths = mysql_fetch_lengths(r);
    for (unsigned i = 0; i < n; ++i) {
      bytes += lengths[i];
      kept.add(row[i], lengths[i]);
    }
  }
  const int status = mysql_errno(c) != 0 ? 1 : 0;
  mysql_free_result(r);
  mysql_close(c);
  std::printf("%llu rows, %llu bytes, %zu kept\n", rows, bytes, kept.bytes.size());
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Kept kept;
  // A last word "keep" keeps the cells.
  if (argc > 1 && std::strcmp(argv[argc - 1], "keep") == 0) {
    kept.on = true;
    --argc;
  }
#if FLOOR_LOOP_POSTGRES
  if (argc == 4 && std::strcmp(argv[1], "postgres") == 0) return postgres(argv[2], argv[3], kept);
#endif
#if FLOOR_LOOP_MYSQL
  if (argc == 8 && std::strcmp(argv[1], "mysql") == 0) {
    return mysql(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], kept);
  }
#endif
  std::fprintf(stderr,
               "usage: %s postgres CONNINFO SQL [keep] | mysql HOST PORT USER DATABASE TLS SQL "
               "[keep]\n",
               argc > 0 ? argv[0] : "fetch_floor_loop");
  return 2;
}
