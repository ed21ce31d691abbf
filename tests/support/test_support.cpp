/*
 * Gives test programs loopback sockets, temporary folders, whole-file access and two ways to
 * exercise the core. One runs the probe as a child process through the shell and parses its output
 * line by line; the other runs SQL inside the test process through a core session. The socket
 * helpers report failure by return value, while the probe helpers record it in the running test.
 * TempDataDir changes the environment of the whole process, so objects of it that overlap must end
 * in reverse order of creation.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/history.h"
#include "core/result.h"
#include "core/session/session.h"
#include "core/url.h"

namespace quarn::test {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is taken in host order and stored in network order: 5432 (0x1538) becomes the bytes
  // 15 38. Port 0 stays 0, which asks bind for a free port.
  a.sin_port = htons(port);
  return a;
}

}  // namespace

int listen_on_loopback(uint16_t& port, int backlog) {
  // Cleared first so that every failing return leaves 0. On success the caller owns the descriptor
  // and must close it.
  port = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // The order matters: the system picks the port during bind, and getsockname then overwrites the
  // requested 0 in the address with that port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int connect_to_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool pass_bytes(int from, int to) {
  char buf[16384];
  ssize_t n = ::read(from, buf, sizeof buf);
  if (n <= 0) return false;
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would end
  // the test program. A partial send also counts as false, since the rest is not retried.
  return ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // path_ is taken only afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away its own rights to the folder, which would stop the removal. The
  // error code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

TempDataDir::TempDataDir() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
    saved_ = v;
    // Kept apart from the text so that a variable set to an empty string is restored as empty, not
    // unset.
    had_saved_ = true;
  }
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

TempDataDir::~TempDataDir() {
  // This body runs before the member dir_ is destroyed, so the variable stops naming the folder
  // before the folder goes.
  if (had_saved_) {
    setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::filesystem::path TempDataDir::data_dir() const { return dir_.path() / "Quarn-rs"; }

std::vector<std::filesystem::path> list_dir(const std::filesystem::path& dir,
                                            const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Searching backwards from position 0 can match only at the start of the name, and an empty
    // prefix matches there too.
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

bool is_uuid_v4(const std::string& s) {
  static const std::regex re(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

namespace {

// One shell word: single-quoted, with each ' written as '\''.
std::string shell_word(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::optional<std::string> probe_program() {
  const char* bin = std::getenv("QUARN_PROBE");
  if (bin == nullptr || *bin == '\0') {
    ADD_FAILURE() << "QUARN_PROBE is not set: run the tests through ctest (scripts/test), which "
                     "points it at the built tools/quarn-probe";
    return std::nullopt;
  }
  if (::access(bin, X_OK) != 0) {
    ADD_FAILURE() << "quarn-probe is missing: " << bin
                  << " does not exist or cannot be run; build the target quarn-probe";
    return std::nullopt;
  }
  return std::string(bin);
}

std::chrono::milliseconds report_stop(const std::string& what,
                                      std::chrono::steady_clock::duration took) {
  // The cast drops the fraction, so 1.9 ms is reported as 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
  std::cout << "[ stop    ] " << what << " ended " << ms.count() << " ms after the stop"
            << std::endl;
  return ms;
}

ProbeRun run_probe(const std::vector<std::string>& args) {
  ProbeRun result;
  const auto bin = probe_program();
  if (!bin) return result;
  std::string cmd = shell_word(*bin);
  for (const auto& a : args) cmd += " " + shell_word(a);
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "couldn't run " << cmd;
    return result;
  }
  // The pipe is read to its end before pclose, so a probe with much output can't block on a full
  // pipe while it is being waited for.
  std::string out;
  char buf[8192];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a newline still counts. For a 3-character output "a\nb" the second pass
    // ends at 3, and start becomes 4, which ends the loop. An empty line is parsed too and fails
    // the test as not JSON.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      ADD_FAILURE() << "quarn-probe printed a line that is not JSON: " << line;
    } else {
      result.lines.push_back(std::move(value));
    }
    start = end + 1;
  }
  return result;
}

std::string run_sql(const std::string& url, std::vector<std::string> statements) {
  namespace ss = core::session;
  auto parsed = core::parse_connection_url(url);
  if (!parsed) return parsed.error();
  // Together with the confirmed option below, this lets statements run with nobody there to answer
  // a question.
  parsed->config.safe_mode = false;
  auto made = ss::connect_and_read_server_info(parsed->config, parsed->password,
                                               std::make_shared<core::HistoryStore>());
  if (!made) return made.error().text;
  std::string error;
  {
    // An empty database name in the URL is passed on as no database at all.
    auto s = ss::open_session(*made, parsed->config.database.empty()
                                         ? std::nullopt
                                         : std::optional<std::string>(parsed->config.database));
    if (!s) {
      error = s.error().text;
    } else {
      core::RunOptions options;
      options.stop_on_error = true;
      options.confirmed = true;
      auto r = ss::spawn_session_run(*s, std::move(statements), options);
      while (!r->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // An outcome's error comes first; the run's note is used only when there is no such error.
      if (auto e = core::first_outcome_error(*r)) error = *e;
      if (auto note = core::run_note(*r); note && error.empty()) error = *note;
      auto guard = (*s)->lock_console();
      (*s)->drop_console(guard);
    }
  }
  // Reached whether or not the session opened. The block above has ended by now, so its handle on
  // the session is released before the connection is closed.
  ss::close_session(**made);
  return error;
}

}  // namespace quarn::test
