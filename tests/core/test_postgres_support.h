// Shared by the PostgreSQL driver tests: a plain libpq side connection for
// checks on the server, self-signed certificates, and a throwaway server with
// its own configuration.
#pragma once

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/history.h"
#include "core/url.h"

namespace quarn::test::pg {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Sets the row cap alone and leaves the other options at their defaults. With capped_at(10) a
// statement that could give millions of rows is expected to end with 10 and without an error.
inline core::RunOptions capped_at(uint64_t rows) {
  core::RunOptions o;
  o.row_cap = rows;
  return o;
}

// Writes a run's report into a history the way the session does.
inline void log_report(core::HistoryStore& history, const core::ConnectionConfig& config,
                       const core::driver::RunReport& report) {
  core::history_append(
      history, core::history_entry_new(config, report.database, report.statement, report.elapsed,
                                       report.rows, report.affected, report.error, "editor"));
}

// The process id and a random number below one million keep test processes that share a server
// apart: unique_name("orig") in process 4711 gives "quarn_orig_4711_" and up to six digits. The
// callers put the name into SQL unquoted, so the stem has to be lower-case letters, digits or
// underscores.
inline std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// A libpq connection of the test itself, beside the driver's.
class Side {
 public:
  // PQconnectdb blocks until the login has succeeded or failed, and a refused login doesn't throw.
  // Check ok() before the first query.
  explicit Side(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {}
  ~Side() { PQfinish(c_); }
  // A copy would call PQfinish on the same connection twice. With copying deleted there is no move
  // either, so an object that must change hands goes into a unique_ptr.
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  bool ok() const { return PQstatus(c_) == CONNECTION_OK; }
  std::string error() const { return PQerrorMessage(c_); }

  // The rows of a query; an error text in place of the rows on failure.
  Rows rows(const std::string& sql, std::string* error = nullptr) {
    Rows out;
    PGresult* r = PQexec(c_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    // A command without a result set, such as ALTER ROLE, gives PGRES_COMMAND_OK and so returns no
    // rows and leaves `error` untouched. Empty rows alone don't mean failure; the error text does.
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      if (error != nullptr) *error = PQresultErrorMessage(r);
    }
    for (int i = 0; st == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
      std::vector<std::optional<std::string>> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        // PQgetvalue gives an empty string for NULL as well, so NULL has to be asked for first to
        // stay apart from ''.
        if (PQgetisnull(r, i, j)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
        }
      }
      out.push_back(std::move(row));
    }
    // The values were copied into strings, so the rows outlive the result freed here.
    PQclear(r);
    return out;
  }
  std::string scalar(const std::string& sql) {
    Rows r = rows(sql);
    // A failed query, no rows, a NULL and an empty text all come back as "". Use rows() where the
    // difference matters.
    return r.empty() || r[0].empty() || !r[0][0] ? std::string() : *r[0][0];
  }
  bool exec(const std::string& sql, std::string* error = nullptr) {
    PGresult* r = PQexec(c_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
    if (!ok && error != nullptr) *error = PQresultErrorMessage(r);
    PQclear(r);
    return ok;
  }
  // What the server process `pid` is doing: "active", "idle", ... or "" when
  // it is gone.
  std::string state_of(uint32_t pid) {
    // The server shows a NULL state to a role that may not see the process, and coalesce turns
    // that into "" too. Ask from a superuser session when the process belongs to another role.
    return scalar("SELECT coalesce(state, '') FROM pg_stat_activity WHERE pid = " +
                  std::to_string(pid));
  }
  bool alive(uint32_t pid) {
    return scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid)) ==
           "1";
  }
  // Waits up to `limit` for a server process to end.
  bool wait_gone(uint32_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The steady clock keeps the limit right when the wall clock is changed. A limit of zero
    // returns false without asking the server.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!alive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  PGconn* c_;
};

// libpq's key=value form of a URL's settings, with another database.
inline std::string quote_conninfo(const std::string& v) {
  // Within the quotes libpq takes spaces and empty values as they are; only a quote or a backslash
  // needs a backslash before it. The value a'b\c becomes 'a\'b\\c'.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// The database comes from the argument, not from `c`, and so does the TLS mode: c.ssl_mode isn't
// looked at. `sslmode` goes in unquoted and must be one of libpq's own words.
inline std::string conninfo(const core::ConnectionConfig& c, const std::string& password,
                            const std::string& database, const std::string& sslmode = "prefer") {
  return "host=" + quote_conninfo(c.host) + " port=" + std::to_string(c.port) +
         " user=" + quote_conninfo(c.user) + " password=" + quote_conninfo(password) +
         " dbname=" + quote_conninfo(database) + " sslmode=" + sslmode + " connect_timeout=10";
}

// ---- Certificates ------------------------------------------------------------

struct KeyAndCert {
  std::string key_pem;
  std::string cert_pem;
};

inline std::string bio_text(BIO* b) {
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, without a terminating zero.
  // The text is copied by length, so it stays valid after BIO_free.
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// A self-signed P-256 certificate for `cn` with the given subject alternative
// names ("IP:127.0.0.1,DNS:localhost").
inline KeyAndCert self_signed(const std::string& cn, const std::string& sans) {
  KeyAndCert out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows the extensions
  // added below.
  X509_set_version(x, 2);
  // The mask keeps the low 31 bits, so the serial number can't be negative.
  ASN1_INTEGER_set(X509_get_serialNumber(x),
                   static_cast<long>(std::random_device()() & 0x7fffffff));
  // Valid from an hour ago, so a small clock difference doesn't make it "not yet valid", until 30
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  // `name` belongs to the certificate and isn't freed here. Setting it as the issuer too, and
  // signing with the certificate's own key, is what makes it self-signed.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // The alternative names are what a host name check compares. CA:TRUE lets the certificate act as
  // its own root when a client is given it as a trust file.
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, sans},
                            {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and extensions set above, so a change to them has to come
  // before this line.
  X509_sign(x, key, EVP_sha256());
  BIO* kb = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and the server can load it without
  // asking for a passphrase.
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(kb);
  BIO_free(kb);
  BIO* cb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, x);
  out.cert_pem = bio_text(cb);
  BIO_free(cb);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv and unsetenv can invalidate the pointer from
    // getenv. A null `value` removes the variable. The environment belongs to the whole process,
    // so other threads see the change as well.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was set to an empty string is put back as empty; one that wasn't set is
    // removed again.
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ---- A throwaway server --------------------------------------------------------

inline uint16_t free_tcp_port() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // socket is closed before the return, so another process can take the port in the meantime;
  // start() tries again for that reason. Returns 0 when the bind fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Zero means that the shell ran and the command succeeded. Other values are a wait status, not a
// plain exit code, so callers only compare with zero.
inline int run_shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// A PostgreSQL 15 server in a temporary folder, as "nobody" when we are root,
// listening on 127.0.0.1 (and 127.0.0.2) with TLS on and connections over TCP
// allowed only with TLS. User "quarn" with a password, database "quarn_test".
class TlsOnlyServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

  bool start(std::string* why) {
    if (!std::filesystem::exists(std::string(kBin) + "/postgres")) {
      *why = "PostgreSQL 15 is not installed";
      return false;
    }
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/quarn-pgtls.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      *why = "mkdtemp failed";
      return false;
    }
    dir_ = tmpl;
    // PostgreSQL refuses to run as root, so as root this prefix goes before each server command.
    // For other users it is empty.
    as_ = getuid() == 0
              ? "setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups -- "
              : "";
    // Letters and digits only, so it fits into the SQL and shell quoting below without escapes.
    password_ = "pw" + std::to_string(std::random_device()());
    KeyAndCert kc = self_signed("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
    cert_pem_ = kc.cert_pem;
    write_file(dir_ / "server.key", kc.key_pem);
    write_file(dir_ / "server.crt", kc.cert_pem);
    // The server refuses to start with a private key that its group or others can read.
    std::filesystem::permissions(dir_ / "server.key", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    const std::string d = dir_.string();
    // mkdtemp made the folder for root alone. Without the change of owner, "nobody" could neither
    // read the key nor let initdb create the data folder.
    if (getuid() == 0) run_shell("chown -R nobody: " + d);
    if (run_shell(as_ + kBin + "/initdb -D " + d + "/data -U postgres -E UTF8 --locale=C.UTF-8 " +
                  "--auth-local=trust --auth-host=scram-sha-256 >" + d + "/initdb.log 2>&1") != 0) {
      *why = "initdb failed";
      return false;
    }
    // Replaces initdb's rules. A TCP login without TLS matches no line and is refused, while the
    // unix socket needs no password, which the psql call below and admin_conninfo() use.
    write_file(dir_ / "data/pg_hba.conf",
               "local all all trust\n"
               "hostssl all all 127.0.0.0/8 scram-sha-256\n");
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_tcp_port();
      // The server reads this file after postgresql.conf, so these settings win. Each attempt
      // overwrites it, so only the newest port remains.
      write_file(dir_ / "data/postgresql.auto.conf",
                 "listen_addresses = '127.0.0.1,127.0.0.2'\n"
                 "port = " +
                     std::to_string(port_) +
                     "\n"
                     "unix_socket_directories = '" +
                     d +
                     "'\n"
                     "ssl = on\n"
                     "ssl_cert_file = '" +
                     d +
                     "/server.crt'\n"
                     "ssl_key_file = '" +
                     d +
                     "/server.key'\n"
                     "fsync = off\n");
      if (getuid() == 0) run_shell("chown -R nobody: " + d);
      // With -w, pg_ctl returns success once the server takes connections, after at most 60
      // seconds.
      if (run_shell(as_ + kBin + "/pg_ctl -D " + d + "/data -l " + d +
                    "/server.log -w -t 60 start" + " >/dev/null 2>&1 </dev/null") == 0) {
        // Set before the role is created, so stop() also shuts the server down when that later
        // step fails.
        started_ = true;
        break;
      }
    }
    if (!started_) {
      *why = "the server did not start (see " + d + "/server.log)";
      return false;
    }
    // A host that is a folder path means the unix socket in it. CREATE DATABASE can't run inside a
    // transaction block, so it has a -c of its own.
    if (run_shell(as_ + kBin + "/psql -X -q -h " + d + " -p " + std::to_string(port_) +
                  " -U postgres -d postgres -c \"CREATE ROLE quarn LOGIN PASSWORD '" + password_ +
                  "'\" -c \"CREATE DATABASE quarn_test OWNER quarn\" >/dev/null 2>&1") != 0) {
      *why = "could not create the test user";
      return false;
    }
    return true;
  }

  // Can be called again, as the destructor does after an explicit stop: the flag and the path are
  // cleared once handled. The server has to end before its folder is removed.
  void stop() {
    if (started_) {
      run_shell(as_ + kBin + "/pg_ctl -D " + dir_.string() +
                "/data -m immediate -w stop >/dev/null 2>&1");
      started_ = false;
    }
    if (!dir_.empty()) {
      // The error_code form doesn't throw on failure, which matters because the destructor runs
      // this.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  ~TlsOnlyServer() { stop(); }

  // The port is known only after start() has succeeded. Another `host` reaches the same server
  // under a name that the certificate may not list.
  core::ConnectionConfig config(core::SslMode mode, const std::string& host = "127.0.0.1") const {
    core::ConnectionConfig c;
    c.driver = core::Driver::Postgres;
    c.host = host;
    c.port = port_;
    c.user = "quarn";
    c.database = "quarn_test";
    c.ssl_mode = mode;
    return c;
  }
  const std::string& password() const { return password_; }
  const std::string& cert_pem() const { return cert_pem_; }
  std::filesystem::path cert_file() const { return dir_ / "server.crt"; }
  std::filesystem::path log_file() const { return dir_ / "server.log"; }
  // A superuser session over the unix socket, for checks.
  std::string admin_conninfo() const {
    // As a superuser this session can see the state of other roles' processes and change role
    // settings, and it isn't counted among a pool's connections.
    return "host=" + dir_.string() + " port=" + std::to_string(port_) +
           " user=postgres dbname=quarn_test";
  }

 private:
  std::filesystem::path dir_;
  std::string as_;
  std::string password_;
  std::string cert_pem_;
  uint16_t port_ = 0;
  bool started_ = false;
};

}  // namespace quarn::test::pg
