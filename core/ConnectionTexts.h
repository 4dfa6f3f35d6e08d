#pragma once
#include <cstdint>
#include <wx/string.h>

// Close-reason codes that the client side sets on a connection.
enum CloseReason : std::int32_t {
  CLOSE_REASON_NONE = 0,
  CLOSE_REASON_INVALID_CERT = 1,
  CLOSE_REASON_DUPLICATE = 2,
  CLOSE_REASON_INCOMPATIBLE = 3,
  CLOSE_REASON_HIDDEN = 4,
  CLOSE_REASON_EXPIRED_CERT = 5,
};

// Errors a hub reports in its login acknowledgement.
enum ServerError : std::int32_t {
  SERVER_ERROR_NONE = 0,
  SERVER_ERROR_UNREGISTERED_CLIENT = 1,
  SERVER_ERROR_INVALID_CLIENT_CERT = 2,
  SERVER_ERROR_TOO_MANY_CLIENTS = 3,
};

// Why a connection ended; the server error decides first. Without either, "Unable to
// connect" when `sayUnableToConnect` is set, else the empty text.
wxString connectionErrorText(std::int32_t serverError, std::int32_t clientError,
                             bool sayUnableToConnect);

// A connection's state as the user reads it, with " (error)" when the error flag is set.
wxString connectionStateText(std::int32_t state, bool secure, bool error,
                             std::int32_t serverError, std::int32_t clientError);
