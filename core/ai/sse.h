// A streamed assistant reply: the shared state a request task fills and the
// views poll, starting and cancelling a request, the request task itself,
// and the reader of the providers' server-sent events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client.h"
#include "core/runtime.h"

namespace quarn::core::ai {

// ---- Event stream --------------------------------------------------------------

struct SseParser {
  WireFamily family = WireFamily::OpenAiChat;
  std::string buffer;  // bytes after the last line feed
  std::optional<std::string> finish_reason;
  std::optional<std::string> error;
};

// The text pieces of the complete lines of a chunk; the rest waits.
std::vector<std::string> sse_feed(SseParser& parser, std::string_view chunk);
// The piece of a last line without a line feed.
std::vector<std::string> sse_finish(SseParser& parser);
// One "data:" line; may set the parser's finish reason or error.
std::optional<std::string> sse_parse_line(SseParser& parser, std::string_view line);
// "length", "max_tokens" or "MAX_TOKENS".
bool hit_output_limit(const std::optional<std::string>& finish_reason);

// The installed model a local server should answer with.
std::optional<std::string> choose_local_model(std::string_view configured,
                                              const std::vector<std::string>& installed);

// ---- Reply state ---------------------------------------------------------------

struct ReplyStatus {
  enum class Kind { Running, Done, Failed, Cancelled };
  Kind kind = Kind::Running;
  std::string message;  // Failed

  bool operator==(const ReplyStatus&) const = default;
};

// Shared by the request task and the views. Each guarded field has its own
// lock, held for one copy or change only; `version` moves after every
// change is complete.
class AiReply {
 public:
  explicit AiReply(std::string model);

  const std::chrono::steady_clock::time_point started;
  std::atomic<uint64_t> version{1};
  std::atomic<bool> cancelled{false};

  std::string text() const;
  // At most `max` bytes of the text from byte `from` on (empty when it is
  // not that long): a view that keeps what it has read copies only what
  // came since, a bounded piece at a time.
  std::string text_from(size_t from, size_t max = std::string::npos) const;
  size_t text_size() const;
  std::string model() const;

 private:
  friend ReplyStatus ai_reply_snapshot(const AiReply& reply);
  friend void ai_reply_append(AiReply& reply, std::string_view text);
  friend void ai_reply_set_model(AiReply& reply, std::string model);
  friend bool ai_reply_end(AiReply& reply, ReplyStatus status);
  friend void cancel_ai_request(AiReply& reply);
  friend std::shared_ptr<AiReply> spawn_ai_request(ProviderConfig config, std::string system,
                                                   std::vector<ChatMessage> messages);

  // The text in pieces of a bounded size, so an append never moves what
  // came before while it holds the lock. Guarded by text_mutex_.
  mutable std::mutex text_mutex_;
  std::vector<std::string> text_pieces_;
  size_t text_size_ = 0;
  mutable std::mutex status_mutex_;
  ReplyStatus status_;  // guarded by status_mutex_
  mutable std::mutex task_mutex_;
  std::optional<Task<void>> task_;  // guarded by task_mutex_
  mutable std::mutex model_mutex_;
  std::string model_;  // guarded by model_mutex_
};

using AiReplyPtr = std::shared_ptr<AiReply>;

ReplyStatus ai_reply_snapshot(const AiReply& reply);
void ai_reply_append(AiReply& reply, std::string_view text);
void ai_reply_set_model(AiReply& reply, std::string model);
// Replaces Running with `status`; false when the reply had already ended.
bool ai_reply_end(AiReply& reply, ReplyStatus status);

// Starts the request on the runtime and returns at once.
AiReplyPtr spawn_ai_request(ProviderConfig config, std::string system,
                            std::vector<ChatMessage> messages);
// Stops the request; any time, any number of times.
void cancel_ai_request(AiReply& reply);

// The request task: the local model check, the key, the request and the
// stream, ending the reply. Blocking. `aborted` (may be empty) says the task
// was aborted.
void stream_chat(AiReply& reply, ProviderConfig config, const std::string& system,
                 const std::vector<ChatMessage>& messages,
                 const std::function<bool()>& aborted = {});

}  // namespace quarn::core::ai
