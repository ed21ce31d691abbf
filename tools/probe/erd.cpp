// erd: the diagram of a database as the diagram tab builds it: its DBML or
// Mermaid text, or the card positions of the automatic layout.
#include <cstdio>
#include <string>

#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "core/erd/text.h"
#include "core/json.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

// erd URL DATABASE dbml|mermaid|layout: one line, {"text": ...} or one
// {"table", "x", "y"} per card (cards 240 wide, 34 + 22 per column high).
int cmd_erd(const Args& a) {
  if (a.size() != 3 || (a[2] != "dbml" && a[2] != "mermaid" && a[2] != "layout")) {
    return emit_error("usage: erd URL DATABASE dbml|mermaid|layout");
  }
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto schema = core::session::load_table_columns_and_keys(*c, a[1], false);
  core::session::close_session(*c);
  if (!schema) return emit_db_error(schema.error());
  const core::erd::ErdGraph g = core::erd::erd_graph_tables(**schema);
  if (a[2] != "layout") {
    core::json::Writer w(false);
    w.begin_object();
    w.key("text");
    w.string(a[2] == "dbml" ? core::erd::to_dbml(g, std::nullopt)
                            : core::erd::to_mermaid(g, std::nullopt));
    w.end_object();
    emit_document(w.take());
    return 0;
  }
  std::vector<core::erd::ErdSize> sizes;
  for (const auto& t : g.tables)
    sizes.push_back({240, 34 + 22 * static_cast<float>(t.columns.size())});
  std::vector<core::erd::LayoutEdge> edges;
  for (const auto& r : g.relations) edges.emplace_back(r.from, r.to);
  const auto pos = core::erd::auto_layout(sizes, edges, core::erd::kWholeDiagramSpacing);
  for (size_t i = 0; i < pos.size(); ++i) {
    core::json::Writer w(false);
    w.begin_object();
    w.key("table");
    w.string(g.tables[i].name);
    w.key("x");
    w.f32(pos[i].x);
    w.key("y");
    w.f32(pos[i].y);
    w.end_object();
    emit_document(w.take());
  }
  return 0;
}

}  // namespace quarn::probe
