#pragma once
// The program's place in its system: its arguments and its standard streams.

#include "platform/native_handle.hpp"

#include <string>
#include <vector>

namespace velto {

struct StandardStreams {
    NativeHandle input;
    NativeHandle output;
    NativeHandle error;
};

// The standard streams, made ready to carry bytes as they are. A closed one
// is opened on the null device, so that no file opened later takes its place.
StandardStreams prepare_standard_streams() noexcept;

// The arguments after the program's name, as the system hands them (bytes
// on POSIX, which start-up checks for UTF-8).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace velto
