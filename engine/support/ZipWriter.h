#pragma once
// A small zip writer: stored or raw-deflated entries (zlib), the central directory and end
// record of the standard zip format, without ZIP64 (at most 65,535 entries, each below
// 4 GiB). Only writing: nothing reads or appends an archive.
//
// Order: zip_open_descriptor, then per entry zip_entry_open, any number of zip_entry_write,
// zip_entry_close; at the end zip_close. Every entry operation on a missing handle returns
// -1 and does nothing. One thread at a time per handle.
#include <cstddef>
#include <cstdint>

struct ZipArchive;

// A new archive written into the open file from its start, whatever it held (the file is cut
// to the archive's length at the end). The descriptor stays the caller's: it must stay open
// until zip_close, and the caller closes it (and syncs it, when it must last). A negative
// level is 6; level 0 stores, 1 to 10 deflate (10 as 9). None for a negative descriptor or a
// level above 10.
ZipArchive* zip_open_descriptor(int fd, int level);
// Starts an entry; backslashes in the name become slashes. 0 or -1.
int zip_entry_open(ZipArchive* archive, const char* name);
// Appends bytes to the open entry. 0 or -1.
int zip_entry_write(ZipArchive* archive, const void* bytes, std::size_t length);
// Ends the entry: its local header is written in place. 0 or -1.
int zip_entry_close(ZipArchive* archive);
// Writes the central directory and the end record and frees the handle; accepts none. 0, or
// -1 when the archive could not be finished (the file is then not a valid archive).
int zip_close(ZipArchive* archive);
