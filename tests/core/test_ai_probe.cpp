// The probe's ai command group: a streamed reply from the stand-in provider,
// and a key that goes in on standard input and never comes out.
#include <gtest/gtest.h>

#include <string>

#include "ai_test_support.h"
#include "core/platform/platform.h"
#include "support/test_support.h"

namespace core = quarn::core;
using nlohmann::json;
using quarn::test::StandIn;

namespace {

TEST(AiProbe, AsksTheStandInAndPrintsTheReply) {
  quarn::test::TempDataDir data;
  StandIn s(json::array({quarn::test::sse_reply(
      "/chat/completions",
      {"data: " + json{{"choices", {{{"delta", {{"content", "hi there"}}}}}}}.dump() + "\n"})}));
  auto run = quarn::test::run_probe({"ai", "ask", "custom", "--base", s.base("/v1"), "hello"});
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0]["status"], "done");
  EXPECT_EQ(run.lines[0]["text"], "hi there");
  EXPECT_EQ(run.lines[0]["model"], "model");
  ASSERT_EQ(s.requests().size(), 1u);
  // Index 1 is the question, because the system prompt always takes index 0.
  EXPECT_EQ(json::parse(s.requests()[0]["body"].get<std::string>())["messages"][1]["content"],
            "hello");

  // The provider and base URL given to "ask" hold for that call only: the settings read afterwards
  // still show the default provider and model.
  auto settings = quarn::test::run_probe({"ai", "settings"});
  ASSERT_EQ(settings.status, 0);
  EXPECT_EQ(settings.lines[0]["provider"], "anthropic");
  EXPECT_EQ(settings.lines[0]["model"], "claude-sonnet-5-5");
}

// On the run's Secret Service.
TEST(AiProbe, TheKeyComesFromStandardInputOnly) {
  if (core::platform::credential_store_problem()) {
    // With this variable set, a missing Secret Service is a failure; otherwise the test is
    // skipped.
    if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << "no Secret Service";
    GTEST_SKIP() << "no Secret Service on this session bus";
  }
  auto bin = quarn::test::probe_program();
  ASSERT_TRUE(bin);
  core::platform::ChildOptions o;
  o.program = *bin;
  o.args = {"ai", "store-key", "deepseek"};
  std::error_code ec;
  auto child = core::platform::ChildProcess::spawn(o, ec);
  ASSERT_TRUE(child.valid()) << ec.message();
  auto out = child.communicate("  sk-probe-secret \n");
  EXPECT_TRUE(out.status.success()) << out.out << out.err;
  // Searching for the start of the key also catches an echo that was cut short. Both output
  // streams are checked.
  EXPECT_EQ(out.out.find("sk-probe"), std::string::npos) << out.out;
  EXPECT_EQ(out.err.find("sk-probe"), std::string::npos) << out.err;
  EXPECT_EQ(json::parse(out.out)["has_key"], true);
  // Read from this process, not the child, so the key must have reached the shared store, with its
  // blanks and newline removed.
  EXPECT_EQ(core::platform::credential_read("quarn.ai-key", "deepseek"), "sk-probe-secret");
  // Also cleans up, since the entry would outlive the test.
  auto del = quarn::test::run_probe({"ai", "delete-key", "deepseek"});
  EXPECT_EQ(del.status, 0);
  EXPECT_EQ(core::platform::credential_read("quarn.ai-key", "deepseek"), std::nullopt);
}

}  // namespace
