/* A small host of the WebDAV client library. It scripts the library's fake
 * transport with one folder holding one file, lists the folder and reads a
 * byte range of the file, so it needs no server. Exits 0 when every answer
 * came back as scripted. */
#include <stdio.h>
#include <string.h>

#include "kolv.h"

#define SERVER "http://127.0.0.1:8080/dav/"

static const char listing[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:multistatus xmlns:D=\"DAV:\">"
    "<D:response><D:href>/dav/Music/</D:href><D:propstat><D:prop>"
    "<D:resourcetype><D:collection/></D:resourcetype></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "<D:response><D:href>/dav/Music/song.mp3</D:href><D:propstat><D:prop>"
    "<D:resourcetype/><D:getcontentlength>10</D:getcontentlength>"
    "<D:getcontenttype>audio/mpeg</D:getcontenttype></D:prop>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
    "</D:multistatus>";

static int failed(const char *what)
{
    fprintf(stderr, "%s failed: %s\n", what, kolv_last_error());
    return 1;
}

int main(void)
{
    static const unsigned char song[] = "0123456789";
    const unsigned char *data;
    size_t n = 0;

    printf("libtavrik-halvane-webdav-client %s\n", kolv_version());
    if (kolv_use_fake() != KOLV_OK || kolv_set_server(SERVER) != KOLV_OK)
        return failed("set-up");
    kolv_fake_set("PROPFIND", SERVER "Music/", 207, "Content-Type: text/xml\n", listing);
    kolv_fake_file(SERVER "Music/song.mp3", song, 10, 1);

    if (kolv_list("/Music", 1) != KOLV_OK || kolv_item_count() != 1)
        return failed("list");
    printf("%s: %lld bytes, %s\n", kolv_item_path(0), kolv_item_content_length(0),
           kolv_item_content_type(0));

    if (kolv_download_range("/Music/song.mp3", 2, 5) != KOLV_OK)
        return failed("range");
    data = kolv_data(&n);
    printf("bytes 2-5 of %lld: %.*s\n", kolv_range_total(), (int)n, (const char *)data);
    return n == 4 && memcmp(data, "2345", 4) == 0 ? 0 : 1;
}
