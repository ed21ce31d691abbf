// Calls every interface of the platform layer once, so that the cross build
// links each Windows form. Built, never run.

#include "core/platform/platform.h"

using namespace quarn::core::platform;

int main() {
  (void)roaming_app_data();

  (void)credential_read("quarn", "user");
  (void)credential_write("quarn", "user", "secret");
  (void)credential_delete("quarn", "user");
  (void)credential_store_problem();
  {
    // The inner block ends the store's life here, before the file and process calls begin.
    MemoryCredentialStore store;
    store.set_failing(false);
    (void)store.size();
    (void)store.contains("quarn", "user");
    (void)store.read_count();
  }

  // One error code serves the calls below, so each assignment replaces the previous result.
  std::error_code ec = write_file("a.txt", "data", true);
  ec = fsync_file("a.txt");
  ec = rename_replace("a.txt", "b.txt");
  ec = write_file_flushed("c.txt", "c.tmp", "data");

  FileLock lock = FileLock::try_lock_exclusive("lock", ec);
  FileLock waited = FileLock::lock_exclusive("lock", ec, 1, 2);
  (void)FileLock::is_busy(ec);
  (void)FileLock::held_elsewhere("lock", ec);
  // Move assignment is a separate function from the move construction that a return value may use,
  // so it gets a call of its own. The unlock after it acts on what was moved in.
  lock = std::move(waited);
  lock.unlock();

  ChildOptions options;
  options.program = "cmd";
  // /c makes cmd run the command that follows and then exit, where a bare cmd would stay
  // interactive.
  options.args = {"/c", "echo ok"};
  options.env = {{"QUARN", "1"}};
  options.working_dir = ".";
  ChildProcess child = ChildProcess::spawn(options, ec);
  (void)child.valid();
  (void)child.pid();
  (void)child.stdin_fd();
  (void)child.fd(ChildStream::out);
  ec = child.write_stdin("input");
  child.close_stdin();
  (void)child.fill(ChildStream::out);
  (void)child.take_line(ChildStream::out);
  (void)child.read_line(ChildStream::out);
  (void)child.read_all(ChildStream::err);
  (void)child.communicate("input");
  (void)child.try_wait();
  (void)child.kill();
  ExitStatus status = child.wait();

  (void)free_disk_space(".");
  (void)process_memory();
  (void)current_process_id();
  unsigned char random[16];
  (void)random_bytes(random, sizeof random);

  // A named object lives until main returns, so active() is asked while it still exists; a
  // temporary would be gone at the semicolon.
  KeepAwake awake("backup");
  return awake.active() && status.success() ? 0 : 1;
}
