/*
 * Opens PostgreSQL connections through libpq, runs queries on them and sends cancel requests.
 * Connecting replaces settings libpq would take from the environment, makes the connection
 * nonblocking and runs a set-up query whose results are told apart by position. Result reading
 * goes through one wait step that flushes output, takes input and watches for a stop or deadline;
 * an answer must be read to its end before the next query is sent. A gate per connection numbers
 * its statements, so that a late cancel can't strike the following one. The notice receiver's
 * state stays at a fixed heap address while connection objects move.
 */
#include "core/driver/postgres_connection.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/driver/postgres_errors.h"
#include "core/driver/postgres_pool.h"
#include "core/driver/postgres_run.h"
#include "core/runtime.h"

namespace quarn::core::driver {

namespace {

// ---------------------------------------------------------------------------
// Certificates.

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Every certificate of a PEM file that parses; the others are skipped.
void read_pem_file(const std::string& path, std::vector<X509Ptr>& out) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    // OpenSSL's error queue belongs to the thread; an entry left behind here would turn up later
    // in tls_error_text as the cause of something else.
    ERR_clear_error();
    return;
  }
  for (;;) {
    // The position is remembered so that the loop can tell a broken block it has read past from a
    // read that got nowhere, which would repeat forever.
    long before = BIO_tell(bio.get());
    X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (x != nullptr) {
      out.emplace_back(x);
      continue;
    }
    unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    // "No start line" means that no further PEM block follows, the normal end of a file.
    if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) break;
    // A block that doesn't parse: go on after it, unless nothing was read.
    if (BIO_tell(bio.get()) <= before) break;
  }
}

void read_pem_dir(const std::string& path, std::vector<X509Ptr>& out) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // The error_code forms keep a missing or unreadable folder from throwing: the walk ends and adds
  // nothing more.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    // A separate error code, so that one entry whose type can't be read is skipped without ending
    // the walk.
    if (it->is_regular_file(fec)) files.push_back(it->path());
  }
  // Folders list their entries in no fixed order; sorting gives the same sequence of certificates
  // for the same files.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) read_pem_file(f.string(), out);
}

// A certificate that can't be written gives an empty string, which adds nothing to the bundle.
std::string pem_of(X509* x) {
  BioPtr mem(BIO_new(BIO_s_mem()));
  if (!mem || PEM_write_bio_X509(mem.get(), x) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(mem.get(), &data);
  // The memory belongs to the BIO and goes with it at return, so the text is copied out.
  return std::string(data, static_cast<size_t>(len));
}

// Valid at this moment and usable to authenticate servers.
bool usable_system_root(X509* x) {
  // X509_cmp_current_time answers 0 when it can't read a time, so both date tests include 0 and
  // drop such a certificate along with one outside its dates.
  if (X509_cmp_current_time(X509_get0_notBefore(x)) >= 0) return false;
  if (X509_cmp_current_time(X509_get0_notAfter(x)) <= 0) return false;
  // The last argument asks about the certificate as an authority, not as a server's own. Several
  // positive answers mean yes, hence the comparison with 0 and not with 1.
  return X509_check_purpose(x, X509_PURPOSE_SSL_SERVER, 1) > 0;
}

std::vector<X509Ptr> trust_anchors() {
  std::vector<X509Ptr> certs;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // A variable that is set but empty counts as unset, so the system's store is still used then.
  bool from_env = (file != nullptr && *file != '\0') || (dir != nullptr && *dir != '\0');
  if (from_env) {
    if (file != nullptr && *file != '\0') read_pem_file(file, certs);
    if (dir != nullptr && *dir != '\0') {
      std::string_view dirs(dir);
      // The variable may list several folders: "/a::/b" reads /a and /b and passes over the empty
      // piece between them.
      while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string one(dirs.substr(0, colon));
        if (!one.empty()) read_pem_dir(one, certs);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
      }
    }
    // Certificates named through the environment replace the system's and are returned without the
    // date and purpose tests below.
    return certs;
  }
  // The system's store: OpenSSL's default bundle, else its folder.
  std::vector<X509Ptr> system;
  read_pem_file(X509_get_default_cert_file(), system);
  if (system.empty()) read_pem_dir(X509_get_default_cert_dir(), system);
  for (auto& x : system) {
    if (usable_system_root(x.get())) certs.push_back(std::move(x));
  }
  return certs;
}

// Takes the oldest queued error, which is nearest to the cause, and empties the queue. With
// nothing queued the text comes from errno, so call it directly after the failure.
std::string tls_error_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::strerror(errno);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Writes the anchors into a new private file; its path, or the failure.
Expected<std::string, std::string> write_bundle(const std::vector<X509Ptr>& certs) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarn-pg-roots-XXXXXX";
  // mkostemp writes the generated name over the X's, so it needs a writable, terminated copy of
  // the pattern.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // The file is created new, readable and writable by its owner alone, and the descriptor is not
  // inherited by programs started later.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Failure{std::string(std::strerror(errno))};
  std::string text;
  for (const auto& x : certs) text += pem_of(x.get());
  size_t off = 0;
  // write may take part of the text; the loop goes on from the offset reached and repeats a call
  // that a signal interrupted.
  while (off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // The reason is saved first because close and unlink may change errno. The partly written
      // file is removed, so a failure leaves nothing behind.
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(path.data());
      return Failure{why};
    }
    off += static_cast<size_t>(w);
  }
  ::close(fd);
  return std::string(path.data());
}

// ---------------------------------------------------------------------------
// Connections.

// The connect time-out of every connection, also of a cancel request.
constexpr std::chrono::seconds kCancelTimeout{12};

std::string_view libpq_ssl_mode(const PgPool& pool) {
  // A pool without a TLS configuration connects in clear whatever its mode says.
  if (pool.ssl_mode == SslMode::Disable || !pool.tls) return "disable";
  switch (pool.ssl_mode) {
    case SslMode::Prefer:
      return "prefer";
    case SslMode::Require:
      return "require";
    case SslMode::VerifyFull:
      return "verify-full";
    case SslMode::Disable:
      break;
  }
  return "disable";
}

}  // namespace

// ---------------------------------------------------------------------------
// TLS.

PgTlsConfig::~PgTlsConfig() {
  // libpq reads the bundle by path at each connect, so the file has to outlive the last connect
  // that uses it. The configuration is shared, and its last owner removes the file here.
  if (!bundle_path_.empty()) ::unlink(bundle_path_.c_str());
}

std::vector<std::string> pem_certificates_from_file(const std::string& path) {
  std::vector<X509Ptr> certs;
  read_pem_file(path, certs);
  std::vector<std::string> out;
  // Each string is written anew from the parsed certificate, so text around the blocks in the
  // source doesn't come along.
  for (const auto& x : certs) out.push_back(pem_of(x.get()));
  return out;
}

std::vector<std::string> pem_certificates_from_dir(const std::string& path) {
  std::vector<X509Ptr> certs;
  read_pem_dir(path, certs);
  std::vector<std::string> out;
  for (const auto& x : certs) out.push_back(pem_of(x.get()));
  return out;
}

Expected<PgTls, DbError> postgres_tls_connector(SslMode mode) {
  if (mode == SslMode::Disable) return PgTls{};
  if (OPENSSL_init_ssl(0, nullptr) != 1) {
    return Failure{DbError::connect("TLS setup failed: " + tls_error_text())};
  }
  // Modes that don't verify get a configuration with an empty path and no anchors, so its
  // destructor has no file to remove.
  if (mode != SslMode::VerifyFull) return PgTls(std::make_shared<PgTlsConfig>(mode, "", 0));
  std::vector<X509Ptr> anchors = trust_anchors();
  auto path = write_bundle(anchors);
  if (!path) return Failure{DbError::connect("TLS setup failed: " + path.error())};
  return PgTls(std::make_shared<PgTlsConfig>(mode, *path, anchors.size()));
}

// ---------------------------------------------------------------------------
// PgConn.

namespace {

// A FATAL report that arrived while the connection sat idle.
struct FatalReport {
  // Set after the reason has been stored, so a reader that sees it can fetch the message.
  std::atomic<bool> fatal{false};
  std::mutex mutex;
  std::string reason;  // its message; guarded by mutex
};

}  // namespace

// Held through a pointer because libpq keeps the address of the report: moving a PgConn moves the
// pointer and leaves the report in place.
struct PgConn::Notices {
  FatalReport report;
  // Set by shut_down, so that is_closed answers true before libpq has noticed the dead socket.
  std::atomic<bool> broken{false};
};

namespace {

// Notices are not collected. A FATAL report that arrives while the
// connection is idle (a terminated backend) marks it closed, and its
// message is kept as the reason.
void on_notice(void* arg, const PGresult* res) {
  // The ordinary severity field is translated into the server's language; this one stays in
  // English and can be compared.
  const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (sev != nullptr && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0)) {
    auto* report = static_cast<FatalReport*>(arg);
    if (const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) {
      // Gives, for example, "terminating connection due to administrator command (57P01)".
      std::string reason = msg;
      if (const char* code = PQresultErrorField(res, PG_DIAG_SQLSTATE)) {
        reason += std::string(" (") + code + ")";
      }
      std::lock_guard lock(report->mutex);
      report->reason = std::move(reason);
    }
    // Outside the message test: a report without a message still closes the connection, with an
    // empty reason.
    report->fatal.store(true, std::memory_order_release);
  }
}

}  // namespace

PgConn::PgConn() = default;

PgConn::~PgConn() {
  // The members are still alive here, so the notice receiver's target exists for as long as libpq
  // may call it.
  if (client_ != nullptr) PQfinish(client_);
}

// The source's client becomes null, so just one of the two objects closes the connection.
PgConn::PgConn(PgConn&& o) noexcept
    : database(std::move(o.database)),
      tls(std::move(o.tls)),
      backend_pid(o.backend_pid),
      client_(std::exchange(o.client_, nullptr)),
      notices_(std::move(o.notices_)),
      cancel_(std::move(o.cancel_)),
      gate_(std::move(o.gate_)),
      pool_(std::move(o.pool_)),
      in_transaction_(o.in_transaction_) {}

PgConn& PgConn::operator=(PgConn&& o) noexcept {
  if (this != &o) {
    // The old connection is closed before notices_ is replaced, because that report is still
    // registered with it.
    if (client_ != nullptr) PQfinish(client_);
    database = std::move(o.database);
    tls = std::move(o.tls);
    backend_pid = o.backend_pid;
    client_ = std::exchange(o.client_, nullptr);
    notices_ = std::move(o.notices_);
    cancel_ = std::move(o.cancel_);
    gate_ = std::move(o.gate_);
    pool_ = std::move(o.pool_);
    in_transaction_ = o.in_transaction_;
  }
  return *this;
}

// Takes over the client: from here on the returned object closes it.
PgConn PgConn::adopt(pg_conn* client, std::string database, PgTls tls, std::weak_ptr<PgPool> pool) {
  PgConn c;
  c.client_ = client;
  c.database = std::move(database);
  c.tls = std::move(tls);
  c.pool_ = std::move(pool);
  c.notices_ = std::make_unique<Notices>();
  PQsetNoticeReceiver(client, on_notice, &c.notices_->report);
  // The cancel key is a copy of its own, shared with cancel requests that may outlive the
  // connection. A shared_ptr with its own deleter calls it for a null pointer too, hence the test.
  c.cancel_ = std::shared_ptr<pg_cancel>(PQgetCancel(client), [](pg_cancel* p) {
    if (p != nullptr) PQfreeCancel(p);
  });
  c.gate_ = std::make_shared<PgCancelGate>();
  return c;
}

bool PgConn::is_closed() const {
  if (client_ == nullptr || !notices_) return true;
  if (notices_->broken.load() || notices_->report.fatal.load()) return true;
  if (PQstatus(client_) == CONNECTION_BAD || PQsocket(client_) < 0) return true;
  // An idle connection that the server ended has its report and its end of
  // stream waiting in the socket.
  if (PQisBusy(client_) == 0 && PQtransactionStatus(client_) != PQTRANS_ACTIVE) {
    (void)in_transaction();  // kept for after the close
    // Each round takes what is already in the socket, without waiting. Several are allowed because
    // the report and the end of the stream can arrive separately; the bound keeps a server that
    // goes on sending from holding the caller.
    for (int i = 0; i < 8; ++i) {
      pollfd p{PQsocket(client_), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      if (PQconsumeInput(client_) == 0) return true;
      while (PGnotify* n = PQnotifies(client_)) PQfreemem(n);
      // Tested after the notifications were fetched: PQconsumeInput just reads bytes, while
      // PQnotifies parses them and so runs on_notice.
      if (notices_->report.fatal.load()) return true;
    }
  }
  return PQstatus(client_) == CONNECTION_BAD;
}

// Empty for a connection closed without a FATAL report, such as one ended by shut_down.
std::string PgConn::closed_reason() const {
  if (!notices_) return {};
  std::lock_guard lock(notices_->report.mutex);
  return notices_->report.reason;
}

bool PgConn::in_transaction() const {
  if (client_ == nullptr) return false;
  // Once the connection is closed libpq no longer tells: the last state seen
  // while it was open stands.
  if (PQstatus(client_) != CONNECTION_OK) return in_transaction_;
  const PGTransactionStatusType st = PQtransactionStatus(client_);
  // While a query runs libpq reports "active" and not whether a block is open, so the last known
  // answer stands.
  if (st == PQTRANS_ACTIVE) return in_transaction_;
  // A failed transaction counts as open: the server keeps refusing statements until it is ended.
  in_transaction_ = st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
  return in_transaction_;
}

void PgConn::shut_down() {
  if (notices_) notices_->broken.store(true);
  // The socket is shut down but not closed. libpq still owns the descriptor and closes it in
  // PQfinish, and a thread polling it wakes up.
  if (client_ != nullptr && PQsocket(client_) >= 0) ::shutdown(PQsocket(client_), SHUT_RDWR);
}

bool PgConn::encrypted() const { return client_ != nullptr && PQsslInUse(client_) == 1; }

// The key and the gate are shared, so the info works after the connection object is gone; the pool
// is held weakly, so a pending cancel doesn't keep the session alive.
PgCancelInfo PgConn::cancel_info() const {
  PgCancelInfo info;
  info.token = cancel_;
  info.backend_pid = backend_pid;
  info.encrypted = encrypted();
  info.database = database;
  info.pool = pool_;
  info.gate = gate_;
  return info;
}

std::shared_ptr<PgPool> PgConn::pool() const { return pool_.lock(); }

// ---------------------------------------------------------------------------
// Connecting.

std::optional<DbError> pg_setting_nul(std::string_view what, std::string_view value) {
  // libpq takes C strings, so a NUL would silently cut the value short. The message names the
  // setting, not its value.
  if (value.find('\0') == std::string_view::npos) return std::nullopt;
  return DbError::connect("The " + std::string(what) +
                          " contains a NUL character, which a connection setting can't hold.");
}

std::optional<uint32_t> parse_backend_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Ten digits are the length of 4294967295, and the limit also keeps the 64-bit sum from
  // overflowing. A lone "+" is empty by now and gives none.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  // Catches ten-digit numbers that are still too large, such as 4294967296.
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

namespace {

// A value of a connection string, between single quotes.
void append_conninfo(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += key;
  out += "='";
  for (char ch : value) {
    // Without the backslash a quote inside a password would end the value, and the rest would be
    // read as further settings: o'neil is written 'o\'neil'.
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  out += '\'';
}

// Where libpq would look for a file the saved connection doesn't name: a
// path that can't exist, so that nothing is read from the home folder.
#ifdef _WIN32
constexpr std::string_view kNoFile = "NUL\\quarn-none";
#else
constexpr std::string_view kNoFile = "/dev/null/quarn-none";
#endif

}  // namespace

std::string postgres_conninfo(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string out;
  for (const auto& [k, v] : settings) append_conninfo(out, k, v);
  // Every setting that libpq would otherwise take from the environment
  // (PGHOSTADDR, PGSSLROOTCERT, PGOPTIONS ...) is given: the compiled-in
  // default, or an empty value, which libpq reads as "not set".
  PQconninfoOption* defaults = PQconndefaults();
  // The list is null when memory ran out; the string then holds just the caller's settings.
  if (defaults != nullptr) {
    for (PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) {
      // A setting that no environment variable can change keeps libpq's own default and needs no
      // entry.
      if (o->envvar == nullptr) continue;
      std::string_view key(o->keyword);
      // A service name can't be blanked (libpq then looks for a service
      // called ""); with every other setting given, a service adds nothing.
      if (key == "service") continue;
      bool given = std::any_of(settings.begin(), settings.end(),
                               [&](const auto& kv) { return kv.first == key; });
      if (given) continue;
      // For these files an empty value doesn't mean "none": libpq would fall back to its usual
      // places in the home folder.
      if (key == "passfile" || key == "sslcert" || key == "sslkey" || key == "sslrootcert" ||
          key == "sslcrl" || key == "sslcrldir") {
        append_conninfo(out, key, kNoFile);
      } else {
        append_conninfo(out, key, o->compiled != nullptr ? o->compiled : "");
      }
    }
    PQconninfoFree(defaults);
  }
  return out;
}

namespace {
std::optional<Expected<PgResults, DbError>> collect_results_until(
    pg_conn* c, std::optional<Clock::time_point> deadline);
}  // namespace

Expected<PgConn, DbError> postgres_connect(PgPool& pool, const std::string& database,
                                           const PgConnectExtra& extra) {
  if (auto e = pg_setting_nul("database name", database)) return Failure{std::move(*e)};
  const PgClientSettings& s = pool.settings;
  const std::string ssl_mode(libpq_ssl_mode(pool));
  std::vector<std::pair<std::string, std::string>> settings = {
      {"host", s.host},
      {"port", std::to_string(s.port)},
      {"user", s.user},
      {"password", s.password.value_or("")},  // empty: none is sent
      {"dbname", database},
      {"application_name", "Quarn"},
      {"connect_timeout", "12"},
      {"keepalives", "1"},
      {"client_encoding", "UTF8"},
      {"options", "-c standard_conforming_strings=on"},
      {"gssencmode", "disable"},
      {"sslmode", ssl_mode},
  };
  // In the other modes the setting is left out here and postgres_conninfo points it at kNoFile.
  // That matters for "require", which libpq tightens to certificate checking when it finds a root
  // file.
  if (ssl_mode == "verify-full" && pool.tls) {
    settings.emplace_back("sslrootcert", pool.tls->root_cert_file());
  }
  const std::string conninfo = postgres_conninfo(settings);
  const char* keys[] = {"dbname", nullptr};
  const char* values[] = {conninfo.c_str(), nullptr};

  // The whole connection string travels as the expanded dbname: only there
  // does libpq keep an empty value as given instead of asking the
  // environment. The database name inside it stays a name.
  pg_conn* c = PQconnectdbParams(keys, values, 1);
  if (c == nullptr) return Failure{DbError::other("out of memory")};
  if (PQstatus(c) != CONNECTION_OK) {
    // The error text belongs to the connection, so it is read before PQfinish, which a failed
    // connect needs as well.
    DbError e = postgres_error_text(pg_error_of_conn(c));
    PQfinish(c);
    return Failure{std::move(e)};
  }
  // From here sending doesn't wait for the socket; what is left over is flushed in pg_wait_ready.
  PQsetnonblocking(c, 1);
  // conn owns the client from this point, so the early returns below close it.
  PgConn conn = PgConn::adopt(c, database, pool.tls, pool.weak_from_this());
  // One result per statement, in the order sent; a failure of any is the
  // connect's.
  std::string setup;
  // Placed first, so that the default already applies to the caller's extra statements later in
  // the same text.
  if (pool.read_only) setup = "SET default_transaction_read_only = on; ";
  setup += "SELECT pg_backend_pid()::text";
  if (!extra.also.empty()) {
    setup += "; ";
    setup += extra.also;
  }
  if (PQsendQuery(c, setup.c_str()) == 0) {
    return Failure{postgres_error_text(pg_error_of_result(nullptr, c))};
  }
  auto answered = collect_results_until(c, extra.deadline);
  // No answer means that the deadline passed. It bounds the set-up query; the connect before it
  // has its own time-out.
  if (!answered) return Failure{DbError::connect(extra.late)};
  Expected<PgResults, DbError>& results = *answered;
  if (!results) return Failure{results.error()};
  // On a read-only pool the results are SET, process id, extras; otherwise the process id comes
  // first. A new set-up statement ahead of it has to shift this index.
  const size_t pid_at = pool.read_only ? 1 : 0;
  PgResults pid;
  if (results->size() > pid_at) pid.push_back(std::move((*results)[pid_at]));
  // An unreadable process id doesn't fail the connect. It stays 0, which
  // postgres_send_cancel_request later refuses on an encrypted connection.
  if (auto text = postgres_scalar_text(pid))
    conn.backend_pid = parse_backend_pid(*text).value_or(0);
  if (extra.also_results != nullptr) {
    extra.also_results->clear();
    // The caller gets the results of its own statements alone, in the order it wrote them.
    for (size_t i = pid_at + 1; i < results->size(); ++i) {
      extra.also_results->push_back(std::move((*results)[i]));
    }
  }
  return conn;
}

// ---------------------------------------------------------------------------
// Waiting.

namespace {

// Milliseconds to the deadline, rounded up; 0 when it has passed.
int remaining_ms(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up turns 0.4 ms into 1, so poll sleeps for the rest instead of spinning on a zero
  // time-out.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the number within an int. A longer wait is cut into pieces, and the callers'
  // loops go on with the next one.
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

bool stop_set(const PgStopSource& stop) {
  return stop.flag != nullptr && stop.flag->load(std::memory_order_acquire);
}

// Waits for the socket (readable, or writable when `write` is set), the stop
// descriptor or the deadline.
PgWait poll_once(pg_conn* c, bool write, const PgStopSource& stop,
                 std::optional<Clock::time_point> deadline) {
  pollfd fds[2];
  int n = 0;
  // Input is watched even while sending: a server that is itself blocked on sending may read
  // nothing more until we take its data.
  fds[n++] = {PQsocket(c), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
  if (stop.fd >= 0) fds[n++] = {stop.fd, POLLIN, 0};
  int timeout = -1;
  // Without a descriptor the flag is looked at a few times a second.
  if (stop.flag != nullptr && stop.fd < 0) timeout = 50;
  if (deadline) {
    int left = remaining_ms(*deadline);
    if (left == 0) return PgWait::TimedOut;
    // The shorter wait wins: with 20 ms left, the 50 ms look at the flag becomes 20.
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  int r = ::poll(fds, n, timeout);
  if (r < 0 && errno != EINTR) {
    // Not expected; break the connection rather than spin.
    ::shutdown(PQsocket(c), SHUT_RDWR);
  }
  // The stop is tested before the data, so a steady stream of rows can't delay it.
  if (r > 0 && n == 2 && (fds[1].revents & POLLIN) != 0) return PgWait::Stopped;
  if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (PQconsumeInput(c) == 0 && PQstatus(c) != CONNECTION_BAD) {
      // A read failed without libpq giving up: make the next read fail too.
      ::shutdown(PQsocket(c), SHUT_RDWR);
    }
  }
  // Ready means "look again", not that data came: an interrupted poll and an expired flag interval
  // end here too, and the caller's loop repeats its tests.
  return PgWait::Ready;
}

}  // namespace

PgWait pg_wait_ready(pg_conn* c, const PgStopSource& stop,
                     std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (stop_set(stop)) return PgWait::Stopped;
    // A broken connection counts as ready, because the next PQgetResult then gives the error
    // without blocking.
    if (PQstatus(c) == CONNECTION_BAD || PQsocket(c) < 0) return PgWait::Ready;
    int flushed = PQflush(c);  // 0 all sent, 1 more to send, -1 failed
    if (flushed < 0) return PgWait::Ready;
    // Both conditions are needed: the query must have left completely, and a whole result must be
    // there, before PQgetResult is sure not to block.
    if (flushed == 0 && PQisBusy(c) == 0) return PgWait::Ready;
    PgWait w = poll_once(c, flushed == 1, stop, deadline);
    if (w != PgWait::Ready) return w;
  }
}

PgWait pg_discard_copy_out(pg_conn* c, const PgStopSource& stop,
                           std::optional<Clock::time_point> deadline) {
  for (;;) {
    char* buf = nullptr;
    // The last argument asks for no waiting: 0 means that no complete row has arrived yet, and the
    // loop then polls.
    int n = PQgetCopyData(c, &buf, 1);
    if (buf != nullptr) PQfreemem(buf);
    if (n > 0) continue;
    if (n < 0) return PgWait::Ready;  // done (-1) or failed (-2): the result follows
    if (stop_set(stop)) return PgWait::Stopped;
    if (PQstatus(c) == CONNECTION_BAD || PQsocket(c) < 0) return PgWait::Ready;
    PgWait w = poll_once(c, false, stop, deadline);
    if (w != PgWait::Ready) return w;
  }
}

// Hands each row to `take` as it arrives. The view is valid during that call alone, since the
// buffer is freed right after. When `take` returns false or a stop is set, the rest of the copy is
// still on the connection and has to be drained before another query.
PgWait pg_take_copy_out(pg_conn* c, const std::function<bool(std::string_view)>& take,
                        const PgStopSource& stop) {
  for (;;) {
    char* buf = nullptr;
    const int n = PQgetCopyData(c, &buf, 1);
    if (n > 0) {
      const bool more = take(std::string_view(buf, static_cast<size_t>(n)));
      PQfreemem(buf);
      if (!more) return PgWait::Stopped;
      continue;
    }
    if (buf != nullptr) PQfreemem(buf);
    if (n < 0) return PgWait::Ready;
    if (stop_set(stop)) return PgWait::Stopped;
    if (PQstatus(c) == CONNECTION_BAD || PQsocket(c) < 0) return PgWait::Ready;
    const PgWait w = poll_once(c, false, stop, std::nullopt);
    if (w != PgWait::Ready) return w;
  }
}

// Ending the copy with a message makes the server fail the COPY; the error arrives as a later
// result, so the caller has to go on reading.
void pg_refuse_copy_in(pg_conn* c) { PQputCopyEnd(c, "COPY FROM STDIN isn't supported here"); }

// Reads until PQgetResult gives null, the point at which libpq accepts another query. True means
// that no results are left, not that the connection is alive; false means that the deadline passed
// in the middle of an answer.
bool pg_drain(pg_conn* c, Clock::time_point deadline) {
  for (;;) {
    if (pg_wait_ready(c, {}, deadline) == PgWait::TimedOut) return false;
    PGresult* r = PQgetResult(c);
    if (r == nullptr) return true;
    ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    // The server waits for copy data here, so without the refusal the loop would run until the
    // deadline.
    if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
      pg_refuse_copy_in(c);
    } else if (st == PGRES_COPY_OUT) {
      if (pg_discard_copy_out(c, {}, deadline) == PgWait::TimedOut) return false;
    }
  }
}

// ---------------------------------------------------------------------------
// Simple queries.

void PgResultFree::operator()(pg_result* r) const { PQclear(r); }

namespace {

// Every result of the query just sent; the first error the server reported
// is the failure.
// With a deadline, none when it passes first: the connection is then in the
// middle of an answer and good for nothing but closing.
std::optional<Expected<PgResults, DbError>> collect_results_until(
    pg_conn* c, std::optional<Clock::time_point> deadline) {
  PgResults out;
  std::optional<DbError> error;
  for (;;) {
    if (pg_wait_ready(c, {}, deadline) == PgWait::TimedOut) return std::nullopt;
    PGresult* r = PQgetResult(c);
    if (r == nullptr) break;
    PgResultPtr res(r);
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
      case PGRES_SINGLE_TUPLE:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        out.push_back(std::move(res));
        break;
      case PGRES_COPY_OUT:
        if (pg_discard_copy_out(c, {}, deadline) == PgWait::TimedOut) return std::nullopt;
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_BOTH:
        pg_refuse_copy_in(c);
        break;
      default:
        // Reading goes on after an error, because the rest of the answer must leave the connection
        // before its next use.
        if (!error) error = postgres_error_text(pg_error_of_result(r, c));
        break;
    }
  }
  // One error discards the results of the statements before it as well.
  if (error) return Failure{std::move(*error)};
  // A connection lost between results may leave no error result, so its state is checked at the
  // end.
  if (PQstatus(c) == CONNECTION_BAD) {
    return Failure{postgres_error_text(pg_error_of_result(nullptr, c))};
  }
  return out;
}

Expected<PgResults, DbError> collect_results(pg_conn* c) {
  // The dereference holds because a time-out is reported only when a deadline was given.
  return *collect_results_until(c, std::nullopt);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

Expected<PgResults, DbError> postgres_simple_query(PgConn& conn, std::string_view sql) {
  pg_conn* c = conn.client();
  if (c == nullptr) return Failure{DbError::other("The connection is closed.")};
  // libpq reads the text up to the first NUL, so the server would otherwise run a shortened
  // statement.
  if (has_nul(sql)) return Failure{DbError::other(std::string(kPgNulInStatement))};
  const std::string text(sql);
  // Called before sending: it waits out a cancel request in flight, which could otherwise hit this
  // new statement.
  conn.begin_statement();
  if (PQsendQuery(c, text.c_str()) == 0) {
    return Failure{postgres_error_text(pg_error_of_result(nullptr, c))};
  }
  return collect_results(c);
}

Expected<PgResults, DbError> postgres_params_query(PgConn& conn, std::string_view sql,
                                                   const std::vector<std::string>& params) {
  pg_conn* c = conn.client();
  if (c == nullptr) return Failure{DbError::other("The connection is closed.")};
  if (has_nul(sql)) return Failure{DbError::other(std::string(kPgNulInStatement))};
  for (const auto& p : params) {
    if (has_nul(p)) {
      return Failure{DbError::other(
          "A parameter contains a NUL character, which can't be sent to PostgreSQL.")};
    }
  }
  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers borrow from `params`, which stays unchanged until the query has been handed to
  // libpq.
  for (const auto& p : params) values.push_back(p.c_str());
  conn.begin_statement();
  // No types are given, so the server infers them, and both parameters and results travel as text.
  // This protocol takes one statement per call.
  if (PQsendQueryParams(c, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    return Failure{postgres_error_text(pg_error_of_result(nullptr, c))};
  }
  return collect_results(c);
}

std::optional<std::string> postgres_scalar_text(const PgResults& results) {
  for (const auto& r : results) {
    ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_SINGLE_TUPLE) continue;
    // A SELECT without columns has rows but no first cell to ask for.
    if (PQnfields(r.get()) == 0) continue;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      if (PQgetisnull(r.get(), i, 0) == 0) {
        return std::string(PQgetvalue(r.get(), i, 0),
                           static_cast<size_t>(PQgetlength(r.get(), i, 0)));
      }
    }
  }
  return std::nullopt;
}

namespace {

// The rows of one result with a row description; its column names too when
// none were taken yet.
void add_result_rows(const PGresult* r, TextRows& t, bool& named) {
  const int fields = PQnfields(r);
  // The names are taken even from a result without rows, so an empty table still shows its
  // columns.
  if (!named) {
    for (int j = 0; j < fields; ++j) t.columns.emplace_back(PQfname(r, j));
    named = true;
  }
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::optional<std::string>> row;
    row.reserve(static_cast<size_t>(fields));
    for (int j = 0; j < fields; ++j) {
      // Has to be asked separately: PQgetvalue gives an empty string for NULL too.
      if (PQgetisnull(r, i, j) != 0) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(
            std::string(PQgetvalue(r, i, j), static_cast<size_t>(PQgetlength(r, i, j))));
      }
    }
    t.rows.push_back(std::move(row));
  }
}

bool has_rows(const PGresult* r) {
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE;
}

}  // namespace

TextRows postgres_text_rows(const PgResults& results) {
  TextRows t;
  // One flag for all the results: "SELECT 1 AS a; SELECT 2 AS b" gives the single column name a
  // and two rows.
  bool named = false;
  for (const auto& r : results) {
    if (has_rows(r.get())) add_result_rows(r.get(), t, named);
  }
  return t;
}

std::vector<TextRows> postgres_result_sets(const PgResults& results) {
  std::vector<TextRows> out;
  for (const auto& r : results) {
    if (!has_rows(r.get())) continue;
    // A new flag for each result, so each set keeps its own column names.
    bool named = false;
    add_result_rows(r.get(), out.emplace_back(), named);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cancel requests.

void PgCancelGate::begin_statement() {
  std::unique_lock lock(mutex_);
  // Waits until no cancel request is on its way, then moves the number on. A request claimed for
  // the previous statement has been answered by then.
  idle_.wait(lock, [&] { return !sending_; });
  ++statement_;
}

uint64_t PgCancelGate::statement() const {
  std::lock_guard lock(mutex_);
  return statement_;
}

bool PgCancelGate::claim(std::optional<uint64_t> only, bool again) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !sending_; });
  // Checked after the wait, since a new statement may have begun meanwhile. Number 0 means that
  // none was sent yet; a request for statement 4 is refused once statement 5 has started.
  if (statement_ == 0 || (only && *only != statement_)) return false;
  // One request per statement is enough unless the caller asks for another.
  if (!again && asked_ == statement_) return false;
  asked_ = statement_;
  sending_ = true;
  return true;
}

void PgCancelGate::release() {
  {
    std::lock_guard lock(mutex_);
    sending_ = false;
  }
  // All waiters are woken, as both begin_statement and claim wait here. The mutex is already free,
  // so they don't wake just to block on it.
  idle_.notify_all();
}

void PgConn::begin_statement() {
  if (gate_) gate_->begin_statement();
}

Expected<void, DbError> postgres_send_cancel_request(const PgCancelInfo& info,
                                                     PgCancelScope scope) {
  std::shared_ptr<PgPool> pool;
  // These tests come before the claim, so that a request that can't be sent doesn't use up the
  // statement's one request.
  if (info.encrypted) {
    pool = info.pool.lock();
    if (!pool) {
      return Failure{DbError::other("The session has closed; the cancel request wasn't sent.")};
    }
    if (info.backend_pid == 0) {
      return Failure{DbError::other("The connection's server process id is unknown.")};
    }
  }
  std::shared_ptr<PgCancelGate> gate = info.gate;
  // A refused claim counts as success: the statement is over or has already been asked to stop.
  if (gate && !gate->claim(scope.statement, scope.again)) return {};
  // Given back when the request has been answered, also by a request that
  // is given up on and answered later.
  std::shared_ptr<void> claim(nullptr, [gate](void*) {
    // The pointer is null, yet the deleter runs when the last copy goes. The task below holds a
    // copy, so after a time-out the gate stays claimed until PQcancel returns.
    if (gate) gate->release();
  });
  if (info.encrypted) {
    auto r = postgres_pooled_conn(
        *pool, info.database, "SELECT pg_cancel_backend(" + std::to_string(info.backend_pid) + ")");
    if (!r) return Failure{r.error()};
    return {};
  }
  if (!info.token) return Failure{DbError::other("unknown host")};
  // libpq 15's cancel has no connect time-out of its own: it runs on the
  // blocking pool and is given up on after the connect time-out.
  std::shared_ptr<pg_cancel> token = info.token;
  // The token is captured by shared pointer, since the task may still run after this function has
  // given up and the connection is gone.
  auto task = db_runtime().spawn_blocking([token, claim] {
    char err[256] = {0};
    bool ok = PQcancel(token.get(), err, sizeof err) == 1;
    return std::make_pair(ok, std::string(err));
  });
  PgError e;
  if (!task.wait_for(kCancelTimeout)) {
    e.text = "timeout expired";
    return Failure{postgres_error_text(e)};
  }
  const auto& [ok, text] = task.get();
  if (ok) return {};
  e.text = text;
  while (!e.text.empty() && (e.text.back() == '\n' || e.text.back() == ' ')) e.text.pop_back();
  return Failure{postgres_error_text(e)};
}

// The result is dropped, and repeated calls for the same statement send one request.
void PgCanceller::cancel() const {
  (void)postgres_send_cancel_request(info_, PgCancelScope{statement_, false});
}

CancellerPtr PgCanceller::for_current_statement() const {
  if (!info_.gate) return nullptr;
  // Pins the present statement number, so a cancel that comes after the next statement has begun
  // does nothing.
  return std::make_shared<PgCanceller>(info_, info_.gate->statement());
}

// ---------------------------------------------------------------------------
// The driver's connection.

PgConnection::PgConnection(PgConn conn)
    : conn_(std::move(conn)), canceller_(std::make_shared<PgCanceller>(conn_.cancel_info())) {}

PgConnection::PgConnection(PgConn conn, std::shared_ptr<PgPool> lender)
    : conn_(std::move(conn)),
      lender_(std::move(lender)),
      canceller_(std::make_shared<PgCanceller>(conn_.cancel_info())) {}

// Without a lender the connection belongs to this object, and the PgConn destructor closes it.
PgConnection::~PgConnection() {
  // A loan goes back through the pool's rules; a broken one is closed here.
  if (lender_ && !broken_) PooledConn(std::move(conn_), std::move(lender_)).release();
}

StatementRun PgConnection::run(RunState& run, const RunOptions& options, std::string_view sql,
                               const sql::StatementClass& cls) {
  (void)cls;
  return postgres_run_statement(conn_, sql, run, options);
}

Expected<TextRows, DbError> PgConnection::query_rows(std::string_view sql,
                                                     const std::vector<std::string>& params) {
  // Without parameters the simple protocol is used, which accepts several statements in one text;
  // with parameters just one is allowed.
  auto results = params.empty() ? postgres_simple_query(conn_, sql)
                                : postgres_params_query(conn_, sql, params);
  if (!results) return Failure{results.error()};
  return postgres_text_rows(*results);
}

Expected<std::vector<TextRows>, DbError> PgConnection::query_result_sets(std::string_view sql) {
  auto results = postgres_simple_query(conn_, sql);
  if (!results) return Failure{results.error()};
  return postgres_result_sets(*results);
}

// None means that the connection is open; an empty string means that it is closed and no reason
// was reported.
std::optional<std::string> PgConnection::closed_by_server() {
  if (!conn_.is_closed()) return std::nullopt;
  return conn_.closed_reason();
}

Expected<Executed, DbError> PgConnection::execute(std::string_view sql) {
  if (has_nul(sql)) return Failure{DbError::other(std::string(kPgNulInStatement))};
  const std::string text(sql);
  // The extended protocol: one statement, prepared and executed.
  conn_.begin_statement();
  PgResultPtr res(
      PQexecParams(conn_.client(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  // libpq gives no result at all when it ran out of memory or couldn't send, which is treated like
  // a server error.
  const ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    return Failure{postgres_error_text(pg_error_of_result(res.get(), conn_.client()))};
  }
  Executed done;
  // The count comes as text: "3" after an UPDATE of three rows, empty for a command such as CREATE
  // TABLE.
  done.affected = u64_from_cell_text(PQcmdTuples(res.get()));
  return done;
}

Expected<void, DbError> PgConnection::begin_transaction() {
  auto r = postgres_simple_query(conn_, "START TRANSACTION");
  if (!r) return Failure{r.error()};
  return {};
}

Expected<void, DbError> PgConnection::commit() {
  auto r = postgres_simple_query(conn_, "COMMIT");
  if (!r) return Failure{r.error()};
  return {};
}

// The outcome is dropped: when the connection is lost, the server rolls the open transaction back
// by itself.
void PgConnection::rollback() { (void)postgres_simple_query(conn_, "ROLLBACK"); }

// PostgreSQL fixes the database at connect time, so this fails without touching the connection.
Expected<void, DbError> PgConnection::use_database(std::string_view database) {
  return Failure{DbError::other("A PostgreSQL connection stays in its database; " +
                                std::string(database) + " needs a connection of its own.")};
}

}  // namespace quarn::core::driver
