#pragma once
// What the system names an open file or pipe end by. Layers above the
// platform only hand it on.

namespace velto {

#if defined(_WIN32)
using NativeHandle = void*;  // a HANDLE
inline const NativeHandle NO_HANDLE = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle NO_HANDLE = -1;
#endif

}  // namespace velto
