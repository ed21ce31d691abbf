// quarn-probe: drives the core from a shell for tests, benchmarks and
// reviews. Not installed, not part of the product. Every result is one JSON
// object per line on standard output (see emit.h); the exit status is 0 on
// success. One file per command group; this one holds the command table.
#include <cstdio>
#include <map>
#include <string>

#include "emit.h"
#include "probe.h"

namespace quarn::probe {
namespace {

// One row of the command table. The help is a plain pointer, so it has to point at text that lasts
// as long as the table, as the string literals below do. What run returns becomes the exit status
// of the process.
struct Command {
  const char* help;
  int (*run)(const Args&);
};

// The table is built on the first call and the same map is returned from then on, which main
// relies on when it compares the iterator of one call with the end() of another; a map returned by
// value would break that. The map sorts by name, so the usage text lists the commands
// alphabetically, whatever their order here. A new command needs an entry here and a function
// taking Args; the lookup and the usage text follow from the table.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> cmds{
      {"parse-url", {"URL: the connection record and the password's length", cmd_parse_url}},
      {"data-dir", {"the data folder (created when missing)", cmd_data_dir}},
      {"list-connections", {"the saved connections", cmd_list}},
      {"save-url", {"URL [NAME]: save a new connection with its password", cmd_save_url}},
      {"keep-connection",
       {"URL NAME ENVIRONMENT [ID]: keep one saved connection (without a password) to the URL's "
        "server",
        cmd_keep_connection}},
      {"saved",
       {"list|add NAME SQL [FOLDER]|folders|export [ID...]|import FILE|delete-folder PATH "
        "[--queries]: the saved-queries library",
        cmd_saved}},
      {"export",
       {"[ID...]: the connections document of the selection (all when empty); URL SQL FORMAT "
        "[OPTION=VALUE...] FILE: the statement's result written in the format",
        cmd_export_result}},
      {"import", {"FILE: merge a connections file into the store", cmd_import}},
      {"delete", {"ID...: delete connections and their stored passwords", cmd_delete}},
      {"password-length",
       {"ID: the length of the connection's password, or null", cmd_password_length}},
      {"connect", {"URL: connect and print the server, the connection id and TLS", cmd_connect}},
      {"run",
       {"URL [--cap N] [--fetch-limit N] [--read-only] [--safe-mode] [--environment ENV] "
        "[--confirmed] [--stop-on-error] [--stop-after SECONDS] [--database NAME] [--count] "
        "SQL...: "
        "run statements on a session, print the outcomes (--count: their row and byte counts "
        "instead of the rows), the history, the note and the database",
        cmd_run}},
      {"objects", {"URL [DATABASE]: tables, views, routines, triggers and events", cmd_objects}},
      {"columns", {"URL [DATABASE]: every table's columns and the foreign keys", cmd_columns}},
      {"indexes", {"URL DATABASE TABLE: the table's indexes and its row key", cmd_indexes}},
      {"definition", {"URL DATABASE NAME KIND: the object's definition text", cmd_definition}},
      {"kill", {"URL ID [--whole]: stop a server session's statement, or the session", cmd_kill}},
      {"processes", {"URL: the server's sessions, longest-running first", cmd_processes}},
      {"counters", {"URL: one reading of the server's dashboard counters", cmd_counters}},
      {"split", {"DIALECT FILE: the statements of a script, as a JSON array of texts", cmd_split}},
      {"ddl", {"flavor|type|template|read|create|alter|check ...: table definitions", cmd_ddl}},
      {"structure",
       {"URL DATABASE [TABLE]: a table's structure, its CREATE and self-ALTER", cmd_structure}},
      {"ddl-run", {"URL DATABASE SQL...: statements until the first failure", cmd_ddl_run}},
      {"ai",
       {"settings|save-settings|store-key P|delete-key P|models P|ask P Q|schema URL DB [Q]|"
        "explain URL DB SQL [--tree]: the assistant client (keys on standard input)",
        cmd_ai}},
      {"erd", {"URL DATABASE dbml|mermaid|layout: the database's diagram", cmd_erd}},
      {"backup",
       {"find|version|script|exec|preflight|verify|seal|dump-info|run|restore|history ...: "
        "MySQL Shell, the backup preflight, backup and restore jobs",
        cmd_backup}},
      {"dump",
       {"URL DATABASE FILE [--tables NAME,...] [--no-structure] [--no-data] [--no-drop] "
        "[--rows-per-insert N] [--page-rows N] [--stop-after-ms N]: one SQL dump file",
        cmd_dump}},
      {"schedule",
       {"due [NOW]|claim ID [--force] [--source S] [--hold N]|lock ID [--hold N]|store-lock "
        "[--hold N]|timer register|query|remove: the backup schedules' due list, claims and locks, "
        "and the "
        "background timer",
        cmd_schedule}},
      {"table-page",
       {"URL DATABASE TABLE [--filter COLUMN OP VALUE]... [--where TEXT] [--sort COLUMN "
        "asc|desc]... [--limit N] [--offset N] [--count]: the table tab's page and count",
        cmd_table_page}},
  };
  return cmds;
}

}  // namespace
}  // namespace quarn::probe

// Looks up the command and passes its status on. The exit status is 2 when no command is given and
// 1 when the name is unknown; otherwise it is the command's own.
int main(int argc, char** argv) {
  using namespace quarn::probe;
  if (argc < 2) {
    // The usage goes to standard error, so that a script reading standard output never meets a
    // line that isn't JSON.
    std::fprintf(stderr, "usage: quarn-probe COMMAND [ARGS]\n");
    for (const auto& [name, c] : commands())
      std::fprintf(stderr, "  %s %s\n", name.c_str(), c.help);
    return 2;
  }
  auto it = commands().find(argv[1]);
  // Unlike the bare usage above, an unknown name is answered with an error record on standard
  // output, where a caller already reads the results.
  if (it == commands().end()) return emit_error(std::string("unknown command ") + argv[1]);
  // The program's and the command's names are left out, so a command counts its arguments from 0:
  // kill URL 42 --whole reaches cmd_kill as three arguments with 42 at position 1. With no
  // arguments after the command both pointers are equal and the list is empty, which is why the
  // commands check the size before they read an element.
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
