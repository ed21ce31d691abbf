// A ZIP archive written front to back into a byte sink, never seeking back:
// each entry is deflated while its bytes come, its checksum and sizes follow
// it in a data descriptor, and the central directory closes the archive.
// Sizes and offsets past 32 bits get their Zip64 records. Large entries are
// deflated on a few threads in blocks of 1 MiB, each block primed with the
// end of the one before and ended on a byte boundary, so that the blocks
// join into one deflate stream; the bytes do not depend on the threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/export/sink.h"

namespace quarn::core::export_ {

struct ZipOptions {
  // Deflate level, 1 (fastest) to 9.
  int level = 1;
  // Threads that deflate besides the writer's own; -1: a few, by the cores.
  int threads = -1;
  // Zip64 records for every entry and the directory, whatever their sizes
  // (tests read such archives back without writing 4 GiB).
  bool force_zip64 = false;
};

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink& sink, ZipOptions options = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry (an ASCII name); the one before must have ended.
  Status begin_entry(std::string_view name);
  // Bytes of the entry begun.
  Status write(std::string_view bytes);
  Status end_entry();
  // An entry whole.
  Status add_entry(std::string_view name, std::string_view bytes);
  // Writes the central directory; nothing may follow.
  Status finish();

 private:
  class Deflater;
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  Status put(std::string_view bytes);

  ByteSink& sink_;
  ZipOptions options_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<Entry> entries_;
  uint64_t offset_ = 0;  // bytes written so far
  bool open_ = false;    // an entry is begun
  bool finished_ = false;
};

}  // namespace quarn::core::export_
