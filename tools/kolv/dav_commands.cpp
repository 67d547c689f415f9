// The commands on what WebDAV keeps beside the bytes: the quota, named
// properties and write locks. They run on the commands' session, whose
// operations these are.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "commands.h"
#include "dav.h"
#include "kolv.h"
#include "progress.h"
#include "remote.h"
#include "report.h"

namespace kolv_tool {

namespace {

// Without names, propget reads the properties every server keeps.
const char *const kLiveProperties[] = {"resourcetype",   "getcontentlength", "getlastmodified",
                                       "getcontenttype", "getetag",          "creationdate",
                                       "displayname"};

// The commands address a folder with its slash; one look-up tells.
int addressed_existing(const std::string &what, const std::string &path, std::string *out)
{
    // On failure *out is left alone and the exit status is returned, so callers stop before
    // sending their own request.
    RemoteInfo info;
    int rc = look_up_existing(what, path, &info);
    if (rc == 0)
        *out = addressed(path, info);
    return rc;
}

// status is the HTTP status of this one property, 0 when the answer did not mention it.
struct Property {
    std::string name, value;
    int status;
};

// Called by the library for a property; user is run_propget's vector. The text is copied into
// strings, so it can be used after the library call has returned.
int keep_property(void *user, const char *name, int status, const char *value)
{
    static_cast<std::vector<Property> *>(user)->push_back({name, value, status});
    return 0;
}

std::string bytes_text(long long n)
{
    return human_size(n) + " (" + std::to_string(n) + " bytes)";
}

}  // namespace

int run_quota(const Invocation &in)
{
    std::string path = in.operands.empty() ? "/" : in.operands[0];
    const std::string what = "quota " + path;
    std::string target;
    int rc = addressed_existing(what, path, &target);
    if (rc != 0)
        return rc;
    // -1 stands for a figure the server did not report. The JSON prints it as it is; the text
    // output puts it in words.
    long long avail = -1, used = -1;
    rc = kolv_session_quota(dav(), target.c_str(), &avail, &used);
    if (rc != KOLV_OK)
        return finish(what, rc);
    print_warnings();
    if (in.args.has("--json")) {
        // Shows the path as the user typed it, not the form with the folder's slash that was sent.
        printf("{\"op\":\"quota\",\"path\":%s,\"available\":%lld,\"used\":%lld}\n",
               json_quote(path).c_str(), avail, used);
    } else if (avail < 0 && used < 0) {
        printf("the server reports no quota\n");
    } else {
        printf("available  %s\n", avail < 0 ? "not reported" : bytes_text(avail).c_str());
        printf("used       %s\n", used < 0 ? "not reported" : bytes_text(used).c_str());
    }
    return 0;
}

int run_propget(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "propget " + path;
    std::vector<std::string> names(in.operands.begin() + 1, in.operands.end());
    if (names.empty())
        names.assign(std::begin(kLiveProperties), std::end(kLiveProperties));
    // These pointers lead into the strings of names, which must stay unchanged until the propget
    // call is done.
    std::vector<const char *> list;
    for (const std::string &n : names)
        list.push_back(n.c_str());
    std::string target;
    int rc = addressed_existing(what, path, &target);
    if (rc != 0)
        return rc;
    std::vector<Property> got;
    rc = kolv_session_propget(dav(), target.c_str(), list.data(), (int)list.size(), keep_property,
                              &got);
    if (rc != KOLV_OK)
        return finish(what, rc);
    print_warnings();
    int status = 0;
    // Built in either mode but printed only with --json, after the loop, so the document comes out
    // in one piece.
    std::string doc = "{\"op\":\"propget\",\"path\":" + json_quote(path) + ",\"properties\":[";
    for (size_t i = 0; i < got.size(); i++) {
        const Property &p = got[i];
        doc += std::string(i ? "," : "") + "{\"name\":" + json_quote(p.name) +
               ",\"status\":" + std::to_string(p.status) + ",\"value\":" + json_quote(p.value) +
               "}";
        if (p.status == 200) {
            if (!in.args.has("--json"))
                printf("%s\n", printable(p.value).c_str());
            continue;
        }
        // An empty line holds the place of a property without a value, so the lines on stdout
        // still match the properties in order.
        if (!in.args.has("--json"))
            printf("\n");
        complain(what, p.name + ": " +
                           (p.status ? "HTTP " + std::to_string(p.status) + " for this property"
                                     : std::string("not in the answer")));
        // One property that fails sets the exit status, but the loop goes on and the others are
        // still printed.
        status = exit_for_code(KOLV_ERR_NOT_FOUND);
    }
    if (in.args.has("--json"))
        printf("%s]}\n", doc.c_str());
    return status;
}

int run_propset(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "propset " + path;
    std::string target = path;
    // Without --allow-writes no look-up is sent: the path goes on as typed, and the library call
    // below decides the outcome.
    int rc = writes_armed() ? addressed_existing(what, path, &target) : 0;
    if (rc != 0)
        return rc;
    // A third operand, even an empty one, sets the property; without it the property is removed.
    rc = in.operands.size() > 2
             ? kolv_session_propset(dav(), target.c_str(), in.operands[1].c_str(),
                                    in.operands[2].c_str())
             : kolv_session_propdel(dav(), target.c_str(), in.operands[1].c_str());
    if (rc == KOLV_OK && in.args.has("--json"))
        print_result_document();
    return finish(what, rc);
}

// The path is sent as typed, with no look-up first, so a name that does not exist yet can reach
// the server too.
int run_lock(const Invocation &in)
{
    const std::string &path = in.operands[0];
    const std::string what = "lock " + path;
    long seconds = 3600;
    if (in.args.has("--lock-timeout")) {
        // Kept in a variable because end points into its characters.
        std::string text = in.args.value("--lock-timeout");
        char *end = nullptr;
        seconds = strtol(text.c_str(), &end, 10);
        // "60s" is refused because end stops at the s. Empty text needs its own test, as *end is 0
        // there too. The upper limit is 31536000 seconds, 365 days; a number too big for strtol
        // comes back as LONG_MAX and is over it.
        if (text.empty() || *end || seconds < 0 || seconds > 86400L * 365) {
            complain("--timeout", "give the lock's seconds (0: as long as the server allows)");
            return kExitUsage;
        }
    }
    char token[KOLV_LOCK_TOKEN_SIZE];
    int rc = kolv_session_lock(dav(), path.c_str(), seconds, token, sizeof token);
    // The token goes to stdout so that it can be given to unlock, which takes it as its second
    // operand.
    if (rc == KOLV_OK)
        printf("%s\n", token);
    return finish(what, rc);
}

int run_unlock(const Invocation &in)
{
    const std::string &path = in.operands[0];
    return finish("unlock " + path,
                  kolv_session_unlock(dav(), path.c_str(), in.operands[1].c_str()));
}

}  // namespace kolv_tool
