// A player's reads through the libavformat adapter: media that ffmpeg makes
// here, served on loopback by Apache, by nginx over HTTP/2 and by Apache
// behind Digest, opened through kolv_avio on a session, decoded to the end
// and seeked at random; the counts must equal those of the same file read
// from disk, and the bytes that libavformat is handed must be the file's.
// Then the error codes a player sees, and an interrupt of a read in flight.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include "kolv.h"
#include "kolv_avio.h"
#include "media_walk.h"
#include "tavrik_curl.h"
}
#include "../support/stall_http.h"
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
    {"clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
                 "-c:v libx264 -preset ultrafast -c:a aac"},
    {"clip.mkv", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=330 -t 4 "
                 "-c:v mpeg4 -c:a libmp3lame"},
    // ID3v2 tags in front of the audio, as in a music library.
    {"song.mp3", "-f lavfi -i sine=frequency=550 -t 6 -c:a libmp3lame -id3v2_version 3 "
                 "-metadata title=Überschrift -metadata artist=Tester -metadata album=Loopback"},
};

// The servers a medium is played from.
struct Served {
    const char *name;
    ServerOptions options;
    const char *user, *password;  // null: no credentials
};

ServerOptions options(const char *script, const char *name, const char *auth, bool h2)
{
    ServerOptions o;
    o.script = script;
    o.name = name;
    o.auth = auth;
    o.tls = o.http2 = h2;
    return o;
}

const Served kServed[] = {
    {"apache", options("start-apache.sh", "avio-apache", "", false), nullptr, nullptr},
    {"nginx_h2", options("start-nginx.sh", "avio-nginx", "", true), nullptr, nullptr},
    {"apache_digest", options("start-apache.sh", "avio-digest", "digest", false), "dav",
     "dav-secret"},
};
constexpr size_t kServers = sizeof kServed / sizeof kServed[0];

// The servers with the media for the whole suite, one engine that trusts
// the test CA, and a session per test.
class AvioServers : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        std::vector<ServerOptions> all;
        for (const Served &s : kServed)
            all.push_back(s.options);
        servers_ = new std::vector<LoopbackServer>(start_servers(all));
        for (const LoopbackServer &l : *servers_)
            ASSERT_TRUE(l.error.empty()) << l.error;
        const std::string first = (*servers_)[0].tree() + "/media";
        ASSERT_EQ(0, std::system(("mkdir -p '" + first + "'").c_str()));
        for (const Media &m : kMedia) {
            std::string cmd = std::string(KOLV_FFMPEG) + " -hide_banner -loglevel error -y " +
                              m.ffmpeg_args + " '" + first + "/" + m.name + "'";
            ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
        }
        for (size_t i = 1; i < kServers; i++)
            ASSERT_EQ(
                0, std::system(("cp -r '" + first + "' '" + (*servers_)[i].tree() + "/'").c_str()));
        tavrik_curl_config cfg;
        tavrik_curl_config_init(&cfg);
        cfg.ca_file = (*servers_)[1].ca_file.c_str();
        engine_ = tavrik_curl_create(&cfg);
        ASSERT_NE(nullptr, engine_);
    }
    static void TearDownTestSuite()
    {
        tavrik_curl_destroy(engine_);
        for (LoopbackServer &l : *servers_)
            stop_server(&l);
        delete servers_;
    }
    // A session on server i; the test frees it.
    static kolv_session *session_on(size_t i)
    {
        kolv_session *s = kolv_session_new(tavrik_curl_http(engine_));
        EXPECT_NE(nullptr, s);
        EXPECT_EQ(KOLV_OK, kolv_session_set_server(s, (*servers_)[i].url.c_str()));
        if (kServed[i].user) {
            EXPECT_EQ(KOLV_OK,
                      kolv_session_set_credentials(s, kServed[i].user, kServed[i].password));
        }
        return s;
    }

    static std::vector<LoopbackServer> *servers_;
    static tavrik_curl *engine_;
};
std::vector<LoopbackServer> *AvioServers::servers_;
tavrik_curl *AvioServers::engine_;

// Each medium from each server, opened through the adapter.
class AvioMedia : public AvioServers,
                  public ::testing::WithParamInterface<std::tuple<size_t, Media>> {
public:
    void SetUp() override
    {
        server_ = std::get<0>(GetParam());
        remote_ = std::string("/media/") + std::get<1>(GetParam()).name;
        local_ = (*servers_)[server_].tree() + remote_;
        s_ = session_on(server_);
        int err = 1;
        pb_ = kolv_avio_open(s_, remote_.c_str(), nullptr, 0, &err);
        ASSERT_NE(nullptr, pb_) << kolv_session_error(s_);
        EXPECT_EQ(0, err);
    }
    void TearDown() override
    {
        kolv_avio_close(&pb_);
        kolv_session_free(s_);
    }

    size_t server_ = 0;
    std::string remote_, local_;
    kolv_session *s_ = nullptr;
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
    EXPECT_EQ((long long)bytes.size(), kolv_reader_size(kolv_avio_reader(pb_)));
    EXPECT_NE(0, kolv_reader_validator(kolv_avio_reader(pb_)));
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
    const LoopbackServer &l = (*servers_)[server_];
    std::string out = l.dir + "/play.out";
    std::string env = kServed[server_].user
                          ? std::string("KOLV_USER=") + kServed[server_].user +
                                " KOLV_PASSWORD=" + kServed[server_].password + " "
                          : "";
    std::string cmd = env + KOLV_AVIO_PLAY + " " + l.url + " " + remote_ + " " +
                      (l.ca_file.empty() ? "" : l.ca_file) + " >" + out + " 2>&1";
    EXPECT_EQ(0, std::system(cmd.c_str())) << read_file(out);
    EXPECT_NE(std::string::npos, read_file(out).find("seek to")) << read_file(out);
}

INSTANTIATE_TEST_SUITE_P(Loopback, AvioMedia,
                         ::testing::Combine(::testing::Range<size_t>(0, kServers),
                                            ::testing::ValuesIn(kMedia)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Media>> &i) {
                             std::string n = std::get<1>(i.param).name;
                             return std::string(kServed[std::get<0>(i.param)].name) + "_" +
                                    n.substr(n.find('.') + 1);
                         });

TEST_F(AvioServers, FailuresReadAsFittingErrors)
{
    kolv_session *s = session_on(2);
    int err = 0;
    EXPECT_EQ(nullptr, kolv_avio_open(s, "/media/missing.mp4", nullptr, 0, &err));
    EXPECT_EQ(AVERROR_HTTP_NOT_FOUND, err);
    EXPECT_EQ(nullptr, kolv_avio_open(s, "/media", nullptr, 0, &err));
    EXPECT_EQ(AVERROR(EINVAL), err);
    EXPECT_EQ(nullptr, kolv_avio_open(s, "/media/clip.mp4", nullptr, 1000, &err));
    EXPECT_EQ(AVERROR(EINVAL), err);
    ASSERT_EQ(KOLV_OK, kolv_session_set_credentials(s, "dav", "wrong"));
    EXPECT_EQ(nullptr, kolv_avio_open(s, "/media/clip.mp4", nullptr, 0, &err));
    EXPECT_EQ(AVERROR_HTTP_UNAUTHORIZED, err);
    kolv_session_free(s);

    EXPECT_EQ(AVERROR(ESTALE), kolv_avio_error(nullptr, KOLV_ERR_CHANGED));
    EXPECT_EQ(AVERROR_EXIT, kolv_avio_error(nullptr, KOLV_ERR_CANCELLED));
    EXPECT_EQ(AVERROR(ENOMEM), kolv_avio_error(nullptr, KOLV_ERR_OOM));
    EXPECT_EQ(AVERROR(EIO), kolv_avio_error(nullptr, KOLV_ERR_TRANSPORT));
}

int g_interrupted = 0;
int player_interrupt(void *opaque)
{
    return *(int *)opaque;
}

// A read that the server leaves hanging ends at kolv_avio_interrupt(); a
// player's own interrupt stops the next read before it is sent; and the
// context goes on after either.
TEST(AvioInterrupt, EndsAReadInFlightAndTheContextGoesOn)
{
    StallHttp x(TAVRIK_HTTP_CAP_CANCEL);
    kolv_session *s = kolv_session_new(&x.x);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(KOLV_OK, kolv_session_set_server(s, "http://dav.local/dav/"));
    AVIOInterruptCB cb = {player_interrupt, &g_interrupted};
    AVIOContext *pb = kolv_avio_open(s, "/movie.mkv", &cb, 0, nullptr);
    ASSERT_NE(nullptr, pb);
    EXPECT_EQ((int64_t)StallHttp::kFileSize, avio_seek(pb, 0, AVSEEK_SIZE));
    std::vector<unsigned char> b(1000);
    int got = 0;
    std::thread reading([&] { got = avio_read(pb, b.data(), (int)b.size()); });
    ASSERT_TRUE(x.wait_entered(1));
    kolv_avio_interrupt(pb);
    reading.join();
    EXPECT_EQ(AVERROR_EXIT, got);

    x.stall = false;
    ASSERT_EQ(400000, avio_seek(pb, 400000, SEEK_SET));
    ASSERT_EQ(100, avio_read(pb, b.data(), 100));
    EXPECT_EQ(0, memcmp(b.data(), pattern(400000, 100).data(), 100));
    g_interrupted = 1;
    unsigned long sent = kolv_reader_requests(kolv_avio_reader(pb));
    EXPECT_EQ(400000 + 100, avio_seek(pb, 0, SEEK_CUR));
    EXPECT_EQ(0, avio_seek(pb, 0, SEEK_SET));
    EXPECT_EQ(AVERROR_EXIT, avio_read(pb, b.data(), 100));
    EXPECT_EQ(sent, kolv_reader_requests(kolv_avio_reader(pb)));
    kolv_avio_close(&pb);
    kolv_session_free(s);
}

}  // namespace
