/* A tiny host: prints the library version and the result document of the
 * last operation. */
#include <stdio.h>

#include "kolv.h"

int main(void)
{
    printf("libtavrik-halvane-webdav-client %s\n", kolv_version());
    printf("%s\n", kolv_result_json());
    return 0;
}
