#include "core/backup/verify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/platform/platform.h"
#include "core/records/backup.h"
#include "core/records/schedule.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

constexpr size_t kReadBuffer = 1 << 20;

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0F]);
  }
  return out;
}

size_t worker_count(unsigned threads, size_t items) {
  if (threads == 0) return 1;
  return std::min<size_t>({threads, std::max<size_t>(items, 1), 32});
}

// Runs `work(i)` for every index below `items` on `workers` threads, handing
// indices out one at a time.
void run_pool(size_t workers, size_t items, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto body = [&] {
    for (size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> pool;
  for (size_t k = 1; k < workers; ++k) pool.emplace_back(body);
  body();
  for (auto& t : pool) t.join();
}

// A name that stays inside the folder: not empty, not "." or "..", without
// a separator (and on Windows without a drive colon). On Linux a backslash
// and a colon are ordinary characters of a file name.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\:";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  return name.find_first_of(kSeparators) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

Expected<std::string> file_sha256_hex(const fs::path& path) {
  std::FILE* f = open_for_reading(path);
  if (f == nullptr) return fail(std::generic_category().message(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  std::vector<unsigned char> buf(kReadBuffer);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (n < buf.size()) {
      if (std::ferror(f)) return fail(std::generic_category().message(errno));
      break;
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return fail("SHA-256 failed");
  return hex(md, len);
}

Expected<size_t> write_manifest(const fs::path& folder, unsigned threads,
                                const HashProgress& progress) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    if (it->path().filename() == fs::path(kManifestName)) continue;
    // Only names that the check can find again: a name that is not valid
    // UTF-8 cannot be written in the manifest as itself.
    fs::path name = it->path().filename();
    std::string text = path_to_utf8_lossy(name);
    if (!plain_file_name(text) || path_from_utf8(text) != name) continue;
    files.push_back(std::move(name));
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  struct Outcome {
    std::string name;
    ManifestEntry entry;
    std::optional<std::string> error;
  };
  std::vector<Outcome> outcomes;
  std::mutex outcomes_mutex;
  std::atomic<uint64_t> done{0};
  run_pool(worker_count(threads, files.size()), files.size(), [&](size_t i) {
    Outcome o;
    o.name = path_to_utf8_lossy(files[i]);
    fs::path full = folder / files[i];
    auto digest = file_sha256_hex(full);
    if (digest) {
      std::error_code sec;
      auto size = fs::file_size(full, sec);
      o.entry = ManifestEntry{sec ? 0 : static_cast<uint64_t>(size), *digest};
    } else {
      o.error = digest.error();
    }
    {
      std::lock_guard lock(outcomes_mutex);
      outcomes.push_back(std::move(o));
    }
    uint64_t d = done.fetch_add(1) + 1;
    if (progress) progress(d, files.size());
  });

  std::vector<std::pair<std::string, ManifestEntry>> entries;
  for (const auto& o : outcomes) {
    if (o.error) return fail("hashing the dump failed: " + *o.error);
    entries.emplace_back(o.name, o.entry);
  }
  std::string text = manifest_to_json(entries);
  if (auto wec = platform::write_file(folder / kManifestName, text, /*flush=*/false)) {
    return fail(wec.message());
  }
  return files.size();
}

ManifestCheck check_manifest(const fs::path& folder, bool full, unsigned threads,
                             const HashProgress& progress) {
  ManifestCheck out;
  const fs::path manifest = folder / kManifestName;
  std::error_code ec;
  auto st = fs::symlink_status(manifest, ec);
  if (ec || !fs::exists(st)) return out;  // made outside the program

  const std::string prefix = std::string(kManifestName) + " ";
  std::string bytes;
  {
    std::FILE* f = open_for_reading(manifest);
    bool failed = f == nullptr;
    int err = errno;
    if (f != nullptr) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      failed = std::ferror(f) != 0;
      err = errno;
      std::fclose(f);
    }
    if (failed) {
      out.manifest_files = 0;
      out.problems.push_back(prefix + "can't be read: " + std::generic_category().message(err));
      return out;
    }
  }

  ManifestFiles read = read_manifest_entries(bytes);
  for (const auto& why : read.damage) out.problems.push_back(prefix + "is damaged: " + why);

  // Presence and size, in manifest order.
  std::vector<bool> present(read.entries.size(), false);
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const auto& [name, entry] = read.entries[i];
    std::error_code fec;
    fs::file_status fst;
    if (plain_file_name(name)) fst = fs::symlink_status(folder / path_from_utf8(name), fec);
    if (!plain_file_name(name) || fec || !fs::is_regular_file(fst)) {
      out.problems.push_back(name + " is missing (listed in the manifest)");
      continue;
    }
    present[i] = true;
    auto size = fs::file_size(folder / path_from_utf8(name), fec);
    if (!fec && size != entry.size) {
      out.problems.push_back(name + " is " + std::to_string(size) + " bytes, the manifest says " +
                             std::to_string(entry.size));
    }
  }

  if (!full) {
    out.manifest_files = 0;
    return out;
  }
  std::vector<std::string> corrupt;
  std::mutex corrupt_mutex;
  std::atomic<uint64_t> done{0};
  const size_t total = read.entries.size();
  run_pool(worker_count(threads, total), total, [&](size_t i) {
    const auto& [name, entry] = read.entries[i];
    // Names that would leave the folder, and files that are gone, were
    // reported above and are not opened.
    if (present[i]) {
      auto digest = file_sha256_hex(folder / path_from_utf8(name));
      if (digest && *digest != entry.sha256) {
        std::lock_guard lock(corrupt_mutex);
        corrupt.push_back(name + " is corrupt: SHA-256 differs from the manifest");
      }
    }
    uint64_t d = done.fetch_add(1) + 1;
    if (progress) progress(d, total);
  });
  out.problems.insert(out.problems.end(), corrupt.begin(), corrupt.end());
  out.manifest_files = total;
  return out;
}

}  // namespace quarn::core
