/*
 * Gives the JSON layer the spellings and keys by which dump options are stored. Each table is a
 * function-local static, built once and shared by later calls.
 */
#include "core/records/dump_options.h"

namespace quarn::core {

// Spellings match enumerators by position, so "none" at index 2 is DumpCompression::None; a new
// enumerator needs its spelling at the same place.
const json::EnumInfo& enum_info(DumpCompression*) {
  static const json::EnumInfo info{"enum DumpCompression", {"zstd", "gzip", "none"}};
  return info;
}

// "ddlonly" and "dataonly" have no underscore, unlike the keys below.
const json::EnumInfo& enum_info(DumpContent*) {
  static const json::EnumInfo info{"enum DumpContent", {"all", "ddlonly", "dataonly"}};
  return info;
}

const json::RecordDesc<DumpOptions>& record_desc(DumpOptions*) {
  using D = DumpOptions;
  using json::field;
  // Keys are tied to members by pointer, so the order of this list need not follow the struct.
  static const json::RecordDesc<D> desc{
      "struct DumpOptions",
      {
          field("threads", &D::threads),
          field("bytes_per_chunk", &D::bytes_per_chunk),
          field("compression", &D::compression),
          field("level", &D::level),
          field("consistent", &D::consistent),
          field("skip_consistency_checks", &D::skip_consistency_checks),
          field("checksum", &D::checksum),
          field("users", &D::users),
          field("routines", &D::routines),
          field("events", &D::events),
          field("triggers", &D::triggers),
          field("content", &D::content),
          field("include_tables", &D::include_tables),
          field("exclude_tables", &D::exclude_tables),
          field("exclude_schemas", &D::exclude_schemas),
          field("max_rate", &D::max_rate),
          field("full_verify", &D::full_verify),
      }};
  return desc;
}

}  // namespace quarn::core
