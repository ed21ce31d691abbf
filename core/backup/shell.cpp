/*
 * Locates MySQL Shell, writes the JavaScript for a dump or a load, and runs such a script as a
 * child process on behalf of a BackupJob. The options builders produce a script that prints a
 * marker line on success or failure; run_mysqlsh_script stores it in a private file, starts the
 * shell and passes the password through standard input. Two reader threads then feed the output to
 * a shared parser and log while the calling thread waits for the exit or a stop request. The
 * readers are joined before the outcome is judged from the exit status, the marker and the stop
 * flag together.
 */
#include "core/backup/shell.h"

#include <openssl/x509.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/backup/shell_output.h"
#include "core/platform/platform.h"
#include "core/result.h"
#include "core/store.h"
#include "core/text.h"

namespace quarn::core {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The error_code overload makes a missing or unreadable path simply "not a file" instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The "mysql-shell…" folders of a root, newest first by their bytes.
void install_folders(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // A root that doesn't exist or can't be listed contributes no candidates and is no error.
  if (ec) return;
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with("mysql-shell")) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
  for (const auto& f : found) out.push_back(f / "bin" / "mysqlsh");
}

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

// ---- Locating --------------------------------------------------------------

std::vector<fs::path> mysqlsh_candidates() {
  // The order is the precedence: the environment variable, PATH, then the install folders. Nothing
  // is checked for existence here; find_mysqlsh does that.
  std::vector<fs::path> out;
  if (auto v = env_text("QUARN_MYSQLSH"); v && !v->empty()) {
    // A relative value would name a file of whatever folder we run in.
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(*v), ec);
    out.push_back(ec ? fs::path(*v) : p);
  }
  if (auto path = env_text("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const size_t colon = rest.find(':');
      // Without a colon `colon` is npos and substr takes all that is left, so the last entry is
      // handled before the loop ends. "/usr/bin::bin" yields only /usr/bin/mysqlsh.
      const fs::path dir(std::string(rest.substr(0, colon)));
      // Empty and relative entries mean the current folder: never searched.
      if (!dir.empty() && dir.is_absolute()) out.push_back(dir / "mysqlsh");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  install_folders("/opt", out);
  install_folders("/usr/local", out);
  return out;
}

std::string mysqlsh_not_found_text() {
  return "MySQL Shell (mysqlsh) was not found. Install MySQL Shell from "
         "https://dev.mysql.com/downloads/shell/, or set QUARN_MYSQLSH to the full path of "
         "mysqlsh.";
}

Expected<fs::path, BackupError> find_mysqlsh() {
  // A QUARN_MYSQLSH that names no regular file doesn't end the search; the next candidates are
  // tried.
  for (const auto& c : mysqlsh_candidates()) {
    if (is_file(c)) return c;
  }
  return Failure{BackupError::general(mysqlsh_not_found_text())};
}

// ---- Version probe ---------------------------------------------------------

namespace {

// The length of the white-space character at `i`, or 0 when there is none.
size_t space_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return is_unicode_space(c) ? 1 : 0;
  // Bytes of the form 10xxxxxx continue a character, so the loop measures all of it: C2 A0 gives
  // 2. `i` must be at the start of a character and inside the text.
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return trim_unicode(s.substr(i, n)).empty() ? n : 0;
}

}  // namespace

// Returns the word that follows the whole word "Ver": "mysqlsh Ver X for Linux" gives "X".
// "Version" doesn't match, and a text without "Ver" or ending in it gives an empty string.
std::string version_from_output(std::string_view output) {
  bool next = false;
  size_t i = 0;
  while (i < output.size()) {
    while (i < output.size()) {
      const size_t n = space_at(output, i);
      if (n == 0) break;
      i += n;
    }
    size_t j = i;
    while (j < output.size() && space_at(output, j) == 0) ++j;
    // Only trailing white space leaves an empty word, so the end of the text has been reached.
    if (j == i) break;
    const std::string_view word = output.substr(i, j - i);
    if (next) return std::string(word);
    next = word == "Ver";
    i = j;
  }
  return {};
}

Expected<ShellVersion, BackupError> probe_mysqlsh_version(std::chrono::milliseconds deadline) {
  auto found = find_mysqlsh();
  if (!found) return Failure{found.error()};
  const fs::path path = *found;
  platform::ChildOptions options;
  options.program = path.string();
  options.args = {"--version"};
  options.stdin_mode = platform::Stdio::null;
  std::error_code ec;
  auto child = platform::ChildProcess::spawn(options, ec);
  if (!child.valid()) {
    return Failure{BackupError::child("Can't run " + path.string() + ": " + system_error_text(ec))};
  }
  std::string out, err;
#ifdef _WIN32
  (void)deadline;
  auto done = child.communicate();
  out = std::move(done.out);
  err = std::move(done.err);
  const platform::ExitStatus status = done.status;
#else
  // One fixed end time covers both reading the output and waiting for the exit, so slow output
  // can't extend the limit.
  const auto end = Clock::now() + deadline;
  // Both pipes are read in turn as data arrives. Draining one to its end first could leave the
  // child blocked on the other once that is full.
  int fds[2] = {child.fd(platform::ChildStream::out), child.fd(platform::ChildStream::err)};
  std::string* sinks[2] = {&out, &err};
  char buf[4096];
  for (;;) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        // The poll set holds only the open pipes, so its slots can shift; `which` maps a slot back
        // to its stream and sink.
        which[n++] = i;
      }
    }
    if (n == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      child.kill();
      child.wait();
      return Failure{BackupError::general("mysqlsh --version timed out")};
    }
    // Waiting at most a second at a time also keeps a very long deadline within the range of an
    // int. The remaining time is worked out again each round.
    const int r = ::poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      const std::string why = std::strerror(errno);
      child.kill();
      child.wait();
      return Failure{BackupError::child("Can't run " + path.string() + ": " + why)};
    }
    for (nfds_t k = 0; r > 0 && k < n; ++k) {
      // Any event counts, not only POLLIN: after a hang-up the read returns the remaining bytes
      // and then 0.
      if (p[k].revents == 0) continue;
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a real read error drops this pipe from later rounds; an interrupted read
        // is tried again.
        fds[which[k]] = -1;
      }
    }
  }
  // Both pipes ended; the exit itself is still bounded by the deadline.
  std::optional<platform::ExitStatus> exited;
  while (!(exited = child.try_wait())) {
    if (Clock::now() >= end) {
      child.kill();
      child.wait();
      return Failure{BackupError::general("mysqlsh --version timed out")};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const platform::ExitStatus status = *exited;
#endif
  std::string text(trim_unicode(utf8_lossy(out)));
  // Standard error stands in when standard output is blank, so a failure message below usually has
  // some text to show.
  if (text.empty()) text = std::string(trim_unicode(utf8_lossy(err)));
  if (!status.success()) return Failure{BackupError::general(path.string() + " failed: " + text)};
  return ShellVersion{path, version_from_output(text), text};
}

// ---- Scripts ---------------------------------------------------------------

std::string script_json(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 is replaced, where the default handler would throw. The compact form keeps the
  // value on one line of the script.
  std::string s = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Line and paragraph separators end a line in older script engines.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The separator's three UTF-8 bytes become a six-character escape. `i` moves on by 2 here and
    // by 1 in the loop header.
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// `call` is inserted as code, so whoever builds it must already have passed each value through
// script_json.
std::string build_mysqlsh_script(const nlohmann::ordered_json& options, std::string_view call) {
  std::string s;
  s += "const opts = " + script_json(options) + ";\n";
  s += "try {\n";
  s += "  " + std::string(call) + ";\n";
  // Reached only when the call returned without throwing, which is why the line can prove success.
  s += "  println(" + script_json("QUARN_RESULT_OK") + ");\n";
  s += "} catch (e) {\n";
  // A thrown value need not be an Error object; without a message its text form is printed.
  s += "  println(" + script_json("QUARN_ERROR ") + " + (e.message || String(e)));\n";
  // Thrown again so that the shell also ends with a failing exit code.
  s += "  throw e;\n";
  s += "}\n";
  return s;
}

// 0 asks for an automatic choice: 4 when the processor count is unknown, at least 2, otherwise one
// per processor. The limit of 128 applies to an explicit number only, so 500 becomes 128.
uint32_t mysqlsh_thread_count(uint32_t option, unsigned processors) {
  if (option != 0) return std::min<uint32_t>(option, 128);
  if (processors == 0) return 4;
  if (processors <= 2) return 2;
  return processors;
}

namespace {

// Turns shop.orders into `shop`.`orders`. An entry that contains a backtick is taken as already
// quoted, and only the first dot separates, so a.b.c becomes `a`.`b.c`.
std::string quote_filter(const std::string& entry) {
  if (entry.find('`') != std::string::npos) return entry;
  const size_t dot = entry.find('.');
  if (dot == std::string::npos) return "`" + entry + "`";
  return "`" + entry.substr(0, dot) + "`.`" + entry.substr(dot + 1) + "`";
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

nlohmann::ordered_json string_list(const std::vector<std::string>& v) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

std::string mysqlsh_dump_options(const Scope& scope, const fs::path& destination,
                                 const DumpOptions& o) {
  const bool instance = std::holds_alternative<scope::Instance>(scope);
  const bool schemas = std::holds_alternative<scope::Schemas>(scope);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["threads"] = mysqlsh_thread_count(o.threads, std::thread::hardware_concurrency());
  j["consistent"] = o.consistent;
  // Sent only for a consistent dump, as there is no check to skip otherwise.
  if (o.consistent && o.skip_consistency_checks) j["skipConsistencyChecks"] = true;
  j["showProgress"] = true;
  j["checksum"] = o.checksum;
  if (o.compression == DumpCompression::None) {
    j["compression"] = "none";
  } else {
    std::string c = o.compression == DumpCompression::Zstd ? "zstd" : "gzip";
    // The level travels inside the same text: zstd with level 3 gives "zstd;level=3".
    if (o.level) c += ";level=" + std::to_string(*o.level);
    j["compression"] = c;
  }
  // A blank chunk size means no chunking at all; "bytesPerChunk" and "chunking": false never
  // appear together.
  const std::string chunk(trim_unicode(o.bytes_per_chunk));
  if (!chunk.empty()) {
    j["bytesPerChunk"] = chunk;
  } else {
    j["chunking"] = false;
  }
  const std::string rate(trim_unicode(o.max_rate));
  if (!rate.empty()) j["maxRate"] = rate;
  if (o.content == DumpContent::DdlOnly) j["ddlOnly"] = true;
  if (o.content == DumpContent::DataOnly) j["dataOnly"] = true;
  j["triggers"] = o.triggers;
  // The shell rejects options that a utility doesn't know, so "users" goes only to dumpInstance,
  // and routines and events never to dumpTables.
  if (instance) j["users"] = o.users;
  if (instance || schemas) {
    j["routines"] = o.routines;
    j["events"] = o.events;
  }
  if (instance && !o.exclude_schemas.empty()) j["excludeSchemas"] = string_list(o.exclude_schemas);
  if (instance || schemas) {
    auto quoted = [](const std::vector<std::string>& v) {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const auto& s : v) a.push_back(quote_filter(s));
      return a;
    };
    if (!o.include_tables.empty()) j["includeTables"] = quoted(o.include_tables);
    if (!o.exclude_tables.empty()) j["excludeTables"] = quoted(o.exclude_tables);
  }
  // Folder and schema names enter the script as JSON literals, so a quote or backslash in a name
  // stays part of the string.
  const std::string dest = script_json(path_text(destination));
  std::string call;
  if (instance) {
    call = "util.dumpInstance(" + dest + ", opts)";
  } else if (const auto* s = std::get_if<scope::Schemas>(&scope)) {
    call = "util.dumpSchemas(" + script_json(string_list(s->schemas)) + ", " + dest + ", opts)";
  } else {
    // Whatever is neither an instance nor schemas must be tables; std::get throws if a new kind of
    // scope gets here without its own branch.
    const auto& t = std::get<scope::Tables>(scope);
    call = "util.dumpTables(" + script_json(t.schema) + ", " + script_json(string_list(t.tables)) +
           ", " + dest + ", opts)";
  }
  return build_mysqlsh_script(j, call);
}

std::string mysqlsh_load_options(const fs::path& dump_folder, const fs::path& progress_file,
                                 const RestoreOptions& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["threads"] = mysqlsh_thread_count(o.threads, std::thread::hardware_concurrency());
  j["showProgress"] = true;
  j["progressFile"] = path_text(progress_file);
  // Unless this is set, the shell resumes from what the progress file records as already loaded.
  j["resetProgress"] = o.reset_progress;
  // The order has to match the numeric values of the enum behind defer_table_indexes. The
  // remainder keeps a larger value inside the table: 3 gives "off".
  static constexpr const char* kDefer[] = {"off", "fulltext", "all"};
  j["deferTableIndexes"] = kDefer[static_cast<int>(o.defer_table_indexes) % 3];
  j["analyzeTables"] = o.analyze_tables ? "on" : "off";
  j["skipBinlog"] = o.skip_binlog;
  j["ignoreVersion"] = o.ignore_version;
  // Only a merge accepts objects that already exist; in the other modes the shell treats
  // duplicates as an error.
  j["ignoreExistingObjects"] = o.mode == RestoreMode::merge;
  j["loadUsers"] = o.load_users;
  if (o.load_users) {
    // These accounts already exist on a server, so they are left out of the load. Grants that fail
    // for the others are passed over instead of ending the restore.
    j["excludeUsers"] = string_list({"root", "mysql.sys", "mysql.session", "mysql.infoschema"});
    j["handleGrantErrors"] = "ignore";
  }
  j["loadDdl"] = o.load_ddl;
  j["loadData"] = o.load_data;
  j["dryRun"] = o.dry_run;
  if (o.load_data && o.checksum) j["checksum"] = true;
  const std::string rename(trim_unicode(o.rename_to));
  // A new name replaces the schema filter: rename_to "copy" with schemas {"shop"} sends only
  // "schema": "copy".
  if (!rename.empty()) j["schema"] = rename;
  if (!o.schemas.empty() && rename.empty()) j["includeSchemas"] = string_list(o.schemas);
  return build_mysqlsh_script(j,
                              "util.loadDump(" + script_json(path_text(dump_folder)) + ", opts)");
}

// ---- Running ---------------------------------------------------------------

BackupTls backup_tls(const ConnectionConfig& c) {
  // The `tls` flag outranks ssl_mode: with it set, even SslMode::Disable gives verify_identity.
  if (c.tls || c.ssl_mode == SslMode::VerifyFull) return BackupTls::verify_identity;
  switch (c.ssl_mode) {
    case SslMode::Require:
      return BackupTls::required;
    case SslMode::Disable:
      return BackupTls::disabled;
    default:
      return BackupTls::preferred;
  }
}

std::string_view mysqlsh_ssl_mode(BackupTls tls) {
  switch (tls) {
    case BackupTls::disabled:
      return "DISABLED";
    case BackupTls::required:
      return "REQUIRED";
    case BackupTls::verify_identity:
      return "VERIFY_IDENTITY";
    default:
      return "PREFERRED";
  }
}

std::vector<std::string> mysqlsh_arguments(const ConnectionConfig& server, bool has_password,
                                           const fs::path& script,
                                           const std::optional<fs::path>& ca_file) {
  std::vector<std::string> a = {
      "--js",      "--quiet-start=2", "--save-passwords=never",    "--log-level=4", "--host",
      server.host, "--port",          std::to_string(server.port), "--user",        server.user};
  a.push_back("--ssl-mode=" + std::string(mysqlsh_ssl_mode(backup_tls(server))));
  if (ca_file) a.push_back("--ssl-ca=" + ca_file->string());
  // The password itself never appears among the arguments, where other processes could list it.
  // Without one, "--no-password" keeps the shell from prompting.
  a.push_back(has_password ? "--passwords-from-stdin" : "--no-password");
  // The script has to come last, because the shell hands whatever follows "--file" to the script
  // as its arguments.
  a.push_back("--file");
  a.push_back(script.string());
  return a;
}

std::string mysqlsh_exit_text(int code, int signal) {
  if (signal != 0) return "signal " + std::to_string(signal);
  const auto u = static_cast<uint32_t>(code);
  // Windows reports crashes as codes with the top bit set, which are recognisable only in hex:
  // -1073741819 reads "exit code: 0xc0000005", while 1 stays "exit code: 1".
  if ((u & 0x80000000u) != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", u);
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(u);
}

namespace {

// Writes `data` to a new file that only this user can read.
Status write_private_file(const fs::path& path, std::string_view data) {
#ifndef _WIN32
  // The mode is given at creation, so the file is never readable by others, not even briefly. It
  // affects new files only, which suits the fresh names used by write_script_files.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal may interrupt the write and a write may take only part of the data, so the loop
    // carries on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
#else
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  f.close();
  // Stream errors stick, so this one test covers opening, writing and closing.
  if (!f) return fail("Can't write " + path.string());
  return {};
#endif
}

// The trust anchors the TLS stack would use by default (SSL_CERT_FILE first).
Expected<std::string> system_trust_anchors() {
  std::string file;
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env) {
    file = env;
  } else {
    file = X509_get_default_cert_file();
  }
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The buffer iterators don't touch the stream's state, so this catches a file that could not be
  // opened; one that opened but gave nothing is caught next.
  if (!in.good() && !in.eof()) return fail("Can't read the trusted certificates in " + file);
  if (data.empty()) return fail("No trusted certificates found in " + file);
  return data;
}

// Removes the listed files on every way out of the run. Errors are ignored because a destructor
// must not throw.
struct Cleanup {
  std::vector<fs::path> files;
  ~Cleanup() {
    for (const auto& f : files) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
};

// The script and, for a check of the server's identity, the trust anchors,
// as files only this user can read; `cleanup` removes them when the run ends.
struct ScriptFiles {
  fs::path script;
  std::optional<fs::path> ca_file;
};

Expected<ScriptFiles, BackupError> write_script_files(const MysqlshRun& run, Cleanup& cleanup) {
  const fs::path scripts = app_data_dir() / "backup-scripts";
  std::error_code ec = platform::make_private_folder(scripts);
  if (ec) return Failure{BackupError::general(system_error_text(ec))};
  // A fresh id per run keeps the files of simultaneous runs apart; script and certificates share
  // it.
  const std::string id = new_uuid_v4();
  ScriptFiles files;
  files.script = scripts / (id + ".js");
  if (auto w = write_private_file(files.script, run.script); !w) {
    return Failure{BackupError::general(w.error())};
  }
  cleanup.files.push_back(files.script);
  // Only checking the server's identity needs trust anchors here; in the other modes ca_file stays
  // empty and no "--ssl-ca" is passed.
  if (backup_tls(run.server) == BackupTls::verify_identity) {
    auto anchors = system_trust_anchors();
    if (!anchors) return Failure{BackupError::general(anchors.error())};
    files.ca_file = scripts / (id + ".pem");
    cleanup.files.push_back(*files.ca_file);
    if (auto w = write_private_file(*files.ca_file, *anchors); !w) {
      return Failure{BackupError::general(w.error())};
    }
  }
  return files;
}

struct MysqlshEnd {
  platform::ExitStatus status;
  // True only if the wait noticed the request before the exit; a shell that finished first is
  // judged by its own result.
  bool stopped = false;
};

// Waits for the shell to end. A stop asks it first (SIGINT lets the chunks in
// flight finish) and kills it once the hard-stop time has passed; the run's
// hook is called once a second meanwhile.
MysqlshEnd wait_for_mysqlsh(platform::ChildProcess& child, BackupJob& job, const MysqlshRun& run,
                            const std::atomic<int>& readers_done) {
  bool stopped = false;
  // Set once a stop was asked for; cleared when the deadline has killed.
  bool hard_stop_armed = false;
  Clock::time_point hard_stop{};
  // Due at once, so the hook already runs in the first round if the shell is still alive.
  auto next_tick = Clock::now();
  platform::ExitStatus status;
  for (;;) {
    if (auto st = child.try_wait()) {
      status = *st;
      break;
    }
    const auto now = Clock::now();
    // `stopped` latches, so the request is acted on and logged just once however many rounds
    // follow.
    if (!stopped && job.stop_requested.load()) {
      stopped = true;
      hard_stop = now + run.hard_stop;
      hard_stop_armed = true;
#ifndef _WIN32
      // Ask first: the shell lets the chunks in flight finish on SIGINT.
      ::kill(-child.pid(), SIGINT);
#else
      child.kill();
#endif
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(run.hard_stop).count();
      append_job_log(job,
                     "Stopping: letting the chunks in flight finish so progress is saved (hard "
                     "stop after " +
                         std::to_string(secs) + " s)",
                     1);
    }
    if (now >= next_tick) {
      if (run.hook) run.hook(job);
      if (hard_stop_armed && now >= hard_stop) {
        child.kill();
        hard_stop_armed = false;
      }
      next_tick = now + std::chrono::seconds(1);
    }
    const bool closing = readers_done.load() == 2;
    auto wake = std::min(next_tick, now + std::chrono::milliseconds(closing ? 5 : 50));
    if (hard_stop_armed) wake = std::min(wake, hard_stop);
    // After a stop or with both readers done the condition below is already true and would return
    // at once, turning this loop into a busy one; a plain sleep keeps the pace.
    if (stopped || closing) {
      std::this_thread::sleep_until(wake);
    } else {
      std::unique_lock lock(job.stop_mutex);
      // A stop request or the second reader's end cuts the wait short; otherwise it lasts until
      // `wake`, at most 50 ms.
      job.stop_notify.wait_until(lock, wake,
                                 [&] { return job.stop_requested.load() || readers_done == 2; });
    }
  }
  return {status, stopped};
}

// What the run ended with: success only for a clean exit that printed its
// result, otherwise the shell's own error text and the server's reason.
MysqlshOutcome mysqlsh_outcome(const platform::ExitStatus& status, bool stopped,
                               const MysqlshOutput& output) {
  MysqlshOutcome outcome;
  outcome.exit_code = static_cast<uint32_t>(status.code);
  outcome.stopped = stopped;
  // An exit code of 0 is not enough: without the marker the script never got past its call, and a
  // stopped run is not a success either.
  outcome.ok = status.success() && output.result_ok && !stopped;
  if (!outcome.ok) {
    outcome.message = mysqlsh_failure_text(output.error_marker, output.recent_errors);
    // A stopped run without error text keeps an empty message, since its exit status would only
    // reflect the stop.
    if (!outcome.message && !stopped) {
      outcome.message = "mysqlsh exited with " + mysqlsh_exit_text(status.code, status.signal);
    }
    if (outcome.message) {
      outcome.cause = mysqlsh_failure_cause(*outcome.message, output.recent_errors);
    }
  }
  return outcome;
}

}  // namespace

Expected<MysqlshOutcome, BackupError> run_mysqlsh_script(const MysqlshRun& run) {
  BackupJob& job = *run.job;
  auto found = find_mysqlsh();
  if (!found) return Failure{found.error()};
  const fs::path program = *found;

  // Declared before the child, so it is destroyed after it and the files stay in place for as long
  // as the shell may read them.
  Cleanup cleanup;
  auto written = write_script_files(run, cleanup);
  if (!written) return Failure{written.error()};
  const auto& [script, ca_file] = *written;

  (void)platform::make_private_folder(run.log_path.parent_path());
  // Appends, so earlier contents stay. The log is optional: if it can't be opened, the run goes on
  // and the readers pass a null pointer.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
      std::fopen(run.log_path.string().c_str(), "ab"), &std::fclose);
  if (!log) log.reset();
  // The log holds what the tool printed: the owner's alone.
  if (log) platform::make_private_file(run.log_path);

  platform::ChildOptions options;
  options.program = program.string();
  options.args = mysqlsh_arguments(run.server, !run.password.empty(), script, ca_file);
  // Colour codes would otherwise mix with the text that the parser and the log receive.
  options.env = {{"MYSQLSH_TERM_COLOR_MODE", "nocolor"}};
  std::error_code ec;
  auto child = platform::ChildProcess::spawn(options, ec);
  if (!child.valid()) {
    return Failure{
        BackupError::child("Can't start " + program.string() + ": " + system_error_text(ec))};
  }
  // A write failure is ignored: the shell then can't log in and says so.
  if (!run.password.empty()) (void)child.write_stdin(run.password + "\n");
  // Any further prompt then reads end of file instead of hanging the run.
  child.close_stdin();

  MysqlshOutput output;
  std::mutex output_mutex;
  std::mutex log_mutex;
  // Both pipes closed means the child is ending: the wait below then looks
  // for its exit often instead of once per poll period.
  std::atomic<int> readers_done{0};
  auto reader_done = [&] {
    {
      // Counting under the mutex of the waiting thread closes the gap between its check and its
      // sleep, so the notification can't be missed.
      std::lock_guard lock(job.stop_mutex);
      readers_done.fetch_add(1);
    }
    job.stop_notify.notify_all();
  };
  // Each pipe has its own thread, so the shell can't stall on a full pipe while the other one is
  // being read.
  auto reader = [&](platform::ChildStream stream, MysqlshOutput::Pipe pipe) {
#ifndef _WIN32
    const int fd = child.fd(stream);
#ifdef F_SETPIPE_SZ
    // A deeper pipe lets the shell write on while a block is parsed; where
    // the limit forbids it the pipe stays as it was.
    if (fd >= 0) (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kMysqlshReadBytes));
#endif
    std::string buf(kMysqlshReadBytes, '\0');
    while (fd >= 0) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Both threads feed the same parser and log, so each block is handled under both locks. They
      // are taken in the same order everywhere to rule out a deadlock.
      std::lock_guard out_lock(output_mutex);
      std::lock_guard log_lock(log_mutex);
      feed_mysqlsh_output(output, pipe, std::string_view(buf.data(), static_cast<size_t>(n)), job,
                          log.get());
    }
#else
    while (auto line = child.read_line(stream)) {
      // The line gets its newline back, so the parser sees the end of the line just as it does in
      // raw blocks.
      line->push_back('\n');
      std::lock_guard out_lock(output_mutex);
      std::lock_guard log_lock(log_mutex);
      feed_mysqlsh_output(output, pipe, *line, job, log.get());
    }
#endif
    reader_done();
  };
  std::thread out_reader(reader, platform::ChildStream::out, MysqlshOutput::out);
  std::thread err_reader(reader, platform::ChildStream::err, MysqlshOutput::err);

  const auto [status, stopped] = wait_for_mysqlsh(child, job, run, readers_done);
  // The shell may exit with output still in the pipes; joining lets the readers take in the rest,
  // including a late marker line, before anything is judged.
  out_reader.join();
  err_reader.join();
  // One last call after the readers have ended, so the hook sees the job with all read output
  // applied, even if the shell ended between two ticks.
  if (run.hook) run.hook(job);
  {
    std::lock_guard out_lock(output_mutex);
    // Handles what the parser still holds, such as a last line without a newline; it must come
    // before the outcome is worked out.
    flush_mysqlsh_output(output, job);
  }
  log.reset();

  return mysqlsh_outcome(status, stopped, output);
}

}  // namespace quarn::core
