#pragma once
// A simulated USB device behind the hub: it answers the client's transfer requests from its
// own descriptors (SimUsbDescriptors.h) and endpoints.
//
// - Control: GET_DESCRIPTOR (device, configuration by index, string, BOS), GET_STATUS,
//   GET/SET_CONFIGURATION (1 and 2, or 0 to unconfigure), GET/SET_INTERFACE (alternate
//   setting 0), CLEAR_FEATURE; anything else stalls (-32).
// - Bulk: what bulk OUT 0x02 takes comes back on bulk IN 0x81, in order. An IN request takes
//   up to its length of what is queued; with nothing queued it waits for data or an unlink.
// - Interrupt IN waits for a report (triggerInterrupt); a report that finds no request waits
//   for the next one (the last 16 are kept).
// - Isochronous IN packet i carries (requestTag + i) & 0xFF in every byte; OUT is taken whole.
// - An unlink cancels every request waiting on its endpoint, without an answer.
// - A request for an endpoint that the current configuration lacks, or has with another type
//   or direction, is a client's mistake: it is noted and stalls.
//
// It keeps no time: the caller sends its answers knobs().answerDelay after the call. Not
// thread-safe: the owner serialises every call.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testbed/hubsim/SimDeviceInfo.h"
#include "testbed/hubsim/SimUsbDescriptors.h"
#include "testbed/hubsim/SimUsbKnobs.h"
#include "testbed/hubsim/SimUsbMessages.h"
#include "testbed/hubsim/SimUsbReport.h"

class SimUsbDevice {
 public:
  using Bytes = std::vector<std::uint8_t>;

  SimUsbDevice(const SimDeviceInfo& info, const SimUsbKnobs& knobs);

  // What the bind acknowledgement carries.
  const Bytes& descriptors() const { return allDescriptors; }
  const SimUsbKnobs& knobs() const { return chosenKnobs; }
  // Takes effect with the next answer; the stalled endpoint stalls anew.
  void setKnobs(const SimUsbKnobs& knobs);
  // As after power-on: configuration 1, nothing queued, waiting or halted but the knob's.
  void reset();

  // One transfer request (type 16, 21, 29, 39 or 84) or unlink (33) of the client for this
  // device; no other type. Returns the acknowledgements it completes, in sending order, with
  // the knobs applied. What a client got wrong goes to `problems`.
  std::vector<Bytes> take(const Bytes& request, SimUsbReport& usage,
                          std::vector<std::string>& problems);
  // A report on an interrupt IN endpoint; endpoint 0 names the current configuration's.
  // Nothing happens when there is no such endpoint.
  std::vector<Bytes> triggerInterrupt(std::uint8_t endpoint, const Bytes& report,
                                      SimUsbReport& usage);
  // The next report of the interruptPeriod knob: an 8-byte counter.
  std::vector<Bytes> periodicInterrupt(SimUsbReport& usage);

 private:
  struct Waiting {
    simusb::RequestTag tag;
    std::uint32_t length;
  };

  Bytes answerControl(const simusb::ControlRequest& control, std::int32_t& status);
  Bytes descriptor(std::uint16_t value) const;
  void takeBulk(const Bytes& request, std::vector<Bytes>& answers, SimUsbReport& usage,
                std::vector<std::string>& problems);
  void takeIso(const Bytes& request, std::vector<Bytes>& answers, SimUsbReport& usage,
               std::vector<std::string>& problems);
  void takeUnlink(std::uint8_t endpoint, std::vector<Bytes>& answers, SimUsbReport& usage);
  // Why this configuration has no such endpoint; empty when it has.
  std::string endpointProblem(std::uint8_t endpoint, simusbdesc::TransferType type) const;
  std::optional<std::uint8_t> interruptIn() const;
  bool loopbackIsBulk() const;
  // Answers the requests waiting on the endpoint for as long as there is data for them.
  void serve(std::uint8_t endpoint, std::vector<Bytes>& answers);
  void finish(Bytes answer, std::vector<Bytes>& answers) const;
  void configure(std::uint8_t value);

  const SimDeviceInfo info;
  const Bytes allDescriptors;
  SimUsbKnobs chosenKnobs;

  std::uint8_t configuration = 1;
  std::set<std::uint8_t> halted;
  std::deque<std::uint8_t> loopback;
  std::map<std::uint8_t, std::deque<Bytes>> reports;
  std::map<std::uint8_t, std::deque<Waiting>> waiting;
  std::uint64_t periodicCount = 0;
};
