#pragma once
// What the node answered to one request: the HTTP status and the body.

#include "node/node_body.hpp"

#include <cstdint>

namespace velto {

struct NodeResponse {
    std::uint16_t status;
    NodeBody body;
};

}  // namespace velto
