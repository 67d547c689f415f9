#include "dav_server.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::string script(const char *name)
{
    return std::string(KOLV_SERVERS_DIR) + "/" + name;
}

std::string drain(FILE *p, int *status)
{
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Runs until the write end of a pipe that only this process holds is closed
// by the kernel, that is until the process has ended, however it ended; the
// double fork hands the watchdog to init so that nothing reaps it early.
void launch_watchdog(const std::string &root)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    pid_t child = fork();
    if (child == 0) {
        if (fork() != 0)
            _exit(0);
        setsid();
        int devnull = open("/dev/null", O_RDWR);
        dup2(fds[0], 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Nothing else of the test process (nor of whoever ran it) is held.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        const char *body = "read -r _; for d in \"$2\"/*/; do [ -d \"$d\" ] && sh \"$1/stop.sh\" \"$d\"; "
                           "done; rm -rf \"$2\"";
        execl("/bin/sh", "sh", "-c", body, "kolv-integration-watchdog", KOLV_SERVERS_DIR,
              root.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    // fds[1] stays open, and out of every program started later, until the
    // process ends.
}

const std::string &server_root()
{
    static const std::string root = [] {
        char tmpl[] = "/tmp/kolv-integration.XXXXXX";
        if (!mkdtemp(tmpl))
            return std::string();
        // The servers' workers run as nobody when the tests run as root.
        chmod(tmpl, 0755);
        launch_watchdog(tmpl);
        return std::string(tmpl);
    }();
    return root;
}

}  // namespace

std::vector<DavServer> start_dav_servers(const std::vector<const DavSetup *> &setups)
{
    std::vector<DavServer> servers(setups.size());
    std::vector<FILE *> starts(setups.size(), nullptr);
    const std::string &root = server_root();
    for (size_t i = 0; i < setups.size(); ++i) {
        DavServer &s = servers[i];
        s.setup = setups[i];
        if (root.empty()) {
            s.error = "cannot create a directory under /tmp";
            continue;
        }
        s.dir = root + "/" + s.setup->name;
        std::string cmd = std::string("DAV_USER=") + quoted(DavServer::kUser) +
                          " DAV_PASSWORD=" + quoted(DavServer::kPassword) + " sh " +
                          quoted(script(s.setup->script)) + " " + quoted(s.dir) +
                          (s.setup->basic_auth ? " --auth basic" : "") + " 2>&1";
        starts[i] = popen(cmd.c_str(), "r");
        if (!starts[i])
            s.error = "cannot run " + cmd;
    }
    for (size_t i = 0; i < setups.size(); ++i) {
        if (!starts[i])
            continue;
        DavServer &s = servers[i];
        int status = 0;
        std::string out = drain(starts[i], &status);
        const std::string tail = "/dav/\n";
        if (status != 0 || out.size() < tail.size() ||
            out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
            s.error = std::string(s.setup->script) + " did not start the server: " + out;
        else
            s.url = out.substr(0, out.size() - 1);
    }
    return servers;
}

void stop_dav_server(DavServer *s)
{
    if (s->dir.empty())
        return;
    int status = 0;
    FILE *p = popen(("sh " + quoted(script("stop.sh")) + " " + quoted(s->dir) + " 2>&1; rm -rf " +
                     quoted(s->dir))
                        .c_str(),
                    "r");
    if (p)
        drain(p, &status);
    s->dir.clear();
}
