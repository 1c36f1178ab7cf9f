#include "bulk_log.hpp"

#include <cstdint>

#include "http_util.hpp"
#include "sample_data.hpp"

namespace velto_node {

std::string build_json_log_page(std::size_t min_bytes) {
    // Written by hand around dumped entries: a 100 MB nlohmann document would
    // need several times that in memory. Keys are in the order nlohmann sorts them.
    std::string body = "{\"entries\":[";
    body.reserve(min_bytes + 1024);
    std::int64_t seq = sample::LOG_OLDEST;
    std::string tail;
    do {
        if (seq != sample::LOG_OLDEST) body += ',';
        body += dump(sample::log_entry(seq));
        tail = "],\"from\":" + std::to_string(sample::LOG_OLDEST) + ",\"head\":" +
               std::to_string(seq) + ",\"next\":null,\"oldest\":" +
               std::to_string(sample::LOG_OLDEST) + ",\"source\":\"memory\"}";
        ++seq;
    } while (body.size() + tail.size() < min_bytes);
    return body + tail;
}

std::string build_plain_log(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 256);
    for (std::int64_t seq = sample::LOG_OLDEST; text.size() < bytes; ++seq) {
        const Json entry = sample::log_entry(seq);
        text += std::to_string(entry["committed_at_ms"].get<std::int64_t>()) + " INFO seq=" +
                std::to_string(seq) + " author=" + entry["author"].get<std::string>() +
                " key=" + entry["key_id"].get<std::string>() +
                " op=" + entry["op"]["kind"].get<std::string>() +
                " hash=" + entry["hash"].get<std::string>().substr(0, 16) + " \"" +
                entry["op"]["summary"].get<std::string>() + "\"\n";
    }
    text.resize(bytes);
    if (bytes > 0) text.back() = '\n';  // a clean last line even when cut short
    return text;
}

}  // namespace velto_node
