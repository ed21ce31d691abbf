/*
 * Works out which table chunks a dump or a load is busy with, and since when, and puts that list
 * in the job's snapshot. The dump side lists the whole folder on each call and reads the chunks
 * from file names; the load side reads on in a log of JSON lines from where it last stopped. Both
 * need their state kept from call to call, for the start times and the read position, so each
 * callback made here owns one state and passes it to each call.
 */
#include "core/backup/progress.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/result.h"
#include "core/store.h"
#include "core/text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quarn::core {

namespace {

// Takes an optional sign and then digits only; an empty text, a lone sign or a value out of range
// gives none.
std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned overflow would wrap silently to a small
    // number.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The negative range reaches one further than the positive one, and that last value has no
  // positive int64_t to negate, so it is returned by name.
  if (neg) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

void sort_by_since(std::vector<WorkingChunk>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const WorkingChunk& a, const WorkingChunk& b) { return a.since < b.since; });
}

}  // namespace

void scan_dump_progress(DumpProgressState& state, BackupJob& job) {
  uint64_t total = 0;
  std::vector<WorkingChunk> list;
  std::set<std::string> seen;
  const auto now = Clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(state.folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from `ec`, which ends the loop: an entry that vanishes or is renamed during the
    // scan is skipped and the rest still counts.
    std::error_code sec;
    const bool dir = it->is_directory(sec);
    if (sec) continue;
    if (!dir) {
      const auto size = it->file_size(sec);
      if (sec) continue;
      total += size;
    }
    const std::string name = utf8_lossy(it->path().filename().string());
    constexpr std::string_view kDumping = ".dumping";
    if (name.size() <= 7 || !name.ends_with(kDumping)) continue;
    std::string rest = name.substr(0, name.size() - kDumping.size());
    if (auto p = rest.find(".tsv"); p != std::string::npos) rest.resize(p);
    if (auto p = rest.find(".csv"); p != std::string::npos) rest.resize(p);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t at = rest.find('@', start);
      parts.push_back(rest.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    if (parts.size() < 2) continue;
    // emplace leaves an existing entry alone, so a file keeps the time of the scan that first met
    // it.
    auto [pos, inserted] = state.first_seen.emplace(name, now);
    seen.insert(name);
    WorkingChunk w;
    w.schema = parts[0];
    w.table = parts[1];
    w.chunk = parse_i64(parts.back());
    w.since = pos->second;
    // The same value the load side gives to table data.
    w.kind = 1;
    list.push_back(std::move(w));
  }
  // Forgets names that are gone, so the map doesn't grow and a name that comes back starts with a
  // new time.
  std::erase_if(state.first_seen, [&](const auto& e) { return !seen.count(e.first); });
  sort_by_since(list);
  update_job(job, [&](JobSnapshot& s) {
    s.disk_bytes = total;
    s.working = std::move(list);
  });
}

LoadProgressTail new_load_progress_tail(const fs::path& file) {
  LoadProgressTail t;
  t.file = file;
  return t;
}

// True when new bytes were taken in, even if they complete no line; false leaves nothing new to
// show.
bool read_load_progress(LoadProgressTail& state) {
  std::ifstream in(state.file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  uint64_t length = fs::file_size(state.file, ec);
  if (ec) length = 0;
  // A file shorter than the part already read was started anew, so what was learned from it is
  // dropped.
  if (length < state.offset) {
    state.offset = 0;
    state.partial.clear();
    state.open.clear();
  }
  if (length == state.offset) return false;
  in.seekg(static_cast<std::streamoff>(state.offset));
  std::string bytes(length - state.offset, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return false;
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (utf8_lossy(bytes) != bytes) return false;  // not UTF-8 yet: read it again next time
  state.offset = length;
  // The text after the last line feed waits in `partial` until a later read completes the line.
  state.partial += bytes;
  const size_t last_lf = state.partial.rfind('\n');
  std::string lines;
  if (last_lf != std::string::npos) {
    lines = state.partial.substr(0, last_lf + 1);
    state.partial.erase(0, last_lf + 1);
  }
  const auto now = Clock::now();
  size_t start = 0;
  while (start < lines.size()) {
    size_t lf = lines.find('\n', start);
    std::string line = lines.substr(start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // With exceptions off, a malformed line comes back as discarded and is skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    auto op = j.find("op");
    if (op == j.end() || !op->is_string()) continue;
    const std::string o = op->get<std::string>();
    uint8_t kind;
    if (o == "TABLE-DDL") {
      kind = 0;
    } else if (o == "TABLE-DATA" || o == "TABLE-SUB-DATA") {
      kind = 1;
    } else if (o == "TABLE-INDEX") {
      kind = 2;
    } else {
      continue;
    }
    auto text = [&](const char* k) {
      auto it = j.find(k);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // -1 stands for no chunk; a number of 2^63 or more keeps it too, as the cast would not fit.
    int64_t chunk = -1;
    if (auto it = j.find("chunk"); it != j.end()) {
      if (it->is_number_unsigned()) {
        const auto u = it->get<uint64_t>();
        if (u < (uint64_t{1} << 63)) chunk = static_cast<int64_t>(u);
      } else if (it->is_number_integer()) {
        chunk = it->get<int64_t>();
      }
    }
    // The kind is part of the key, so the data and the index work of one table open and close
    // separately.
    LoadProgressTail::Key key{text("schema"), text("table"), chunk, kind};
    auto d = j.find("done");
    if (d != j.end() && d->is_boolean() && d->get<bool>()) {
      state.open.erase(key);
    } else {
      // An entry repeated without "done" restarts its time.
      state.open[key] = now;
    }
  }
  return true;
}

void tail_load_progress(LoadProgressTail& state, BackupJob& job) {
  if (!read_load_progress(state)) return;
  std::vector<WorkingChunk> list;
  for (const auto& [key, since] : state.open) {
    WorkingChunk w;
    w.schema = std::get<0>(key);
    w.table = std::get<1>(key);
    if (std::get<2>(key) >= 0) w.chunk = std::get<2>(key);
    w.since = since;
    w.kind = std::get<3>(key);
    list.push_back(std::move(w));
  }
  sort_by_since(list);
  update_job(job, [&](JobSnapshot& s) { s.working = std::move(list); });
}

std::function<void(BackupJob&)> dump_progress_callback(const fs::path& folder) {
  // std::function must be copyable, so the state is shared: copies of the callback continue the
  // same scan history.
  auto state = std::make_shared<DumpProgressState>();
  state->folder = folder;
  return [state](BackupJob& job) { scan_dump_progress(*state, job); };
}

std::function<void(BackupJob&)> load_progress_callback(const fs::path& file) {
  auto state = std::make_shared<LoadProgressTail>(new_load_progress_tail(file));
  return [state](BackupJob& job) { tail_load_progress(*state, job); };
}

}  // namespace quarn::core
