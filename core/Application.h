#pragma once
#include <atomic>
#include <cstdint>
#include <wx/object.h>
#include <wx/string.h>

#include "SettingsStore.h"

class ConnectionManager;
class Controller;

// What every component may ask of the engine: settings, a few facts about connections and
// the client driver, the exiting flag, the certificate files beside the settings, the log
// text and the support archive. Implemented by the in-process engine and by the desktop
// front end of a running service (where each operation becomes one socket command).
// Components are handed a pointer and never own it.
//
// Threads: the configuration operations may be called from any thread and are serialised
// by the settings store; the others belong to the main thread or read values that only
// the main thread changes.
class Application : public wxObject {
 public:
  // The settings, with the contract that SettingsStore states.
  virtual SettingsStore& settings() = 0;
  // The settings operations every component calls, each handed to settings().
  SettingsWrite configWriteString(const wxString& key, const wxString& value) {
    return settings().writeString(key, value);
  }
  SettingsWrite configWriteBool(const wxString& key, bool value) {
    return settings().writeBool(key, value);
  }
  SettingsWrite configWriteInt(const wxString& key, std::int32_t value, bool flush) {
    return settings().writeInt(key, value, flush);
  }
  SettingsWrite configWriteAll(const SettingValues& values) { return settings().writeAll(values); }
  bool configReadString(const wxString& key, wxString& value) {
    return settings().readString(key, value);
  }
  bool configReadStringDefault(const wxString& key, wxString& value, const wxString& defaultValue) {
    return settings().readStringDefault(key, value, defaultValue);
  }
  wxString configReadStringValue(const wxString& key, const wxString& defaultValue) {
    return settings().readStringValue(key, defaultValue);
  }
  bool configReadLong(const wxString& key, long& value, long defaultValue) {
    return settings().readLong(key, value, defaultValue);
  }
  long configReadLongValue(const wxString& key, long defaultValue) {
    return settings().readLongValue(key, defaultValue);
  }
  long configReadLongMin(const wxString& key, long defaultValue, long minimum) {
    return settings().readLongMin(key, defaultValue, minimum);
  }
  int configReadIntValue(const wxString& key, int defaultValue) {
    return settings().readIntValue(key, defaultValue);
  }
  int configReadIntMin(const wxString& key, int defaultValue, int minimum) {
    return settings().readIntMin(key, defaultValue, minimum);
  }
  bool configReadBool(const wxString& key, bool defaultValue) {
    return settings().readBool(key, defaultValue);
  }
  SettingsWrite configReset() { return settings().reset(); }

  // Empty for a connection id without a live connection.
  virtual wxString getConnectionIpAsString(std::uint16_t connectionId) = 0;
  // -1 and 0 while no client driver exists.
  virtual std::int32_t getDriverVersion() = 0;
  virtual std::int32_t getDriverFlags() = 0;
  // "port=serial.address" for every known device, joined by commas.
  virtual wxString getDriverAddressAssignments() = 0;
  virtual wxString getSslPeerInfoString(std::uint16_t connectionId) = 0;

  virtual bool isExiting() = 0;
  virtual void setExiting(bool value) = 0;
  // Fills an empty `path` with the local USB path of a bound device; false, leaving
  // `path` as it was, when it was not empty or there is no client driver.
  virtual bool getDeviceUsbPath(wxString& path, std::uint32_t address,
                                std::uint16_t connectionId) = 0;

  // Certificate files, named relative to the directory of the configuration file.
  virtual wxString certList(const wxString& directory) = 0;
  virtual bool certAdd(const wxString& name, const wxString& text) = 0;
  virtual bool certRemove(const wxString& name) = 0;
  virtual wxString certGet(const wxString& name) = 0;

  virtual wxString showLog() = 0;
  // Writes the support archive with `text` as its versions entry; returns its directory.
  virtual wxString CreateSupportZip(const wxString& text) = 0;

  bool qualifyByName = false;
  bool qualifyByInterface = false;
  bool autoFind = true;
  bool startMinimized = false;
  std::atomic<bool> exiting{false};  // goes from false to true once
  bool clearConnections = false;
  ConnectionManager* connectionManager = nullptr;  // not owned
  bool adminMode = false;
  std::atomic<bool> traceMessages{false};  // set on the main thread, read by driver threads
  bool deleteConfigOnExit = false;
  bool runningAsService = false;
  // The version the headless service answered, in its front end; empty elsewhere.
  wxString serviceVersion;
  Controller* controller = nullptr;
  wxString logTarget;
};
