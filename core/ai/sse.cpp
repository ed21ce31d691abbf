/*
 * Sends one chat request to a provider and turns the streamed answer into text that views can read
 * while it grows. spawn_ai_request runs stream_chat on a blocking runtime task, which feeds the
 * body chunks to sse_feed and appends the pieces it gets back to the shared AiReply. The SseParser
 * carries the unfinished line, the finish reason and the error from chunk to chunk, so one parser
 * serves one stream, and sse_finish comes after the last chunk. A reply ends once: the task and
 * cancel_ai_request may both try through ai_reply_end, and the first status stays.
 */
#include "core/ai/sse.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/ai/http.h"
#include "core/process.h"
#include "core/result.h"
#include "core/text.h"

namespace quarn::core::ai {

namespace {

// Becomes part of the reply text itself; the blank line and the Markdown underscores set it apart
// from the model's words.
constexpr std::string_view kCutOffNote = "\n\n_(Reply cut off: the model hit its output limit.)_";

// What a stream cut by the other end says, in this program's words where
// the client's own are about its internals.
std::string dropped_text(const TransportError& error) {
  // curl gives this code when the body's size does not match what was announced. The texts
  // returned here finish the sentence "The connection dropped: ".
  if (error.curl_code == CURLE_PARTIAL_FILE) return "the reply ended before it was complete.";
  // CURLE_RECV_ERROR covers many receive failures, so the system's errno has to single out the
  // reset.
  if (error.curl_code == CURLE_RECV_ERROR && error.os_errno == ECONNRESET) {
    return "the server reset it before the reply was complete.";
  }
  return transport_error_text(error);
}

// Null both for a missing name and for a value that is not an object, so lookups can be chained
// over a reply of unexpected shape without an exception. The pointer leads into `o` and dies with
// it. A member that holds JSON null still gives a pointer.
const nlohmann::json* member(const nlohmann::json& o, const char* name) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& o, const char* name) {
  const nlohmann::json* m = member(o, name);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json* first_of(const nlohmann::json& o, const char* array) {
  const nlohmann::json* a = member(o, array);
  if (a == nullptr || !a->is_array() || a->empty()) return nullptr;
  return &a->front();
}

// Decoding waits until the line is whole: a character whose bytes came in two chunks is complete
// again here, where decoding chunk by chunk would have damaged it.
std::string decode_line(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  return utf8_lossy(bytes);
}

}  // namespace

// Each wire family has its own spelling: "length" in OpenAI-style chat, "max_tokens" from
// Anthropic, "MAX_TOKENS" from Gemini. No reason at all counts as not cut off.
bool hit_output_limit(const std::optional<std::string>& reason) {
  return reason && (*reason == "length" || *reason == "max_tokens" || *reason == "MAX_TOKENS");
}

std::optional<std::string> sse_parse_line(SseParser& parser, std::string_view line) {
  // Anything else, and a payload that is not JSON, gives nothing: a stream
  // that gives no text at all ends with the sentence that says so.
  if (line.size() < 5 || !line.starts_with("data:")) return std::nullopt;
  // The space after the colon is optional in server-sent events. "[DONE]" is the end mark of
  // OpenAI-style streams and is not JSON.
  const std::string_view payload = trim_unicode(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  // The `false` turns exceptions off: a bad payload comes back as a discarded value.
  auto v = nlohmann::json::parse(payload, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  // Looked for before the family is considered, since an error can arrive inside a stream that
  // began with a success status. `"error": null` is no error.
  if (const nlohmann::json* err = member(v, "error"); err != nullptr && !err->is_null()) {
    if (const std::string* m = string_member(*err, "message")) {
      parser.error = *m;
    } else {
      // Without a message string the whole error value is shown as compact JSON.
      parser.error = err->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return std::nullopt;
  }
  switch (parser.family) {
    case WireFamily::GeminiStream: {
      const nlohmann::json* cand = first_of(v, "candidates");
      if (cand == nullptr) return std::nullopt;
      const nlohmann::json* content = member(*cand, "content");
      const nlohmann::json* parts = content != nullptr ? member(*content, "parts") : nullptr;
      if (parts == nullptr || !parts->is_array()) return std::nullopt;
      if (const std::string* r = string_member(*cand, "finishReason")) parser.finish_reason = *r;
      std::string text;
      for (const auto& p : *parts) {
        const nlohmann::json* thought = member(p, "thought");
        // Parts marked as thought are the model's reasoning, not its answer.
        if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
        if (const std::string* t = string_member(p, "text")) text += *t;
      }
      return text;
    }
    case WireFamily::OpenAiChat: {
      const nlohmann::json* choice = first_of(v, "choices");
      if (choice == nullptr) return std::nullopt;
      // Read before the delta, because the closing event usually carries a reason and no text.
      if (const std::string* r = string_member(*choice, "finish_reason")) parser.finish_reason = *r;
      const nlohmann::json* delta = member(*choice, "delta");
      if (delta == nullptr) return std::nullopt;
      if (const std::string* c = string_member(*delta, "content")) return *c;
      return std::nullopt;
    }
    case WireFamily::AnthropicMessages: {
      const std::string* type = string_member(v, "type");
      if (type == nullptr) return std::nullopt;
      const nlohmann::json* delta = member(v, "delta");
      if (delta == nullptr) return std::nullopt;
      if (*type == "content_block_delta") {
        const std::string* dt = string_member(*delta, "type");
        const std::string* text = string_member(*delta, "text");
        // Other kinds of delta, such as thinking or tool input, also come as content_block_delta,
        // so the inner type has to be checked too.
        if (dt != nullptr && *dt == "text_delta" && text != nullptr) return *text;
      } else if (*type == "message_delta") {
        if (const std::string* r = string_member(*delta, "stop_reason")) {
          parser.finish_reason = *r;
          // A refusal is treated as an error, which makes stream_chat stop reading and end the
          // reply as Failed. With no explanation, the trim takes off the space left at the end.
          if (*r == "refusal") {
            std::string explanation;
            if (const nlohmann::json* details = member(*delta, "stop_details")) {
              if (const std::string* e = string_member(*details, "explanation")) explanation = *e;
            }
            parser.error =
                std::string(trim_unicode("The model declined this request. " + explanation));
          }
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> sse_feed(SseParser& parser, std::string_view chunk) {
  std::vector<std::string> out;
  // What the buffer held has no line feed: only the new bytes are searched,
  // so a long line that comes in many chunks is scanned once.
  size_t search = parser.buffer.size();
  // `search` must be taken before this append, or the new bytes would be skipped.
  parser.buffer.append(chunk);
  size_t begin = 0;
  // Lines are cut out by offset and the buffer shortened once per chunk.
  while (true) {
    // With 10 bytes held over and a line feed at offset 12, the first search starts at 10 and cuts
    // out bytes 0 to 12; the next starts at 13.
    const size_t nl = parser.buffer.find('\n', std::max(begin, search));
    if (nl == std::string::npos) break;
    const std::string line =
        decode_line(std::string_view(parser.buffer).substr(begin, nl + 1 - begin));
    begin = nl + 1;
    if (auto piece = sse_parse_line(parser, line); piece && !piece->empty()) {
      out.push_back(std::move(*piece));
    }
  }
  parser.buffer.erase(0, begin);
  return out;
}

std::vector<std::string> sse_finish(SseParser& parser) {
  std::vector<std::string> out;
  if (parser.buffer.empty()) return out;
  std::string rest = std::move(parser.buffer);
  // A moved-from string has no guaranteed content; clearing it makes a second call return nothing.
  parser.buffer.clear();
  // trim_unicode gives a view of the temporary decoded string, which lives until the end of this
  // statement, so the line is copied here.
  const std::string line(trim_unicode(utf8_lossy(rest)));
  if (auto piece = sse_parse_line(parser, line); piece && !piece->empty()) {
    out.push_back(std::move(*piece));
  }
  return out;
}

// Tries the exact name, then the same model under another tag, then a name containing "coder",
// then the first in the list. Configured "qwen2.5-coder:7b" with "llama3:8b" and
// "qwen2.5-coder:1.5b" installed gives the latter. Only an empty list gives nothing.
std::optional<std::string> choose_local_model(std::string_view configured,
                                              const std::vector<std::string>& installed) {
  if (installed.empty()) return std::nullopt;
  for (const auto& m : installed) {
    if (m == configured) return m;
  }
  const std::string_view base = configured.substr(0, configured.find(':'));
  for (const auto& m : installed) {
    // The colon must follow the base directly, so "llama3" accepts "llama3:8b" but not
    // "llama3.1:8b".
    if (m == base || (m.size() > base.size() && m.starts_with(base) && m[base.size()] == ':')) {
      return m;
    }
  }
  for (const auto& m : installed) {
    if (unicode_lower(m).find("coder") != std::string::npos) return m;
  }
  return installed.front();
}

// ---- Reply state ---------------------------------------------------------------

AiReply::AiReply(std::string model)
    : started(std::chrono::steady_clock::now()), model_(std::move(model)) {}

namespace {

// A piece is filled to exactly this size before the next one starts; text_from relies on that to
// find a byte by division.
constexpr size_t kTextPiece = 1024 * 1024;

}  // namespace

std::string AiReply::text() const { return text_from(0); }

std::string AiReply::text_from(size_t from, size_t max) const {
  std::lock_guard lock(text_mutex_);
  std::string out;
  // Also keeps the subtraction below from wrapping round.
  if (from >= text_size_) return out;
  out.reserve(std::min(max, text_size_ - from));
  // Every piece but the last is full.
  size_t at = from / kTextPiece;
  size_t offset = from % kTextPiece;
  for (; at < text_pieces_.size() && out.size() < max; ++at, offset = 0) {
    const std::string& p = text_pieces_[at];
    out.append(p, offset, max - out.size());
  }
  return out;
}

size_t AiReply::text_size() const {
  std::lock_guard lock(text_mutex_);
  return text_size_;
}

std::string AiReply::model() const {
  std::lock_guard lock(model_mutex_);
  return model_;
}

ReplyStatus ai_reply_snapshot(const AiReply& reply) {
  std::lock_guard lock(reply.status_mutex_);
  return reply.status_;
}

void ai_reply_append(AiReply& reply, std::string_view text) {
  {
    std::lock_guard lock(reply.text_mutex_);
    reply.text_size_ += text.size();
    while (!text.empty()) {
      if (reply.text_pieces_.empty() || reply.text_pieces_.back().size() == kTextPiece) {
        reply.text_pieces_.emplace_back();
      }
      std::string& last = reply.text_pieces_.back();
      // If the last piece has 6 bytes free and 10 arrive, 6 go there and the loop puts 4 into a
      // new piece.
      const size_t n = std::min(text.size(), kTextPiece - last.size());
      last.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  // Raised after the text lock is released, so a view that sees the new number finds the text
  // already in place.
  reply.version.fetch_add(1, std::memory_order_acq_rel);
}

void ai_reply_set_model(AiReply& reply, std::string model) {
  std::lock_guard lock(reply.model_mutex_);
  reply.model_ = std::move(model);
}

// Leaves `version` alone; stream_chat and cancel_ai_request raise it after calling this.
bool ai_reply_end(AiReply& reply, ReplyStatus status) {
  std::lock_guard lock(reply.status_mutex_);
  if (reply.status_.kind != ReplyStatus::Kind::Running) return false;
  reply.status_ = std::move(status);
  return true;
}

AiReplyPtr spawn_ai_request(ProviderConfig config, std::string system,
                            std::vector<ChatMessage> messages) {
  auto reply = std::make_shared<AiReply>(config.model);
  // The task holds its own shared pointer, so the reply outlives views that drop theirs.
  Task<void> task =
      db_runtime().spawn_blocking([reply, config = std::move(config), system = std::move(system),
                                   messages = std::move(messages)](const TaskContext& ctx) {
        stream_chat(*reply, config, system, messages, [&ctx] { return ctx.aborted(); });
      });
  {
    std::lock_guard lock(reply->task_mutex_);
    reply->task_ = task;
  }
  // A cancel that came before the handle was stored.
  if (reply->cancelled.load(std::memory_order_acquire)) task.abort();
  return reply;
}

void cancel_ai_request(AiReply& reply) {
  // The flag goes up before the handle is read, while spawn_ai_request stores the handle before it
  // reads the flag. Whichever way the two interleave, one side sees the other and aborts the task.
  reply.cancelled.store(true, std::memory_order_release);
  std::optional<Task<void>> task;
  {
    std::lock_guard lock(reply.task_mutex_);
    task = std::move(reply.task_);
    // Moving out of an optional leaves it engaged, so it is reset; a second cancel then finds no
    // handle.
    reply.task_.reset();
  }
  if (task) task->abort();
  ai_reply_end(reply, {ReplyStatus::Kind::Cancelled, {}});
  reply.version.fetch_add(1, std::memory_order_acq_rel);
}

// ---- The request task ----------------------------------------------------------

void stream_chat(AiReply& reply, ProviderConfig config, const std::string& system,
                 const std::vector<ChatMessage>& messages, const std::function<bool()>& aborted) {
  const auto stop_requested = [&] {
    return reply.cancelled.load(std::memory_order_acquire) || (aborted && aborted());
  };
  // Each return below goes through this, or the reply would stay Running and its views would wait
  // on.
  const auto end = [&](ReplyStatus status) {
    ai_reply_end(reply, std::move(status));
    reply.version.fetch_add(1, std::memory_order_acq_rel);
  };
  const auto failed = [&](std::string message) {
    end({ReplyStatus::Kind::Failed, std::move(message)});
  };
  const std::string host = base_url_host(config);
  const std::string label(provider_label(config.provider));

  if (config.provider == AiProvider::Ollama || config.provider == AiProvider::LmStudio) {
    auto installed = list_models_blocking(config);
    if (!installed) return failed(local_server_down_message(config));
    auto chosen = choose_local_model(config.model, *installed);
    if (!chosen) {
      if (config.provider == AiProvider::Ollama) {
        return failed(
            "Ollama has no models installed. In a terminal run: ollama pull qwen2.5-coder:7b (or "
            "qwen2.5-coder:1.5b for a small one).");
      }
      return failed(label + " has no models loaded. Load one, then try again.");
    }
    // The request must name a model the server has, and the views must show the one that really
    // answers.
    config.model = *chosen;
    ai_reply_set_model(reply, *chosen);
  }
  // Listing the models may have taken a while. A stop is no failure: the reply ends as Done unless
  // a cancel has already set Cancelled.
  if (stop_requested()) return end({ReplyStatus::Kind::Done, {}});

  const auto key = ai_load_key(config.provider);
  // The key is loaded for any provider but demanded only where one is needed.
  if (needs_key(config.provider) && !key) {
    return failed("No API key for " + label +
                  ". Add it in AI settings (it's stored in the system credential store).");
  }
  const ChatRequest request = build_chat_request(config, key, system, messages);
  if (const auto& client = https_client(); !client) return failed(client.error());

  // A setting of 0 waits 5 seconds; 120 stays 120.
  const uint64_t wait_secs = std::max<uint64_t>(config.timeout_secs, 5);
  http::Request r;
  r.post = true;
  r.url = request.url;
  r.headers = request.headers;
  // By default dump throws on invalid UTF-8; here the bad bytes are replaced and the request still
  // goes out.
  r.body = request.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  http::Limits limits;
  limits.head = std::chrono::seconds(wait_secs);
  limits.chunk = std::chrono::seconds(wait_secs);
  // The message for OverallTimeout says 10 minutes, so change the two together.
  limits.overall = std::chrono::seconds(600);
  limits.error_body = std::chrono::seconds(10);

  SseParser parser;
  parser.family = wire_family(config.provider);
  bool got_text = false;
  const auto take = [&](std::vector<std::string> pieces) {
    for (const std::string& p : pieces) {
      ai_reply_append(reply, p);
      got_text = true;
    }
  };
  const http::Outcome out = http::exchange(r, limits, stop_requested, [&](std::string_view chunk) {
    // Returning false ends the exchange as Stopped. Text that came in the same chunk as an error
    // has been appended by then.
    if (stop_requested()) return false;
    take(sse_feed(parser, chunk));
    return !parser.error;
  });

  switch (out.end) {
    case http::End::HeadTimeout:
      return failed("No response from " + host + " after " + std::to_string(wait_secs) +
                    "s. Check the base URL, or raise the timeout in AI settings.");
    case http::End::HeadFailed:
      return failed(network_error_message(config, out.error));
    case http::End::Cancelled:
      return end({ReplyStatus::Kind::Done, {}});
    default:
      break;
  }
  // Tested before the ways a body can end, so a refused request is reported by its status even if
  // its body broke off. Only a complete error body is quoted.
  if (out.status < 200 || out.status > 299) {
    const std::string body = out.end == http::End::Complete
                                 ? http::decode_body(out.error_body, out.content_type)
                                 : std::string();
    return failed(http_error_message(config, static_cast<uint16_t>(out.status), body));
  }
  switch (out.end) {
    case http::End::Stopped:
      if (parser.error) return failed(*parser.error);
      return end({ReplyStatus::Kind::Done, {}});
    case http::End::ChunkTimeout:
      return failed("The model stopped responding (no data for " + std::to_string(wait_secs) +
                    "s).");
    case http::End::OverallTimeout:
      return failed("The reply took longer than 10 minutes and was stopped.");
    case http::End::BodyFailed:
      return failed("The connection dropped: " + dropped_text(out.error));
    default:
      break;
  }
  // The last event may lack its line feed, and it can still bring text, a finish reason or an
  // error.
  take(sse_finish(parser));
  if (parser.error) return failed(*parser.error);
  if (got_text) {
    if (hit_output_limit(parser.finish_reason)) ai_reply_append(reply, kCutOffNote);
    return end({ReplyStatus::Kind::Done, {}});
  }
  // Reasoning is left out of the text, so a model can use up its limit without anything to show.
  if (hit_output_limit(parser.finish_reason)) {
    return failed("The model ran out of output tokens before writing an answer.");
  }
  return failed(host + " returned no text. Is \"" + config.model +
                "\" a chat model this endpoint serves?");
}

}  // namespace quarn::core::ai
