// The ai command group: the assistant client's settings, keys, model lists,
// streamed replies, schema context and EXPLAIN check. A key is read from
// standard input, never from the command line, and never printed.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/ai/client.h"
#include "core/ai/context.h"
#include "core/ai/prompt.h"
#include "core/ai/sse.h"
#include "core/runtime.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

namespace ai = core::ai;
using nlohmann::ordered_json;

void print(const ordered_json& record) { emit_ddl(record); }

// Prints the error itself, so a caller that gets no value only has to return.
std::optional<core::AiProvider> provider_arg(const std::string& word) {
  auto p = ai::parse_provider_key(word);
  if (!p) emit_error("unknown provider " + word);
  return p;
}

// PROVIDER [--base URL] [--model M] [--timeout N]: the stored settings of
// the provider with the given overrides.
std::optional<ai::ProviderConfig> config_args(const Args& a, size_t& i) {
  // The index is shared with the caller: it moves past the provider and each option taken and
  // stops at the first word that is neither. For "PROVIDER --model M QUESTION" it goes from 0 to 1
  // to 3, where the caller finds the question.
  if (i >= a.size()) {
    emit_error("missing provider");
    return std::nullopt;
  }
  auto p = provider_arg(a[i++]);
  if (!p) return std::nullopt;
  // The overrides below change this local config; nothing here writes them back to the stored
  // settings.
  ai::ProviderConfig c = ai::provider_config(ai::load_ai_settings(), *p);
  while (i + 1 < a.size() && a[i].starts_with("--")) {
    const std::string& flag = a[i];
    const std::string& value = a[i + 1];
    if (flag == "--base") {
      c.base_url = value;
    } else if (flag == "--model") {
      c.model = value;
    } else if (flag == "--timeout") {
      auto n = parse_count(value);
      if (!n) {
        emit_error("bad --timeout " + value);
        return std::nullopt;
      }
      c.timeout_secs = *n;
    } else {
      // An unknown flag ends the options without an error and is left for the caller; ai_ask finds
      // its --cancel-after this way.
      break;
    }
    i += 2;
  }
  return c;
}

const char* status_word(ai::ReplyStatus::Kind k) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (k) {
    case ai::ReplyStatus::Kind::Running:
      return "running";
    case ai::ReplyStatus::Kind::Done:
      return "done";
    case ai::ReplyStatus::Kind::Failed:
      return "failed";
    case ai::ReplyStatus::Kind::Cancelled:
      return "cancelled";
  }
  return "";
}

int ai_settings(const Args&) {
  const core::AiSettings s = ai::load_ai_settings();
  const ai::ProviderConfig c = ai::provider_config(s, s.provider);
  ordered_json r;
  r["enabled"] = s.enabled;
  r["provider"] = core::ai_provider_key(s.provider);
  r["label"] = ai::provider_label(s.provider);
  r["model"] = c.model;
  r["base_url"] = ai::trimmed_base_url(c);
  r["timeout_secs"] = c.timeout_secs;
  auto ready = ai::ai_preflight(s);
  r["ready"] = ready ? ordered_json(*ready) : ordered_json(nullptr);
  print(r);
  return 0;
}

int ai_save_settings(const Args&) {
  // Writes back exactly what was loaded, with no field changed: a round trip through the settings'
  // reading and writing.
  if (auto st = ai::save_ai_settings(ai::load_ai_settings()); !st) return emit_error(st.error());
  print({{"saved", true}});
  return 0;
}

int ai_store_key(const Args& a) {
  if (a.size() != 1) return emit_error("usage: ai store-key PROVIDER (the key on standard input)");
  auto p = provider_arg(a[0]);
  if (!p) return 1;
  std::string key;
  char chunk[4096];
  // Reads until fread returns 0. append takes the count, so zero bytes and a trailing newline
  // reach ai_store_key as they were read.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) key.append(chunk, n);
  if (auto st = ai::ai_store_key(*p, key); !st) return emit_error(st.error());
  // The key is loaded again to show that it can be found after storing; only its presence goes
  // into the record.
  print({{"stored", core::ai_provider_key(*p)}, {"has_key", ai::ai_load_key(*p).has_value()}});
  return 0;
}

int ai_delete_key(const Args& a) {
  if (a.size() != 1) return emit_error("usage: ai delete-key PROVIDER");
  auto p = provider_arg(a[0]);
  if (!p) return 1;
  if (auto st = ai::ai_delete_key(*p); !st) return emit_error(st.error());
  print({{"deleted", core::ai_provider_key(*p)}});
  return 0;
}

int ai_models(const Args& a) {
  size_t i = 0;
  auto c = config_args(a, i);
  if (!c) return 1;
  auto models = ai::list_models(*c).get();
  if (!models) return emit_error(models.error());
  print({{"models", *models}});
  return 0;
}

int ai_ask(const Args& a) {
  size_t i = 0;
  auto c = config_args(a, i);
  if (!c) return 1;
  std::optional<double> cancel_after;
  // Looked for after config_args has stopped, so it must follow the other options: with --model
  // behind it, the count check below fails and the usage is printed.
  if (i + 1 < a.size() && a[i] == "--cancel-after") {
    cancel_after = std::stod(a[i + 1]);
    i += 2;
  }
  // Exactly one word must be left, so a question of several words has to be quoted in the shell.
  if (i + 1 != a.size()) return emit_error("usage: ai ask PROVIDER [options] QUESTION");
  auto reply = ai::spawn_ai_request(*c, "", {{a[i], ai::ChatRole::User}});
  const auto start = std::chrono::steady_clock::now();
  // Polls every 5 ms until the reply leaves Running, whether it finished, failed or was cancelled.
  while (ai::ai_reply_snapshot(*reply).kind == ai::ReplyStatus::Kind::Running) {
    if (cancel_after &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            *cancel_after) {
      // The limit is not cleared, so the request is repeated on each pass until the status
      // changes; cancelling does not leave the loop by itself.
      ai::cancel_ai_request(*reply);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop discards its snapshots, so the final one is taken again for the status and the
  // message.
  const auto status = ai::ai_reply_snapshot(*reply);
  ordered_json r;
  r["status"] = status_word(status.kind);
  if (status.kind == ai::ReplyStatus::Kind::Failed) r["message"] = status.message;
  r["model"] = reply->model();
  r["text"] = reply->text();
  // Counted from the reply's own start, not from the local clock above, which serves
  // --cancel-after only. The record is printed before the wait below, which therefore adds nothing
  // to this time.
  r["ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - reply->started)
          .count();
  print(r);
  core::db_runtime().wait_idle(std::chrono::milliseconds(2000));
  // A cancelled reply returns 0 like a finished one; only Failed gives 1.
  return status.kind == ai::ReplyStatus::Kind::Failed ? 1 : 0;
}

// URL DATABASE: a session of the URL's connection on that database.
core::session::SessionPtr session_args(const Args& a, size_t& i, std::string& database) {
  // Both words are checked before either is taken. On success the index has moved by two, so a
  // command's own words follow at a[i]; database is already set when a later step fails and null
  // is returned.
  if (i + 1 >= a.size()) {
    emit_error("missing URL and DATABASE");
    return nullptr;
  }
  auto parsed = probe_url(a[i++]);
  if (!parsed) return nullptr;
  database = a[i++];
  auto core = probe_core(parsed->config, parsed->password);
  if (!core) return nullptr;
  auto s = core::session::open_session(core, database);
  if (!s) {
    emit_db_error(s.error());
    return nullptr;
  }
  return *s;
}

int ai_schema(const Args& a) {
  size_t i = 0;
  std::string database;
  auto session = session_args(a, i, database);
  if (!session) return 1;
  // The question may be left out; the context is then built for an empty one.
  const std::string question = i < a.size() ? a[i] : "";
  auto schema = ai::load_ai_schema(*session, database);
  if (!schema) return emit_error(schema.error());
  auto ctx =
      ai::build_schema_context(*schema->schema, schema->row_estimates, question, ai::kSchemaBudget);
  ordered_json r;
  r["database"] = ctx.database;
  r["tables_full"] = ctx.tables_full;
  r["columns_full"] = ctx.columns_full;
  r["tables_by_name_only"] = ctx.tables_by_name_only;
  r["length"] = ctx.length;
  // Uses the same question as the context, so the names found in it can be compared with the text
  // that was built.
  r["mentioned"] = ai::mentioned_tables(*schema->schema, question);
  r["text"] = ctx.text;
  print(r);
  return 0;
}

int ai_explain(const Args& a) {
  size_t i = 0;
  std::string database;
  bool tree = false;
  Args rest(a);
  // --tree counts only as the last word. It is taken off a copy first, so that for "URL DATABASE
  // SQL --tree" three words remain, session_args leaves the index at 2, and the check 2 + 1 == 3
  // holds.
  if (!rest.empty() && rest.back() == "--tree") {
    tree = true;
    rest.pop_back();
  }
  auto session = session_args(rest, i, database);
  if (!session) return 1;
  if (i + 1 != rest.size()) return emit_error("usage: ai explain URL DATABASE SQL [--tree]");
  auto plan = ai::explain_check(*session, database, rest[i], tree);
  if (!plan) return emit_error(plan.error());
  print({{"plan", *plan}});
  return 0;
}

}  // namespace

int cmd_ai(const Args& a) {
  static const std::map<std::string, int (*)(const Args&)> sub{
      {"settings", ai_settings},   {"save-settings", ai_save_settings},
      {"store-key", ai_store_key}, {"delete-key", ai_delete_key},
      {"models", ai_models},       {"ask", ai_ask},
      {"schema", ai_schema},       {"explain", ai_explain},
  };
  // An unknown word is turned away here, so at() below can't throw.
  if (a.empty() || sub.find(a[0]) == sub.end()) {
    return emit_error(
        "usage: ai settings|save-settings|store-key|delete-key|models|ask|schema|explain ...");
  }
  // The command word is dropped: handlers count their arguments from 0.
  return sub.at(a[0])(Args(a.begin() + 1, a.end()));
}

}  // namespace quarn::probe
