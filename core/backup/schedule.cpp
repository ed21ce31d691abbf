#include "core/backup/schedule.h"

#include <cstdlib>

#include "core/store.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

fs::path schedules_path() {
  if (const char* p = std::getenv("QUARN_SCHEDULES")) return fs::path(p);
  return app_data_dir() / "schedules.json";
}

std::vector<Schedule> load_schedules() {
  std::vector<Schedule> list;
  load_tracked_document(schedules_path(),
                        [&](std::string_view bytes) -> std::optional<std::string> {
                          // The object form, or an array whose one element is the list.
                          auto parsed = json::from_text<SchedulesFile>(bytes, true);
                          if (!parsed) return parsed.error().text();
                          list = std::move(parsed->schedules);
                          return std::nullopt;
                        });
  return list;
}

Status save_schedules(const std::vector<Schedule>& list) {
  json::Writer w(true);
  w.begin_object();
  w.key("schedules");
  if (auto st = serialize_schedule_list(w, list); !st) return st;
  w.end_object();
  std::string text = w.take();

  fs::path path = schedules_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
  }
  if (auto st = before_tracked_save(path); !st) return st;
  if (auto st = write_file_replacing(path, text); !st) {
    return fail("Couldn't save schedules: " + st.error());
  }
  return {};
}

}  // namespace quarn::core
