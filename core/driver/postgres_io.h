// Waiting on a libpq connection in non-blocking mode: the socket and, for
// statement runs, the run's stop notifier at once. Used by the driver only.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "core/result.h"

struct pg_conn;
struct pg_result;

namespace quarn::core::pg_io {

enum class Wait {
  Ready,     // PQgetResult won't block (a result, the end, or a failed connection)
  Stopped,   // the stop fired first
  TimedOut,  // the deadline passed first
};

// What a wait can be interrupted by; all optional.
struct StopSource {
  const std::atomic<bool>* flag = nullptr;  // checked before every wait
  int fd = -1;                              // readable once stopped
};

// Flushes what is still to be sent and reads input until a result can be
// taken without blocking.
Wait wait_ready(pg_conn* c, const StopSource& stop = {},
                std::optional<Clock::time_point> deadline = std::nullopt);

// Reads and drops the data of a COPY TO STDOUT; Stopped or TimedOut when
// that came first.
Wait discard_copy_out(pg_conn* c, const StopSource& stop = {},
                      std::optional<Clock::time_point> deadline = std::nullopt);

// A COPY FROM STDIN is refused: the server ends it with an error.
void refuse_copy_in(pg_conn* c);

// Reads and drops every result still to come for the query in progress;
// false when the deadline passed first.
bool drain(pg_conn* c, Clock::time_point deadline);

// The text of an error that a statement can't be sent with.
inline constexpr std::string_view kNulInStatement =
    "The statement contains a NUL character, which can't be sent to PostgreSQL.";

}  // namespace quarn::core::pg_io
