// The resolver behind the program's client-library stubs (client_stubs.S):
// a stub's first call loads its library, sets up the TLS stack once before
// any library runs, and fills the stub's slot. Other binaries link the
// libraries as usual and never call it.
#include "core/platform/client_libs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#if defined(__x86_64__) && defined(__linux__)
#define QUARN_CLIENT_RESOLVER 1
#include <dlfcn.h>
#include <unicode/uvernum.h>
#endif

#ifdef QUARN_CLIENT_RESOLVER
// The stubs' first slot: defined only where the stubs are linked.
extern "C" __attribute__((weak)) void* quarn_client_slots;
#endif

namespace quarn::core::platform {

namespace detail {

std::string client_library_load_failure(const char* title, const char* file, const char* why) {
  std::string s = std::string("Quarn couldn't load the ") + title + " " + file;
  if (why != nullptr && *why != '\0') s += std::string(" (") + why + ")";
  s += ". Install it and try again.";
  return s;
}

}  // namespace detail

#ifdef QUARN_CLIENT_RESOLVER

namespace {

enum Library : std::uint8_t {
  PQ,
  MARIADB,
  SYBDB,
  CURL,
  SSL,
  CRYPTO,
  ICU,
  ZSTD,
  DATE_TZ,
  kLibraries
};

constexpr std::array<const char*, kLibraries> kFiles = {"libpq.so.5",
                                                        "libmariadb.so.3",
                                                        "libsybdb.so.5",
                                                        "libcurl.so.4",
                                                        "libssl.so.3",
                                                        "libcrypto.so.3",
                                                        "libicuuc.so." U_ICU_VERSION_SHORT,
                                                        "libzstd.so.1",
                                                        "libdate-tz.so.3"};

// What a library is called in a sentence.
constexpr std::array<const char*, kLibraries> kTitles = {"PostgreSQL client library",
                                                         "MariaDB client library",
                                                         "SQL Server client library (FreeTDS)",
                                                         "HTTP library",
                                                         "TLS library",
                                                         "TLS library",
                                                         "Unicode library (ICU)",
                                                         "Zstandard library",
                                                         "time-zone library"};

// The libraries that run TLS or are the TLS stack: the stack is set up
// before the first of them runs. The others never touch it.
constexpr bool needs_tls(Library lib) { return lib <= CRYPTO; }

struct ClientSymbol {
  Library library;
  const char* name;
};

// In the order of the stubs' slots. The name is expanded first (ICU's
// version suffix).
#define CLIENT_SYMBOL_NAME(name) #name
#define CLIENT_SYMBOL(lib, name) {lib, CLIENT_SYMBOL_NAME(name)},
constexpr ClientSymbol kSymbols[] = {
#include "core/platform/client_symbols.h"
};
#undef CLIENT_SYMBOL
#undef CLIENT_SYMBOL_NAME

struct Loaded {
  void* handle = nullptr;
  std::string problem;  // empty when loaded
};

// The C libraries of a connect (the database clients and the TLS stack):
// each binds its calls into itself and its own dependencies first. Their
// thousands of calls into themselves are otherwise each looked up through
// every library the program loaded at start before their own: about a
// third of the loader's time in a connect. They take nothing the program
// defines (the program exports no functions, and the C library's streams
// they read are the same objects either way). Not the C++ ones (ICU, the
// time-zone library): those share the program's C++ runtime objects.
// The address sanitizer's allocator must stay the one every library calls,
// and it refuses such a load: in a sanitized build they bind as usual.
constexpr bool binds_to_itself(Library lib) {
#if defined(__SANITIZE_ADDRESS__)
  (void)lib;
  return false;
#else
  return lib == PQ || lib == MARIADB || lib == SYBDB || lib == SSL || lib == CRYPTO;
#endif
}

// Each library is opened once, whichever thread asks first. Global: a
// library's own plugins (MariaDB's authentication) look its functions up
// by name. Never closed.
const Loaded& load(Library lib) {
  static std::array<std::once_flag, kLibraries> once;
  static std::array<Loaded, kLibraries> loaded;
  std::call_once(once[lib], [lib] {
    Loaded& l = loaded[lib];
    l.handle =
        ::dlopen(kFiles[lib], RTLD_NOW | RTLD_GLOBAL | (binds_to_itself(lib) ? RTLD_DEEPBIND : 0));
    if (l.handle == nullptr) {
      l.problem = detail::client_library_load_failure(kTitles[lib], kFiles[lib], ::dlerror());
    }
  });
  return loaded[lib];
}

// As core::install_tls_crypto_provider does in the other binaries, before
// any client library runs: the first initialisation decides whether OpenSSL
// cleans up at exit, and runtime threads may still be inside it then. The
// real function, found through the library: the program's own name for it
// is a stub. The libraries it loads never call back into the stubs (they
// are hidden), so this cannot wait on itself.
void set_up_tls_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    const Loaded& ssl = load(SSL);
    if (ssl.handle == nullptr) return;
    using Init = int (*)(std::uint64_t, const void*);
    auto init = reinterpret_cast<Init>(::dlsym(ssl.handle, "OPENSSL_init_ssl"));
    // OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
    // OPENSSL_INIT_NO_ATEXIT, as in runtime.cpp.
    constexpr std::uint64_t kOptions = 0x00200000L | 0x00000002L | 0x00080000L;
    if (init != nullptr) init(kOptions, nullptr);
  });
}

// What a stub runs when its library or function could not be found: every
// caller checks a failing return (null, zero), and the drivers ask
// client_library_problem before their first call, so this is a backstop
// that keeps the program running. Without the Unicode library a character
// has no property and a text keeps its case; without the time-zone library
// the C library's reading of the local time serves.
extern "C" long quarn_client_unavailable() { return 0; }

void say_once(Library lib, const std::string& problem) {
  static std::array<std::once_flag, kLibraries> once;
  std::call_once(once[lib], [&problem] {
    std::fprintf(stderr, "[quarn] %s\n", problem.c_str());
    std::fflush(stderr);
  });
}

}  // namespace

// Called by a stub's first jump with its index and the stubs' slots. Two
// threads may resolve one slot at once: both find the same function.
extern "C" __attribute__((visibility("hidden"))) void* quarn_client_resolve(std::size_t index,
                                                                            void** slots) {
  if (index >= std::size(kSymbols)) return reinterpret_cast<void*>(&quarn_client_unavailable);
  const ClientSymbol& s = kSymbols[index];
  if (needs_tls(s.library)) set_up_tls_once();
  const Loaded& l = load(s.library);
  void* function = l.handle != nullptr ? ::dlsym(l.handle, s.name) : nullptr;
  if (function == nullptr) {
    say_once(s.library,
             l.problem.empty() ? std::string(kFiles[s.library]) + " has no " + s.name : l.problem);
    function = reinterpret_cast<void*>(&quarn_client_unavailable);
  }
  __atomic_store_n(&slots[index], function, __ATOMIC_RELEASE);
  return function;
}

bool client_libraries_deferred() { return &quarn_client_slots != nullptr; }

std::optional<std::string> client_library_problem(ClientLibrary library) {
  if (!client_libraries_deferred()) return std::nullopt;
  const Library lib = library == ClientLibrary::Postgres ? PQ
                      : library == ClientLibrary::Mysql  ? MARIADB
                      : library == ClientLibrary::Mssql  ? SYBDB
                                                         : CURL;
  set_up_tls_once();
  // Each needs the TLS libraries; the loader names the one missing.
  const Loaded& l = load(lib);
  if (!l.problem.empty()) return l.problem;
  return std::nullopt;
}

#else

bool client_libraries_deferred() { return false; }

std::optional<std::string> client_library_problem(ClientLibrary) { return std::nullopt; }

#endif

}  // namespace quarn::core::platform
