/*
 * Checks how AI settings are read from JSON, written back and turned into the values a provider is
 * called with, and how table names are ordered for the schema context. Stored settings and
 * effective ones are kept apart: the document holds what was entered, and provider_config trims,
 * bounds and fills in defaults each time it is asked. The file tests run the same path through
 * ai.json in a temporary data folder. The ordering tests at the end need neither settings nor
 * files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ai/client.h"
#include "core/ai/context.h"
#include "core/records/ai_settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
namespace ai = quarn::core::ai;
using core::AiProvider;
using core::AiSettings;
using core::compare_context_tables;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

TEST(AiRecords, ReadRules) {
  // Each document is paired with a check of what it must change; fields it leaves out keep their
  // defaults.
  struct Good {
    const char* doc;
    std::function<bool(const AiSettings&)> check;
  } good[] = {
      {"{}", [](const AiSettings& s) { return s == AiSettings{}; }},
      {R"({"enabled": false})",
       [](const AiSettings& s) {
         // Comparing with a whole default value, changed in one field, also proves that nothing
         // else moved.
         AiSettings e;
         e.enabled = false;
         return s == e;
       }},
      {R"({"provider": {"lmstudio": null}})",
       [](const AiSettings& s) { return s.provider == AiProvider::LmStudio; }},
      {R"({"timeout_secs": 5})", [](const AiSettings& s) { return s.timeout_secs == 5; }},
      {R"({"providers": {"openai": {"model": "m"}}})",
       [](const AiSettings& s) {
         return s.providers.at("openai") == core::ProviderSettings{"m", ""};
       }},
      {R"({"providers": {"x": {"model": "a"}, "x": {"base_url": "b"}}})",
       [](const AiSettings& s) {
         // A repeated key in the providers map is allowed and the last entry replaces the first
         // whole. Nothing is merged, so model "a" is gone and the model is empty.
         return s.providers.at("x") == core::ProviderSettings{"", "b"};
       }},
      {R"({"providers": {"anthropic": ["m", "u"]}, "theme": "dark"})",
       [](const AiSettings& s) {
         // An object may also be given as a list of its fields in order, here model and then
         // base_url. The unknown key "theme" is passed over.
         return s.providers.at("anthropic") == core::ProviderSettings{"m", "u"};
       }},
      {R"([false, "groq"])",
       [](const AiSettings& s) { return !s.enabled && s.provider == AiProvider::Groq; }},
  };
  for (const auto& g : good) {
    auto r = json::from_text<AiSettings>(g.doc);
    ASSERT_TRUE(r) << g.doc << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.doc;
  }
  // Provider names must match exactly, case included. A repeated field is an error, unlike a
  // repeated map key, and so are a null string, a fifth element in a list for four fields, and
  // text after the document.
  const char* bad[] = {
      R"({"provider": "OpenAI"})",
      R"({"provider": "claude"})",
      R"({"timeout_secs": 90.5})",
      R"({"timeout_secs": -1})",
      R"({"enabled": true, "enabled": true})",
      R"({"providers": []})",
      R"({"providers": {"openai": {"model": null}}})",
      R"({"providers": {"openai": {"model": "a", "model": "b"}}})",
      R"([true, "anthropic", {}, 90, 1])",
      R"({}])",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<AiSettings>(b)) << b;
}

TEST(AiRecords, WrittenForm) {
  AiSettings s;
  s.provider = AiProvider::OpenAi;
  // The setter trims its values before storing them, so the document below holds "gpt-x" without
  // blanks.
  ai::set_provider_settings(s, AiProvider::OpenAi, "  gpt-x  ", "");
  ai::set_provider_settings(s, AiProvider::Anthropic, "c", " https://proxy.local/ ");
  s.timeout_secs = 1000;
  // Providers come out sorted by key, though openai was set first, and an empty base_url is still
  // written. The timeout of 1000 is written as stored, with no bound applied.
  EXPECT_EQ(json::to_document(s),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"provider\": \"openai\",\n"
            "  \"providers\": {\n"
            "    \"anthropic\": {\n"
            "      \"model\": \"c\",\n"
            "      \"base_url\": \"https://proxy.local/\"\n"
            "    },\n"
            "    \"openai\": {\n"
            "      \"model\": \"gpt-x\",\n"
            "      \"base_url\": \"\"\n"
            "    }\n"
            "  },\n"
            "  \"timeout_secs\": 1000\n"
            "}");
  EXPECT_EQ(json::to_document(AiSettings{}),
            "{\n  \"enabled\": true,\n  \"provider\": \"anthropic\",\n  \"providers\": {},\n"
            "  \"timeout_secs\": 90\n}");
}

TEST(AiSettingsUse, EffectiveConfigurationOfAProvider) {
  AiSettings s;
  // With no entry stored for the provider, the model and limits come from the built-in defaults.
  auto def = ai::provider_config(s, AiProvider::Anthropic);
  EXPECT_EQ(def.model, "claude-sonnet-5-5");
  EXPECT_EQ(def.timeout_secs, 90u);
  EXPECT_EQ(def.max_tokens, 16000u);
  EXPECT_EQ(ai::provider_config(s, AiProvider::Ollama).base_url, "http://127.0.0.1:11434/v1");

  // The timeout used is the stored one held between 10 and 600 seconds: 5 becomes 10, 90 stays,
  // 1000 becomes 600.
  struct Timeout {
    uint64_t stored;
    uint64_t used;
  } timeouts[] = {{0, 10}, {5, 10}, {90, 90}, {600, 600}, {1000, 600}, {5000, 600}};
  for (const auto& t : timeouts) {
    s.timeout_secs = t.stored;
    EXPECT_EQ(ai::provider_config(s, AiProvider::Groq).timeout_secs, t.used) << t.stored;
  }

  // These entries go straight into the map, past the trimming setter, as values from a file would.
  // So provider_config must trim too: a model of blanks counts as empty and gives the default,
  // while the URL only loses its blanks.
  s.providers["openai"] = {"   ", "  http://localhost:9/v1  "};
  s.providers["mistral"] = {"  big  ", ""};
  s.providers["nonsense"] = {"ignored", "ignored"};
  auto openai = ai::provider_config(s, AiProvider::OpenAi);
  EXPECT_EQ(openai.model, "gpt-4.1-mini");
  EXPECT_EQ(openai.base_url, "http://localhost:9/v1");
  EXPECT_EQ(ai::provider_config(s, AiProvider::Mistral).model, "big");

  // Empty values take back the earlier choice, so "big" gives way to the default model.
  ai::set_provider_settings(s, AiProvider::Mistral, "", "");
  EXPECT_EQ(ai::provider_config(s, AiProvider::Mistral).model, "mistral-small-latest");
}

// Each test gets a new fixture and so its own data folder, which exists but holds no ai.json until
// the test writes one.
class AiFile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data.data_dir()); }
  fs::path file() const { return data.data_dir() / "ai.json"; }
  TempDataDir data;
};

TEST_F(AiFile, StoredTimeoutIsKeptAndBoundedWhenUsed) {
  write_file(file(), R"({"timeout_secs":1000})");
  AiSettings s = ai::load_ai_settings();
  EXPECT_EQ(s.timeout_secs, 1000u);
  EXPECT_EQ(ai::provider_config(s, s.provider).timeout_secs, 600u);
  // Asking for the configuration left s unchanged, so the save writes 1000 again and not the
  // bounded 600.
  ASSERT_TRUE(ai::save_ai_settings(s));
  EXPECT_EQ(ai::load_ai_settings().timeout_secs, 1000u);
}

TEST_F(AiFile, MissingOrUnreadableDocumentGivesTheDefaults) {
  // SetUp made only the folder, so this load finds no file.
  EXPECT_EQ(ai::load_ai_settings(), AiSettings{});
  // Every document sets enabled to false, while the default is true. A load that kept the readable
  // part before the error would therefore differ from the defaults. The third holds a byte that is
  // not valid UTF-8.
  const char* docs[] = {
      R"({"enabled": false, "provider": "OpenAI"})",
      R"({"enabled": false, "enabled": false})",
      "{\"enabled\": false, \"providers\": {\"x\": {\"model\": \"\xFF\"}}}",
      R"({"enabled": false} trailing)",
  };
  for (const char* d : docs) {
    write_file(file(), d);
    EXPECT_EQ(ai::load_ai_settings(), AiSettings{}) << d;
  }
}

TEST_F(AiFile, UnknownProviderEntrySurvivesALoadAndASave) {
  write_file(file(), R"({"providers": {"zz": {"model": "m"}}, "other": 1})");
  AiSettings s = ai::load_ai_settings();
  ASSERT_TRUE(ai::save_ai_settings(s));
  std::string text = read_file(file());
  // An entry for an unknown provider is kept and written in full form, with the missing base_url
  // as an empty string. Unknown keys at the top level, such as "other", are lost on saving.
  EXPECT_NE(text.find("\"zz\": {\n      \"model\": \"m\",\n      \"base_url\": \"\"\n    }"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("other"), std::string::npos);
}

TEST_F(AiFile, FailedSaveReadsCouldntSave) {
  // The folder is given a child because a rename can replace an empty folder on some systems, but
  // not one with contents.
  fs::create_directories(file() / "x");  // the target is a folder
  auto st = ai::save_ai_settings(AiSettings{});
  ASSERT_FALSE(st);
  // Only the start of the message is compared, since the reason after the colon comes from the
  // failure itself.
  EXPECT_EQ(st.error().rfind("Couldn't save " + file().string() + ": ", 0), 0u) << st.error();
}

// ---------------------------------------------------------------------------
// The schema context

using Strings = std::vector<std::string>;

TEST(CompareContextTables, MentionedFirstThenByName) {
  const Strings words = {"count", "orders", "per", "customer"};
  Strings tables = {"items", "orders", "Customers"};
  // "customer" begins "Customers" with case ignored, and "orders" matches whole, so both go ahead
  // of "items". Between those two the name decides.
  std::stable_sort(tables.begin(), tables.end(), [&](const std::string& a, const std::string& b) {
    return compare_context_tables(words, a, b);
  });
  EXPECT_EQ(tables, (Strings{"Customers", "orders", "items"}));
  // A prefix of four bytes or more mentions; a shorter one does not.
  EXPECT_TRUE(compare_context_tables(Strings{"cust"}, "customers_archive", "alpha"));
  // Against "alpha" the name alone would put the customers table second, so only a mention can
  // bring it first. Three bytes are too few for that.
  EXPECT_FALSE(compare_context_tables(Strings{"cus"}, "customers", "alpha"));
  // The word must begin the table's name; a table name that begins a longer word is no mention.
  EXPECT_FALSE(compare_context_tables(Strings{"customers_x"}, "customers", "alpha"));
  // Equal keys: neither comes first.
  EXPECT_FALSE(compare_context_tables(words, "Items", "items"));
  // Both directions must be false for names differing only in case: a sort needs a strict order,
  // and the stable sort then keeps such names as they came.
  EXPECT_FALSE(compare_context_tables(words, "items", "Items"));
  // A name that begins a longer one comes first.
  EXPECT_TRUE(compare_context_tables({}, "item", "items"));
}

}  // namespace
