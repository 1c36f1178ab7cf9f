#pragma once
// What the system names an open file or pipe end by. Layers above the
// platform only hand it on.

namespace velto {

#if defined(_WIN32)
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

}  // namespace velto
