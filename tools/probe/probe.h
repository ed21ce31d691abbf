// What the probe's command groups share: the argument list, number and URL
// arguments, the session core a command works on, and the commands
// themselves for the table in main.cpp. Internal to tools/probe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"

namespace quarn::probe {

using Args = std::vector<std::string>;

// A whole decimal count ("12"); nothing for anything else, signs included.
std::optional<uint64_t> parse_count(const std::string& text);

// A server session id as kill takes it: a decimal number up to 2^32 - 1.
std::optional<uint32_t> parse_session_id(const std::string& text);

// The URL parsed; nothing after printing why it could not be.
std::optional<core::ParsedUrl> parse_url_arg(const std::string& text);

// As parse_url_arg, with safe mode off (a parsed URL turns it on): the
// catalog and kill commands' session cores raise no risk notes.
std::optional<core::ParsedUrl> probe_url(const std::string& text);

// A session core for the URL, with a history of its own (nothing is written
// to the data folder); null after printing the error.
core::session::SessionCorePtr probe_core(core::ConnectionConfig config, const std::string& password,
                                         std::shared_ptr<core::HistoryStore> history = nullptr);

// The commands, each taking the words after its name; the result is the
// exit status.

// schedule.cpp
int cmd_schedule(const Args& a);
// table_page.cpp
int cmd_table_page(const Args& a);
// saved.cpp
int cmd_saved(const Args& a);

// url.cpp
int cmd_parse_url(const Args& a);
// store.cpp
int cmd_data_dir(const Args& a);
int cmd_list(const Args& a);
int cmd_save_url(const Args& a);
int cmd_keep_connection(const Args& a);
int cmd_export(const Args& a);
int cmd_import(const Args& a);
int cmd_delete(const Args& a);
int cmd_password_length(const Args& a);
// export.cpp: a URL exports a result, IDs the connections (cmd_export)
int cmd_export_result(const Args& a);
// connect.cpp
int cmd_connect(const Args& a);
// run.cpp
int cmd_run(const Args& a);
// erd.cpp
int cmd_erd(const Args& a);
// catalog.cpp
int cmd_objects(const Args& a);
int cmd_columns(const Args& a);
int cmd_indexes(const Args& a);
int cmd_definition(const Args& a);
// split.cpp
int cmd_split(const Args& a);
// kill.cpp
int cmd_kill(const Args& a);
int cmd_processes(const Args& a);
int cmd_counters(const Args& a);
// ddl.cpp
int cmd_ddl(const Args& a);
// ddl_read.cpp
int cmd_structure(const Args& a);
int cmd_ddl_run(const Args& a);
// ai.cpp
int cmd_ai(const Args& a);
// backup.cpp
int cmd_backup(const Args& a);
// dump.cpp
int cmd_dump(const Args& a);

}  // namespace quarn::probe
