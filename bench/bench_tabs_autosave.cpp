// The open-tabs autosave with 20 query tabs of 1 MB each: a pass that finds
// nothing changed costs at most 1 % of a pass after a key press, and a pass
// after a key press is within 1.5 times of writing the same bytes with the
// atomic writer alone. The sides alternate over seven rounds; medians are
// compared.
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/tabs.h"
#include "core/store.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/tab_view.h"
#include "verdict.h"

namespace fs = std::filesystem;

namespace {

// A tab that is only its stored form; it lends its text, as the query tab
// does.
class Tab : public QWidget, public quarn::view_api::TabView {
 public:
  explicit Tab(std::string sql) {
    snap_.sql = std::move(sql);
    snap_.title = "Query";
  }
  QWidget* widget() override { return this; }
  quarn::view_api::TabLook look() const override { return {}; }
  std::optional<quarn::core::TabSnapshot> snapshot() const override { return snap_; }
  // Built field by field instead of copying snap_, so the 1 MB text is never duplicated here; the
  // text is reached through lend_sql.
  std::optional<quarn::core::TabSnapshot> snapshot_without_sql() const override {
    quarn::core::TabSnapshot s;
    s.title = snap_.title;
    s.cursor = snap_.cursor;
    return s;
  }
  // The view points into snap_.sql, so it holds only while the tab lives and its text is not
  // reallocated.
  std::optional<std::string_view> lend_sql() const override { return std::string_view(snap_.sql); }
  uint64_t snapshot_revision() const override { return revision_; }
  // Overwrites one byte in the middle, so the text changes while its length and buffer stay the
  // same. The text must not be empty. Raising the revision belongs to the edit: an unchanged
  // number stands for unchanged content.
  void key() {
    snap_.sql[snap_.sql.size() / 2] = snap_.sql[snap_.sql.size() / 2] == 'a' ? 'b' : 'a';
    ++snap_.cursor;
    ++revision_;
  }

 private:
  quarn::core::TabSnapshot snap_;
  uint64_t revision_ = 1;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; of
// seven values it returns index 3, the fourth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir =
      fs::temp_directory_path() / ("quarn-bench-tabs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // Has to be set before QApplication is constructed, which picks the platform plugin; offscreen
  // needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  // Declared after app, so the widgets are destroyed before it. The pointers registered below stay
  // valid when the vector grows, since only the unique_ptrs move.
  std::vector<std::unique_ptr<Tab>> tabs;
  std::string line = "select 'quoted \"text\"' as a, 42 as b from t where x = 1;\n";
  std::string mb;
  while (mb.size() < (1u << 20)) mb += line;
  for (int i = 0; i < 20; ++i) {
    tabs.push_back(std::make_unique<Tab>(mb));
    quarn::saved::register_open_tab(tabs.back().get(), "bench");
  }
  // An untimed first save, so that there is a file to read back as the payload of the plain write.
  quarn::saved::save_open_tabs("bench");
  const fs::path file = quarn::saved::tabs_file_path("bench");
  const std::string bytes = [&] {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }();
  const fs::path plain = dir / "plain.json";

  std::vector<double> key_ms, idle_ms, write_ms;
  for (int round = 0; round < 7; ++round) {
    auto after_key = [&] {
      // Pressed before the clock starts; rounds 0 to 6 touch tabs 0 to 6, a different one each
      // time.
      tabs[static_cast<size_t>(round) % tabs.size()]->key();
      const auto t0 = std::chrono::steady_clock::now();
      quarn::saved::save_open_tabs("bench");
      key_ms.push_back(ms_since(t0));
    };
    // In either order below, no key press falls between the previous save and this one, so the
    // pass finds nothing changed.
    auto idle = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      quarn::saved::save_open_tabs("bench");
      idle_ms.push_back(ms_since(t0));
    };
    auto write = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      (void)quarn::core::write_file_atomic(plain, bytes);
      write_ms.push_back(ms_since(t0));
    };
    if (round % 2 == 0) {
      after_key();
      idle();
      write();
    } else {
      write();
      idle();
      after_key();
    }
  }
  fs::remove_all(dir);
  std::printf(
      "after a key %.2f ms, unchanged %.4f ms, atomic write of %zu bytes %.2f ms (medians)\n",
      median(key_ms), median(idle_ms), bytes.size(), median(write_ms));
  quarn::bench::Verdicts v;
  // With a median of 50 ms after a key, an unchanged pass may take 0.5 ms.
  v.at_most("an unchanged pass within 1% of a pass after a key", median(idle_ms) / median(key_ms),
            0.01);
  v.at_most("a pass after a key within 1.5x of the atomic write", median(key_ms) / median(write_ms),
            1.5);
  return v.status();
}
