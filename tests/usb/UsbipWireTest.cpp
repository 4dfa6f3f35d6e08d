// The usbip headers and packet descriptors against bytes written out by hand from the
// published layout: 48-byte headers of big-endian fields, 16-byte descriptors.
#include <gtest/gtest.h>

#include <vector>

#include "usb/UsbipWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns the fixed-size header into a vector so that it can be compared directly with the expected
// Bytes.
Bytes bytesOf(const UsbipHeaderBytes& header) { return Bytes(header.begin(), header.end()); }

}  // namespace

TEST(UsbipWire, AControlSubmitReadsWithNoPackets) {
  const Bytes header{
      0x00, 0x00, 0x00, 0x01,                          // command: CMD_SUBMIT
      0x00, 0x00, 0x01, 0x2A,                          // seqnum 298
      0x00, 0x01, 0x00, 0x05,                          // devid: bus 1, device 5
      0x00, 0x00, 0x00, 0x01,                          // direction: IN
      0x00, 0x00, 0x00, 0x00,                          // ep 0
      0x00, 0x00, 0x02, 0x01,                          // transfer_flags 0x201
      0x00, 0x00, 0x00, 0x12,                          // transfer_buffer_length 18
      0x00, 0x00, 0x00, 0x00,                          // start_frame
      0x00, 0x00, 0x00, 0x00,                          // number_of_packets: 0, as Linux sends it
      0x00, 0x00, 0x00, 0x00,                          // interval
      0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00,  // setup: GET_DESCRIPTOR device, 18 bytes
  };
  // The readers take a bare pointer and no length, so the size is asserted before one of them runs
  // over the bytes.
  ASSERT_EQ(header.size(), kUsbipHeaderSize);
  const UsbipCmdSubmit submit = readUsbipCmdSubmit(header.data());
  EXPECT_EQ(submit.basic.command, USBIP_CMD_SUBMIT);
  EXPECT_EQ(submit.basic.seqnum, 298u);
  // The bus is in the upper 16 bits and the device in the lower 16, so bus 1, device 5 gives
  // 0x00010005.
  EXPECT_EQ(submit.basic.devid, 0x00010005u);
  EXPECT_EQ(submit.basic.direction, USBIP_DIR_IN);
  EXPECT_EQ(submit.basic.ep, 0u);
  EXPECT_EQ(submit.transferFlags, 0x201u);
  EXPECT_EQ(submit.transferBufferLength, 18);
  EXPECT_EQ(submit.startFrame, 0);
  EXPECT_EQ(submit.numberOfPackets, 0);
  EXPECT_EQ(submit.interval, 0);
  // The setup packet is copied byte for byte from offset 40. Its own fields are little-endian, so
  // the length 18 stays as 12 00 and must not be swapped like the rest of the header.
  EXPECT_EQ(Bytes(submit.setup.begin(), submit.setup.end()),
            Bytes(header.begin() + 40, header.end()));
  // The basic fields can be read on their own, which lets a caller look at the command before
  // choosing the reader for the full header.
  EXPECT_EQ(readUsbipBasic(header.data()).seqnum, 298u);
}

TEST(UsbipWire, AnIsochronousSubmitAndItsDescriptorsRead) {
  const Bytes header{
      0x00, 0x00, 0x00, 0x01,              // CMD_SUBMIT
      0x80, 0x00, 0x00, 0x07,              // seqnum 0x80000007
      0x00, 0x00, 0x00, 0x04,              // devid 4
      0x00, 0x00, 0x00, 0x00,              // OUT
      0x00, 0x00, 0x00, 0x02,              // ep 2
      0x00, 0x00, 0x00, 0x02,              // transfer_flags: URB_ISO_ASAP
      0x00, 0x00, 0x03, 0x00,              // transfer_buffer_length 768
      0xFF, 0xFF, 0xFF, 0xFE,              // start_frame -2
      0x00, 0x00, 0x00, 0x02,              // number_of_packets 2
      0x00, 0x00, 0x00, 0x08,              // interval 8
      0,    0,    0,    0,    0, 0, 0, 0,  // setup: unused
  };
  const UsbipCmdSubmit submit = readUsbipCmdSubmit(header.data());
  // The top bit is set, so this would come out wrong if the number passed through a signed type on
  // its way to a wider one.
  EXPECT_EQ(submit.basic.seqnum, 0x80000007u);
  EXPECT_EQ(submit.basic.direction, USBIP_DIR_OUT);
  EXPECT_EQ(submit.basic.ep, 2u);
  EXPECT_EQ(submit.transferBufferLength, 768);
  // The start frame is signed, so FF FF FF FE has to read as -2 and not as 4294967294.
  EXPECT_EQ(submit.startFrame, -2);
  EXPECT_EQ(submit.numberOfPackets, 2);
  EXPECT_EQ(submit.interval, 8);

  const Bytes descriptor{
      0x00, 0x00, 0x01, 0x80,  // offset 384
      0x00, 0x00, 0x01, 0x80,  // length 384
      0x00, 0x00, 0x01, 0x00,  // actual_length 256
      0xFF, 0xFF, 0xFF, 0xB9,  // status -71
  };
  const UsbipIsoDescriptor read = readUsbipIsoDescriptor(descriptor.data());
  EXPECT_EQ(read.offset, 384u);
  EXPECT_EQ(read.length, 384u);
  EXPECT_EQ(read.actualLength, 256u);
  EXPECT_EQ(read.status, -71);
  // Filled with 0xCC first, so a byte that the writer leaves untouched differs from the expected
  // one. Writing back what was just read also shows that the two functions agree on the layout.
  Bytes written(kUsbipIsoDescriptorSize, 0xCC);
  writeUsbipIsoDescriptor(written.data(), read);
  EXPECT_EQ(written, descriptor);
}

TEST(UsbipWire, AnUnlinkReadsTheSeqnumItCancels) {
  Bytes header{
      0x00, 0x00, 0x00, 0x02,  // CMD_UNLINK
      0x00, 0x00, 0x00, 0x31,  // seqnum 49
      0x00, 0x00, 0x00, 0x04,  // devid 4
      0x00, 0x00, 0x00, 0x00,  // direction
      0x00, 0x00, 0x00, 0x00,  // ep
      0x00, 0x00, 0x00, 0x30,  // unlink_seqnum 48
  };
  // The bytes above are the 20 basic ones and the 4 of unlink_seqnum. The other 24 are zero,
  // because an unlink takes up a full 48-byte header as well.
  header.resize(kUsbipHeaderSize, 0);
  const UsbipCmdUnlink unlink = readUsbipCmdUnlink(header.data());
  EXPECT_EQ(unlink.basic.command, USBIP_CMD_UNLINK);
  EXPECT_EQ(unlink.basic.seqnum, 49u);
  EXPECT_EQ(unlink.basic.devid, 4u);
  // The request has a seqnum of its own, 49, and names the one to cancel, 48. Mixing them up would
  // cancel the wrong request.
  EXPECT_EQ(unlink.unlinkSeqnum, 48u);
}

TEST(UsbipWire, RepliesWriteEveryOtherFieldAsZero) {
  UsbipRetSubmit reply;
  // The values differ from field to field where possible, and 0x0102 has two different bytes, so
  // swapped fields or a wrong byte order change the result.
  reply.basic = {USBIP_RET_SUBMIT, 0x0102, 5, USBIP_DIR_IN, 1};
  reply.status = -32;
  reply.actualLength = 0x1FF;
  reply.startFrame = 0x10;
  reply.numberOfPackets = 3;
  reply.errorCount = 1;
  // Ten fields of 4 bytes make 40, and the two padding words bring the reply to 48.
  const Bytes expected{
      0x00, 0x00, 0x00, 0x03,  // RET_SUBMIT
      0x00, 0x00, 0x01, 0x02,  // seqnum
      0x00, 0x00, 0x00, 0x05,  // devid
      0x00, 0x00, 0x00, 0x01,  // direction
      0x00, 0x00, 0x00, 0x01,  // ep
      0xFF, 0xFF, 0xFF, 0xE0,  // status -32
      0x00, 0x00, 0x01, 0xFF,  // actual_length
      0x00, 0x00, 0x00, 0x10,  // start_frame
      0x00, 0x00, 0x00, 0x03,  // number_of_packets
      0x00, 0x00, 0x00, 0x01,  // error_count
      0x00, 0x00, 0x00, 0x00,  // padding
      0x00, 0x00, 0x00, 0x00,  // padding
  };
  EXPECT_EQ(bytesOf(writeUsbipRetSubmit(reply)), expected);

  // A reply to a request that is not isochronous says 0 packets.
  UsbipRetSubmit plain;
  // Only the basic fields are set; the others keep the defaults of UsbipRetSubmit, and the check
  // below depends on number_of_packets being 0 among them.
  plain.basic = {USBIP_RET_SUBMIT, 9, 4, USBIP_DIR_OUT, 2};
  const UsbipHeaderBytes plainBytes = writeUsbipRetSubmit(plain);
  // The packet count follows 20 basic bytes and three 4-byte fields, so it is at bytes 32 to 35.
  EXPECT_EQ(Bytes(plainBytes.begin() + 32, plainBytes.begin() + 36), (Bytes{0, 0, 0, 0}));

  UsbipRetUnlink unlink;
  unlink.basic = {USBIP_RET_UNLINK, 49, 4, USBIP_DIR_IN, 1};
  unlink.status = -104;
  Bytes unlinkExpected{
      0x00, 0x00, 0x00, 0x04,  // RET_UNLINK
      0x00, 0x00, 0x00, 0x31,  // seqnum
      0x00, 0x00, 0x00, 0x04,  // devid
      0x00, 0x00, 0x00, 0x01,  // direction
      0x00, 0x00, 0x00, 0x01,  // ep
      0xFF, 0xFF, 0xFF, 0x98,  // status -104 (ECONNRESET)
  };
  // Only the status follows the basic fields, so the last 24 bytes must be written as zeros and
  // not left unset.
  unlinkExpected.resize(kUsbipHeaderSize, 0);
  EXPECT_EQ(bytesOf(writeUsbipRetUnlink(unlink)), unlinkExpected);
}
