#pragma once
// Every label that the hub, group and device reports put in front of a value.
inline const char* const kReportLabels[] = {
    "NAME",       "LOCALNAME",     "MODEL",         "VERSION",   "STATE",         "ADDRESS",
    "PORT",       "CONNECTED FOR", "CONNECTION ID", "INTERFACE", "SERIAL NUMBER", "AUTOCONNECT",
    "GROUP",      "PORTS",         "IN USE BY",     "VENDOR",    "VENDOR ID",     "PRODUCT",
    "PRODUCT ID", "SERIAL",        "PORT ON HUB",   "USB PATH",  "SPEED",
};
