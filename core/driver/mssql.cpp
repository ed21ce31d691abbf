#include "core/driver/mssql.h"

#include "core/json.h"

// db-lib names its types and macros freely (TRUE, FALSE, DBINT ...): keep
// its headers in this file.
#include <sybdb.h>
#include <sybfront.h>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/history.h"
#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core {

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int64_t ns_from_now(std::chrono::nanoseconds d) { return now_ns() + d.count(); }

}  // namespace

// ---------------------------------------------------------------------------
// The client.

struct MssqlClient::Impl {
  DBPROCESS* dbproc = nullptr;
  std::string home_database;
  // No response is left unread: the next batch may be sent.
  bool clean = true;

  // Stopping a running statement. The library's interrupt callbacks, which
  // run on the thread that reads, consult these; the stop watch of a run
  // sets `stop_requested` from its own thread.
  const RunState* run = nullptr;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> attention_sent{false};
  std::atomic<bool> stop_seen{false};
  std::atomic<bool> in_call{false};
  std::atomic<int64_t> deadline{0};  // steady-clock ns; 0: none
  bool interrupt_pending = false;    // the next time-out sends the attention
  bool give_up = false;              // the next time-out closes the connection
#ifndef _WIN32
  pthread_t thread{};
#endif

  ~Impl() {
    if (dbproc != nullptr) dbclose(dbproc);
  }

  void reset_stop() {
    run = nullptr;
    stop_requested = false;
    attention_sent = false;
    stop_seen = false;
    in_call = false;
    deadline = 0;
    interrupt_pending = false;
    give_up = false;
  }

  bool stop_wanted() const {
    return stop_requested.load() || (run != nullptr && run->stop_requested());
  }
};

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

MssqlClient::Impl* impl_of(DBPROCESS* dbproc) {
  if (dbproc == nullptr) return nullptr;
  return reinterpret_cast<MssqlClient::Impl*>(dbgetuserdata(dbproc));
}

// ---------------------------------------------------------------------------
// What the library reports while a call runs. Its handlers are process-wide
// and run on the thread of the call, so each call collects into a sink of
// its own thread.

struct Sink {
  std::optional<MssqlError> server;  // the first server error (level above 10)
  std::optional<MssqlError> client;  // the first error of the library itself
  int client_code = 0;               // its db-lib number
  bool timed_out = false;
  bool muted = false;  // while cancelling: what comes now is not the statement's

  bool any() const { return server.has_value() || client.has_value(); }
};

thread_local Sink* t_sink = nullptr;

class SinkScope {
 public:
  SinkScope() : prev_(t_sink) { t_sink = &sink; }
  ~SinkScope() { t_sink = prev_; }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;
  Sink sink;

 private:
  Sink* prev_;
};

DbError sink_error(const Sink& s) {
  if (s.server) return mssql_error_text(*s.server);
  if (s.client) return mssql_error_text(*s.client);
  return DbError::other("The server ended the request without saying why.");
}

int on_error(DBPROCESS* dbproc, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  MssqlClient::Impl* c = impl_of(dbproc);
  if (dberr == SYBETIME) {
    if (c != nullptr && c->give_up) return INT_CANCEL;  // closes the connection
    if (c != nullptr && c->interrupt_pending) {
      // Our own interrupt: send the attention and keep reading.
      c->interrupt_pending = false;
      return INT_TIMEOUT;
    }
    if (t_sink != nullptr) t_sink->timed_out = true;
  }
  // "Check messages from the server" and the lookup of the name in the
  // configuration files say nothing of their own.
  if (dberr == SYBESMSG || dberr == SYBEINTF) return INT_CANCEL;
  if (t_sink != nullptr && !t_sink->muted && !t_sink->client) {
    t_sink->client = mssql_dblib_error(dberr, oserr, dberrstr != nullptr ? dberrstr : "",
                                       oserrstr != nullptr ? oserrstr : "");
    t_sink->client_code = dberr;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT number, int state, int level, char* text, char* server,
               char* procedure, int line) {
  if (level > 10 && t_sink != nullptr && !t_sink->muted && !t_sink->server) {
    t_sink->server = mssql_server_message(number, state, level, text != nullptr ? text : "",
                                          server != nullptr ? server : "",
                                          procedure != nullptr ? procedure : "", line);
  }
  return 0;
}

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
// A signal whose only purpose is to interrupt the library's wait for the
// server on the statement's thread, so that a stop is acted on at once.
int nudge_signal() { return SIGRTMIN + 4; }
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
    std::string tmpl = base + "/quarn-tds-XXXXXX";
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

bool needs_section(const MssqlClientConfig& s) { return s.encrypt || !s.trust_cert; }

void ensure_dblib() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (dbinit() == FAIL) throw std::runtime_error("The SQL Server client library didn't start");
    // Set once, before any connect: the library reads the file at each one.
    const std::string& conf = TdsConf::get().file();
    if (!conf.empty()) dbsetifile(const_cast<char*>(conf.c_str()));
    dberrhandle(on_error);
    dbmsghandle(on_message);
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

// Marks a read call of the library, during which a stop may interrupt it.
class ReadCall {
 public:
  explicit ReadCall(MssqlClient::Impl& c) : c_(c) { c_.in_call = true; }
  ~ReadCall() { c_.in_call = false; }
  ReadCall(const ReadCall&) = delete;
  ReadCall& operator=(const ReadCall&) = delete;

 private:
  MssqlClient::Impl& c_;
};

// Waits until the server's answer starts or the run is stopped; true when
// the socket is readable.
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

// The stop watch of a statement: wakes with the run's stop notifier and
// interrupts the library's wait on the statement's thread until the
// attention is out or the statement has seen the stop.
class StopWatch {
 public:
  StopWatch(RunState& run, MssqlClient::Impl& c) : c_(c) {
    c_.run = &run;
#ifndef _WIN32
    c_.thread = pthread_self();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nudge_signal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (done_fd_ < 0) return;
    try {
      int done_fd = done_fd_;
      task_ = db_runtime().spawn_blocking([&run, &c, done_fd] { watch(run, c, done_fd); });
    } catch (...) {
      // Without a watch a stop still lands within a second.
    }
#else
    (void)run;
#endif
  }

  ~StopWatch() {
#ifndef _WIN32
    if (done_fd_ >= 0) {
      uint64_t one = 1;
      ssize_t w = ::write(done_fd_, &one, sizeof one);
      (void)w;
      if (task_.valid()) {
        // A watch that never got a thread is dropped rather than waited for.
        task_.abort();
        task_.wait();
      }
      ::close(done_fd_);
    }
    // A nudge still on its way must not land in later work of this thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, nudge_signal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
    c_.run = nullptr;
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
#ifndef _WIN32
  static void watch(RunState& run, MssqlClient::Impl& c, int done_fd) {
    int stop_fd = run.stop_notifier.fd();
    for (;;) {
      pollfd fds[2] = {{done_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(fds, stop_fd < 0 ? 1 : 2, stop_fd < 0 ? 20 : -1);
      if (r < 0 && errno == EINTR) continue;
      if (fds[0].revents != 0) return;
      if (run.stop_requested()) break;
    }
    c.stop_requested = true;
    while (!c.stop_seen && !c.attention_sent) {
      if (c.in_call) pthread_kill(c.thread, nudge_signal());
      pollfd d{done_fd, POLLIN, 0};
      if (::poll(&d, 1, 20) > 0) return;
    }
  }
  int done_fd_ = -1;
  Task<void> task_;
#endif
  MssqlClient::Impl& c_;
};

// Sends the attention (unless it went out already) and reads up to its
// acknowledgement, within the cancel limit counted from the first attention.
// False when the server didn't acknowledge in time or the connection broke.
bool cancel_statement(MssqlClient::Impl& c) {
  if (c.dbproc == nullptr) return false;
  if (t_sink != nullptr) t_sink->muted = true;
  if (c.deadline == 0) c.deadline = ns_from_now(kMssqlCancelLimit);
  RETCODE rc = dbcancel(c.dbproc);
  bool ok = rc == SUCCEED && !dbdead(c.dbproc) && !c.give_up;
  c.deadline = 0;
  c.give_up = false;
  c.interrupt_pending = false;
  c.clean = ok;
  return ok;
}

// Reads and drops whatever is left of the answer, so that the next batch can
// be sent; what fails here is cancelled instead.
void drain(MssqlClient::Impl& c) {
  if (c.dbproc == nullptr || c.clean) return;
  if (t_sink != nullptr) t_sink->muted = true;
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

// ---------------------------------------------------------------------------
// Columns and values.

// db-lib's conversion type of UNIQUEIDENTIFIER columns, which its header
// doesn't name.
constexpr int kSybUnique = 36;

struct ColumnDesc {
  std::string name;
  uint8_t server_type = 0;
  uint32_t width = 0;
  int conv_type = 0;
  bool money = false;
};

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
    d.server_type = static_cast<uint8_t>(info.ServerType);
    d.width = info.ServerMaxLength < 0 ? 0 : static_cast<uint32_t>(info.ServerMaxLength);
    // db-lib's conversion types are TDS codes too.
    if (d.server_type == 0) d.server_type = static_cast<uint8_t>(d.conv_type);
    d.money = mssql_is_money(d.server_type) || d.conv_type == SYBMONEY || d.conv_type == SYBMONEY4;
    cols.push_back(std::move(d));
  }
  return cols;
}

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

// Appends a value's cell to a batch, copying text and bytes only once.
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

std::optional<DbError> send_batch(MssqlClient::Impl& c, std::string_view sql, const Sink& sink) {
  if (c.dbproc == nullptr) return DbError::other("The connection is closed.");
  std::string text(sql);
  c.clean = false;
  if (dbcmd(c.dbproc, text.c_str()) == FAIL || dbsqlsend(c.dbproc) == FAIL) {
    // The connection broke, or it still holds an answer: not used again.
    DbError e = sink_error(sink);
    dbfreebuf(c.dbproc);
    return e;
  }
  return std::nullopt;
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
  SinkScope scope;
  if (auto e = send_batch(*c, sql, scope.sink)) return Failure<DbError>{*e};
  auto fail = [&]() -> Expected<void, DbError> {
    DbError e = sink_error(scope.sink);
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

std::string mssql_server_name(const MssqlClientConfig& s) {
  std::string host = s.host.empty() || s.host == "." ? "localhost" : s.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  if (s.instance) return host + "\\" + *s.instance;
  return host + ":" + std::to_string(s.port);
}

Expected<MssqlClient, DbError> mssql_connect(const MssqlClientConfig& settings) {
  ensure_dblib();
  struct Attempt {
    std::mutex m;
    bool abandoned = false;
    bool refused = false;  // the settings can't be handed to the library
    DBPROCESS* dbproc = nullptr;
    Sink sink;
  };
  auto attempt = std::make_shared<Attempt>();
  Task<void> task;
  try {
    // The login runs on a thread of its own so that the limit holds even
    // when the library waits longer.
    task = db_runtime().spawn_blocking([attempt, s = settings] {
      SinkScope scope;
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
    const Sink& sink = attempt->sink;
    if (sink.timed_out && !sink.server) {
      return Failure<DbError>{DbError::connect("Timed out after 12 s")};
    }
    if (needs_section(settings) && !sink.server && sink.client_code == SYBEFCON) {
      // The library says no more when the encryption it was told to insist
      // on, or the certificate check, failed.
      MssqlError tls;
      tls.kind = MssqlError::Kind::Tls;
      std::string why = settings.encrypt && settings.trust_cert ? "doesn't offer encryption"
                        : settings.encrypt ? "doesn't offer encryption, or its certificate "
                                             "didn't pass the check"
                                           : "certificate didn't pass the check";
      tls.message = "the server " + mssql_server_name(settings) + " " + why;
      return Failure<DbError>{mssql_error_text(tls)};
    }
    return Failure<DbError>{sink_error(sink)};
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
// Pool.

PooledClient::PooledClient(MssqlPoolPtr pool, MssqlClient client)
    : pool_(std::move(pool)), client_(std::move(client)) {}

PooledClient::PooledClient(PooledClient&& other) noexcept
    : pool_(std::move(other.pool_)), client_(std::move(other.client_)) {
  other.client_.reset();
}

PooledClient::~PooledClient() { mssql_pool_return(*this); }

MssqlClient& PooledClient::client() {
  if (!client_) throw std::logic_error("pooled client");
  return *client_;
}

void PooledClient::discard() { client_.reset(); }

Expected<PooledClient, DbError> mssql_open(const MssqlPoolPtr& pool) {
  std::optional<MssqlClient> idle;
  {
    std::lock_guard lock(pool->idle_mutex);
    if (!pool->idle.empty()) {
      idle = std::move(pool->idle.back());
      pool->idle.pop_back();
    }
  }
  if (idle) return PooledClient(pool, std::move(*idle));
  auto c = mssql_connect(pool->settings);
  if (!c) return Failure<DbError>{c.error()};
  return PooledClient(pool, std::move(*c));
}

void mssql_pool_return(PooledClient& lent) {
  if (!lent.client_) return;
  MssqlClient client = std::move(*lent.client_);
  lent.client_.reset();
  if (!lent.pool_ || lent.pool_->closing) return;  // closed as it goes
  // A broken client, or one whose answer was left half read, is not lent again.
  if (client.dead() || !client.impl()->clean) return;
  std::lock_guard lock(lent.pool_->idle_mutex);
  if (lent.pool_->idle.size() < kMssqlIdleMax) lent.pool_->idle.push_back(std::move(client));
}

void mssql_pool_close(MssqlPool& pool) {
  pool.closing = true;
  std::vector<MssqlClient> idle;
  std::lock_guard lock(pool.idle_mutex);
  idle.swap(pool.idle);
  idle.clear();
}

// ---------------------------------------------------------------------------
// Catalog queries.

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
  std::string sql = "USE " + quote_ident_dialect(Driver::SqlServer, database);
  return read_batch(
      client, sql, [](const std::vector<ColumnDesc>&) {},
      [](std::vector<std::optional<std::string>>) {});
}

std::string mssql_pooled_batch(const MssqlClient& client, std::string_view database,
                               std::string_view sql) {
  std::string_view db = database;
  if (db.empty()) {
    // A previous user of the client may have switched it elsewhere.
    const std::string& home = client.home_database();
    if (!home.empty() && client.current_database() != home) db = home;
  }
  if (db.empty()) return std::string(sql);
  return "USE " + quote_ident_dialect(Driver::SqlServer, db) + ";\n" + std::string(sql);
}

namespace {

template <class Read>
auto on_lent_client(const MssqlPoolPtr& pool, Read read)
    -> decltype(read(std::declval<MssqlClient&>())) {
  auto lent = mssql_open(pool);
  if (!lent) return Failure<DbError>{lent.error()};
  auto r = read(lent->client());
  if (!r && r.error().kind != DbErrorKind::Query) lent->discard();
  return r;
}

}  // namespace

Expected<TextRows, DbError> mssql_pooled_client(const MssqlPoolPtr& pool, std::string_view database,
                                                std::string_view sql) {
  return on_lent_client(pool, [&](MssqlClient& c) {
    return mssql_query_rows(c, mssql_pooled_batch(c, database, sql));
  });
}

Expected<std::vector<TextRows>, DbError> mssql_query_on_database(const MssqlPoolPtr& pool,
                                                                 std::string_view database,
                                                                 std::string_view sql) {
  return on_lent_client(pool, [&](MssqlClient& c) -> Expected<std::vector<TextRows>, DbError> {
    std::vector<TextRows> sets;
    auto r = read_batch(
        c, mssql_pooled_batch(c, database, sql),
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
  });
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

// ---------------------------------------------------------------------------
// Statement runs.

MssqlPendingBatch::MssqlPendingBatch(OutcomePtr outcome, std::vector<bool> money,
                                     Clock::time_point now)
    : outcome_(std::move(outcome)),
      money_(std::move(money)),
      cells_(outcome_->columns.size(), kReserveRows),
      last_flush_(now) {}

bool MssqlPendingBatch::end_row(Clock::time_point now) {
  bool due = (cells_.column_count() != 0 && cells_.row_count() >= kFlushRows) ||
             now - last_flush_ >= kFlushInterval;
  if (due) hand_over(now);
  return due;
}

void MssqlPendingBatch::hand_over(Clock::time_point now) {
  append_outcome_rows(*outcome_, cells_);
  cells_ = CellBatch(outcome_->columns.size(), kReserveRows);
  last_flush_ = now;
}

void flush_pending_rows(std::optional<MssqlPendingBatch>& pending) {
  if (!pending) return;
  OutcomePtr o = pending->outcome();
  append_outcome_rows(*o, pending->cells());
  pending.reset();
  outcome_end(*o, OutcomeState::Done);
}

Expected<void, DbError> mssql_run_statement(const ConnectionConfig& connection,
                                            HistoryStore& history, MssqlClient& client,
                                            std::string_view sql, StatementCategory category,
                                            RunState& run, const RunOptions& options) {
  const Clock::time_point started = Clock::now();
  const std::string database = connection.database;
  const std::string text(sql);
  uint64_t rows = 0;
  size_t result_sets = 0;
  bool stopped = false;
  bool capped = false;
  bool cancel_failed = false;
  std::optional<DbError> error;
  std::optional<MssqlPendingBatch> pending;

  auto write_history = [&](std::optional<uint64_t> hrows, std::optional<uint64_t> affected,
                           std::optional<std::string> error_text) {
    history_append(history, history_entry_new(connection, database, text, Clock::now() - started,
                                              hrows, affected, std::move(error_text), "editor"));
  };

  MssqlClient::Impl* c = client.impl();
  if (c == nullptr || c->dbproc == nullptr) {
    DbError e = DbError::other("The connection is closed.");
    push_outcome(run, new_finished_outcome(text, e.text));
    write_history(std::nullopt, std::nullopt, e.text);
    return Failure<DbError>{e};
  }
  ensure_dblib();
  c->reset_stop();
  SinkScope scope;
  Sink& sink = scope.sink;
  std::optional<std::string> rejected;  // the text of a statement rejected before any result
  {
    StopWatch watch(run, *c);

    // Sending.
    bool answered = false;
    if (!run.stop_requested()) {
      if (auto e = send_batch(*c, text, sink)) {
        error = *e;
      } else if (wait_answer(*c, &run)) {
        ReadCall call(*c);
        answered = dbsqlok(c->dbproc) != FAIL;
        if (!answered && !sink.any() && run.stop_requested()) {
          stopped = true;
        } else if (!answered) {
          error = sink_error(sink);
        }
      } else {
        stopped = true;
      }
    } else {
      stopped = true;
    }
    if (error) {
      // Rejected before any result set.
      c->stop_seen = true;
      rejected = run.stop_requested() ? std::string("Stopped") : error->text;
      drain(*c);
      push_outcome(run, new_finished_outcome(text, *rejected));
    }

    // Reading.
    while (!rejected && answered && !stopped) {
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      RETCODE rc;
      {
        ReadCall call(*c);
        rc = dbresults(c->dbproc);
      }
      if (run.stop_requested()) {
        stopped = true;
        break;
      }
      if (sink.any() || rc == FAIL) {
        error = sink_error(sink);
        break;
      }
      if (rc == NO_MORE_RESULTS) {
        c->clean = true;
        break;
      }
      if (dbnumcols(c->dbproc) == 0) continue;

      // A new result set.
      flush_pending_rows(pending);
      std::vector<ColumnDesc> cols = describe(c->dbproc);
      std::vector<ResultColumn> columns;
      std::vector<bool> money;
      columns.reserve(cols.size());
      for (const auto& d : cols) {
        columns.push_back(mssql_result_column(d.name, d.server_type, d.width));
        money.push_back(d.money);
      }
      OutcomePtr outcome = new_outcome_with_columns(text, std::move(columns));
      push_outcome(run, outcome);
      ++result_sets;
      pending.emplace(outcome, std::move(money), Clock::now());

      for (;;) {
        if (run.stop_requested()) {
          stopped = true;
          break;
        }
        STATUS r;
        {
          ReadCall call(*c);
          r = dbnextrow(c->dbproc);
        }
        if (run.stop_requested()) {
          stopped = true;
          break;
        }
        if (sink.any() || r == FAIL) {
          error = sink_error(sink);
          break;
        }
        if (r == NO_MORE_ROWS) break;
        if (r != REG_ROW) continue;
        CellBatch& batch = pending->cells();
        for (size_t i = 0; i < cols.size(); ++i) {
          push_cell(batch, read_value(c->dbproc, static_cast<int>(i + 1), cols[i]),
                    pending->is_money(i));
        }
        ++rows;
        pending->end_row(Clock::now());
        if (options.row_cap && rows >= *options.row_cap) {
          capped = true;
          pending->outcome()->truncated = true;
          break;
        }
      }
      if (stopped || capped || error) break;
    }
    c->stop_seen = true;

    // Finishing (a statement rejected before any result has nothing left).
    if (!rejected) {
      if (stopped) {
        // The open Outcome keeps its rows, or one without columns says so.
        if (pending) {
          OutcomePtr o = pending->outcome();
          append_outcome_rows(*o, pending->cells());
          pending.reset();
          outcome_stop(*o);
        } else {
          OutcomePtr o = new_outcome_with_columns(text, {});
          outcome_stop(*o);
          push_outcome(run, o);
        }
      } else if (error) {
        // The statement failed while a result set was open, or between sets.
        if (pending) {
          OutcomePtr o = pending->outcome();
          append_outcome_rows(*o, pending->cells());
          pending.reset();
          result_set_finish(*o, error->text);
        } else {
          push_outcome(run, new_finished_outcome(text, error->text));
        }
      } else {
        flush_pending_rows(pending);  // a capped set ends Done too
      }
      if (stopped || capped) {
        cancel_failed = !cancel_statement(*c);
      } else if (error) {
        drain(*c);
      }
    }
  }

  // A stop that comes from now on is not this statement's to act on.
  c->reset_stop();
  if (rejected) {
    write_history(std::nullopt, std::nullopt, *rejected);
    return Failure<DbError>{*error};
  }
  if (stopped && !error) error = DbError::query("Stopped");
  if (!error && result_sets == 0) {
    OutcomePtr o = new_outcome_with_columns(text, {});
    if (category == StatementCategory::Write || category == StatementCategory::Other) {
      if (auto count = mssql_query_rows(client, "SELECT @@ROWCOUNT")) {
        o->affected = text_rows_cell_u64(*count, 0, 0);
      }
    }
    outcome_end(*o, OutcomeState::Done);
    push_outcome(run, o);
  }
  {
    auto all = outcomes_snapshot(run);
    std::optional<uint64_t> affected;
    if (!all.empty()) affected = all.back()->affected.load();
    write_history(rows, affected, error ? std::optional<std::string>(error->text) : std::nullopt);
  }
  if (cancel_failed) return Failure<DbError>{DbError::other(std::string(kMssqlConnectionReset))};
  if (error) return Failure<DbError>{*error};
  return {};
}

void mssql_pooled_statement_task(const MssqlPoolPtr& pool, const ConnectionConfig& connection,
                                 HistoryStore& history, const std::string& database,
                                 const std::string& sql, RunState& run) {
  auto lent = mssql_open(pool);
  if (!lent) {
    push_outcome(run, new_finished_outcome(sql, lent.error().text));
    finish_run(run);
    return;
  }
  MssqlClient& c = lent->client();
  // The database asked for, or the login's when a previous user left the
  // client elsewhere.
  std::string target = database;
  if (target.empty() && c.current_database() != c.home_database()) target = c.home_database();
  if (!target.empty() && target != c.current_database()) {
    auto used = mssql_use_database(c, target);
    if (!used) {
      if (used.error().kind != DbErrorKind::Query) lent->discard();
      push_outcome(run, new_finished_outcome(sql, used.error().text));
      finish_run(run);
      return;
    }
  }
  auto r =
      mssql_run_statement(connection, history, c, sql, StatementCategory::Read, run, RunOptions{});
  if (!r && r.error().kind == DbErrorKind::Other) lent->discard();
  finish_run(run);
}

}  // namespace quarn::core
