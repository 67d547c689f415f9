#include "loopback_server.h"
#include "temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The write end of the watchdog's pipe: only this process and the shells
// that wait for a start script hold it.
int g_watch_fd = -1;

std::string script(const std::string &name)
{
    return std::string(KOLV_SERVERS_DIR) + "/" + name;
}

// Runs until the write end of a pipe is closed by the kernel in every process
// that holds it: this one, however it ended, and every start script still
// running (a server it starts after this process died is still stopped).
// The double fork hands the watchdog to init so that nothing reaps it early.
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
        execl("/bin/sh", "sh", "-c", body, "kolv-servers-watchdog", KOLV_SERVERS_DIR, root.c_str(),
              (char *)nullptr);
        _exit(127);
    }
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    // Open until the process ends; close-on-exec, so that of the programs
    // started later only the shells of run_script's starts get it.
    g_watch_fd = fds[1];
}

const std::string &server_root()
{
    static const std::string root = [] {
        std::string dir = make_temp_dir("kolv-servers");
        if (dir.empty())
            return dir;
        // The servers' workers run as nobody when the tests run as root.
        chmod(dir.c_str(), 0755);
        launch_watchdog(dir);
        return dir;
    }();
    return root;
}

// A script of the servers' directory, running with its output on a pipe.
struct ScriptRun {
    pid_t pid = -1;
    FILE *out = nullptr;
};

// Runs the shell command body with the arguments args ("$1"...), stdout and
// stderr on one pipe, in the environment of this process with the variables
// vars in place of its own. A start holds the watchdog's pipe (as fd 9, for a
// body that waits for the script and does not pass it on: the server that the
// script starts must not hold it).
ScriptRun run_script(const char *body, const std::vector<std::string> &args,
                     const std::vector<std::string> &vars, bool holds_watchdog)
{
    ScriptRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> argv_text = {"sh", "-c", body, "kolv-servers"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        std::string name(*e, strcspn(*e, "="));
        bool replaced = false;
        for (const std::string &v : vars)
            replaced |= v.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env_text.push_back(*e);
    }
    env_text.insert(env_text.end(), vars.begin(), vars.end());
    std::vector<char *> envp;
    for (std::string &v : env_text)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (holds_watchdog && g_watch_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, g_watch_fd, 9);
    if (posix_spawn(&run.pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data()) != 0)
        run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (run.pid < 0)
        close(out[0]);
    else
        run.out = fdopen(out[0], "r");
    return run;
}

// Everything the script printed, once it has ended; false when it failed.
bool finish(ScriptRun run, std::string *out)
{
    char buf[512];
    size_t n;
    while (run.out && (n = fread(buf, 1, sizeof buf, run.out)) > 0)
        out->append(buf, n);
    if (run.out)
        fclose(run.out);
    int status = -1;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The start script's arguments and variables, or false with s.error set.
bool start_args(const ServerOptions &o, LoopbackServer *s, std::vector<std::string> *args,
                std::vector<std::string> *vars)
{
    *args = {script(o.script), s->dir};
    if (!o.auth.empty())
        args->insert(args->end(), {"--auth", o.auth});
    if (o.tls) {
        const std::string &certs = test_certificates();
        if (certs.empty()) {
            s->error = "cannot make the test certificates";
            return false;
        }
        args->insert(args->end(), {"--tls", certs, "--cert", o.cert.empty() ? "server" : o.cert});
        if (o.http2)
            args->push_back("--http2");
        s->ca_file = certs + "/ca.pem";
    }
    if (o.workers != 1)
        args->insert(args->end(), {"--workers", std::to_string(o.workers)});
    // The realm is fixed, so that an included AuthName "dav" never depends on
    // the environment the tests run in; the password reaches the script
    // through its environment, never a command line.
    *vars = {"DAV_REALM=dav"};
    if (!o.user.empty())
        vars->insert(vars->end(), {"DAV_USER=" + o.user, "DAV_PASSWORD=" + o.password});
    if (!o.apache_include)
        return true;
    std::string file = s->dir + "/include.conf";
    std::string conf = o.apache_include(s->dir);
    FILE *f = fopen(file.c_str(), "w");
    bool written = f && fwrite(conf.data(), 1, conf.size(), f) == conf.size();
    if (f && fclose(f) != 0)
        written = false;
    if (!written) {
        s->error = "cannot write " + file;
        return false;
    }
    args->insert(args->end(), {"--include", file});
    return true;
}

}  // namespace

const std::string &test_certificates()
{
    static const std::string dir = [] {
        const std::string &root = server_root();
        if (root.empty())
            return std::string();
        std::string certs = root + "/certs", out;
        ScriptRun run = run_script("sh \"$@\"", {KOLV_CERTS_SCRIPT, certs}, {}, false);
        return run.pid >= 0 && finish(run, &out) ? certs : std::string();
    }();
    return dir;
}

int LoopbackServer::port() const
{
    std::string o = origin();
    return o.empty() ? 0 : atoi(o.c_str() + o.rfind(':') + 1);
}

std::vector<LoopbackServer> start_servers(const std::vector<ServerOptions> &options)
{
    std::vector<LoopbackServer> servers(options.size());
    std::vector<ScriptRun> starts(options.size());
    const std::string &root = server_root();
    for (size_t i = 0; i < options.size(); ++i) {
        LoopbackServer &s = servers[i];
        std::string dir = root + "/" + options[i].name + ".XXXXXX";
        if (root.empty() || !mkdtemp(&dir[0])) {
            s.error = "cannot create a directory under " + temp_root();
            continue;
        }
        s.dir = dir;
        std::vector<std::string> args, vars;
        if (!start_args(options[i], &s, &args, &vars))
            continue;
        starts[i] = run_script("sh \"$@\" 9>&-; exit $?", args, vars, true);
        if (starts[i].pid < 0)
            s.error = "cannot run " + options[i].script;
    }
    for (size_t i = 0; i < options.size(); ++i) {
        if (starts[i].pid < 0)
            continue;
        LoopbackServer &s = servers[i];
        std::string out;
        bool ok = finish(starts[i], &out);
        const std::string tail = "/dav/\n";
        if (!ok || out.size() < tail.size() ||
            out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
            s.error = options[i].script + " did not start the server: " + out;
        else
            s.url = out.substr(0, out.size() - 1);
    }
    return servers;
}

LoopbackServer start_server(const ServerOptions &options)
{
    return start_servers({options}).front();
}

void stop_server(LoopbackServer *s)
{
    if (s->dir.empty())
        return;
    std::string out;
    ScriptRun stop = run_script("sh \"$@\"; rm -rf \"$2\"", {script("stop.sh"), s->dir}, {}, false);
    if (stop.pid >= 0)
        finish(stop, &out);
    s->dir.clear();
    s->url.clear();
}
