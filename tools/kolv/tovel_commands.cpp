// The media-source handler's operations: tovel validate, list and
// stream-url, through the library's handler exports.
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "kolv.h"
#include "report.h"

namespace kolv_tool {

namespace {

// The answer buffer starts at kFirstCap and grows while the handler says the
// answer does not fit, up to kLastCap.
constexpr size_t kFirstCap = 64 << 10;
constexpr size_t kLastCap = 64 << 20;

// The settings: the --settings file, or built from the global options.
bool settings_of(const Invocation &in, Secret *out)
{
    if (in.args.has("--settings"))
        return read_text_file(in.args.value("--settings"), kTextFileMax, &out->text);
    out->text = "{\"FullUrl\":" + json_quote(in.session.server);
    if (!in.session.user.empty())
        out->text += ",\"UserName\":" + json_quote(in.session.user) +
                     ",\"Password\":" + json_quote(in.session.password.text);
    out->text += "}";
    return true;
}

using HandlerCall = std::function<int(const char *settings, char *out, int cap)>;

int run_handler(const Invocation &in, const std::string &what, const HandlerCall &call)
{
    Secret settings;
    if (!settings_of(in, &settings))
        return kExitUsage;
    std::vector<char> out(kFirstCap);
    int rc;
    for (;;) {
        out[0] = '\0';
        rc = call(settings.text.c_str(), out.data(), (int)out.size());
        if (rc != TOVEL_E_BUFFER || out.size() >= kLastCap)
            break;
        out.resize(out.size() * 4);
    }
    if (out[0])
        printf("%s\n", out.data());
    print_warnings();
    if (rc != TOVEL_OK) {
        complain(what, with_reason_phrase(kolv_last_error(), kolv_last_http_code()));
        if (rc == TOVEL_E_NETWORK)
            print_transport_hint();
    }
    return exit_for_tovel(rc);
}

}  // namespace

int run_tovel_validate(const Invocation &in)
{
    return run_handler(in, "tovel validate", [](const char *settings, char *out, int cap) {
        return kolv_tovel_validate(settings, out, cap);
    });
}

int run_tovel_list(const Invocation &in)
{
    std::string folder = in.operands.empty() ? "" : in.operands[0];
    return run_handler(in, "tovel list", [&](const char *settings, char *out, int cap) {
        return kolv_tovel_list(settings, folder.empty() ? nullptr : folder.c_str(), out, cap);
    });
}

int run_tovel_stream_url(const Invocation &in)
{
    // An entry object of a listing as it stands, or a bare path.
    const std::string &arg = in.operands[0];
    std::string entry = !arg.empty() && arg[0] == '{' ? arg : "{\"path\":" + json_quote(arg) + "}";
    return run_handler(in, "tovel stream-url", [&](const char *settings, char *out, int cap) {
        return kolv_tovel_stream_url(settings, entry.c_str(), out, cap);
    });
}

}  // namespace kolv_tool
