// MKCOL, DELETE, MOVE and COPY.
#include "kolv_client_ns.h"

#include <string.h>

#include "kolv_client_config.h"
#include "kolv_client_run.h"
#include "kolv_util_check.h"

namespace kolv {

// Creates, removes and relocates resources on the server. Both entry points run the same chain, in
// which the first nonzero code ends the work: armed check, readiness check, path normalisation,
// refusal of "/", then URL and headers built and given to simple_request. These lists hold the
// statuses it takes as success; 207 is in none of them, so a partly done DELETE, MOVE or COPY
// comes back as KOLV_ERR_HTTP.
static const long ok_mkcol[3] = {200, 201, 204};
static const long ok_delete[3] = {200, 202, 204};
static const long ok_move_copy[3] = {200, 201, 204};

int kolv_c_simple(kolv_client *c, kolv_result *r, const char *method, const char *path)
{
    char np[KOLV_PATH_MAX];
    int is_dir = 0;
    int rc = kolv_c_armed(c, r, method);
    if (!rc)
        rc = kolv_c_check_ready(c, r);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, path, np, &is_dir);
    if (rc)
        return rc;
    if (strcmp(np, "/") == 0) {
        kolv_c_error(c, r, KOLV_ERR_UNSAFE_PATH, "%s of the base path itself refused", method);
        return KOLV_ERR_UNSAFE_PATH;
    }
    int mkcol = strcmp(method, "MKCOL") == 0;
    kolv_buf url = {};
    hdrs h = {};
    // MKCOL forces the collection flag, whatever form the caller's path had. h starts empty, but
    // run() adds User-Agent and other lines to it, so it has to be freed after the call.
    if (kolv_c_url(c, np, mkcol ? 1 : is_dir, &url))
        rc = kolv_c_oom(c, r);
    else
        rc = simple_request(c, r, method, url.p, np, &h, nullptr, 0, mkcol ? ok_mkcol : ok_delete,
                            3);
    hdrs_free(&h);
    kolv_buf_free(&url);
    return rc;
}

// Destination, Overwrite F and, for collections, Depth infinity. Both URLs
// share one collection flag: a server must never be asked to move a
// collection onto a file URL or the other way round.
static int move_copy_request(kolv_client *c, kolv_result *r, const char *method, const char *ns,
                             const char *nd, int dir)
{
    kolv_buf src = {}, dst = {};
    hdrs h = {};
    int rc;
    // hdr_add copies a value as it is, so the Destination is checked before it is added. Overwrite
    // F makes the server answer 412 when the target exists, which map_status turns into
    // KOLV_ERR_CONFLICT.
    if (kolv_c_url(c, ns, dir, &src) || kolv_c_url(c, nd, dir, &dst) ||
        !kolv_header_value_ok(dst.p) || hdr_add(&h, "Destination", dst.p) ||
        hdr_add(&h, "Overwrite", "F") || (dir && hdr_add(&h, "Depth", "infinity")))
        rc = kolv_c_oom(c, r);
    else
        rc = simple_request(c, r, method, src.p, ns, &h, nullptr, 0, ok_move_copy, 3);
    hdrs_free(&h);
    kolv_buf_free(&src);
    kolv_buf_free(&dst);
    return rc;
}

int kolv_c_move_copy(kolv_client *c, kolv_result *r, const char *method, const char *src,
                     const char *dst)
{
    char ns[KOLV_PATH_MAX], nd[KOLV_PATH_MAX];
    int src_dir = 0, dst_dir = 0;
    int rc = kolv_c_armed(c, r, method);
    if (!rc)
        rc = kolv_c_check_ready(c, r);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, src, ns, &src_dir);
    if (!rc)
        rc = kolv_c_norm_arg(c, r, dst, nd, &dst_dir);
    if (rc)
        return rc;
    if (strcmp(ns, "/") == 0 || strcmp(nd, "/") == 0) {
        kolv_c_error(c, r, KOLV_ERR_UNSAFE_PATH, "%s from or onto the base path itself refused",
                     method);
        return KOLV_ERR_UNSAFE_PATH;
    }
    return move_copy_request(c, r, method, ns, nd, src_dir || dst_dir);
}

}  // namespace kolv
