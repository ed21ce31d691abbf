// The credential calls shared by both platforms: they go to the in-memory
// store while tests have it installed, else to the operating system's store.

#include <map>
#include <mutex>

#include "core/platform/platform.h"

namespace quarn::core::platform {

namespace {

struct MemoryStore {
  std::mutex mu;
  bool installed = false;
  bool failing = false;
  std::size_t reads = 0;
  std::map<std::pair<std::string, std::string>, std::string> entries;
};

MemoryStore& memory_store() {
  static MemoryStore* store = new MemoryStore;  // never destroyed: may be used at exit
  return *store;
}

constexpr std::string_view kMemoryStoreDown = "the credential store is not available";

// What the system store last showed of itself: unknown until it is asked or
// written to.
struct SystemAnswer {
  std::mutex mu;
  bool known = false;
  std::optional<std::string> problem;
};

SystemAnswer& system_answer() {
  static SystemAnswer* answer = new SystemAnswer;
  return *answer;
}

// None records a store that worked, a sentence one that did not. Either way the answer counts as
// known from here on, so credential_store_problem answers from it without asking the system again.
void remember_system_answer(std::optional<std::string> problem) {
  SystemAnswer& a = system_answer();
  std::lock_guard lock(a.mu);
  a.known = true;
  a.problem = std::move(problem);
}

// The two names stay separate parts of the key, so ("ab", "c") and ("a", "bc") are different
// entries; joined into one string they would collide.
std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

std::optional<std::string> credential_read(std::string_view service, std::string_view account) {
  {
    // The block ends the lock before the system store is called, so a slow system call never runs
    // under this mutex.
    MemoryStore& m = memory_store();
    std::lock_guard lock(m.mu);
    if (m.installed) {
      // Counted before the checks below, so a read that fails or finds nothing counts as well.
      ++m.reads;
      if (m.failing) return std::nullopt;
      auto it = m.entries.find(key(service, account));
      if (it == m.entries.end()) return std::nullopt;
      return it->second;
    }
  }
  return detail::system_credential_read(std::string(service), std::string(account));
}

bool credential_write(std::string_view service, std::string_view account, std::string_view secret,
                      std::string* why) {
  {
    MemoryStore& m = memory_store();
    std::lock_guard lock(m.mu);
    if (m.installed) {
      if (m.failing) {
        if (why != nullptr) *why = std::string(kMemoryStoreDown);
        return false;
      }
      m.entries[key(service, account)] = std::string(secret);
      return true;
    }
  }
  // Collected even when the caller passes no `why`, because the remembered answer needs the text
  // too.
  std::string reason;
  const bool ok =
      detail::system_credential_write(std::string(service), std::string(account), secret, &reason);
  if (ok) {
    remember_system_answer(std::nullopt);
  } else {
    // A store may refuse without a reason, as the Linux one does when it returns false with no
    // error set. An empty text would then be remembered as a problem that says nothing.
    if (reason.empty()) reason = "the credential store refused the password";
    remember_system_answer(reason);
    if (why != nullptr) *why = reason;
  }
  return ok;
}

bool credential_delete(std::string_view service, std::string_view account) {
  {
    MemoryStore& m = memory_store();
    std::lock_guard lock(m.mu);
    if (m.installed) {
      if (m.failing) return false;
      // The number of erased entries is ignored, so deleting an absent entry still returns true,
      // as the system store does.
      m.entries.erase(key(service, account));
      return true;
    }
  }
  return detail::system_credential_delete(std::string(service), std::string(account));
}

std::optional<std::string> credential_store_problem() {
  {
    MemoryStore& m = memory_store();
    std::lock_guard lock(m.mu);
    if (m.installed) {
      if (m.failing) return std::string(kMemoryStoreDown);
      return std::nullopt;
    }
  }
  {
    // Once an answer is known it is returned as it stands. Writes through credential_write replace
    // it; reads and deletes leave it alone.
    SystemAnswer& a = system_answer();
    std::lock_guard lock(a.mu);
    if (a.known) return a.problem;
  }
  // Asked outside the lock: a slow store holds up no other caller.
  auto problem = detail::system_credential_problem();
  remember_system_answer(problem);
  return problem;
}

namespace {

// Installing and uninstalling both empty the map and clear the failing flag and the counter, so
// nothing passes from one test to the next. With two MemoryCredentialStore objects alive, the
// first one destroyed turns the store off for the other as well.
void reset_memory_store(bool installed) {
  MemoryStore& m = memory_store();
  std::lock_guard lock(m.mu);
  m.installed = installed;
  m.failing = false;
  m.reads = 0;
  m.entries.clear();
}

}  // namespace

void install_memory_credential_store() { reset_memory_store(true); }
void uninstall_memory_credential_store() { reset_memory_store(false); }

// The object holds no data of its own: its methods look into the one process-wide store, so they
// also see entries written through credential_write.
MemoryCredentialStore::MemoryCredentialStore() { install_memory_credential_store(); }
MemoryCredentialStore::~MemoryCredentialStore() { uninstall_memory_credential_store(); }

std::size_t MemoryCredentialStore::size() const {
  MemoryStore& m = memory_store();
  std::lock_guard lock(m.mu);
  return m.entries.size();
}

// Looks at the map directly: it adds nothing to read_count() and gives the true answer even while
// the store is set to fail.
bool MemoryCredentialStore::contains(std::string_view service, std::string_view account) const {
  MemoryStore& m = memory_store();
  std::lock_guard lock(m.mu);
  return m.entries.count(key(service, account)) != 0;
}

std::size_t MemoryCredentialStore::read_count() const {
  MemoryStore& m = memory_store();
  std::lock_guard lock(m.mu);
  return m.reads;
}

// The entries are kept while failing, so they can be read again once this is set back to false.
void MemoryCredentialStore::set_failing(bool failing) {
  MemoryStore& m = memory_store();
  std::lock_guard lock(m.mu);
  m.failing = failing;
}

}  // namespace quarn::core::platform
