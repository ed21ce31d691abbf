// The resolver behind the program's client-library stubs (client_stubs.S):
// a stub's first call loads its library and fills its slot. Other binaries
// link the libraries as usual and never call it.
#if defined(__x86_64__) && defined(__linux__)
#include <dlfcn.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace {

struct ClientSymbol {
  const char* library;
  const char* name;
};

constexpr const char* PQ = "libpq.so.5";
constexpr const char* MARIADB = "libmariadb.so.3";
constexpr const char* SYBDB = "libsybdb.so.5";
constexpr const char* SSL = "libssl.so.3";
constexpr const char* CRYPTO = "libcrypto.so.3";
constexpr const char* SECRET = "libsecret-1.so.0";

// In the order of the stubs' slots.
#define CLIENT_SYMBOL(lib, name) {lib, #name},
constexpr ClientSymbol kSymbols[] = {
#include "core/platform/client_symbols.h"
};
#undef CLIENT_SYMBOL

[[noreturn]] void cannot_load(const char* what) {
  std::fprintf(stderr, "Quarn couldn't load a client library: %s\n", what);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// As core::install_tls_crypto_provider does, before any client library
// runs: the first initialisation decides whether OpenSSL cleans up at exit,
// and runtime threads may still be inside it then. Called through dlsym, as
// the program's own OPENSSL_init_ssl is a stub.
void init_tls_first() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* ssl = dlopen(SSL, RTLD_NOW | RTLD_GLOBAL);
    if (ssl == nullptr) cannot_load(dlerror());
    auto* init = reinterpret_cast<int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*)>(
        dlsym(ssl, "OPENSSL_init_ssl"));
    if (init == nullptr) cannot_load(dlerror());
    init(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
         nullptr);
  });
}

}  // namespace

// Called by a stub's first jump with its index and the stubs' slots.
extern "C" void* quarn_client_resolve(std::size_t index, void** slots) {
  if (index >= std::size(kSymbols)) cannot_load("unknown function");
  init_tls_first();
  const ClientSymbol& s = kSymbols[index];
  // Global: a library's own plugins (MariaDB's authentication) look its
  // functions up by name.
  void* library = dlopen(s.library, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) cannot_load(dlerror());
  void* function = dlsym(library, s.name);
  if (function == nullptr) cannot_load(dlerror());
  __atomic_store_n(&slots[index], function, __ATOMIC_RELEASE);
  return function;
}
#endif
