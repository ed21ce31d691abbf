// parse-url: a connection URL as the store would keep it.
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

int cmd_parse_url(const Args& a) {
  if (a.size() != 1) return emit_error("usage: parse-url URL");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  emit_parsed_url(*url);
  return 0;
}

}  // namespace quarn::probe
