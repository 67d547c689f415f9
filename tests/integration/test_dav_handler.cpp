// The media-source handler against every set-up: validate, list and the
// stream URL through the table of tovel_get() with an I/O interface bound to
// the curl engine, and the stream fetched with libcurl the way a player
// would, with the headers the handler gave.
#include <stdlib.h>
#include <string.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "dav_fixture.h"
#include "http_fetch.h"
#include "odd_names.h"

namespace {

// A player's own I/O interface. The handler must reach the server through
// the extension bound to it, never through these whole-body calls.
std::atomic<int> player_calls{0};

int player_refuses(char **body, long *code, char **err)
{
    ++player_calls;
    *body = nullptr;
    *code = 0;
    *err = strdup("the player's own calls are not for WebDAV");
    return 1;
}

tavrik_io player_io = {
    nullptr,
    [](void *, const char *, char **body, long *code, char **err) {
        return player_refuses(body, code, err);
    },
    [](void *, const char *, const char *, const char *, char **body, long *code, char **err) {
        return player_refuses(body, code, err);
    },
    [](void *, void *p) { free(p); },
};

std::string to_json(const rapidjson::Value &v)
{
    rapidjson::StringBuffer s;
    rapidjson::Writer<rapidjson::StringBuffer> w(s);
    v.Accept(w);
    return s.GetString();
}

// Binds the player's interface to the curl engine for one test, and checks
// at the end that the handler never used the interface's own calls.
struct BoundPlayer {
    explicit BoundPlayer(const tavrik_http *engine) : engine(engine)
    {
        EXPECT_EQ(kolv_bind_http(&player_io, engine), KOLV_OK);
        player_calls = 0;
    }
    ~BoundPlayer()
    {
        EXPECT_EQ(player_calls, 0);
        // The library lets go of the interface before it is unbound.
        kolv_set_http(engine);
        kolv_bind_http(&player_io, nullptr);
    }
    const tavrik_io *io() const { return &player_io; }
    const tavrik_http *engine;
};

// The answer of one handler operation, parsed.
struct Answer {
    int rc = 0;
    std::string text;
    rapidjson::Document doc;
};

std::string entry_for(const std::string &path)
{
    rapidjson::Document d;
    d.SetObject();
    d.AddMember("path", rapidjson::Value(path.c_str(), d.GetAllocator()), d.GetAllocator());
    return to_json(d);
}

template <typename Op, typename... Args>
void call(Answer *a, Op op, const tavrik_io *io, Args... args)
{
    a->text.assign(1 << 16, '\0');
    a->rc = op(io, args..., &a->text[0], (int)a->text.size());
    a->text.resize(strlen(a->text.c_str()));
    a->doc.Parse(a->text.c_str());
    EXPECT_FALSE(a->doc.HasParseError()) << a->text;
}

// The stream document must lead a plain HTTP client to the file's bytes.
// It carries Basic credentials only, which a Digest-only server refuses.
void expect_stream(const rapidjson::Document &stream, const std::string &file, Auth auth,
                   const std::string &ca_file)
{
    ASSERT_TRUE(stream.IsObject());
    ASSERT_TRUE(stream["url"].IsString());
    const std::string url = stream["url"].GetString();
    std::map<std::string, std::string> headers;
    for (const auto &m : stream["headers"].GetObject())
        headers[m.name.GetString()] = m.value.GetString();
    EXPECT_EQ(headers.count("Authorization"), auth != Auth::kNone ? 1u : 0u);
    const std::string bytes = file_bytes(file);
    EXPECT_EQ(stream["size"].GetInt64(), (long long)bytes.size());

    Fetched f = fetch(url, headers, "", ca_file);
    if (auth == Auth::kDigest) {
        EXPECT_EQ(headers["Authorization"].compare(0, 6, "Basic "), 0);
        EXPECT_EQ(f.status, 401) << url;
        return;
    }
    EXPECT_EQ(f.status, 200) << url;
    EXPECT_TRUE(f.body == bytes) << url << " does not give the file's bytes";
    if (auth == Auth::kBasic) {
        headers.erase("Authorization");
        EXPECT_EQ(fetch(url, headers, "", ca_file).status, 401) << url;
    }
}

// The items of a list document, each as its JSON text, sorted.
std::multiset<std::string> items_of(const std::string &list_doc)
{
    rapidjson::Document d;
    d.Parse(list_doc.c_str());
    std::multiset<std::string> items;
    if (d.IsObject() && d.HasMember("items") && d["items"].IsArray())
        for (const rapidjson::Value &e : d["items"].GetArray())
            items.insert(to_json(e));
    return items;
}

// Two list documents of one folder agree: to the byte, or as sets of items
// where the server orders a folder's entries differently every time.
bool same_listing(const DavSetup &setup, const std::string &a, const std::string &b)
{
    return setup.order_varies ? items_of(a) == items_of(b) : a == b;
}

}  // namespace

TEST_P(Dav, HandlerValidatesListsAndStreams)
{
    for (size_t i = 0; i < kOddNameCount; ++i)
        upload(in_home(kOddNames[i]), pattern(200 + i, 11 + i));
    ASSERT_EQ(kolv_mkcol(in_home(kOddFolder).c_str()), KOLV_OK) << kolv_last_error();
    upload(in_home(kOddFolder) + "/" + kOddNames[2], "deeper");
    BoundPlayer player(http());
    const tovel_handler *h = tovel_get();
    const std::string settings = handler_settings();

    Answer v;
    call(&v, h->validate, player.io(), settings.c_str());
    ASSERT_EQ(v.rc, TOVEL_OK) << v.text;
    EXPECT_EQ(std::string(v.doc["FullUrl"].GetString()), server().url);
    EXPECT_STREQ(v.doc["RuntimeType"].GetString(), "WebDAV");
    ASSERT_TRUE(v.doc.HasMember("ID") && v.doc["ID"].IsString()) << v.text;
    EXPECT_EQ(v.doc["ID"].GetStringLength(), 36u);
    // Streams carry Basic credentials, which a Digest server refuses.
    EXPECT_EQ(v.doc.HasMember("Warning"), setup().auth == Auth::kDigest) << v.text;

    Answer l;
    call(&l, h->list, player.io(), settings.c_str(), home().c_str());
    ASSERT_EQ(l.rc, TOVEL_OK) << l.text;
    const std::map<std::string, DiskEntry> disk = listable(home());
    const rapidjson::Value &items = l.doc["items"];
    ASSERT_EQ(items.Size(), disk.size()) << l.text;
    for (const rapidjson::Value &e : items.GetArray()) {
        const std::string name = e["name"].GetString(), path = e["path"].GetString();
        SCOPED_TRACE(path);
        EXPECT_EQ(path, in_home(name));
        auto d = disk.find(name);
        ASSERT_NE(d, disk.end());
        EXPECT_EQ(e["folder"].GetBool(), d->second.is_dir);

        // The entry goes back as the listing gave it.
        Answer s;
        call(&s, h->stream_url, player.io(), settings.c_str(), to_json(e).c_str());
        if (d->second.is_dir) {
            EXPECT_EQ(s.rc, TOVEL_E_NOTFOUND) << s.text;
            // A folder's path is the next listing's folder argument.
            Answer inner;
            call(&inner, h->list, player.io(), settings.c_str(), path.c_str());
            ASSERT_EQ(inner.rc, TOVEL_OK) << inner.text;
            ASSERT_EQ(inner.doc["items"].Size(), 1u) << inner.text;
            const std::string deeper = inner.doc["items"][0]["path"].GetString();
            EXPECT_EQ(deeper, path + "/" + kOddNames[2]);
            call(&s, h->stream_url, player.io(), settings.c_str(),
                 to_json(inner.doc["items"][0]).c_str());
            ASSERT_EQ(s.rc, TOVEL_OK) << s.text;
            expect_stream(s.doc, on_disk(deeper), setup().auth, server().ca_file);
            continue;
        }
        EXPECT_EQ(e["size"].GetInt64(), d->second.size);
        ASSERT_EQ(s.rc, TOVEL_OK) << s.text;
        expect_stream(s.doc, on_disk(path), setup().auth, server().ca_file);
    }

    // Without a size the handler asks the server for it, and for the kind.
    Answer s;
    const std::string file = in_home(kOddNames[6]);
    call(&s, h->stream_url, player.io(), settings.c_str(), entry_for(file).c_str());
    ASSERT_EQ(s.rc, TOVEL_OK) << s.text;
    expect_stream(s.doc, on_disk(file), setup().auth, server().ca_file);
    call(&s, h->stream_url, player.io(), settings.c_str(), entry_for(in_home(kOddFolder)).c_str());
    EXPECT_EQ(s.rc, TOVEL_E_NOTFOUND) << s.text;

    Answer missing;
    call(&missing, h->list, player.io(), settings.c_str(), in_home("absent").c_str());
    EXPECT_EQ(missing.rc, TOVEL_E_NOTFOUND) << missing.text;

    // The exports pass the interface the library has selected.
    ASSERT_EQ(kolv_set_io(player.io()), KOLV_OK);
    std::string out(1 << 16, '\0');
    EXPECT_EQ(kolv_tovel_list(settings.c_str(), home().c_str(), &out[0], (int)out.size()),
              TOVEL_OK);
    EXPECT_TRUE(same_listing(setup(), out.c_str(), l.text)) << out.c_str() << "\n" << l.text;
}

TEST_P(Dav, HandlerValidationNeedsTheCredentials)
{
    BoundPlayer player(http());
    const tovel_handler *h = tovel_get();
    const int want = setup().auth != Auth::kNone ? TOVEL_E_AUTH : TOVEL_OK;
    for (const std::string &creds : {std::string(), std::string(R"(,"UserName":")") +
                                                        DavServer::kUser +
                                                        R"(","Password":"wrong")"}) {
        SCOPED_TRACE(creds);
        Answer v;
        call(&v, h->validate, player.io(),
             (R"({"FullUrl":")" + server().url + '"' + creds + "}").c_str());
        EXPECT_EQ(v.rc, want) << v.text;
        if (want != TOVEL_OK) {
            EXPECT_TRUE(v.doc.HasMember("error")) << v.text;
            EXPECT_EQ(v.text.find("wrong"), std::string::npos) << v.text;
        }
    }
}

// Handler calls take no library lock: several of them share the engine with
// each other and with exported operations that run at the same time.
TEST_P(Dav, HandlerCallsRunBesideEachOther)
{
    const std::string file = in_home(kOddNames[7]), content = pattern(4096, 9);
    upload(file, content);
    BoundPlayer player(http());
    const tovel_handler *h = tovel_get();
    const std::string settings = handler_settings();
    Answer first;
    call(&first, h->list, player.io(), settings.c_str(), home().c_str());
    ASSERT_EQ(first.rc, TOVEL_OK) << first.text;

    std::vector<std::thread> players;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        players.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string out(1 << 16, '\0');
                int rc = h->list(player.io(), settings.c_str(), home().c_str(), &out[0],
                                 (int)out.size());
                if (rc != TOVEL_OK || !same_listing(setup(), out.c_str(), first.text))
                    ++failures[t];
                rc = h->stream_url(player.io(), settings.c_str(),
                                   entry_for(file).c_str(), &out[0], (int)out.size());
                if (rc != TOVEL_OK)
                    ++failures[t];
            }
        });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(kolv_download_range(file.c_str(), i * 100, i * 100 + 99), KOLV_OK)
            << kolv_last_error();
        size_t n = 0;
        const unsigned char *d = kolv_data(&n);
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(d), n) ==
                    content.substr(i * 100, 100));
    }
    for (std::thread &t : players)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
