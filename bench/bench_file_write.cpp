// The download's file writes: a body handed over in engine-sized pieces,
// written through the library's buffer of several sizes, against stdio's
// default buffer (what the download used before). The file lives in the
// temporary directory and is rewritten from its start each round, so the
// figure is the cost of the writes themselves, not of the disk.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kolv_file_out.h"

using namespace kolv;

namespace {

constexpr size_t BODY = 256u << 20;

std::string temp_path()
{
    const char *d = getenv("TMPDIR");
    return std::string(d && *d ? d : "/tmp") + "/kolv_bench_write.part";
}

// range(0): the buffer size; range(1): the piece size of the engine.
void out_write(benchmark::State &st)
{
    size_t cap = (size_t)st.range(0), piece = (size_t)st.range(1);
    std::vector<unsigned char> data(piece, 0x5a);
    std::string path = temp_path();
    for (auto _ : st) {
        kolv_out o;
        if (kolv_out_open(&o, path.c_str(), cap) != 0) {
            st.SkipWithError("cannot create the file");
            return;
        }
        for (size_t at = 0; at < BODY; at += piece)
            kolv_out_write(&o, data.data(), piece);
        kolv_out_close(&o);
    }
    unlink(path.c_str());
    st.SetBytesProcessed((int64_t)(BODY * st.iterations()));
}

void stdio_write(benchmark::State &st)
{
    size_t piece = (size_t)st.range(0);
    std::vector<unsigned char> data(piece, 0x5a);
    std::string path = temp_path();
    for (auto _ : st) {
        FILE *fp = fopen(path.c_str(), "wb");
        if (!fp) {
            st.SkipWithError("cannot create the file");
            return;
        }
        for (size_t at = 0; at < BODY; at += piece)
            fwrite(data.data(), 1, piece, fp);
        fclose(fp);
    }
    unlink(path.c_str());
    st.SetBytesProcessed((int64_t)(BODY * st.iterations()));
}

BENCHMARK(stdio_write)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(out_write)
    ->ArgsProduct({{8 << 10, 64 << 10, 128 << 10, 256 << 10, 512 << 10, 1 << 20, 4 << 20},
                   {16 << 10}})
    ->Args({256 << 10, 256 << 10})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
