// The diagram designer's work on the server: the server's choices read when
// designer mode starts, a table's definition read on its first staged edit,
// and the planned statements run in order. Each blocks its thread (the
// runtime's blocking pool) and touches nothing but its own inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ddl/table_def.h"
#include "core/erd/design.h"
#include "core/expected.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"

namespace quarn::core::erd {

struct MetadataLoad {
  ddl::ServerFlavor flavour;
  ddl::ServerChoices metadata;
  session::SessionPtr session;
};

// Opens a session of its own for the database and reads the server's
// choices; the flavour comes from the connection's server version.
Expected<MetadataLoad, std::string> erd_load_table_def_task(const session::SessionCorePtr& core,
                                                            const std::string& database);

// The table's definition, on the designer session when there is one (no
// session is then opened), else on a new one that the outcome carries.
TableLoadOutcome erd_designer_load_task(const session::SessionCorePtr& core,
                                        const std::string& database, const std::string& table,
                                        const ddl::ServerFlavor& flavour,
                                        session::SessionPtr designer);

// The statements in order on the designer session (or a session opened for
// the database), none after the first that fails. A session that can't be
// opened is a failure of statement 1 with nothing applied.
session::DdlRunResult erd_apply_task(const session::SessionCorePtr& core,
                                     const std::string& database,
                                     std::vector<std::string> statements,
                                     session::SessionPtr designer);

}  // namespace quarn::core::erd
