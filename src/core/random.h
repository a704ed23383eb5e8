// Bytes from the operating system's random source, for the codes that pair the simulator with the
// web editors (a code is an access key to the editor's draft, so it must not be guessable).
#pragma once
#include <cstddef>

// Fills out with n random bytes from the kernel's generator; false when the source failed (the
// caller then draws nothing). Any thread.
bool osRandomBytes(void* out, std::size_t n);
