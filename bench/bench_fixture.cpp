/*
 * Points the library's own client, or a private one, at the benchmark server over the fake
 * transport.
 */
#include "bench_fixture.h"

#include "kolv.h"
#include "kolv_client_config.h"
#include "kolv_transport.h"

using namespace kolv;

bool bench_serve_listing(const std::string &body, bool announce_length)
{
    kolv_fake_reset();
    std::string url = std::string(BENCH_SERVER) + "Music/";
    std::string headers = "Content-Type: application/xml; charset=utf-8\n";
    if (announce_length)
        headers += "Content-Length: " + std::to_string(body.size()) + "\n";
    // Stops at the first failure, so the answer is scripted only once the fake transport and the
    // server are both accepted.
    return kolv_use_fake() == KOLV_OK && kolv_set_server(BENCH_SERVER) == KOLV_OK &&
           kolv_fake_set("PROPFIND", url.c_str(), 207, headers.c_str(), body.c_str()) == KOLV_OK;
}

bench_client::bench_client()
{
    kolv_client_init(&c);
    kolv_result r = {};
    kolv_c_set_server(&c, BENCH_SERVER, &r);
    kolv_result_free(&r);
    c.http = kolv_http_fake();
}

bench_client::~bench_client() { kolv_client_free(&c); }
