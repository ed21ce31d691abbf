/*
 * Reads, writes and orders the library of saved queries. The stored file and the bundle share one
 * templated description, whose members go through the list and version helpers further down. A
 * query read without an id or times has them made by hooks on those fields, and a thread-local
 * pointer lets the two time hooks agree on one instant. That pointer is cleared by the factory
 * that begins each query, so it must not be set anywhere else.
 */
#include "core/records/saved_query.h"

#include "core/records/connection.h"
#include "core/records/time_text.h"
#include "core/text.h"

namespace quarn::core {

namespace {

std::string unicode_lower(std::string_view s) {
  // Most names are ASCII: skip the round trip through UTF-16 for them.
  bool ascii = true;
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // pass as ASCII. An empty string counts as ASCII and comes back empty.
  for (const char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return unicode_case_lower(s);
}

// Works for any document type with `version`, `queries` and `folders` members of matching types;
// each instantiation keeps its own static description in the functions below.
template <class Doc>
json::RecordDesc<Doc> library_desc(std::string_view name) {
  return json::RecordDesc<Doc>{
      name,
      {
          json::Field<Doc>{"version",
                           [](json::Reader& r, Doc& d) { d.version = json_read_version(r); },
                           [](json::Writer& w, const Doc& d) { w.unsigned_int(d.version); }},
          json::Field<Doc>{
              "queries",
              [](json::Reader& r, Doc& d) { d.queries = deserialize_saved_query_list(r); },
              [](json::Writer& w, const Doc& d) {
                json::Codec<std::vector<SavedQuery>>::write(w, d.queries);
              }},
          json::Field<Doc>{"folders",
                           [](json::Reader& r, Doc& d) { d.folders = deserialize_string_list(r); },
                           [](json::Writer& w, const Doc& d) {
                             json::Codec<std::vector<std::string>>::write(w, d.folders);
                           }},
      }};
}

}  // namespace

namespace {

// A stored query has its id and its times: they are made only for a query
// that lacks them, not for every query read and then overwritten. The query
// whose `created` was made on this thread, so that an absent `updated` takes
// the same instant, as a new query's does; reset as each query is begun.
thread_local const SavedQuery* created_made_for = nullptr;

json::Field<SavedQuery> made_id() {
  auto f = json::field("id", &SavedQuery::id);
  f.absent = [](SavedQuery& q) { q.id = new_uuid_v4(); };
  return f;
}
json::Field<SavedQuery> made_created() {
  auto f = json::field("created", &SavedQuery::created);
  f.absent = [](SavedQuery& q) {
    q.created = now_rfc3339();
    // Just the address is kept, for comparison; it is never followed, so it may outlive the query.
    created_made_for = &q;
  };
  return f;
}
json::Field<SavedQuery> made_updated() {
  auto f = json::field("updated", &SavedQuery::updated);
  // With both times absent, `updated` copies the `created` made a moment ago. With `created`
  // stored and `updated` absent, the pointer does not match and the current time is taken. This
  // relies on the hook for `created` having run first, hence its earlier place in the field list.
  f.absent = [](SavedQuery& q) { q.updated = created_made_for == &q ? q.created : now_rfc3339(); };
  return f;
}

}  // namespace

const json::RecordDesc<SavedQuery>& record_desc(SavedQuery*) {
  using Q = SavedQuery;
  using json::field;
  static const json::RecordDesc<Q> desc{"struct SavedQuery",
                                        {
                                            made_id(),
                                            field("name", &Q::name),
                                            field("sql", &Q::sql),
                                            field("folder", &Q::folder),
                                            field("connection_id", &Q::connection_id),
                                            field("connection_name", &Q::connection_name),
                                            field("database", &Q::database),
                                            field("description", &Q::description),
                                            field("tags", &Q::tags),
                                            made_created(),
                                            made_updated(),
                                            field("last_run", &Q::last_run),
                                            field("run_count", &Q::run_count),
                                            field("favorite", &Q::favorite),
                                        },
                                        [] {
                                          // Without this reset, a later query built at the same
                                          // address could match the old pointer and take its
                                          // stored `created` as its `updated` time.
                                          created_made_for = nullptr;
                                          return Q{};
                                        }};
  return desc;
}

const json::RecordDesc<SavedFile>& record_desc(SavedFile*) {
  static const auto desc = library_desc<SavedFile>("struct SavedFile");
  return desc;
}

const json::RecordDesc<SavedBundle>& record_desc(SavedBundle*) {
  static const auto desc = library_desc<SavedBundle>("struct SavedBundle");
  return desc;
}

std::string saved_library_to_json(const SavedFile& file) { return json::to_document(file); }

Expected<SavedFile, json::Error> saved_library_from_json(std::string_view bytes) {
  return json::from_text<SavedFile>(bytes, true);
}

// Writes a key and its value but no braces, so the caller must have an object open.
void serialize_entry_saved_queries(json::Writer& w, const std::vector<SavedQuery>& queries) {
  w.key("queries");
  json::Codec<std::vector<SavedQuery>>::write(w, queries);
}

// Starts from an empty list and returns it, so the caller's assignment replaces whatever the
// document held.
std::vector<SavedQuery> deserialize_saved_query_list(json::Reader& r) {
  std::vector<SavedQuery> v;
  json::Codec<std::vector<SavedQuery>>::read(r, v);
  return v;
}

std::vector<std::string> deserialize_string_list(json::Reader& r) {
  std::vector<std::string> v;
  json::Codec<std::vector<std::string>>::read(r, v);
  return v;
}

uint32_t json_read_version(json::Reader& r) {
  uint32_t v = 0;
  json::Codec<uint32_t>::read(r, v);
  return v;
}

// Orders by folder, then by name, both ignoring case: "reports" and "Reports" count as one folder,
// and the names decide. An empty folder sorts first. Queries differing in nothing but case are
// equivalent, so an unstable sort may leave them in either order.
bool compare_saved_queries(const SavedQuery& a, const SavedQuery& b) {
  std::string fa = unicode_lower(a.folder);
  std::string fb = unicode_lower(b.folder);
  if (fa != fb) return fa < fb;
  return unicode_lower(a.name) < unicode_lower(b.name);
}

SavedQuery new_saved_query() {
  SavedQuery q;
  q.id = new_uuid_v4();
  q.created = now_rfc3339();
  // Copied rather than read from the clock again, as a second call could give a later time and
  // make an untouched query look edited.
  q.updated = q.created;
  return q;
}

}  // namespace quarn::core
