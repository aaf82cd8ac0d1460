// Helpers for the Windows desktop tests: names of their own per test and the launcher in
// miniature (instance_helper) started as a player would start the launcher.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace duskmere::test {

// A window class and instance name no other test or run uses.
std::string uniqueInstanceName();

// Starts instance_helper, found beside this test program, with `arguments`.
platform::win32::Handle startInstanceHelper(const std::string& arguments);

// The exit code once the process has ended within the event limit; STILL_ACTIVE otherwise.
DWORD exitCodeOf(const platform::win32::Handle& process);

// The top-level windows of class `name`.
int windowsOfClass(const std::string& name);

}  // namespace duskmere::test
