#include "core/driver/mssql_errors.h"

// db-lib names its types and macros freely (TRUE, FALSE, DBINT ...): keep
// its headers in the driver's .cpp files.
#include <sybdb.h>
#include <sybfront.h>

#include <string>

#include "core/driver/mssql_connection.h"

namespace quarn::core::driver {

namespace {

thread_local MssqlSink* t_sink = nullptr;

int on_error(DBPROCESS* dbproc, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  MssqlClient::Impl* c = mssql_detail::impl_of(dbproc);
  if (dberr == SYBETIME) {
    if (c != nullptr && c->give_up) return INT_CANCEL;  // closes the connection
    if (c != nullptr && c->interrupt_pending) {
      // Our own interrupt: send the attention and keep reading.
      c->interrupt_pending = false;
      return INT_TIMEOUT;
    }
    if (t_sink != nullptr) t_sink->timed_out = true;
  }
  // "Check messages from the server" and the lookup of the name in the
  // configuration files say nothing of their own.
  if (dberr == SYBESMSG || dberr == SYBEINTF) return INT_CANCEL;
  if (t_sink != nullptr && !t_sink->muted && !t_sink->client) {
    t_sink->client = mssql_dblib_error(dberr, oserr, dberrstr != nullptr ? dberrstr : "",
                                       oserrstr != nullptr ? oserrstr : "");
    t_sink->client_code = dberr;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT number, int state, int level, char* text, char* server,
               char* procedure, int line) {
  if (level > 10 && t_sink != nullptr && !t_sink->muted && !t_sink->server) {
    t_sink->server = mssql_server_message(number, state, level, text != nullptr ? text : "",
                                          server != nullptr ? server : "",
                                          procedure != nullptr ? procedure : "", line);
  }
  return 0;
}

}  // namespace

MssqlSinkScope::MssqlSinkScope() : prev_(t_sink) { t_sink = &sink; }
MssqlSinkScope::~MssqlSinkScope() { t_sink = prev_; }

MssqlSink* mssql_current_sink() { return t_sink; }

DbError mssql_sink_error(const MssqlSink& s) {
  if (s.server) return mssql_error_text(*s.server);
  if (s.client) return mssql_error_text(*s.client);
  return DbError::other("The server ended the request without saying why.");
}

DbError mssql_connect_error(const MssqlSink& sink, const MssqlClientConfig& settings) {
  if (sink.timed_out && !sink.server) return DbError::connect("Timed out after 12 s");
  if (mssql_detail::needs_section(settings) && !sink.server && sink.client_code == SYBEFCON) {
    // The library says no more when the encryption it was told to insist
    // on, or the certificate check, failed.
    MssqlError tls;
    tls.kind = MssqlError::Kind::Tls;
    std::string why = settings.encrypt && settings.trust_cert ? "doesn't offer encryption"
                      : settings.encrypt ? "doesn't offer encryption, or its certificate "
                                           "didn't pass the check"
                                         : "certificate didn't pass the check";
    tls.message = "the server " + mssql_server_name(settings) + " " + why;
    return mssql_error_text(tls);
  }
  return mssql_sink_error(sink);
}

void mssql_install_error_handlers() {
  dberrhandle(on_error);
  dbmsghandle(on_message);
}

}  // namespace quarn::core::driver
