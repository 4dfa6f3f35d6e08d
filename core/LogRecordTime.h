#pragma once
// The moment a log record was made, in whole seconds. A record that another thread makes is
// written later, on the main thread, and keeps the time it was made. One that carries only
// the older seconds field is taken at that; one without any time, as made now. Any thread.
#include <wx/log.h>

#include <ctime>

std::time_t recordMadeAt(const wxLogRecordInfo& info);
