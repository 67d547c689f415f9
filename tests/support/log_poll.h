// Servers write an access log line only once the answer has gone out, so a
// client can be done with a request before it is logged: tests that count
// log lines wait for them.
#ifndef KOLV_TEST_LOG_POLL_H
#define KOLV_TEST_LOG_POLL_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Calls read() until done(what it returned) holds, every 20 ms for at most
// 5 s; returns the last text read.
inline std::string wait_for_log(const std::function<std::string()> &read,
                                const std::function<bool(const std::string &)> &done)
{
    std::string text;
    for (int wait = 0; wait < 250; ++wait) {
        text = read();
        if (done(text))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

#endif
