/*
 * Describes backup schedules to the JSON layer, turns folder paths into UTF-8 text and back, and
 * supplies the values of a new schedule. Reading runs from the SchedulesFile description through
 * deserialize_schedule_list to the Schedule description, which starts a record and holds hooks for
 * values that no constant can give. Two of those hooks share a thread-local pointer, so that two
 * absent times can come from one clock reading. serialize_schedule_list checks the folders before
 * it writes, while the SchedulesFile description writes directly.
 */
#include "core/records/schedule.h"

#include <cstdlib>

#include "core/records/connection.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on
#endif

namespace fs = std::filesystem;

namespace quarn::core {

namespace scope {

// The pointer only selects the overload and is not read. The description is built on the first
// call and lives until the program ends, so callers may keep the reference; the other record_desc
// functions here work the same way.
const json::RecordDesc<Instance>& record_desc(Instance*) {
  static const json::RecordDesc<Instance> desc{
      "unit variant Scope::Instance", {}, [] { return Instance{}; }, "instance"};
  return desc;
}

const json::RecordDesc<Schemas>& record_desc(Schemas*) {
  static const json::RecordDesc<Schemas> desc{"struct variant Scope::Schemas",
                                              {json::field("schemas", &Schemas::schemas, false)},
                                              [] { return Schemas{}; },
                                              "schemas"};
  return desc;
}

const json::RecordDesc<Tables>& record_desc(Tables*) {
  static const json::RecordDesc<Tables> desc{"struct variant Scope::Tables",
                                             {json::field("schema", &Tables::schema, false),
                                              json::field("tables", &Tables::tables, false)},
                                             [] { return Tables{}; },
                                             "tables"};
  return desc;
}

}  // namespace scope

namespace repeat {

const json::RecordDesc<Once>& record_desc(Once*) {
  static const json::RecordDesc<Once> desc{"struct variant Repeat::Once",
                                           {json::field("at", &Once::at, false)},
                                           [] { return Once{}; },
                                           "once"};
  return desc;
}

const json::RecordDesc<Hourly>& record_desc(Hourly*) {
  static const json::RecordDesc<Hourly> desc{"struct variant Repeat::Hourly",
                                             {json::field("minute", &Hourly::minute, false)},
                                             [] { return Hourly{}; },
                                             "hourly"};
  return desc;
}

const json::RecordDesc<Daily>& record_desc(Daily*) {
  static const json::RecordDesc<Daily> desc{"struct variant Repeat::Daily",
                                            {json::field("time", &Daily::time, false)},
                                            [] { return Daily{}; },
                                            "daily"};
  return desc;
}

const json::RecordDesc<Weekly>& record_desc(Weekly*) {
  static const json::RecordDesc<Weekly> desc{
      "struct variant Repeat::Weekly",
      {json::field("days", &Weekly::days, false), json::field("time", &Weekly::time, false)},
      [] { return Weekly{}; },
      "weekly"};
  return desc;
}

const json::RecordDesc<Monthly>& record_desc(Monthly*) {
  static const json::RecordDesc<Monthly> desc{
      "struct variant Repeat::Monthly",
      {json::field("day", &Monthly::day, false), json::field("time", &Monthly::time, false)},
      [] { return Monthly{}; },
      "monthly"};
  return desc;
}

}  // namespace repeat

namespace {

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

#ifndef _WIN32
// Reads the length from the lead byte's high bits: 0xE2 & 0xF0 is 0xE0, so 3. Continuation bytes
// and 0xF8 upwards give 0, but an impossible lead such as 0xC0 still gets a length, so the caller
// must validate the whole sequence.
size_t utf8_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}
#endif

}  // namespace

std::optional<std::string> path_to_utf8(const fs::path& p) {
#ifdef _WIN32
  try {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
  } catch (...) {
    return std::nullopt;
  }
#else
  if (!json::valid_utf8(p.native())) return std::nullopt;
  return p.native();
#endif
}

// Goes through char8_t because a path reads that as UTF-8; plain char would be read in the native
// narrow encoding, which on Windows need not be UTF-8.
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8_lossy(const fs::path& p) {
  if (auto s = path_to_utf8(p)) return *s;
  std::string out;
#ifdef _WIN32
  const std::wstring& w = p.native();
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = static_cast<char16_t>(w[i]);
    // A high and a low half make one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A half without its partner falls to the next branch and becomes one U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(w[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      append_replacement(out);
      continue;
    }
    json::append_utf8(out, cp);
  }
#else
  const std::string& s = p.native();
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8_length(static_cast<unsigned char>(s[i]));
    // The bound is tested before the slice is validated, since substr would quietly shorten a
    // cut-off sequence. On failure only one byte is skipped, so a valid character right after a
    // bad byte survives; a trailing E2 82 gives two U+FFFD.
    if (n != 0 && i + n <= s.size() && json::valid_utf8(std::string_view(s).substr(i, n))) {
      out.append(s, i, n);
      i += n;
    } else {
      append_replacement(out);
      ++i;
    }
  }
#endif
  return out;
}

namespace {

// A stored schedule has its id, folder and times: they are made only for
// one that lacks them. The schedule whose `anchor` was made on this thread,
// so that an absent `created_at` takes the same reading of the clock, as a
// new schedule's does; reset as each schedule is begun.
thread_local const Schedule* anchor_made_for = nullptr;

template <class T>
json::Field<Schedule> made_when_absent(json::Field<Schedule> f, T make) {
  f.absent = std::move(make);
  return f;
}

}  // namespace

const json::RecordDesc<Schedule>& record_desc(Schedule*) {
  using S = Schedule;
  using json::field;
  // S{} brings the constant defaults from the header, such as daily at 02:00. The id, the folder
  // and the two times have to be made at run time, hence their hooks.
  static const json::RecordDesc<S> desc{
      "struct Schedule",
      {
          made_when_absent(field("id", &S::id), [](S& s) { s.id = new_uuid_v4(); }),
          field("name", &S::name),
          field("enabled", &S::enabled),
          field("connection_id", &S::connection_id),
          field("connection_name", &S::connection_name),
          field("scope", &S::scope),
          json::Field<S>{
              "folder", [](json::Reader& r, S& s) { s.folder = path_from_utf8(r.read_string()); },
              // serialize_schedule_list refuses such a folder before
              // writing; a direct write never produces invalid text.
              [](json::Writer& w, const S& s) { w.string(path_to_utf8_lossy(s.folder)); }, true,
              [](S& s) { s.folder = default_backup_root(); }},
          field("options", &S::options),
          field("repeat", &S::repeat),
          field("keep_last", &S::keep_last),
          field("catch_up_hours", &S::catch_up_hours),
          made_when_absent(field("anchor", &S::anchor),
                           [](S& s) {
                             s.anchor = json::OffsetDateTime::now();
                             // Only the address is kept, to be compared and not followed, so it
                             // may outlast the schedule.
                             anchor_made_for = &s;
                           }),
          made_when_absent(field("created_at", &S::created_at),
                           [](S& s) {
                             s.created_at =
                                 anchor_made_for == &s ? s.anchor : json::OffsetDateTime::now();
                           }),
          field("last", &S::last),
      },
      [] {
        // Without this reset, a schedule built at the address of an earlier one could match the
        // old pointer: with a stored anchor but no `created_at`, it would take that anchor as its
        // creation time instead of the current time.
        anchor_made_for = nullptr;
        return S{};
      }};
  return desc;
}

const json::RecordDesc<SchedulesFile>& record_desc(SchedulesFile*) {
  static const json::RecordDesc<SchedulesFile> desc{
      "struct SchedulesFile",
      {json::Field<SchedulesFile>{
          "schedules",
          [](json::Reader& r, SchedulesFile& f) { f.schedules = deserialize_schedule_list(r); },
          [](json::Writer& w, const SchedulesFile& f) {
            // This hook returns nothing and so cannot refuse a folder; callers that need the
            // refusal use serialize_schedule_list.
            json::Codec<std::vector<Schedule>>::write(w, f.schedules);
          }}}};
  return desc;
}

std::vector<Schedule> deserialize_schedule_list(json::Reader& r) {
  std::vector<Schedule> list;
  json::Codec<std::vector<Schedule>>::read(r, list);
  return list;
}

Status serialize_schedule_list(json::Writer& w, const std::vector<Schedule>& list) {
  // The whole list is checked before the first write, so a bad folder in the last schedule still
  // leaves the writer untouched.
  for (const auto& s : list) {
    if (!path_to_utf8(s.folder)) return fail("path contains invalid UTF-8 characters");
  }
  json::Codec<std::vector<Schedule>>::write(w, list);
  return {};
}

namespace {

#ifdef _WIN32
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<fs::path> result;
  // The path copies the text, which is freed just below. CoTaskMemFree accepts null, so the
  // failure case takes the same way out.
  if (SUCCEEDED(hr) && raw != nullptr) result = fs::path(raw);
  ::CoTaskMemFree(raw);
  return result;
}
#endif

}  // namespace

fs::path default_backup_root() {
  std::optional<fs::path> base;
#ifdef _WIN32
  base = known_folder(FOLDERID_Documents);
  if (!base) base = known_folder(FOLDERID_Profile);
#else
  // An empty variable counts as unset. XDG_DOCUMENTS_DIR is used as it stands, while HOME gets
  // "Documents" added: /home/u leads to /home/u/Documents/Quarn Backups.
  if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR"); docs != nullptr && *docs != '\0') {
    base = fs::path(docs);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / "Documents";
  }
#endif
  return (base ? *base : fs::path(".")) / "Quarn Backups";
}

// Mirrors the hooks in the Schedule description: a change to how a default is made here belongs
// there too. `created_at` copies `anchor` because a second clock reading could differ.
Schedule new_schedule() {
  Schedule s;
  s.id = new_uuid_v4();
  s.folder = default_backup_root();
  s.anchor = json::OffsetDateTime::now();
  s.created_at = s.anchor;
  return s;
}

}  // namespace quarn::core
