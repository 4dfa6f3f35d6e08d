// Feeds arbitrary text to the status parser in both layouts, and lays it out as the status
// files of a controller to search for free ports and bus ids: nothing a status file holds may
// crash, hang, or yield a field that reaches past its line.
//
// Input: a settings byte (bit 0 the walk setting, the rest the port count), the device id to
// look for, then the text of "status"; a zero byte starts the text of "status.1".
#include <unistd.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "usb/VhciStatusText.h"
#include "usb/VhciSysfs.h"

namespace {

// One scratch platform directory for the whole run, removed when the run ends.
class ScratchPlatform {
 public:
  ScratchPlatform() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rmxu-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    directory = pattern;
  }
  ~ScratchPlatform() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  const std::string& path() const { return directory; }

 private:
  std::string directory;
};

void checkFields(std::string_view text, VhciStatusLayout layout) {
  for (const VhciPortLine& line : parseVhciStatus(text, layout)) {
    for (const std::string* field : {&line.hub, &line.port, &line.status, &line.speed, &line.devid,
                                     &line.socket, &line.busId}) {
      if (field->size() > kVhciStatusReadLimit || field->find('\n') != std::string::npos)
        std::abort();
    }
    if (layout == VhciStatusLayout::WithoutHub && !line.hub.empty()) std::abort();
    (void)line.portNumber();
    (void)line.deviceId();
    (void)line.isFree();
  }
}

void writeStatus(const std::string& directory, const char* name, std::string_view text) {
  std::ofstream(directory + "/" + name, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

void searchController(VhciSysfs& sysfs, std::string_view first,
                      std::optional<std::string_view> second, std::uint8_t settings,
                      std::uint8_t devid) {
  const std::string directory = sysfs.controllerDirectory();
  std::filesystem::create_directories(directory);
  writeStatus(directory, "status", first);
  if (second) {
    writeStatus(directory, "status.1", *second);
  } else {
    std::filesystem::remove(directory + "/status.1");
  }
  sysfs.setWalkStatus(settings & 1);
  sysfs.setPortCount(settings >> 1);
  for (std::uint32_t speedCode : {3u, 5u, 3u}) {
    const int port = sysfs.usbip_vhci_get_free_port(speedCode);
    if (port < -1) std::abort();
  }
  (void)sysfs.findBusId(devid, 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchPlatform platform;
  wxLogNull quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkFields(input, VhciStatusLayout::WithHub);
  checkFields(input, VhciStatusLayout::WithoutHub);
  if (size < 2) return 0;

  const std::string_view text = input.substr(2);
  const std::size_t split = text.find('\0');
  const std::string_view first = text.substr(0, split);
  std::optional<std::string_view> second;
  if (split != std::string_view::npos) second = text.substr(split + 1);
  VhciSysfs::resetWalkPositions();
  VhciSysfs withHub(platform.path(), 5, 10);
  VhciSysfs withoutHub(platform.path(), 4, 12);
  searchController(withHub, first, second, data[0], data[1]);
  searchController(withoutHub, first, second, data[0], data[1]);
  return 0;
}
