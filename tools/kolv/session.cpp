#include "session.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo.h"
#include "kolv.h"
#include "named_properties.h"
#include "report.h"

namespace kolv_tool {

namespace {

// The password: the first line of --password-file, else KOLV_PASSWORD.
// Returns false when the file cannot be read.
bool read_password(const Args &args, Secret *out, bool *given)
{
    *given = false;
    if (args.has("--password-file")) {
        Secret whole;
        if (!read_text_file(args.value("--password-file"), &whole.text))
            return false;
        out->text = whole.text.substr(0, whole.text.find('\n'));
        if (!out->text.empty() && out->text.back() == '\r')
            out->text.pop_back();
        *given = true;
    } else if (const char *env = getenv("KOLV_PASSWORD")) {
        out->text = env;
        *given = true;
    }
    return true;
}

// "--timeout SECONDS" in milliseconds; 0 when absent, -1 when malformed.
long timeout_ms(const Args &args)
{
    if (!args.has("--timeout"))
        return 0;
    std::string text = args.value("--timeout");
    char *end = nullptr;
    double seconds = strtod(text.c_str(), &end);
    if (text.empty() || *end || !isfinite(seconds) || seconds <= 0 || seconds > 86400.0 * 365)
        return -1;
    long ms = (long)ceil(seconds * 1000);
    return ms;
}

int use_engine(const Args &args, Session *s)
{
    long limit = timeout_ms(args);
    if (limit < 0) {
        complain("--timeout", "give a positive number of seconds");
        return kExitUsage;
    }
    tavrik_curl_config cfg;
    tavrik_curl_config_init(&cfg);
    if (limit > 0) {
        cfg.timeout_ms = limit;
        if (cfg.connect_timeout_ms == 0 || cfg.connect_timeout_ms > limit)
            cfg.connect_timeout_ms = limit;
    }
    s->engine = tavrik_curl_create(&cfg);
    if (!s->engine) {
        complain("engine", "the curl HTTP engine could not be started");
        return kExitUsage;
    }
    const tavrik_http *http = tavrik_curl_http(s->engine);
    if (args.has("--prop-list"))
        http = asking_named_properties(http);
    http_io_init(&s->hio, http);
    int rc = kolv_bind_http(&s->hio.io, http);
    if (rc == KOLV_OK)
        rc = kolv_set_io(&s->hio.io);
    return finish("engine", rc);
}

int use_sample(const std::string &server, bool writes)
{
    if (!server.empty())
        fprintf(stderr, "kolv: --demo: the given server is not used\n");
    fprintf(stderr, "kolv: demo mode: the built-in sample media folder answers (%s)\n",
            kDemoServer);
    if (writes)
        fprintf(stderr, "kolv: demo mode: writes to what the sample holds succeed but change "
                        "nothing\n");
    int rc = demo_install();
    if (rc != KOLV_OK)
        complain("demo", std::string("the sample could not be set up: ") + kolv_strerror(rc));
    return exit_for_code(rc);
}

// "Name: value" into the library's custom headers.
int add_header(const std::string &line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        complain("--header", "give 'Name: value'");
        return kExitUsage;
    }
    std::string name = line.substr(0, colon);
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? "" : line.substr(start);
    return finish("--header " + name, kolv_add_header(name.c_str(), value.c_str()));
}

int configure(const Args &args, Session *s)
{
    bool has_password = false;
    if (!read_password(args, &s->password, &has_password))
        return kExitUsage;
    s->user = args.value("--user");
    int rc = KOLV_OK;
    if (!s->user.empty()) {
        rc = finish("--user", kolv_set_credentials(s->user.c_str(),
                                                   has_password ? s->password.text.c_str()
                                                                : nullptr));
    } else if (has_password) {
        fprintf(stderr, "kolv: the password is not used without --user\n");
        s->password.text.clear();
    }
    if (rc == 0 && args.has("--user-agent"))
        rc = finish("--user-agent", kolv_set_user_agent(args.value("--user-agent").c_str()));
    for (const std::string &line : args.values("--header"))
        if (rc == 0)
            rc = add_header(line);
    if (rc == 0 && args.has("--prop-list"))
        rc = finish("--prop-list", kolv_set_propfind_mode(1));
    if (rc == 0 && args.has("--allow-writes"))
        rc = finish("--allow-writes", kolv_arm_writes(1));
    return rc;
}

}  // namespace

Secret::~Secret()
{
    explicit_bzero(&text[0], text.size());
}

Session::~Session()
{
    if (!engine)
        return;
    // The library must hold no pointer to the engine's record once it goes.
    kolv_use_fake();
    kolv_bind_http(&hio.io, nullptr);
    tavrik_curl_destroy(engine);
}

bool read_text_file(const std::string &path, std::string *out)
{
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) {
        complain(path, strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool ok = !ferror(f);
    explicit_bzero(buf, sizeof buf);
    if (!ok)
        complain(path, "read failed");
    if (f != stdin)
        fclose(f);
    return ok;
}

int open_session(const Args &args, bool settings_name_server, Session *s)
{
    std::string server = args.value("--server");
    if (server.empty() && getenv("KOLV_SERVER"))
        server = getenv("KOLV_SERVER");
    s->demo = args.has("--demo") || (server.empty() && !settings_name_server);
    int rc;
    if (s->demo) {
        rc = use_sample(server, args.has("--allow-writes"));
        s->server = kDemoServer;
    } else {
        rc = use_engine(args, s);
        s->server = server;
        if (rc == 0 && !server.empty())
            rc = finish("--server", kolv_set_server(server.c_str()));
    }
    return rc == 0 ? configure(args, s) : rc;
}

}  // namespace kolv_tool
