// What a player does with a movie, run on either input: libavformat's own
// http client on the movie's URL, or the library's adapter (kolv_avio.h) on
// a session; and the plain sequential read of a reader against one curl GET.
#ifndef KOLV_BENCH_PLAYBACK_H
#define KOLV_BENCH_PLAYBACK_H

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kolv_avio.h"
#include "tavrik_curl.h"

// Where the movie is: its URL for libavformat's http client, and the
// server's base URL and path for a session; and the reader's buffer limit
// (0: its default).
struct Movie {
    std::string url;       // "http://127.0.0.1:PORT/dav/movie.mp4"
    std::string base_url;  // "http://127.0.0.1:PORT/dav/"
    std::string path;      // "/movie.mp4"
    size_t buffer = 0;
};

// One opened input, of either kind; closes what it opened.
class Input {
public:
    // adapter: through kolv_avio on a session of a new curl engine, as a
    // player starting a playback has it; else libavformat's own client.
    Input(const Movie &m, bool adapter);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    AVFormatContext *fmt() const { return fmt_; }
    const std::string &error() const { return error_; }

private:
    tavrik_curl *engine_ = nullptr;
    kolv_session *s_ = nullptr;
    AVIOContext *pb_ = nullptr;
    AVFormatContext *fmt_ = nullptr;
    std::string error_;
};

// Seconds to demux (no decode) the first `seconds` of the movie, the open
// included; negative on failure.
double demux_seconds(const Movie &m, bool adapter, double seconds);
// Seconds to open the movie, decode it to the end and then seek to 4
// places and decode there, as the player example does.
double decode_with_seeks(const Movie &m, bool adapter);

struct Startup {
    double first_frame = -1;  // seconds from open to the first decoded frame
    double seeks = -1;        // seconds for 10 seeks to fixed random times
};
Startup startup_and_seeks(const Movie &m, bool adapter);

// Seconds to read `bytes` from the start of path through a reader in calls
// of 256 KiB, the open (one stat) included; and the same bytes by one curl
// GET on a fresh handle (a Range of exactly that many bytes).
double reader_sequential(const Movie &m, long long bytes);
double curl_get(const Movie &m, long long bytes);

#endif
