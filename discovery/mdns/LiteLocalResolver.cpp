#include "LiteLocalResolver.h"

#include <wx/log.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "LiteLookupSettings.h"
#include "LiteResolverRecords.h"
#include "MdnsSocketSet.h"

namespace {

constexpr std::size_t kMaxName = 127;

struct ResolveContext {
  // Until the resolving call has waited its seconds: the resolver thread keeps collecting.
  std::atomic<bool> waiting{true};
  // Some address has been found: the resolving call waits no further second.
  std::atomic<bool> found{false};
  LiteResolveRequest request;
  std::vector<ResolvedAddress> addresses;  // the resolver thread's until it is joined
};

// The questions go out from sockets on 5353, so the answers come by multicast and every
// socket of the set hears them, whatever id they carry. A responder may answer the A and
// the AAAA questions in separate datagrams, even over separate address families, so the
// thread collects until the resolving call stops waiting, not just the first answer.
void askOnNetwork(ResolveContext& context) {
  MdnsSocketSet sockets;
  if (sockets.openClientSockets(mdnswire::kPort, NetworkInterfaces()) == 0) {
    wxLogMessage("Failed to open any client network interfaces");
    return;
  }
  if (sockets.openServiceSockets() == 0) {
    wxLogMessage("Failed to open any service network interfaces");
    return;
  }
  const std::string& name = context.request.name;
  sockets.sendQuery({{mdnswire::kTypeSrv, name},
                     {mdnswire::kTypeA, name},
                     {mdnswire::kTypeAaaa, name},
                     {mdnswire::kTypePtr, name}});
  std::uint8_t buffer[mdnswire::kDatagramSize];
  while (context.waiting) {
    if (!sockets.waitReadable(liteLookupSettings().cycle.load())) break;
    for (int index = 0; index < sockets.size(); ++index) {
      if (!sockets.readable(index)) continue;
      unsigned arrivalInterface = 0;
      const ssize_t size = sockets.receive(index, buffer, sizeof buffer, arrivalInterface);
      if (size > 0 && addResolvedAddresses(buffer, static_cast<std::size_t>(size), context.request,
                                           arrivalInterface, context.addresses)) {
        context.found = true;
      }
    }
  }
}

std::uint16_t portNumber(const wxString& text) {
  unsigned long port = 0;
  return text.ToULong(&port) && port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

std::vector<ResolvedAddress> resolveLocalName(const wxString& host, const wxString& port,
                                              bool useAllAddresses) {
  const LiteLookupSettings& settings = liteLookupSettings();
  ResolveContext context;
  context.request.name = std::string(host.utf8_str()).substr(0, kMaxName);
  context.request.port = portNumber(port);
  context.request.useIpv6Records = settings.useIpv6Records;
  context.request.useAllAddresses = useAllAddresses;
  std::thread resolver;
  try {
    resolver = std::thread(askOnNetwork, std::ref(context));
  } catch (const std::system_error& error) {
    wxLogMessage("Failed to start the resolver of %s: %s", host, error.what());
    return {};
  }
  // The first step is always waited: the answers to the A and the AAAA questions may come
  // apart, and on a busy machine the first of them can be in before this thread looks.
  const int steps = settings.lookupTimeout + 1;
  int step = 0;
  do {
    std::this_thread::sleep_for(settings.resolveStep.load());
  } while (++step < steps && !context.found);
  context.waiting = false;
  resolver.join();
  return std::move(context.addresses);
}
