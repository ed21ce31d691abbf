/*
 * Registers, queries and removes the operating system's task that starts the program headless, by
 * running schtasks on Windows and systemctl --user elsewhere. Small builders produce the argument
 * lists and unit file texts, run_command_capture turns the tool's exit into output or an error
 * text, and register, query and remove exist once per platform under the same signatures. No
 * installation state is kept in the process, so every query asks the system afresh. On Linux the
 * order matters: unit files are written, then reloaded, then enabled, and removal disables before
 * it deletes and reloads.
 */
#include "core/backup/scheduled_task.h"

#include <cstdlib>

#include "core/records/schedule.h"
#include "core/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::string trimmed(const std::string& s) { return std::string(trim_unicode(s)); }

const std::string& name_text() {
  static const std::string n = kScheduledTaskName;
  return n;
}

// Curly quotes are for messages shown to the user; the tools must be given the bare name_text().
std::string quoted_name() { return "\u201C" + name_text() + "\u201D"; }

}  // namespace

Expected<TaskProgram> program_path_for_task() {
  std::error_code ec;
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  // A result equal to the buffer size means the path was cut off, so it is refused just like 0.
  if (n == 0 || n >= 32768) {
    return fail(
        "Can't find this program's path: " +
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()).message());
  }
  fs::path exe(std::wstring(buf, n));
#else
  // The kernel's link names the running binary whatever argv[0] or the current folder says.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Can't find this program's path: " + ec.message());
#endif
  fs::path canonical = fs::canonical(exe, ec);
  TaskProgram p;
  // A path that can't be made canonical is not an error: the path the system reported is used as
  // it is.
  p.path = ec ? exe : canonical;
  p.args = {"--backup-run-due"};
  return p;
}

Expected<std::string> run_command_capture(const platform::ChildOptions& command) {
  platform::ChildOptions o = command;
  // With no input, a tool that asks a question reads end of file instead of waiting for an answer
  // nobody can give.
  o.stdin_mode = platform::Stdio::null;
  o.stdout_mode = platform::Stdio::pipe;
  o.stderr_mode = platform::Stdio::pipe;
  std::error_code ec;
  auto child = platform::ChildProcess::spawn(o, ec);
  if (!child.valid()) return fail(ec.message());
  auto out = child.communicate();
  if (!out.status.success()) {
    // The tool's bytes need not be UTF-8, so they take the lossy conversion of a path before they
    // land in a message. Successful output is returned raw and untrimmed.
    std::string err = trimmed(path_to_utf8_lossy(fs::path(out.err)));
    if (err.empty()) err = trimmed(path_to_utf8_lossy(fs::path(out.out)));
    if (err.empty()) err = "exit status " + std::to_string(out.status.code);
    return fail(err);
  }
  return out.out;
}

// ---- Windows argument lists -------------------------------------------------

std::string task_command(const TaskProgram& program) {
  // The path is quoted because it may hold blanks; the arguments are appended bare, so none of
  // them may contain a blank or a quote.
  std::string out = "\"" + path_to_utf8_lossy(program.path) + "\"";
  for (const auto& a : program.args) out += " " + a;
  return out;
}

std::vector<std::string> schtasks_create_args(const TaskProgram& program) {
  // "/F" replaces a task of the same name without asking, which makes registering twice harmless.
  // "MINUTE" with "/MO" 15 means every 15 minutes.
  return {"/Create", "/F",
          "/SC",     "MINUTE",
          "/MO",     std::to_string(kScheduledTaskMinutes),
          "/TN",     name_text(),
          "/TR",     task_command(program)};
}

std::vector<std::string> schtasks_query_args() { return {"/Query", "/TN", name_text()}; }

// Here "/F" suppresses the confirmation, which could not be answered because the child has no
// input.
std::vector<std::string> schtasks_delete_args() { return {"/Delete", "/F", "/TN", name_text()}; }

std::string windows_quote_argument(const std::string& arg) {
  // Backslashes alone need no quoting, since they are special only in front of a quote. An empty
  // argument does need it, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The pending backslashes are doubled and one more escapes the quote: one backslash before a
      // quote becomes three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    // An empty `out` can only mean the first argument, because even an empty argument is written
    // as two quotes.
    if (!out.empty()) out.push_back(' ');
    out += windows_quote_argument(a);
  }
  return out;
}

// ---- systemd units -----------------------------------------------------------

fs::path systemd_user_unit_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return fs::path(xdg) / "systemd" / "user";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : ".") / ".config" / "systemd" / "user";
}

std::optional<std::string> systemd_quote_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
    // characters, refusing every non-ASCII path.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '\\' || c == '"') out.push_back('\\');
    // This pushes the character an extra time before the common push below, so /opt/50% becomes
    // "/opt/50%%".
    if (c == '%' || c == '$') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

Expected<std::string> timer_service_unit(const TaskProgram& program) {
  // The conversion is strict, unlike in task_command: a replaced character would make the unit
  // name a different file.
  auto utf8 = path_to_utf8(program.path);
  auto word = utf8 ? systemd_quote_path(*utf8) : std::nullopt;
  if (!word) return fail("the program's path can't be written in a unit file");
  std::string exec = *word;
  for (const auto& a : program.args) exec += " " + a;
  return "[Unit]\nDescription=" + name_text() + "\n\n[Service]\nType=oneshot\nExecStart=" + exec +
         "\n";
}

std::string timer_timer_unit() {
  // "*:0/15" fires at minutes 0, 15, 30 and 45 of every hour. No Unit= is given, so systemd starts
  // the service with the same base name; both files must keep sharing kTimerUnitBase.
  return "[Unit]\nDescription=" + name_text() + "\n\n[Timer]\nOnCalendar=*:0/" +
         std::to_string(kScheduledTaskMinutes) + "\n\n[Install]\nWantedBy=timers.target\n";
}

namespace {

#ifdef _WIN32
Expected<std::string> schtasks(std::vector<std::string> args) {
  platform::ChildOptions o;
  o.program = "schtasks";
  o.args = std::move(args);
  return run_command_capture(o);
}
#else
Expected<std::string> systemctl(std::vector<std::string> args) {
  platform::ChildOptions o;
  o.program = "systemctl";
  o.args = {"--user"};
  for (auto& a : args) o.args.push_back(std::move(a));
  return run_command_capture(o);
}

// Finds the value in "key=value" lines. A missing key gives an empty text, which the caller's
// comparisons treat as not installed.
std::string property(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(key + "=")) return std::string(line.substr(key.size() + 1));
    at = end + 1;
  }
  return {};
}

std::string unit(const char* ext) { return std::string(kTimerUnitBase) + ext; }
#endif

}  // namespace

#ifdef _WIN32

Expected<std::string> register_scheduled_task() {
  auto program = program_path_for_task();
  if (!program) return fail(program.error());
  auto r = schtasks(schtasks_create_args(*program));
  if (!r) return fail("schtasks /Create failed: " + r.error());
  return "Task Scheduler task " + quoted_name();
}

ScheduledTaskStatus query_scheduled_task() {
  auto r = schtasks(schtasks_query_args());
  if (!r) return {"Not installed", false, true};
  return {"Task Scheduler task " + quoted_name() + ", every " +
              std::to_string(kScheduledTaskMinutes) + " min",
          true, true};
}

Expected<std::string> remove_scheduled_task() {
  // An absent task counts as removed, whereas schtasks /Delete would report an error for it.
  if (!query_scheduled_task().installed) return std::string("Removed the scheduled task");
  auto r = schtasks(schtasks_delete_args());
  if (!r) return fail("schtasks /Delete failed: " + r.error());
  if (query_scheduled_task().installed) {
    return fail("schtasks /Delete failed: the task is still there");
  }
  return std::string("Removed the scheduled task");
}

#else

Expected<std::string> register_scheduled_task() {
  auto failed = [](const std::string& why) {
    return fail("Installing the background timer failed: " + why);
  };
  auto program = program_path_for_task();
  if (!program) return failed(program.error());
  auto service = timer_service_unit(*program);
  if (!service) return failed(service.error());
  const fs::path dir = systemd_user_unit_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed("Couldn't create " + dir.string() + ": " + ec.message());
  // The unit files this call creates; a failed install takes them away
  // again, so nothing half-installed is left for the switch-off to trip on.
  // Files that were there before stay: they belong to an earlier install.
  std::vector<fs::path> created;
  // `reload` is set only once the manager has already read the new files and must forget them.
  // Errors in here are dropped so that the first failure is the one reported.
  auto undo = [&](const std::string& why, bool reload) {
    for (const auto& file : created) fs::remove(file, ec);
    if (reload && !created.empty()) (void)systemctl({"daemon-reload"});
    return failed(why);
  };
  for (const auto& [file, text] : {std::pair{dir / unit(".service"), *service},
                                   std::pair{dir / unit(".timer"), timer_timer_unit()}}) {
    const fs::path temp = fs::path(file.string() + ".tmp");
    // Taken before the write, or every file would seem to have existed. The link itself is
    // examined, so a dangling symlink counts as existing too.
    const bool existed = fs::exists(fs::symlink_status(file, ec));
    if (auto e = platform::write_file_flushed(file, temp, text)) {
      return undo("Couldn't save " + file.string() + ": " + e.message(), false);
    }
    if (!existed) created.push_back(file);
  }
  // The manager has to read the new files before it can enable a unit from them.
  if (auto r = systemctl({"daemon-reload"}); !r) return undo(r.error(), false);
  // Only the timer is enabled, as it starts the service; "--now" starts it at once instead of at
  // the next login.
  if (auto r = systemctl({"enable", "--now", unit(".timer")}); !r) return undo(r.error(), true);
  return "Background timer " + quoted_name();
}

ScheduledTaskStatus query_scheduled_task() {
  // "show" succeeds even for a unit that doesn't exist, so a failure here means the manager could
  // not be asked, not that the timer is missing.
  auto r = systemctl({"show", "--property=LoadState,UnitFileState", unit(".timer")});
  if (!r) return {"Couldn't ask the service manager: " + r.error(), false, false};
  const bool installed =
      property(*r, "LoadState") == "loaded" && property(*r, "UnitFileState") == "enabled";
  if (!installed) return {"Not installed", false, true};
  return {"Background timer " + quoted_name() + ", every " + std::to_string(kScheduledTaskMinutes) +
              " min",
          true, true};
}

Expected<std::string> remove_scheduled_task() {
  auto failed = [](const std::string& why) {
    return fail("Removing the background timer failed: " + why);
  };
  const fs::path dir = systemd_user_unit_dir();
  const ScheduledTaskStatus before = query_scheduled_task();
  if (!before.known) return failed(before.text);
  std::error_code ec;
  // Files are looked for as well, so units left on disk but not enabled are still cleaned up.
  const bool files = fs::exists(dir / unit(".timer"), ec) || fs::exists(dir / unit(".service"), ec);
  if (!before.installed && !files) return std::string("Removed the scheduled task");
  if (before.installed) {
    if (auto r = systemctl({"disable", "--now", unit(".timer")}); !r) return failed(r.error());
  }
  for (const char* ext : {".timer", ".service"}) {
    // Removing a file that is already absent sets no error, so one leftover unit is enough to get
    // through this loop.
    fs::remove(dir / unit(ext), ec);
    if (ec) return failed("Couldn't remove " + (dir / unit(ext)).string() + ": " + ec.message());
  }
  if (auto r = systemctl({"daemon-reload"}); !r) return failed(r.error());
  const ScheduledTaskStatus after = query_scheduled_task();
  if (!after.known) return failed(after.text);
  if (after.installed) return failed("the timer is still installed");
  return std::string("Removed the scheduled task");
}

#endif

}  // namespace quarn::core
