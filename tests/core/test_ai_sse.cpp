// The reader of the providers' event streams, the choice of a local model and
// the reply state's moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ai/sse.h"

namespace ai = quarn::core::ai;
using ai::WireFamily;
using V = std::vector<std::string>;

namespace {

// Runs one parser over the chunks and then calls sse_finish, which hands out a last line that had
// no newline. Without that call the "!" of the first test would never come out, since its event
// ends with the input.
V feed_all(ai::SseParser& p, const std::vector<std::string>& chunks) {
  V out;
  for (const auto& c : chunks) {
    for (auto& piece : ai::sse_feed(p, c)) out.push_back(piece);
  }
  for (auto& piece : ai::sse_finish(p)) out.push_back(piece);
  return out;
}

// The text is pasted into the JSON as it stands, without escaping, so it must hold no quote or
// backslash. The newline is left to the caller, which lets a test end the input in the middle of a
// line.
std::string openai_delta(const std::string& text) {
  return R"(data: {"choices":[{"delta":{"content":")" + text + R"("}}]})";
}

TEST(AiSse, LinesSplitAnywhereReadOnce) {
  ai::SseParser p;
  // "é" is cut between its two bytes, and the event between two chunks.
  const std::string event = openai_delta("caf\xC3\xA9") + "\r\n";
  const size_t cut = event.find("\xC3") + 1;
  // The comment line, the event line, the empty data line and the [DONE] mark must give no piece,
  // so two pieces come back from five chunks.
  V got = feed_all(p, {": ping\n\nevent: x\n", event.substr(0, cut), event.substr(cut),
                       "data:\ndata: [DONE]\n", openai_delta("!")});
  EXPECT_EQ(got, (V{"caf\xC3\xA9", "!"}));
  EXPECT_EQ(p.error, std::nullopt);
}

TEST(AiSse, FamiliesAndTheirEnds) {
  struct Row {
    WireFamily family;
    std::vector<std::string> chunks;
    V pieces;
    std::optional<std::string> finish;
    // The message of an error event, or the error object as JSON when it has no message, as with
    // {"code":7}. A refusal fills it too, with the explanation trimmed and added when there is
    // one.
    std::optional<std::string> error;
  } rows[] = {
      {WireFamily::OpenAiChat,
       {R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":null}]})"
        "\n",
        R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
        "\n"},
       {"a"},
       "length",
       std::nullopt},
      {WireFamily::GeminiStream,
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"think","thought":true},)"
        R"({"text":"sql"},{"inline":1}]},"finishReason":"MAX_TOKENS"}]})"
        "\n"},
       {"sql"},
       "MAX_TOKENS",
       std::nullopt},
      {WireFamily::AnthropicMessages,
       {"event: content_block_delta\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}})"
        "\n",
        R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"
        "\n"},
       {"hi"},
       "max_tokens",
       std::nullopt},
      {WireFamily::AnthropicMessages,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal",)"
        R"("stop_details":{"explanation":"unsafe "}}})"
        "\n"},
       {},
       "refusal",
       "The model declined this request. unsafe"},
      {WireFamily::AnthropicMessages,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})"
        "\n"},
       {},
       "refusal",
       "The model declined this request."},
      {WireFamily::OpenAiChat,
       {openai_delta("x") + "\n", R"(data: {"error":{"message":"overloaded"}})"
                                  "\n"},
       {"x"},
       std::nullopt,
       "overloaded"},
      {WireFamily::OpenAiChat,
       {R"(data: {"error":{"code":7}})"
        "\n"},
       {},
       std::nullopt,
       R"({"code":7})"},
      // Neither events nor JSON (the page of a proxy, say) gives nothing;
      // what came before stays.
      {WireFamily::OpenAiChat,
       {"<html><body>Bad gateway</body></html>\n"},
       {},
       std::nullopt,
       std::nullopt},
      {WireFamily::OpenAiChat,
       {openai_delta("kept") + "\n", "data: {not json\n"},
       {"kept"},
       std::nullopt,
       std::nullopt},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // finish_reason and error stay in the parser after the feeds, so a parser shared by the rows
    // would carry one row's end into the next.
    ai::SseParser p;
    p.family = rows[i].family;
    EXPECT_EQ(feed_all(p, rows[i].chunks), rows[i].pieces) << "row " << i;
    EXPECT_EQ(p.finish_reason, rows[i].finish) << "row " << i;
    EXPECT_EQ(p.error, rows[i].error) << "row " << i;
  }
  EXPECT_TRUE(ai::hit_output_limit("MAX_TOKENS"));
  EXPECT_FALSE(ai::hit_output_limit("stop"));
  EXPECT_FALSE(ai::hit_output_limit(std::nullopt));
}

// An exact name is taken as it is; failing that, the same name with another tag, so llama3:70b
// gives llama3:8b. With neither, qwen2.5-coder:7b is taken ahead of llama3:8b although it stands
// second. The part before the colon is compared whole: qwen gives qwen:1b, not qwen2.5-coder:7b.
// An empty list gives no model.
TEST(AiLocalModel, Choice) {
  const V both{"llama3:8b", "qwen2.5-coder:7b"};
  struct Row {
    const char* configured;
    V installed;
    std::optional<std::string> chosen;
  } rows[] = {
      {"qwen2.5-coder", both, "qwen2.5-coder:7b"},
      {"llama3:8b", both, "llama3:8b"},
      {"llama3:70b", both, "llama3:8b"},
      {"mistral", both, "qwen2.5-coder:7b"},
      {"mistral", {"llama3:8b"}, "llama3:8b"},
      {"qwen", {"qwen2.5-coder:7b", "qwen:1b"}, "qwen:1b"},
      {"x", {}, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ai::choose_local_model(r.configured, r.installed), r.chosen) << r.configured;
  }
}

TEST(AiReplyState, EndsOnceAndCancelOnlyReplacesRunning) {
  ai::AiReply done("m");
  EXPECT_EQ(done.version.load(), 1u);
  ai::ai_reply_append(done, "a");
  EXPECT_TRUE(ai::ai_reply_end(done, {ai::ReplyStatus::Kind::Done, {}}));
  EXPECT_FALSE(ai::ai_reply_end(done, {ai::ReplyStatus::Kind::Failed, "late"}));
  // Read after the late end, so the comparison below measures the cancel alone: on an ended reply
  // it still raises the version by one but leaves the status Done.
  const uint64_t v = done.version.load();
  ai::cancel_ai_request(done);
  EXPECT_EQ(ai::ai_reply_snapshot(done).kind, ai::ReplyStatus::Kind::Done);
  EXPECT_EQ(done.version.load(), v + 1);
  EXPECT_EQ(done.text(), "a");

  ai::AiReply running("m");
  ai::cancel_ai_request(running);
  ai::cancel_ai_request(running);
  EXPECT_EQ(ai::ai_reply_snapshot(running).kind, ai::ReplyStatus::Kind::Cancelled);
}

// The text read back from any offset and in bounded pieces is the text
// appended, also across the megabyte pieces it is kept in.
TEST(AiReplyState, TextIsReadFromAnyOffset) {
  ai::AiReply reply("m");
  std::string all;
  // The first four sizes add up to exactly one megabyte (1 + 0 + 1000 + 1047575), so the next
  // single byte starts a new stored piece. The sixth append runs over several pieces. The total is
  // 4194327 bytes.
  const size_t sizes[] = {1, 0, 1000, 1024 * 1024 - 1001, 1, 3 * 1024 * 1024 + 17, 5};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string piece(sizes[i], static_cast<char>('a' + i));
    // An upper-case last letter marks the end of an append, so text shifted by one byte shows. The
    // piece of size 0 is passed over, since back() on an empty string is undefined.
    if (!piece.empty()) piece.back() = static_cast<char>('A' + i);
    ai::ai_reply_append(reply, piece);
    all += piece;
  }
  EXPECT_EQ(reply.text_size(), all.size());
  EXPECT_EQ(reply.text(), all);
  const size_t mb = 1024 * 1024;
  struct Row {
    size_t from, max;
  } rows[] = {{0, 1},
              {0, mb},
              {mb - 1, 2},
              {mb, 5},
              {mb + 1, 3 * mb},
              {999, std::string::npos},
              {all.size() - 1, 10},
              {all.size(), 10},
              {all.size() + 5, 10}};
  for (const Row& r : rows) {
    const std::string want = r.from < all.size() ? all.substr(r.from, r.max) : std::string();
    EXPECT_EQ(reply.text_from(r.from, r.max), want) << r.from << " " << r.max;
  }
  // Read on in bounded pieces, as a view does.
  std::string read;
  // The length read so far is the next offset, and the empty answer at the end stops the loop. 700
  // KiB does not divide a megabyte, so reads cross the borders between stored pieces.
  for (std::string more; !(more = reply.text_from(read.size(), 700 * 1024)).empty();) read += more;
  EXPECT_EQ(read, all);
}

}  // namespace
