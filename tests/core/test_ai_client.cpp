// The assistant client's pure parts: the provider table, base URLs, keys in
// the credential store, the readiness check, the request builders of the
// three families, model lists and the error sentences.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ai/client.h"
#include "core/platform/platform.h"

namespace core = quarn::core;
namespace ai = quarn::core::ai;
using core::AiProvider;
using core::AiSettings;
using core::platform::MemoryCredentialStore;

namespace {

// Sets or clears QUARN_DEV_AI_KEY for one test.
class DevKey {
 public:
  // Notes the old value before changing anything, so the destructor can put it back. A null value
  // unsets the variable, while "" sets it to an empty string; these are two different cases and
  // the tests below use both.
  explicit DevKey(const char* value) {
    // The text is copied into saved_ at once, because the setenv below may invalidate what getenv
    // pointed to.
    if (const char* v = std::getenv("QUARN_DEV_AI_KEY")) saved_ = v;
    if (value) {
      ::setenv("QUARN_DEV_AI_KEY", value, 1);
    } else {
      ::unsetenv("QUARN_DEV_AI_KEY");
    }
  }
  // Runs on scope exit, so the old value also comes back when a failed ASSERT leaves the test
  // early.
  ~DevKey() {
    if (saved_) {
      ::setenv("QUARN_DEV_AI_KEY", saved_->c_str(), 1);
    } else {
      ::unsetenv("QUARN_DEV_AI_KEY");
    }
  }

 private:
  // Empty means the variable was not set at construction, which differs from set to "": the
  // destructor unsets it in the first case and writes "" back in the second.
  std::optional<std::string> saved_;
};

// Keeps the names in list order, repeats included, so comparing the result checks the order of the
// headers as well as their presence. The values are dropped.
std::vector<std::string> header_names(const ai::HeaderList& h) {
  std::vector<std::string> out;
  for (const auto& [n, v] : h) out.push_back(n);
  return out;
}

// An ordered_json keeps the order of insertion, so the keys come out in the order the builder
// added them; a plain json object would give them sorted by name.
std::vector<std::string> body_keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Starts from the provider's defaults and replaces only what is not empty. Passing "" therefore
// means "keep the default" and cannot produce a config with an empty base URL or model.
ai::ProviderConfig config(AiProvider p, std::string base = "", std::string model = "") {
  ai::ProviderConfig c = ai::default_provider_settings(p);
  if (!base.empty()) c.base_url = std::move(base);
  if (!model.empty()) c.model = std::move(model);
  return c;
}

TEST(AiProviders, LabelsKeysAndFamilies) {
  struct Row {
    AiProvider p;
    const char* label;
    bool key;
    ai::WireFamily family;
  } rows[] = {
      {AiProvider::Anthropic, "Claude (Anthropic)", true, ai::WireFamily::AnthropicMessages},
      {AiProvider::OpenAi, "OpenAI", true, ai::WireFamily::OpenAiChat},
      {AiProvider::Gemini, "Gemini (Google)", true, ai::WireFamily::GeminiStream},
      {AiProvider::OpenRouter, "OpenRouter", true, ai::WireFamily::OpenAiChat},
      {AiProvider::Groq, "Groq", true, ai::WireFamily::OpenAiChat},
      {AiProvider::Mistral, "Mistral", true, ai::WireFamily::OpenAiChat},
      {AiProvider::DeepSeek, "DeepSeek", true, ai::WireFamily::OpenAiChat},
      {AiProvider::Ollama, "Ollama (local, free)", false, ai::WireFamily::OpenAiChat},
      {AiProvider::LmStudio, "LM Studio (local, free)", false, ai::WireFamily::OpenAiChat},
      {AiProvider::Custom, "OpenAI-compatible endpoint", false, ai::WireFamily::OpenAiChat},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ai::provider_label(r.p), r.label);
    EXPECT_EQ(ai::needs_key(r.p), r.key) << r.label;
    EXPECT_EQ(ai::wire_family(r.p), r.family) << r.label;
    // Round trip: the key text made from a provider has to parse back to that same provider.
    EXPECT_EQ(ai::parse_provider_key(core::ai_provider_key(r.p)), r.p) << r.label;
    // Every default base URL is http(s) and has no trailing slash.
    const std::string base = ai::default_provider_settings(r.p).base_url;
    // back() needs a non-empty string, so this line relies on each provider in the table having a
    // default base URL.
    EXPECT_NE(base.back(), '/');
    // Plain http passes only for the loopback address with a port after it; a default on any other
    // host has to use https.
    EXPECT_TRUE(base.starts_with("https://") || base.starts_with("http://127.0.0.1:")) << base;
  }
  // Parsing is exact. Other capitals, a leading space and the empty text each give nullopt, since
  // nothing is trimmed or folded to lower case.
  for (const char* bad : {"OpenAI", " openai", "", "Openai"}) {
    EXPECT_EQ(ai::parse_provider_key(bad), std::nullopt) << bad;
  }
}

TEST(AiProviders, TrimmedBaseUrlAndHost) {
  struct Row {
    const char* base;
    const char* trimmed;
    const char* host;
  } rows[] = {
      {"http://127.0.0.1:9/v1/ ", "http://127.0.0.1:9/v1", "127.0.0.1:9"},
      {"  https://api.example.com//  ", "https://api.example.com", "api.example.com"},
      {"localhost:8080/v1", "localhost:8080/v1", "localhost:8080"},
      {"///", "", ""},
  };
  for (const Row& r : rows) {
    ai::ProviderConfig c = config(AiProvider::Custom);
    c.base_url = r.base;
    EXPECT_EQ(ai::trimmed_base_url(c), r.trimmed) << r.base;
    EXPECT_EQ(ai::base_url_host(c), r.host) << r.base;
  }
}

TEST(AiKeys, StoredKeyWinsOverTheDevelopmentKey) {
  // The key functions take no store argument, yet what they write shows up in such an object (the
  // next test asks it directly). It has to exist before the first call and live until the last.
  MemoryCredentialStore store;
  DevKey dev("dev-key");
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), "dev-key");
  // The blanks around the key are gone by the time it is loaded again.
  ASSERT_TRUE(ai::ai_store_key(AiProvider::OpenAi, "  sk-test  "));
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), "sk-test");
  // Each provider has its own entry; the variable serves the others.
  EXPECT_EQ(ai::ai_load_key(AiProvider::Groq), "dev-key");
  // With the entry removed, the variable's value shows through again on the next load.
  ASSERT_TRUE(ai::ai_delete_key(AiProvider::OpenAi));
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), "dev-key");
  // Removing a key that is not there succeeds.
  EXPECT_TRUE(ai::ai_delete_key(AiProvider::OpenAi));
}

TEST(AiKeys, BlankKeysCountAsNone) {
  MemoryCredentialStore store;
  // Set but empty, not unset: this covers the case where the variable exists and still gives no
  // key.
  DevKey dev("");
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), std::nullopt);
  // A blank secret put there by another program is no key.
  ASSERT_TRUE(core::platform::credential_write(ai::kAiKeyService, "openai", "   "));
  // The write above goes round ai_store_key and its handling of blanks, so here the loading side
  // has to treat three spaces as no key.
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), std::nullopt);
  // Storing a blank key removes the stored one.
  ASSERT_TRUE(ai::ai_store_key(AiProvider::Mistral, "k"));
  // Reports success although nothing is stored, so a true result from ai_store_key does not by
  // itself mean that a key is now there.
  ASSERT_TRUE(ai::ai_store_key(AiProvider::Mistral, " \t "));
  // Asks the store itself, because ai_load_key would also answer nullopt for a blank entry left
  // behind.
  EXPECT_FALSE(store.contains(ai::kAiKeyService, "mistral"));
}

TEST(AiKeys, AStoreThatIsDownGivesASentence) {
  MemoryCredentialStore store;
  // Unset, so that the variable cannot answer in place of the failing store when the key is loaded
  // below.
  DevKey dev(nullptr);
  store.set_failing(true);
  auto st = ai::ai_store_key(AiProvider::OpenAi, "sk-secret");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("System credential store unavailable: ")) << st.error();
  // The error sentence must not carry the key that could not be stored.
  EXPECT_EQ(st.error().find("sk-secret"), std::string::npos);
  // A store that cannot be read looks like one without a key; the caller gets nullopt and no error
  // text.
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), std::nullopt);
  // Deleting succeeds even while the store is failing, so true is no proof that an entry was
  // removed.
  EXPECT_TRUE(ai::ai_delete_key(AiProvider::OpenAi));
}

// The checks run in a fixed order: the on/off switch, then the base URL, then the key. Only the
// first that fails gives its sentence, and nullopt means that the request may go ahead.
TEST(AiPreflight, FirstFailingCheckSpeaks) {
  MemoryCredentialStore store;
  DevKey dev(nullptr);
  struct Row {
    std::function<void(AiSettings&)> setup;
    std::optional<std::string> message;
  } rows[] = {
      {[](AiSettings& s) {
         // Three things fail here at once: AI is off, the scheme is neither http nor https, and
         // Groq has no key. Only the sentence for the switch may come back.
         s.enabled = false;
         s.provider = AiProvider::Groq;
         ai::set_provider_settings(s, AiProvider::Groq, "", "ftp://x");
       },
       "AI is turned off. Turn it on in AI settings."},
      {[](AiSettings& s) {
         s.provider = AiProvider::Ollama;
         // The scheme is compared with its case, so HTTP in capitals is refused.
         ai::set_provider_settings(s, AiProvider::Ollama, "", "HTTP://127.0.0.1:1/v1");
       },
       "The base URL must start with http:// or https://."},
      {[](AiSettings& s) {
         s.provider = AiProvider::Ollama;
         // A base URL of blanks alone is not reported as a bad one; this row passes.
         ai::set_provider_settings(s, AiProvider::Ollama, "", "   ");
       },
       std::nullopt},
      {[](AiSettings& s) { s.provider = AiProvider::Groq; },
       "Add your Groq API key in AI settings, or pick a free local model (Ollama, LM Studio)."},
      {[](AiSettings& s) { s.provider = AiProvider::LmStudio; }, std::nullopt},
      {[](AiSettings& s) { s.provider = AiProvider::Custom; }, std::nullopt},
      {[](AiSettings& s) {
         s.provider = AiProvider::Anthropic;
         // ASSERT_TRUE returns from the lambda only, which is allowed because the lambda returns
         // void. After a failure here the loop below still runs its check for this row.
         ASSERT_TRUE(ai::ai_store_key(AiProvider::Anthropic, "k"));
       },
       std::nullopt},
  };
  // Each row gets fresh settings, but all rows share one store, so a key stored by one setup is
  // still there for the rows after it. The only row that stores one is the last.
  for (size_t i = 0; i < std::size(rows); ++i) {
    AiSettings s;
    rows[i].setup(s);
    EXPECT_EQ(ai::ai_preflight(s), rows[i].message) << "row " << i;
  }
}

TEST(AiRequests, OpenAiCompatibleRequest) {
  // The slash and the space at the end are there on purpose: the URL expected below has a single
  // slash before chat/completions, so the builder has to work from the trimmed base.
  ai::ProviderConfig c = config(AiProvider::Custom, "http://127.0.0.1:9/v1/ ", "m1");
  auto r = ai::build_chat_request(c, std::nullopt, "",
                                  {{"hi", ai::ChatRole::User}, {"yo", ai::ChatRole::Assistant}});
  EXPECT_EQ(r.url, "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(header_names(r.headers), (std::vector<std::string>{"content-type"}));
  // Comparing the dumped text pins the order of the fields as well as their values. An empty
  // system prompt is still sent as the first message, ahead of the conversation.
  EXPECT_EQ(r.body.dump(),
            R"({"model":"m1","stream":true,"max_tokens":16000,"temperature":0.1,"messages":)"
            R"([{"role":"system","content":""},{"role":"user","content":"hi"},)"
            R"({"role":"assistant","content":"yo"}]})");

  ai::ProviderConfig o = config(AiProvider::OpenRouter);
  EXPECT_EQ(header_names(ai::build_chat_request(o, "k", "s", {}).headers),
            (std::vector<std::string>{"content-type", "authorization", "x-title"}));
  // Index 1 relies on the order checked just above, with content-type first and authorization
  // second.
  EXPECT_EQ(ai::build_chat_request(o, "k", "s", {}).headers[1].second, "Bearer k");
  // An empty key counts as no key: the authorization header is left out, not sent as "Bearer "
  // with nothing after it.
  EXPECT_EQ(header_names(ai::build_chat_request(o, std::string(), "s", {}).headers),
            (std::vector<std::string>{"content-type", "x-title"}));
}

TEST(AiRequests, AnthropicRequestAndTheFallbackRule) {
  ai::ProviderConfig c = config(AiProvider::Anthropic);
  auto plain = ai::build_chat_request(c, std::nullopt, "", {{"q", ai::ChatRole::User}});
  EXPECT_EQ(plain.url, "https://api.anthropic.com/v1/messages");
  // The default model on the provider's own host asks for the fallback.
  EXPECT_EQ(header_names(plain.headers),
            (std::vector<std::string>{"content-type", "anthropic-version", "anthropic-beta"}));
  // The system prompt is a field of its own here and not the first message, and the fallback field
  // is added after all the others.
  EXPECT_EQ(body_keys(plain.body), (std::vector<std::string>{"model", "max_tokens", "stream",
                                                             "system", "messages", "fallbacks"}));
  EXPECT_EQ(plain.body["system"], "");
  EXPECT_EQ(plain.body["fallbacks"], "default");

  // The model name has to match in full and with its case: claude-sonnet-5-5-x and Claude-opus-5
  // get no fallback even on the provider's host. The base URL counts too, since claude-sonnet-5-5
  // has the fallback there and loses it on the proxy.
  struct Row {
    const char* base;
    const char* model;
    bool fallback;
  } rows[] = {
      {"https://api.anthropic.com", "claude-sonnet-5-5-x", false},
      {"https://proxy.example.com", "claude-sonnet-5-5", false},
      {"https://proxy.example.com/api.anthropic.com/", "claude-opus-5", true},
      {"https://api.anthropic.com", "Claude-opus-5", false},
  };
  for (const Row& r : rows) {
    auto req = ai::build_chat_request(config(AiProvider::Anthropic, r.base, r.model), "k", "s", {});
    const auto names = header_names(req.headers);
    // Looking at the last name is enough because the beta header is added after the key. With the
    // fallback the names are content-type, anthropic-version, x-api-key, anthropic-beta; without
    // it the list ends at x-api-key.
    EXPECT_EQ(names.back() == "anthropic-beta", r.fallback) << r.base << " " << r.model;
    // The header and the body field go together: a request has both or neither.
    EXPECT_EQ(req.body.contains("fallbacks"), r.fallback) << r.base << " " << r.model;
    EXPECT_EQ(names[2], "x-api-key");
  }
}

// One leading "models/" is taken off and the rest is percent-encoded. "models/models/x" becomes
// "models/x" and then "models%2Fx", so its slash cannot open another path segment. In "x?key=1#"
// the ?, = and # are encoded too, so a model name cannot add a query or cut the URL short.
TEST(AiRequests, GeminiModelStaysOnePathSegment) {
  struct Row {
    const char* model;
    const char* url_tail;
  } rows[] = {
      {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"},
      {"models/a b", "/v1beta/models/a%20b:streamGenerateContent?alt=sse"},
      {"models/models/x", "/v1beta/models/models%2Fx:streamGenerateContent?alt=sse"},
      {"models/", "/v1beta/models/:streamGenerateContent?alt=sse"},
      {"x?key=1#", "/v1beta/models/x%3Fkey%3D1%23:streamGenerateContent?alt=sse"},
  };
  for (const Row& r : rows) {
    auto req = ai::build_chat_request(config(AiProvider::Gemini, "http://h", r.model), std::nullopt,
                                      "", {});
    EXPECT_EQ(req.url, std::string("http://h") + r.url_tail) << r.model;
  }
  // The key travels in a header and never shows up in the URL.
  auto req = ai::build_chat_request(config(AiProvider::Gemini), "k", "",
                                    {{"q", ai::ChatRole::User}, {"a", ai::ChatRole::Assistant}});
  EXPECT_EQ(header_names(req.headers),
            (std::vector<std::string>{"content-type", "x-goog-api-key"}));
  // The assistant's turns are sent with the role "model". The body names neither the model nor
  // streaming, because both are already in the URL.
  EXPECT_EQ(req.body.dump(),
            R"({"systemInstruction":{"parts":[{"text":""}]},"contents":[{"role":"user","parts":)"
            R"([{"text":"q"}]},{"role":"model","parts":[{"text":"a"}]}],"generationConfig":)"
            R"({"maxOutputTokens":16000,"temperature":0.1}})");
}

TEST(AiRequests, ModelListRequests) {
  struct Row {
    AiProvider p;
    // For the OpenAI-compatible family only /models is added, so a version segment has to be part
    // of the base URL. The other two families add /v1 or /v1beta themselves.
    const char* url;
    std::vector<std::string> headers;
  } rows[] = {
      {AiProvider::Anthropic, "http://h/v1/models?limit=100", {"anthropic-version", "x-api-key"}},
      {AiProvider::Gemini, "http://h/v1beta/models?pageSize=200", {"x-goog-api-key"}},
      {AiProvider::OpenRouter, "http://h/models", {"authorization"}},
  };
  for (const Row& r : rows) {
    // The base ends in a slash, which must not turn into a double slash in the URL.
    auto req = ai::build_models_request(config(r.p, "http://h/"), "k");
    EXPECT_EQ(req.url, r.url);
    EXPECT_EQ(header_names(req.headers), r.headers);
  }
  EXPECT_TRUE(ai::build_models_request(config(AiProvider::OpenAi), std::nullopt).headers.empty());
}

// Anything that is not the expected JSON shape gives an empty list and no error: an HTML page, or
// "data" that is an object instead of an array. Entries without a text id, such as {"x":1} or the
// bare "c", are skipped.
TEST(AiRequests, ModelListParsing) {
  using F = ai::WireFamily;
  using V = std::vector<std::string>;
  struct Row {
    const char* body;
    F family;
    V ids;
  } rows[] = {
      {"<html>", F::OpenAiChat, {}},
      {R"({"data":[{"id":"b"},{"id":"a"},{"x":1},"c"]})", F::AnthropicMessages, {"b", "a"}},
      {R"({"data":[{"id":"b"},{"id":"a"},{"id":"a"}]})", F::OpenAiChat, {"a", "a", "b"}},
      {R"({"data":{"id":"a"}})", F::OpenAiChat, {}},
      {R"({"models":[{"name":"models/models/z","supportedGenerationMethods":["generateContent"]},)"
       R"({"name":"models/e","supportedGenerationMethods":["embedContent"]},)"
       R"({"name":"models/b","supportedGenerationMethods":["countTokens","generateContent"]}]})",
       F::GeminiStream,
       {"b", "z"}},
  };
  // The order depends on the family: Anthropic's list stays as the server sent it (b, a), while
  // the OpenAI-compatible one is sorted and keeps repeats (a, a, b). For Gemini, entries without
  // generateContent are dropped, each leading "models/" is removed, and the rest is sorted, so
  // models/models/z and models/b give b, z.
  for (const Row& r : rows) EXPECT_EQ(ai::parse_model_list(r.body, r.family), r.ids) << r.body;
}

// The status picks the sentence, and the bracket at the end adds the status and the provider's own
// words. Those come from error.message, else from a top-level message, as with "top", or from
// error itself when it is a string. JSON with none of these, like "[]", is shown as it came. When
// nothing but blanks is left, the bracket holds the status alone, without a colon.
TEST(AiErrors, HttpErrorSentences) {
  struct Row {
    AiProvider p;
    uint16_t status;
    std::string body;
    std::string message;
  } rows[] = {
      {AiProvider::OpenAi, 401, R"({"error":{"message":"  bad key  "}})",
       "The OpenAI API key was rejected. Check it in AI settings. (HTTP 401: bad key)"},
      {AiProvider::Anthropic, 403, R"({"error":{"message":" no "}})",
       "The Claude (Anthropic) API key was rejected. Check it in AI settings. (HTTP 403: no)"},
      {AiProvider::OpenAi, 418, "", "Request failed with HTTP 418. (HTTP 418)"},
      {AiProvider::OpenAi, 400, R"({"error":{"code":1},"message":"top"})",
       "The provider rejected the request. (HTTP 400: top)"},
      {AiProvider::OpenAi, 429, R"({"error":"slow down"})",
       "Rate limited or out of credit. Wait a moment, or check your plan. (HTTP 429: slow down)"},
      // A body that is not JSON: its first 300 characters as they came,
      // trimmed, an error page's markup and its server's signature too.
      {AiProvider::Groq, 503, "  <b>busy</b>\n",
       "Groq had a server error. Try again shortly. (HTTP 503: <b>busy</b>)"},
      {AiProvider::OpenAi, 502,
       "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n<center>"
       "<h1>502 Bad Gateway</h1></center>\n<hr><center>nginx/1.25.3</center>\n</body>\n</html>\n",
       "OpenAI had a server error. Try again shortly. (HTTP 502: <html>\n<head><title>502 Bad "
       "Gateway</title></head>\n<body>\n<center><h1>502 Bad Gateway</h1></center>\n<hr><center>"
       "nginx/1.25.3</center>\n</body>\n</html>)"},
      {AiProvider::OpenAi, 503, "upstream connect error\r\nreset reason: overflow\n",
       "OpenAI had a server error. Try again shortly. (HTTP 503: upstream connect error\r\nreset "
       "reason: overflow)"},
      {AiProvider::OpenAi, 502, "Bad Gateway\n",
       "OpenAI had a server error. Try again shortly. (HTTP 502: Bad Gateway)"},
      {AiProvider::OpenAi, 502, " \n\t",
       "OpenAI had a server error. Try again shortly. (HTTP 502)"},
      {AiProvider::Custom, 404, "[]",
       "Not found at 127.0.0.1:8000: check the base URL and that model \"model\" exists. (HTTP "
       "404: [])"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ai::http_error_message(config(r.p), r.status, r.body), r.message);
  }
  // A long page is cut to 300 characters, counted as characters.
  std::string page;
  // One two-byte UTF-8 character per turn, so the page has 1000 characters in 2000 bytes.
  for (int i = 0; i < 1000; ++i) page += "\xC3\xA9";
  // 300 of these characters are 600 bytes, which is why the expected text takes substr(0, 600). A
  // cut at 300 bytes would keep only 150 of them.
  const std::string m = ai::http_error_message(config(AiProvider::OpenAi), 502, page);
  EXPECT_EQ(
      m, "OpenAI had a server error. Try again shortly. (HTTP 502: " + page.substr(0, 600) + ")");
}

TEST(AiErrors, TransportSentencesFollowTheClientsCodes) {
  auto err = [](CURLcode code, int os_errno, std::string detail) {
    ai::TransportError e;
    e.curl_code = code;
    // Tells a refused connection from other failures that share one curl code: for the cloud
    // provider, CURLE_COULDNT_CONNECT with ECONNREFUSED gives "Connection refused by".
    e.os_errno = os_errno;
    e.detail = std::move(detail);
    e.url = "https://api.example.com/v1/chat/completions";
    return e;
  };
  const auto cloud = config(AiProvider::OpenAi, "https://api.example.com/v1");
  const auto ollama = config(AiProvider::Ollama);
  const auto lm = config(AiProvider::LmStudio);
  struct Row {
    ai::ProviderConfig c;
    ai::TransportError e;
    std::string message;
  } rows[] = {
      {cloud, err(CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to api.example.com"),
       "Connection refused by api.example.com. Is the server running and the base URL right?"},
      {ollama, err(CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect"),
       "Ollama isn't running at 127.0.0.1:11434. Open the Ollama app (or run `ollama serve`), "
       "then try again."},
      {lm, err(CURLE_COULDNT_CONNECT, EHOSTUNREACH, "Failed to connect"),
       "LM Studio (local, free) isn't answering at 127.0.0.1:1234. Start its local server, then "
       "try again."},
      {cloud, err(CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: api.example.com"),
       "Couldn't resolve api.example.com. Check the base URL and your network."},
      {cloud, err(CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 5000 milliseconds"),
       "Timed out connecting to api.example.com."},
      {cloud, err(CURLE_PEER_FAILED_VERIFICATION, 0, "SSL: no alternative subject name matches"),
       "Secure connection to api.example.com failed (TLS/certificate)."},
      {cloud, err(CURLE_SEND_ERROR, 0, "Send failure at https://api.example.com/v1: Broken pipe"),
       "Couldn't reach api.example.com: Send failure at api.example.com: Broken pipe"},
  };
  for (const Row& r : rows) EXPECT_EQ(ai::network_error_message(r.c, r.e), r.message);
}

}  // namespace
