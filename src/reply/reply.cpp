// A reply turned into the writer of its line.

#include "reply/reply.hpp"

#include "reply/node_reply.hpp"

namespace velto {

ReplyWriter Reply::writer() && {
    if (!answer_) return text_reply(to_wire(std::move(value_)));
    return node_reply_writer(value_, std::move(*answer_));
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
