/* The curl engine handed to the library as its HTTP extension: what a host
 * does before it talks to a real server. Sends nothing. */
#include <stdio.h>

#include "kolv.h"
#include "tavrik_curl.h"

int main(void)
{
    tavrik_curl *engine = tavrik_curl_create(NULL);
    int rc;
    if (!engine) {
        fprintf(stderr, "the curl engine could not be created\n");
        return 1;
    }
    rc = kolv_set_http(tavrik_curl_http(engine));
    printf("kolv_set_http: %d (%s)\n", rc, kolv_strerror(rc));
    kolv_use_fake(); /* the library must not keep the engine's record */
    tavrik_curl_destroy(engine);
    return rc == KOLV_OK ? 0 : 1;
}
