// The workbook format: one sheet "Export" in an Office Open XML package, a
// ZIP archive of six stored entries. The sheet's rows are kept in a spool
// (memory, then an anonymous temporary file past a few MiB) while the
// checksum runs along, so that a result of millions of rows is written in
// bounded memory; the archive goes to the sink at the closing.
#include "core/export/xlsx.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

#include "core/export/formats_p.h"
#include "core/export/support.h"

namespace quarn::core::export_ {

std::string column_letters(uint64_t i) {
  std::string out;
  for (;;) {
    out.insert(out.begin(), static_cast<char>('A' + i % 26));
    if (i < 26) break;
    i = i / 26 - 1;
  }
  return out;
}

namespace {

void append_xml_escaped(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

// The text of a cell: XML-escaped, with a carriage return as a character
// reference; a bare CR in XML text is read back as a line feed.
void append_cell_text(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', from)) {
    append_xml_escaped(out, text.substr(from, i - from));
    out += "&#13;";
    from = i + 1;
  }
  append_xml_escaped(out, text.substr(from));
}

}  // namespace

std::string xml_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

namespace detail {

namespace {

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
#define QUARN_OOXML_PKG "http://schemas.openxmlformats.org/package/2006/"
#define QUARN_OOXML_DOC "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define QUARN_OOXML_SML "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"" QUARN_OOXML_PKG
    "content-types\"><Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
    "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
    "><Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
    "PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></"
    "Types>";

constexpr std::string_view kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"" QUARN_OOXML_PKG
    "relationships\"><Relationship Id=\"rId1\" Type=\"" QUARN_OOXML_DOC
    "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

constexpr std::string_view kWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"" QUARN_OOXML_SML "\" xmlns:r=\"" QUARN_OOXML_DOC
    "\"><sheets><sheet name=\"Export\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

constexpr std::string_view kWorkbookRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"" QUARN_OOXML_PKG
    "relationships\"><Relationship Id=\"rId1\" Type=\"" QUARN_OOXML_DOC
    "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
    "Type=\"" QUARN_OOXML_DOC "/styles\" Target=\"styles.xml\"/></Relationships>";

constexpr std::string_view kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"" QUARN_OOXML_SML
    "\"><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz "
    "val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills count=\"3\"><fill><patternFill "
    "patternType=\"none\"/></fill><fill><patternFill "
    "patternType=\"gray125\"/></fill><fill><patternFill "
    "patternType=\"solid\"><fgColor rgb=\"FFE8EEF8\"/></patternFill></fill></fills><borders "
    "count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs "
    "count=\"2\"><xf/><xf fontId=\"1\" fillId=\"2\" applyFont=\"1\" "
    "applyFill=\"1\"/></cellXfs></styleSheet>";

#undef QUARN_OOXML_PKG
#undef QUARN_OOXML_DOC
#undef QUARN_OOXML_SML

constexpr std::string_view kSheetStart =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
constexpr std::string_view kFrozenHeader =
    "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
    "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";

// Past this the spool moves its rows to a temporary file.
constexpr size_t kSpoolMemory = size_t{8} << 20;
constexpr uint64_t kZipLimit = 0xFFFFFFFFull;

// A finite number written in plain decimal syntax, short enough for a cell
// to keep it exactly.
bool is_sheet_number(std::string_view s) {
  if (s.empty() || s.size() >= 16) return false;
  size_t i = 0, digits = 0;
  if (s[i] == '-' || s[i] == '+') ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != s.size()) return false;
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  return r.ec == std::errc() && std::isfinite(d);
}

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

uint32_t crc_of(uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n));
    bytes.remove_prefix(n);
  }
  return crc;
}

// The sheet's rows, in memory until they outgrow it, then in an anonymous
// temporary file that the system removes when it is closed.
class Spool {
 public:
  ~Spool() {
    if (file_) std::fclose(file_);
  }
  Status append(std::string_view bytes) {
    size_ += bytes.size();
    mem_ += bytes;
    if (mem_.size() >= kSpoolMemory) return spill();
    return {};
  }
  uint64_t size() const { return size_; }
  // Hands every byte, in order, to `out`.
  Status replay(const std::function<Status(std::string_view)>& out) {
    if (file_) {
      if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return io_failure();
      std::string buf(size_t{1} << 20, '\0');
      for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), file_);
        if (n > 0) {
          if (auto st = out(std::string_view(buf.data(), n)); !st) return st;
        }
        if (n < buf.size()) {
          if (std::ferror(file_)) return io_failure();
          break;
        }
      }
    }
    return out(mem_);
  }

 private:
  Status spill() {
    if (!file_) {
      file_ = std::tmpfile();
      if (!file_) return io_failure();
    }
    if (std::fwrite(mem_.data(), 1, mem_.size(), file_) != mem_.size()) return io_failure();
    mem_.clear();
    return {};
  }
  Status io_failure() {
    int err = errno ? errno : EIO;
    return fail("Couldn't keep the workbook's rows in a temporary file: " +
                std::generic_category().message(err));
  }

  std::string mem_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

class XlsxFormat final : public Format {
 public:
  explicit XlsxFormat(Context& ctx) : ctx_(ctx) {
    for (size_t i = 0; i < ctx_.columns.size(); ++i) letters_.push_back(column_letters(i));
  }

  Status open() override {
    const bool header = ctx_.request.header;
    prefix_ = std::string(kDecl) + std::string(kSheetStart);
    if (header) prefix_ += kFrozenHeader;
    prefix_ += "<cols>";
    for (size_t i = 0; i < ctx_.names.size(); ++i) {
      uint64_t w =
          std::min<uint64_t>(std::max<uint64_t>(utf8_char_count(ctx_.names[i]) + 4, 10), 40);
      prefix_ += "<col min=\"" + std::to_string(i + 1) + "\" max=\"" + std::to_string(i + 1) +
                 "\" width=\"" + std::to_string(w) + "\" customWidth=\"1\"/>";
    }
    prefix_ += "</cols><sheetData>";
    suffix_ = "</sheetData>";
    if (header) {
      suffix_ += "<autoFilter ref=\"A1:" +
                 column_letters(ctx_.columns.empty() ? 0 : ctx_.columns.size() - 1) + "1\"/>";
    }
    suffix_ += "</worksheet>";
    crc_ = crc_of(0, prefix_);
    if (!header) return {};
    std::string row = "<row r=\"1\">";
    for (size_t i = 0; i < ctx_.names.size(); ++i) {
      row += "<c r=\"" + letters_[i] + "1\" s=\"1\" t=\"inlineStr\"><is><t>";
      append_cell_text(row, ctx_.names[i]);
      row += "</t></is></c>";
    }
    row += "</row>";
    return add(row);
  }

  Status row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool) override {
    const std::string n = std::to_string(index + 2);
    line_ = "<row r=\"" + n + "\">";
    for (size_t i = 0; i < ctx_.columns.size(); ++i) {
      size_t c = ctx_.columns[i];
      auto text = cell_text(ctx_, storage, row, c, scratch_);
      if (!text) continue;
      line_ += "<c r=\"";
      line_ += letters_[i];
      line_ += n;
      if (column_kind_is_numeric(ctx_.outcome.columns[c].kind) && is_sheet_number(*text)) {
        line_ += "\"><v>";
        line_ += *text;
        line_ += "</v></c>";
      } else {
        line_ += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
        append_cell_text(line_, *text);
        line_ += "</t></is></c>";
      }
    }
    line_ += "</row>";
    return add(line_);
  }

  Status close(bool) override {
    crc_ = crc_of(crc_, suffix_);
    const uint64_t sheet_size = prefix_.size() + spool_.size() + suffix_.size();
    struct Entry {
      std::string_view name;
      std::string_view bytes;
      uint32_t crc;
      uint64_t size;
    };
    std::array<Entry, 6> entries{{
        {"[Content_Types].xml", kContentTypes, crc_of(0, kContentTypes), kContentTypes.size()},
        {"_rels/.rels", kRootRels, crc_of(0, kRootRels), kRootRels.size()},
        {"xl/workbook.xml", kWorkbook, crc_of(0, kWorkbook), kWorkbook.size()},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels, crc_of(0, kWorkbookRels),
         kWorkbookRels.size()},
        {"xl/styles.xml", kStyles, crc_of(0, kStyles), kStyles.size()},
        {"xl/worksheets/sheet1.xml", {}, crc_, sheet_size},
    }};
    // The archive has 32-bit sizes and offsets only; a sheet past them is
    // refused before anything is written rather than written unreadable.
    uint64_t offset = 0;
    for (const Entry& e : entries) offset += 30 + e.name.size() + e.size;
    if (sheet_size > kZipLimit || offset > kZipLimit) {
      return fail(
          "The workbook would be larger than 4 GiB, more than the workbook format holds: "
          "export fewer rows or columns, or use another format");
    }
    std::string directory;
    offset = 0;
    for (const Entry& e : entries) {
      std::string local;
      put32(local, 0x04034B50);
      put16(local, 20);
      put16(local, 0);
      put16(local, 0);
      put16(local, 0);
      put16(local, 0x0021);
      put32(local, e.crc);
      put32(local, static_cast<uint32_t>(e.size));
      put32(local, static_cast<uint32_t>(e.size));
      put16(local, static_cast<uint32_t>(e.name.size()));
      put16(local, 0);
      local += e.name;
      if (auto st = ctx_.sink.write(local); !st) return st;
      if (e.name == "xl/worksheets/sheet1.xml") {
        if (auto st = ctx_.sink.write(prefix_); !st) return st;
        if (auto st = spool_.replay([&](std::string_view b) { return ctx_.sink.write(b); }); !st) {
          return st;
        }
        if (auto st = ctx_.sink.write(suffix_); !st) return st;
      } else if (auto st = ctx_.sink.write(e.bytes); !st) {
        return st;
      }
      put32(directory, 0x02014B50);
      put16(directory, 20);
      put16(directory, 20);
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0x0021);
      put32(directory, e.crc);
      put32(directory, static_cast<uint32_t>(e.size));
      put32(directory, static_cast<uint32_t>(e.size));
      put16(directory, static_cast<uint32_t>(e.name.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, 0);
      put32(directory, static_cast<uint32_t>(offset));
      directory += e.name;
      offset += 30 + e.name.size() + e.size;
    }
    std::string end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint32_t>(entries.size()));
    put16(end, static_cast<uint32_t>(entries.size()));
    put32(end, static_cast<uint32_t>(directory.size()));
    put32(end, static_cast<uint32_t>(offset));
    put16(end, 0);
    if (auto st = ctx_.sink.write(directory); !st) return st;
    return ctx_.sink.write(end);
  }

 private:
  Status add(std::string_view bytes) {
    crc_ = crc_of(crc_, bytes);
    return spool_.append(bytes);
  }

  Context& ctx_;
  std::vector<std::string> letters_;
  std::string prefix_, suffix_, line_, scratch_;
  Spool spool_;
  uint32_t crc_ = 0;
};

}  // namespace

std::unique_ptr<Format> make_xlsx_format(Context& ctx) { return std::make_unique<XlsxFormat>(ctx); }

}  // namespace detail

}  // namespace quarn::core::export_
