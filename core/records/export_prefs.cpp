/*
 * Describes the remembered export choices to the JSON layer, from the outer preferences down to
 * the delimited-text and SQL options nested in them. The nested records have descriptions of their
 * own, found by overload on the pointer type. The descriptions are built on first use and then
 * shared.
 */
#include "core/records/export_prefs.h"

namespace quarn::core {

// The ten spellings stand in enumerator order, which is the only link between them: "jsonlines" at
// index 3 is ExportFormat::JsonLines. Inserting a format in the middle shifts the later ones in
// both lists.
const json::EnumInfo& enum_info(ExportFormat*) {
  static const json::EnumInfo info{"enum ExportFormat",
                                   {"csv", "tsv", "json", "jsonlines", "markdown", "html", "xlsx",
                                    "insert", "update", "delete"}};
  return info;
}

// The underscore in "insert_ignore" is part of the stored spelling, while "jsonlines" above has
// none.
const json::EnumInfo& enum_info(InsertMode*) {
  static const json::EnumInfo info{"enum InsertMode",
                                   {"insert", "insert_ignore", "replace", "upsert"}};
  return info;
}

const json::EnumInfo& enum_info(LineEnding*) {
  static const json::EnumInfo info{"enum LineEnding", {"lf", "crlf"}};
  return info;
}

const json::RecordDesc<CsvOptions>& record_desc(CsvOptions*) {
  using C = CsvOptions;
  using json::field;
  // The delimiter is optional, so an unset one stays distinct from a chosen comma or tab.
  static const json::RecordDesc<C> desc{"struct CsvOptions",
                                        {
                                            field("delimiter", &C::delimiter),
                                            field("quote", &C::quote),
                                            field("line_ending", &C::line_ending),
                                            field("bom", &C::bom),
                                            field("null_text", &C::null_text),
                                        }};
  return desc;
}

const json::RecordDesc<SqlOptions>& record_desc(SqlOptions*) {
  using S = SqlOptions;
  using json::field;
  static const json::RecordDesc<S> desc{
      "struct SqlOptions",
      {
          field("mode", &S::mode),
          field("include_database", &S::include_database),
          field("include_auto_increment", &S::include_auto_increment),
          field("structure", &S::structure),
          field("batch", &S::batch),
      }};
  return desc;
}

const json::RecordDesc<ExportPrefs>& record_desc(ExportPrefs*) {
  using P = ExportPrefs;
  using json::field;
  // "csv" and "tsv" share one record type but are separate objects, so a quote or line ending
  // chosen for one does not carry over to the other.
  static const json::RecordDesc<P> desc{"struct ExportPrefs",
                                        {
                                            field("format", &P::format),
                                            field("header", &P::header),
                                            field("csv", &P::csv),
                                            field("tsv", &P::tsv),
                                            field("sql", &P::sql),
                                        }};
  return desc;
}

}  // namespace quarn::core
