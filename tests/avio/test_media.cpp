// A player's reads through the libavformat example: media that ffmpeg makes
// here, served by Apache on loopback, opened through kolv_avio, decoded to
// the end and seeked at random; the counts must equal those of the same file
// read from disk, and the bytes that libavformat is handed must be the file's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kolv.h"
#include "kolv_avio.h"
#include "media_walk.h"
#include "tavrik_curl.h"
}
#include "loopback_server.h"
#include "read_file.h"

namespace {

struct Media {
    const char *name;
    const char *ffmpeg_args;  // inputs and codecs, before the output name
};

// Short, small media: what matters is the container layout, not the picture.
const Media kMedia[] = {
    // The index (moov) after the data, as a camera writes it: a player must
    // read the end of the file before the first frame.
    {"clip.mp4",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
     "-c:v libx264 -preset ultrafast -c:a aac"},
    {"clip.mkv",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=330 -t 4 "
     "-c:v mpeg4 -c:a libmp3lame"},
    // ID3v2 tags in front of the audio, as in a music library.
    {"song.mp3",
     "-f lavfi -i sine=frequency=550 -t 6 -c:a libmp3lame -id3v2_version 3 "
     "-metadata title=Überschrift -metadata artist=Tester -metadata album=Loopback"},
};

// One Apache with the media for the whole suite, and the library on it.
class AvioServer : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        ServerOptions apache;
        apache.script = "start-apache.sh";
        apache.name = "avio";
        server_ = new LoopbackServer(start_server(apache));
        ASSERT_TRUE(server_->error.empty()) << server_->error;
        std::string dir = server_->tree() + "/media";
        ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
        for (const Media &m : kMedia) {
            std::string cmd = std::string(KOLV_FFMPEG) + " -hide_banner -loglevel error -y " +
                              m.ffmpeg_args + " '" + dir + "/" + m.name + "'";
            ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
        }
        engine_ = tavrik_curl_create(nullptr);
        ASSERT_NE(nullptr, engine_);
    }
    static void TearDownTestSuite()
    {
        kolv_use_fake();
        tavrik_curl_destroy(engine_);
        stop_server(server_);
        delete server_;
    }
    void SetUp() override
    {
        ASSERT_EQ(KOLV_OK, kolv_set_http(tavrik_curl_http(engine_)));
        ASSERT_EQ(KOLV_OK, kolv_set_server(server_->url.c_str()));
    }

    static LoopbackServer *server_;
    static tavrik_curl *engine_;
};
LoopbackServer *AvioServer::server_;
tavrik_curl *AvioServer::engine_;

// Each medium opened through the example's input.
class AvioMedia : public AvioServer, public ::testing::WithParamInterface<Media> {
public:
    void SetUp() override
    {
        AvioServer::SetUp();
        remote_ = std::string("/media/") + GetParam().name;
        local_ = server_->tree() + remote_;
        pb_ = kolv_avio_open(remote_.c_str(), 64 * 1024);
        ASSERT_NE(nullptr, pb_) << kolv_last_error();
    }
    void TearDown() override { kolv_avio_close(&pb_); }

    std::string remote_, local_;
    AVIOContext *pb_ = nullptr;
};

TEST_P(AvioMedia, DecodesToTheEndAsFromDisk)
{
    AVFormatContext *remote = nullptr, *disk = nullptr;
    ASSERT_EQ(0, media_open(&disk, local_.c_str(), nullptr));
    ASSERT_EQ(0, media_open(&remote, remote_.c_str(), pb_));
    EXPECT_STREQ(disk->iformat->name, remote->iformat->name);
    EXPECT_EQ(disk->nb_streams, remote->nb_streams);
    EXPECT_EQ(disk->duration, remote->duration);

    media_count want{}, got{};
    ASSERT_EQ(0, media_decode_all(disk, &want));
    ASSERT_EQ(0, media_decode_all(remote, &got));
    EXPECT_GT(want.frames, 0);
    EXPECT_EQ(want.packets, got.packets);
    EXPECT_EQ(want.frames, got.frames);
    std::string bytes = read_file(local_);
    EXPECT_EQ((int64_t)bytes.size(), kolv_avio_size(pb_));
    if (remote_.find(".mp4") != std::string::npos) {
        EXPECT_GT(bytes.find("moov"), bytes.find("mdat")) << "the index must follow the data";
    }
    avformat_close_input(&remote);
    avformat_close_input(&disk);
}

TEST_P(AvioMedia, SeeksAtRandomAndDecodes)
{
    AVFormatContext *fmt = nullptr;
    ASSERT_EQ(0, media_open(&fmt, remote_.c_str(), pb_));
    double duration = (double)fmt->duration / AV_TIME_BASE;
    ASSERT_GT(duration, 1.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, duration - 0.5);
    for (int i = 0; i < 8; i++) {
        double t = at(rng);
        EXPECT_EQ(0, media_seek_and_decode(fmt, t)) << "at " << t << " s";
    }
    avformat_close_input(&fmt);
}

TEST_P(AvioMedia, HandsOverTheFilesBytes)
{
    std::string want = read_file(local_);
    std::string got(want.size(), '\0');
    ASSERT_EQ((int)want.size(), avio_read(pb_, (unsigned char *)&got[0], (int)got.size()));
    EXPECT_TRUE(want == got) << "a sequential read differs from the file";
    EXPECT_EQ(AVERROR_EOF, avio_read(pb_, (unsigned char *)&got[0], 1));

    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> pos(0, (int64_t)want.size() - 1);
    for (int i = 0; i < 32; i++) {
        int64_t off = pos(rng);
        int n = (int)std::min<int64_t>(100000, (int64_t)want.size() - off);
        ASSERT_EQ(off, avio_seek(pb_, off, SEEK_SET));
        std::vector<unsigned char> buf(n);
        ASSERT_EQ(n, avio_read(pb_, buf.data(), n)) << "at " << off;
        EXPECT_EQ(0, memcmp(buf.data(), want.data() + off, n)) << "at " << off;
    }
    EXPECT_EQ((int64_t)want.size(), avio_seek(pb_, 0, AVSEEK_SIZE));
}

TEST_P(AvioMedia, ThePlayerExampleRunsAgainstTheServer)
{
    std::string out = server_->dir + "/play.out";
    std::string cmd = std::string(KOLV_AVIO_PLAY) + " " + server_->url + " " + remote_ + " >" +
                      out + " 2>&1";
    EXPECT_EQ(0, std::system(cmd.c_str())) << read_file(out);
    EXPECT_NE(std::string::npos, read_file(out).find("seek to")) << read_file(out);
}

INSTANTIATE_TEST_SUITE_P(Apache, AvioMedia, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<Media> &i) {
                             std::string n = i.param.name;
                             return n.substr(n.find('.') + 1);
                         });

TEST_F(AvioServer, OpenRefusesAFolderAndAMissingFile)
{
    EXPECT_EQ(nullptr, kolv_avio_open("/media", 0));
    EXPECT_EQ(nullptr, kolv_avio_open("/media/missing.mp4", 0));
    EXPECT_EQ(KOLV_ERR_NOT_FOUND, kolv_list("/media/missing.mp4", 0));
}

}  // namespace
