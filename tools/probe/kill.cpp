// kill: stop another server session's running statement, or end the session.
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
  auto id = parse_session_id(a[1]);
  if (!id) return emit_error(usage);
  const bool whole = a.size() == 3;
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto done = core::session::kill_server_session(*c, *id, whole);
  core::session::close_session(*c);
  if (!done) return emit_db_error(done.error());
  emit_killed(*id, whole);
  return 0;
}

}  // namespace quarn::probe
