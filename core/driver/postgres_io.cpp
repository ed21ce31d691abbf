#include "core/driver/postgres_io.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace quarn::core::pg_io {

namespace {

// Milliseconds to the deadline, rounded up; 0 when it has passed.
int remaining_ms(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

bool stop_set(const StopSource& stop) {
  return stop.flag != nullptr && stop.flag->load(std::memory_order_acquire);
}

// Waits for the socket (readable, or writable when `write` is set), the stop
// descriptor or the deadline.
Wait poll_once(pg_conn* c, bool write, const StopSource& stop,
               std::optional<Clock::time_point> deadline) {
  pollfd fds[2];
  int n = 0;
  fds[n++] = {PQsocket(c), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0};
  if (stop.fd >= 0) fds[n++] = {stop.fd, POLLIN, 0};
  int timeout = -1;
  // Without a descriptor the flag is looked at a few times a second.
  if (stop.flag != nullptr && stop.fd < 0) timeout = 50;
  if (deadline) {
    int left = remaining_ms(*deadline);
    if (left == 0) return Wait::TimedOut;
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  int r = ::poll(fds, n, timeout);
  if (r < 0 && errno != EINTR) {
    // Not expected; break the connection rather than spin.
    ::shutdown(PQsocket(c), SHUT_RDWR);
  }
  if (r > 0 && n == 2 && (fds[1].revents & POLLIN) != 0) return Wait::Stopped;
  if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (PQconsumeInput(c) == 0 && PQstatus(c) != CONNECTION_BAD) {
      // A read failed without libpq giving up: make the next read fail too.
      ::shutdown(PQsocket(c), SHUT_RDWR);
    }
  }
  return Wait::Ready;
}

}  // namespace

Wait wait_ready(pg_conn* c, const StopSource& stop, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (stop_set(stop)) return Wait::Stopped;
    if (PQstatus(c) == CONNECTION_BAD || PQsocket(c) < 0) return Wait::Ready;
    int flushed = PQflush(c);  // 0 all sent, 1 more to send, -1 failed
    if (flushed < 0) return Wait::Ready;
    if (flushed == 0 && PQisBusy(c) == 0) return Wait::Ready;
    Wait w = poll_once(c, flushed == 1, stop, deadline);
    if (w != Wait::Ready) return w;
  }
}

Wait discard_copy_out(pg_conn* c, const StopSource& stop,
                      std::optional<Clock::time_point> deadline) {
  for (;;) {
    char* buf = nullptr;
    int n = PQgetCopyData(c, &buf, 1);
    if (buf != nullptr) PQfreemem(buf);
    if (n > 0) continue;
    if (n < 0) return Wait::Ready;  // done (-1) or failed (-2): the result follows
    if (stop_set(stop)) return Wait::Stopped;
    if (PQstatus(c) == CONNECTION_BAD || PQsocket(c) < 0) return Wait::Ready;
    Wait w = poll_once(c, false, stop, deadline);
    if (w != Wait::Ready) return w;
  }
}

void refuse_copy_in(pg_conn* c) { PQputCopyEnd(c, "COPY FROM STDIN isn't supported here"); }

bool drain(pg_conn* c, Clock::time_point deadline) {
  for (;;) {
    if (wait_ready(c, {}, deadline) == Wait::TimedOut) return false;
    PGresult* r = PQgetResult(c);
    if (r == nullptr) return true;
    ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
      refuse_copy_in(c);
    } else if (st == PGRES_COPY_OUT) {
      if (discard_copy_out(c, {}, deadline) == Wait::TimedOut) return false;
    }
  }
}

}  // namespace quarn::core::pg_io
