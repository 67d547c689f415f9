// What the tool's built-in sample holds, as the tests expect it.
#ifndef KOLV_TEST_CLI_SAMPLE_H
#define KOLV_TEST_CLI_SAMPLE_H

#include <stdint.h>

#include <string>

// A media file of the sample: its path, size and the seed of its content.
struct SampleFile {
    const char *path;
    long long size;
    unsigned seed;
};

constexpr SampleFile kVideo = {"/Videos/夜の街 (2023).mkv", 4194427, 5};
constexpr SampleFile kSong = {"/Music/Café Müller – Live.mp3", 812345, 3};

// Bytes from to to (included) of a sample file, computed here on their own:
// byte i is bits 24 to 31 of the 32-bit product i * 2654435761, XOR seed.
inline std::string sample_bytes(const SampleFile &f, long long from, long long to)
{
    std::string s;
    for (long long i = from; i <= to && i < f.size; i++)
        s += (char)((uint32_t)((uint32_t)i * 2654435761u) >> 24 ^ f.seed);
    return s;
}

#endif
