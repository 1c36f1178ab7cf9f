#pragma once
// How a reply line reaches standard output: the message loop hands a sink to
// the writer that the handling of a message returned.

#include <functional>
#include <string>
#include <string_view>

namespace velto {

// Takes one piece of a reply line; returns 0, or the errno of a failed write.
using ReplySink = std::function<int(std::string_view piece)>;

// Writes one whole reply line, its line feed included, through the sink, and
// returns the sink's first error or 0. Everything that could fail other than
// the sink has been done before the writer was made: it neither allocates nor
// throws.
using ReplyWriter = std::move_only_function<int(const ReplySink& sink)>;

// A reply line made whole beforehand (`line` without its line feed), written in one piece.
inline ReplyWriter text_reply(std::string line) {
    line += '\n';
    return [line = std::move(line)](const ReplySink& sink) { return sink(std::string_view(line)); };
}

}  // namespace velto
