#pragma once
#include <wx/string.h>

#include <chrono>
#include <future>

// The access level of a request from the engine's own user.
inline constexpr int kSameUser = 2;

// Whether a command's answer has come, without waiting for it.
inline bool isReady(const std::future<wxString>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
