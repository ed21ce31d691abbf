// The client libraries as the program reaches them: loaded at their first
// call through stubs, not at start. The host (tests/fixtures/client_libs) is
// built from the drivers' own objects with the stubs and without the
// libraries, as the program is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store.h"
#include "support/test_support.h"

// The stubs exist for Linux on x86-64 only.
#ifdef QUARN_CLIENT_LIBS_HOST

namespace {

struct HostRun {
  int status = -1;  // the exit code; 124 when it had to be stopped
  std::string out;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a host with `args`, bounded so that a hang fails instead of holding
// the run. `env` goes before the command ("NAME=value ...").
HostRun run_host(const char* host, const std::vector<std::string>& args,
                 const std::string& env = "") {
  std::string cmd = "env " + env + " timeout -k 5 60 " + quoted(host);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>&1";
  HostRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool has_line(const HostRun& r, const std::string& line) {
  return ("\n" + r.out).find("\n" + line + "\n") != std::string::npos;
}

// The first line starting with `prefix`, without it.
std::string line_of(const HostRun& r, const std::string& prefix) {
  const std::string text = "\n" + r.out;
  const size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + 1 + prefix.size();
  return text.substr(from, text.find('\n', from) - from);
}

// A folder with a file of the library's name that is no library: the loader
// finds it first and refuses it, as it would a broken install.
class BrokenLibrary {
 public:
  explicit BrokenLibrary(const std::string& file) {
    quarn::test::write_file(dir_.path() / file, "not a shared object\n");
  }
  std::string env() const { return "LD_LIBRARY_PATH=" + dir_.path().string(); }

 private:
  quarn::test::TempDir dir_;
};

}  // namespace

TEST(ClientLibs, StartLoadsNone) {
  const HostRun r = run_host(QUARN_CLIENT_LIBS_HOST, {"start"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has_line(r, "deferred 1")) << r.out;
  EXPECT_TRUE(has_line(r, "mapped none")) << r.out;
}

// A start with saved connections reads and digests their document (to see
// another process's change later) without the TLS library.
TEST(ClientLibs, ReadingTheSavedConnectionsLoadsNone) {
  quarn::test::TempDir data;
  {
    auto store = quarn::core::load_store_file(data.path() / "Quarn-rs" / "connections.json");
    std::vector<quarn::core::ConnectionConfig> saved(3);
    for (size_t i = 0; i < saved.size(); ++i) {
      saved[i].id = "saved-" + std::to_string(i);
      saved[i].name = "Saved " + std::to_string(i);
      saved[i].host = "db" + std::to_string(i) + ".example.internal";
      saved[i].save_password = false;
    }
    ASSERT_TRUE(quarn::core::update_connections(
        *store, [&](std::vector<quarn::core::ConnectionConfig>& all) { all = saved; }));
  }
  const HostRun r = run_host(QUARN_CLIENT_LIBS_HOST, {"store"},
                             "XDG_CONFIG_HOME=" + quoted(data.path().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has_line(r, "connections 3")) << r.out;
  EXPECT_TRUE(has_line(r, "after none")) << r.out;
}

// A start that connects at once: both servers on threads of their own while
// the first thread reaches the crypto library, every library loaded by the
// first call that needs it. Repeated, since a race shows only now and then.
TEST(ClientLibs, ConnectingAtOnceFromThreadsLoadsEachLibraryOnce) {
  QUARN_REQUIRE_SERVER_URL(pg, "QUARN_TEST_PG_URL");
  QUARN_REQUIRE_SERVER_URL(my, "QUARN_TEST_MYSQL_URL");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const HostRun r =
        run_host(QUARN_CLIENT_LIBS_HOST, {"connect", pg, "SELECT 40 + 2", my, "SELECT 40 + 2"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r, "before none")) << r.out;
    // Both answers, in the order asked.
    EXPECT_NE(r.out.find("value 42\nvalue 42\n"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r, "random 1")) << r.out;
    // SHA-256 of "abc" begins ba7816bf.
    EXPECT_TRUE(has_line(r, "sha256 ba7816bf")) << r.out;
    EXPECT_TRUE(has_line(r, "after libcrypto.so libmariadb.so libpq.so libssl.so")) << r.out;
    if (HasFailure()) break;
  }
}

// The TLS stack set up by the first library load carries both servers'
// encrypted sessions, opened at once.
TEST(ClientLibs, TlsSessionsToBothServersAtOnce) {
  QUARN_REQUIRE_SERVER_URL(pg, "QUARN_TEST_PG_URL");
  QUARN_REQUIRE_SERVER_URL(my, "QUARN_TEST_MYSQL_URL");
  const HostRun r = run_host(
      QUARN_CLIENT_LIBS_HOST,
      {"connect", pg + "?sslmode=require",
       "SELECT CASE WHEN ssl THEN 'tls' ELSE 'plain' END FROM pg_stat_ssl "
       "WHERE pid = pg_backend_pid()",
       my + "?ssl=true",
       "SELECT IF(VARIABLE_VALUE <> '', 'tls', 'plain') FROM information_schema.SESSION_STATUS "
       "WHERE VARIABLE_NAME = 'Ssl_cipher'"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("value tls\nvalue tls\n"), std::string::npos) << r.out;
}

TEST(ClientLibs, SqlServerAndHttpLibrariesLoadAtTheirFirstUse) {
  const HostRun tds = run_host(QUARN_CLIENT_LIBS_HOST, {"mssql"});
  ASSERT_EQ(tds.status, 0) << tds.out;
  // The library ran: the refusal is the network's, said as the driver says it.
  EXPECT_NE(line_of(tds, "connect ").find("Connection refused"), std::string::npos) << tds.out;
  EXPECT_TRUE(has_line(tds, "after libcrypto.so libssl.so libsybdb.so")) << tds.out;

  const HostRun http = run_host(QUARN_CLIENT_LIBS_HOST, {"https"});
  ASSERT_EQ(http.status, 0) << http.out;
  EXPECT_TRUE(has_line(http, "https ready")) << http.out;
  EXPECT_TRUE(has_line(http, "request made")) << http.out;
  // Zstandard comes in as the HTTP library's own dependency.
  EXPECT_TRUE(has_line(http, "after libcrypto.so libcurl.so libssl.so libzstd.so")) << http.out;
}

// ICU (its names carry its version) and the time-zone library (C++ names,
// one of which throws when a zone is unknown) load at their first call and
// answer through the stubs as when linked; neither brings in the TLS stack.
TEST(ClientLibs, UnicodeAndTimeZoneLibrariesLoadAtTheirFirstUse) {
  const HostRun u = run_host(QUARN_CLIENT_LIBS_HOST, {"unicode"});
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_TRUE(has_line(u, "upper STRASSE")) << u.out;
  EXPECT_TRUE(has_line(u, "space 1")) << u.out;
  EXPECT_TRUE(has_line(u, "after libicuuc.so")) << u.out;

  const HostRun z = run_host(QUARN_CLIENT_LIBS_HOST, {"zone"});
  ASSERT_EQ(z.status, 0) << z.out;
  EXPECT_TRUE(has_line(z, "offset 7200")) << z.out;  // summer time in Paris
  EXPECT_TRUE(has_line(z, "fallback 0")) << z.out;
  EXPECT_TRUE(has_line(z, "after libdate-tz.so")) << z.out;
}

// With the TLS library already loaded at start (as the HTTP library once
// brought it in), the stubs must not stand in for its own calls: the set-up
// of the TLS stack would come back into itself and wait for ever.
TEST(ClientLibs, TlsSetUpWithTheLibraryLoadedAtStartDoesNotWaitOnItself) {
  for (const char* host : {QUARN_CLIENT_LIBS_HOST_TLS, QUARN_CLIENT_LIBS_HOST}) {
    SCOPED_TRACE(host);
    const HostRun r = run_host(host, {"tls"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has_line(r, "tls 1")) << r.out;
    EXPECT_TRUE(has_line(r, "after libcrypto.so libssl.so")) << r.out;
  }
}

// A library that can't be loaded is the driver's error, one clear sentence,
// and the program goes on.
TEST(ClientLibs, ALibraryThatCannotBeLoadedIsSaidThroughTheError) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* prefix;  // the host's line
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"libsybdb.so.5",
       {"mssql"},
       "connect ",
       "Quarn couldn't load the SQL Server client library (FreeTDS) libsybdb.so.5"},
      {"libpq.so.5",
       {"connect", "postgres://u:p@127.0.0.1:1/db", "SELECT 1"},
       "connect ",
       "Quarn couldn't load the PostgreSQL client library libpq.so.5"},
      {"libmariadb.so.3",
       {"connect", "mysql://u:p@127.0.0.1:1/db", "SELECT 1"},
       "connect ",
       "Quarn couldn't load the MariaDB client library libmariadb.so.3"},
      {"libcurl.so.4",
       {"https"},
       "https ",
       "Couldn't start the HTTPS client: Quarn couldn't load the HTTP library libcurl.so.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    BrokenLibrary broken(c.file);
    const HostRun r = run_host(QUARN_CLIENT_LIBS_HOST, c.args, broken.env());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string said = line_of(r, c.prefix);
    EXPECT_EQ(said.rfind(c.sentence, 0), 0u) << r.out;
    // The loader's reason, then what to do.
    EXPECT_NE(said.find(std::string(c.file) + " ("), std::string::npos) << said;
    EXPECT_NE(said.find("Install it and try again."), std::string::npos) << said;
  }
}

#endif
