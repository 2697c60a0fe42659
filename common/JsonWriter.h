#pragma once

#include "JsonValue.h"

#include <string>

// The compact text form of every reply, notification and discovery answer: no white space, members
// in the order they were added, and only the double quote escaped (a backslash before it). Every
// other character, backslashes and control characters included, is written as it is.
std::string toCompactText(const JsonValue &value);
