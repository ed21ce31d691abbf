// saved: the saved-queries library of the data folder.
#include "core/saved.h"

#include <fstream>
#include <sstream>

#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

// Printed both for a missing subcommand and for one whose words don't fit, so a new branch in
// cmd_saved needs its form added here.
constexpr const char* kUsage =
    "usage: saved list|add NAME SQL [FOLDER]|folders|export [ID...]|import FILE|"
    "delete-folder PATH [--queries]";

}  // namespace

int cmd_saved(const Args& a) {
  if (a.empty()) return emit_error(kUsage);
  // Used as the store itself, whatever the call's name suggests: every branch below reads or
  // changes it through this pointer.
  auto store = core::saved_queries_path();
  const std::string& what = a[0];
  if (what == "list" && a.size() == 1) {
    for (const auto& q : core::saved_all_queries(*store)) out(core::json::to_line(q));
    return 0;
  }
  if (what == "add" && (a.size() == 3 || a.size() == 4)) {
    // Normalized once, so that the new record and the search for a free name below use the same
    // folder path.
    const std::string folder = core::normalize_folder_path(a.size() == 4 ? a[3] : "");
    core::SavedQuery q = core::new_saved_query_record(a[1], a[2], folder);
    {
      // The shared lock covers only the look through the stored queries for a free name. Its block
      // ends before saved_add_query is called on the same store.
      std::shared_lock lock(store->document_mutex);
      q.name = core::unique_saved_query_name(store->document.queries, q.name, folder, std::nullopt);
    }
    auto stored = core::saved_add_query(*store, std::move(q));
    if (!stored) return emit_error(stored.error());
    out(core::json::to_line(*stored));
    return 0;
  }
  if (what == "folders" && a.size() == 1) {
    out(core::json::to_line(core::saved_library_tree(*store)));
    return 0;
  }
  if (what == "export") {
    core::saved_reload_if_changed(*store);
    // No IDs leaves this unset rather than an empty list: "export" passes nothing, "export a b"
    // passes {a, b}.
    std::optional<std::vector<std::string>> ids;
    if (a.size() > 1) ids = std::vector<std::string>(a.begin() + 1, a.end());
    emit_document(core::saved_bundle_to_json(*store, ids));
    return 0;
  }
  if (what == "import" && a.size() == 2) {
    auto n = core::saved_import_bundle_file(*store, a[1]);
    if (!n) return emit_error(n.error());
    emit_count("imported", *n);
    return 0;
  }
  if (what == "delete-folder" && (a.size() == 2 || (a.size() == 3 && a[2] == "--queries"))) {
    // A third word can only be --queries here, as the condition above has checked it, so the word
    // count alone gives the flag.
    auto n = core::saved_delete_folder(*store, a[1], a.size() == 3);
    if (!n) return emit_error(n.error());
    emit_count("queries", *n);
    return 0;
  }
  // A known subcommand with the wrong number of words, such as "list x", ends up here too.
  return emit_error(kUsage);
}

}  // namespace quarn::probe
