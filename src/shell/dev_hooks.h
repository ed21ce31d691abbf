// The development hooks: a connection from QUARN_DEV_URL, or a saved one,
// at start, and the start-up automation that environment variables drive once that
// connection has listed its objects. Armed only by that connection: a
// connection opened by hand never runs it.
#pragma once

#include <QObject>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarn::app {

class Workspace;

class DevHooks : public QObject {
  Q_OBJECT
 public:
  explicit DevHooks(Workspace& workspace);

  // Opens the saved connection whose id is QUARN_DEV_CONNECTION (with the
  // password of QUARN_DEV_PASSWORD, else as the manager does), or connects
  // to QUARN_DEV_URL (or opens the form with QUARN_DEV_FORM=1). The URLs of
  // QUARN_DEV_ALSO (named by QUARN_DEV_ALSO_NAMES) are connected first, one
  // after the other, so the development connection is the active one.
  void start();
  // A connect starts: whether it is the development connection's.
  void connect_starting(bool accepted);
  // It ended: on failure the automation is disarmed; on success the
  // entry of `serial` is the development connection's.
  void connect_finished(bool opened, uint64_t serial);
  // An entry's objects are in: the automation runs once, for the
  // development connection's entry while it is the active one.
  void objects_loaded(uint64_t serial);

  // The steps, in their order; and one step of the grid step language.
  void run_automation();
  void run_grid_step(const std::string& step);

  bool armed() const { return armed_; }

 private:
  void open_saved(const std::string& id);
  void start_main();
  void connect_next_also();

  Workspace& ws_;
  bool armed_ = false;
  bool connect_pending_ = false;
  bool attempt_in_flight_ = false;
  uint64_t entry_serial_ = 0;
  std::vector<std::pair<std::string, std::string>> also_;  // name, URL
  bool also_in_flight_ = false;
};

}  // namespace quarn::app
