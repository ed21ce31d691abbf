// The assistant settings dialog: the time-out as typed, keys in the
// credential store (never kept by the dialog), the model listing and the
// test prompt against the stand-in provider, and Save.
#include <gtest/gtest.h>

#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

#include "core/ai/client.h"
#include "core/platform/platform.h"
#include "src/ai/settings_cache.h"
#include "src/ai/settings_view.h"
#include "src/kit/controls.h"
#include "src/kit/theme.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "tests/core/ai_test_support.h"

namespace {

namespace core = quarn::core;
namespace ai = quarn::ai;
using nlohmann::json;
using quarn::test::sse_reply;
using quarn::test::StandIn;

// Stands in for the window around the dialog and drops what the view posts, so these tests judge
// the view by its status, its fields and the stored file.
struct Host : quarn::view_api::ViewHost {
  void post(quarn::view_api::TabEvent) override {}
};

class AiSettingsViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // The kit and the UI belong to the whole process: the first test to run installs them, and
    // later tests find them in place.
    if (!quarn::theme::ui_installed()) {
      quarn::kit::init_kit();
      quarn::theme::install_ui(quarn::theme::startup_ui(
          {}, nullptr, [] { return true; }, "JetBrains Mono"));
      quarn::theme::sync_component_theme();
    }
    core::platform::install_memory_credential_store();
    // The cache outlives a test, so it is emptied before and after; otherwise a provider or
    // time-out from one test could show up in the next.
    ai::reset_ai_settings_cache();
  }
  void TearDown() override {
    // Deleting null does nothing, so a test whose view has deleted itself must set view_ to null
    // first, or the view would be deleted twice.
    delete view_;
    core::platform::uninstall_memory_credential_store();
    ai::reset_ai_settings_cache();
  }
  // The settings go into the cache before the view is built, because the constructor takes only
  // the host. The fixture owns the view through a raw pointer, so a test that opens a second one
  // must first let go of the first.
  ai::SettingsView* open(core::AiSettings s) {
    ai::replace_ai_settings(std::move(s));
    view_ = new ai::SettingsView(host_);
    return view_;
  }
  // Reads the file afresh on each call, so a check sees what Save wrote and not the cached copy.
  // Text that is not JSON makes parse throw, which fails the test.
  json stored() const { return json::parse(quarn::test::read_file(data_.data_dir() / "ai.json")); }

  quarn::test::TempDataDir data_;
  Host host_;
  ai::SettingsView* view_ = nullptr;
};

TEST(AiTimeoutText, ReadsWholeSecondsWithinBounds) {
  // An empty optional means the text is refused. A number out of range is moved to the nearer
  // bound instead: "0" gives 10 and "1000" gives 600. The last row is the largest 64-bit value, so
  // it still reads and becomes 600, while the twenty nines above it overflow and are refused.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"+30", 30},
      {" 45 ", 45},
      {"0", 10},
      {"1000", 600},
      {"90", 90},
      {"-5", {}},
      {"", {}},
      {"+", {}},
      {"abc", {}},
      {"30s", {}},
      {"1 0", {}},
      {"99999999999999999999", {}},
      {"18446744073709551615", 600},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ai::parse_timeout_text(text), want) << text;
}

// Each text is saved as "ai.json" holds it; a text that does not read keeps
// the stored value, says so, and the rest is saved.
TEST_F(AiSettingsViewTest, SaveWritesTheTimeoutOrSaysWhyNot) {
  const std::pair<const char*, uint64_t> good[] = {
      {"+30", 30}, {" 45 ", 45}, {"0", 10}, {"1000", 600}};
  for (const auto& [text, want] : good) {
    core::AiSettings s;
    open(s);
    view_->timeout_input()->setText(text);
    view_->save_ai_settings_action();
    EXPECT_EQ(stored()["timeout_secs"], want) << text;
    EXPECT_EQ(ai::current_ai_settings().timeout_secs, want);
    view_ = nullptr;  // it deletes itself
    // Runs the event loop briefly, so a deletion waiting there is done before the next round opens
    // a new view.
    QTest::qWait(1);
  }
  // With a refused time-out the dialog stays open to show its message, so this loop deletes the
  // view itself.
  for (const char* text : {"-5", "30s"}) {
    core::AiSettings s;
    // 90 is neither bound, so finding it in the file shows that the stored value was kept and "-5"
    // was not turned into 10.
    s.timeout_secs = 90;
    open(s);
    view_->timeout_input()->setText(text);
    // A second edit beside the bad time-out shows that the other fields are still saved, and
    // without the spaces around them.
    view_->model_input()->setText(" other-model ");
    view_->save_ai_settings_action();
    EXPECT_EQ(stored()["timeout_secs"], 90u) << text;
    EXPECT_EQ(stored()["providers"]["anthropic"]["model"], "other-model");
    ASSERT_TRUE(view_->status());
    EXPECT_FALSE(view_->status()->ok);
    EXPECT_EQ(view_->status()->message, ai::kTimeoutNotSaved);
    EXPECT_EQ(view_->timeout_input()->text(), text);  // never rewritten
    delete view_;
    view_ = nullptr;
  }
}

// Save Key stores the trimmed key and empties the input; spaces only do
// nothing; Remove takes it away. The texts name the credential store.
TEST_F(AiSettingsViewTest, KeysGoToTheCredentialStoreOnly) {
  core::AiSettings s;
  s.provider = core::AiProvider::OpenAi;
  open(s);
  EXPECT_EQ(view_->key_input()->placeholderText(), "Paste your API key");
  EXPECT_EQ(view_->key_input()->echoMode(), QLineEdit::Password);
  view_->key_input()->setText("   ");
  view_->save_api_key_input();
  // No status at all, not even an error, is how a key of spaces counts as ignored.
  EXPECT_FALSE(view_->status());
  view_->key_input()->setText("  k1  ");
  view_->save_api_key_input();
  EXPECT_EQ(core::ai::ai_load_key(core::AiProvider::OpenAi).value_or(""), "k1");
  EXPECT_EQ(view_->key_input()->text(), "");
  EXPECT_EQ(view_->status()->message, "Key saved in the system credential store.");
  EXPECT_EQ(view_->key_input()->placeholderText(),
            "A key is saved in the system credential store. Paste a new one to replace it.");
  // The dialog is not shown in this test, so isVisible() would be false whatever the button's
  // state; isHidden() tells whether the button itself was hidden.
  EXPECT_FALSE(view_->findChild<QWidget*>("ai-delkey")->isHidden());
  view_->remove_api_key_action();
  EXPECT_FALSE(core::ai::ai_load_key(core::AiProvider::OpenAi));
  EXPECT_EQ(view_->status()->message, "Key removed from the system credential store.");
  // A pasted key followed by Save alone is not stored.
  view_->key_input()->setText("k2");
  view_->save_ai_settings_action();
  EXPECT_FALSE(core::ai::ai_load_key(core::AiProvider::OpenAi));
  // Searches the raw text and not one field, so the key would be found under any name in the file.
  EXPECT_EQ(quarn::test::read_file(data_.data_dir() / "ai.json").find("k2"), std::string::npos);
  view_ = nullptr;
  QTest::qWait(1);
}

// Fetch lists the endpoint's ids sorted; the test prompt reports the
// model, the reply and the time, and an HTTP error alone.
TEST_F(AiSettingsViewTest, FetchAndTestAgainstTheStandIn) {
  // Two replies are laid out: a model list with "b" before "a", then a stream with one event,
  // closed by the blank line, whose reply is " OK" and a line break. The disorder and the white
  // space are there to be sorted and trimmed.
  StandIn provider(json::array(
      {sse_reply("/models", {R"({"data":[{"id":"b"},{"id":"a"}]})"},
                 {{"content_type", "application/json"}}),
       sse_reply("/chat/completions",
                 {"data: " + json{{"choices", {{{"delta", {{"content", " OK\n"}}}}}}}.dump() +
                  "\n\n"})}));
  core::AiSettings s;
  s.provider = core::AiProvider::Custom;
  core::ai::set_provider_settings(s, core::AiProvider::Custom, "m1", provider.base("/v1"));
  open(s);
  view_->list_models_action();
  // The status and the busy flag are read before the event loop turns again, so both must be set
  // by the time the action returns.
  EXPECT_EQ(view_->status()->message, "Listing models\u2026");
  EXPECT_TRUE(view_->busy());
  // Waits by running the event loop, which lets the result reach the view, and gives up after 20
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->busy(); }, 20000));
  EXPECT_EQ(view_->models(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(view_->status()->message, "2 models available. Pick one from the list.");
  view_->test_provider_action();
  EXPECT_EQ(view_->status()->message, "Asking m1\u2026");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->busy(); }, 20000));
  const std::string said = view_->status()->message;
  EXPECT_TRUE(view_->status()->ok) << said;
  // The time taken differs from run to run, so only the text before it and the closing full stop
  // are compared.
  EXPECT_TRUE(said.starts_with("m1 replied \u201cOK\u201d in ")) << said;
  EXPECT_TRUE(said.ends_with(".")) << said;
}

TEST_F(AiSettingsViewTest, ATestAnsweredWithAnErrorShowsItsTextAlone) {
  StandIn provider(
      json::array({sse_reply("/chat/completions", {R"({"error":{"message":"bad key"}})"},
                             {{"status", 401}, {"content_type", "application/json"}})}));
  core::AiSettings s;
  s.provider = core::AiProvider::Custom;
  core::ai::set_provider_settings(s, core::AiProvider::Custom, "m1", provider.base("/v1"));
  open(s);
  view_->test_provider_action();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->busy(); }, 20000));
  ASSERT_TRUE(view_->status());
  EXPECT_FALSE(view_->status()->ok);
  const core::ai::ProviderConfig c =
      core::ai::provider_config(view_->settings(), core::AiProvider::Custom);
  // The expected text comes from the same helper, given the same status and body. The check is
  // that the view adds nothing around it, not how the message is worded.
  EXPECT_EQ(view_->status()->message,
            core::ai::http_error_message(c, 401, R"({"error":{"message":"bad key"}})"));
}

// Switching provider keeps what was typed for the one left.
TEST_F(AiSettingsViewTest, ProviderSwitchesKeepTypedFields) {
  core::AiSettings s;
  open(s);
  view_->model_input()->setText("mine");
  view_->on_provider_changed(core::AiProvider::Ollama);
  // The key row may be hidden itself or sit inside a hidden parent. isVisibleTo(view_) covers the
  // second case, and works though the dialog is not on screen.
  EXPECT_TRUE(view_->findChild<QWidget*>("ai-key")->isHidden() ||
              !view_->findChild<QWidget*>("ai-key")->isVisibleTo(view_));
  view_->on_provider_changed(core::AiProvider::Anthropic);
  EXPECT_EQ(view_->model_input()->text(), "mine");
  EXPECT_FALSE(view_->status());
}

}  // namespace
