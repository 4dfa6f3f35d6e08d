#pragma once
// Client hooks: the user's shell commands run around a device's binds and unbinds, under the
// keys that ClientHookKeys names. Before a bind every configured key runs, most specific
// first; at the other three points only the most specific configured key runs. A key with an
// empty value counts as configured.
//
// Threads: the engine's main thread, which waits for each command; the caller holds the
// record lock.
class Application;
class ConnectionRecords;
class DeviceEvent;

class ClientHookRunner {
 public:
  // The point of a bind or unbind at which hooks run.
  enum class Point { BeforeBind, AfterBind, BeforeUnbind, AfterUnbind };

  // The settings with the commands, and the hub model that names the device's hub; both
  // outlive the runner.
  ClientHookRunner(Application& application, const ConnectionRecords& records);

  void run(Point point, const DeviceEvent& device);

 private:
  Application& application;
  const ConnectionRecords& records;
};
