/*
 * Maps the backup records to JSON and writes and reads the manifest that lists a backup's files.
 * The record_desc and enum_info overloads give the JSON layer the field names, enum words and
 * defaults. Writing a manifest goes through a description as well, but reading walks the text by
 * hand, so that one bad entry is reported as damage while the others are still returned. New run
 * records get their id and start time here, whether made fresh or read without them.
 */
#include "core/records/backup.h"

#include <map>

#include "core/records/connection.h"
#include "core/records/time_text.h"

namespace quarn::core {

const json::EnumInfo& enum_info(RunKind*) {
  static const json::EnumInfo info{"enum RunKind", {"backup", "restore"}};
  return info;
}

const json::EnumInfo& enum_info(RunStatus*) {
  static const json::EnumInfo info{"enum RunStatus",
                                   {"running", "succeeded", "failed", "cancelled", "interrupted"}};
  return info;
}

namespace {

// A stored record has its id and start: they are made only for one that
// lacks them, not for every record read and then overwritten.
json::Field<RunRecord> made_id() {
  auto f = json::field("id", &RunRecord::id);
  // The id is random, so a stored record without one gets a different id at each reading until it
  // is written back.
  f.absent = [](RunRecord& r) { r.id = new_uuid_v4(); };
  return f;
}
json::Field<RunRecord> made_started_at() {
  auto f = json::field("started_at", &RunRecord::started_at);
  f.absent = [](RunRecord& r) { r.started_at = local_now_rfc3339(); };
  return f;
}

}  // namespace

const json::RecordDesc<RunRecord>& record_desc(RunRecord*) {
  using R = RunRecord;
  using json::field;
  static const json::RecordDesc<R> desc{"struct RunRecord",
                                        {
                                            made_id(),
                                            field("kind", &R::kind),
                                            field("status", &R::status),
                                            field("title", &R::title),
                                            field("connection_id", &R::connection_id),
                                            field("connection_name", &R::connection_name),
                                            field("server", &R::server),
                                            field("path", &R::path),
                                            field("scope", &R::scope),
                                            field("target_schemas", &R::target_schemas),
                                            made_started_at(),
                                            field("finished_at", &R::finished_at),
                                            field("duration_ms", &R::duration_ms),
                                            field("bytes", &R::bytes),
                                            field("rows", &R::rows),
                                            field("message", &R::message),
                                            field("log_path", &R::log_path),
                                            field("backend", &R::backend),
                                            field("schedule_id", &R::schedule_id),
                                        },
                                        [] { return R{}; }};
  return desc;
}

const json::RecordDesc<HistoryFile>& record_desc(HistoryFile*) {
  static const json::RecordDesc<HistoryFile> desc{
      "struct HistoryFile", {json::field("runs", &HistoryFile::runs, /*has_default=*/false)}};
  return desc;
}

const json::RecordDesc<LastRun>& record_desc(LastRun*) {
  using L = LastRun;
  using json::field;
  // The third argument of field() is has_default: at, status and by are declared without a
  // default, while the other fields keep theirs.
  static const json::RecordDesc<L> desc{"struct LastRun",
                                        {
                                            field("at", &L::at, false),
                                            field("status", &L::status, false),
                                            field("message", &L::message),
                                            field("record_id", &L::record_id),
                                            field("path", &L::path),
                                            field("bytes", &L::bytes),
                                            field("by", &L::by, false),
                                        }};
  return desc;
}

const json::RecordDesc<ManifestEntry>& record_desc(ManifestEntry*) {
  static const json::RecordDesc<ManifestEntry> desc{
      "struct ManifestEntry",
      {json::field("size", &ManifestEntry::size, false),
       json::field("sha256", &ManifestEntry::sha256, false)}};
  return desc;
}

namespace {

// Used for writing only; read_manifest_entries() does not go through it, since reading the map as
// a whole would not give a separate result for each entry.
struct Manifest {
  std::string algorithm = "sha256";
  std::map<std::string, ManifestEntry> files;
};

const json::RecordDesc<Manifest>& record_desc(Manifest*) {
  static const json::RecordDesc<Manifest> desc{
      "struct Manifest",
      {json::field("algorithm", &Manifest::algorithm), json::field("files", &Manifest::files)}};
  return desc;
}

}  // namespace

std::string manifest_to_json(const std::vector<std::pair<std::string, ManifestEntry>>& files) {
  Manifest m;
  // The map puts the names in sorted order, whatever the order of the input, and a name given
  // twice keeps its last entry.
  for (const auto& [name, entry] : files) m.files.insert_or_assign(name, entry);
  return json::to_document(m);
}

// Works in two passes. The first walks the whole text and notes only the byte range of each value
// under "files"; the second parses each range by itself. A syntax error in the first pass yields
// damage and no entries, whereas a well-formed value that is not a proper entry costs just that
// entry.
ManifestFiles read_manifest_entries(std::string_view bytes) {
  ManifestFiles out;
  struct Member {
    std::string name;
    size_t begin;
    size_t end;
  };
  std::vector<Member> members;
  bool has_files = false;
  try {
    json::Reader r(bytes, true);
    // Text that is JSON but no object is skipped over, so it ends up reported below as having no
    // "files" object.
    if (r.next() != json::Reader::Next::Object) {
      r.skip_value();
    } else {
      r.begin_object("a manifest");
      std::string key;
      while (r.next_key(key)) {
        if (key != "files") {
          // The "algorithm" word is passed over too: the entries come back whichever one it names.
          r.skip_value();
          continue;
        }
        // A repeated "files" counts with its later value, as in any JSON
        // object read as a whole.
        members.clear();
        // Cleared along with the members, so that a later "files" that is no object also cancels
        // an earlier good one.
        has_files = false;
        if (r.next() != json::Reader::Next::Object) {
          r.skip_value();
          continue;
        }
        has_files = true;
        r.begin_object("a map");
        std::string name;
        while (r.next_key(name)) {
          // The result is not needed; the call comes before offset() so that the range starts at
          // the value itself.
          r.next();
          size_t begin = r.offset();
          r.skip_value();
          members.push_back({name, begin, r.offset()});
        }
      }
    }
    // Comes before any entry is parsed, so a failure at the end of the text discards the members
    // already found.
    r.expect_end();
  } catch (const json::ReadError& e) {
    out.damage.push_back(e.error.text());
    return out;
  }
  if (!has_files) {
    out.damage.push_back("it has no \"files\" object");
    return out;
  }
  for (const auto& m : members) {
    // In {"files":{"a":5}} the value of "a" has begin 14 and end 15, so the slice parsed is "5",
    // which is no entry and goes to the damage under the name "a". Names that occur twice are not
    // merged here: each occurrence is parsed and reported in the order of the text.
    auto entry = json::from_text<ManifestEntry>(bytes.substr(m.begin, m.end - m.begin), true);
    if (entry) {
      out.entries.emplace_back(m.name, std::move(*entry));
    } else {
      out.damage.push_back("the entry for " + m.name + " does not read (" + entry.error().message +
                           ")");
    }
  }
  return out;
}

// Sets at once the two fields that made_id() and made_started_at() supply only when a record being
// read lacks them.
RunRecord new_run_record() {
  RunRecord r;
  r.id = new_uuid_v4();
  r.started_at = local_now_rfc3339();
  return r;
}

}  // namespace quarn::core
