/*
 * Seals a backup folder with a manifest of file sizes and SHA-256 digests, and later checks a
 * folder against its manifest and against the dump's own metadata. verify_dump reads the two top
 * metadata files first, builds the chunk list from them, and passes that list through the file,
 * schema, decoding and manifest checks, which all add to the problems of one report; the dump
 * passes when that list stays empty. Hashing and decoding share run_pool, so their work and
 * progress callbacks run on several threads at once, and results are gathered under a mutex or in
 * atomics. Names read from a manifest or from metadata go through plain_file_name before they are
 * joined to the folder.
 */
#include "core/backup/verify.h"

#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/platform/platform.h"
#include "core/records/backup.h"
#include "core/records/schedule.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

// Allocated once per file being hashed or decoded, so 32 workers hold up to 32 MiB of read buffers
// at a time.
constexpr size_t kReadBuffer = 1 << 20;

std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0x2F becomes "2f".
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 0x0F]);
  }
  return out;
}

// At least 1, even for no threads or no items, and at most 32, without more workers than items: 8
// threads for 3 items give 3, 64 threads for 100 items give 32.
size_t worker_count(unsigned threads, size_t items) {
  if (threads == 0) return 1;
  return std::min<size_t>({threads, std::max<size_t>(items, 1), 32});
}

// Runs `work(i)` for every index below `items` on `workers` threads, handing
// indices out one at a time.
void run_pool(size_t workers, size_t items, const std::function<void(size_t)>& work) {
  // fetch_add hands each index to exactly one worker. A worker stops at the first index past the
  // end, so the counter finishes above `items`.
  std::atomic<size_t> next{0};
  auto body = [&] {
    for (size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) work(i);
  };
  // The calling thread is one of the workers, so `workers` = 4 starts three threads. They use
  // `next` and `work` by reference, and the joins keep both alive until the last one ends. `work`
  // must not let an exception escape, since one leaving a pool thread ends the process.
  std::vector<std::thread> pool;
  for (size_t k = 1; k < workers; ++k) pool.emplace_back(body);
  body();
  for (auto& t : pool) t.join();
}

}  // namespace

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
  // A NUL is refused because the C calls that open files stop at it: the name that was checked
  // would not be the name that is opened.
  return name.find_first_of(kSeparators) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

// Gives the digest as 64 lowercase hex digits, or the reason it could not be made. The file is
// read in blocks, so its size does not matter for memory.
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
    // A short read means the end or an error, and only ferror tells them apart. A file of exactly
    // 2 MiB takes two full reads and a third that returns 0.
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

// Hashes the regular files directly in the folder and returns how many were listed. Subfolders and
// links are left out, as symlink_status does not follow links. If a file cannot be hashed, nothing
// is written and an earlier manifest stays as it was.
Expected<size_t> write_manifest(const fs::path& folder, unsigned threads,
                                const HashProgress& progress) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    // The manifest cannot hold its own digest, and a temporary left by an interrupted write would
    // be listed and then renamed away below, so the next check would call it missing.
    if (it->path().filename() == fs::path(kManifestName)) continue;
    if (it->path().filename() == fs::path(std::string(kManifestName) + ".tmp")) continue;
    // Only names that the check can find again: a name that is not valid
    // UTF-8 cannot be written in the manifest as itself.
    fs::path name = it->path().filename();
    std::string text = path_to_utf8_lossy(name);
    if (!plain_file_name(text) || path_from_utf8(text) != name) continue;
    files.push_back(std::move(name));
  }
  // This fixes the order in which files are handed out. The outcomes arrive in order of
  // completion, which is why each one carries its name.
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
    // Counted from 1, so the highest value reported equals the number of files. Workers call
    // `progress` at the same time, so it must be thread-safe and may see 5 before 4.
    uint64_t d = done.fetch_add(1) + 1;
    if (progress) progress(d, files.size());
  });

  std::vector<std::pair<std::string, ManifestEntry>> entries;
  for (const auto& o : outcomes) {
    if (o.error) return fail("hashing the dump failed: " + *o.error);
    entries.emplace_back(o.name, o.entry);
  }
  std::string text = manifest_to_json(entries);
  // Through a sibling and a rename: a full disk must not leave a cut
  // manifest in place of a sound one.
  const fs::path target = folder / kManifestName;
  fs::path temp = target;
  temp += ".tmp";
  if (auto wec = platform::write_file(temp, text, /*flush=*/false)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(wec.message());
  }
  if (auto rec = platform::rename_replace(temp, target)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(rec.message());
  }
  return files.size();
}

// A folder without a manifest gives an untouched result. Otherwise the problems come in a fixed
// order: damage to the manifest, then missing files and wrong sizes in manifest order, then wrong
// digests in the order the workers found them.
ManifestCheck check_manifest(const fs::path& folder, bool full, unsigned threads,
                             const HashProgress& progress,
                             const std::function<bool(const std::string&)>& hash_when_quick) {
  ManifestCheck out;
  const fs::path manifest = folder / kManifestName;
  std::error_code ec;
  // The link itself is looked at, so a dangling link counts as a manifest; opening it then fails
  // and is reported, instead of passing as a folder that has none.
  auto st = fs::symlink_status(manifest, ec);
  if (ec || !fs::exists(st)) return out;  // made outside the program

  const std::string prefix = std::string(kManifestName) + " ";
  std::string bytes;
  {
    std::FILE* f = open_for_reading(manifest);
    bool failed = f == nullptr;
    // errno is saved at once, and again after reading but before fclose, because a later call may
    // overwrite it.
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
      // The count is set even though nothing was hashed, unlike for an absent manifest:
      // verify_dump looks at it to decide whether to add the missing seal.
      out.manifest_files = 0;
      out.problems.push_back(prefix + "can't be read: " + std::generic_category().message(err));
      return out;
    }
  }

  ManifestFiles read = read_manifest_entries(bytes);
  // Damage does not end the check; the entries that could still be read are checked below.
  for (const auto& why : read.damage) out.problems.push_back(prefix + "is damaged: " + why);

  // Presence and size, in manifest order.
  std::vector<bool> present(read.entries.size(), false);
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const auto& [name, entry] = read.entries[i];
    std::error_code fec;
    fs::file_status fst;
    // The name is tested before it is joined, so an entry like "../x" is never looked up and is
    // reported as missing. A link standing in for a file is reported the same way, because it is
    // not followed.
    if (plain_file_name(name)) fst = fs::symlink_status(folder / path_from_utf8(name), fec);
    if (!plain_file_name(name) || fec || !fs::is_regular_file(fst)) {
      out.problems.push_back(name + " is missing (listed in the manifest)");
      continue;
    }
    // Written only in this sequential loop; the workers below just read it. vector<bool> packs its
    // flags together, so setting them from several threads would be a data race.
    present[i] = true;
    auto size = fs::file_size(folder / path_from_utf8(name), fec);
    // A wrong size leaves the file marked present, so if it is also hashed it can yield a second
    // problem for its digest.
    if (!fec && size != entry.size) {
      out.problems.push_back(name + " is " + std::to_string(size) + " bytes, the manifest says " +
                             std::to_string(entry.size));
    }
  }

  std::vector<size_t> hashed;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    // A quick check without a callback selects nothing; run_pool then returns without doing any
    // work or reporting progress.
    if (full || (hash_when_quick && hash_when_quick(read.entries[i].first))) hashed.push_back(i);
  }
  std::vector<std::string> corrupt;
  std::mutex corrupt_mutex;
  std::atomic<uint64_t> done{0};
  const size_t total = hashed.size();
  run_pool(worker_count(threads, total), total, [&](size_t k) {
    const size_t i = hashed[k];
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
  // The number of entries chosen for hashing, not of entries listed: a quick check gives a smaller
  // number when its callback turns names down.
  out.manifest_files = total;
  return out;
}

}  // namespace quarn::core

// ---- Dump verification -----------------------------------------------------

namespace quarn::core {

namespace {

// Links are followed, so a dangling link is missing, and so is a path whose status cannot be read.
bool is_missing(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return static_cast<bool>(ec) || !fs::exists(st);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);  // links followed
  return !ec && fs::is_regular_file(st);
}

// The folder joined with a name from the dump's metadata, or nothing when
// the name could leave the folder.
std::optional<fs::path> inside(const fs::path& folder, std::string_view name) {
  if (!plain_file_name(name)) return std::nullopt;
  return folder / path_from_utf8(std::string(name));
}

// Null for an absent key and for a value that is not an object. The pointer leads into `j` and is
// valid only while `j` lives unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// An absent key and a value of another type look the same, so each caller picks its default with
// value_or.
std::optional<bool> bool_member(const nlohmann::ordered_json& j, const char* key) {
  const auto* m = member(j, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// Accepts non-negative integers only: 12 gives 12, while -1, 1.5 and "12" give nothing.
std::optional<uint64_t> u64_of(const nlohmann::ordered_json* m) {
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer() && m->get<int64_t>() >= 0)
    return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}

// On an error in the middle of a stream, `bytes` holds what was decoded up to there.
struct Decoded {
  uint64_t bytes = 0;
  std::optional<std::string> error;
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Decodes one or more frames in a row. The output is counted and thrown away, so a small output
// buffer is enough.
Decoded decode_zstd(std::FILE* f, std::vector<unsigned char>& in) {
  Decoded d;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return {0, "out of memory"};
  std::vector<unsigned char> out(8192);
  size_t last = 0;  // 0 once a frame is complete and flushed
  for (;;) {
    const size_t n = std::fread(in.data(), 1, in.size(), f);
    if (n == 0) {
      if (std::ferror(f)) return {d.bytes, std::generic_category().message(errno)};
      break;
    }
    ZSTD_inBuffer ib{in.data(), n, 0};
    bool full = false;
    // A full output buffer may leave data waiting inside the decoder after the input is used up,
    // so the loop goes on. A frame of 20,000 bytes comes out as 8192, 8192 and 3616. One of 16,384
    // needs a third call that moves nothing, and that call must not change `last`.
    while (ib.pos < ib.size || full) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      const size_t before = ib.pos;
      const size_t r = ZSTD_decompressStream(ctx.get(), &ob, &ib);
      if (ZSTD_isError(r)) return {d.bytes, ZSTD_getErrorName(r)};
      d.bytes += ob.pos;
      full = ob.pos == ob.size;
      // A call that moved nothing only asks for the next frame's header.
      if (ob.pos > 0 || ib.pos > before) last = r;
    }
  }
  // ZSTD_decompressStream returns 0 only when a frame is complete and flushed, so anything else at
  // the end of the file means it was cut. An empty file passes here with 0 bytes;
  // check_chunk_files reports it.
  if (last != 0) d.error = "incomplete frame";
  return d;
}

Decoded decode_gzip(std::FILE* f, std::vector<unsigned char>& in) {
  Decoded d;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so it also checks
  // each member's CRC and length.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {0, "out of memory"};
  std::vector<unsigned char> out(8192);
  bool in_member = false;  // a member started and not ended
  for (;;) {
    if (z.avail_in == 0) {
      const size_t n = std::fread(in.data(), 1, in.size(), f);
      if (n == 0) {
        if (std::ferror(f)) d.error = std::generic_category().message(errno);
        break;
      }
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    // The reset waits until there is input for another member, so a file that ends right after a
    // trailer leaves `in_member` false and counts as complete. inflateReset keeps next_in and
    // avail_in, so the bytes after the trailer start the next member.
    if (!in_member) {
      inflateReset(&z);
      in_member = true;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    d.bytes += out.size() - z.avail_out;
    if (rc == Z_STREAM_END) {
      in_member = false;  // another member may follow
    } else if (rc == Z_DATA_ERROR) {
      // zlib uses this message for a CRC mismatch, which means the data could be inflated but
      // differs from what was compressed.
      d.error = z.msg != nullptr && std::string_view(z.msg) == "incorrect data check"
                    ? "corrupt gzip stream does not have a matching checksum"
                    : "corrupt deflate stream";
      break;
    } else if (rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      d.error = "corrupt deflate stream";
      break;
    }
  }
  inflateEnd(&z);
  if (!d.error && in_member) d.error = "incomplete deflate stream";
  return d;
}

// The extension of `name` picks the decoder. With any other name the raw bytes are counted, so the
// result can be compared with the metadata size in the same way.
Decoded decode_chunk(const fs::path& path, std::string_view name) {
  std::FILE* f = open_for_reading(path);
  if (f == nullptr) return {0, std::generic_category().message(errno)};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  std::vector<unsigned char> in(kReadBuffer);
  if (ends_with(name, ".zst")) return decode_zstd(f, in);
  if (ends_with(name, ".gz")) return decode_gzip(f, in);
  Decoded d;
  for (;;) {
    const size_t n = std::fread(in.data(), 1, in.size(), f);
    d.bytes += n;
    if (n < in.size()) {
      if (std::ferror(f)) d.error = std::generic_category().message(errno);
      break;
    }
  }
  return d;
}

}  // namespace

// A file that cannot be opened, cannot be read or is not valid JSON gives nothing in each case, so
// a caller's "is missing" covers damaged files too.
std::optional<nlohmann::ordered_json> read_json_file(const fs::path& path) {
  std::FILE* f = open_for_reading(path);
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  auto j = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<uint64_t> read_chunk_index_size(const fs::path& chunk) {
  fs::path idx = chunk;
  // Appended to the whole name and not put in place of the extension: "a.tsv.zst" has its index in
  // "a.tsv.zst.idx".
  idx += ".idx";
  std::FILE* f = open_for_reading(idx);
  if (f == nullptr) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  // Only the last 8 bytes matter; seek when the file is long.
  if (std::fseek(f, 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(f);
  if (size < 8 || std::fseek(f, size - 8, SEEK_SET) != 0) return std::nullopt;
  unsigned char b[8];
  if (std::fread(b, 1, 8, f) != 8) return std::nullopt;
  uint64_t v = 0;
  // The size is stored with the highest byte first: six zero bytes followed by 01 2C give 300.
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

// Takes the first, the last and the largest chunk and eight spread between them, at most 11. For
// 20 sizes the spread gives 2, 4, 6, 8, 11, 13, 15 and 17, next to 0 and 19. Up to 10 sizes, every
// position is chosen.
std::vector<size_t> quick_decode_positions(const std::vector<uint64_t>& sizes) {
  const size_t n = sizes.size();
  if (n == 0) return {};
  size_t largest = 0;
  for (size_t i = 0; i < n; ++i) {
    // Among equal sizes the last one wins: 5, 9, 9 gives position 2.
    if (sizes[i] >= sizes[largest]) largest = i;
  }
  std::vector<size_t> pos = {0, n - 1, largest};
  for (size_t k = 1; k <= 8; ++k) pos.push_back(k * n / 9);
  // std::unique drops only neighbouring duplicates, so the positions must be sorted first;
  // otherwise a chunk could be decoded twice.
  std::sort(pos.begin(), pos.end());
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  std::erase_if(pos, [&](size_t p) { return p >= n; });
  return pos;
}

namespace {

bool has_manifest(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / kManifestName, ec));
}

}  // namespace

// Does not look for the manifest itself, so it has meaning only for a folder already known to have
// none. The history is asked first, because a recorded seal gives a different reason than a name
// or a record that merely points to a backup.
std::optional<std::string> missing_seal_problem(const fs::path& folder) {
  if (history_records_sealed(folder)) return std::string(kSealLost);
  fs::path bare = folder;
  // A path with a trailing separator has an empty file name: "/b/d1/" must become "/b/d1" before
  // its name can be tested.
  if (bare.filename().empty()) bare = bare.parent_path();
  const std::string name = path_to_utf8_lossy(bare.filename());
  if (name.ends_with(kPartialSuffix) || is_dump_folder_name(name) ||
      history_records_backup_into(folder)) {
    return std::string(kSealMissing);
  }
  return std::nullopt;
}

// Only the presence of a manifest counts here, not its content. Without one there is always a
// reason, kUnsealedDump when neither name nor history points to a backup.
std::optional<std::string> seal_problem(const fs::path& folder) {
  if (has_manifest(folder)) return std::nullopt;
  if (auto why = missing_seal_problem(folder)) return why;
  return std::string(kUnsealedDump);
}

bool unsealed_needs_override(const std::optional<std::string>& why) {
  return why && *why != kUnsealedDump;
}

namespace {

// A data chunk the dump's done file lists, with its size in bytes.
struct DumpChunk {
  std::string name;
  uint64_t size = 0;
};

// Each chunk is there, not empty, and as long as its index says.
void check_chunk_files(const fs::path& folder, const std::vector<DumpChunk>& chunks,
                       VerifyReport& r) {
  for (const auto& c : chunks) {
    auto p = inside(folder, c.name);
    std::error_code ec;
    if (!p || is_missing(*p)) {
      r.problems.push_back("chunk " + c.name + " is missing");
      continue;
    }
    const auto len = fs::file_size(*p, ec);
    if (!ec && len == 0) {
      r.problems.push_back("chunk " + c.name + " is empty");
      continue;
    }
    // An index is optional: when the size cannot be read, only an index file that exists is a
    // problem.
    if (auto idx = read_chunk_index_size(*p)) {
      if (*idx != c.size) {
        r.problems.push_back("chunk " + c.name + ": index says " + std::to_string(*idx) +
                             " bytes, metadata says " + std::to_string(c.size));
      }
    } else {
      fs::path idx_path = *p;
      idx_path += ".idx";
      if (!is_missing(idx_path)) r.problems.push_back("chunk " + c.name + ": unreadable index");
    }
  }
}

// Each schema's and table's definition files, a data chunk for each table
// that has data, and the row counts the dump recorded.
void check_schema_files(const fs::path& folder, const nlohmann::ordered_json& meta,
                        const nlohmann::ordered_json& done, const std::vector<DumpChunk>& chunks,
                        bool ddl_only, VerifyReport& r) {
  const auto* schemas = member(meta, "schemas");
  const auto* basenames = member(meta, "basenames");
  const auto* table_rows = member(done, "tableRows");
  if (schemas != nullptr && schemas->is_array()) {
    for (const auto& sv : *schemas) {
      if (!sv.is_string()) continue;
      const std::string schema = sv.get<std::string>();
      std::string base = schema;
      // File names start with the base name the metadata maps the schema to, or with the schema's
      // own name. Tables work alike: `shop`.`orders` falls back to "shop@orders".
      if (basenames != nullptr) {
        if (const auto* b = member(*basenames, schema.c_str()); b != nullptr && b->is_string()) {
          base = b->get<std::string>();
        }
      }
      auto sp = inside(folder, base + ".json");
      std::optional<nlohmann::ordered_json> smeta;
      if (sp) smeta = read_json_file(*sp);
      if (!smeta) {
        r.problems.push_back(base + ".json is missing");
        // The list of tables is in the file that could not be read, so nothing more can be checked
        // for this schema.
        continue;
      }
      auto sql = inside(folder, base + ".sql");
      if (!sql || !is_regular(*sql)) r.problems.push_back(base + ".sql is missing");
      const bool includes_ddl = bool_member(*smeta, "includesDdl").value_or(true);
      const auto* tables = member(*smeta, "tables");
      const auto* tbases = member(*smeta, "basenames");
      if (tables == nullptr || !tables->is_array()) continue;
      for (const auto& tv : *tables) {
        if (!tv.is_string()) continue;
        const std::string table = tv.get<std::string>();
        std::string tbase = base + "@" + table;
        if (tbases != nullptr) {
          if (const auto* b = member(*tbases, table.c_str()); b != nullptr && b->is_string()) {
            tbase = b->get<std::string>();
          }
        }
        auto tp = inside(folder, tbase + ".json");
        std::optional<nlohmann::ordered_json> tmeta;
        if (tp) tmeta = read_json_file(*tp);
        if (!tmeta) r.problems.push_back(tbase + ".json is missing");
        auto tsql = inside(folder, tbase + ".sql");
        if ((!tsql || !is_regular(*tsql)) && !ddl_only && includes_ddl) {
          r.problems.push_back(tbase + ".sql is missing");
        }
        std::optional<bool> includes_data;
        if (tmeta) includes_data = bool_member(*tmeta, "includesData");
        // The table's own flag decides; without it, data is expected unless the whole dump holds
        // definitions only.
        if (includes_data.value_or(!ddl_only)) {
          // The closing "@" keeps the chunks of "shop@orders" from counting for a table
          // "shop@order".
          const std::string prefix = tbase + "@";
          const bool any = std::any_of(chunks.begin(), chunks.end(), [&](const DumpChunk& c) {
            return c.name.starts_with(prefix);
          });
          if (!any) r.problems.push_back("no data chunks for `" + schema + "`.`" + table + "`");
        }
        TableCheck check;
        check.schema = schema;
        check.table = table;
        check.matches = true;
        // No rows are counted here: the expected number is the one the dump recorded, and a table
        // without one adds 0 to the total.
        if (table_rows != nullptr) {
          if (const auto* s = member(*table_rows, schema.c_str())) {
            check.expected_rows = u64_of(member(*s, table.c_str()));
          }
        }
        r.rows += check.expected_rows.value_or(0);
        r.tables.push_back(std::move(check));
      }
    }
  }
}

// Decodes every chunk (a full check) or a few of them (a quick one), on
// `threads` threads.
void decode_chunks(const fs::path& folder, const std::vector<DumpChunk>& chunks, bool full,
                   uint64_t threads, const HashProgress& progress, VerifyReport& r) {
  std::vector<const DumpChunk*> decode;
  if (full) {
    for (const auto& c : chunks) decode.push_back(&c);
  } else {
    std::vector<const DumpChunk*> sorted;
    for (const auto& c : chunks) sorted.push_back(&c);
    // Sorted by name so that the choice does not depend on the order in the metadata. `sizes` must
    // follow the same order, because the chosen positions index `sorted`.
    std::sort(sorted.begin(), sorted.end(), [](const DumpChunk* a, const DumpChunk* b) {
      return a->name != b->name ? a->name < b->name : a->size < b->size;
    });
    std::vector<uint64_t> sizes;
    for (const auto* c : sorted) sizes.push_back(c->size);
    for (size_t p : quick_decode_positions(sizes)) decode.push_back(sorted[p]);
  }
  std::atomic<uint64_t> decoded{0}, decoded_bytes{0};
  std::vector<std::string> decode_problems;
  std::mutex problems_mutex;
  const size_t total = decode.size();
  // Limited before the cast, since a value such as 2^32 would turn into 0 and leave a single
  // worker; worker_count then brings it down to 32 or less.
  run_pool(worker_count(static_cast<unsigned>(std::min<uint64_t>(threads, 1u << 20)), total), total,
           [&](size_t i) {
             const DumpChunk& c = *decode[i];
             auto p = inside(folder, c.name);
             // A chunk that is not there has been reported by check_chunk_files. It is skipped
             // uncounted, so `decoded` can stay below `total`.
             if (!p || !is_regular(*p)) return;
             Decoded d = decode_chunk(*p, c.name);
             std::optional<std::string> problem;
             if (d.error) {
               problem = "chunk " + c.name + " is corrupt: " + *d.error;
             } else {
               if (d.bytes != c.size) {
                 problem = "chunk " + c.name + " decodes to " + std::to_string(d.bytes) +
                           " bytes, metadata says " + std::to_string(c.size);
               }
               // A chunk of the wrong length still adds its bytes; one that fails to decode adds
               // none.
               decoded_bytes.fetch_add(d.bytes);
             }
             if (problem) {
               std::lock_guard lock(problems_mutex);
               decode_problems.push_back(std::move(*problem));
             }
             const uint64_t n = decoded.fetch_add(1) + 1;
             if (progress) progress(n, total);
           });
  r.decoded = decoded.load();
  r.decoded_bytes = decoded_bytes.load();
  r.problems.insert(r.problems.end(), decode_problems.begin(), decode_problems.end());
}

}  // namespace

// Without either top metadata file the check ends at once, as the later steps depend on both.
// `progress` runs through two passes, decoding and then hashing, each counting from 1 to its own
// total.
VerifyReport verify_dump(const fs::path& folder, bool full, uint64_t threads,
                         const HashProgress& progress,
                         const std::optional<std::string>& missing_seal) {
  VerifyReport r;
  auto meta = read_json_file(folder / "@.json");
  if (!meta) {
    r.problems.push_back("@.json is missing or unreadable");
    return r;
  }
  auto done = read_json_file(folder / "@.done.json");
  if (!done) {
    r.problems.push_back("@.done.json is missing: the dump did not finish");
    return r;
  }
  bool ddl_only = false;
  if (const auto* o = member(*meta, "options"))
    ddl_only = bool_member(*o, "ddlOnly").value_or(false);

  std::vector<DumpChunk> chunks;
  if (const auto* cfb = member(*done, "chunkFileBytes"); cfb != nullptr && cfb->is_object()) {
    for (auto it = cfb->begin(); it != cfb->end(); ++it) {
      // A size that is not a non-negative integer becomes 0, so a chunk that holds data then shows
      // up as a mismatch when it is decoded.
      chunks.push_back({it.key(), u64_of(&it.value()).value_or(0)});
    }
  }
  r.chunks = chunks.size();
  check_chunk_files(folder, chunks, r);
  check_schema_files(folder, *meta, *done, chunks, ddl_only, r);
  decode_chunks(folder, chunks, full, threads, progress, r);

  // A quick check leaves out only the data chunks: a changed definition or
  // metadata file is small to hash and must not wait for a full check.
  std::set<std::string> chunk_names;
  for (const auto& c : chunks) chunk_names.insert(c.name);
  ManifestCheck m =
      check_manifest(folder, full, static_cast<unsigned>(std::min<uint64_t>(threads, 1u << 20)),
                     progress, [&](const std::string& name) { return !chunk_names.count(name); });
  r.manifest_files = m.manifest_files;
  r.problems.insert(r.problems.end(), m.problems.begin(), m.problems.end());
  // The caller's reason counts only when the manifest check gave no count, so a manifest that
  // exists but cannot be read is reported as that alone.
  if (missing_seal && !r.manifest_files) r.problems.push_back(*missing_seal);
  r.passed = r.problems.empty();
  return r;
}

}  // namespace quarn::core
