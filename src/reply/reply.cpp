// A reply turned into the writer of its line.

#include "reply/reply.hpp"

#include "reply/node_reply.hpp"

#include <new>

namespace velto {

ReplyWriter Reply::writer() && {
    if (!answer_) return text_reply(to_wire(std::move(value_)));
    try {
        return node_reply_writer(value_, std::move(*answer_));
    } catch (const std::bad_alloc&) {
        if (result_beyond_memory_.is_null()) throw;
        // The answer is gone by now, and with it the memory it held.
        answer_.reset();
        value_["result"] = std::move(result_beyond_memory_);
        return text_reply(to_wire(std::move(value_)));
    }
}

std::string reply_line(Reply reply) {
    std::string line;
    ReplyWriter writer = std::move(reply).writer();
    writer([&line](std::string_view piece) {
        line.append(piece);
        return 0;
    });
    return line;
}

}  // namespace velto
