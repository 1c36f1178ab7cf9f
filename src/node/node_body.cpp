// A node body kept where it arrived, or given whole by tests and tools.

#include "node/node_body.hpp"

namespace velto {

NodeBody::NodeBody(std::string text)
    : given_(std::make_unique<const std::string>(std::move(text))), text_(*given_), tape_(JsonTape::read(*given_)) {}

NodeBody::NodeBody(ReservedBytes output, std::size_t length, std::optional<JsonTape> tape)
    : output_(std::move(output)), text_(output_->data(), length), tape_(std::move(tape)) {}

}  // namespace velto
