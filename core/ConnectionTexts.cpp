/*
 * Turns a connection's state and error codes into fixed English texts: connectionStateText words
 * the states itself, but hands closed and failed ones to connectionErrorText.
 */
#include "ConnectionTexts.h"

#include "ConnectionEvent.h"

wxString connectionErrorText(std::int32_t serverError, std::int32_t clientError,
                             bool sayUnableToConnect) {
  switch (serverError) {
    case SERVER_ERROR_NONE:
      break;
    case SERVER_ERROR_UNREGISTERED_CLIENT:
      return "Unregistered Client Id";
    case SERVER_ERROR_INVALID_CLIENT_CERT:
      return "Invalid Client Cert";
    case SERVER_ERROR_TOO_MANY_CLIENTS:
      return "Too many Clients";
    // A nonzero code without a case, such as 4, ends here, so the client error is not looked at.
    default:
      return "May need newer Manager";
  }
  switch (clientError) {
    case CLOSE_REASON_NONE:
      return sayUnableToConnect ? "Unable to connect" : "";
    case CLOSE_REASON_DUPLICATE:
      return "Duplicate connection";
    case CLOSE_REASON_INCOMPATIBLE:
      return "Incompatible Hub";
    case CLOSE_REASON_HIDDEN:
      return "Hidden Hub";
    case CLOSE_REASON_EXPIRED_CERT:
      return "Expired Hub Cert";
    // CLOSE_REASON_INVALID_CERT (1) has no case of its own and lands here, as does an unlisted
    // code such as 9.
    default:
      return "Invalid Hub Cert";
  }
}

wxString connectionStateText(std::int32_t state, bool secure, bool error,
                             std::int32_t serverError, std::int32_t clientError) {
  const char* suffix = error ? " (error)" : "";
  switch (state) {
    case CONN_STATE_ACTIVE:
      return wxString::Format(secure ? "Active%s (secure)" : "Active%s (unencrypted)", suffix);
    case CONN_STATE_WAITING:
      return wxString::Format("Waiting%s", suffix);
    case CONN_STATE_CONNECTING:
      return wxString::Format("Attempting to connect%s", suffix);
    case CONN_STATE_AUTHENTICATING:
      return wxString::Format("Authenticating%s", suffix);
    case CONN_STATE_CLOSED:
    case CONN_STATE_FAILED:
      // With both codes 0, passing true gives "Unable to connect", so the text is not empty here;
      // the suffix plays no part.
      return connectionErrorText(serverError, clientError, true);
    default:
      return wxString::Format("Closed%s", suffix);
  }
}
