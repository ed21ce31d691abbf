#include "core/driver/mssql_connection.h"

// db-lib names its types and macros freely (TRUE, FALSE, DBINT ...): keep
// its headers in the driver's .cpp files.
#include <sybdb.h>
#include <sybfront.h>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/driver/mssql_errors.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::driver {

using namespace mssql_detail;

namespace mssql_detail {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int64_t ns_from_now(std::chrono::nanoseconds d) { return now_ns() + d.count(); }

MssqlClient::Impl* impl_of(DBPROCESS* dbproc) {
  if (dbproc == nullptr) return nullptr;
  return reinterpret_cast<MssqlClient::Impl*>(dbgetuserdata(dbproc));
}

bool needs_section(const MssqlClientConfig& s) { return s.encrypt || !s.trust_cert; }

#ifndef _WIN32
// A signal whose only purpose is to interrupt the library's wait for the
// server on the statement's thread, so that a stop is acted on at once.
int nudge_signal() { return SIGRTMIN + 4; }
#endif

}  // namespace mssql_detail

// ---------------------------------------------------------------------------
// The client.

MssqlClient::Impl::~Impl() {
  if (dbproc != nullptr) dbclose(dbproc);
}

void MssqlClient::Impl::reset_stop() {
  run = nullptr;
  stop_requested = false;
  attention_sent = false;
  stop_seen = false;
  in_call = false;
  deadline = 0;
  interrupt_pending = false;
  give_up = false;
}

bool MssqlClient::Impl::stop_wanted() const {
  return stop_requested.load() || (run != nullptr && run->stop_requested());
}

MssqlClient::MssqlClient() = default;
MssqlClient::MssqlClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MssqlClient::~MssqlClient() = default;
MssqlClient::MssqlClient(MssqlClient&&) noexcept = default;
MssqlClient& MssqlClient::operator=(MssqlClient&&) noexcept = default;

bool MssqlClient::is_open() const { return impl_ && impl_->dbproc != nullptr; }

void MssqlClient::close() { impl_.reset(); }

bool MssqlClient::dead() const { return !is_open() || dbdead(impl_->dbproc); }

std::string MssqlClient::current_database() const {
  if (!is_open()) return {};
  const char* n = dbname(impl_->dbproc);
  return n != nullptr ? n : "";
}

const std::string& MssqlClient::home_database() const {
  static const std::string none;
  return impl_ ? impl_->home_database : none;
}

namespace {

// Called by the library while it waits for the server: every second, and at
// once when a signal interrupts the wait.
int check_interrupt(void* dbproc) {
  MssqlClient::Impl* c = impl_of(static_cast<DBPROCESS*>(dbproc));
  if (c == nullptr) return FALSE;
  int64_t d = c->deadline.load();
  if (d != 0 && now_ns() >= d) return TRUE;
  return c->stop_wanted() && !c->attention_sent ? TRUE : FALSE;
}

int handle_interrupt(void* dbproc) {
  MssqlClient::Impl* c = impl_of(static_cast<DBPROCESS*>(dbproc));
  if (c == nullptr) return INT_CONTINUE;
  int64_t d = c->deadline.load();
  if (d != 0 && now_ns() >= d) {
    c->give_up = true;
  } else {
    c->attention_sent = true;
    c->interrupt_pending = true;
    if (d == 0) c->deadline = ns_from_now(kMssqlCancelLimit);
  }
  // Makes the wait end as a time-out, which on_error turns into the
  // attention (or into closing the connection).
  return INT_CANCEL;
}

#ifndef _WIN32
void on_nudge(int) {}
#endif

// What db-lib's login record can't carry (encryption required, the server
// certificate checked against the system's trusted roots) goes into sections
// of a configuration file of our own, which the library reads at every
// connect: one section per server and choice, naming host, port or instance
// and those two settings, never a user or a password. The file lives in a
// private folder that goes when the process ends.
class TdsConf {
 public:
  static TdsConf& get() {
    static TdsConf conf;
    return conf;
  }

  const std::string& file() const { return file_; }

  // The section name for these settings, written on first use; none when
  // the file can't be written or a value can't go into it.
  std::optional<std::string> section(const MssqlClientConfig& s) {
    if (file_.empty()) return std::nullopt;
    std::string host = s.host.empty() || s.host == "." ? "localhost" : s.host;
    auto plain = [](const std::string& v) {
      for (unsigned char ch : v) {
        if (ch < 0x20 || ch == 0x7F) return false;
      }
      return true;
    };
    if (!plain(host) || (s.instance && !plain(*s.instance))) return std::nullopt;
    std::string body = "\thost = " + host + "\n";
    if (s.instance) {
      body += "\tinstance = " + *s.instance + "\n";
    } else {
      body += "\tport = " + std::to_string(s.port) + "\n";
    }
    body += s.encrypt ? "\tencryption = require\n" : "\tencryption = request\n";
    if (!s.trust_cert) body += "\tca file = system\n\tcheck certificate hostname = yes\n";
    std::lock_guard lock(m_);
    auto it = names_.find(body);
    if (it != names_.end()) return it->second;
    std::string name = "quarn-server-" + std::to_string(names_.size() + 1);
    std::string text = text_ + "[" + name + "]\n" + body;
    // Replaced whole, so a connect that reads it meanwhile sees a complete
    // file (sections are only ever added).
    std::string tmp = file_ + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return std::nullopt;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file_.c_str()) != 0) return std::nullopt;
    text_ = std::move(text);
    names_.emplace(std::move(body), name);
    return name;
  }

 private:
  TdsConf() {
#ifndef _WIN32
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
    remove_folders_of_dead_processes(base);
    // The process id in the name lets a later start remove the folder of a
    // process that died without its destructor.
    std::string tmpl = base + "/quarn-tds-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return;
    dir_ = buf.data();
    std::string path = dir_ + "/freetds.conf";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    file_ = path;
#endif
  }
#ifndef _WIN32
  // "quarn-tds-<pid>-XXXXXX" folders of this user whose process is gone.
  static void remove_folders_of_dead_processes(const std::string& base) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.rfind("quarn-tds-", 0) != 0) continue;
      size_t dash = name.find('-', 10);
      if (dash == std::string::npos || dash == 10) continue;
      long pid = 0;
      bool digits = true;
      for (size_t i = 10; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) digits = false;
        if (digits) pid = pid * 10 + (name[i] - '0');
      }
      if (!digits || pid <= 0) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != ::getuid()) {
        continue;
      }
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
      std::error_code rec;
      std::filesystem::remove_all(it->path(), rec);
    }
  }
#endif

  ~TdsConf() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::mutex m_;
  std::string dir_;
  std::string file_;
  std::map<std::string, std::string> names_;  // section body -> name
  std::string text_;
};

}  // namespace

namespace mssql_detail {

void ensure_dblib() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (dbinit() == FAIL) throw std::runtime_error("The SQL Server client library didn't start");
    // Set once, before any connect: the library reads the file at each one.
    const std::string& conf = TdsConf::get().file();
    if (!conf.empty()) dbsetifile(const_cast<char*>(conf.c_str()));
    mssql_install_error_handlers();
    // The library's own login time-out matches our limit, so a stalled
    // attempt closes its socket when we give up on it.
    dbsetlogintime(static_cast<int>(kMssqlConnectLimit.count()));
#ifndef _WIN32
    struct sigaction sa {};
    sa.sa_handler = on_nudge;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(nudge_signal(), &sa, nullptr);
#endif
  });
}

bool wait_answer(MssqlClient::Impl& c, const RunState* run) {
#ifndef _WIN32
  int sock = dbiordesc(c.dbproc);
  int stop_fd = run != nullptr ? run->stop_notifier.fd() : -1;
  for (;;) {
    if (run != nullptr && run->stop_requested()) return false;
    pollfd fds[2] = {{sock, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int timeout = run == nullptr ? -1 : (stop_fd < 0 ? 20 : -1);
    int r = ::poll(fds, stop_fd < 0 ? 1 : 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // let the library report it
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
    if (stop_fd >= 0 && fds[1].revents != 0) return false;
  }
#else
  (void)c;
  return run == nullptr || !run->stop_requested();
#endif
}

bool cancel_statement(MssqlClient::Impl& c) {
  if (c.dbproc == nullptr) return false;
  if (MssqlSink* sink = mssql_current_sink()) sink->muted = true;
  if (c.deadline == 0) c.deadline = ns_from_now(kMssqlCancelLimit);
  RETCODE rc = dbcancel(c.dbproc);
  bool ok = rc == SUCCEED && !dbdead(c.dbproc) && !c.give_up;
  c.deadline = 0;
  c.give_up = false;
  c.interrupt_pending = false;
  c.clean = ok;
  return ok;
}

void drain(MssqlClient::Impl& c) {
  if (c.dbproc == nullptr || c.clean) return;
  if (MssqlSink* sink = mssql_current_sink()) sink->muted = true;
  for (;;) {
    if (c.stop_wanted()) {
      cancel_statement(c);
      return;
    }
    RETCODE rc;
    {
      ReadCall call(c);
      rc = dbresults(c.dbproc);
    }
    if (rc == NO_MORE_RESULTS) {
      c.clean = !dbdead(c.dbproc);
      return;
    }
    if (rc == FAIL) {
      cancel_statement(c);
      return;
    }
    dbcanquery(c.dbproc);
  }
}

}  // namespace mssql_detail

// ---------------------------------------------------------------------------
// Columns and values.

namespace {

// db-lib's conversion type of UNIQUEIDENTIFIER columns, which its header
// doesn't name.
constexpr int kSybUnique = 36;

template <class T>
T load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes of the magnitude that the library keeps for a precision.
size_t numeric_bytes(int precision) {
  if (precision > 38) precision = 38;
  size_t n = 2;  // the sign and one byte
  unsigned __int128 max = 1;
  for (int i = 0; i < precision; ++i) max *= 10;
  unsigned __int128 cap = 256;
  while (n < 17 && cap < max) {
    cap <<= 8;
    ++n;
  }
  return n;
}

}  // namespace

namespace mssql_detail {

std::vector<ColumnDesc> describe(DBPROCESS* p) {
  std::vector<ColumnDesc> cols;
  int n = dbnumcols(p);
  cols.reserve(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    ColumnDesc d;
    const char* name = dbcolname(p, i);
    d.name = name != nullptr ? name : "";
    d.conv_type = dbcoltype(p, i);
    DBCOL2 info{};
    info.SizeOfStruct = sizeof info;
    // The server's own type and width are filled in before the library
    // writes a declaration, which it can't for every type (XML): its result
    // doesn't matter here.
    dbtablecolinfo(p, i, reinterpret_cast<DBCOL*>(&info));
    d.table = info.TableName;
    // The origin comes with browse-mode results only (TABNAME and COLINFO
    // tokens); the library writes the table's parts each in brackets.
    if (!d.table.empty()) {
      const char* source = dbcolsource(p, i);
      d.base_name = source != nullptr ? source : d.name;
    }
    d.server_type = static_cast<uint8_t>(info.ServerType);
    d.width = info.ServerMaxLength < 0 ? 0 : static_cast<uint32_t>(info.ServerMaxLength);
    // db-lib's conversion types are TDS codes too.
    if (d.server_type == 0) d.server_type = static_cast<uint8_t>(d.conv_type);
    d.money = mssql_is_money(d.server_type) || d.conv_type == SYBMONEY || d.conv_type == SYBMONEY4;
    cols.push_back(std::move(d));
  }
  return cols;
}

MssqlValue read_value(DBPROCESS* p, int col, const ColumnDesc& d) {
  const BYTE* data = dbdata(p, col);
  if (data == nullptr) return std::monostate{};
  auto len = static_cast<size_t>(dbdatlen(p, col));
  auto bytes = std::string_view(reinterpret_cast<const char*>(data), len);
  switch (d.conv_type) {
    case SYBINT1:
      return load<uint8_t>(data);
    case SYBBIT:
    case SYBBITN:
      return load<uint8_t>(data) != 0;
    case SYBINT2:
      return load<int16_t>(data);
    case SYBINT4:
      return load<int32_t>(data);
    case SYBINT8:
      return load<int64_t>(data);
    case SYBREAL:
      return load<float>(data);
    case SYBFLT8:
      return load<double>(data);
    case SYBMONEY: {
      auto m = load<DBMONEY>(data);
      auto units = static_cast<int64_t>(
          (static_cast<uint64_t>(static_cast<uint32_t>(m.mnyhigh)) << 32) | m.mnylow);
      return MssqlMoney{units};
    }
    case SYBMONEY4:
      return MssqlMoney{load<DBMONEY4>(data).mny4};
    case SYBDATETIME: {
      auto v = load<DBDATETIME>(data);
      return MssqlDatetime{v.dtdays, static_cast<uint32_t>(v.dttime)};
    }
    case SYBDATETIME4: {
      auto v = load<DBDATETIME4>(data);
      return MssqlSmallDatetime{v.days, v.minutes};
    }
    case SYBDECIMAL:
    case SYBNUMERIC: {
      auto v = load<DBNUMERIC>(data);
      MssqlNumeric n;
      n.negative = v.array[0] != 0;
      n.scale = v.scale;
      size_t nb = numeric_bytes(v.precision);
      for (size_t i = 1; i < nb && i < sizeof v.array; ++i)
        n.magnitude = (n.magnitude << 8) | v.array[i];
      return n;
    }
    case kSybUnique: {
      MssqlGuid g;
      if (len >= 16) std::memcpy(g.bytes.data(), data, 16);
      return g;
    }
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
      auto v = load<DBDATETIMEALL>(data);
      // The library counts days from 1900-01-01 and time in 100 ns.
      MssqlDate date{v.date + 693595};
      MssqlTime time{v.time, 7};
      if (d.conv_type == SYBMSDATE) return date;
      if (d.conv_type == SYBMSTIME) return time;
      if (d.conv_type == SYBMSDATETIME2) return MssqlDatetime2{date, time};
      return MssqlDatetimeOffset{{date, time}, v.offset};
    }
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
      if (d.server_type == tds_type::Xml) return MssqlXml{bytes};
      return bytes;
    default:
      // Binary data, user types and variants: the bytes as they are.
      return MssqlBinary{bytes};
  }
}

void push_cell(CellBatch& batch, const MssqlValue& v, bool money) {
  if (const auto* s = std::get_if<std::string_view>(&v)) {
    batch.push(*s);
  } else if (const auto* b = std::get_if<MssqlBinary>(&v)) {
    batch.push(b->bytes);
  } else if (const auto* x = std::get_if<MssqlXml>(&v)) {
    batch.push(x->text);
  } else if (auto t = mssql_value_text(v, money)) {
    batch.push(*t);
  } else {
    batch.push_null();
  }
}

bool batch_may_open_transaction(std::string_view sql) {
  auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; };
  auto has = [&](std::string_view word) {
    if (sql.size() < word.size()) return false;
    for (size_t i = 0; i + word.size() <= sql.size(); ++i) {
      size_t k = 0;
      while (k < word.size() && upper(sql[i + k]) == word[k]) ++k;
      if (k == word.size()) return true;
    }
    return false;
  };
  return has("TRAN") || has("EXEC");
}

std::optional<DbError> send_batch(MssqlClient::Impl& c, std::string_view sql,
                                  const MssqlSink& sink) {
  if (c.dbproc == nullptr) return DbError::other("The connection is closed.");
  // The library takes a C string: the text would end at the NUL unsaid.
  if (sql.find('\0') != std::string_view::npos) {
    return DbError::other(
        "The statement contains a NUL character, which can't be sent to SQL Server.");
  }
  std::string text(sql);
  c.clean = false;
  if (batch_may_open_transaction(text)) c.may_hold_transaction = true;
  if (dbcmd(c.dbproc, text.c_str()) == FAIL || dbsqlsend(c.dbproc) == FAIL) {
    // The connection broke, or it still holds an answer: not used again.
    DbError e = mssql_sink_error(sink);
    dbfreebuf(c.dbproc);
    return e;
  }
  return std::nullopt;
}

}  // namespace mssql_detail

namespace {

std::optional<std::string> text_cell(const MssqlValue& v, bool money) {
  std::optional<std::string> t;
  if (const auto* s = std::get_if<std::string_view>(&v)) {
    t = std::string(*s);
  } else if (const auto* b = std::get_if<MssqlBinary>(&v)) {
    t = std::string(b->bytes);
  } else if (const auto* x = std::get_if<MssqlXml>(&v)) {
    t = std::string(x->text);
  } else {
    t = mssql_value_text(v, money);
  }
  if (t && !json::valid_utf8(*t)) t = utf8_lossy(*t);
  return t;
}

// Sends a batch and reads all of it, handing every result set's columns and
// every row to the callbacks.
template <class OnColumns, class OnRow>
Expected<void, DbError> read_batch(MssqlClient& client, std::string_view sql, OnColumns on_columns,
                                   OnRow on_row) {
  MssqlClient::Impl* c = client.impl();
  if (c == nullptr || c->dbproc == nullptr) {
    return Failure<DbError>{DbError::other("The connection is closed.")};
  }
  MssqlSinkScope scope;
  if (auto e = send_batch(*c, sql, scope.sink)) return Failure<DbError>{*e};
  auto fail = [&]() -> Expected<void, DbError> {
    DbError e = mssql_sink_error(scope.sink);
    drain(*c);
    return Failure<DbError>{e};
  };
  if (dbsqlok(c->dbproc) == FAIL) return fail();
  for (;;) {
    RETCODE rc = dbresults(c->dbproc);
    if (scope.sink.any()) return fail();
    if (rc == NO_MORE_RESULTS) break;
    if (rc == FAIL) return fail();
    if (dbnumcols(c->dbproc) == 0) continue;
    std::vector<ColumnDesc> cols = describe(c->dbproc);
    on_columns(cols);
    for (;;) {
      STATUS r = dbnextrow(c->dbproc);
      if (scope.sink.any()) return fail();
      if (r == NO_MORE_ROWS) break;
      if (r == FAIL) return fail();
      if (r != REG_ROW) continue;
      std::vector<std::optional<std::string>> row;
      row.reserve(cols.size());
      for (size_t i = 0; i < cols.size(); ++i) {
        row.push_back(
            text_cell(read_value(c->dbproc, static_cast<int>(i + 1), cols[i]), cols[i].money));
      }
      on_row(std::move(row));
    }
  }
  c->clean = true;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and connect.

MssqlClientConfig mssql_client_config(const ConnectionConfig& connection, std::string password,
                                      std::optional<std::string> database) {
  MssqlClientConfig s;
  s.host = connection.host;
  s.port = connection.port;
  std::string_view instance = trim_unicode(connection.instance);
  if (!instance.empty()) s.instance = std::string(instance);
  s.user = connection.user;
  s.password = std::move(password);
  if (database && !database->empty()) s.database = std::move(database);
  s.application = "Quarn";
  s.encrypt = connection.tls;
  s.trust_cert = connection.trust_cert;
  return s;
}

std::optional<std::string> mssql_settings_problem(const MssqlClientConfig& s) {
  auto has_nul = [](std::string_view v) { return v.find('\0') != std::string_view::npos; };
  const char* what = nullptr;
  if (has_nul(s.host)) {
    what = "host name";
  } else if (s.instance && has_nul(*s.instance)) {
    what = "instance name";
  } else if (has_nul(s.user)) {
    what = "user name";
  } else if (has_nul(s.password)) {
    what = "password";
  } else if (s.database && has_nul(*s.database)) {
    what = "database name";
  }
  if (what != nullptr) {
    return std::string("The ") + what + " contains a NUL character, which can't be sent to the " +
           "server. Remove it and try again.";
  }
  if (s.database) {
    // Counted as the server counts: UTF-16 code units.
    size_t units = 0;
    for (unsigned char c : *s.database) {
      if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    if (units > 128) {
      return "The database name is " + std::to_string(units) +
             " characters long; SQL Server allows at most 128.";
    }
  }
  return std::nullopt;
}

std::string mssql_server_name(const MssqlClientConfig& s) {
  std::string host = s.host.empty() || s.host == "." ? "localhost" : s.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  if (s.instance) return host + "\\" + *s.instance;
  return host + ":" + std::to_string(s.port);
}

Expected<MssqlClient, DbError> mssql_connect(const MssqlClientConfig& settings) {
  if (auto problem = mssql_settings_problem(settings)) {
    return Failure<DbError>{DbError::connect(*problem)};
  }
  ensure_dblib();
  struct Attempt {
    std::mutex m;
    bool abandoned = false;
    bool refused = false;  // the settings can't be handed to the library
    DBPROCESS* dbproc = nullptr;
    MssqlSink sink;
  };
  auto attempt = std::make_shared<Attempt>();
  Task<void> task;
  try {
    // The login runs on a thread of its own so that the limit holds even
    // when the library waits longer.
    task = db_runtime().spawn_blocking([attempt, s = settings] {
      MssqlSinkScope scope;
      LOGINREC* login = dblogin();
      if (login == nullptr) return;
      DBSETLUSER(login, s.user.c_str());
      DBSETLPWD(login, s.password.c_str());
      DBSETLAPP(login, s.application.c_str());
      DBSETLCHARSET(login, "UTF-8");
      dbsetlversion(login, DBVERSION_74);
      if (s.database) DBSETLDBNAME(login, s.database->c_str());
      // Left alone the library offers encryption without requiring it and
      // checks no certificate; both come from a section of our own.
      std::string server = mssql_server_name(s);
      if (needs_section(s)) {
        auto section = TdsConf::get().section(s);
        if (!section) {
          dbloginfree(login);
          std::lock_guard lock(attempt->m);
          attempt->refused = true;
          return;
        }
        server = *section;
      }
      DBPROCESS* p = dbopen(login, server.c_str());
      dbloginfree(login);
      std::lock_guard lock(attempt->m);
      attempt->sink = scope.sink;
      if (attempt->abandoned) {
        if (p != nullptr) dbclose(p);
      } else {
        attempt->dbproc = p;
      }
    });
  } catch (const std::exception& e) {
    return Failure<DbError>{DbError::other(e.what())};
  }
  bool finished = task.wait_for(kMssqlConnectLimit);
  std::lock_guard lock(attempt->m);
  if (!finished) {
    attempt->abandoned = true;
    return Failure<DbError>{DbError::connect("Timed out after 12 s")};
  }
  if (task.error()) return Failure<DbError>{DbError::other(task.error_message())};
  if (attempt->refused) {
    return Failure<DbError>{DbError::other(
        "The encryption settings of this connection can't be applied: the host or instance "
        "name holds control characters, or no private configuration could be written.")};
  }
  if (attempt->dbproc == nullptr) {
    return Failure<DbError>{mssql_connect_error(attempt->sink, settings)};
  }
  auto impl = std::make_unique<MssqlClient::Impl>();
  impl->dbproc = attempt->dbproc;
  attempt->dbproc = nullptr;
  dbsetuserdata(impl->dbproc, reinterpret_cast<BYTE*>(impl.get()));
  dbsetinterrupt(impl->dbproc, check_interrupt, handle_interrupt);
#ifndef _WIN32
  int one = 1;
  ::setsockopt(dbiordesc(impl->dbproc), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
  const char* db = dbname(impl->dbproc);
  impl->home_database = db != nullptr ? db : "";
  return MssqlClient(std::move(impl));
}

// ---------------------------------------------------------------------------
// Plain batches.

Expected<TextRows, DbError> mssql_query_rows(MssqlClient& client, std::string_view sql) {
  TextRows out;
  auto r = read_batch(
      client, sql,
      [&](const std::vector<ColumnDesc>& cols) {
        if (!out.columns.empty()) return;
        for (const auto& c : cols) out.columns.push_back(c.name);
      },
      [&](std::vector<std::optional<std::string>> row) { out.rows.push_back(std::move(row)); });
  if (!r) return Failure<DbError>{r.error()};
  return out;
}

Expected<void, DbError> mssql_use_database(MssqlClient& client, std::string_view database) {
  std::string sql = "USE " + sql::quote_ident_dialect(Driver::SqlServer, database);
  return read_batch(
      client, sql, [](const std::vector<ColumnDesc>&) {},
      [](std::vector<std::optional<std::string>>) {});
}

Expected<std::vector<TextRows>, DbError> mssql_query_result_sets(MssqlClient& client,
                                                                 std::string_view sql) {
  std::vector<TextRows> sets;
  auto r = read_batch(
      client, sql,
      [&](const std::vector<ColumnDesc>& cols) {
        TextRows t;
        for (const auto& col : cols) t.columns.push_back(col.name);
        sets.push_back(std::move(t));
      },
      [&](std::vector<std::optional<std::string>> row) {
        if (!sets.empty()) sets.back().rows.push_back(std::move(row));
      });
  if (!r) return Failure<DbError>{r.error()};
  return sets;
}

bool mssql_ping(MssqlClient& client, std::chrono::milliseconds limit) {
  MssqlClient::Impl* c = client.impl();
  if (c == nullptr || c->dbproc == nullptr) return false;
  c->reset_stop();
  c->deadline = ns_from_now(limit);
  auto rows = mssql_query_rows(client, "SELECT 1");
  bool timed_out = c->give_up || dbdead(c->dbproc);
  c->reset_stop();
  if (timed_out) return false;
  return rows && rows->rows.size() == 1 && !rows->rows[0].empty() && rows->rows[0][0] &&
         *rows->rows[0][0] == "1";
}

}  // namespace quarn::core::driver
