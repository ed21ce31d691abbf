// Windows forms of the platform layer, written from the Windows API
// documentation. Not built on the Linux machines.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <malloc.h>
#include <windows.h>
// After windows.h:
#include <ntsecapi.h>
#include <psapi.h>
#include <shlobj.h>
#include <wincred.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <thread>

#include "core/platform/child_lines.h"
#include "core/platform/platform.h"

namespace quarn::core::platform {

namespace {

// Reads the calling thread's last error, so call it straight after the failed API call: a later
// call, even a cleanup one, may overwrite the value.
std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Turns UTF-8 into UTF-16 in two passes: the first call only measures, the second fills. The
// length is passed explicitly, so no terminator is counted; the two bytes of "é" give n = 1. Empty
// text returns early because MultiByteToWideChar treats a length of zero as an error.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Skips both values that Windows uses for "no handle" and resets the variable, so a second call on
// the same variable does nothing.
void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

bool write_all(HANDLE h, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so larger data goes out in steps of at most 1 GiB; 2.5 GiB
    // takes steps of 1, 1 and 0.5. The loop advances by what was really written, which may be less
    // than the chunk.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr)) return false;
    p += written;
    left -= written;
  }
  return true;
}

}  // namespace

// ---- Folders ---------------------------------------------------------------

std::optional<std::filesystem::path> roaming_app_data() {
  PWSTR raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  std::optional<std::filesystem::path> result;
  // The path copies the string, so the buffer can be freed right after. The free runs on failure
  // too; CoTaskMemFree accepts null.
  if (SUCCEEDED(hr) && raw != nullptr) result = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);
  return result;
}

// ---- Credential store ------------------------------------------------------

namespace detail {

namespace {
// Read, write and delete all build their key here, so a change to the format makes entries stored
// earlier unreachable. Service "app" with account "main" gives "app:main".
std::wstring credential_target(const std::string& service, const std::string& account) {
  return widen(service + ":" + account);
}
}  // namespace

std::optional<std::string> system_credential_read(const std::string& service,
                                                  const std::string& account) {
  PCREDENTIALW cred = nullptr;
  std::wstring target = credential_target(service, account);
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return std::nullopt;
  // The blob is taken by its length, not up to a terminator, so zero bytes inside a secret
  // survive. The copy must be made before CredFree releases the memory it reads from.
  std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  ::CredFree(cred);
  return secret;
}

bool system_credential_write(const std::string& service, const std::string& account,
                             std::string_view secret, std::string* why) {
  std::wstring target = credential_target(service, account);
  std::wstring user = widen(account);
  // CREDENTIALW wants non-const pointers, so the secret is copied into a buffer owned here. That
  // copy is wiped before returning, whether or not the write succeeded; the caller's own bytes are
  // not touched.
  std::string blob(secret);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  bool ok = ::CredWriteW(&cred, 0) != FALSE;
  // The message is fetched before the wipe so that no other call comes between the failure and
  // reading its error code.
  if (!ok && why != nullptr) *why = last_error().message();
  ::SecureZeroMemory(blob.data(), blob.size());
  return ok;
}

// The Credential Manager is part of the system: it always answers.
std::optional<std::string> system_credential_problem() { return std::nullopt; }

bool system_credential_delete(const std::string& service, const std::string& account) {
  std::wstring target = credential_target(service, account);
  if (::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  // An entry that doesn't exist counts as deleted, so repeating a delete still returns true.
  return ::GetLastError() == ERROR_NOT_FOUND;
}

}  // namespace detail

// ---- Files -----------------------------------------------------------------

std::error_code write_file(const std::filesystem::path& path, std::string_view data, bool flush) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  // The flush is tried only after a complete write. The error is read here, before CloseHandle can
  // change it, and a close error is reported only if nothing failed earlier.
  if (!write_all(h, data) || (flush && !::FlushFileBuffers(h))) ec = last_error();
  if (!::CloseHandle(h) && !ec) ec = last_error();
  return ec;
}

std::error_code fsync_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  // OPEN_EXISTING makes a missing file an error instead of creating an empty one.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  if (!::FlushFileBuffers(h)) ec = last_error();
  ::CloseHandle(h);
  return ec;
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through makes the call return only once the move has reached the disk. Copying is not
  // allowed by these flags, so both paths must be on the same volume.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

std::error_code make_private_folder(const std::filesystem::path& dir) {
  // The folder's rights come from the profile it lies in.
  std::error_code ec;
  // Missing parents are created as well, and a folder that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  return ec;
}

// Does nothing here: the file keeps the access list it got when it was created.
void make_private_file(const std::filesystem::path&) {}

std::error_code write_file_flushed(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view data) {
  // Windows cannot rename a file that is open without delete sharing, so the
  // handle is closed (after the flush) before the rename.
  std::error_code ec = write_file(temp, data, true);
  if (!ec) ec = rename_replace(temp, target);
  if (ec) ::DeleteFileW(temp.c_str());
  return ec;
}

std::error_code write_file_exclusive(const std::filesystem::path& temp, std::string_view data,
                                     bool owner_only) {
  // The one-piece case of the function below. The lambda holds only a view, which is enough
  // because `fill` is called before the function returns.
  return write_file_exclusive_in_pieces(
      temp, [data](const PieceWriter& write) { return write(data); }, owner_only);
}

std::error_code write_file_exclusive_in_pieces(const std::filesystem::path& temp,
                                               const std::function<bool(const PieceWriter&)>& fill,
                                               bool, bool flush) {
  // The folder's inherited access list decides who may read the file.
  if (!::DeleteFileW(temp.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_error();
  }
  // CREATE_NEW fails on any existing name, a reparse point included.
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  // The error is taken where the write failed: `fill` may call anything
  // after it.
  const PieceWriter write = [h, &ec](std::string_view piece) {
    // The first error sticks: once a piece has failed, later ones are refused, so the file can't
    // continue after a gap and the original error is kept.
    if (ec) return false;
    if (!write_all(h, piece)) ec = last_error();
    return !ec;
  };
  // A `fill` that returns false without a write error has given up by itself, which is reported as
  // operation_canceled. If it returns true in spite of a failed write, `ec` is still set and the
  // call fails.
  if (!fill(write) && !ec) ec = std::make_error_code(std::errc::operation_canceled);
  if (!ec && flush && !::FlushFileBuffers(h)) ec = last_error();
  // The handle must be closed before the delete below, as it was opened without delete sharing.
  if (!::CloseHandle(h) && !ec) ec = last_error();
  if (ec) ::DeleteFileW(temp.c_str());
  return ec;
}

// Reads a whole file of at most `limit` bytes; exactly `limit` is still accepted. A missing file,
// a non-disk target and an oversized file are told apart by `outcome`, while other failures are
// given in `ec`. No partial data is returned.
RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  RegularFileRead r;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // A missing folder on the way counts the same as a missing file.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      r.outcome = ReadOutcome::missing;
    } else {
      r.ec = std::error_code(static_cast<int>(err), std::system_category());
    }
    return r;
  }
  // Names such as NUL open successfully but are devices, for which a size and an end of file mean
  // little.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    r.outcome = ReadOutcome::not_regular;
    ::CloseHandle(h);
    return r;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    r.ec = last_error();
    ::CloseHandle(h);
    return r;
  }
  // Refuses a file that is already too large without reading it, and reports its full size.
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    r.outcome = ReadOutcome::too_large;
    r.size = static_cast<std::uint64_t>(size.QuadPart);
    ::CloseHandle(h);
    return r;
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      r.ec = last_error();
      r.data.clear();
      ::CloseHandle(h);
      return r;
    }
    if (n == 0) break;
    // Checked again because others may write to the file while it is read. With a limit of 100000,
    // a first read of 65536 and a second of 34464 pass, but one more byte makes 100001 and stops.
    // The size given is then what has been seen so far, not the file's full length.
    if (r.data.size() + n > limit) {
      r.outcome = ReadOutcome::too_large;
      r.size = r.data.size() + n;
      r.data.clear();
      ::CloseHandle(h);
      return r;
    }
    r.data.append(buf, n);
  }
  ::CloseHandle(h);
  r.outcome = ReadOutcome::ok;
  return r;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  // No access asked for: the stamp can be read while another holds the file.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  FileStamp s;
  // Windows hands out 64-bit values as two 32-bit halves. The high half is widened before the
  // shift, or its bits would be lost: high 1 and low 5 give 4294967301.
  s.write_time = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Volume and file index together identify the file itself, so a file replaced by another under
  // the same name can be noticed even if size and time agree.
  s.volume = info.dwVolumeSerialNumber;
  s.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return s;
}

bool process_alive(std::uint32_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // Being refused access proves that the process exists, so it counts as alive. Other failures,
  // such as an unknown pid, count as not running.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // Opening the process isn't proof enough: an ended one can still be opened while somebody holds
  // a handle to it.
  bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return alive;
}

// ---- Byte-range file locks -------------------------------------------------

namespace {

// Splits a 64-bit range into the halves the lock calls take; an offset of 5 GiB (0x140000000)
// becomes low 0x40000000 and high 1. A length of 0 stands for the largest possible length, which
// covers everything from the offset on, including bytes added later.
void range_words(std::uint64_t offset, std::uint64_t length, OVERLAPPED& ov, DWORD& low,
                 DWORD& high) {
  ov = {};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (length == 0) {
    low = MAXDWORD;
    high = MAXDWORD;
  } else {
    low = static_cast<DWORD>(length & 0xffffffffu);
    high = static_cast<DWORD>(length >> 32);
  }
}

}  // namespace

// Opens the file, creating it if needed, and takes an exclusive lock on the range. On failure the
// returned lock is empty and `ec` says why.
FileLock FileLock::acquire(const std::filesystem::path& path, std::error_code& ec,
                           std::uint64_t offset, std::uint64_t length, bool wait) {
  ec.clear();
  FileLock lock;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return lock;
  }
  OVERLAPPED ov;
  DWORD low, high;
  range_words(offset, length, ov, low, high);
  // The handle isn't opened for overlapped use, so without the fail-immediately flag LockFileEx
  // blocks until the range is free.
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!::LockFileEx(h, flags, 0, low, high, &ov)) {
    DWORD err = ::GetLastError();
    // A range held by another becomes one portable error code, so that callers can tell "busy"
    // from a real failure; held_elsewhere depends on this.
    ec = err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING
             ? std::make_error_code(std::errc::resource_unavailable_try_again)
             : std::error_code(static_cast<int>(err), std::system_category());
    ::CloseHandle(h);
    return lock;
  }
  lock.handle_ = reinterpret_cast<std::intptr_t>(h);
  // The range is kept because UnlockFileEx must be given exactly the range that was locked.
  lock.offset_ = offset;
  lock.length_ = length;
  lock.path_ = path;
  return lock;
}

// Windows can't ask about a byte-range lock without trying it: the range is
// taken and let go at once, and only when the file exists.
bool FileLock::held_elsewhere(const std::filesystem::path& path, std::error_code& ec,
                              std::uint64_t offset, std::uint64_t length) {
  ec.clear();
  std::error_code exists_ec;
  // Has to come before the probe, since acquire would create a missing file.
  if (!std::filesystem::exists(path, exists_ec)) return false;
  FileLock probe = acquire(path, ec, offset, length, false);
  if (probe) return false;
  // Busy is the answer to the question here, not an error, so `ec` is cleared. Any other failure
  // stays in `ec` and goes with a false result.
  if (is_busy(ec)) {
    ec.clear();
    return true;
  }
  return false;
}

void FileLock::unlock() {
  // Makes a second unlock, or one on an empty lock, do nothing.
  if (handle_ == kNoHandle) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED ov;
  DWORD low, high;
  range_words(offset_, length_, ov, low, high);
  ::UnlockFileEx(h, 0, low, high, &ov);
  ::CloseHandle(h);
  handle_ = kNoHandle;
}

// ---- Child processes -------------------------------------------------------

namespace {

// The parent's read end of one output stream with the text buffered from it. `h` stays null when
// the stream isn't piped.
struct StreamPipe {
  HANDLE h = nullptr;
  detail::ChildLines lines;
};

// Quotes one argument the way the C runtime splits command lines.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // Before a quote, the run is doubled and one more backslash escapes the quote itself, so one
      // backslash and a quote become three backslashes and a quote. Before other characters
      // backslashes are literal and stay as they are.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Windows ignores case in variable names, so names are compared in this form; the block itself
// keeps the original spelling.
std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

}  // namespace

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  HANDLE in = nullptr;
  StreamPipe out;
  StreamPipe err;
  std::mutex wait_mu;
  // Filled in by try_wait the first time it sees the process ended, and guarded by `wait_mu`. Once
  // set it no longer changes.
  std::optional<ExitStatus> status;

  StreamPipe& stream(ChildStream s) { return s == ChildStream::out ? out : err; }

  // Destroying the object ends a child that is still running and waits until it is gone.
  // TerminateProcess follows the job's termination because there may be no job. If the child has
  // already ended, nothing is terminated.
  ~Impl() {
    close_handle(in);
    close_handle(out.h);
    close_handle(err.h);
    if (process != nullptr) {
      if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        if (job != nullptr) ::TerminateJobObject(job, 1);
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, INFINITE);
      }
      close_handle(process);
    }
    close_handle(job);
  }
};

// Defaulted here, below the definition of Impl, because destroying `impl_` needs the complete
// type.
ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

// Sets up the three streams, the command line and the environment, then starts the child. On an
// early return `child` is still invalid, and the parent's pipe ends are closed when `impl` goes
// out of scope.
ChildProcess ChildProcess::spawn(const ChildOptions& options, std::error_code& ec) {
  ec.clear();
  ChildProcess child;
  if (options.program.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return child;
  }
  auto impl = std::make_unique<Impl>();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_ends[3] = {nullptr, nullptr, nullptr};
  auto close_child_ends = [&] {
    for (HANDLE& h : child_ends) close_handle(h);
  };
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      HANDLE read_end = nullptr, write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        ec = last_error();
        close_child_ends();
        return child;
      }
      // The child reads its input and writes its outputs, so the parent's end is the opposite one.
      // CreatePipe made both ends inheritable; the flag is taken off the parent's end, or the
      // child would hold the write end of its own input and never see it end.
      HANDLE parent_end = i == 0 ? write_end : read_end;
      child_ends[i] = i == 0 ? read_end : write_end;
      ::SetHandleInformation(parent_end, HANDLE_FLAG_INHERIT, 0);
      if (i == 0) {
        impl->in = parent_end;
      } else {
        (i == 1 ? impl->out.h : impl->err.h) = parent_end;
      }
    } else if (modes[i] == Stdio::null) {
      child_ends[i] = ::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                    0, nullptr);
    } else {
      // An inheritable duplicate is passed on, so close_child_ends closes the copy and leaves the
      // parent's own standard handle open.
      HANDLE std_handle = ::GetStdHandle(std_ids[i]);
      ::DuplicateHandle(::GetCurrentProcess(), std_handle, ::GetCurrentProcess(), &child_ends[i], 0,
                        TRUE, DUPLICATE_SAME_ACCESS);
    }
  }

  std::wstring command_line;
  // The program is quoted as the first argument. CreateProcessW gets no separate application name
  // and takes the program from here.
  append_quoted(command_line, widen(options.program));
  for (const std::string& arg : options.args) {
    command_line += L' ';
    append_quoted(command_line, widen(arg));
  }

  // Environment block: inherited variables with the additions, sorted by
  // name as Windows expects.
  std::vector<std::wstring> vars;
  if (LPWCH block = ::GetEnvironmentStringsW()) {
    // The block is a run of terminated strings that ends with an empty one.
    for (LPWCH p = block; *p != L'\0'; p += wcslen(p) + 1) vars.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  auto name_of = [](const std::wstring& var) {
    // Windows keeps hidden entries such as "=C:=C:\work", whose name begins with an equals sign.
    // The search then starts at index 1, giving "=C:" rather than an empty name.
    return upper(var.substr(0, var.find(L'=', var.empty() || var[0] != L'=' ? 0 : 1)));
  };
  for (const auto& [name, value] : options.env) {
    std::wstring wname = widen(name);
    std::wstring key = upper(wname);
    // Old entries go first, so an addition replaces the inherited value: adding "PATH" removes
    // "Path=..." instead of leaving two entries for one variable.
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&](const std::wstring& v) { return name_of(v) == key; }),
               vars.end());
    vars.push_back(wname + L"=" + widen(value));
  }
  std::sort(vars.begin(), vars.end(),
            [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  std::wstring env_block;
  for (const auto& v : vars) {
    env_block += v;
    env_block += L'\0';
  }
  // A second terminator closes the block: A=1 and B=2 become "A=1\0B=2\0\0".
  env_block += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = child_ends[0];
  si.hStdOutput = child_ends[1];
  si.hStdError = child_ends[2];
  PROCESS_INFORMATION pi{};
  std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();
  // Handle inheritance must be on for the standard handles to reach the child. The command line is
  // passed as a writable buffer because CreateProcessW may modify it. The child starts suspended
  // so that it can join the job before it runs and starts processes of its own.
  BOOL ok = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                             env_block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The error is read before closing handles can change it. The child's ends are then closed here
  // even on success: while the parent held a write end, reading the output would never reach its
  // end.
  if (!ok) ec = last_error();
  close_child_ends();
  if (!ok) return child;

  // A job stands in for the process group: kill() ends what the child started.
  impl->job = ::CreateJobObjectW(nullptr, nullptr);
  // Without a job the child still runs; kill() and the destructor then end just the process
  // itself.
  if (impl->job != nullptr && !::AssignProcessToJobObject(impl->job, pi.hProcess)) {
    close_handle(impl->job);
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  child.impl_ = std::move(impl);
  return child;
}

bool ChildProcess::valid() const { return impl_ != nullptr; }
int ChildProcess::pid() const { return impl_ ? static_cast<int>(impl_->pid) : -1; }

std::error_code ChildProcess::write_stdin(std::string_view data) {
  if (!impl_ || impl_->in == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!write_all(impl_->in, data)) {
    // Both codes mean that the read end is gone or closing, typically because the child quit, so
    // callers get one portable error for them.
    DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    return {static_cast<int>(err), std::system_category()};
  }
  return {};
}

void ChildProcess::close_stdin() {
  if (impl_) close_handle(impl_->in);
}

// Pipes are Windows handles here, so there is no descriptor to give out.
int ChildProcess::stdin_fd() const { return -1; }
int ChildProcess::fd(ChildStream) const { return -1; }

detail::ChildLines* ChildProcess::buffer(ChildStream stream) {
  return impl_ ? &impl_->stream(stream).lines : nullptr;
}

// Does one blocking read and adds the result to the stream's buffer. False means there is nothing
// more to expect: no child, no pipe, or the end reached.
bool ChildProcess::fill(ChildStream stream) {
  if (!impl_) return false;
  StreamPipe& p = impl_->stream(stream);
  if (p.h == nullptr || p.lines.at_end()) return false;
  char chunk[65536];
  DWORD n = 0;
  // When the last write end closes, ReadFile fails with a broken pipe. That and other read errors
  // mark the end, so later calls return without reading.
  if (!::ReadFile(p.h, chunk, sizeof chunk, &n, nullptr) || n == 0) {
    p.lines.set_end();
    return false;
  }
  p.lines.append({chunk, n});
  return true;
}

ChildProcess::Output ChildProcess::communicate(std::string_view input) {
  Output result;
  if (!impl_) return result;
  // Anonymous pipes cannot be polled: a thread each for input and error.
  std::thread writer([&] {
    if (!input.empty()) write_stdin(input);
    close_stdin();
  });
  std::thread err_reader([&] { result.err = read_all(ChildStream::err); });
  result.out = read_all(ChildStream::out);
  // Both threads use locals of this function by reference, so they must be joined before it
  // returns.
  err_reader.join();
  writer.join();
  result.status = wait();
  return result;
}

ExitStatus ChildProcess::wait() {
  if (!impl_) return {};
  // A wait that fails gives the unknown status, as Linux does when the
  // child can't be reaped, rather than an empty result.
  ::WaitForSingleObject(impl_->process, INFINITE);
  // The long wait runs without `wait_mu`, so another thread can still call kill(). try_wait then
  // takes the lock and stores the status.
  return try_wait().value_or(ExitStatus{});
}

// Never blocks on the process. The first call that finds it ended stores the status, and later
// calls return the stored one.
std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->wait_mu);
  if (impl_->status) return impl_->status;
  if (::WaitForSingleObject(impl_->process, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ExitStatus s;
  if (::GetExitCodeProcess(impl_->process, &code)) s.code = static_cast<int>(code);
  impl_->status = s;
  return s;
}

bool ChildProcess::kill() {
  if (!impl_) return false;
  std::lock_guard lock(impl_->wait_mu);
  // The lock keeps this check in step with try_wait. False means that the child had already ended
  // or couldn't be terminated.
  if (impl_->status || ::WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) return false;
  if (impl_->job != nullptr && ::TerminateJobObject(impl_->job, 1)) return true;
  return ::TerminateProcess(impl_->process, 1) != FALSE;
}

// ---- Disk, memory, process -------------------------------------------------

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::space_info info = std::filesystem::space(folder, ec);
  // The standard library uses the largest value for "unknown", which must not pass for a huge
  // amount of free space.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

// Asks the C runtime to give unused heap memory back to the system; live allocations are
// unaffected.
void release_free_memory() { _heapmin(); }

std::optional<ProcessMemory> process_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    return std::nullopt;
  }
  return ProcessMemory{static_cast<std::uint64_t>(counters.WorkingSetSize),
                       static_cast<std::uint64_t>(counters.PeakWorkingSetSize)};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

bool random_bytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // Fills the buffer in parts of at most 65536 bytes, which also keeps the count within ULONG;
    // 150000 bytes take 65536, 65536 and 18928. On failure the buffer may be partly filled, so its
    // content must not be used.
    const ULONG part = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
    if (!::RtlGenRandom(at, part)) return false;
    at += part;
    size -= part;
  }
  return true;
}

// The creation time is on the wall clock, which can't be compared with the steady clock. So the
// process's age is worked out on the wall clock and subtracted from the steady clock's current
// time.
std::optional<std::chrono::steady_clock::time_point> process_started_at() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return std::nullopt;
  }
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& f) {
    return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // The wall clock may have been set back since the start. The unsigned subtraction below would
  // then wrap to a huge age.
  if (ticks(now) < ticks(created)) return std::nullopt;
  // FILETIME counts 100 ns steps.
  const auto age = std::chrono::nanoseconds((ticks(now) - ticks(created)) * 100);
  return std::chrono::steady_clock::now() -
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
}

// ---- Keep-awake ------------------------------------------------------------

KeepAwake::KeepAwake(std::string_view) {
  // ES_CONTINUOUS keeps the request in force until it is changed, rather than resetting the idle
  // timer once. A return value of zero means failure, and the destructor then has nothing to undo.
  active_ = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
}

KeepAwake::~KeepAwake() {
  // The request belongs to the thread that made it, so the object must be destroyed on the thread
  // that created it.
  if (active_) ::SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace quarn::core::platform

#endif  // _WIN32
