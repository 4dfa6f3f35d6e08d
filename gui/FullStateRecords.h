#pragma once
// The model records of one element of the service's full-state document ("connection",
// "group", "device"). Each starts from the record's defaults and sets every field it reads
// from the attribute of the same name, present or not (StateAttributeText's conversions);
// other attributes are not read. Never fails. Pure functions; any thread.
#include <tinyxml2.h>

#include "core/ConnectionEvent.h"
#include "core/DeviceEvent.h"
#include "core/GroupEvent.h"

ConnectionEvent connectionEventFromElement(const tinyxml2::XMLElement& element);
GroupEvent groupEventFromElement(const tinyxml2::XMLElement& element);
DeviceEvent deviceEventFromElement(const tinyxml2::XMLElement& element);
