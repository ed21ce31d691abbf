// Pieces of the workbook format of the export writer, open for tests.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::core::export_ {

// Spreadsheet column letters of a zero-based position: A .. Z, AA .. ZZ, AAA.
std::string column_letters(uint64_t position);

}  // namespace quarn::core::export_
