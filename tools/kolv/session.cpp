/*
 * Builds a Session from the command-line options and takes it down again. open_session() picks the
 * sample or the curl engine, reads the credentials, installs the transport, and then has
 * configure() apply the remaining options to the library-wide connection. The same settings are
 * kept in the Session, because open_worker() replays them on each new kolv_session, the main one
 * included. They must therefore be complete before the first open_worker() call. The first failure
 * is reported where it happens, and its exit status stops the steps that follow.
 */
#include "session.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dav.h"
#include "demo.h"
#include "hints.h"
#include "kolv.h"
#include "named_properties.h"
#include "report.h"

namespace kolv_tool {

namespace {

// A number of seconds from option name, in milliseconds: fallback when the
// option is absent, -1 when it is malformed or out of range.
long seconds_option(const Args &args, const char *name, long fallback)
{
    if (!args.has(name))
        return fallback;
    std::string text = args.value(name);
    char *end = nullptr;
    double seconds = strtod(text.c_str(), &end);
    // At most a year, and what a long holds in milliseconds (24 days where
    // it has 32 bits).
    double most = fmin(86400.0 * 365, (double)(LONG_MAX / 1000));
    // Refuses an empty value, trailing text such as "5s", "nan" and "inf", and zero: an explicit
    // --timeout 0 is an error, although 0 is the fallback that stands for no limit.
    if (text.empty() || *end || !isfinite(seconds) || seconds <= 0 || seconds > most)
        return -1;
    // Rounded up, so that a tiny positive value such as 0.0004 becomes 1 ms and not 0; 1.5 gives
    // 1500.
    return (long)ceil(seconds * 1000);
}

// The CA bundle in place of the system's: --cacert, else the variables
// curl reads. "" for the system's.
std::string ca_bundle(const Args &args)
{
    // A --cacert option settles the matter even when its value is empty: the variables are then
    // not looked at.
    if (args.has("--cacert"))
        return args.value("--cacert");
    for (const char *name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char *v = getenv(name);
        // A variable that is set but empty counts as unset, and the next one is tried.
        if (v && *v)
            return v;
    }
    return "";
}

// Limits of each exchange, on top of --timeout, the overall cap (none by
// default): a server that does not answer, or trickles, ends the command
// instead of holding the terminal.
constexpr long kDefaultConnectMs = 15000;
// Serves both as the engine's stall limit and as the window of the minimum rate.
constexpr long kDefaultSpeedTimeMs = 30000;
constexpr long kDefaultSpeedLimit = 1024;

// --speed-limit BYTES: -1 when malformed.
int64_t speed_limit(const Args &args)
{
    if (!args.has("--speed-limit"))
        return kDefaultSpeedLimit;
    std::string text = args.value("--speed-limit");
    char *end = nullptr;
    long long n = strtoll(text.c_str(), &end, 10);
    // A number too large for strtoll comes back as LLONG_MAX and fails the upper bound, so
    // overflow needs no errno check. Zero is accepted and means no minimum.
    return text.empty() || *end || n < 0 || n > (1LL << 40) ? -1 : (int64_t)n;
}

// Checks the options and fills cfg and the rate limits in traced. Afterwards cfg may point into
// *ca_file, so the caller must keep that string alive and unchanged for as long as it uses cfg.
int engine_config(const Args &args, tavrik_curl_config *cfg, TracedHttp *traced,
                  std::string *ca_file)
{
    long limit = seconds_option(args, "--timeout", 0);
    long connect = seconds_option(args, "--connect-timeout", kDefaultConnectMs);
    long speed_time = seconds_option(args, "--speed-time", kDefaultSpeedTimeMs);
    int64_t speed = speed_limit(args);
    const char *bad = limit < 0        ? "--timeout"
                      : connect < 0    ? "--connect-timeout"
                      : speed_time < 0 ? "--speed-time"
                                       : nullptr;
    if (bad) {
        complain(bad, "give a positive number of seconds");
        return kExitUsage;
    }
    if (speed < 0) {
        complain("--speed-limit", "give a number of bytes per second (0 for no minimum)");
        return kExitUsage;
    }
    tavrik_curl_config_init(cfg);
    cfg->timeout_ms = limit;
    // Connecting may not take longer than the whole exchange: with --timeout 5 the default of
    // 15000 ms drops to 5000. A limit of 0 means no overall cap and leaves the connect time as it
    // is.
    cfg->connect_timeout_ms = limit > 0 && limit < connect ? limit : connect;
    cfg->stall_ms = speed_time;  // nothing at all arrives for that long
    traced->min_bytes_per_s = speed;
    traced->rate_window_ms = speed_time;

    *ca_file = ca_bundle(args);
    if (!ca_file->empty()) {
        // Opened only to find out whether it can be read, so that a wrong path is reported by name
        // before any request is made.
        FILE *f = fopen(ca_file->c_str(), "rb");
        if (!f) {
            complain(*ca_file, std::string("the CA bundle cannot be read: ") + strerror(errno));
            return kExitUsage;
        }
        fclose(f);
        cfg->ca_file = ca_file->c_str();
    }
    if (args.has("--insecure")) {
        cfg->tls_no_verify = 1;
        fprintf(stderr, "kolv: warning: --insecure: the server's certificate is not checked, "
                        "anyone on the way can read and change the traffic\n");
    }
    return 0;
}

int use_engine(const Args &args, Session *s)
{
    tavrik_curl_config cfg;
    std::string ca_file;
    int rc = engine_config(args, &cfg, &s->traced, &ca_file);
    if (rc != 0)
        return rc;
    // Stored in the Session at once, so that the destructor releases the engine if a later step
    // fails.
    s->engine = tavrik_curl_create(&cfg);
    if (!s->engine) {
        complain("engine", "the curl HTTP engine could not be started");
        return kExitUsage;
    }
    // Requests pass through the traced layer before they reach the engine.
    traced_http_init(&s->traced, tavrik_curl_http(s->engine));
    s->traced.verbose = args.has("--verbose");
    // The credentials must have been read by now, since the header line is built here from the
    // token.
    if (!s->bearer.text.empty()) {
        // Built in place: no temporary copy of the token is left unwiped.
        s->traced.bearer_line.reserve(22 + s->bearer.text.size());
        // The fixed part is 22 characters long, which the reservation above counts in, so
        // appending the token does not reallocate.
        s->traced.bearer_line.assign("Authorization: Bearer ").append(s->bearer.text);
    }
    const tavrik_http *http = &s->traced.http;
    if (args.has("--prop-list"))
        http = asking_named_properties(http);
    http_io_init(&s->hio, http);
    rc = kolv_bind_http(&s->hio.io, http);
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
int add_header(const std::string &line, Session *s)
{
    // Splits at the first colon, so a value may contain more of them. Blanks before the value are
    // dropped and those after it stay: "X-Tag:  a:b" gives "X-Tag" and "a:b". An empty value is
    // accepted, an empty name is not.
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        complain("--header", "give 'Name: value'");
        return kExitUsage;
    }
    std::string name = line.substr(0, colon);
    size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? "" : line.substr(start);
    // Remembered for configure_session(), which adds the same header to each session.
    s->headers.push_back({name, value});
    return finish("--header " + name, kolv_add_header(name.c_str(), value.c_str()));
}

// The settings of the library-wide connection, applied to the session ks.
// A library result code, the reason then in the session's error.
int configure_session(const Session &s, kolv_session *ks)
{
    // Each step runs only while rc is still KOLV_OK, so the code returned belongs to the first
    // setting that was refused.
    int rc = s.server.empty() ? KOLV_OK : kolv_session_set_server(ks, s.server.c_str());
    if (rc == KOLV_OK && !s.user.empty())
        rc = kolv_session_set_credentials(ks, s.user.c_str(), s.password.text.c_str());
    if (rc == KOLV_OK)
        rc = kolv_session_set_user_agent(ks, s.agent.c_str());
    for (const auto &h : s.headers)
        if (rc == KOLV_OK)
            rc = kolv_session_add_header(ks, h.first.c_str(), h.second.c_str());
    if (rc == KOLV_OK && s.prop_list)
        rc = kolv_session_set_propfind_mode(ks, 1);
    if (rc == KOLV_OK && s.armed)
        rc = kolv_session_arm_writes(ks, 1);
    if (rc == KOLV_OK && !s.lock_token.empty())
        rc = kolv_session_set_lock_token(ks, s.lock_token.c_str());
    return rc;
}

int configure(const Args &args, Session *s)
{
    // From here rc holds exit statuses from finish(), not library codes; both use 0 for success.
    int rc = KOLV_OK;
    if (!s->user.empty())
        rc = finish("--user", kolv_set_credentials(s->user.c_str(), s->password.text.c_str()));
    s->agent = args.has("--user-agent") ? args.value("--user-agent")
                                        : std::string("kolv/") + kolv_version();
    if (rc == 0)
        rc = finish("--user-agent", kolv_set_user_agent(s->agent.c_str()));
    for (const std::string &line : args.values("--header"))
        if (rc == 0)
            rc = add_header(line, s);
    if (rc == 0 && args.has("--prop-list"))
        rc = finish("--prop-list", kolv_set_propfind_mode(1));
    if (rc == 0 && args.has("--allow-writes"))
        rc = finish("--allow-writes", kolv_arm_writes(1));
    // These three fields must be set before open_worker() below, which reads them through
    // configure_session().
    s->prop_list = args.has("--prop-list");
    s->armed = args.has("--allow-writes");
    s->lock_token = args.value("--lock-token");
    set_writes_armed(rc == 0 && s->armed);
    if (rc == 0 && s->http) {
        // Opened last, so that the main session gets every setting recorded above.
        s->main = s->open_worker();
        rc = s->main ? 0 : kExitUsage;
    }
    return rc;
}

}  // namespace

kolv_session *Session::open_worker() const
{
    kolv_session *ks = kolv_session_new(http);
    int rc = ks ? configure_session(*this, ks) : KOLV_ERR_OOM;
    if (rc == KOLV_OK)
        return ks;
    // The session's error text is read before the session is freed.
    complain("session", ks ? kolv_session_error(ks) : "out of memory");
    kolv_session_free(ks);
    return nullptr;
}

Session::~Session()
{
    // The session is deselected before it is freed. Sessions handed out by open_worker() must be
    // gone by now, since they use the transport that is taken down below.
    use_session(nullptr);
    kolv_session_free(main);
    // No engine was created, as in demo mode, so there is nothing to unbind.
    if (!engine)
        return;
    // The library must hold no pointer to the engine's record once it goes.
    kolv_use_fake();
    kolv_bind_http(&hio.io, nullptr);
    tavrik_curl_destroy(engine);
}

bool read_text_file(const std::string &path, size_t limit, std::string *out)
{
    FILE *f = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!f) {
        complain(path, strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    bool too_long = false;
    while (!too_long && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Compared with the room left: with a limit of 100 and 90 bytes held, a chunk of 20 is
        // refused whole, while one of 10 still fits. The caller must pass out with no more than
        // limit bytes in it, or the unsigned subtraction wraps.
        too_long = n > limit - out->size();
        if (!too_long)
            out->append(buf, n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart. On failure out
    // keeps the chunks read before it.
    bool ok = !ferror(f) && !too_long;
    // The file may hold passwords, so the stack buffer is wiped on success and failure alike.
    explicit_bzero(buf, sizeof buf);
    if (too_long)
        complain(path, "larger than " + std::to_string(limit) + " bytes");
    else if (!ok)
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
    // An empty server is no reason for the sample when the command's settings name one; the engine
    // then starts without a library-wide server.
    s->demo = args.has("--demo") || (server.empty() && !settings_name_server);
    // Comes before the transport is set up, because use_engine() needs the bearer token.
    int rc = read_credentials(args, s->demo ? kDemoServer : server,
                              Credentials{&s->user, &s->password, &s->bearer});
    if (rc != 0)
        return rc;
    set_credentials_given(!s->user.empty() || !s->bearer.text.empty());
    if (s->demo) {
        if (!s->bearer.text.empty())
            fprintf(stderr, "kolv: demo mode: the bearer token is not used\n");
        rc = use_sample(server, args.has("--allow-writes"));
        s->server = kDemoServer;
        s->http = kolv_fake_http();
    } else {
        rc = use_engine(args, s);
        s->server = server;
        // Set before configure(), which opens the main session on this record.
        s->http = &s->traced.http;
        if (rc == 0 && !server.empty())
            rc = finish("--server", kolv_set_server(server.c_str()));
    }
    return rc == 0 ? configure(args, s) : rc;
}

}  // namespace kolv_tool
