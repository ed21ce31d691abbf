// The diagram as DBML (Table blocks and Ref lines) and as a Mermaid
// erDiagram, for the clipboard: tables, every column with its type and key
// flags, and relationships; nothing of the drawing.
#pragma once

#include <string>

#include "core/erd/graph.h"

namespace quarn::core::erd {

std::string to_mermaid(const ErdGraph& graph, const ErdScope& scope);
std::string to_dbml(const ErdGraph& graph, const ErdScope& scope);

}  // namespace quarn::core::erd
