// Provider requests and streamed replies against the stand-in provider on
// the loopback: what is sent, how a stream is read, and how every way a
// provider can fail ends the reply.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ai_test_support.h"
#include "core/ai/client.h"
#include "core/ai/sse.h"
#include "core/platform/platform.h"
#include "support/test_support.h"

namespace core = quarn::core;
namespace ai = quarn::core::ai;
using core::AiProvider;
using nlohmann::json;
using quarn::test::sse_reply;
using quarn::test::stand_in_config;
using quarn::test::StandIn;
using Kind = ai::ReplyStatus::Kind;

namespace {

// No key from the environment: each test says which keys exist.
class AiStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv points into the environment, so the value is copied into saved_ before unsetenv takes
    // it away. saved_ stays empty when the variable was not set, and TearDown then leaves it
    // unset.
    if (const char* v = std::getenv("QUARN_DEV_AI_KEY")) saved_ = v;
    ::unsetenv("QUARN_DEV_AI_KEY");
  }
  void TearDown() override {
    if (saved_) ::setenv("QUARN_DEV_AI_KEY", saved_->c_str(), 1);
  }

  // Waits for the reply to end (a stuck one fails the test after a minute).
  ai::ReplyStatus finish(const ai::AiReplyPtr& reply) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto s = ai::ai_reply_snapshot(*reply);
      if (s.kind != Kind::Running) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the reply did not end";
    // The failure is recorded, but the test goes on: the cancel ends the stuck request, and the
    // caller still gets a status to compare.
    ai::cancel_ai_request(*reply);
    return ai::ai_reply_snapshot(*reply);
  }

  // Starts the request and returns its shared reply while it may still be running, so a test calls
  // finish before it reads a final status. The conversation is the system text "sys" and one user
  // message.
  ai::AiReplyPtr ask(const ai::ProviderConfig& c, const std::string& question = "q") {
    return ai::spawn_ai_request(c, "sys", {{question, ai::ChatRole::User}});
  }

  core::platform::MemoryCredentialStore store_;
  std::optional<std::string> saved_;
};

// The braces build {"choices":[{"delta":{"content":text}}]}. dump escapes quotes and backslashes
// but throws on text that is not valid UTF-8, so a character can't be cut here. The "data: "
// prefix and the newline are the caller's.
std::string delta(const std::string& text) {
  return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

// The names come out in the order of the request's headers, not of wanted, so comparing the result
// with a list also checks the order on the wire. Names are compared as spelt: "Authorization" and
// "authorization" differ.
std::vector<std::string> names_among(const json& headers, std::vector<std::string> wanted) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    const std::string n = h[0];
    if (std::find(wanted.begin(), wanted.end(), n) != wanted.end()) out.push_back(n);
  }
  return out;
}

TEST_F(AiStream, OpenAiCompatibleRequestAsTheServerSeesIt) {
  StandIn s(json::array({sse_reply("/chat/completions", {"data: " + delta("ok") + "\n\n"})}));
  // The base URL carries a trailing slash and a space. Both must be gone from the path, which is
  // checked below as /v1/chat/completions.
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1/ "), "m1"));
  EXPECT_EQ(finish(reply), (ai::ReplyStatus{Kind::Done, {}}));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/v1/chat/completions");
  const json body = json::parse(reqs[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"max_tokens", "messages", "model", "stream",
                                            "temperature"}));  // as parsed: sorted
  // The parsed object sorts its keys, so the order in which they were sent is checked on the raw
  // body. These are its first 64 characters, up to the value of temperature.
  EXPECT_EQ(reqs[0]["body"].get<std::string>().substr(0, 64),
            R"({"model":"m1","stream":true,"max_tokens":16000,"temperature":0.1)");
  EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", "sys"}}));
  EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "q"}}));
  // A custom endpoint without a stored key is asked all the same, with no authorization header in
  // either spelling.
  EXPECT_TRUE(names_among(reqs[0]["headers"], {"authorization", "Authorization"}).empty());
  EXPECT_EQ(reply->text(), "ok");
}

TEST_F(AiStream, OpenRouterHeadersInOrderAndTheKeyOnlyOnTheWire) {
  quarn::test::TempDataDir data;
  // The spaces round the key must be gone by the time it is sent: the header below has to read
  // "Bearer sk-test".
  ASSERT_TRUE(ai::ai_store_key(AiProvider::OpenRouter, "  sk-test  "));
  StandIn s(json::array({sse_reply("/chat/completions", {"data: " + delta("x") + "\n"})}));
  auto reply = ask(stand_in_config(AiProvider::OpenRouter, s.base("/api/v1")));
  EXPECT_EQ(finish(reply).kind, Kind::Done);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(names_among(reqs[0]["headers"], {"content-type", "authorization", "x-title"}),
            (std::vector<std::string>{"content-type", "authorization", "x-title"}));
  bool title = false;
  for (const auto& h : reqs[0]["headers"]) {
    if (h[0] == "x-title") title = h[1] == "Quarn";
    if (h[0] == "authorization") {
      EXPECT_EQ(h[1], "Bearer sk-test");
    }
  }
  EXPECT_TRUE(title);
  // Nothing of the data folder holds the key.
  for (const auto& e : std::filesystem::recursive_directory_iterator(data.base())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(quarn::test::read_file(e.path()).find("sk-test"), std::string::npos) << e.path();
    }
  }
}

TEST_F(AiStream, GeminiModelIsOneEscapedSegment) {
  StandIn s(json::array({sse_reply("streamGenerateContent",
                                   {R"(data: {"candidates":[{"content":{"parts":[{"text":"g"}]}}]})"
                                    "\n"})}));
  ASSERT_TRUE(ai::ai_store_key(AiProvider::Gemini, "gk"));
  auto reply = ask(stand_in_config(AiProvider::Gemini, s.base(), "models/a b"));
  EXPECT_EQ(finish(reply).kind, Kind::Done);
  ASSERT_EQ(s.requests().size(), 1u);
  // The name is given as "models/a b": the models/ prefix must not appear twice, and the space
  // becomes %20, so the name stays one segment of the path.
  EXPECT_EQ(s.requests()[0]["path"], "/v1beta/models/a%20b:streamGenerateContent?alt=sse");
  EXPECT_EQ(reply->text(), "g");
}

TEST_F(AiStream, StreamReadsWholeEventsWhereverTheChunksCut) {
  const std::string e1 = "data: " + delta("caf\xC3\xA9 ") + "\r\n\r\n";
  const size_t cut = e1.find('\xC3') + 1;
  auto bytes = [](const std::string& s) {
    json a = json::array();
    // Going through unsigned char gives 195 for the byte C3; a signed char would give -61.
    for (unsigned char c : s) a.push_back(static_cast<int>(c));
    return a;
  };
  StandIn s(json::array({sse_reply("/chat/completions",
                                   {bytes(e1.substr(0, cut)), bytes(e1.substr(cut)), ": ping\n\n",
                                    "data: " + delta("au lait") + "\n\n", "data: [DONE]\n\n"},
                                   {{"delay_ms", 30}})}));
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1")));
  EXPECT_EQ(finish(reply), (ai::ReplyStatus{Kind::Done, {}}));
  EXPECT_EQ(reply->text(), "caf\xC3\xA9 au lait");
}

TEST_F(AiStream, EndsOfAStream) {
  // With text before it, this end adds the cut-off note and the reply is Done. With none, the
  // reply is Failed, since a note alone would be no answer.
  const std::string length_end = R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
                                 "\n";
  struct Row {
    std::vector<std::string> chunks;
    json extra;
    std::string text;
    ai::ReplyStatus status;
  } rows[] = {
      {{"data: " + delta("part") + "\n", length_end},
       json::object(),
       "part\n\n_(Reply cut off: the model hit its output limit.)_",
       {Kind::Done, {}}},
      {{length_end},
       json::object(),
       "",
       {Kind::Failed, "The model ran out of output tokens before writing an answer."}},
      // Lines that are not events, or not JSON, give nothing: the text before
      // them ends the reply, and with none the reply says it got none.
      {{"data: " + delta("kept") + "\n", "<html><body>proxy error</body></html>\n"},
       json::object(),
       "kept",
       {Kind::Done, {}}},
      {{"data: {not json\n", "<html><body>proxy error</body></html>\n"},
       json::object(),
       "",
       {Kind::Failed, "HOST returned no text. Is \"m\" a chat model this endpoint serves?"}},
      {{"data: " + delta("kept") + "\n", R"(data: {"error":{"message":"overloaded"}})"
                                         "\n"},
       json::object(),
       "kept",
       {Kind::Failed, "overloaded"}},
      {{": ping\n"},
       json::object(),
       "",
       {Kind::Failed, "HOST returned no text. Is \"m\" a chat model this endpoint serves?"}},
  };
  for (auto& r : rows) {
    StandIn s(json::array({sse_reply(
        "/chat/completions", std::vector<json>(r.chunks.begin(), r.chunks.end()), r.extra)}));
    auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1")));
    ai::ReplyStatus expected = r.status;
    if (auto at = expected.message.find("HOST"); at != std::string::npos) {
      expected.message.replace(at, 4, s.host());
    }
    EXPECT_EQ(finish(reply), expected) << r.chunks[0];
    EXPECT_EQ(reply->text(), r.text) << r.chunks[0];
  }
}

TEST_F(AiStream, ACutStreamKeepsItsTextAndHidesTheUrl) {
  // A whole event, then half of one, then the cut. The half line must add nothing to the text, and
  // the cut must not count as a normal end, so the reply fails with "so far" kept.
  StandIn s(json::array(
      {sse_reply("/chat/completions", {"data: " + delta("so far") + "\n", R"(data: {"choi)"},
                 {{"cut", true}})}));
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1")));
  auto st = finish(reply);
  EXPECT_EQ(st.kind, Kind::Failed);
  // In this program's words, not the HTTP client's.
  EXPECT_EQ(st.message, "The connection dropped: the reply ended before it was complete.");
  EXPECT_EQ(reply->text(), "so far");
  std::cout << "[ message ] " << st.message << "\n";
}

TEST_F(AiStream, AStalledStreamEndsAfterTheWaitLimit) {
  StandIn s(json::array(
      {sse_reply("/chat/completions", {"data: " + delta("a") + "\n"}, {{"stall", true}})}));
  // The fourth argument is the wait limit in seconds and comes back in the message as 10s. Here
  // the silence begins after data has come, so the wording differs from that for a server that
  // never answers.
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1"), "m", 10));
  EXPECT_EQ(finish(reply),
            (ai::ReplyStatus{Kind::Failed, "The model stopped responding (no data for 10s)."}));
  EXPECT_EQ(reply->text(), "a");
  // The client must also close its connection; a reply that merely turned Failed could leave the
  // transfer open.
  EXPECT_TRUE(s.wait_closed());
}

// A configuration built by hand with a shorter time-out still waits 5 s.
TEST_F(AiStream, TheWaitLimitIsNeverBelowFiveSeconds) {
  StandIn s(json::array({json{{"hang", true}}}));
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1"), "m", 1));
  EXPECT_EQ(finish(reply),
            (ai::ReplyStatus{Kind::Failed, "No response from " + s.host() +
                                               " after 5s. Check the base URL, or raise the "
                                               "timeout in AI settings."}));
}

TEST_F(AiStream, ACancelEndsTheTransferAndClosesTheConnection) {
  StandIn s(json::array(
      {sse_reply("/chat/completions", {"data: " + delta("a") + "\n"}, {{"stall", true}})}));
  auto reply = ask(stand_in_config(AiProvider::Custom, s.base("/v1")));
  // Until the first text has come.
  for (int i = 0; i < 2000 && reply->text().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without this text the cancel could come before the transfer had begun, and the test would
  // prove nothing about closing a running one.
  ASSERT_EQ(reply->text(), "a");
  ai::cancel_ai_request(*reply);
  EXPECT_EQ(ai::ai_reply_snapshot(*reply).kind, Kind::Cancelled);
  EXPECT_TRUE(s.wait_closed(std::chrono::seconds(5)));
  // Asked again after the connection has closed: the end of the transfer must not replace
  // Cancelled with Failed or Done.
  EXPECT_EQ(ai::ai_reply_snapshot(*reply).kind, Kind::Cancelled);
  EXPECT_EQ(reply->text(), "a");
}

TEST_F(AiStream, HttpErrorStatusReadsTheProvidersDetail) {
  StandIn s(json::array({sse_reply("/chat/completions", {R"({"error":{"message":"  bad key  "}})"},
                                   {{"status", 401}, {"content_type", "application/json"}})}));
  // A cloud provider without a key is sent nothing, so a key has to be stored for the request to
  // reach the 401.
  ASSERT_TRUE(ai::ai_store_key(AiProvider::OpenAi, "sk-bad"));
  auto reply = ask(stand_in_config(AiProvider::OpenAi, s.base("/v1")));
  EXPECT_EQ(finish(reply), (ai::ReplyStatus{Kind::Failed,
                                            "The OpenAI API key was rejected. Check it in AI "
                                            "settings. (HTTP 401: bad key)"}));
}

TEST_F(AiStream, ACloudProviderWithoutAKeySendsNothing) {
  StandIn s(json::array());
  auto reply = ask(stand_in_config(AiProvider::Groq, s.base("/v1")));
  EXPECT_EQ(finish(reply), (ai::ReplyStatus{Kind::Failed,
                                            "No API key for Groq. Add it in AI settings (it's "
                                            "stored in the system credential store)."}));
  EXPECT_TRUE(s.requests().empty());
}

// A loopback port that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0 from the initialiser, so the system picks a free one, and getsockname then
  // reads it back. The socket is bound but never listens, so nothing accepts a connection there.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(AiStream, ARefusedConnection) {
  const std::string host = "127.0.0.1:" + std::to_string(closed_port());
  ASSERT_TRUE(ai::ai_store_key(AiProvider::OpenAi, "k"));
  auto cloud = ask(stand_in_config(AiProvider::OpenAi, "http://" + host + "/v1"));
  EXPECT_EQ(finish(cloud),
            (ai::ReplyStatus{Kind::Failed, "Connection refused by " + host +
                                               ". Is the server running and the base URL right?"}));
  // No key is stored for Ollama and none is asked for: the request gets as far as the connection.
  // The same refusal is then told in words about starting the app.
  auto ollama = ask(stand_in_config(AiProvider::Ollama, "http://" + host + "/v1"));
  EXPECT_EQ(finish(ollama),
            (ai::ReplyStatus{Kind::Failed, "Ollama isn't running at " + host +
                                               ". Open the Ollama app (or run `ollama serve`), "
                                               "then try again."}));
  auto models = ai::list_models(stand_in_config(AiProvider::Custom, "http://" + host)).get();
  ASSERT_FALSE(models);
  EXPECT_TRUE(models.error().starts_with("Connection refused by " + host)) << models.error();
}

TEST_F(AiStream, ALocalServerAnswersWithTheModelChosenFromItsList) {
  // Two answers, used in this order: the model list is fetched first, and the chat request then
  // names the model chosen from it. The configured qwen2.5-coder becomes qwen2.5-coder:7b both in
  // the body and in reply->model().
  StandIn s(json::array(
      {sse_reply("/v1/models", {R"({"data":[{"id":"qwen2.5-coder:7b"},{"id":"llama3:8b"}]})"},
                 {{"content_type", "application/json; charset=utf-8"}}),
       sse_reply("/chat/completions", {"data: " + delta("local") + "\n"})}));
  auto reply = ask(stand_in_config(AiProvider::Ollama, s.base("/v1"), "qwen2.5-coder"));
  EXPECT_EQ(finish(reply).kind, Kind::Done);
  EXPECT_EQ(reply->model(), "qwen2.5-coder:7b");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["path"], "/v1/models");
  EXPECT_EQ(json::parse(reqs[1]["body"].get<std::string>())["model"], "qwen2.5-coder:7b");

  StandIn empty(json::array({sse_reply("/v1/models", {R"({"data":[]})"})}));
  auto none = ask(stand_in_config(AiProvider::LmStudio, empty.base("/v1")));
  EXPECT_EQ(finish(none),
            (ai::ReplyStatus{Kind::Failed,
                             "LM Studio (local, free) has no models loaded. Load one, then try "
                             "again."}));
}

TEST_F(AiStream, ModelListingAndItsFailures) {
  StandIn s(json::array(
      {sse_reply("/models", {R"({"data":[{"id":"b"},{"id":"a"}]})"}, {{"delay_ms", 20}})}));
  auto ok = ai::list_models(stand_in_config(AiProvider::Custom, s.base())).get();
  ASSERT_TRUE(ok) << ok.error();
  // The server sends b before a; the list comes back sorted.
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b"}));

  StandIn failing(json::array({sse_reply("/models", {"<h1>oops</h1>"}, {{"status", 502}})}));
  // Mistral has no key here, yet the listing goes out, unlike the chat request to Groq above. The
  // body is not JSON, so it stands in the message as it came.
  auto bad = ai::list_models(stand_in_config(AiProvider::Mistral, failing.base())).get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "Mistral had a server error. Try again shortly. (HTTP 502: <h1>oops</h1>)");
}

TEST_F(AiStream, AModelListNobodyAnswers) {
  StandIn s(json::array({json{{"hang", true}}}));
  auto r = ai::list_models(stand_in_config(AiProvider::Custom, s.base("/v1"))).get();
  ASSERT_FALSE(r);
  // A listing waits 15 s here, and its message has no advice about the timeout setting.
  EXPECT_EQ(r.error(), "No response from " + s.host() + " after 15s.");
}

// The real Secret Service of the test run.
TEST(AiKeysSecretService, TheKeyIsFiledUnderTheProvidersAccount) {
  if (core::platform::credential_store_problem()) {
    // A run that sets this variable fails instead of skipping, so a missing service can't go
    // unnoticed there.
    if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) {
      FAIL() << "the Secret Service is required but does not answer";
    }
    GTEST_SKIP() << "no Secret Service on this session bus";
  }
  ASSERT_TRUE(ai::ai_store_key(AiProvider::OpenAi, "  sk-test  "));
  EXPECT_EQ(ai::ai_load_key(AiProvider::OpenAi), "sk-test");
  if (::access("/usr/bin/secret-tool", X_OK) == 0) {
    core::platform::ChildOptions o;
    o.program = "/usr/bin/secret-tool";
    // The lookup goes through another program with the attributes service and account, so it
    // proves how the key is filed; reading it back with ai_load_key would pass under other names
    // too.
    o.args = {"lookup", "service", std::string(ai::kAiKeyService), "account", "openai"};
    std::error_code ec;
    auto tool = core::platform::ChildProcess::spawn(o, ec);
    ASSERT_TRUE(tool.valid()) << ec.message();
    auto out = tool.communicate();
    EXPECT_EQ(out.out, "sk-test");
  }
  EXPECT_TRUE(ai::ai_delete_key(AiProvider::OpenAi));
  // Deleting a key that is no longer there succeeds too.
  EXPECT_TRUE(ai::ai_delete_key(AiProvider::OpenAi));
}

}  // namespace
