// "Show in folder": the desktop's file manager, asked from a thread of its
// own so that the caller never waits for it.
#include <thread>

#include "core/platform/platform.h"

namespace quarn::core::platform {

namespace {

bool run_quietly(std::string program, std::vector<std::string> args) {
  ChildOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  std::error_code ec;
  ChildProcess child = ChildProcess::spawn(o, ec);
  if (!child.valid()) return false;
  return child.wait().success();
}

}  // namespace

void show_in_folder(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(file, ec);
  if (ec) whole = file;
  std::thread([whole] {
#ifdef _WIN32
    run_quietly("explorer", {"/select," + whole.string()});
#else
    // The path goes over as a file URI: each byte outside the unreserved set
    // percent-encoded.
    std::string uri = "file://";
    for (unsigned char c : whole.string()) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
          c == '-' || c == '_' || c == '.' || c == '~') {
        uri += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        uri += '%';
        uri += hex[c >> 4];
        uri += hex[c & 15];
      }
    }
    if (run_quietly("dbus-send",
                    {"--session", "--print-reply", "--reply-timeout=3000",
                     "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"})) {
      return;
    }
    run_quietly("xdg-open", {whole.parent_path().string()});
#endif
  }).detach();
}

}  // namespace quarn::core::platform
