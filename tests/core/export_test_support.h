// Outcomes built in memory for the export tests, and the readers that take
// an export file back as its consumers do.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/export/sink.h"
#include "core/result.h"

namespace quarn::testing {

using Cells = std::vector<std::optional<std::string>>;

inline core::ResultColumn column(std::string name, core::ColumnKind kind = core::ColumnKind::Text) {
  core::ResultColumn c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}

// A finished outcome whose rows are given cell by cell in row-major order.
inline core::OutcomePtr outcome_of(std::vector<core::ResultColumn> columns, const Cells& cells,
                                   bool finish = true) {
  auto o = core::new_outcome_with_columns("SELECT", std::move(columns));
  core::CellBatch b(o->columns.size());
  for (const auto& c : cells) {
    if (c) {
      b.push(*c);
    } else {
      b.push_null();
    }
  }
  core::append_outcome_rows(*o, b);
  if (finish) core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Takes `fail_after` bytes, then fails every write, as a full disk does.
class FailingSink final : public core::export_::ByteSink {
 public:
  explicit FailingSink(size_t fail_after) : left_(fail_after) {}
  core::Status write(std::string_view bytes) override {
    if (bytes.size() > left_) {
      failed_ = true;
      return core::fail("No space left on device");
    }
    left_ -= bytes.size();
    out += bytes;
    return {};
  }
  std::string out;
  bool failed() const { return failed_; }

 private:
  size_t left_;
  bool failed_ = false;
};

// A shell command's exit status and standard output (standard error is kept
// with it, so that a failing reader says why).
inline std::pair<int, std::string> shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// A shell command's standard output alone and its exit status.
inline std::pair<std::string, int> run_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Reads an export file with Python's own readers (csv, json, html.parser,
// openpyxl) and prints its data rows as one JSON array of arrays: a cell as
// the reader gives it, null where it gives none. Arguments: format, file.
inline constexpr const char* kExportReader = R"PY(
import csv, json, sys
fmt, path = sys.argv[1], sys.argv[2]
if fmt in ('csv', 'tsv'):
    with open(path, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f, delimiter=',' if fmt == 'csv' else '\t'))[1:]
elif fmt == 'json':
    with open(path, encoding='utf-8') as f:
        rows = [list(o.values()) for o in json.load(f)]
elif fmt == 'jsonlines':
    with open(path, encoding='utf-8') as f:
        rows = [list(json.loads(l).values()) for l in f if l.strip()]
elif fmt == 'html':
    from html.parser import HTMLParser
    class Table(HTMLParser):
        def __init__(self):
            super().__init__()
            self.rows, self.cell, self.null, self.body = [], None, False, False
        def handle_starttag(self, tag, attrs):
            if tag == 'tbody': self.body = True
            if self.body and tag == 'tr': self.rows.append([])
            if self.body and tag == 'td': self.cell, self.null = '', ('class', 'null') in attrs
        def handle_endtag(self, tag):
            if self.body and tag == 'td':
                self.rows[-1].append(None if self.null else self.cell)
                self.cell = None
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
    t = Table()
    with open(path, newline='', encoding='utf-8') as f:
        t.feed(f.read())
    rows = t.rows
elif fmt == 'xlsx':
    import openpyxl, warnings
    warnings.simplefilter('ignore')  # the workbook has no default style, which is fine
    sheet = openpyxl.load_workbook(path)['Export']
    rows = [list(r) for r in sheet.iter_rows(min_row=2, values_only=True)]
print(json.dumps(rows))
)PY";

}  // namespace quarn::testing
