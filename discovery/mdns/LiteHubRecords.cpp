/*
 * Reads one DNS answer datagram into a list of hubs. The records are first gathered into three
 * lists by type, because a hub's address, port and text sit in separate records that may come in
 * any order. Only then are they joined: by names when there are several service instances, without
 * looking at names when there is at most one. Owner names are lowered while gathering, so the
 * joins can compare them directly.
 */
#include "LiteHubRecords.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "LiteWireText.h"
#include "MdnsNames.h"
#include "MdnsRecords.h"
#include "MdnsWire.h"

namespace {

constexpr std::size_t kRecordNameBuffer = 256;
constexpr std::size_t kMaxNameText = 254;
constexpr std::size_t kMaxTxt = 36;

struct AddressRecord {
  std::string owner;
  int family = AF_INET;
  std::uint8_t bytes[16] = {};
};

struct ServiceRecord {
  std::string owner;
  std::uint16_t port = 0;
  std::string target;
};

struct TextRecord {
  std::string owner;
  std::string text;
};

// Addresses and texts are kept in order of arrival, duplicates included; chooseAddress and textOf
// settle which one counts.
struct Gathered {
  std::vector<AddressRecord> addresses;
  std::vector<ServiceRecord> services;  // one per instance, the last of each
  std::vector<TextRecord> texts;
};

// An unreadable name gives the empty string, as extractDnsName then returns 0. The offset is a
// copy, so the position it moves on to is dropped here.
std::string nameAt(const std::uint8_t* message, std::size_t length, std::size_t offset) {
  char buffer[kRecordNameBuffer];
  const std::size_t size = extractDnsName(message, length, offset, buffer, sizeof buffer);
  return std::string(buffer, std::min(size, kMaxNameText));
}

// Changes only A to Z, whatever the locale, and leaves the bytes of other characters as they are.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void gather(const MdnsRecord& record, Gathered& gathered) {
  const std::uint8_t* data = record.message + record.dataOffset;
  const std::string owner = lowerAscii(nameAt(record.message, record.length, record.nameOffset));
  // An address record whose data is not exactly 4 or 16 bytes matches no branch and is ignored,
  // which also keeps the copy below within the 16 bytes of the array.
  if ((record.type == mdnswire::kTypeA && record.dataLength == 4) ||
      (record.type == mdnswire::kTypeAaaa && record.dataLength == 16)) {
    AddressRecord address;
    address.owner = owner;
    address.family = record.type == mdnswire::kTypeA ? AF_INET : AF_INET6;
    std::memcpy(address.bytes, data, record.dataLength);
    gathered.addresses.push_back(address);
  } else if (record.type == mdnswire::kTypeSrv) {
    ServiceRecord service{owner, 0, std::string()};
    // The data holds priority, weight and port, two bytes each, then the target name, hence
    // offsets 4 and 6. A shorter record keeps port 0, and addHub drops it.
    if (record.dataLength >= 8) {
      // The target keeps its letter case because it is handed out in the result. Its name is read
      // from the whole message, since it may be compressed with pointers to earlier parts.
      service.port = mdnswire::read16(data + 4);
      service.target = nameAt(record.message, record.length, record.dataOffset + 6);
    }
    auto same = std::find_if(gathered.services.begin(), gathered.services.end(),
                             [&](const ServiceRecord& earlier) { return earlier.owner == owner; });
    if (same != gathered.services.end()) {
      *same = service;
    } else {
      gathered.services.push_back(service);
    }
  } else if (record.type == mdnswire::kTypeTxt) {
    // The first data byte is the length the string claims. It is limited by the bytes really
    // there: a claim of 200 in a record of 20 bytes reads 19.
    const std::size_t size = record.dataLength == 0
                                 ? 0
                                 : std::min<std::size_t>({data[0], kMaxTxt, record.dataLength - 1});
    gathered.texts.push_back({owner, std::string(reinterpret_cast<const char*>(data) + 1, size)});
  }
}

// The owner filter is empty for the single-hub reading, where every record counts.
wxString chooseAddress(const Gathered& gathered, const std::string* owner,
                       const LiteAddressRules& rules) {
  wxString chosen;
  for (const AddressRecord& address : gathered.addresses) {
    const bool ip4 = address.family == AF_INET;
    // A usable IPv4 address replaces any earlier choice, while an IPv6 one only fills an empty
    // choice. One IPv6 and then two IPv4 addresses give the second IPv4; two IPv6 alone give the
    // first.
    const bool usable = ip4 ? !mdnswire::isHubInternal(address.bytes) || rules.useAllHubAddresses
                            : rules.useIpv6Records && chosen.empty();
    if (!usable || (owner && address.owner != *owner)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.family, address.bytes, text, sizeof text);
    chosen = wxString::FromAscii(text);
  }
  return chosen;
}

wxString textOf(const Gathered& gathered, const std::string* owner) {
  // Searched from the back, so the last matching text wins, like the last service record of an
  // instance.
  for (auto text = gathered.texts.rbegin(); text != gathered.texts.rend(); ++text) {
    if (!owner || text->owner == *owner) return liteWireText(text->text);
  }
  return wxString();
}

void addHub(std::vector<LiteFoundHub>& hubs, const ServiceRecord& service, const wxString& txt,
            const wxString& address) {
  // A target that is no text (not UTF-8) names no host to link to.
  const wxString target = liteWireText(service.target);
  if (service.port == 0 || address.empty() || target.empty()) return;
  hubs.push_back({target, service.port, txt, address});
}

}  // namespace

wxString LiteFoundHub::serial() const { return txt.StartsWith("SN=") ? txt.Mid(3) : txt; }

// With the text "SN=12345" and port 5000 this gives "12345:5000".
wxString LiteFoundHub::hubAddressText() const {
  return wxString::Format("%s:%u", serial(), unsigned{port});
}

std::optional<LiteHubDatagram> readHubDatagram(const std::uint8_t* message, std::size_t length,
                                               std::uint16_t queryId,
                                               const LiteAddressRules& rules) {
  MdnsHeader header;
  if (!readMdnsHeader(message, length, header)) return std::nullopt;
  if (queryId != 0 && header.id != queryId) return std::nullopt;
  std::size_t offset = mdnswire::kHeaderSize;
  for (std::uint16_t question = 0; question < header.questions; ++question) {
    if (!skipDnsName(message, length, offset)) return std::nullopt;
    offset += mdnswire::kQuestionFields;
  }
  Gathered gathered;
  LiteHubDatagram datagram;
  datagram.records =
      parseResponseSections(message, length, offset, header, [&](const MdnsRecord& record) {
        gather(record, gathered);
        return true;
      });
  // With no service record at all, the empty one has port 0, so no hub is listed but the record
  // count is still returned.
  if (gathered.services.size() <= 1) {
    const ServiceRecord service =
        gathered.services.empty() ? ServiceRecord{} : gathered.services.front();
    addHub(datagram.hubs, service, textOf(gathered, nullptr),
           chooseAddress(gathered, nullptr, rules));
    return datagram;
  }
  for (const ServiceRecord& service : gathered.services) {
    // Address owners were lowered in gather but the target was not, so it needs a lowered copy to
    // compare.
    const std::string target = lowerAscii(service.target);
    addHub(datagram.hubs, service, textOf(gathered, &service.owner),
           chooseAddress(gathered, &target, rules));
  }
  return datagram;
}
