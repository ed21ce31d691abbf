#include "core/export/zip.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarn::core::export_ {

namespace {

// A block of an entry deflated on its own; a few of them in flight keep the
// threads busy in a few MiB.
constexpr size_t kBlock = size_t{1} << 20;
// What deflate may refer back to: the end of the block before primes the next.
constexpr size_t kWindow = 32768;
constexpr uint64_t k32 = 0xFFFFFFFFull;
constexpr uint16_t kDate = 0x0021;  // 1 January 1980, the format's first day
constexpr uint16_t kDescriptorFlag = 0x0008;
constexpr uint16_t kDeflated = 8;

void put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & k32);
  put32(out, v >> 32);
}

struct Block {
  std::string in, out, dict;
  size_t produced = 0;  // the bytes of `out` that hold the block's deflate
  bool last = false;    // ends the entry's stream
  bool done = false;
  bool failed = false;
  uint32_t crc = 0;
};

// A thread's deflate state, made once and reset for each block: a block
// then costs no allocation of the compressor's tables. A reset stream
// deflates exactly as a new one.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor() {
    if (level_ != 0) deflateEnd(&z_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The stream, ready for a block at the level; none when zlib fails.
  z_stream* ready(int level) {
    if (level_ == level) {
      if (deflateReset(&z_) == Z_OK) return &z_;
      deflateEnd(&z_);
      level_ = 0;
    }
    if (level_ != 0) {
      deflateEnd(&z_);
      level_ = 0;
    }
    z_ = z_stream{};
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    level_ = level;
    return &z_;
  }

 private:
  z_stream z_{};
  int level_ = 0;  // 0: no stream
};

// Room for `n` bytes at least; what grows is not cleared first, since
// deflate writes it before anything reads it.
void make_room(std::string& s, size_t n) {
  if (s.size() >= n) return;
  s.reserve(n);
  s.resize(s.capacity());
}

// Raw deflate of one block: primed with `dict`, ended with a sync flush (an
// empty stored block, so the next block starts on a byte) or, for the last,
// the final block.
bool deflate_block(Block& b, int level) {
  b.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.in.data()), static_cast<uInt>(b.in.size())));
  thread_local Compressor compressor;
  z_stream* z = compressor.ready(level);
  if (z == nullptr) return false;
  bool ok = b.dict.empty() || deflateSetDictionary(z, reinterpret_cast<const Bytef*>(b.dict.data()),
                                                   static_cast<uInt>(b.dict.size())) == Z_OK;
  make_room(b.out, deflateBound(z, static_cast<uLong>(b.in.size())) + 64);
  z->next_in = reinterpret_cast<Bytef*>(b.in.data());
  z->avail_in = static_cast<uInt>(b.in.size());
  size_t produced = 0;
  while (ok) {
    z->next_out = reinterpret_cast<Bytef*>(b.out.data() + produced);
    z->avail_out = static_cast<uInt>(b.out.size() - produced);
    const int r = deflate(z, b.last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = b.out.size() - z->avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      ok = false;
      break;
    }
    // A sync flush is complete once deflate leaves room unused.
    if (!b.last && z->avail_in == 0 && z->avail_out != 0) break;
    make_room(b.out, b.out.size() * 2);
  }
  b.produced = produced;
  return ok;
}

}  // namespace

// One entry's deflate stream at a time, its checksum and sizes; the
// compressed bytes go out in order through `out`.
class ZipWriter::Deflater {
 public:
  using Out = std::function<Status(std::string_view)>;
  Deflater(int level, int threads, Out out)
      : level_(level), threads_(threads), out_(std::move(out)) {}
  ~Deflater() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void start() {
    crc_ = 0;
    size_ = 0;
    compressed_ = 0;
    tail_.clear();
  }

  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!cur_) cur_ = fresh();
      const size_t take = std::min(kBlock - cur_->in.size(), bytes.size());
      cur_->in.append(bytes.data(), take);
      bytes.remove_prefix(take);
      if (cur_->in.size() == kBlock) {
        if (auto st = submit(false); !st) return st;
      }
    }
    return {};
  }

  Status finish() {
    if (!cur_) cur_ = fresh();
    return submit(true);
  }

  uint32_t crc() const { return crc_; }
  uint64_t size() const { return size_; }
  uint64_t compressed() const { return compressed_; }

 private:
  std::unique_ptr<Block> fresh() {
    if (spare_.empty()) {
      auto b = std::make_unique<Block>();
      b->in.reserve(kBlock);
      return b;
    }
    auto b = std::move(spare_.back());
    spare_.pop_back();
    b->in.clear();
    b->produced = 0;
    b->done = b->failed = b->last = false;
    return b;
  }

  Status submit(bool last) {
    std::unique_ptr<Block> b = std::move(cur_);
    b->last = last;
    b->dict = tail_;
    if (b->in.size() >= kWindow) {
      tail_.assign(b->in, b->in.size() - kWindow, kWindow);
    } else {
      tail_ += b->in;
      if (tail_.size() > kWindow) tail_.erase(0, tail_.size() - kWindow);
    }
    size_ += b->in.size();
    // The last block is the writer's own: it waits for the others anyway.
    bool here = threads_ <= 0 || last;
    if (!here) {
      std::lock_guard lock(m_);
      if (workers_.size() < static_cast<size_t>(threads_) && workers_.size() <= queue_.size()) {
        try {
          workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // No thread to be had: those there are do the work, or this one.
          threads_ = static_cast<int>(workers_.size());
        }
      }
      here = workers_.empty();
      if (!here) queue_.push_back(b.get());
    }
    if (here) {
      b->failed = !deflate_block(*b, level_);
      b->done = true;
      flight_.push_back(std::move(b));
    } else {
      flight_.push_back(std::move(b));
      work_cv_.notify_one();
    }
    return drain(last);
  }

  // Hands on the finished blocks at the front; waits while too many are in
  // flight, or for every one when `all`.
  Status drain(bool all) {
    const size_t most = 2 * static_cast<size_t>(std::max(threads_, 1));
    while (!flight_.empty()) {
      Block* front = flight_.front().get();
      {
        std::unique_lock lock(m_);
        if (!front->done) {
          if (!all && flight_.size() <= most) return {};
          done_cv_.wait(lock, [&] { return front->done; });
        }
      }
      std::unique_ptr<Block> b = std::move(flight_.front());
      flight_.pop_front();
      if (b->failed) return fail("Couldn't compress the workbook: the compressor failed");
      crc_ = static_cast<uint32_t>(crc32_combine(crc_, b->crc, static_cast<z_off_t>(b->in.size())));
      compressed_ += b->produced;
      Status st = out_(std::string_view(b->out.data(), b->produced));
      if (spare_.size() < most + 2) spare_.push_back(std::move(b));
      if (!st) return st;
    }
    return {};
  }

  void work() {
    for (;;) {
      Block* b = nullptr;
      {
        std::unique_lock lock(m_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        b = queue_.front();
        queue_.pop_front();
      }
      const bool ok = deflate_block(*b, level_);
      {
        std::lock_guard lock(m_);
        b->failed = !ok;
        b->done = true;
      }
      done_cv_.notify_all();
    }
  }

  const int level_;
  int threads_;
  const Out out_;
  std::unique_ptr<Block> cur_;
  std::string tail_;  // the end of the input so far, the next block's dictionary
  std::deque<std::unique_ptr<Block>> flight_;  // submitted, in order; the writer's alone
  std::vector<std::unique_ptr<Block>> spare_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Block*> queue_;  // not started yet
  bool stop_ = false;
  uint32_t crc_ = 0;
  uint64_t size_ = 0, compressed_ = 0;
};

ZipWriter::ZipWriter(ByteSink& sink, ZipOptions options) : sink_(sink), options_(options) {
  int threads = options_.threads;
  if (threads < 0) {
    // A few: the rows are formatted on the writer's thread and fetched on
    // another, and the machine is seldom the export's alone.
    const unsigned cores = std::thread::hardware_concurrency();
    threads = static_cast<int>(std::min(6u, cores > 2 ? cores - 2 : 0u));
  }
  deflater_ = std::make_unique<Deflater>(std::clamp(options_.level, 1, 9), threads,
                                         [this](std::string_view b) { return put(b); });
}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::put(std::string_view bytes) {
  offset_ += bytes.size();
  return sink_.write(bytes);
}

Status ZipWriter::begin_entry(std::string_view name) {
  if (open_ || finished_) return fail("Couldn't write the archive: an entry is still open");
  Entry e;
  e.name = std::string(name);
  e.offset = offset_;
  // Checksum and sizes are not known yet: zero here, in the descriptor after
  // the data and in the directory.
  std::string local;
  put32(local, 0x04034B50);
  put16(local, 20);
  put16(local, kDescriptorFlag);
  put16(local, kDeflated);
  put16(local, 0);
  put16(local, kDate);
  put32(local, 0);
  put32(local, 0);
  put32(local, 0);
  put16(local, e.name.size());
  put16(local, 0);
  local += e.name;
  entries_.push_back(std::move(e));
  open_ = true;
  deflater_->start();
  return put(local);
}

Status ZipWriter::write(std::string_view bytes) {
  if (!open_) return fail("Couldn't write the archive: no entry is open");
  return deflater_->write(bytes);
}

Status ZipWriter::end_entry() {
  if (!open_) return fail("Couldn't write the archive: no entry is open");
  open_ = false;
  if (auto st = deflater_->finish(); !st) return st;
  Entry& e = entries_.back();
  e.crc = deflater_->crc();
  e.size = deflater_->size();
  e.compressed = deflater_->compressed();
  std::string descriptor;
  put32(descriptor, 0x08074B50);
  put32(descriptor, e.crc);
  if (options_.force_zip64 || e.size >= k32 || e.compressed >= k32) {
    put64(descriptor, e.compressed);
    put64(descriptor, e.size);
  } else {
    put32(descriptor, e.compressed);
    put32(descriptor, e.size);
  }
  return put(descriptor);
}

Status ZipWriter::add_entry(std::string_view name, std::string_view bytes) {
  if (auto st = begin_entry(name); !st) return st;
  if (auto st = write(bytes); !st) return st;
  return end_entry();
}

Status ZipWriter::finish() {
  if (open_) {
    if (auto st = end_entry(); !st) return st;
  }
  if (finished_) return fail("Couldn't write the archive: it is finished already");
  finished_ = true;
  const bool force = options_.force_zip64;
  const uint64_t start = offset_;
  std::string directory;
  for (const Entry& e : entries_) {
    const bool big = force || e.size >= k32 || e.compressed >= k32;
    const bool far = force || e.offset >= k32;
    std::string extra;
    if (big || far) {
      put16(extra, 0x0001);
      put16(extra, (big ? 16 : 0) + (far ? 8 : 0));
      if (big) {
        put64(extra, e.size);
        put64(extra, e.compressed);
      }
      if (far) put64(extra, e.offset);
    }
    const uint16_t version = big || far ? 45 : 20;
    put32(directory, 0x02014B50);
    put16(directory, version);
    put16(directory, version);
    put16(directory, kDescriptorFlag);
    put16(directory, kDeflated);
    put16(directory, 0);
    put16(directory, kDate);
    put32(directory, e.crc);
    put32(directory, big ? k32 : e.compressed);
    put32(directory, big ? k32 : e.size);
    put16(directory, e.name.size());
    put16(directory, extra.size());
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, far ? k32 : e.offset);
    directory += e.name;
    directory += extra;
  }
  if (auto st = put(directory); !st) return st;
  const uint64_t count = entries_.size();
  const uint64_t size = directory.size();
  std::string end;
  const bool wide = force || count >= 0xFFFF || size >= k32 || start >= k32;
  if (wide) {
    const uint64_t record = offset_;
    put32(end, 0x06064B50);
    put64(end, 44);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, size);
    put64(end, start);
    put32(end, 0x07064B50);
    put32(end, 0);
    put64(end, record);
    put32(end, 1);
  }
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  put16(end, wide ? 0xFFFF : count);
  put16(end, wide ? 0xFFFF : count);
  put32(end, wide ? k32 : size);
  put32(end, wide ? k32 : start);
  put16(end, 0);
  return put(end);
}

}  // namespace quarn::core::export_
