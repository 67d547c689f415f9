#include "tavrik_curl_response.h"

#include <stdio.h>

#include <string_view>

namespace tavrik_curl_detail {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// "HTTP/1.1 207 Multi-Status" and "HTTP/2 200" both give their code.
long status_of(std::string_view line) {
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) {
        return 0;
    }
    long code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return 0;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

}  // namespace

Response::Response(const tavrik_http_request &rq, bool retry_on_401)
    : on_header_(rq.on_header), on_body_(rq.on_body), user_(rq.user),
      retry_on_401_(retry_on_401) {}

bool Response::header_line(const char *p, size_t n) {
    if (released_) {
        // Trailers of a chunked body: the headers went out before the body.
        return true;
    }
    std::string_view line(p, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
        held_.clear();
        held_bytes_ = 0;
        held_status_ = status_of(line);
        if (held_status_ == 401) {
            challenged_ = true;
        }
        return true;
    }
    if (line.empty()) {
        return true;
    }
    held_bytes_ += n;
    if (held_bytes_ > kMaxHeldHeaderBytes) {
        problem_ = "response headers too large";
        return false;
    }
    if (blank(line[0])) {
        // An obsolete folded continuation belongs to the header before it.
        size_t start = line.find_first_not_of(" \t");
        if (!held_.empty() && start != std::string_view::npos) {
            held_.back().second.append(" ").append(line.substr(start));
        }
        return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return true;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    held_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return true;
}

bool Response::release() {
    if (retry_on_401_ && held_status_ == 401) {
        retry_ = true;
        return false;
    }
    released_ = true;
    status_ = held_status_;
    if (on_header_) {
        char code[24];
        snprintf(code, sizeof code, "%ld", held_status_);
        if (on_header_(user_, ":status", code) != 0) {
            stopped_ = true;
            return false;
        }
        for (const auto &h : held_) {
            if (on_header_(user_, h.first.c_str(), h.second.c_str()) != 0) {
                stopped_ = true;
                return false;
            }
        }
    }
    held_.clear();
    return true;
}

bool Response::body(const char *p, size_t n) {
    if (stopped_ || retry_) {
        return false;
    }
    if (!released_ && !release()) {
        return false;
    }
    if (on_body_ && n > 0 && on_body_(user_, p, n) != 0) {
        stopped_ = true;
        return false;
    }
    return true;
}

void Response::finish() {
    if (!released_ && !stopped_ && !retry_ && held_status_ >= 200) {
        release();
    }
}

}  // namespace tavrik_curl_detail
