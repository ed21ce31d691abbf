// What FreeTDS db-lib reports, turned into DbError. The library's error and
// message handlers are process-wide and run on the thread of the call, so
// each call collects into a sink of its own thread; the sentences come from
// mssql_error_text.
#pragma once

#include <optional>

#include "core/errors.h"

namespace quarn::core::driver {

struct MssqlClientConfig;

// What the library reported while one call ran.
struct MssqlSink {
  std::optional<MssqlError> server;  // the first server error (level above 10)
  std::optional<MssqlError> client;  // the first error of the library itself
  int client_code = 0;               // its db-lib number
  bool timed_out = false;
  bool muted = false;  // while cancelling: what comes now is not the statement's

  bool any() const { return server.has_value() || client.has_value(); }
};

// Makes its sink the thread's for its lifetime, then restores the one before.
class MssqlSinkScope {
 public:
  MssqlSinkScope();
  ~MssqlSinkScope();
  MssqlSinkScope(const MssqlSinkScope&) = delete;
  MssqlSinkScope& operator=(const MssqlSinkScope&) = delete;
  MssqlSink sink;

 private:
  MssqlSink* prev_;
};

// The sink of the call running on this thread; null outside of one.
MssqlSink* mssql_current_sink();

// The call's failure: the server's error first, else the library's.
DbError mssql_sink_error(const MssqlSink& sink);

// The failure of a login that gave no connection: a time-out, a refused
// encryption or certificate (the library says no more than that the
// connection failed), else what the sink holds.
DbError mssql_connect_error(const MssqlSink& sink, const MssqlClientConfig& settings);

// Hands the library the handlers that fill the sinks; once, when it starts.
void mssql_install_error_handlers();

}  // namespace quarn::core::driver
