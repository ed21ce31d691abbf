// The assistant panel on a real PostgreSQL database and the stand-in
// provider: what the first request sends, the EXPLAIN check and its repairs,
// late results of a stopped request, sample rows and Production, Stop, the
// frozen elapsed time, and the SQL put into the editor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "core/ai/client.h"
#include "core/platform/platform.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/ai/panel.h"
#include "src/ai/settings_cache.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/saved/save_dialog.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "tests/core/ai_test_support.h"

namespace {

namespace core = quarn::core;
namespace session = core::session;
namespace ai = quarn::ai;
using nlohmann::json;
using quarn::test::sse_reply;
using quarn::test::StandIn;

std::string delta(const std::string& text) {
  return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}
json answer(const std::string& text, json extra = json::object()) {
  return sse_reply("/chat/completions", {"data: " + delta(text) + "\n\n", "data: [DONE]\n\n"},
                   std::move(extra));
}

// A host that keeps what the panel asks of the window.
struct Host : quarn::view_api::ViewHost {
  std::vector<quarn::view_api::TabEvent> events;
  void post(quarn::view_api::TabEvent e) override { events.push_back(std::move(e)); }
};

// A database of its own with customers and orders, and the two functions
// the planner runs while it plans (immutable, constant arguments): they
// sleep, and the first then fails.
class Shop {
 public:
  Shop() {
    const char* url = std::getenv("QUARN_TEST_PG_URL");
    if (url == nullptr) return;
    static std::atomic<int> n{0};
    name_ = "shop_ai_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    base_ = url;
    EXPECT_EQ(quarn::test::run_sql(
                  base_, {"DROP DATABASE IF EXISTS " + name_, "CREATE DATABASE " + name_}),
              "");
    url_ = base_.substr(0, base_.rfind('/') + 1) + name_;
    EXPECT_EQ(
        quarn::test::run_sql(
            url_,
            {"CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL)",
             "CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers(id),"
             " status text)",
             "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Linus')",
             "INSERT INTO orders VALUES (1, 1, 'paid'), (2, 2, NULL), (3, 1, 'line\nfeed')",
             "CREATE FUNCTION slow_fail(s int) RETURNS int LANGUAGE plpgsql IMMUTABLE AS "
             "$$ BEGIN PERFORM pg_sleep(s); RAISE EXCEPTION 'slow failure'; END $$",
             "CREATE FUNCTION slow_ok(s int) RETURNS int LANGUAGE plpgsql IMMUTABLE AS "
             "$$ BEGIN PERFORM pg_sleep(s); RETURN s; END $$"}),
        "");
  }
  ~Shop() {
    session_.reset();
    if (core_) session::close_session(*core_);
    core_.reset();
    if (!name_.empty()) {
      (void)quarn::test::run_sql(base_, {"DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"});
    }
  }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

  session::SessionPtr open(core::Environment env = core::Environment::Local) {
    auto parsed = core::parse_connection_url(url_);
    EXPECT_TRUE(parsed);
    parsed->config.environment = env;
    auto connected = session::connect_and_read_server_info(parsed->config, parsed->password);
    EXPECT_TRUE(connected) << connected.error().text;
    core_ = *connected;
    auto s = session::open_session(core_, name_);
    EXPECT_TRUE(s) << s.error().text;
    session_ = *s;
    return session_;
  }

 private:
  std::string base_;
  std::string url_;
  std::string name_;
  session::SessionCorePtr core_;
  session::SessionPtr session_;
};

class AiPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!shop_.ok()) {
      if (std::getenv("QUARN_REQUIRE_SERVERS") != nullptr) FAIL() << "QUARN_TEST_PG_URL is not set";
      GTEST_SKIP() << "QUARN_TEST_PG_URL is not set";
    }
    if (!quarn::theme::ui_installed()) {
      quarn::kit::init_kit();
      quarn::theme::install_ui(quarn::theme::startup_ui(
          {}, nullptr, [] { return true; }, "JetBrains Mono"));
      quarn::theme::sync_component_theme();
    }
    core::platform::install_memory_credential_store();
    ai::reset_ai_settings_cache();
  }
  void TearDown() override {
    delete panel_;
    delete editor_;
    core::platform::uninstall_memory_credential_store();
    ai::reset_ai_settings_cache();
  }

  // The panel on the shop, its provider the stand-in (the custom endpoint).
  ai::AiPanel* make(StandIn& provider, core::Environment env = core::Environment::Local,
                    uint64_t timeout_secs = 90) {
    core::AiSettings s;
    s.enabled = true;
    s.timeout_secs = timeout_secs;
    s.provider = core::AiProvider::Custom;
    core::ai::set_provider_settings(s, core::AiProvider::Custom, "stand-in-model",
                                    provider.base("/v1"));
    ai::replace_ai_settings(s);
    session_ = shop_.open(env);
    editor_ = new quarn::kit::CodeEditor("query-editor");
    ai::AiTabLink link;
    link.tab = editor_;
    link.host = &host_;
    QPointer<quarn::kit::CodeEditor> ed = editor_;
    link.editor = [ed]() -> quarn::kit::CodeEditor* { return ed.data(); };
    const std::string db = shop_.name();
    link.database = [db] { return db; };
    session::SessionPtr sp = session_;
    link.session = [sp] { return sp; };
    panel_ = new ai::AiPanel(std::move(link));
    panel_->resize(1000, 500);
    panel_->show();
    return panel_;
  }
  bool wait_phase(ai::AiPhase phase, int ms = 30000) {
    return QTest::qWaitFor([&] { return panel_->phase() == phase; }, ms);
  }
  static std::string system_of(const json& request) {
    return json::parse(request["body"].get<std::string>())["messages"][0]["content"];
  }
  static json messages_of(const json& request) {
    return json::parse(request["body"].get<std::string>())["messages"];
  }

  Shop shop_;
  Host host_;
  session::SessionPtr session_;
  quarn::kit::CodeEditor* editor_ = nullptr;
  ai::AiPanel* panel_ = nullptr;
};

// The first request names the dialect and version and asks the question; a
// valid SELECT is planned by the server and accepted; the elapsed time of
// the Done row stops when the reply is finished.
TEST_F(AiPanelTest, AnAskIsSentAndItsSelectAccepted) {
  StandIn provider(json::array({answer("Here:\n```sql\nSELECT id FROM orders\n```\n")}));
  make(provider);
  panel_->prompt()->setText("top customers");
  QTest::keyClick(panel_->prompt(), Qt::Key_Return);
  EXPECT_EQ(panel_->phase(), ai::AiPhase::ReadingSchema);
  EXPECT_EQ(panel_->status_text(), "Reading schema\u2026");
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished)) << panel_->error_text().value_or("");
  ASSERT_TRUE(panel_->check());
  EXPECT_TRUE(panel_->check()->accepted);
  auto reqs = provider.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string system = system_of(reqs[0]);
  EXPECT_EQ(system.rfind("You are a senior PostgreSQL engineer inside Quarn, a database client. "
                         "Target server: PostgreSQL 15",
                         0),
            0u)
      << system;
  const json msgs = messages_of(reqs[0]);
  EXPECT_EQ(msgs.back()["content"], "Write a query for: top customers");
  EXPECT_EQ(panel_->reply_sql().value_or(""), "SELECT id FROM orders");
  EXPECT_TRUE(panel_->notice().value_or("").starts_with("Sends to 127.0.0.1:"));
  EXPECT_EQ(panel_->prompt()->text(), "top customers");  // the prompt keeps its text
  const QString first = panel_->done_text();
  EXPECT_TRUE(first.startsWith("stand-in-model \u00b7 ")) << first.toStdString();
  QTest::qWait(1200);
  EXPECT_EQ(panel_->done_text(), first);
}

// Every draft rejected: two repairs, each sending the server's message
// back, then the third rejection stays.
TEST_F(AiPanelTest, ARejectedDraftIsRepairedTwiceThenKept) {
  StandIn provider(json::array({answer("```sql\nSELECT nope FROM orders\n```")}));
  make(provider);
  panel_->ask(core::ai::AiRequest::ask("orders"));
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished, 60000)) << panel_->error_text().value_or("");
  auto reqs = provider.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const json second = messages_of(reqs[1]);
  const std::string last = second.back()["content"];
  EXPECT_TRUE(last.starts_with("The server rejected that query:\n")) << last;
  EXPECT_NE(last.find("nope"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("\nReturn a corrected query in one ```sql block.")) << last;
  EXPECT_EQ(panel_->messages().size(), 5u);
  ASSERT_TRUE(panel_->check());
  EXPECT_FALSE(panel_->check()->accepted);
  EXPECT_EQ(panel_->attempt(), 3u);
  auto* text = panel_->findChild<QLabel*>("ai-rejected-text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith("Still rejected after 3 tries: "))
      << text->text().toStdString();
}

// A check still running when the request is stopped and asked again ends
// later with a rejection: it changes nothing, so no repair goes out.
TEST_F(AiPanelTest, ALateRejectionOfAStoppedRequestChangesNothing) {
  StandIn provider(json::array({answer("```sql\nSELECT slow_fail(4)\n```", {{"uses", 1}}),
                                answer("```sql\nSELECT slow_ok(7)\n```")}));
  make(provider);
  panel_->ask(core::ai::AiRequest::ask("orders"));
  ASSERT_TRUE(wait_phase(ai::AiPhase::Checking));
  EXPECT_EQ(panel_->status_text(), "Checking with EXPLAIN (plans it, doesn't run it)\u2026");
  QTest::qWait(500);
  panel_->findChild<quarn::kit::Element*>("ai-stop")->click();
  EXPECT_EQ(panel_->phase(), ai::AiPhase::Idle);
  panel_->ask(core::ai::AiRequest::ask("orders"));
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished, 40000));
  ASSERT_TRUE(panel_->check());
  EXPECT_TRUE(panel_->check()->accepted) << panel_->check()->message;
  EXPECT_EQ(provider.requests().size(), 2u);
}

// Sample rows go with one request, not on Production.
TEST_F(AiPanelTest, SampleRowsGoOnceAndNeverOnProduction) {
  StandIn provider(json::array({answer("No SQL here.")}));
  make(provider);
  auto* box = panel_->findChild<quarn::saved::FormFieldRow*>("ai-samples");
  ASSERT_NE(box, nullptr);
  box->click();
  EXPECT_TRUE(panel_->include_samples());
  EXPECT_TRUE(box->is_checked());
  panel_->ask(core::ai::AiRequest::ask("list the orders"));
  EXPECT_FALSE(panel_->include_samples());
  EXPECT_FALSE(box->is_checked());
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished));
  auto reqs = provider.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string system = system_of(reqs[0]);
  EXPECT_NE(system.find("\nSample rows (a few per table, shared by the user for this request "
                        "only):\norders:\n  id=1, customer_id=1, status=paid\n  id=2, "
                        "customer_id=2, status=NULL\n  id=3, customer_id=1, status=line feed\n"),
            std::string::npos)
      << system;
  EXPECT_NE(panel_->notice().value_or("").find("Includes up to 3 sample rows"), std::string::npos);
}

TEST_F(AiPanelTest, ProductionSendsNoRows) {
  StandIn provider(json::array({answer("No SQL here.")}));
  make(provider, core::Environment::Production);
  auto* box = panel_->findChild<quarn::saved::FormFieldRow*>("ai-samples");
  box->click();
  EXPECT_FALSE(panel_->include_samples());
  EXPECT_TRUE(box->is_disabled());
  EXPECT_EQ(box->toolTip(), "Never available on Production connections.");
  panel_->ask(core::ai::AiRequest::ask("list the orders"));
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished));
  for (const json& r : provider.requests()) {
    EXPECT_EQ(r["body"].get<std::string>().find("Sample rows ("), std::string::npos);
  }
}

// Stop keeps what came, brings Ask back and shows no Done row; the
// provider sees the connection close.
TEST_F(AiPanelTest, StopKeepsThePartialReply) {
  StandIn provider(
      json::array({sse_reply("/chat/completions", {"data: " + delta("Part one. ") + "\n\n"},
                             {{"repeat", 200}, {"delay_ms", 100}})}));
  make(provider);
  panel_->ask(core::ai::AiRequest::ask("orders"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel_->reply().size() > 20; }, 20000));
  EXPECT_EQ(panel_->status_text(), "Writing\u2026");
  panel_->findChild<quarn::kit::Element*>("ai-stop")->click();
  const std::string kept = panel_->reply();
  EXPECT_EQ(panel_->phase(), ai::AiPhase::Idle);
  EXPECT_TRUE(provider.wait_closed(std::chrono::seconds(1)));
  QTest::qWait(300);
  EXPECT_EQ(panel_->reply(), kept);
  EXPECT_FALSE(panel_->findChild<quarn::kit::Element*>("ai-ask")->isHidden());
  EXPECT_TRUE(panel_->findChild<QWidget*>("ai-done")->isHidden());
  EXPECT_TRUE(panel_->status_text().isEmpty());
}

// A provider that stalls or never answers ends the request with the
// client's sentence in the error box: no Stop, no status line, the text
// that came kept.
TEST_F(AiPanelTest, TimeOutsReachThePanel) {
  struct Row {
    const char* name;
    json reply;
    std::string kept;
    std::string message;  // HOST stands for the provider's host
  } rows[] = {
      {"stalled after two pieces",
       sse_reply("/chat/completions",
                 {"data: " + delta("one ") + "\n\n", "data: " + delta("two") + "\n\n"},
                 {{"stall", true}}),
       "one two", "The model stopped responding (no data for 10s)."},
      {"never answers", json{{"hang", true}}, "",
       "No response from HOST after 10s. Check the base URL, or raise the timeout in AI "
       "settings."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StandIn provider(json::array({r.reply}));
    make(provider, core::Environment::Local, 10);
    panel_->ask(core::ai::AiRequest::ask("orders"));
    ASSERT_TRUE(wait_phase(ai::AiPhase::Streaming));
    const auto t0 = std::chrono::steady_clock::now();
    // Ten seconds of silence, and a loaded machine's slack.
    ASSERT_TRUE(wait_phase(ai::AiPhase::Finished, 40000)) << panel_->status_text().toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    std::string message = r.message;
    if (auto at = message.find("HOST"); at != std::string::npos) {
      message.replace(at, 4, provider.host());
    }
    EXPECT_EQ(panel_->error_text().value_or(""), message);
    EXPECT_EQ(panel_->reply(), r.kept);
    auto* box = panel_->findChild<QWidget*>("ai-error");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(panel_->findChild<QLabel*>("ai-error-text")->text().toStdString(), message);
    EXPECT_TRUE(panel_->status_text().isEmpty());
    EXPECT_TRUE(panel_->findChild<quarn::kit::Element*>("ai-stop")->isHidden());
    EXPECT_FALSE(panel_->findChild<quarn::kit::Element*>("ai-ask")->isHidden());
    EXPECT_TRUE(provider.wait_closed());
    delete panel_;
    panel_ = nullptr;
    delete editor_;
    editor_ = nullptr;
  }
}

// A provider's error page: the status sentence and the page's first 300
// characters, its explanation and its server's signature both.
TEST_F(AiPanelTest, AnHtmlErrorPageIsShownAsASentence) {
  const std::string explains =
      "<!DOCTYPE html><html><head><title>Down</title><style>body{color:red}</style>"
      "<script>var x = '<p>';</script></head><body><h1>Maintenance</h1>\n<p>Back at "
      "10:00&nbsp;UTC &amp; sorry.</p><!-- <p>hidden</p> --><hr><p>We are moving the "
      "database to a larger machine; the assistant answers again once it is done.</p>"
      "<hr><address>Apache/2.4.62 (Debian) Server at api.example.com Port 443</address>"
      "</body></html>\n";
  struct Row {
    const char* name;
    int status;
    std::string page;
    std::string message;
  } rows[] = {
      {"a proxy's bare page", 502,
       "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n"
       "<center><h1>502 Bad Gateway</h1></center>\n<hr><center>nginx</center>\n</body>\n"
       "</html>\n",
       "OpenAI-compatible endpoint had a server error. Try again shortly. (HTTP 502: <html>\n"
       "<head><title>502 Bad Gateway</title></head>\n<body>\n<center><h1>502 Bad "
       "Gateway</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>)"},
      {"a page that explains after a rule", 503, explains,
       "OpenAI-compatible endpoint had a server error. Try again shortly. (HTTP 503: " +
           explains.substr(0, 300) + ")"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StandIn provider(json::array(
        {sse_reply("/chat/completions", {r.page},
                   {{"status", r.status}, {"content_type", "text/html; charset=utf-8"}})}));
    make(provider);
    panel_->ask(core::ai::AiRequest::ask("orders"));
    ASSERT_TRUE(wait_phase(ai::AiPhase::Finished));
    EXPECT_EQ(panel_->error_text().value_or(""), r.message);
    EXPECT_EQ(panel_->findChild<QLabel*>("ai-error-text")->text().toStdString(), r.message);
    delete panel_;
    panel_ = nullptr;
    delete editor_;
    editor_ = nullptr;
  }
}

// The three SQL actions on the editor.
TEST_F(AiPanelTest, TheSqlGoesIntoTheEditor) {
  StandIn provider(json::array({answer("No SQL here.")}));
  make(provider);
  auto reply = [&](const std::string& text) { panel_->apply_reply_text(text); };
  reply("x");
  editor_->setText("select 1;\nselect 2;\n");
  EXPECT_EQ(panel_->replace_label(), "Replace Statement");
  editor_->SendScintilla(QsciScintillaBase::SCI_SETSEL, 10, 18);
  EXPECT_EQ(panel_->replace_label(), "Replace Selection");
  panel_->replace_with_reply("  SELECT 3 \n");
  EXPECT_EQ(editor_->text(), "select 1;\nSELECT 3;\n");
  EXPECT_EQ(editor_->selectedText(), "SELECT 3");
  // A reply that ends its statement leaves the editor's ";" single.
  for (const char* caret_at : {"limit", "end"}) {
    SCOPED_TRACE(caret_at);
    editor_->setText("select * from t limit 10;\nselect 2;\n");
    editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                           std::string_view(caret_at) == "end" ? 25 : 18);
    panel_->replace_with_reply("SELECT * FROM t LIMIT 10 ; ;\n");
    EXPECT_EQ(editor_->text(), "SELECT * FROM t LIMIT 10;\nselect 2;\n");
  }
  // Mid-line: a line feed before, one after.
  editor_->setText("select 1; -- x");
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 9);
  panel_->insert_reply("SELECT 3  ");
  EXPECT_EQ(editor_->text(), "select 1;\nSELECT 3\n -- x");
  // At the start: no line feed before.
  editor_->setText("");
  EXPECT_EQ(panel_->replace_label(), "Use in Editor");
  panel_->insert_reply("SELECT 3");
  EXPECT_EQ(editor_->text(), "SELECT 3\n");
  // The caret in no statement: the whole text.
  editor_->setText("select 1;   ");
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 12);
  panel_->replace_with_reply("SELECT 4");
  EXPECT_EQ(editor_->text(), "SELECT 4");
  panel_->copy_reply("SELECT 5");
  EXPECT_EQ(QApplication::clipboard()->text(), "SELECT 5");
  ASSERT_FALSE(host_.events.empty());
  EXPECT_EQ(host_.events.back().text, "SQL copied");
}

// A reply is drawn as it grows: finished rows stay, only the tail changes.
TEST_F(AiPanelTest, TheReplyAreaIsAppendedTo) {
  StandIn provider(json::array({answer("x")}));
  make(provider);
  panel_->apply_reply_text("# Title\n- one\n");
  EXPECT_EQ(panel_->reply_block_count(), 2u);
  auto* first = panel_->findChild<QWidget*>("ai-reply")->findChildren<QLabel*>().value(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "Title");
  panel_->apply_reply_text("# Title\n- one\n```sql\nSELECT 1");
  EXPECT_EQ(panel_->reply_block_count(), 3u);
  EXPECT_EQ(panel_->findChild<QWidget*>("ai-reply")->findChildren<QLabel*>().value(0), first);
  panel_->apply_reply_text("# Title\n- one\n```sql\nSELECT 1\n```\n**Done**");
  EXPECT_EQ(panel_->reply_block_count(), 4u);
  EXPECT_EQ(panel_->findChild<QWidget*>("ai-reply")->findChildren<QLabel*>().value(0), first);
  // A text that does not extend the shown one is drawn afresh.
  panel_->apply_reply_text("other");
  EXPECT_EQ(panel_->reply_block_count(), 1u);
  // Blank lines and empty fences draw nothing.
  panel_->apply_reply_text("\n\n```\n  \n```\n");
  EXPECT_EQ(panel_->reply_block_count(), 0u);
}

// A block past its size shows its start and says how much it leaves out
// (a growing one updates the note of the widget it has), a reply past the
// area's size says how much of it is not shown, and Copy SQL still takes
// the whole SQL.
TEST_F(AiPanelTest, ALongReplyIsCutWithNotesAndCopiedWhole) {
  StandIn provider(json::array({answer("x")}));
  make(provider);
  auto note_texts = [&] {
    std::vector<std::string> out;
    for (QLabel* l : panel_->findChildren<QLabel*>("ai-cut")) {
      if (!l->isHidden()) out.push_back(l->text().toStdString());
    }
    return out;
  };
  using V = std::vector<std::string>;
  // A line that grows past a block's size, and on.
  std::string line(20 * 1024, 'a');
  panel_->apply_reply_text(line);
  EXPECT_EQ(note_texts(), (V{"Showing the first 16.0 KB of 20.0 KB"}));
  auto* text = panel_->findChild<QWidget*>("ai-reply")->findChildren<QLabel*>().value(0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text().size(), 16 * 1024);
  line.append(20 * 1024, 'b');
  panel_->apply_reply_text(line);
  EXPECT_EQ(note_texts(), (V{"Showing the first 16.0 KB of 40.0 KB"}));
  EXPECT_EQ(panel_->findChild<QWidget*>("ai-reply")->findChildren<QLabel*>().value(0), text);
  EXPECT_EQ(panel_->reply_block_count(), 1u);
  // Ended, it stays cut; a short line after it is whole.
  panel_->apply_reply_text(line + "\nshort\n");
  EXPECT_EQ(note_texts(), (V{"Showing the first 16.0 KB of 40.0 KB"}));
  EXPECT_EQ(panel_->reply_block_count(), 2u);

  // Far more lines than the area shows: laid out a few at a time, then the
  // rest is told in one line.
  std::string many;
  for (int i = 0; many.size() < 600 * 1024; ++i) {
    many += "Line " + std::to_string(i) + " of a long answer about the orders and customers.\n";
  }
  panel_->apply_reply_text(many);
  auto* cut = panel_->findChild<QLabel*>("ai-reply-cut");
  EXPECT_LT(panel_->reply_block_count(), 100u);  // the first pass
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* c = panel_->findChild<QLabel*>("ai-reply-cut");
        return c != nullptr && !c->isHidden();
      },
      120000));
  cut = panel_->findChild<QLabel*>("ai-reply-cut");
  EXPECT_EQ(panel_->reply_block_count(), 2000u);
  EXPECT_TRUE(cut->text().startsWith("The rest of the reply (")) << cut->text().toStdString();
  EXPECT_TRUE(cut->text().endsWith(" KB) is not shown.")) << cut->text().toStdString();

  // A SQL block of 100 KB, streamed and checked: its block is cut, Copy SQL
  // takes all of it.
  const std::string sql = "SELECT '" + std::string(100 * 1024, 'x') + "' AS long_text";
  auto reply = std::make_shared<core::ai::AiReply>("stand-in-model");
  panel_->watch_reply(reply);
  core::ai::ai_reply_append(*reply, "Here:\n```sql\n" + sql + "\n```\n");
  core::ai::ai_reply_end(*reply, {core::ai::ReplyStatus::Kind::Done, {}});
  reply->version.fetch_add(1);
  ASSERT_TRUE(wait_phase(ai::AiPhase::Finished)) << panel_->error_text().value_or("");
  ASSERT_TRUE(panel_->check());
  EXPECT_TRUE(panel_->check()->accepted) << panel_->check()->message;
  const V notes = note_texts();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("Showing the first 16.0 KB of 100 KB")) << notes[0];
  panel_->findChild<quarn::kit::Element*>("ai-copy")->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), sql);
}

// A table whose sample rows do not come in time adds nothing, and its
// query does not stay on the server: it is stopped there.
TEST_F(AiPanelTest, ALateSampleRowQueryIsStoppedOnTheServer) {
  session::SessionPtr reader = shop_.open();
  auto locker = session::open_session(reader->core, shop_.name());
  ASSERT_TRUE(locker) << locker.error().text;
  core::RunOptions o;
  o.confirmed = true;
  auto run_on = [&](const session::SessionPtr& on, const std::vector<std::string>& sql) {
    auto r = session::spawn_session_run(on, sql, o);
    EXPECT_TRUE(QTest::qWaitFor([&] { return r->is_done(); }, 20000));
    return core::outcomes_snapshot(*r);
  };
  auto run = [&](const std::vector<std::string>& sql) { return run_on(*locker, sql); };
  auto schema = core::ai::load_ai_schema(*reader, shop_.name());
  ASSERT_TRUE(schema) << schema.error();
  run({"BEGIN", "LOCK TABLE orders IN ACCESS EXCLUSIVE MODE"});
  const auto t0 = std::chrono::steady_clock::now();
  const std::string rows = ai::sample_rows_text(*reader, shop_.name(), *schema->schema,
                                                "orders and customers", std::chrono::seconds(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  EXPECT_EQ(rows.find("orders:"), std::string::npos) << rows;
  EXPECT_NE(rows.find("customers:\n  id=1, name=Ada\n"), std::string::npos) << rows;
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = "
      "'active' AND pid <> pg_backend_pid() AND query LIKE '%orders%LIMIT%'";
  // The cancel reaches the server on its own connection; a loaded machine
  // can take seconds to get there. Asked outside the locker's transaction,
  // which would see the server's activity as it was at its first look.
  bool gone = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    auto outs = run_on(reader, {waiting});
    gone = !outs.empty() &&
           core::outcome_cell_text(*outs.back(), 0, 0) == std::optional<std::string>("0");
    if (!gone) QTest::qWait(100);
  }
  EXPECT_TRUE(gone) << "the sample-row query still waits on the server";
  run({"ROLLBACK"});
}

}  // namespace
