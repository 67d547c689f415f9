// Result records with hand-made listings, for the tests of the documents
// written from them.
#ifndef KOLV_TEST_JSON_FIXTURE_H
#define KOLV_TEST_JSON_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kolv_client.h"

using namespace kolv;

// One listed resource; a null string is one the server never sent.
struct ItemSpec {
    const char *href = nullptr;
    const char *path = nullptr;
    const char *name = nullptr;
    const char *ctype = nullptr;
    const char *etag = nullptr;
    int64_t length = -1;
    int64_t mtime_ms = -1;
    int64_t ctime_ms = -1;
    bool folder = false;
    bool hidden = false;
    uint8_t signal = KOLV_SIG_DEFAULT;
};

// A heap result record (it is too large for comfort on the stack), reset
// for one operation and released at the end of the scope.
struct TestResult {
    kolv_result *r;
    explicit TestResult(const char *op) : r((kolv_result *)calloc(1, sizeof(kolv_result)))
    {
        kolv_result_reset(r, op);
    }
    ~TestResult()
    {
        kolv_result_free(r);
        free(r);
    }
    TestResult(const TestResult &) = delete;
    TestResult &operator=(const TestResult &) = delete;
    kolv_result *operator->() { return r; }

    void add(const ItemSpec &s)
    {
        kolv_items *l = &r->items;
        size_t off[5];
        const char *src[5] = {s.href, s.path, s.name, s.ctype, s.etag};
        for (int i = 0; i < 5; i++)
            off[i] = src[i] ? kolv_items_str(l, src[i], strlen(src[i])) : KOLV_OFF_NONE;
        kolv_item *it = kolv_items_push(l);
        it->href = off[0];
        it->path = off[1];
        it->name = off[2];
        it->ctype = off[3];
        it->etag = off[4];
        it->length = s.length;
        it->has_length = s.length >= 0;
        it->mtime_ms = s.mtime_ms;
        it->ctime_ms = s.ctime_ms;
        it->is_col = s.folder;
        it->hidden = s.hidden;
        it->signal = s.signal;
    }

    // The folder and the file of the listing examples.
    void add_examples()
    {
        ItemSpec live;
        live.href = "/dav/Music/Live/";
        live.path = "/Music/Live";
        live.name = "Live";
        live.mtime_ms = 1700000000000;
        live.folder = true;
        live.signal = KOLV_SIG_RESOURCETYPE;
        add(live);
        ItemSpec mp3;
        mp3.href = "/dav/Music/a.mp3";
        mp3.path = "/Music/a.mp3";
        mp3.name = "a.mp3";
        mp3.ctype = "audio/mpeg";
        mp3.etag = "\"abc\"";
        mp3.length = 5120000;
        mp3.mtime_ms = 1700000000000;
        add(mp3);
    }
};

#endif
