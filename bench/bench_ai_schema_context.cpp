// The schema text of an assistant prompt for a large database: 10,000 tables
// of 20 columns, ranked and cut to the 24,000-byte budget, against writing
// the same lines plainly without a budget, in the same run. Goal: at most 2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/ai/context.h"
#include "verdict.h"

namespace {

using quarn::core::session::ColumnInfo;
using quarn::core::session::ForeignKeyInfo;
using quarn::core::session::SchemaInfo;

SchemaInfo make_schema() {
  SchemaInfo s;
  s.database = "big";
  for (int t = 0; t < 10000; ++t) {
    const std::string name = "table_" + std::to_string(t);
    s.tables.push_back(name);
    auto& cols = s.columns[name];
    for (int c = 0; c < 20; ++c) {
      ColumnInfo col;
      col.name = "column_" + std::to_string(c);
      col.column_type = c % 2 ? "varchar(255)" : "int";
      col.key = c == 0 ? "PRI" : "";
      col.nullable = c != 0;
      cols.push_back(col);
    }
    if (t > 0) {
      ForeignKeyInfo fk;
      fk.table = name;
      fk.columns = {"column_2"};
      fk.ref_table = "table_" + std::to_string(t - 1);
      fk.ref_columns = {"column_0"};
      s.foreign_keys.push_back(fk);
    }
  }
  return s;
}

// Every table's line, in catalog order, nothing ranked, nothing left out.
std::string plain_lines(const SchemaInfo& s) {
  std::string out;
  size_t fk = 0;
  for (const auto& name : s.tables) {
    out += "TABLE " + name + "(";
    bool first = true;
    for (const auto& c : *s.table_columns(name)) {
      if (!first) out += ", ";
      first = false;
      out += c.name + " " + c.column_type;
      if (c.key == "PRI") out += " PK";
      if (!c.nullable) out += " NOT NULL";
    }
    out += ")";
    while (fk < s.foreign_keys.size() && s.foreign_keys[fk].table == name) {
      const auto& f = s.foreign_keys[fk++];
      out += " FK(" + f.columns[0] + ")->" + f.ref_table + "(" + f.ref_columns[0] + ")";
    }
    out += "\n";
  }
  return out;
}

template <class F>
double best_ms(F&& f) {
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const SchemaInfo s = make_schema();
  size_t sink = 0;
  const double plain = best_ms([&] { sink += plain_lines(s).size(); });
  const double ours = best_ms([&] {
    sink += quarn::core::ai::build_schema_context(s, {}, "orders per table_42", 24000).length;
  });
  std::printf("plain lines %.2f ms, schema context %.2f ms (%zu)\n", plain, ours, sink);
  quarn::bench::Verdicts v;
  v.at_most("schema context of 10,000 tables vs plain lines", ours / plain, 2.0);
  return v.status();
}
