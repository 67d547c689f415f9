// The benchmark's delaying proxy on its own, for trying a client by hand
// against a loopback server as if it were a round trip away:
//
//   kolv_delay_proxy TARGET_PORT RTT_MS [PORT|LOW-HIGH]
//
// listens on PORT, on the first free port of LOW-HIGH, or on one of the
// kernel's choice; prints the proxy's port, runs until interrupted, then
// prints how many connections it accepted.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "delay_proxy.h"

namespace {

// "PORT" or "LOW-HIGH" into *low and *high; false when it is neither.
bool read_ports(const char *ports, int *low, int *high)
{
    char *end = nullptr;
    long a = strtol(ports, &end, 10), b = a;
    if (end != ports && *end == '-') {
        const char *rest = end + 1;
        b = strtol(rest, &end, 10);
        if (end == rest)
            return false;
    }
    if (end == ports || *end != '\0' || a < 1 || b > 65535 || a > b)
        return false;
    *low = static_cast<int>(a);
    *high = static_cast<int>(b);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int low = 0, high = 0;
    if (argc < 3 || argc > 4 || atoi(argv[1]) <= 0 || atof(argv[2]) < 0 ||
        (argc == 4 && !read_ports(argv[3], &low, &high))) {
        fprintf(stderr, "usage: kolv_delay_proxy TARGET_PORT RTT_MS [PORT|LOW-HIGH]\n");
        return 1;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the proxy's threads start, so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    DelayProxy proxy(atoi(argv[1]), atof(argv[2]), low, high);
    if (proxy.port() == 0) {
        fprintf(stderr, "kolv_delay_proxy: %s\n", proxy.error().c_str());
        return 1;
    }
    printf("%d\n", proxy.port());
    fflush(stdout);
    int sig;
    sigwait(&stop, &sig);
    printf("accepted %d connections\n", proxy.accepted());
    return 0;
}
