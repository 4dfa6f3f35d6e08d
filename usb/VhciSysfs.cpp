/*
 * Finds free ports of the virtual host controller, writes attach and detach requests, and looks up
 * a device's bus id, all through files in the controller's directory. The kernel version picks
 * both that directory and the layout in which status lines are parsed. Searches and lookups read
 * the numbered status files in turn until one cannot be opened. A search reserves nothing: it
 * returns a port number for the caller to attach with. When walking is on, it also saves where it
 * stopped, in positions shared by the whole process under one mutex.
 */
#include "VhciSysfs.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/log.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The most of "nports" that is read.
constexpr std::size_t kPortCountReadLimit = 18;
// Every search may look at this many port lines, even when the controller reports fewer ports.
constexpr int kMinimumSearchBudget = 8;
// Speed codes above this are super speed.
constexpr std::uint32_t kHighestNonSuperSpeedCode = 4;

// Where the next search of a speed class starts: a status file and the port lines to pass over
// in it (carried into the following files when that file has fewer).
struct WalkPosition {
  int fileIndex = 0;
  std::size_t skipLines = 0;
};

// The first two values index walkPositions and the last gives its size, so a new class belongs
// before it.
enum SpeedClass : std::size_t { kOtherSpeeds, kSuperSpeed, kSpeedClassCount };

// Shared by every controller object of the process, as the kernel's ports are.
std::mutex walkMutex;
std::array<WalkPosition, kSpeedClassCount> walkPositions;

WalkPosition savedPosition(SpeedClass speedClass) {
  std::lock_guard<std::mutex> lock(walkMutex);
  return walkPositions[speedClass];
}

void savePosition(SpeedClass speedClass, WalkPosition position) {
  std::lock_guard<std::mutex> lock(walkMutex);
  walkPositions[speedClass] = position;
}

// The text is filled only for Read. NothingRead with error 0 means the file was empty, not that
// the read failed.
struct FileRead {
  enum Outcome { Read, OpenFailed, NothingRead };
  Outcome outcome = Read;
  int error = 0;
  std::string text;
};

// One read of at most limit bytes: sysfs hands a whole attribute over in one read.
FileRead readAtMost(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {FileRead::OpenFailed, errno, {}};
  std::string text(limit, '\0');
  ssize_t count;
  do {
    count = ::read(fd, text.data(), limit);
  } while (count < 0 && errno == EINTR);
  // Saved before the close, which may change errno.
  const int readError = count < 0 ? errno : 0;
  ::close(fd);
  if (count <= 0) return {FileRead::NothingRead, readError, {}};
  text.resize(static_cast<std::size_t>(count));
  return {FileRead::Read, 0, std::move(text)};
}

unsigned long errorNumber(int error) { return static_cast<unsigned long>(error); }

// In the layout without hub the wanted hub is not looked at, so any free port will do. A line
// whose port number cannot be parsed is refused here, which lets the search use the number without
// another check.
bool offersPort(const VhciPortLine& line, VhciStatusLayout layout, const char* wantedHub) {
  if (!line.isFree()) return false;
  if (layout == VhciStatusLayout::WithHub && line.hub != wantedHub) return false;
  return line.portNumber().has_value();
}

struct RequestLogTexts {
  const char* openError;
  const char* writeError;
  const char* closeError;
};

const RequestLogTexts kAttachTexts{
    "Open error %lu while attaching device to the virtual host controller",
    "Write error %lu while attaching device to the virtual host controller",
    "Error %lu while attaching device to the virtual host controller"};

const RequestLogTexts kDetachTexts{
    "Open error %lu when detaching device from virtual host controller",
    "Write error %lu when detaching device from virtual host controller",
    "Error %lu when detaching device from virtual host controller"};

// The controller checks a request when it is handed over, which the buffered stream does at the
// close, so a refusal shows as a failed close. The file is never created: a missing one means
// there is no controller.
int writeControllerRequest(const std::string& path, const std::string& request,
                           const RequestLogTexts& texts) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    wxLogError(texts.openError, errorNumber(errno));
    return -1;
  }
  // From here a successful fdopen owns the descriptor and fclose closes it; only after a failure
  // must it be closed directly.
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    const int error = errno;
    ::close(fd);
    wxLogError(texts.openError, errorNumber(error));
    return -1;
  }
  int result = 0;
  if (std::fwrite(request.data(), 1, request.size(), file) != request.size()) {
    wxLogError(texts.writeError, errorNumber(errno));
    result = -1;
  }
  // Closed after a failed write too, so that the stream and its descriptor are released. Either
  // failure gives -1.
  if (std::fclose(file) != 0) {
    wxLogError(texts.closeError, errorNumber(errno));
    return -1;
  }
  return result;
}

void logModuleMissing(int error) {
  wxLogError("Error %lu determining port, make sure the usbip kernel module is loaded",
             errorNumber(error));
}

}  // namespace

VhciSysfs::VhciSysfs(std::string platformDirectory, int kernelMajor, int kernelMinor)
    : platform(std::move(platformDirectory)),
      fourThirteenOrLater(isFourThirteenOrLater(kernelMajor, kernelMinor)) {}

// The minor number counts only within major 4: 4.12 is false, 4.13 and 5.0 are true.
bool VhciSysfs::isFourThirteenOrLater(int major, int minor) {
  return major > 4 || (major == 4 && minor > 12);
}

std::string VhciSysfs::controllerDirectory() const {
  return platform + (fourThirteenOrLater ? "/vhci_hcd.0" : "/vhci_hcd");
}

std::string VhciSysfs::statusPath(int index) const {
  std::string path = controllerDirectory() + "/status";
  if (index > 0) path += "." + std::to_string(index);
  return path;
}

VhciStatusLayout VhciSysfs::layout() const {
  return fourThirteenOrLater ? VhciStatusLayout::WithHub : VhciStatusLayout::WithoutHub;
}

int VhciSysfs::readPortCount() const {
  const FileRead file = readAtMost(controllerDirectory() + "/nports", kPortCountReadLimit);
  if (file.outcome != FileRead::Read) return 0;
  const char* begin = file.text.data();
  const char* end = begin + file.text.size();
  while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
  int count = 0;
  // Parsing stops at the first character that is not a digit, so "16" followed by a newline gives
  // 16. Text without a leading number gives 0, the same as a file that could not be read.
  const auto [stop, error] = std::from_chars(begin, end, count);
  if (error != std::errc() || stop == begin || count < 0) return 0;
  return count;
}

// Counts below 8 make no difference to a search, whose budget is at least that.
void VhciSysfs::setPortCount(int nports) { portCount = nports; }

void VhciSysfs::setWalkStatus(bool walk) { walkStatus = walk; }

void VhciSysfs::resetWalkPositions() {
  savePosition(kOtherSpeeds, {});
  savePosition(kSuperSpeed, {});
}

// Returns the first suitable port from the starting position on, or -1. Each port line looked at
// costs one unit of budget, whether it is taken, of the other hub or free; lines passed over by
// the skip count cost nothing. The budget is what ends a walk that keeps wrapping around without
// finding a port.
int VhciSysfs::usbip_vhci_get_free_port(std::uint32_t speedCode) {
  // Copied once, so that a change of the setting during the search cannot mix the two ways of
  // searching.
  const bool walk = walkStatus;
  const bool superSpeed = speedCode > kHighestNonSuperSpeedCode;
  const SpeedClass speedClass = superSpeed ? kSuperSpeed : kOtherSpeeds;
  const char* wantedHub = superSpeed ? "ss" : "hs";
  int budget = std::max(portCount.load(), kMinimumSearchBudget);
  const WalkPosition start = walk ? savedPosition(speedClass) : WalkPosition{};
  int index = start.fileIndex;
  std::size_t skip = start.skipLines;
  // A walk that wraps around stops once a whole pass over the files met no port line, as
  // nothing can then use up the budget or the skip count.
  bool passFromFirstFile = index == 0;
  bool passMetPortLines = false;
  for (;;) {
    const FileRead file = readAtMost(statusPath(index), kVhciStatusReadLimit);
    if (file.outcome == FileRead::OpenFailed) {
      if (index == 0) {
        logModuleMissing(file.error);
        return -1;
      }
      if (!walk || (passFromFirstFile && !passMetPortLines)) return -1;
      index = 0;
      passFromFirstFile = true;
      passMetPortLines = false;
      continue;
    }
    if (file.outcome == FileRead::NothingRead) {
      wxLogError("Error %lu reading free virtual ports %d", errorNumber(file.error), index);
      return -1;
    }
    const std::vector<VhciPortLine> lines = parseVhciStatus(file.text, layout());
    passMetPortLines = passMetPortLines || !lines.empty();
    // A skip count larger than the file is carried on: with 10 to skip and 8 lines here, 8 are
    // passed over now and 2 in the next file.
    const std::size_t skipped = std::min(skip, lines.size());
    skip -= skipped;
    for (std::size_t line = skipped; line < lines.size() && budget > 0; ++line) {
      --budget;
      if (!offersPort(lines[line], layout(), wantedHub)) continue;
      // The next walk starts one past this line. A hit on the last line saves a skip of the whole
      // file, which leads that walk into the following one.
      if (walk) savePosition(speedClass, {index, line + 1});
      return *lines[line].portNumber();
    }
    if (budget == 0) {
      wxLogError("There are no more available free ports. Try disconnecting an existing device");
      return -1;
    }
    ++index;
  }
}

int VhciSysfs::usbip_vhci_attach_device(int port, int socket, std::uint32_t devid,
                                        std::uint32_t speedCode) {
  // The longest request is 44 characters (10 + 11 + 10 + 10 and three spaces), so it fits with its
  // terminator and the length is the full one.
  char request[64];
  const int length = std::snprintf(request, sizeof request, "%u %d %u %u",
                                   static_cast<unsigned>(port), socket, devid, speedCode);
  return writeControllerRequest(controllerDirectory() + "/attach",
                                std::string(request, static_cast<std::size_t>(length)),
                                kAttachTexts);
}

int VhciSysfs::usbip_vhci_detach_device(int port) {
  return writeControllerRequest(controllerDirectory() + "/detach", std::to_string(port),
                                kDetachTexts);
}

// Returns the bus id from the first line that carries this device id, or an empty string. Address
// and connection only serve the message logged when the files run out. The loop has no bound of
// its own: it ends at a match, at a file that cannot be opened or at one that gives nothing.
std::string VhciSysfs::findBusId(std::uint32_t devid, std::uint32_t address,
                                 std::uint16_t connectionId) const {
  for (int index = 0;; ++index) {
    const FileRead file = readAtMost(statusPath(index), kVhciStatusReadLimit);
    if (file.outcome == FileRead::OpenFailed) {
      if (index == 0) {
        logModuleMissing(file.error);
      } else {
        wxLogMessage("Device %u connection %d usb path not found", address,
                     static_cast<int>(connectionId));
      }
      return {};
    }
    if (file.outcome == FileRead::NothingRead) {
      wxLogError("Error %lu reading virtual ports %d", errorNumber(file.error), index);
      return {};
    }
    for (const VhciPortLine& line : parseVhciStatus(file.text, layout())) {
      // A device id that does not parse compares unequal to every devid, 0 included.
      if (!line.port.empty() && line.deviceId() == devid && !line.busId.empty()) return line.busId;
    }
  }
}
