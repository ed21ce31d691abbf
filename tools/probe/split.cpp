// split: the statements of a script file as the editor's Run All cuts them.
#include "core/sql/split.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/records/connection.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

int cmd_split(const Args& a) {
  if (a.size() != 2) return emit_error("usage: split mysql|mssql|postgres FILE");
  // Stays empty unless the word equals one driver's spelling exactly, so an unknown dialect is
  // refused before the file is opened.
  std::optional<core::Driver> dialect;
  for (auto d : {core::Driver::MySQL, core::Driver::SqlServer, core::Driver::Postgres}) {
    if (a[0] == core::driver_spelling(d)) dialect = d;
  }
  if (!dialect) return emit_error("the dialect is one of mysql, mssql and postgres, not " + a[0]);
  // Binary mode keeps the script's line endings as they are in the file.
  std::ifstream in(a[1], std::ios::binary);
  if (!in) return emit_error("cannot read " + a[1]);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return emit_error("cannot read " + a[1]);
  // Collects only each statement's text, in script order, for emit_statements.
  std::vector<std::string> texts;
  for (const core::sql::ScriptStatement& s : core::sql::script_statements(script, *dialect)) {
    texts.push_back(s.sql);
  }
  emit_statements(texts);
  return 0;
}

}  // namespace quarn::probe
