// The client libraries (PostgreSQL, MariaDB, FreeTDS, libcurl, OpenSSL) as
// the program reaches them: through stubs that load each library at its
// first call (client_stubs.S), so that a start loads none of them. ICU,
// Zstandard and the time-zone library are reached the same way. Tests,
// the probe and the benchmarks link the libraries as usual; there every
// answer here is "loaded, nothing deferred".
#pragma once

#include <optional>
#include <string>

namespace quarn::core::platform {

enum class ClientLibrary { Postgres, Mysql, Mssql, Http };

// True in a binary that reaches the libraries through the stubs. Its TLS
// stack is then set up by the first library load, before any library runs.
bool client_libraries_deferred();

// Loads the library now where it is deferred. None when it is there to use;
// otherwise the sentence that says which library could not be loaded and
// why, for the caller's error. Safe from any thread.
std::optional<std::string> client_library_problem(ClientLibrary library);

namespace detail {
// The sentence for a library file that did not load: `title` says what it
// is ("PostgreSQL client library"), `why` is the loader's reason.
std::string client_library_load_failure(const char* title, const char* file, const char* why);
}  // namespace detail

}  // namespace quarn::core::platform
