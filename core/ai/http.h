// One HTTP exchange of the assistant through the process-wide client, with
// its time limits kept apart: the wait for the status and headers, each wait
// for a chunk of a success body afresh, the whole success body, and the
// reading of an error body. A cancel ends the transfer at its next look
// (every 50 ms at the latest), closing the connection.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/client.h"

namespace quarn::core::ai::http {

struct Request {
  bool post = false;
  std::string url;
  HeaderList headers;
  std::string body;  // sent with POST
};

struct Limits {
  std::chrono::milliseconds head{15000};        // status and headers
  std::chrono::milliseconds chunk{0};           // between chunks of a success body; 0: none
  std::chrono::milliseconds overall{0};         // a success body from its head on; 0: none
  std::chrono::milliseconds error_body{10000};  // the whole body of an error status
};

enum class End {
  Complete,          // the body was read to its end
  HeadTimeout,       // no status within Limits::head
  ChunkTimeout,      // no data within Limits::chunk
  OverallTimeout,    // the success body took longer than Limits::overall
  ErrorBodyTimeout,  // the error body took longer than Limits::error_body
  Cancelled,         // `cancelled` answered true
  Stopped,           // the body callback asked to stop
  HeadFailed,        // a transport failure before the status
  BodyFailed,        // a transport failure while the body was read
};

struct Outcome {
  End end = End::Complete;
  long status = 0;
  std::string content_type;
  std::string error_body;  // of a status outside 200..299, as far as it came
  TransportError error;    // HeadFailed, BodyFailed
};

// `on_body` gets the chunks of a success body as they come and returns
// false to stop; `cancelled` is asked between waits. Blocking.
Outcome exchange(const Request& request, const Limits& limits,
                 const std::function<bool()>& cancelled,
                 const std::function<bool(std::string_view)>& on_body);

// The body text decoded with the content type's character set (UTF-8 when
// none is named; invalid sequences replaced).
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace quarn::core::ai::http
