#pragma once
// What the JSON readers refuse, shared by the tree's reader and the tape's.

#include <cstddef>

namespace velto {

// Arrays and objects may nest at most this deep; one more level is refused.
inline constexpr std::size_t MAX_JSON_DEPTH = 127;

}  // namespace velto
