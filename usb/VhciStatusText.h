#pragma once
// The text of the virtual host controller's "status" files: a header line, then one line per
// port whose fields are separated by runs of blanks. Kernels from 4.13 on start each line with
// the hub ("hs" high speed, "ss" super speed); older ones start with the port number. Pure
// functions over the bytes read, so that nothing a file holds can do more than fail to match.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most of each status file that is read; ports described past it are not seen.
inline constexpr std::size_t kVhciStatusReadLimit = 2048;

// A status value of 4 marks a free port.
inline constexpr long kVhciPortFree = 4;

enum class VhciStatusLayout { WithHub, WithoutHub };

// The fields of one port line as written; a field the line lacks is empty.
struct VhciPortLine {
  std::string hub;  // always empty in the layout without hub
  std::string port;
  std::string status;
  std::string speed;
  std::string devid;  // hexadecimal
  std::string socket;
  std::string busId;

  // Each is empty when the field is not a whole number of its base (decimal port, hexadecimal
  // device id) that fits.
  std::optional<int> portNumber() const;
  std::optional<std::uint32_t> deviceId() const;
  bool isFree() const;
};

// The port lines of the first kVhciStatusReadLimit bytes of text. The header line and lines
// of blanks only are left out; so is a last line without its newline when the text fills the
// limit, since the read cut it and its fields are not all there.
std::vector<VhciPortLine> parseVhciStatus(std::string_view text, VhciStatusLayout layout);
