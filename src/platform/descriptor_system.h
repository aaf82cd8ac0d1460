// The two calls on a descriptor that each system spells its own way; the descriptor's own
// bookkeeping (file_descriptor.cpp) is the same everywhere.
#pragma once

#include <cstdio>

namespace duskmere::platform {

void closeDescriptor(int descriptor);
// A stdio stream over the descriptor, or null.
std::FILE* streamOverDescriptor(int descriptor, const char* mode);

}  // namespace duskmere::platform
