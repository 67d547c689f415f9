// The benchmark's delaying proxy on its own, for trying a client by hand
// against a loopback server as if it were a round trip away:
//
//   kolv_delay_proxy TARGET_PORT RTT_MS
//
// prints the proxy's port, runs until interrupted, then prints how many
// connections it accepted.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "delay_proxy.h"

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[1]) <= 0 || atof(argv[2]) < 0) {
        fprintf(stderr, "usage: kolv_delay_proxy TARGET_PORT RTT_MS\n");
        return 1;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the proxy's threads start, so that only sigwait sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    DelayProxy proxy(atoi(argv[1]), atof(argv[2]));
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
