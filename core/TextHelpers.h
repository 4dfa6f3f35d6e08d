#pragma once
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RegularFileTail.h"

// The decimal number at the start of the text as strtol reads it (leading blanks and a
// sign allowed, trailing characters ignored); 0 without digits; clamped to 32 bits.
int toInt(const wxString& text);

// The unsigned decimal number at the start of the text as strtoul reads it, cut to
// 32 bits; 0 without digits.
std::uint32_t toUnsigned32(const wxString& text);

// The whole text as a decimal number (leading blanks and a sign allowed, nothing after
// it) within signed 32 bits; nothing otherwise.
std::optional<std::int32_t> toWholeInt(const wxString& text);
// The whole text as an unsigned decimal number as strtoull reads it (leading blanks and a
// sign allowed, "-1" wrapping to the largest value; nothing after it) within 64 or 32 bits;
// nothing otherwise.
std::optional<std::uint64_t> toWholeUnsigned64(const wxString& text);
std::optional<std::uint32_t> toWholeUnsigned32(const wxString& text);

// An unsigned number with its base taken from the prefix ("0x" hexadecimal, "0" octal,
// else decimal), cut to 32 bits; 0 for text that is not a number.
std::uint32_t toUnsignedAutoBase(const wxString& text);

// Bytes decoded after their byte-order mark (UTF-8, UTF-16 or UTF-32 in either byte
// order); without one as UTF-8, or as ISO-8859-1 when they are not well-formed UTF-8. Empty
// when marked bytes do not decode. The text never holds a code point that UTF-8 cannot
// carry (Utf8Text.h), so whatever is read can be written again.
wxString textFromBytes(const std::string& bytes);

// As textFromBytes, for a text of lines whose every line must survive (the settings file):
// bytes that are not well-formed UTF-8 throughout, with a UTF-8 mark or none, are decoded line
// by line, each line as UTF-8 or else as ISO-8859-1, so that one line of another encoding
// leaves every other line as it is. Nothing when bytes marked as UTF-16 or UTF-32 do not
// decode.
std::optional<wxString> textFromLineBytes(const std::string& bytes);

// How many bytes at the end begin a UTF-8 sequence without finishing it, as a cut through
// a character leaves them; 0 when the last character is whole or the bytes are not UTF-8.
std::size_t unfinishedUtf8Tail(std::string_view bytes);

// As textFromBytes, for bytes cut off at a limit: an unfinished UTF-8 sequence at their end
// (a character split by the cut) is dropped first, so that it does not make the whole text
// read as ISO-8859-1.
wxString textFromCutBytes(const std::string& bytes);

// The text of a file's last bytes, read with a bound of maxBytes + 1: the whole file as
// textFromBytes decodes it when it has at most maxBytes; else its last maxBytes from the first
// line end inside them on (the extra byte before them tells whether they begin a line),
// decoded as UTF-8 (ISO-8859-1 when not valid) after an unfinished last character is dropped.
// Empty when nothing was read.
wxString textFromTail(const RegularFileTail& tail, std::size_t maxBytes);

// Files read by these two may lie in the home of the person a sudo process works for: they
// are opened as readRegularFileTail does (no link in the file's or its directory's place,
// no waiting on a named pipe, regular files only).
// The whole file, decoded as textFromBytes does. Empty when the file cannot be read.
wxString readTextFile(const wxString& path);

// The last maxBytes of the file as textFromTail gives them. Empty when the file cannot be
// read.
wxString readTextFileTail(const wxString& path, std::size_t maxBytes);

// The first line of a text that leaves older lines out: how many bytes of them.
wxString olderLinesNotice(std::uint64_t leftOutBytes);

// The text when its UTF-8 form has at most maxBytes; else its newest lines after the
// olderLinesNotice line, both within maxBytes (empty when not even the notice fits).
wxString newestLines(const wxString& text, std::size_t maxBytes);

// The hub port of a device address: the address's two digits after its leading ones
// once it is cut to four digits (12345678 gives 34, 7 gives 7).
unsigned addressToPortOnHub(std::uint32_t address);

// The text with every character other than an ASCII letter, digit, "." or "-" turned
// into "0", so that it is safe as a file name; empty when the text is empty or longer
// than maxLength.
wxString sanitizeIdentifier(wxString text, int maxLength);

// The text with every control character (U+0000 to U+001F and DEL) shown as a blank, for a
// name a hub chose that goes into a report made of lines: a line feed in it would start a
// line of its own, which a reader (and listToJson) takes for another item.
wxString oneLine(wxString text);

// A name as a line of a listing shows it, and as a typed address names it: oneLine, without
// blanks at either end. The blanks in front of a line tell its depth (to a reader, and to
// listToJson), so a name must not add any; and the fields of a typed command lose theirs.
wxString listedName(const wxString& name);

// The text as the inside of a JSON string; "/" is escaped too, and a character without a
// UTF-8 form (beyond U+10FFFF, a surrogate) becomes U+FFFD.
wxString jsonEscape(const wxString& text);

// One JSON member "label": "value", preceded by a comma when asked.
wxString jsonPairs(const wxString& label, const wxString& value, bool comma);

// Splits "host:port", "[v6]:port", "[v6]" or a bare IPv6 address after trimming; the
// port is defaultPort without a usable colon and 0 when the port has no digits.
void parseHostPort(const wxString& text, wxString& host, std::int32_t& port, int defaultPort);

// Every non-empty line of the text, its leading white space replaced by count blanks
// (none when negative), each ended by a line feed.
wxString indentLines(const wxString& text, int count);

// USER and the host name as "user@host"; the user alone when the host name is unknown.
wxString userAtHost();

// The kernel's name, release and machine hardware name, as "uname -s -r -m" prints them;
// empty when they cannot be asked for.
wxString operatingSystemDescription();

// The operating system, the user and the program's version and build time: three lines,
// each ended by "\r\n", for the head of a support archive.
wxString getSystemDescription();

// The detailed device listing as one JSON object: an object for each hub, group and device
// line, inside the object of the item it stands under, holding a string member for each line
// of the item's report. A line's part comes from the fixed columns of the listing's lines (the
// marker in column 0, names from columns 1, 4 and 8, reports indented 2, 6 and 10), the end of
// a hub line (its address, " (<host>:<port>)") and the reports' labels, never from what a name
// begins with; a line that fits none of them is left out. So are the LIST answer's own header
// and footer, by their form alone: a client id that ends like a hub's address makes the header's
// first line a hub line, with an empty object ("LIST JSON" converts the list without them).
// Whatever the text, the result is one whole JSON object. An item is keyed
// by its line's text before the first "(": a key that its object already holds (two devices of
// one product, two hubs of one name) is followed by " #2", " #3" and so on, the first that the
// object lacks, so that no item is lost to a reader that keeps one value per key.
wxString listToJson(const wxString& listing);
