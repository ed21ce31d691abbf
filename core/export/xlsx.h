// Pieces of the workbook format of the export writer, open for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::core::export_ {

// Spreadsheet column letters of a zero-based position: A .. Z, AA .. ZZ, AAA.
std::string column_letters(uint64_t position);

// Text for the content of an XML element: the double quote, "&", "<" and ">"
// as entities; control characters other than tab, line feed and carriage
// return dropped, and so are U+FFFE and U+FFFF, which XML does not allow.
std::string xml_escape_text(std::string_view text);

}  // namespace quarn::core::export_
