// The floor under velto-mcp's message loop: read a line, start and join one
// 2 MiB-stack thread for it, write a reply of a given size. No JSON at all,
// so whatever velto-mcp costs beyond this is its own work.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct Job {
    const std::string* canned;
    std::string reply;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    job->reply = *job->canned;  // a reply is a fresh string, as in velto-mcp
    return nullptr;
}

void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::exit(1);
        done += static_cast<std::size_t>(n);
    }
}

void handle(const std::string& canned) {
    Job job{&canned, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run_job, &job) != 0) std::exit(101);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    write_all(job.reply);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t reply_bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::string canned = std::string(reply_bytes > 0 ? reply_bytes - 1 : 0, 'x') + "\n";
    std::string buffer;
    std::string line;
    std::size_t start = 0;
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t lf = buffer.find('\n', start);
        if (lf != std::string::npos) {
            line.assign(buffer, start, lf - start);  // the loop's copy of the message
            start = lf + 1;
            handle(canned);
            continue;
        }
        buffer.erase(0, start);
        start = 0;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}
