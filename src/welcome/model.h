// What the connection manager shows and changes, without a display: the rows
// of the list (search, sort, groups, favourites), the drag payload, the bulk
// edits, the import decisions, the overview figures and the connection form.
// Every change goes through the connection store; nothing here keeps a second
// copy of its rules.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/records/connection.h"
#include "core/store.h"

namespace quarn::welcome {

using core::ConnectionConfig;
using core::ConnectionStore;
using core::Driver;
using core::Environment;
using core::Group;
using core::SslMode;

// What the workspace is asked to open.
struct ConnectRequest {
  ConnectionConfig config;
  std::string password;
};

// ---------------------------------------------------------------------------
// The list.

enum class SortKey { Name, LastUsed, Driver };

struct ListQuery {
  std::string search;
  SortKey sort = SortKey::Name;
  bool favorites_first = true;
  bool operator==(const ListQuery&) const = default;
};

// One row of the list: a group header or a connection.
struct ListRow {
  enum class Kind { Group, Connection } kind = Kind::Connection;
  // Group: its name ("" for the connections in no group), colour, state and
  // the number of connections that match the search.
  std::string group;
  std::string color;
  bool collapsed = false;
  size_t count = 0;
  // Connection: an index into the connections given.
  size_t index = 0;
};

// Whether the search (case and surrounding blanks ignored) is found in the
// name, host, user or group. An empty search matches everything.
bool matches_search(const ConnectionConfig& c, std::string_view search);

// The rows in the order shown: the named groups in stored order, then the
// connections in no group under the "grp-none" header (shown only when some
// connection has a group or a group exists). A collapsed group shows its
// header only. Under a search, groups without a match are left out and every
// group is shown open.
std::vector<ListRow> build_rows(const std::vector<ConnectionConfig>& connections,
                                const std::vector<Group>& groups, const ListQuery& query);

// The rows of one pair of the store's lists under one query, and the ids of
// their connections in order. Holding the lists, it can be made on another
// thread and handed to the list whole.
struct RowIndex {
  ConnectionStore::Connections connections;
  ConnectionStore::Groups groups;
  ListQuery query;
  std::vector<ListRow> rows;
  std::vector<std::string> order;

  bool made_for(const ConnectionStore::Connections& cs, const ConnectionStore::Groups& gs,
                const ListQuery& q) const {
    return connections == cs && groups == gs && query == q;
  }
};
RowIndex build_row_index(ConnectionStore::Connections connections, ConnectionStore::Groups groups,
                         ListQuery query);
// Whether two indexes show the same rows in the same order: the same kinds,
// groups and collapsed states, and the same connections at the same places.
bool same_rows(const RowIndex& a, const RowIndex& b);

// The second line of a row: "host:port/database" ("\instance" for SQL Server).
std::string address_text(const ConnectionConfig& c);

// What a drag of a connection row carries.
struct DragPayload {
  std::vector<std::string> ids;
  std::string label;
};
DragPayload drag_payload(const ConnectionConfig& row, const std::vector<std::string>& selection,
                         const std::vector<ConnectionConfig>& connections);

// Selection: a plain click selects one, Ctrl toggles, Shift takes the range
// from the anchor in `order` (ids in the order shown).
struct Selection {
  std::vector<std::string> ids;  // in the order they were selected
  std::string anchor;

  bool contains(std::string_view id) const;
  void click(const std::string& id, bool ctrl, bool shift, const std::vector<std::string>& order);
  void clear() { ids.clear(), anchor.clear(); }
};

// ---------------------------------------------------------------------------
// Bulk edits, each one store change followed by a save.

// Moves the connections into `group` ("" = out of every group); a new group
// name gets a group record.
core::Status move_connections_to_group(ConnectionStore& store, const std::vector<std::string>& ids,
                                       const std::string& group);
// Production also turns safe mode on.
core::Status set_connections_environment(ConnectionStore& store,
                                         const std::vector<std::string>& ids, Environment env);
// The notice of an activation change: "Activated · 2 connections".
std::string activation_notice(bool active, size_t count);
// Sets `active`; returns the notice, or the save failure.
core::Expected<std::string> set_connections_active(ConnectionStore& store,
                                                   const std::vector<std::string>& ids,
                                                   bool active);
// Flips `active` of one connection; the notice, or the save failure.
core::Expected<std::string> toggle_connection_active(ConnectionStore& store, const std::string& id);
core::Status set_connections_favorite(ConnectionStore& store, const std::vector<std::string>& ids,
                                      bool favorite);
core::Status set_group_collapsed(ConnectionStore& store, const std::string& group, bool collapsed);
// Renames a group by the store's rules (trimmed, not empty, not the name of
// another group), its connections with it, then gives it `color`. Nothing
// changes when the rename is refused.
core::Status edit_group(ConnectionStore& store, const std::string& old_name,
                        const std::string& new_name, const std::string& color);

// What the manager says of a "connections.json" it could not use when the
// store was loaded: the reason and where the damaged file was kept aside,
// or why the file is left alone. None when it was read. Waits for the store
// to be read.
std::optional<std::string> store_file_notice(ConnectionStore& store);

// ---------------------------------------------------------------------------
// Export and import.

// The connections file of `ids` (empty: all). With passwords, the known
// passwords go into a "passwords" object keyed by id; the file then holds
// secrets in clear.
core::Expected<std::string> export_connections_file(ConnectionStore& store,
                                                    const std::vector<std::string>& ids,
                                                    bool with_passwords);

// What an import would do with each entry of a file, decided before anything
// is written.
struct ImportEntry {
  enum class Decision { Add, Duplicate, Refuse } decision = Decision::Add;
  ConnectionConfig config;  // for Add: as it will be appended (new id if taken)
  std::string label;        // the entry's name, or its position
  std::string reason;       // for Refuse and Duplicate
  std::optional<std::string> password;
};
struct ImportPlan {
  std::vector<ImportEntry> entries;
  std::vector<Group> groups;  // groups of the file not yet in the store
  size_t added() const;
  size_t duplicates() const;
  size_t refused() const;
  // "3 added · 1 skipped as duplicate · 2 refused".
  std::string summary() const;
};

// Texts longer than this are refused on import: no real host, user or name
// is that long, and a huge one would make the list unusable.
inline constexpr size_t kImportTextLimit = 4096;

// How far a plan_import running on another thread has come: the entries of
// the file, and how many of them were looked at.
struct ImportProgress {
  std::atomic<size_t> entries{0};
  std::atomic<size_t> checked{0};
};

// Reads a connections document or a bare list of connections. A file that is
// not JSON of that shape fails as a whole ("Not a Quarn connections file: ");
// a single bad entry is refused with its reason and the rest go on.
core::Expected<ImportPlan> plan_import(ConnectionStore& store, std::string_view text,
                                       ImportProgress* progress = nullptr);
// Appends the entries to add and the new groups, saves, then stores the
// passwords of those the store now holds (an import it refuses is undone and
// leaves no password behind). When the credential store refuses a password,
// `password_problem` (if given) gets its sentence.
core::Status apply_import(ConnectionStore& store, const ImportPlan& plan,
                          std::string* password_problem = nullptr);
// The same, moving the connections out of the plan: its entries are gone
// afterwards (its groups stay).
core::Status apply_import(ConnectionStore& store, ImportPlan&& plan,
                          std::string* password_problem = nullptr);

// ---------------------------------------------------------------------------
// The overview page.

struct Overview {
  std::array<size_t, 3> per_driver{};       // by Driver
  std::array<size_t, 4> per_environment{};  // by Environment
  std::vector<size_t> recent;               // indexes, newest first, at most `limit`
  std::vector<size_t> connected;            // indexes of connected connections
};
Overview build_overview(const std::vector<ConnectionConfig>& connections,
                        const std::set<std::string>& connected_ids, size_t limit = 6);

// ---------------------------------------------------------------------------
// The connection form.

std::string_view driver_label(Driver d);            // "MySQL", "SQL Server", "PostgreSQL"
std::string_view environment_label(Environment e);  // "Local", "Development" ...
std::string_view ssl_mode_label(SslMode m);         // "Disable", "Prefer", "Require", "Verify full"

inline constexpr std::array<Driver, 3> kDrivers = {Driver::MySQL, Driver::SqlServer,
                                                   Driver::Postgres};
inline constexpr std::array<Environment, 4> kEnvironments = {
    Environment::Local, Environment::Development, Environment::Staging, Environment::Production};
inline constexpr std::array<SslMode, 4> kSslModes = {SslMode::Disable, SslMode::Prefer,
                                                     SslMode::Require, SslMode::VerifyFull};
// The colour swatches ("sw-N").
extern const std::array<const char*, 10> kSwatches;

struct FormState {
  ConnectionConfig base;  // id, last_used and the fields the form does not show
  bool saved = false;     // the form holds a connection of the store
  // `url` is what the URL field shows, never a password: a password taken
  // out of it is kept in `url_password`.
  std::string url, name, host, port, user, password, database, instance, notes, auto_limit, group;
  std::optional<std::string> url_password;
  std::string color;
  Driver driver = Driver::MySQL;
  Environment environment = Environment::Local;
  SslMode ssl_mode = SslMode::Prefer;
  bool favorite = false, active = true, save_password = true, tls = false, trust_cert = true,
       safe_mode = true, read_only = false;
  bool show_password = false;
};

FormState form_from_config(const ConnectionConfig& c, bool saved, std::string password);
void pick_database_type(FormState& form, Driver d);
void pick_environment(FormState& form, Environment e);
// Fills the form from a URL: driver, host, port, instance, user, database,
// the TLS settings, and the password into the password field. A URL without
// a password empties that field, unless it names the saved connection's own
// server settings: then the password the form holds stays. A text that does
// not parse leaves the form as it was. Returns whether it parsed.
bool apply_url(FormState& form, std::string_view text);
// The URL with its password taken out ("pg://u:secret@h" -> "pg://u@h"), by
// the parser's own splitting: the URL field never shows a secret.
std::string url_without_password(std::string_view url);
// The URL with `password` put back after its user part; unchanged when the
// URL has no user part or names a password of its own.
std::string url_with_password(std::string_view url, std::string_view password);

// The URL field's text became `text`. A typed change edits the URL the field
// stands for: a password taken out earlier stays in it while it still has a
// user part without one. A pasted text is a URL of its own, and its password
// is taken out at once. The fields follow whatever parses.
void edit_url(FormState& form, std::string_view text, bool pasted);
// The URL field is left: a password it shows is taken out of it.
void hide_url_password(FormState& form);
// The password field was edited: the URL carries that password from now on.
void set_form_password(FormState& form, std::string password);

// A message next to a field.
struct FieldIssue {
  std::string field;  // "name", "host", "port", "auto_limit"
  std::string message;
  bool blocking = true;  // false: shown, but saving goes on
};
// The record the form describes, or the issues that stop a save. Warnings
// (a name already used) come back in `warnings` either way.
struct FormResult {
  std::optional<ConnectionConfig> config;
  std::vector<FieldIssue> issues;
};
FormResult config_from_form(const FormState& form, const std::vector<ConnectionConfig>& others);
// Whether two connections reach the same server the same way: driver, host,
// port, instance, user, database and the TLS settings (what a connection
// test depends on; names, colours and the like do not count).
bool same_server_settings(const ConnectionConfig& a, const ConnectionConfig& b);

// ---------------------------------------------------------------------------
// The connection test.

struct ConnectionTestReport {
  std::chrono::nanoseconds total{0};
  std::chrono::nanoseconds round_trip{0};
  std::string server_version;
};
// "812 µs", "12 ms", "1.4 s", "2m 05s".
std::string short_duration(std::chrono::nanoseconds d);
// "Connected · PostgreSQL 15.5 · connect 12 ms · ping 450 µs".
std::string test_line(const ConnectionTestReport& r);

}  // namespace quarn::welcome
