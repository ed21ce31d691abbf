// Dump verification and sealing beside the command-line tools: a 1 GB dump
// in 100 zstd chunks, 8 workers. verify_dump (every chunk decoded) against
// `zstd -dc` through `xargs -P 8`, write_manifest against `sha256sum`
// through `xargs -P 8`, both in the same run, sides alternated, medians
// compared; and the growth of peak memory while verifying and sealing, also
// for one chunk of 1 GB, measured in a process of its own.
//
//   bench_backup_verify [--mb N]      (QUARN_BENCH_DIR: where the dump goes)
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/backup/verify.h"
#include "verdict.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The verdict labels in main spell this count out, and make_dumps divides the dump's size by it,
// so a new value has to be changed in the labels too.
constexpr int kChunks = 100;
// The two shell pipelines in main carry the same number as a literal -P 8. Change them together,
// or the two sides run with different parallelism.
constexpr unsigned kWorkers = 8;

// ru_maxrss is a high-water mark, in KB on Linux. It never falls when memory is freed, so the
// difference of two calls shows only what rose above the earlier peak.
long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The stream is a temporary, so the file is flushed and closed by the time this returns and a
// reader can open it at once.
void write_text(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// A folder in MySQL Shell's layout whose chunks are the given files.
void write_layout(const fs::path& dir, const nlohmann::ordered_json& chunk_bytes) {
  write_text(dir / "@.json", R"({"schemas":["b"],"basenames":{"b":"b"}})");
  write_text(dir / "b.json", R"({"tables":["t"],"basenames":{"t":"b@t"}})");
  write_text(dir / "b.sql", "CREATE DATABASE b;\n");
  write_text(dir / "b@t.json", "{}");
  write_text(dir / "b@t.sql", "CREATE TABLE t (id INT);\n");
  // chunk_bytes maps each chunk's file name to its size before compression, not to its size on
  // disk.
  nlohmann::ordered_json done = {{"chunkFileBytes", chunk_bytes}};
  write_text(dir / "@.done.json", done.dump());
}

// 100 chunks of `mb` / 100 MB of table text each, compressed, and one
// folder holding all of them as one chunk of many frames.
void make_dumps(const fs::path& many, const fs::path& one, size_t mb) {
  fs::create_directories(many);
  fs::create_directories(one);
  // Integer division drops the remainder: for 1024 MB a chunk is 10737418 bytes, and 100 of them
  // make 1073741800, 24 bytes short of 1 GB.
  const size_t chunk = mb * 1024 * 1024 / kChunks;
  // The fixed seed lets runs of the same build compress the same rows, so their timings can be
  // compared.
  std::mt19937_64 rng(7);
  std::string text;
  std::string packed;
  nlohmann::ordered_json sizes = nlohmann::ordered_json::object();
  std::ofstream big(one / "b@t@@0.tsv.zst", std::ios::binary);
  uint64_t id = 0;
  for (int c = 0; c < kChunks; ++c) {
    text.clear();
    char row[160];
    while (text.size() < chunk) {
      const int n = std::snprintf(
          row, sizeof row, "%llu\tname_%llu\t2024-%02d-%02d\t%.6f\n",
          static_cast<unsigned long long>(++id), static_cast<unsigned long long>(rng() % 1000000),
          static_cast<int>(rng() % 12 + 1), static_cast<int>(rng() % 28 + 1),
          static_cast<double>(rng() % 100000000) / 1000.0);
      text.append(row, static_cast<size_t>(n));
    }
    // The loop stops at the first row that reaches the chunk size and usually overshoots. Cutting
    // back, even in the middle of a row, makes every chunk exactly `chunk` bytes, which the total
    // declared for the single-chunk folder relies on.
    text.resize(chunk);
    // ZSTD_compressBound gives the worst-case output size, so the one-shot call below has room;
    // the second resize then trims the buffer to the bytes really written.
    packed.resize(ZSTD_compressBound(text.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1));
    char name[64];
    std::snprintf(name, sizeof name, "b@t@%d.tsv.zst", c);
    write_text(many / name, packed);
    sizes[name] = text.size();
    // Each compressed chunk is a complete zstd frame, and frames laid end to end decode to their
    // texts joined. The big file therefore needs no second compression.
    big.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  }
  big.close();
  write_layout(many, sizes);
  write_layout(one, nlohmann::ordered_json{{"b@t@@0.tsv.zst", chunk * kChunks}});
}

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes its own copy because it sorts. The list must not be empty; with the five rounds of main
// the result is v[2], the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// In a fresh process: the growth of peak memory over one call, in KB.
long rss_growth(const std::string& self, const std::string& what, const fs::path& dir) {
  const std::string cmd = "'" + self + "' --rss " + what + " '" + dir.string() + "'";
  std::FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  long kb = -1;
  // A child that fails exits before it prints a number, so the scan finds none and the caller gets
  // -1.
  if (std::fscanf(f, "%ld", &kb) != 1) kb = -1;
  pclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  // The mode rss_growth starts: one call on an existing dump, with the growth in KB as the only
  // output. A normal run with --mb N has argc 3 and passes by.
  if (argc == 4 && std::string(argv[1]) == "--rss") {
    const long before = peak_kb();
    if (std::string(argv[2]) == "verify") {
      auto r = quarn::core::verify_dump(argv[3], true, kWorkers);
      if (!r.passed) return 2;
    } else {
      auto n = quarn::core::write_manifest(argv[3], kWorkers);
      if (!n) return 2;
      fs::remove(fs::path(argv[3]) / quarn::core::kManifestName);
    }
    std::printf("%ld\n", peak_kb() - before);
    return 0;
  }
  size_t mb = 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mb") mb = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const char* base_env = std::getenv("QUARN_BENCH_DIR");
  const fs::path base =
      fs::path(base_env ? base_env : "/tmp") / ("quarn-bench-verify-" + std::to_string(::getpid()));
  const fs::path many = base / "many";
  const fs::path one = base / "one";
  std::printf("making a %zu MB dump in %d chunks under %s\n", mb, kChunks, base.c_str());
  std::fflush(stdout);
  make_dumps(many, one, mb);

  // xargs hands each zstd one file and keeps 8 running. The pipeline's status is that of xargs,
  // which is nonzero when any zstd fails.
  const std::string zstd_side = "cd '" + many.string() +
                                "' && printf '%s\\0' *.zst | xargs -0 -P 8 -n 1 zstd -q -dc "
                                "> /dev/null";
  // Hashes the whole folder, metadata included: 100 chunks and 6 small files in batches of 8 make
  // 14 sha256sum processes.
  const std::string sha_side =
      "cd '" + many.string() + "' && printf '%s\\0' * | xargs -0 -P 8 -n 8 sha256sum > /dev/null";
  std::vector<double> ours_v, theirs_v, ours_s, theirs_s;
  bool sound = true;
  for (int round = 0; round < 5; ++round) {
    auto verify = [&] {
      auto r = quarn::core::verify_dump(many, true, kWorkers);
      sound = sound && r.passed;
    };
    // Once sound is false the && skips the command, so later times on this side mean nothing; main
    // returns before it takes a median of them.
    auto zstd = [&] { sound = sound && shell(zstd_side) == 0; };
    auto seal = [&] {
      auto n = quarn::core::write_manifest(many, kWorkers);
      sound = sound && n.ok();
      // Removed within the timed call, so each round seals the same set of files and the sha256sum
      // side is not given an extra one.
      fs::remove(many / quarn::core::kManifestName);
    };
    auto sha = [&] { sound = sound && shell(sha_side) == 0; };
    // Swapping the order each round keeps a drift in machine load or file cache from always
    // favouring the same side.
    if (round % 2 == 0) {
      ours_v.push_back(seconds_of(verify));
      theirs_v.push_back(seconds_of(zstd));
      ours_s.push_back(seconds_of(seal));
      theirs_s.push_back(seconds_of(sha));
    } else {
      theirs_v.push_back(seconds_of(zstd));
      ours_v.push_back(seconds_of(verify));
      theirs_s.push_back(seconds_of(sha));
      ours_s.push_back(seconds_of(seal));
    }
  }
  // The resolved path names this very binary, whatever argv[0] or the working directory is.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const long rss_verify = rss_growth(self, "verify", many);
  const long rss_seal = rss_growth(self, "seal", many);
  const long rss_one = rss_growth(self, "verify", one);
  const long rss_one_seal = rss_growth(self, "seal", one);
  std::error_code ec;
  // Deleted before the results are judged, so a failed run does not leave its dump behind; an
  // error in deleting is ignored.
  fs::remove_all(base, ec);
  // A child that failed reports -1. Without this check a negative growth would pass the memory
  // limits below.
  for (long kb : {rss_verify, rss_seal, rss_one, rss_one_seal}) sound = sound && kb >= 0;
  if (!sound) {
    std::printf("a side failed: the dump did not verify, seal or decode\n");
    return 1;
  }
  std::printf("verify_dump %.3f s, zstd -dc %.3f s; write_manifest %.3f s, sha256sum %.3f s\n",
              median(ours_v), median(theirs_v), median(ours_s), median(theirs_s));
  quarn::bench::Verdicts v;
  v.under("verify_dump beside zstd -dc (8 workers)", median(ours_v) / median(theirs_v), 1.3, "x");
  v.under("write_manifest beside sha256sum (8 workers)", median(ours_s) / median(theirs_s), 1.3,
          "x");
  v.under("peak memory growth while verifying 100 chunks", rss_verify / 1024.0, 64, " MB");
  v.under("peak memory growth while sealing 100 chunks", rss_seal / 1024.0, 64, " MB");
  v.under("peak memory growth while verifying one 1 GB chunk", rss_one / 1024.0, 64, " MB");
  v.under("peak memory growth while sealing one 1 GB chunk", rss_one_seal / 1024.0, 64, " MB");
  return v.status();
}
