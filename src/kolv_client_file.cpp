// Whole-file downloads onto the local disk. The answer streams into
// local + ".part", which replaces local in one rename only when the answer
// was complete and fully written: a reader never sees a partial file under
// the final name, and an existing file survives every failure. The
// temporary file is always created afresh (kolv_file_out.h), so a symlink
// left at its name in a shared folder never leads the bytes elsewhere.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kolv_client_config.h"
#include "kolv_client_transfer.h"

namespace kolv {

namespace {

// The verdict on an answer that arrived and was written to tmp.
int judge(const kolv_client *c, kolv_result *r, const char *np, const sink *s, const char *tmp,
          const char *local)
{
    if (s->encoded)
        return kolv_c_get_encoded(c, r, np, s);
    if (s->status != 200)
        return kolv_c_get_refused(c, r, np, s);
    if (s->file.io_err) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "write to %.200s failed", tmp);
        return KOLV_ERR_INVALID_ARG;
    }
    if (s->content_length != -1 && s->file.written != s->content_length) {
        kolv_c_error(c, r, KOLV_ERR_TRANSPORT, "GET %s: got %lld of %lld bytes", np,
                     (long long)s->file.written, (long long)s->content_length);
        return KOLV_ERR_TRANSPORT;
    }
    if (rename(tmp, local) != 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "rename to %.200s failed", local);
        return KOLV_ERR_INVALID_ARG;
    }
    r->range_total = s->file.written;
    return 0;
}

int to_temp(kolv_client *c, kolv_result *r, const char *np, const char *url, hdrs *h,
            const char *tmp, const char *local)
{
    kolv_out out;
    int opened = kolv_out_open(&out, tmp, KOLV_OUT_BUF);
    if (opened == -2)
        return kolv_c_oom(c, r);
    if (opened != 0) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "cannot create %.200s", tmp);
        return KOLV_ERR_INVALID_ARG;
    }
    sink s = sink_file(&out);
    int rc = run(c, r, "GET", url, h, nullptr, 0, &s);
    if (kolv_out_close(&out) != 0)
        s.file.io_err = 1;
    if (rc == 0)
        rc = judge(c, r, np, &s, tmp, local);
    if (rc)
        unlink(tmp);
    kolv_buf_free(&s.body);
    return rc;
}

}  // namespace

int kolv_c_to_file(kolv_client *c, kolv_result *r, const char *path, const char *local)
{
    char np[KOLV_PATH_MAX];
    int rc = kolv_c_check_ready(c, r);
    if (rc)
        return rc;
    if (!local || !local[0]) {
        kolv_c_error(c, r, KOLV_ERR_INVALID_ARG, "local file is empty");
        return KOLV_ERR_INVALID_ARG;
    }
    rc = kolv_c_norm_arg(c, r, path, np, nullptr);
    if (rc)
        return rc;

    kolv_buf tmp = {}, url = {};
    hdrs h = {};
    if (kolv_buf_adds(&tmp, local) || kolv_buf_adds(&tmp, ".part") ||
        kolv_c_get_request(c, np, nullptr, &url, &h))
        rc = kolv_c_oom(c, r);
    else
        rc = to_temp(c, r, np, url.p, &h, tmp.p, local);
    hdrs_free(&h);
    kolv_buf_free(&url);
    kolv_buf_free(&tmp);
    return rc;
}

}  // namespace kolv
