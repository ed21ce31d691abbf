// The assistant client's settings: the built-in defaults of every provider,
// the effective configuration of one request, and "ai.json"; the providers'
// API keys in the credential store and the readiness check; and the HTTP
// requests of the three request families with their error sentences.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/records/ai_settings.h"
#include "core/runtime.h"

namespace quarn::core::ai {

// ---- Providers -------------------------------------------------------------

// The three request families, in this order.
enum class WireFamily { AnthropicMessages, GeminiStream, OpenAiChat };

// "Claude (Anthropic)", "OpenAI" ... as menus and messages show them.
std::string_view provider_label(AiProvider provider);
// The seven cloud providers need an API key; the local ones and a custom
// endpoint do not.
bool needs_key(AiProvider provider);
WireFamily wire_family(AiProvider provider);
// The provider whose stored word is exactly `text`.
std::optional<AiProvider> parse_provider_key(std::string_view text);

// The host of Anthropic's own public API: its requests may ask for the
// server-side fallback.
inline constexpr std::string_view kAnthropicApiHost = "api.anthropic.com";

// ---- Settings ----------------------------------------------------------------

// The configuration of one request; built at each use, never stored.
struct ProviderConfig {
  AiProvider provider = AiProvider::Anthropic;
  std::string model;  // never empty
  std::string base_url;
  uint64_t timeout_secs = 90;  // 10..600
  uint32_t max_tokens = 16000;
};

// The built-in row of a provider: its default model and base URL, 90
// seconds, 16000 tokens.
ProviderConfig default_provider_settings(AiProvider provider);

// The built-in row with the stored model and base URL of the provider's
// entry where they are not blank (taken trimmed), and the time-out bounded
// to 10..600 seconds.
ProviderConfig provider_config(const AiSettings& settings, AiProvider provider);

// Stores both texts, trimmed, as the provider's entry (added when missing).
void set_provider_settings(AiSettings& settings, AiProvider provider, std::string_view model,
                           std::string_view base_url);

// The base URL trimmed, without trailing "/".
std::string trimmed_base_url(const ProviderConfig& config);
// Its host and port, for messages.
std::string base_url_host(const ProviderConfig& config);

// "ai.json" in the data folder, or the defaults when it is missing,
// unreadable or does not read.
AiSettings load_ai_settings();
// When the last load could not use "ai.json": why, and the copy kept aside
// (kept now, so that it can be named). None when it was read or is missing.
std::optional<std::string> ai_settings_trouble();
// Writes "ai.json" through the flushed writer ("Couldn't save <path>: ...").
Status save_ai_settings(const AiSettings& settings);

// ---- Keys --------------------------------------------------------------------

// The credential-store service of the assistant's keys; the account is the
// provider's stored word.
inline constexpr std::string_view kAiKeyService = "quarn.ai-key";

// The stored key when it is not blank, else QUARN_DEV_AI_KEY when set and
// not empty, else none. Reads the store at every call.
std::optional<std::string> ai_load_key(AiProvider provider);
// Stores the key trimmed; a blank key removes the stored one.
Status ai_store_key(AiProvider provider, std::string_view key);
// Removing a key that is not there succeeds.
Status ai_delete_key(AiProvider provider);
// None when a request may start, else the sentence to show instead.
std::optional<std::string> ai_preflight(const AiSettings& settings);

// ---- Requests ----------------------------------------------------------------

enum class ChatRole { User, Assistant };

struct ChatMessage {
  std::string text;
  ChatRole role = ChatRole::User;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sent with POST; the body as compact JSON in key order.
struct ChatRequest {
  std::string url;
  HeaderList headers;
  nlohmann::ordered_json body;
};

// Sent with GET, without a body.
struct ModelsRequest {
  std::string url;
  HeaderList headers;
};

// A key counts only when present and not empty.
ChatRequest build_chat_request(const ProviderConfig& config, const std::optional<std::string>& key,
                               std::string_view system, const std::vector<ChatMessage>& messages);
ModelsRequest build_models_request(const ProviderConfig& config,
                                   const std::optional<std::string>& key);
// The model ids of a model-list body; unreadable input gives none.
std::vector<std::string> parse_model_list(std::string_view body, WireFamily family);

// A failure of the HTTP client to send a request or read its reply.
struct TransportError {
  int curl_code = 0;  // CURLcode
  int os_errno = 0;   // the socket's errno when the client reports one
  // The client's own description (its error buffer, else its code's text).
  std::string detail;
  // The URL the request went to.
  std::string url;
};

// The short text of a transport error, with the URL left out.
std::string transport_error_text(const TransportError& error);

std::string http_error_message(const ProviderConfig& config, uint16_t status,
                               std::string_view body);
std::string network_error_message(const ProviderConfig& config, const TransportError& error);
std::string local_server_down_message(const ProviderConfig& config);

// The provider's models: its model-list request with at most 15 seconds for
// the response. Blocking; list_models runs it on the runtime.
Expected<std::vector<std::string>> list_models_blocking(const ProviderConfig& config);
Task<Expected<std::vector<std::string>>> list_models(const ProviderConfig& config);

}  // namespace quarn::core::ai
