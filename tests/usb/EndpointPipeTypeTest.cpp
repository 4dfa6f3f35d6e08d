// The pipe type of an endpoint, read from descriptor bytes written out by hand: a device
// descriptor, then two configurations whose endpoints share addresses with different types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "usb/EndpointPipeType.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kDeviceDescriptor{18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3,  2};

// Configuration 1: interface 0 with interrupt IN 0x81, bulk OUT 0x02 and bulk IN 0x82, an
// interface-specific descriptor between them; 44 bytes.
const Bytes kFirstConfiguration{
    9, 2,    44,   0,    1,    1,    0,  0x80, 50,  // configuration 1, wTotalLength 44
    9, 4,    0,    0,    3,    0xFF, 0,  0,    0,   // interface 0
    5, 0x24, 0,    0x10, 0x01,                      // class-specific descriptor
    7, 5,    0x81, 0x03, 8,    0,    10,            // endpoint 0x81 interrupt
    7, 5,    0x02, 0x02, 0,    2,    0,             // endpoint 0x02 bulk
    7, 5,    0x82, 0x02, 0,    2,    0,             // endpoint 0x82 bulk
};

// Configuration 2: the same addresses as isochronous and control, and 0x83 only here; 32 bytes.
const Bytes kSecondConfiguration{
    9, 2, 32,   0,    1,  2,    0, 0x80, 50,  // configuration 2, wTotalLength 32
    9, 4, 0,    0,    2,  0x01, 2, 0,    0,   // interface 0
    7, 5, 0x81, 0x05, 0,  1,    1,            // endpoint 0x81 isochronous (asynchronous)
    7, 5, 0x83, 0x00, 64, 0,    0,            // endpoint 0x83 control
};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::uint8_t pipeType(std::int32_t configuration, const Bytes& descriptors, std::uint8_t endpoint) {
  return endpointPipeType(configuration, descriptors.data(), descriptors.size(), endpoint);
}

}  // namespace

TEST(EndpointPipeType, TheConfigurationChosenGivesTheEndpointsType) {
  const Bytes descriptors = join({kDeviceDescriptor, kFirstConfiguration, kSecondConfiguration});
  struct Case {
    std::int32_t configuration;
    std::uint8_t endpoint;
    std::uint8_t pipeType;
  };
  const Case cases[] = {
      {1, 0x81, PIPE_INTERRUPT},
      {1, 0x02, PIPE_BULK},
      {1, 0x82, PIPE_BULK},
      {2, 0x81, PIPE_ISOCHRONOUS},
      {2, 0x83, PIPE_INTERRUPT},
      // Not in the chosen configuration, though the next one has it.
      {1, 0x83, PIPE_UNKNOWN},
      {2, 0x02, PIPE_UNKNOWN},
      // No such configuration.
      {3, 0x81, PIPE_UNKNOWN},
      {0, 0x81, PIPE_UNKNOWN},
      {257, 0x81, PIPE_UNKNOWN},
      {-1, 0x81, PIPE_UNKNOWN},
      // The interface descriptor's byte 2 is 0 and the class-specific one's is 0: no endpoint.
      {1, 0x00, PIPE_UNKNOWN},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE("configuration " + std::to_string(test.configuration) + " endpoint " +
                 std::to_string(test.endpoint));
    EXPECT_EQ(pipeType(test.configuration, descriptors, test.endpoint), test.pipeType);
  }
}

TEST(EndpointPipeType, TheKernelsNumbersForEachTransferType) {
  EXPECT_EQ(PIPE_ISOCHRONOUS, 0);
  EXPECT_EQ(PIPE_INTERRUPT, 1);
  EXPECT_EQ(PIPE_BULK, 3);
  EXPECT_EQ(PIPE_UNKNOWN, 4);
  struct Case {
    std::uint8_t attributes;
    std::uint8_t pipeType;
  };
  // Only the two low bits count: synchronisation and usage bits are ignored.
  const Case cases[] = {{0x00, 1}, {0x01, 0}, {0x02, 3}, {0x03, 1},
                        {0x0D, 0}, {0x12, 3}, {0xFF, 1}, {0x3C, 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(int{test.attributes});
    Bytes configuration = kFirstConfiguration;
    configuration[18 + 5 + 3] = test.attributes;  // bmAttributes of endpoint 0x81
    EXPECT_EQ(pipeType(1, join({kDeviceDescriptor, configuration}), 0x81), test.pipeType);
  }
}

TEST(EndpointPipeType, BrokenOrCutDescriptorsEndTheWalk) {
  struct Case {
    const char* what;
    Bytes descriptors;
    std::int32_t configuration;
    std::uint8_t endpoint;
    std::uint8_t pipeType;
  };
  Bytes zeroLength = kFirstConfiguration;
  zeroLength[18] = 0;  // the class-specific descriptor's bLength
  Bytes tooLong = kFirstConfiguration;
  tooLong[18] = 200;
  Bytes shortTotal = kFirstConfiguration;
  shortTotal[2] = 30;  // wTotalLength ends before the bulk endpoints
  Bytes zeroTotal = kFirstConfiguration;
  zeroTotal[2] = 0;
  Bytes shortEndpoint = kFirstConfiguration;
  shortEndpoint[23] = 3;  // endpoint 0x81 with a bLength of 3
  const Case cases[] = {
      {"empty", {}, 1, 0x81, PIPE_UNKNOWN},
      {"device descriptor only", kDeviceDescriptor, 1, 0x81, PIPE_UNKNOWN},
      {"configuration header cut",
       join({kDeviceDescriptor,
             Bytes(kFirstConfiguration.begin(), kFirstConfiguration.begin() + 8)}),
       1, 0x81, PIPE_UNKNOWN},
      {"endpoint cut by the end of the bytes",
       join({kDeviceDescriptor, Bytes(kFirstConfiguration.begin(), kFirstConfiguration.end() - 1)}),
       1, 0x82, PIPE_UNKNOWN},
      {"endpoint before the cut still found",
       join({kDeviceDescriptor, Bytes(kFirstConfiguration.begin(), kFirstConfiguration.end() - 1)}),
       1, 0x02, PIPE_BULK},
      {"zero bLength", join({kDeviceDescriptor, zeroLength}), 1, 0x81, PIPE_UNKNOWN},
      {"bLength past the end", join({kDeviceDescriptor, tooLong}), 1, 0x81, PIPE_UNKNOWN},
      {"wTotalLength bounds the walk", join({kDeviceDescriptor, shortTotal, kSecondConfiguration}),
       1, 0x82, PIPE_UNKNOWN},
      {"a zero wTotalLength ends the search for the next configuration",
       join({kDeviceDescriptor, zeroTotal, kSecondConfiguration}), 2, 0x81, PIPE_UNKNOWN},
      {"an endpoint too short to hold its attributes", join({kDeviceDescriptor, shortEndpoint}), 1,
       0x81, PIPE_UNKNOWN},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(pipeType(test.configuration, test.descriptors, test.endpoint), test.pipeType);
  }
}

TEST(EndpointPipeType, TheWalkNeverLeavesTheConfigurationItChose) {
  // Configuration 1 claims 18 bytes: its interface fits, the endpoints after it belong to
  // nobody and must not be taken as its own.
  Bytes claimsLess = kFirstConfiguration;
  claimsLess[2] = 18;
  EXPECT_EQ(pipeType(1, join({kDeviceDescriptor, claimsLess}), 0x81), PIPE_UNKNOWN);
  // Configuration 2 follows wherever configuration 1's wTotalLength says it does.
  EXPECT_EQ(pipeType(2, join({kDeviceDescriptor, kFirstConfiguration, kSecondConfiguration}), 0x83),
            PIPE_INTERRUPT);
}

TEST(EndpointPipeType, AllOfTheKeptBytesCanBeWalked) {
  // 65553 bytes: the device descriptor, then configurations of the largest total length; the
  // endpoint sits in the last bytes.
  Bytes descriptors = kDeviceDescriptor;
  descriptors.resize(65553, 0);
  const std::size_t offset = 18;
  const Bytes header{9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50};
  std::copy(header.begin(), header.end(), descriptors.begin() + offset);
  std::size_t position = offset + 9;
  const std::size_t endpointSize = 7;
  while (descriptors.size() - position > 255 + endpointSize) {
    descriptors[position] = 255;
    descriptors[position + 1] = 0x24;
    position += 255;
  }
  const std::size_t left = descriptors.size() - position;
  const std::size_t padding = left - endpointSize;
  descriptors[position] = static_cast<std::uint8_t>(padding);
  descriptors[position + 1] = 0x24;
  const Bytes endpoint{7, 5, 0x84, 0x01, 0, 4, 1};
  std::copy(endpoint.begin(), endpoint.end(), descriptors.begin() + position + padding);
  EXPECT_EQ(pipeType(1, descriptors, 0x84), PIPE_ISOCHRONOUS);
}
