#pragma once
// The part of the Linux usbip protocol that vhci_hcd speaks on a device's socket and that
// this client reads and writes: 48-byte headers whose fields are all big-endian, and the
// 16-byte isochronous packet descriptors. The structs hold host-order values; reading and
// writing go through byte arrays, never through a struct cast in place.
//
// Layout of every header: command, seqnum, devid, direction, ep (u32 each, offsets 0 to 16),
// then 28 bytes that depend on the command.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kUsbipHeaderSize = 48;
inline constexpr std::size_t kUsbipIsoDescriptorSize = 16;

enum UsbipCommand : std::uint32_t {
  USBIP_CMD_SUBMIT = 1,
  USBIP_CMD_UNLINK = 2,
  USBIP_RET_SUBMIT = 3,
  USBIP_RET_UNLINK = 4,
};

// Direction as usbip carries it.
enum UsbipDirection : std::uint32_t { USBIP_DIR_OUT = 0, USBIP_DIR_IN = 1 };

using UsbipHeaderBytes = std::array<std::uint8_t, kUsbipHeaderSize>;

struct UsbipHeaderBasic {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;
  std::uint32_t ep = 0;
};

// From the kernel. number_of_packets is 0 for a request that is not isochronous (that is
// what Linux sends); any other value means that packet descriptors follow the OUT data.
struct UsbipCmdSubmit {
  UsbipHeaderBasic basic;
  std::uint32_t transferFlags = 0;
  std::int32_t transferBufferLength = 0;
  std::int32_t startFrame = 0;
  std::int32_t numberOfPackets = 0;
  std::int32_t interval = 0;
  std::array<std::uint8_t, 8> setup{};  // as the kernel sent it, USB byte order
};

// From the kernel: cancel the request with unlinkSeqnum.
struct UsbipCmdUnlink {
  UsbipHeaderBasic basic;
  std::uint32_t unlinkSeqnum = 0;
};

// To the kernel. The 8 bytes where a submit carries its setup packet are written as 0.
struct UsbipRetSubmit {
  UsbipHeaderBasic basic;
  std::int32_t status = 0;
  std::int32_t actualLength = 0;
  std::int32_t startFrame = 0;
  std::int32_t numberOfPackets = 0;
  std::int32_t errorCount = 0;
};

// To the kernel.
struct UsbipRetUnlink {
  UsbipHeaderBasic basic;
  std::int32_t status = 0;
};

struct UsbipIsoDescriptor {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t actualLength = 0;
  std::int32_t status = 0;
};

// The little-endian word at this offset of the submit's setup packet (2 wValue, 4 wIndex,
// 6 wLength).
inline std::uint16_t usbipSetupWord(const UsbipCmdSubmit& submit, std::size_t offset) {
  return static_cast<std::uint16_t>(submit.setup[offset] | submit.setup[offset + 1] << 8);
}

// The OUT data that follows the submit's header: its buffer length for an OUT transfer, none
// for an IN one.
inline std::uint32_t usbipOutDataSize(const UsbipCmdSubmit& submit) {
  const bool carriesData =
      submit.basic.direction == USBIP_DIR_OUT && submit.transferBufferLength > 0;
  return carriesData ? static_cast<std::uint32_t>(submit.transferBufferLength) : 0;
}

// Each reads exactly kUsbipHeaderSize bytes; the command field is taken as it stands.
UsbipHeaderBasic readUsbipBasic(const std::uint8_t* header);
UsbipCmdSubmit readUsbipCmdSubmit(const std::uint8_t* header);
UsbipCmdUnlink readUsbipCmdUnlink(const std::uint8_t* header);

// Every byte not named by the struct is 0.
UsbipHeaderBytes writeUsbipRetSubmit(const UsbipRetSubmit& reply);
UsbipHeaderBytes writeUsbipRetUnlink(const UsbipRetUnlink& reply);

// Exactly kUsbipIsoDescriptorSize bytes each.
UsbipIsoDescriptor readUsbipIsoDescriptor(const std::uint8_t* bytes);
void writeUsbipIsoDescriptor(std::uint8_t* bytes, const UsbipIsoDescriptor& descriptor);
