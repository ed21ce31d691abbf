// The workbook format: one sheet "Export" in an Office Open XML package, a
// ZIP archive of six deflated entries. The rows' XML goes to the archive as
// it is made, deflated on the way, so that a result of millions of rows is
// written in bounded memory and a fraction of its size.
#include "core/export/xlsx.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/export/formats_p.h"
#include "core/export/markup_text.h"
#include "core/export/support.h"
#include "core/export/zip.h"

namespace quarn::core::export_ {

// Bijective base 26 on a zero-based index: each round puts a letter in front, and the extra minus
// one is there because the letters have no zero digit. 0 gives A and 25 gives Z; 26 gives A, then
// 26 / 26 - 1 = 0 gives another A, so AA; 701 gives ZZ and 702 gives AAA.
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

// The text of a cell: XML-escaped, with a carriage return as a character
// reference; a bare CR in XML text is read back as a line feed.
void append_cell_text(std::string& out, std::string_view text) {
  size_t from = 0;
  // Only the runs between carriage returns go through the escaper. The reference is appended after
  // it, since escaping would turn its ampersand into text. "a\r\nb" becomes a, the reference, then
  // the line feed and b.
  for (size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', from)) {
    append_markup_text(out, text.substr(from, i - from), MarkupText::XmlChars);
    out += "&#13;";
    from = i + 1;
  }
  append_markup_text(out, text.substr(from), MarkupText::XmlChars);
}

}  // namespace

namespace detail {

namespace {

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Macros rather than constants, because adjacent string literals join at compile time and a
// string_view could not take part.
#define QUARN_OOXML_PKG "http://schemas.openxmlformats.org/package/2006/"
#define QUARN_OOXML_DOC "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define QUARN_OOXML_SML "http://schemas.openxmlformats.org/spreadsheetml/2006/main"

// The part names here and the targets in the two relationship parts must match the entry names
// used in open(), or a reader cannot find the parts.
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

// A cell's s attribute is a zero-based index into cellXfs: 0 is plain, 1 is the bold, filled
// header style. The first two fills are reserved by spreadsheet programs, so the header's own
// colour has to be the third, fillId 2.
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
    "applyFill=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" "
    "xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>";

#undef QUARN_OOXML_PKG
#undef QUARN_OOXML_DOC
#undef QUARN_OOXML_SML

constexpr std::string_view kSheetStart =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
constexpr std::string_view kFrozenHeader =
    "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
    "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>";

// A finite number written in plain decimal syntax, short enough for a cell
// to keep it exactly.
bool is_sheet_number(std::string_view s) {
  // A double keeps 15 significant digits, so 16 or more characters are refused even when some are
  // a sign or a point.
  if (s.empty() || s.size() >= 16) return false;
  size_t i = 0, digits = 0;
  if (s[i] == '-' || s[i] == '+') ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "-", "." and
  // "NaN" do not.
  if (digits == 0) return false;
  size_t exp_at = std::string_view::npos;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exp_at = i++;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over, such as a space, a thousands comma or a unit, makes the value text.
  if (i != s.size()) return false;
  // Fewer than 16 characters without an exponent is always a finite double.
  if (exp_at == std::string_view::npos) return true;
  // from_chars does not accept a leading plus sign. It reports "1e999" as out of range, so that
  // value stays text.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  return r.ec == std::errc() && std::isfinite(d);
}

// Calls must come in the order open, then row with after_chunk between batches, then close. The
// sheet's ZIP entry stays open from open to close, so no other entry can be written meanwhile.
class XlsxFormat final : public Format {
 public:
  explicit XlsxFormat(Context& ctx) : ctx_(ctx), zip_(ctx.sink) {
    for (size_t i = 0; i < ctx_.columns.size(); ++i) letters_.push_back(column_letters(i));
  }

  Status open() override {
    const bool header = ctx_.request.header;
    std::string prefix = std::string(kDecl) + std::string(kSheetStart);
    if (header) prefix += kFrozenHeader;
    prefix += "<cols>";
    for (size_t i = 0; i < ctx_.names.size(); ++i) {
      // Width in characters, the name plus 4, held between 10 and 40: a 2-character name gets 10,
      // a 20-character one 24, a 50-character one 40.
      uint64_t w =
          std::min<uint64_t>(std::max<uint64_t>(utf8_char_count(ctx_.names[i]) + 4, 10), 40);
      prefix += "<col min=\"" + std::to_string(i + 1) + "\" max=\"" + std::to_string(i + 1) +
                "\" width=\"" + std::to_string(w) + "\" customWidth=\"1\"/>";
    }
    prefix += "</cols><sheetData>";
    // The closing is built here but written by close(), because the filter element has to follow
    // the sheet data.
    suffix_ = "</sheetData>";
    if (header) {
      // The range covers just the header row, A1:C1 for three columns. The empty case is split off
      // because size() - 1 would wrap around.
      suffix_ += "<autoFilter ref=\"A1:" +
                 column_letters(ctx_.columns.empty() ? 0 : ctx_.columns.size() - 1) + "1\"/>";
    }
    suffix_ += "</worksheet>";
    for (const auto& [name, bytes] :
         {std::pair{"[Content_Types].xml", kContentTypes}, std::pair{"_rels/.rels", kRootRels},
          std::pair{"xl/workbook.xml", kWorkbook},
          std::pair{"xl/_rels/workbook.xml.rels", kWorkbookRels},
          std::pair{"xl/styles.xml", kStyles}}) {
      if (auto st = zip_.add_entry(name, bytes); !st) return st;
    }
    if (auto st = zip_.begin_entry("xl/worksheets/sheet1.xml"); !st) return st;
    if (auto st = zip_.write(prefix); !st) return st;
    if (!header) return {};
    std::string row = "<row r=\"1\">";
    for (size_t i = 0; i < ctx_.names.size(); ++i) {
      // Names and letters share one position, so ctx_.names must not be longer than ctx_.columns.
      row += "<c r=\"" + letters_[i] + "1\" s=\"1\" t=\"inlineStr\"><is><t>";
      append_cell_text(row, ctx_.names[i]);
      row += "</t></is></c>";
    }
    row += "</row>";
    return zip_.write(row);
  }

  Status row(const ColumnBatch& storage, uint64_t row, uint64_t index, bool) override {
    char number[24];
    // Index 0 lands on sheet row 2, below the header. A 64-bit number has at most 20 digits, so
    // the buffer always suffices and the result needs no check.
    const auto made = std::to_chars(number, number + sizeof number, index + 2);
    const std::string_view n(number, static_cast<size_t>(made.ptr - number));
    // Gathered for after_chunk: the compressor may make the writer wait.
    std::string& line_ = pending_;
    line_ += "<row r=\"";
    line_ += n;
    line_ += "\">";
    for (size_t i = 0; i < ctx_.columns.size(); ++i) {
      size_t c = ctx_.columns[i];
      // scratch_ is handed to every call, so the text is used up before the next cell is fetched.
      auto text = cell_text(ctx_, storage, row, c, scratch_);
      // A cell without text is left out altogether; the others keep their place because each
      // carries its own reference, such as C5.
      if (!text) continue;
      line_ += "<c r=\"";
      line_ += letters_[i];
      line_ += n;
      // Both tests count: digits in a text column stay text, and a 20-digit number in a numeric
      // column becomes text rather than being rounded.
      if (column_kind_is_numeric(ctx_.outcome.columns[c].kind) && is_sheet_number(*text)) {
        line_ += "\"><v>";
        // Needs no escaping, as is_sheet_number lets through only digits, signs, a point and an
        // exponent letter.
        line_ += *text;
        line_ += "</v></c>";
      } else {
        // Without the preserve attribute, leading and trailing spaces could be dropped on reading.
        line_ += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
        append_cell_text(line_, *text);
        line_ += "</t></is></c>";
      }
    }
    line_ += "</row>";
    return {};
  }

  Status after_chunk() override {
    if (pending_.empty()) return {};
    Status st = zip_.write(pending_);
    // Cleared even when the write failed; the status taken before still reports it.
    pending_.clear();
    return st;
  }

  // The flag is ignored, so a walk stopped early gets the same closing. Rows still pending must go
  // out before the suffix, and the entry must end before the archive is finished.
  Status close(bool) override {
    if (auto st = after_chunk(); !st) return st;
    if (auto st = zip_.write(suffix_); !st) return st;
    if (auto st = zip_.end_entry(); !st) return st;
    return zip_.finish();
  }

 private:
  Context& ctx_;
  ZipWriter zip_;
  std::vector<std::string> letters_;
  std::string suffix_, pending_, scratch_;
};

}  // namespace

// The format keeps a reference to ctx, which must outlive it.
std::unique_ptr<Format> make_xlsx_format(Context& ctx) { return std::make_unique<XlsxFormat>(ctx); }

}  // namespace detail

}  // namespace quarn::core::export_
