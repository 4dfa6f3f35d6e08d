#pragma once
// What the simulated hub reads in the messages a client sends: the login, and the checks that
// tell a well-built client message from one that a hub would not expect.
#include <string>

#include "testbed/hubsim/SimLogin.h"
#include "testbed/hubsim/SimMessage.h"

namespace simclient {

// Why the message is not built as a client builds it: a length other than its type's, or a
// header byte that should be zero and is not. Empty when it is fine or of a type that the
// hub does not look into.
std::string headerProblem(const SimMessage& message);

// False when the payload is too short for the fields that the hub reads of its type.
bool longEnough(const SimMessage& message);

// Only for a message that is longEnough().
SimLogin login(const SimMessage& message);

}  // namespace simclient
