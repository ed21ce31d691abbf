/*
 * Runs one blocking HTTP transfer on a curl multi handle and decodes body bytes to UTF-8. exchange
 * loops over perform, cancel check, deadline check and poll; curl calls on_header and on_write
 * from within perform, and these record status and times in a Transfer that the loop reads to pick
 * the deadline in force. Chunks of a 2xx body go to the caller's callback, while other bodies are
 * collected in the outcome. decode_body is independent of the transfer and works on bytes already
 * received.
 */
#include "core/ai/http.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "core/text.h"

namespace quarn::core::ai::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a transfer that waits looks at its cancel flag and deadlines.
constexpr auto kLookInterval = std::chrono::milliseconds(50);

bool is_success(long status) { return status >= 200 && status <= 299; }

// Lives on the stack of exchange and is shared with the callbacks by pointer. They run on the same
// thread inside curl_multi_perform, so no lock is needed. An empty head_at means that no final
// header block has arrived.
struct Transfer {
  const std::function<bool(std::string_view)>* on_body = nullptr;
  std::optional<Clock::time_point> head_at;
  Clock::time_point last_data{};
  long status = 0;
  bool stopped = false;
  std::string error_body;
  CURL* handle = nullptr;
};

// curl hands over one header line per call, and the blank line closes a block. Should another
// block follow, its status and time replace the earlier ones. Returning anything but `n` would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx answer is followed by the real one.
    if (code >= 200 || code == 0) {
      t->status = code;
      t->head_at = Clock::now();
      t->last_data = *t->head_at;
    }
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->head_at) {
    // A reply without a header block (HTTP/0.9 is refused by the client, so
    // this is only a safeguard).
    t->head_at = Clock::now();
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->status);
  }
  // Restarts the chunk limit, which thus measures silence and not the length of the body.
  t->last_data = Clock::now();
  if (!is_success(t->status)) {
    t->error_body.append(data, n);
    return n;
  }
  // For an empty chunk 0 equals its size, so curl does not take it as a refusal, and the caller's
  // callback is not bothered.
  if (n == 0) return 0;
  if (!(*t->on_body)(std::string_view(data, n))) {
    // Returning 0 for a non-empty chunk makes curl end with a write error; the flag lets exchange
    // report Stopped instead of BodyFailed.
    t->stopped = true;
    return 0;
  }
  return n;
}

bool holds_line_break(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set. A NUL matters too, because the header is later
  // passed as a C string and would be cut there.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Must run before the handle is cleaned up, as the OS error is read from it. The error buffer is
// preferred; when it is empty, curl's general text for the code is used.
TransportError transport_error(CURL* h, CURLcode code, const char* buffer, const std::string& url) {
  TransportError e;
  e.curl_code = static_cast<int>(code);
  long os_errno = 0;
  if (h != nullptr) curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  e.os_errno = static_cast<int>(os_errno);
  e.detail = buffer != nullptr && *buffer != '\0' ? std::string(buffer) : curl_easy_strerror(code);
  while (!e.detail.empty() && (e.detail.back() == '\n' || e.detail.back() == '\r')) {
    e.detail.pop_back();
  }
  e.url = url;
  return e;
}

}  // namespace

Outcome exchange(const Request& request, const Limits& limits,
                 const std::function<bool()>& cancelled,
                 const std::function<bool(std::string_view)>& on_body) {
  Outcome out;
  const auto& client = https_client();
  if (!client) {
    out.end = End::HeadFailed;
    out.error.curl_code = CURLE_FAILED_INIT;
    out.error.detail = client.error();
    out.error.url = request.url;
    return out;
  }
  // A line break in a header value would start a header of its own.
  for (const auto& [name, value] : request.headers) {
    if (holds_line_break(name) || holds_line_break(value)) {
      out.end = End::HeadFailed;
      out.error.curl_code = CURLE_BAD_FUNCTION_ARGUMENT;
      out.error.detail = "a request header holds a line break";
      out.error.url = request.url;
      return out;
    }
  }
  CURL* h = (*client)->new_request();
  CURLM* multi = curl_multi_init();
  // Either handle may exist without the other, so each is released on its own.
  if (h == nullptr || multi == nullptr) {
    if (h != nullptr) curl_easy_cleanup(h);
    if (multi != nullptr) curl_multi_cleanup(multi);
    out.end = End::HeadFailed;
    out.error.curl_code = CURLE_FAILED_INIT;
    out.error.detail = curl_easy_strerror(CURLE_FAILED_INIT);
    out.error.url = request.url;
    return out;
  }

  Transfer t;
  t.on_body = &on_body;
  t.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  // curl copies each string appended but not the list itself, so the list is freed only after the
  // handle is gone.
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before a large body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the web: a base URL can never make the client read a file.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes. curl does not copy the data set on the
    // next line, so `request` must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_multi_add_handle(multi, h);

  const Clock::time_point start = Clock::now();
  std::optional<CURLcode> result;
  bool ended = false;
  while (!ended) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      // Leaves through the same path as a transfer failure, so head_at decides between HeadFailed
      // and BodyFailed.
      result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // Looked at before the cancel flag and the deadlines, so a transfer that has finished in this
    // pass is reported as such even if a limit has just passed.
    if (result) break;
    if (cancelled && cancelled()) {
      out.end = End::Cancelled;
      ended = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point due;
    if (!t.head_at) {
      // Counted from the start of the transfer, so name lookup and connecting use up this time
      // too.
      due = start + limits.head;
      if (now >= due) {
        out.end = End::HeadTimeout;
        break;
      }
    } else if (!is_success(t.status)) {
      // Fixed from the head on: error data that keeps trickling in does not extend it.
      due = *t.head_at + limits.error_body;
      if (now >= due) {
        out.end = End::ErrorBodyTimeout;
        break;
      }
    } else {
      // Only a far upper bound for when neither limit is set. With chunk 30 s, overall 120 s and
      // the last data 100 s after the head, `due` becomes the smaller of 120 and 130.
      due = now + std::chrono::hours(1);
      if (limits.overall.count() > 0) {
        if (now > *t.head_at + limits.overall) {
          out.end = End::OverallTimeout;
          break;
        }
        due = std::min(due, *t.head_at + limits.overall);
      }
      if (limits.chunk.count() > 0) {
        if (now >= t.last_data + limits.chunk) {
          out.end = End::ChunkTimeout;
          break;
        }
        due = std::min(due, t.last_data + limits.chunk);
      }
    }
    // Waits for the nearer of the look interval and the deadline: 12.3 ms left gives 13, an hour
    // gives 50. Rounding up avoids waking just short of the deadline, and the minimum of 1
    // prevents a wait of zero.
    auto wait = std::min<Clock::duration>(kLookInterval, due - now);
    int wait_ms = static_cast<int>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  out.status = t.status;
  out.error_body = std::move(t.error_body);
  // The string belongs to the handle and is copied before the cleanup below.
  if (char* ct = nullptr; curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) {
    out.content_type = ct;
  }
  // Without a result the loop has already set the end itself, by cancel or timeout. Complete says
  // only that the body was read fully; an error status ends that way too, so callers must look at
  // `status`.
  if (result) {
    if (*result == CURLE_OK) {
      out.end = End::Complete;
    } else if (t.stopped) {
      out.end = End::Stopped;
    } else {
      out.end = t.head_at ? End::BodyFailed : End::HeadFailed;
      out.error = transport_error(h, *result, error_buffer, request.url);
    }
  }
  // Removing the handle mid-transfer closes its connection.
  curl_multi_remove_handle(multi, h);
  curl_easy_cleanup(h);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return out;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  std::string lower = ascii_lower(content_type);
  std::string charset;
  // Searched in the lower-cased copy but cut from the original, as ASCII lower-casing keeps
  // positions. From `text/plain; Charset="ISO-8859-1"; x=1` this takes the quoted name and then
  // strips the quotes.
  if (size_t at = lower.find("charset="); at != std::string::npos) {
    std::string_view rest = std::string_view(content_type).substr(at + 8);
    rest = rest.substr(0, rest.find(';'));
    rest = trim_unicode(rest);
    if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') &&
        rest.back() == rest.front()) {
      rest = rest.substr(1, rest.size() - 2);
    }
    charset = std::string(rest);
  }
  const std::string cs = ascii_lower(charset);
  if (cs.empty() || cs == "utf-8" || cs == "utf8") return utf8_lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  // Four bytes per input byte is the longest UTF-8 form of a code point. An unknown character set
  // name makes the conversion fail, and the bytes are then read as UTF-8.
  std::vector<char> target(bytes.size() * 4 + 4);
  int32_t n =
      ucnv_convert("UTF-8", charset.c_str(), target.data(), static_cast<int32_t>(target.size()),
                   bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // Nothing out of something: the conversion (or its library) failed.
  if (U_FAILURE(status) || (n <= 0 && !bytes.empty())) return utf8_lossy(bytes);
  return utf8_lossy(std::string_view(target.data(), static_cast<size_t>(n)));
}

}  // namespace quarn::core::ai::http
