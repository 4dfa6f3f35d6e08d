/*
 * Fills in a missing USB path by asking the application, then writes it through updateDevice, as
 * `stored` is read-only here.
 */
#include "DeviceUsbPath.h"

#include "core/Application.h"
#include "core/ConnectionRecords.h"

void fillUsbPathOfBoundDevice(ConnectionRecords& records, Application& application,
                              std::uint16_t connectionId, const DeviceEvent& stored) {
  if (!stored.usbPath.empty() || !stored.isUsedByThisClient()) return;
  wxString path;
  // A failed lookup stores nothing, so the next call asks again.
  if (!application.getDeviceUsbPath(path, stored.address, stored.connectionId)) return;
  records.updateDevice(connectionId, stored.address,
                       [&](DeviceEvent& device) { device.usbPath = path; });
}
