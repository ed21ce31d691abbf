/*
 * Checks whether a backup or restore can go ahead and reports each finding as an item with a
 * title, a detail, a status and sometimes a fix to offer. The source side tests the tool, the
 * destination, the size, the engines and the grants, then sorts its items; the target side reads
 * the server's variables first, since later checks use them, and appends to the caller's list
 * unsorted. A source query that fails becomes a blocking item, while on the target side the main
 * queries end the call with an error. The helpers between them read definers out of SQL text,
 * compare versions and servers, and derive the database names a restore will use.
 */
#include "core/backup/preflight.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/backup/db.h"
#include "core/platform/platform.h"
#include "core/result.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core {

namespace fs = std::filesystem;
using S = PreflightStatus;

namespace {

PreflightItem item(std::string title, std::string detail, S status,
                   PreflightFix fix = PreflightFix::none) {
  return {std::move(title), std::move(detail), status, fix};
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// Rounds down and clamps: 1000 with factors 0.45 and 1.15 gives 517. The negated test also sends
// NaN to 0.
uint64_t scaled(uint64_t value, double factor, double then = 1.0) {
  const double v = factor * static_cast<double>(value) * then;
  if (!(v > 0)) return 0;
  // As a double this constant is 2^64, the first value that doesn't fit; converting it or anything
  // larger to uint64_t would be undefined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// An empty list gives an empty text, and MySQL rejects "IN ()", so a scope needs at least one
// name.
std::string literals(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ",";
    out += sql::sql_string_literal(names[i]);
  }
  return out;
}

// A NULL and a column that isn't there both read as an empty string, which the checks below take
// as "not set".
std::string cell(const BackupRow& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// A failed query gives an empty list, the same as no grants at all. The callers therefore can't
// tell the two apart, and account_privilege_checks gives no verdict on an empty list.
std::vector<std::string> grant_lines(BackupConnection& c) {
  std::vector<std::string> out;
  auto rows = backup_query_strings(c, "SHOW GRANTS");
  if (!rows) return out;
  for (const auto& r : *rows) {
    if (!r.empty() && r[0]) out.push_back(*r[0]);
  }
  return out;
}

// Case counts here, so the version text is lower-cased before it is searched.
bool has(std::string_view s, std::string_view what) { return s.find(what) != std::string::npos; }

}  // namespace

std::string_view preflight_fix_label(PreflightFix fix) {
  switch (fix) {
    case PreflightFix::enable_local_infile:
      return "Enable local_infile";
    case PreflightFix::ignore_version:
      return "Ignore version";
    case PreflightFix::keep_binlog_on:
      return "Keep binlog on";
    default:
      return {};
  }
}

// The order rests on the numeric values of PreflightStatus, highest first, so renumbering them
// changes what is shown on top. Being stable, the sort leaves items of equal status in the order
// the checks ran.
void sort_preflight(std::vector<PreflightItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const PreflightItem& a, const PreflightItem& b) {
    return static_cast<int>(a.status) > static_cast<int>(b.status);
  });
}

size_t count_blocking(const std::vector<PreflightItem>& items) {
  return static_cast<size_t>(std::count_if(items.begin(), items.end(),
                                           [](const auto& i) { return i.status == S::blocking; }));
}

// The destination may not exist yet, so the nearest existing folder above it is measured. For
// "/data/backups/new" with only "/data" present, the answer is that of "/data".
std::optional<uint64_t> free_disk_space(const fs::path& path) {
  fs::path p = path;
  for (;;) {
    std::error_code ec;
    (void)fs::status(p, ec);
    if (!ec && fs::exists(p, ec)) break;
    // The walk ends at the root here; a relative path such as "new" ends two lines below, when its
    // parent is empty. Both give nullopt, which the callers take as "unknown", not as "full".
    if (!p.has_relative_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
    if (p.empty()) return std::nullopt;
  }
  return platform::free_disk_space(p);
}

// Both a backup and its caller can rely on one side effect: the destination folder is created if
// it can be. When it isn't writable the list ends there, without a disk space item.
std::vector<PreflightItem> tool_and_destination_checks(const fs::path& destination) {
  std::vector<PreflightItem> out;
  if (auto found = find_mysqlsh()) {
    out.push_back(item("MySQL Shell found", path_text(*found), S::passed));
  } else {
    out.push_back(item("MySQL Shell missing", found.error().message, S::blocking));
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  // The order matters: ec still holds the result of create_directories when it is tested, and
  // is_directory then overwrites it.
  bool writable = !ec && fs::is_directory(destination, ec);
  if (writable) {
    // A folder that takes no file (read-only mount, no rights) is no
    // destination either.
    const fs::path probe = destination / (".quarn-write-test-" + new_uuid_v4());
    std::FILE* f = std::fopen(probe.string().c_str(), "wb");
    writable = f != nullptr;
    if (f != nullptr) std::fclose(f);
    fs::remove(probe, ec);
  }
  if (!writable) {
    out.push_back(item("Destination isn't writable", path_text(destination), S::blocking));
    return out;
  }
  if (auto free = free_disk_space(destination)) {
    // 536870912 is 512 × 1024 × 1024; one less blocks and exactly that much passes. This floor
    // holds whatever the size of the dump, and preflight_source_checks compares the estimate
    // separately.
    out.push_back(item(format_size(*free) + " free on the destination disk", path_text(destination),
                       *free < 536870912ull ? S::blocking : S::passed));
  }
  return out;
}

// ---- Dumps -----------------------------------------------------------------

namespace {

// Bytes from 0x80 up count as part of a word, so a keyword next to a non-ASCII letter isn't taken
// for a word of its own.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

void skip_space(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// A quoted (`x`, 'x', "x", the quote doubled inside) or bare name at `i`.
std::optional<std::string> read_name(std::string_view s, size_t& i) {
  if (i >= s.size()) return std::nullopt;
  const char q = s[i];
  if (q == '`' || q == '\'' || q == '"') {
    std::string out;
    for (size_t j = i + 1; j < s.size(); ++j) {
      // For `a``b` the doubled quote adds one quote and the name is a`b. On success i is just past
      // the closing quote; when the quote never closes, i stays where it was.
      if (s[j] != q) {
        out.push_back(s[j]);
      } else if (j + 1 < s.size() && s[j + 1] == q) {
        out.push_back(q);
        ++j;
      } else {
        i = j + 1;
        return out;
      }
    }
    return std::nullopt;
  }
  // "%", "." and "-" are accepted so that an unquoted host such as "%" or "db-1.%" is read whole.
  // An empty match is a failure, not an empty name.
  const size_t b = i;
  while (i < s.size() && (word_char(s[i]) || s[i] == '%' || s[i] == '.' || s[i] == '-')) ++i;
  if (i == b) return std::nullopt;
  return std::string(s.substr(b, i - b));
}

// Both neighbours must be non-word characters: "DEFINER" is found in "(definer=" but not in
// "MY_DEFINER". An index past the end gives false, so callers may pass one.
bool word_at(std::string_view s, size_t i, std::string_view w) {
  if (i + w.size() > s.size()) return false;
  if (i > 0 && word_char(s[i - 1])) return false;
  if (i + w.size() < s.size() && word_char(s[i + w.size()])) return false;
  return ascii_eq_ignore_case(s.substr(i, w.size()), w);
}

}  // namespace

// Scans the text once for DEFINER = user@host and pairs each such clause with the object it
// belongs to. For "CREATE DEFINER=`app`@`%` VIEW `shop`.`v` AS …" the result is view, v, app, %.
// Clauses that don't fit the pattern are passed over without an error.
std::vector<DefinedObject> definers_in_sql(std::string_view s) {
  static constexpr std::string_view kKinds[] = {"VIEW", "PROCEDURE", "FUNCTION", "EVENT",
                                                "TRIGGER"};
  std::vector<DefinedObject> out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Quoted text is skipped whole: a body may mention the word.
    if (s[i] == '`' || s[i] == '\'' || s[i] == '"') {
      size_t j = i;
      // An opening quote without an end means that the rest of the text is quoted, so the scan
      // stops.
      if (!read_name(s, j)) break;
      // One less than the position after the quote, because the loop adds one.
      i = j - 1;
      continue;
    }
    if (!word_at(s, i, "DEFINER")) continue;
    size_t j = i + 7;
    skip_space(s, j);
    // "SQL SECURITY DEFINER" has no "=" after the word and is dropped here.
    if (j >= s.size() || s[j] != '=') continue;
    ++j;
    skip_space(s, j);
    // CURRENT_USER stands for whichever account runs the statement, so no other account is
    // involved.
    if (word_at(s, j, "CURRENT_USER")) continue;
    auto user = read_name(s, j);
    if (!user || j >= s.size() || s[j] != '@') continue;
    ++j;
    auto host = read_name(s, j);
    if (!host) continue;
    // The object: the first kind word after the clause, then its name.
    for (size_t k = j; k < s.size(); ++k) {
      // Without this stop, a clause with no object after it would take the name from the next
      // statement.
      if (s[k] == ';') break;
      std::string_view kind;
      for (auto w : kKinds) {
        // kind points into the static kKinds, not into s, so it is in upper case however the SQL
        // spells the word.
        if (word_at(s, k, w)) kind = w;
      }
      if (kind.empty()) continue;
      size_t n = k + kind.size();
      skip_space(s, n);
      if (word_at(s, n, "IF")) {  // IF NOT EXISTS
        n += 2;
        skip_space(s, n);
        if (word_at(s, n, "NOT")) n += 3;
        skip_space(s, n);
        if (word_at(s, n, "EXISTS")) n += 6;
        skip_space(s, n);
      }
      auto name = read_name(s, n);
      // For a qualified name such as `shop`.`v` the last part wins, since foreign_definer_objects
      // adds the database itself.
      if (name && n < s.size() && s[n] == '.') {
        ++n;
        if (auto second = read_name(s, n)) name = second;
      }
      if (name) {
        std::string k_text(kind);
        for (char& c : k_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back({std::move(k_text), *name, *user, *host});
      }
      // Scanning goes on behind the name, so one clause yields at most one object.
      i = n;
      break;
    }
  }
  return out;
}

std::vector<std::string> foreign_definer_objects(const DumpSummary& dump, std::string_view user,
                                                 std::string_view host) {
  std::vector<std::string> out;
  for (const auto& db : dump.databases) {
    for (const auto& d : db.defined) {
      // User names are compared exactly and host names without regard to ASCII case, so
      // "app"@"LocalHost" is the same account as "app"@"localhost", but "App" is another user.
      const bool mine = d.user == user && ascii_eq_ignore_case(d.host, host);
      if (mine) continue;
      const std::string name = sql::quote_mysql_qualified(db.name, d.name);
      // Two kinds of object can share a name, and a shared name is listed once.
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
  }
  return out;
}

// Takes the first two runs of digits: "8.0.36" gives 8 and 0, "10.11.6-MariaDB" gives 10 and 11. A
// part that is absent stays 0, so "8" gives 8 and 0.
std::pair<uint32_t, uint32_t> parse_server_version(std::string_view v) {
  uint32_t parts[2] = {0, 0};
  size_t found = 0;
  size_t i = 0;
  while (found < 2 && i < v.size()) {
    while (i < v.size() && !(v[i] >= '0' && v[i] <= '9')) ++i;
    size_t j = i;
    while (j < v.size() && v[j] >= '0' && v[j] <= '9') ++j;
    if (j == i) break;
    // A number that can't be parsed leaves 0 but still uses up its place, so the minor version
    // never slides into the major one.
    if (auto n = parse_u32_decimal(v.substr(i, j - i))) parts[found] = *n;
    ++found;
    i = j;
  }
  return {parts[0], parts[1]};
}

bool is_same_server(const DumpSummary& dump, const TargetServerInfo& target) {
  // When both UUIDs are known they decide alone, even if host name and port agree. The fallback
  // below serves servers without one, such as MariaDB, where the target's UUID is read as empty.
  if (!target.server_uuid.empty() && dump.server_uuid) {
    return ascii_eq_ignore_case(*dump.server_uuid, target.server_uuid);
  }
  if (dump.hostname && dump.port) {
    return ascii_eq_ignore_case(*dump.hostname, target.hostname) && *dump.port == target.port;
  }
  return false;
}

// The name must come out the same each time for one folder and database, because restore progress
// is keyed by it. Hashing the folder keeps dumps of one database in different folders apart.
std::string temp_schema_name(const fs::path& dump_folder, std::string_view database) {
  std::error_code ec;
  fs::path canonical = fs::canonical(dump_folder, ec);
  const std::string text = (ec ? dump_folder : canonical).string() + "|" + std::string(database);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Six hexadecimal digits and the terminating zero.
  char hex[7];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", digest[0], digest[1], digest[2]);
  // The first 52 characters, never cutting one in half.
  size_t end = 0;
  // MySQL allows 64 characters in a database name: 52 from the original, 6 for "__tmp_" and 6 for
  // the digits. Characters are counted, not bytes, so 52 two-byte letters keep all their 104
  // bytes.
  for (int chars = 0; end < database.size() && chars < 52; ++chars) {
    ++end;
    // Bytes of the form 10xxxxxx continue the character before them and go with it.
    while (end < database.size() && (static_cast<unsigned char>(database[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return std::string(database.substr(0, end)) + "__tmp_" + hex;
}

std::vector<std::string> restore_target_schemas(const DumpSummary& dump,
                                                const RestoreOptions& options) {
  const std::string rename(trim_unicode(options.rename_to));
  // A rename has one name to give, so it is ignored for a dump of several databases; the chosen
  // schemas come next, then all databases of the dump. Blanks alone don't count as a rename.
  if (!rename.empty() && dump.databases.size() == 1) return {rename};
  if (!options.schemas.empty()) return options.schemas;
  std::vector<std::string> out;
  for (const auto& d : dump.databases) out.push_back(d.name);
  return out;
}

// ---- Source ----------------------------------------------------------------

std::string scope_condition(const Scope& scope) {
  // The result is pasted after an AND and names its columns without a table, so it suits queries
  // on information_schema.TABLES alone. Names go in as quoted literals, not as raw text.
  if (std::holds_alternative<scope::Instance>(scope)) {
    return "TABLE_SCHEMA NOT IN ('mysql','sys','information_schema','performance_schema')";
  }
  if (const auto* s = std::get_if<scope::Schemas>(&scope)) {
    return "TABLE_SCHEMA IN (" + literals(s->schemas) + ")";
  }
  const auto& t = std::get<scope::Tables>(scope);
  return "TABLE_SCHEMA = " + sql::sql_string_literal(t.schema) + " AND TABLE_NAME IN (" +
         literals(t.tables) + ")";
}

std::vector<PreflightItem> preflight_source_checks(const fs::path& destination,
                                                   const ConnectionConfig& connection,
                                                   const std::string& password, const Scope& scope,
                                                   const DumpOptions& options) {
  std::vector<PreflightItem> items = tool_and_destination_checks(destination);
  // Returns void so that "return failed(…)" in run both records the reason and leaves.
  auto failed = [&](const std::string& why) {
    items.push_back(
        item("Can't connect to " + connection.host + ":" + std::to_string(connection.port), why,
             S::blocking));
  };
  // A lambda lets a failed step skip the remaining checks while the sorting at the end still
  // happens, so the items found so far are returned.
  auto run = [&]() {
    auto c = open_backup_connection(connection, password);
    if (!c) return failed(c.error());
    const std::string cond = scope_condition(scope);
    // SUM over no tables is NULL, hence the COALESCE. TABLE_ROWS is only an estimate for InnoDB,
    // which is why the item shows the row count with "~".
    auto size = query_first_row(
        *c,
        "SELECT COALESCE(SUM(DATA_LENGTH),0), COUNT(*), COALESCE(SUM(TABLE_ROWS),0) FROM "
        "information_schema.TABLES WHERE TABLE_TYPE='BASE TABLE' AND " +
            cond);
    if (!size) return failed(size.error());
    const uint64_t data = backup_row_u64(*size, 0);
    const uint64_t tables = backup_row_u64(*size, 1);
    const uint64_t rows = backup_row_u64(*size, 2);
    // zstd is what remains when neither of the options tested below is chosen.
    double ratio = 0.45;
    std::string compression = "zstd";
    if (options.compression == DumpCompression::Gzip) {
      ratio = 0.5;
      compression = "gzip";
    } else if (options.compression == DumpCompression::None) {
      ratio = 1.05;
      compression = "none";
    }
    // The ratio is what the compression should leave and 1.15 is headroom: 1,000,000 bytes of data
    // come to about 517,500 with zstd, 575,000 with gzip and 1,207,500 uncompressed.
    const uint64_t estimate = scaled(data, ratio, 1.15);
    items.push_back(item(
        std::to_string(tables) + " " + std::string(count_noun(tables, "table", "tables")) + ", ~" +
            format_count_compact(rows) + " " + std::string(count_noun(rows, "row", "rows")) + ", " +
            format_size(data) + " of data",
        "Estimated dump size " + format_size(estimate) + " (" + compression + ")", S::passed));
    // An unknown amount of free space blocks nothing, and neither does an amount equal to the
    // estimate.
    if (auto free = free_disk_space(destination); free && *free < estimate) {
      items.push_back(item("Not enough free disk space",
                           format_size(*free) + " free at the destination, the dump needs about " +
                               format_size(estimate) + ". Pick another folder or free some space.",
                           S::blocking));
    }
    auto engines = backup_query_strings(
        *c,
        "SELECT TABLE_SCHEMA, TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE "
        "TABLE_TYPE='BASE TABLE' AND ENGINE <> 'InnoDB' AND " +
            cond + " LIMIT 50");
    if (!engines) return failed(engines.error());
    if (const size_t n = engines->size(); n > 0) {
      std::string names;
      // Eight names at most are shown, and the "…" appears from nine tables on. At 50, the limit
      // of the query, the title says "50+", as there may be more.
      for (size_t i = 0; i < n && i < 8; ++i) {
        if (i > 0) names += ", ";
        const auto& r = (*engines)[i];
        names += cell(r, 0) + "." + cell(r, 1) + " (" + cell(r, 2) + ")";
      }
      items.push_back(item(std::to_string(n) + (n == 50 ? "+" : "") + " non-transactional table" +
                               (n == 1 ? "" : "s"),
                           names + (n >= 9 ? ", …" : "") +
                               ". They are only consistent if nothing writes to them during the "
                               "dump (a consistent snapshot covers InnoDB only).",
                           S::warning));
    }
    if (!options.consistent) {
      items.push_back(item("Not a consistent snapshot",
                           "Tables are read at different moments; rows written during the dump "
                           "may be partly included. Turn on Consistent for a point-in-time backup.",
                           S::warning));
    } else {
      bool may = false;
      for (const auto& g : grant_lines(*c)) {
        // Only global grants count: SHOW GRANTS writes them with " ON *.* ". The scope and the
        // privilege must stand in the same line.
        if (has(g, " ON *.* ") &&
            (has(g, "ALL PRIVILEGES") || has(g, "RELOAD") || has(g, "BACKUP_ADMIN"))) {
          may = true;
        }
      }
      // A failed SHOW GRANTS ends up here too, which costs no more than an info item.
      if (!may) {
        items.push_back(item("No RELOAD or BACKUP_ADMIN",
                             "MySQL Shell falls back to LOCK TABLES for the snapshot. If its "
                             "consistency check fails on a busy server, Quarn retries without it "
                             "automatically.",
                             S::info));
      }
      items.push_back(item("Avoid schema changes during the dump",
                           "ALTER/CREATE/DROP while the dump runs can make it fail or miss "
                           "objects. Data writes to InnoDB tables are fine.",
                           S::info));
    }
    close_backup_connection(*c);
  };
  run();
  // Runs after either outcome of run, so that a connection failure comes before the checks that
  // passed.
  sort_preflight(items);
  return items;
}

namespace {

// Whether the account may create and load tables, from its global grants.
void account_privilege_checks(BackupConnection& c, const ConnectionConfig& connection,
                              std::vector<PreflightItem>& items) {
  const auto lines = grant_lines(c);
  // These pointers refer to strings in lines, which must stay unchanged while they are in use.
  std::vector<const std::string*> global;
  for (const auto& g : lines) {
    if (has(g, " ON *.* ")) global.push_back(&g);
  }
  const bool all = std::any_of(global.begin(), global.end(),
                               [](const std::string* g) { return has(*g, "ALL PRIVILEGES"); });
  if (all) {
    items.push_back(item("Account has ALL PRIVILEGES", connection.user, S::passed));
  } else if (!lines.empty()) {
    // The privileges may be spread over several global grants, so each is looked for in all of
    // them. If INDEX and DROP are in none, the text reads "No global INDEX, DROP". It is a
    // warning, as grants on one database aren't examined.
    std::string missing;
    for (std::string_view p : {"CREATE", "INSERT", "ALTER", "INDEX", "DROP", "REFERENCES"}) {
      const bool found = std::any_of(global.begin(), global.end(),
                                     [&](const std::string* g) { return has(*g, p); });
      if (found) continue;
      if (!missing.empty()) missing += ", ";
      missing += p;
    }
    if (missing.empty()) {
      items.push_back(item("Account can create and load tables", connection.user, S::passed));
    } else {
      items.push_back(item("Some privileges may be missing",
                           "No global " + missing + " for " + connection.user +
                               ". Database-level grants may still cover the target; otherwise "
                               "the load stops part-way.",
                           S::warning));
    }
  }
}

// The dump's objects whose DEFINER this account can't set.
void definer_checks(BackupConnection& c, const DumpSummary& dump,
                    std::vector<PreflightItem>& items) {
  // CURRENT_USER() names the account the server matched, which can differ from the login name and
  // is what a DEFINER is compared with. If the query fails, this check adds nothing.
  if (auto who = query_first_row(c, "SELECT CURRENT_USER()")) {
    const std::string me = cell(*who, 0);
    // A user name may itself contain "@", so the last one separates: "a@b@%" is user "a@b" at host
    // "%".
    const size_t at = me.rfind('@');
    const std::string user = at == std::string::npos ? me : me.substr(0, at);
    const std::string host = at == std::string::npos ? "%" : me.substr(at + 1);
    const auto lines = grant_lines(c);
    // Any one of these privileges is enough, since their names differ between MySQL and MariaDB
    // versions. With one of them the objects aren't looked at.
    const bool may = std::any_of(lines.begin(), lines.end(), [](const std::string& g) {
      return has(g, " ON *.* ") &&
             (has(g, "ALL PRIVILEGES") || has(g, "SUPER") || has(g, "SET USER") ||
              has(g, "SET_USER_ID") || has(g, "SET_ANY_DEFINER"));
    });
    const auto foreign =
        may ? std::vector<std::string>{} : foreign_definer_objects(dump, user, host);
    if (!foreign.empty()) {
      std::string names;
      // Five names are written out and the rest counted: seven objects give five names "and 2
      // more".
      for (size_t i = 0; i < foreign.size() && i < 5; ++i)
        names += (i > 0 ? ", " : "") + foreign[i];
      if (foreign.size() > 5) names += " and " + std::to_string(foreign.size() - 5) + " more";
      items.push_back(item(
          std::to_string(foreign.size()) + " " +
              std::string(count_noun(foreign.size(), "object's", "objects'")) +
              " DEFINER can't be set by " + me,
          names + " " + (foreign.size() == 1 ? "is" : "are") +
              " defined by another account, and making another account the DEFINER needs "
              "the SET USER privilege (SUPER before MariaDB 10.5.2; SET_ANY_DEFINER or "
              "SET_USER_ID on MySQL 8). The tables load, then the load stops at " +
              (foreign.size() == 1 ? "it" : "them") +
              ". Restore as an account that has it, grant it to " + me + ", or create " +
              (foreign.size() == 1 ? "it" : "them") + " afterwards with DEFINER = CURRENT_USER.",
          S::warning));
    }
  }
}

// Room for the restored data on the server's disk, when the server is this
// machine; `datadir` is the server's data folder.
void server_disk_checks(const ConnectionConfig& connection, const DumpSummary& dump,
                        const std::string& datadir, std::vector<PreflightItem>& items) {
  // The comparison is by exact text, so this machine reached under another name is handled as a
  // remote server.
  const bool local =
      connection.host == "::1" || connection.host == "127.0.0.1" || connection.host == "localhost";
  const bool known = dump.data_bytes.has_value();
  // Room for 1.6 times the dump's data: 10 GB of data need 16 GB.
  const uint64_t need = known ? scaled(*dump.data_bytes, 1.6) : 0;
  if (local) {
    // datadir is a path on the server, so it can be looked up here only when the server is this
    // machine. If the free space or the data size is unknown, a local server gets no item.
    auto free = datadir.empty() ? std::nullopt : free_disk_space(datadir);
    if (free && known) {
      if (*free < need) {
        items.push_back(item("Not enough disk on the server: " + format_size(*free) + " free",
                             "The restored data needs about " + format_size(need) + " (dump data " +
                                 format_size(*dump.data_bytes) + " × 1.6 for indexes and logs).",
                             S::blocking));
      } else {
        items.push_back(item(format_size(*free) + " free on the server's disk",
                             "about " + format_size(need) + " needed", S::passed));
      }
    }
  } else {
    items.push_back(item("Server disk space unknown",
                         "Remote server: make sure it has about " +
                             (known ? format_size(need) : std::string("1.6 × the dump's data")) +
                             " free.",
                         S::info));
  }
}

// Whether Replace can swap the one target database safely.
Expected<void> replace_checks(BackupConnection& c, const DumpSummary& dump,
                              const std::vector<std::string>& targets,
                              std::vector<PreflightItem>& items) {
  // An empty list is refused as well as a list of several. Findings that block are items and still
  // return success; an error is returned only when the trigger query fails.
  if (targets.size() != 1) {
    items.push_back(item("Replace needs a single database",
                         "Replace loads into a temporary database and swaps it in, one database "
                         "at a time. Restore a single-database dump or pick one database.",
                         S::blocking));
  } else {
    const std::string& target = targets.front();
    auto count = query_first_row(
        c, "SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " +
               sql::sql_string_literal(target));
    if (!count) return fail(count.error());
    uint64_t dump_triggers = 0, others = 0;
    for (const auto& d : dump.databases) {
      dump_triggers += d.triggers;
      others += d.views + d.routines + d.events;
    }
    // Triggers on either side stop the swap: the current tables move out of the target and the
    // loaded ones move in, and both moves cross databases.
    if (backup_row_u64(*count, 0) > 0 || dump_triggers > 0) {
      items.push_back(item("Replace can't swap tables with triggers",
                           "MySQL can't move tables that have triggers between databases, so "
                           "the safe swap isn't possible. Restore under a new name, then switch "
                           "over yourself.",
                           S::blocking));
    } else {
      items.push_back(item("Replace is a safe swap",
                           "Loads into `" + temp_schema_name(dump.path, target) +
                               "`, verifies row counts, then swaps all tables into `" + target +
                               "` in one atomic RENAME. The current tables move to `" + target +
                               "__old_<time>`.",
                           S::info));
      // Told apart from the triggers because these objects don't block the swap; they just aren't
      // carried over.
      if (others > 0) {
        items.push_back(item(std::to_string(others) + " views/routines/events are not swapped",
                             "Only tables are swapped. Views, routines and events already in `" +
                                 target +
                                 "` stay as they are; the dump's versions are discarded with "
                                 "the temporary database.",
                             S::warning));
      }
    }
  }
  return {};
}

}  // namespace

// ---- Target ----------------------------------------------------------------

Expected<TargetServerInfo> preflight_target_checks(
    const ConnectionConfig& connection, const std::string& password, const DumpSummary& dump,
    const RestoreOptions& options, std::vector<PreflightItem>& items, bool uses_mysql_shell) {
  // Items already appended stay in the caller's list when this function returns an error, so the
  // caller may hold a partial list.
  auto c = open_backup_connection(connection, password);
  if (!c) return fail(c.error());
  // MariaDB has neither variable; NULL reads as "not set" below.
  std::string read_only_vars = "@@read_only, @@super_read_only";
  std::string uuid_var = "@@server_uuid";
  // Naming a system variable the server doesn't know fails the whole SELECT. Selecting NULL in its
  // place keeps the column numbers used below the same for both kinds of server.
  if (has(ascii_lower(driver::mysql_server_version(c->conn)), "mariadb")) {
    read_only_vars = "@@read_only, NULL";
    uuid_var = "NULL";
  }
  // The order of the columns is fixed by the readers below: 0 to 4 fill info, 5 and 6 are the
  // read-only flags, 7 is the packet size and 8 the data folder. Insert new ones at the end.
  auto vars = query_first_row(*c, "SELECT @@version, @@local_infile, " + uuid_var +
                                      ", @@hostname, @@port, " + read_only_vars +
                                      ", @@max_allowed_packet, @@datadir");
  if (!vars) return fail(vars.error());
  const BackupRow& v = *vars;
  TargetServerInfo info;
  info.version = cell(v, 0);
  const std::string infile = cell(v, 1);
  info.local_infile = infile == "1" || ascii_lower(infile) == "on";
  info.server_uuid = cell(v, 2);
  info.hostname = cell(v, 3);
  {
    const uint64_t port = backup_row_u64(v, 4);
    // A value outside 1 to 65535 is replaced by the port of the connection, so the cast can't
    // wrap. is_same_server compares this port with the dump's.
    info.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : connection.port;
  }
  items.push_back(item(
      "Connected to MySQL " + info.version,
      connection.user + "@" + connection.host + ":" + std::to_string(connection.port), S::passed));
  if (cell(v, 5) == "1" || cell(v, 6) == "1") {
    items.push_back(item("Server is read-only",
                         "@@read_only / @@super_read_only is ON on the target (a replica?). "
                         "Loading would fail.",
                         S::blocking));
  }
  // The setting matters only when MySQL Shell loads rows; other restores and those without data
  // get no item.
  if (uses_mysql_shell && options.load_data) {
    if (info.local_infile) {
      items.push_back(item("local_infile is ON", "Parallel data loading is allowed.", S::passed));
    } else {
      items.push_back(item("local_infile is OFF",
                           "MySQL Shell loads data with LOAD DATA LOCAL INFILE, which this server "
                           "rejects. Enabling it needs SYSTEM_VARIABLES_ADMIN.",
                           S::blocking, PreflightFix::enable_local_infile));
    }
  }
  if (dump.server_version) {
    const auto [dmaj, dmin] = parse_server_version(*dump.server_version);
    const auto [tmaj, tmin] = parse_server_version(info.version);
    // Major and minor are compared, not the patch level. A dump from 8.4 for an 8.0 server blocks,
    // 8.0 to 8.4 adds no item, and 5.7 to 8.0 gets the info item below.
    if (dmaj > tmaj || (dmaj == tmaj && dmin > tmin)) {
      const bool ignore = options.ignore_version;
      items.push_back(
          item("Dump is from a newer server: " + *dump.server_version + " → " + info.version,
               "Loading into an older server can fail on newer syntax or collations "
               "(e.g. utf8mb4_0900 on 5.7). Turn on “Ignore version” to try anyway.",
               ignore ? S::warning : S::blocking,
               ignore ? PreflightFix::none : PreflightFix::ignore_version));
    } else if (dmaj != tmaj) {
      items.push_back(item("Version change " + *dump.server_version + " → " + info.version,
                           "Loading into a newer major version is supported.", S::info));
    }
  }
  // 16777215 is one byte under 16 MiB, so a server set to exactly 16 MiB draws no warning, and
  // neither does a value read as 0.
  if (const uint64_t packet = backup_row_u64(v, 7); packet >= 1 && packet <= 16777215) {
    items.push_back(item("max_allowed_packet is " + format_size(packet),
                         "Rows with large BLOB/TEXT values may be rejected. 64 MB or more is "
                         "recommended (SET GLOBAL max_allowed_packet).",
                         S::warning));
  }
  account_privilege_checks(*c, connection, items);
  if (options.load_ddl) definer_checks(*c, dump, items);
  // Passes the data folder read above; it is used only if the server is this machine.
  if (options.load_data) server_disk_checks(connection, dump, cell(v, 8), items);
  if (options.skip_binlog) {
    // Setting the variable to its own value tests the right to change it and leaves the session as
    // it was.
    if (!backup_query_strings(*c, "SET SESSION sql_log_bin = @@SESSION.sql_log_bin")) {
      items.push_back(item("Binary log will stay on",
                           "This account can't change sql_log_bin (needs "
                           "SESSION_VARIABLES_ADMIN). The restore retries with binary logging on; "
                           "replicas will receive the data.",
                           S::warning, PreflightFix::keep_binlog_on));
    }
  }
  // The LEFT JOIN keeps databases without tables. COUNT(T.TABLE_NAME) skips the NULL of such a row
  // and gives 0, where COUNT(*) would give 1.
  auto dbs = backup_query_strings(
      *c,
      "SELECT S.SCHEMA_NAME, COUNT(T.TABLE_NAME), COALESCE(SUM(T.DATA_LENGTH + "
      "T.INDEX_LENGTH),0) FROM information_schema.SCHEMATA S LEFT JOIN information_schema.TABLES "
      "T ON T.TABLE_SCHEMA = S.SCHEMA_NAME GROUP BY S.SCHEMA_NAME");
  if (!dbs) return fail(dbs.error());
  for (const auto& r : *dbs) {
    info.databases.push_back({cell(r, 0), backup_row_u64(r, 1), backup_row_u64(r, 2)});
  }
  const std::vector<std::string> targets = restore_target_schemas(dump, options);
  bool any = false;
  for (const auto& d : info.databases) {
    // ASCII case is ignored because some servers store or compare database names without it, so a
    // target "Shop" is reported against an existing "shop".
    const bool target = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
      return t.size() == d.name.size() && ascii_eq_ignore_case(t, d.name);
    });
    if (!target) continue;
    any = true;
    // The status follows the table count: an existing database with no tables is only an info.
    items.push_back(item("`" + d.name + "` already exists",
                         std::to_string(d.tables) + " " +
                             std::string(count_noun(d.tables, "table", "tables")) + ", " +
                             format_size(d.bytes),
                         d.tables > 0 ? S::warning : S::info));
  }
  // One existing target is enough to leave this item out; it appears only when none of the targets
  // was found.
  if (!any) {
    std::string names;
    for (size_t i = 0; i < targets.size(); ++i) names += (i > 0 ? ", " : "") + targets[i];
    items.push_back(item("Target database is new", names, S::passed));
  }
  if (options.mode == RestoreMode::replace) {
    // Comes after the targets are known; of its outcomes only a failed query ends the call, while
    // a swap that can't be done is left as a blocking item.
    if (auto swap = replace_checks(*c, dump, targets, items); !swap) return fail(swap.error());
  }
  // Uses the UUID, host name and port gathered from the variables at the start.
  if (is_same_server(dump, info)) {
    items.push_back(
        item("Same server as the backup", "The dump was taken from this server.", S::info));
  }
  close_backup_connection(*c);
  return info;
}

}  // namespace quarn::core
