/*
 * Builds a DumpInfo from the metadata in a dump folder: "@.json" must read, while most other
 * details are optional and leave their field empty or zero. The JSON helpers accept null and give
 * null or nothing on a wrong type, so lookups chain without checks between them. read_dump_info
 * takes the global facts first, then walks databases, views and tables through their base names,
 * collecting definers from the SQL files on the way. Row and byte counts per table come from
 * "@.done.json" and are absent without it.
 */
#include "core/backup/dump_info.h"

#include <algorithm>
#include <cstdio>

#include "core/backup/names.h"
#include "core/backup/verify.h"
#include "core/store.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

using ojson = nlohmann::ordered_json;

// The result points into the parsed document, so it is valid as long as that document lives
// unchanged. A null or non-object parent gives null, which lets calls be nested.
const ojson* member(const ojson* j, const char* key) {
  if (j == nullptr || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const ojson* m) {
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A negative number, a fraction or a number held as a string gives nothing; the second test takes
// a non-negative value stored as a signed integer.
std::optional<uint64_t> u64_of(const ojson* m) {
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer() && m->get<int64_t>() >= 0)
    return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}

uint64_t array_size(const ojson* m) { return m != nullptr && m->is_array() ? m->size() : 0; }

// Links are followed, and whatever exists and is not a directory counts.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The name comes from the dump's own metadata, so it is tested before it is joined: a name with
// path parts could otherwise lead out of the folder.
std::optional<ojson> read_inside(const fs::path& folder, const std::string& name) {
  if (!plain_file_name(name)) return std::nullopt;
  return read_json_file(folder / path_from_utf8(name));
}

// The text of a definition file of the folder; empty when there is none.
std::string read_sql_inside(const fs::path& folder, const std::string& name) {
  if (!plain_file_name(name)) return {};
  std::FILE* f = std::fopen((folder / path_from_utf8(name)).c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

void add_definers(std::vector<DefinedObject>& out, std::string_view sql) {
  for (auto& d : definers_in_sql(sql)) out.push_back(std::move(d));
}

// Accepts up to five digits after an optional plus: "+3306" gives 3306, while "70000" is above
// 65535 and gives nothing. The length limit keeps n below 100000, so the 32-bit sum cannot
// overflow.
std::optional<uint16_t> port_text(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

}  // namespace

// Walks the tree with an explicit stack instead of recursion. Directories and files that cannot be
// read are left out without an error, so the total can be lower than the real size; a missing
// folder gives 0.
uint64_t dir_size(const fs::path& folder) {
  uint64_t total = 0;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // symlink_status looks at the entry itself, so a link to a parent folder cannot make the
      // walk loop.
      auto st = it->symlink_status(sec);
      if (sec || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else {
        auto size = it->file_size(sec);
        if (!sec) total += size;
      }
    }
  }
  return total;
}

Expected<DumpInfo> read_dump_info(const fs::path& folder) {
  auto meta = read_json_file(folder / "@.json");
  if (!meta) {
    // This second look serves the message alone: it tells an absent file from one that is there
    // but does not read.
    std::error_code ec;
    const bool exists = fs::exists(fs::status(folder / "@.json", ec));
    return fail(folder.string() + (exists ? " is not a MySQL Shell dump (no readable @.json)"
                                          : " is not a MySQL Shell dump (no @.json)"));
  }
  auto done = read_json_file(folder / "@.done.json");
  DumpInfo info;
  info.path = folder;
  const std::string last = path_to_utf8_lossy(folder.filename());
  // Both signs are needed: the done file must read, and the folder's name must not end in the
  // partial suffix.
  info.complete = done.has_value() && !last.ends_with(kPartialSuffix);
  info.unsealed = seal_problem(folder);
  const ojson* m = meta->is_object() ? &*meta : nullptr;
  const ojson* d = done && done->is_object() ? &*done : nullptr;
  info.origin = text_of(member(m, "origin")).value_or("");
  info.server_version = text_of(member(m, "serverVersion"));
  info.dumper = text_of(member(m, "dumper"));
  info.begin = text_of(member(m, "begin"));
  info.estimated_data_size = u64_of(member(m, "estimatedDataSize"));
  info.estimated_row_count = u64_of(member(m, "estimatedRowCount"));
  info.end = text_of(member(d, "end"));
  const ojson* checksum = member(m, "checksum");
  info.has_checksums = (checksum != nullptr && checksum->is_boolean() && checksum->get<bool>()) ||
                       is_regular(folder / "@.checksums.json");
  info.native = info.origin == "quarn-native";
  if (m != nullptr) {
    const ojson* sysvars = member(member(m, "source"), "sysvars");
    if (sysvars != nullptr && !sysvars->is_object()) sysvars = nullptr;
    info.server_uuid = text_of(member(sysvars, "server_uuid"));
    if (!info.server_uuid) info.server_uuid = text_of(member(m, "serverUuid"));
    info.hostname = text_of(member(sysvars, "hostname"));
    if (!info.hostname) info.hostname = text_of(member(m, "server"));
    if (!info.hostname) info.hostname = text_of(member(m, "hostname"));
    if (const ojson* p = member(sysvars, "port")) {
      if (p->is_string()) {
        info.port = port_text(p->get<std::string>());
      } else if (auto v = u64_of(p)) {
        info.port = static_cast<uint16_t>(*v & 0xFFFF);
      }
    }
    if (!info.port) {
      if (auto v = u64_of(member(m, "serverPort"))) info.port = static_cast<uint16_t>(*v & 0xFFFF);
    }
  }
  info.has_users = is_regular(folder / "@.users.sql") ||
                   (member(m, "users") != nullptr && member(m, "users")->is_array() &&
                    !member(m, "users")->empty());
  if (const ojson* o = member(m, "options")) {
    const ojson* ddl = member(o, "ddlOnly");
    info.ddl_only = ddl != nullptr && ddl->is_boolean() && ddl->get<bool>();
  }
  info.data_bytes = u64_of(member(d, "dataBytes"));
  const ojson* table_bytes = member(d, "tableDataBytes");
  const ojson* table_rows = member(d, "tableRows");
  const ojson* schemas = member(m, "schemas");
  const ojson* basenames = member(m, "basenames");
  if (schemas != nullptr && schemas->is_array()) {
    for (const auto& sv : *schemas) {
      if (!sv.is_string()) continue;
      DumpDatabase db;
      db.name = sv.get<std::string>();
      const std::string base = text_of(member(basenames, db.name.c_str())).value_or(db.name);
      auto smeta = read_inside(folder, base + ".json");
      if (!smeta || !smeta->is_object()) {
        // A database whose metadata does not read is still listed, by name and with no contents.
        info.databases.push_back(std::move(db));
        continue;
      }
      const ojson* s = &*smeta;
      db.views = array_size(member(s, "views"));
      const ojson* vbases = member(s, "basenames");
      if (const ojson* views = member(s, "views"); views != nullptr && views->is_array()) {
        for (const auto& vv : *views) {
          if (!vv.is_string()) continue;
          db.view_list.push_back(vv.get<std::string>());
          const std::string vbase = text_of(member(vbases, db.view_list.back().c_str()))
                                        .value_or(base + "@" + db.view_list.back());
          add_definers(db.defined, read_sql_inside(folder, vbase + ".sql"));
        }
      }
      // Routines and events stand in the database's own definition file.
      add_definers(db.defined, read_sql_inside(folder, base + ".sql"));
      db.routines = array_size(member(s, "functions")) + array_size(member(s, "procedures"));
      db.events = array_size(member(s, "events"));
      const ojson* tbases = member(s, "basenames");
      if (const ojson* tables = member(s, "tables"); tables != nullptr && tables->is_array()) {
        for (const auto& tv : *tables) {
          if (!tv.is_string()) continue;
          DumpTable t;
          t.name = tv.get<std::string>();
          const std::string tbase =
              text_of(member(tbases, t.name.c_str())).value_or(base + "@" + t.name);
          if (auto tmeta = read_inside(folder, tbase + ".json")) {
            db.triggers += array_size(member(&*tmeta, "triggers"));
            if (array_size(member(&*tmeta, "triggers")) > 0) {
              add_definers(db.defined, read_sql_inside(folder, tbase + ".triggers.sql"));
            }
            // The first table that names a compression decides for the whole dump; the top-level
            // key is the fallback after the loop.
            if (!info.compression) info.compression = text_of(member(&*tmeta, "compression"));
          }
          // Looked up by database, then by table, under the real names and not the base names.
          t.rows = u64_of(member(member(table_rows, db.name.c_str()), t.name.c_str()));
          t.bytes = u64_of(member(member(table_bytes, db.name.c_str()), t.name.c_str()));
          db.table_list.push_back(std::move(t));
        }
      }
      // A table without a byte count sorts as 0 and equal sizes go by name, so without
      // "@.done.json" the list is in name order.
      std::stable_sort(db.table_list.begin(), db.table_list.end(),
                       [](const DumpTable& a, const DumpTable& b) {
                         const uint64_t x = a.bytes.value_or(0), y = b.bytes.value_or(0);
                         if (x != y) return x > y;
                         return a.name < b.name;
                       });
      db.tables = db.table_list.size();
      info.databases.push_back(std::move(db));
    }
  }
  if (!info.compression) info.compression = text_of(member(m, "compression"));
  info.size_bytes = dir_size(folder);
  return info;
}

}  // namespace quarn::core
