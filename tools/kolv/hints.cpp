/*
 * Turns what a failed operation left behind into help for the user: a line of advice on stderr, or
 * a JSON document on stdout. The two setters store option values that the printing functions read
 * later, so they must run before a failure is told. The hint is picked from the last HTTP status
 * and error text, while both JSON printers share one flag that lets a single document out per run.
 */
#include "hints.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "dav.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

namespace {

bool g_credentials = false;
bool g_json = false;
std::atomic<bool> g_printed{false};

bool starts_with(const std::string &s, const char *prefix)
{
    // compare cuts the range to what s holds, so a text shorter than the prefix, even an empty
    // one, simply does not match.
    return s.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

void set_credentials_given(bool given)
{
    g_credentials = given;
}

void set_json_failures(bool on)
{
    g_json = on;
}

void print_hints(int code)
{
    long st = last_http();
    std::string err = last_error();
    const char *hint = nullptr;
    // The status alone is often not enough, so the request name opening the error text decides
    // too: a 405 after "PROPFIND " and a 405 after "LOCK " lead to different hints.
    if (st == 401 && !g_credentials)
        hint = "the server wants credentials (HTTP 401) and none were given: give --user NAME "
               "(the password then comes from KOLV_PASSWORD, --password-file or the terminal) "
               "or --netrc";
    else if (st == 409 && (starts_with(err, "PUT ") || starts_with(err, "MKCOL ")))
        hint = "the parent folder is missing (HTTP 409): create it first with \"kolv mkdir -p "
               "FOLDER\"";
    else if ((st == 501 || st == 405) && starts_with(err, "PROPFIND "))
        hint = "the server does not speak WebDAV at this URL (it refuses PROPFIND): check "
               "--server, which must name the WebDAV share, not a plain web site";
    else if ((st == 405 || st == 501) && (starts_with(err, "PROPPATCH ") ||
                                          starts_with(err, "LOCK ") || starts_with(err, "UNLOCK ")))
        hint = "the server does not take this request here (it keeps no properties or locks "
               "of its own): nothing was changed";
    else if (st == 423)
        hint = "the file is locked (HTTP 423): give the token of \"kolv lock\" with "
               "--lock-token TOKEN, or wait until the lock ends";
    else if (code == KOLV_ERR_TRANSPORT && err.find("wrong version number") != std::string::npos)
        hint = "the server answered plain HTTP on an https:// URL: use http:// for this port, "
               "or the port of its https service";
    if (hint)
        fprintf(stderr, "kolv: %s\n", hint);
}

void print_failure_document()
{
    // g_json is tested first, so without --json the flag stays clear. exchange sets it and returns
    // the old value in one step, so the first caller of either printer is the one that prints.
    if (!g_json || g_printed.exchange(true))
        return;
    printf("%s\n", result_json().c_str());
}

void print_local_failure_document(const std::string &message)
{
    if (!g_json || g_printed.exchange(true))
        return;
    printf("{\"op\":\"tool\",\"code\":null,\"http\":0,\"error\":%s}\n",
           json_quote(message).c_str());
}

}  // namespace kolv_tool
