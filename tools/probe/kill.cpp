// kill: stop another server session's running statement, or end the
// session; processes and counters: what the server tab reads.
#include "core/session/server_read.h"
#include "core/session/session.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

// kill URL ID [--whole]
int cmd_kill(const Args& a) {
  const char* usage = "usage: kill URL ID [--whole]";
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--whole")) {
    return emit_error(usage);
  }
  // The id is checked before connecting, so a mistyped one costs no connection.
  auto id = parse_session_id(a[1]);
  if (!id) return emit_error(usage);
  // The check above lets a third argument through only when it is --whole, so the count alone
  // decides.
  const bool whole = a.size() == 3;
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto done = core::session::kill_server_session(*c, *id, whole);
  // Closed before the result is looked at, so that success and failure share one close; the error
  // stays in done.
  core::session::close_session(*c);
  if (!done) return emit_db_error(done.error());
  emit_killed(*id, whole);
  return 0;
}

// processes URL
int cmd_processes(const Args& a) {
  if (a.size() != 1) return emit_error("usage: processes URL");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto rows = core::session::server_processes(*c);
  // The rows are already held in the result, so the session can end before they are printed, one
  // line each.
  core::session::close_session(*c);
  if (!rows) return emit_db_error(rows.error());
  for (const auto& r : *rows) emit_process(r);
  return 0;
}

// counters URL
int cmd_counters(const Args& a) {
  if (a.size() != 1) return emit_error("usage: counters URL");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto sample = core::session::server_counters(*c);
  // As above, the reading or its error outlives the session, and one close serves both.
  core::session::close_session(*c);
  if (!sample) return emit_db_error(sample.error());
  emit_counters(*sample);
  return 0;
}

}  // namespace quarn::probe
