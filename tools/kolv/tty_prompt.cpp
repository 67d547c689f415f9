/*
 * Reads one line from the controlling terminal with echo off and puts the old settings back on
 * return or on SIGINT, SIGTERM or SIGHUP. The signal handler takes the descriptor and settings
 * from globals, so both are filled before it is installed, and only one prompt may run at a time.
 */
#include "tty_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "interrupt.h"

namespace kolv_tool {

namespace {

// What a signal handler needs to give the terminal its echo back.
int g_tty = -1;
struct termios g_saved;

// Raising the signal again under its default action lets the process still end by that signal,
// once echo is back.
void restore_and_reraise(int sig)
{
    tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    const char nl = '\n';
    (void)!write(g_tty, &nl, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

PromptResult prompt_password(const std::string &prompt, Secret *answer)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return PromptResult::kNoTerminal;
    struct termios quiet;
    if (tcgetattr(fd, &g_saved) != 0) {
        close(fd);
        return PromptResult::kNoTerminal;
    }
    g_tty = fd;
    struct sigaction act = {}, old[3];
    act.sa_handler = restore_and_reraise;
    const int sigs[3] = {SIGINT, SIGTERM, SIGHUP};
    bool caught[3];
    for (int i = 0; i < 3; i++) {
        // A signal found ignored stays ignored, and old[i] is filled only where caught[i] is set.
        caught[i] = !signal_ignored(sigs[i]);
        if (caught[i])
            sigaction(sigs[i], &act, &old[i]);
    }
    quiet = g_saved;
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    // Echo goes off before the prompt shows, so nothing typed after it is
    // ever echoed.
    bool ok = tcsetattr(fd, TCSAFLUSH, &quiet) == 0 &&
              write(fd, prompt.data(), prompt.size()) == (ssize_t)prompt.size();
    answer->text.clear();
    answer->text.reserve(1024);  // no reallocation leaves copies behind
    char c;
    ssize_t n = 0;
    // End of input gives n = 0, which counts as an answer, possibly an empty one.
    while (ok && (n = read(fd, &c, 1)) == 1 && c != '\n')
        answer->text += c;
    if (n < 0)
        ok = false;
    c = 0;
    if (!answer->text.empty() && answer->text.back() == '\r')
        answer->text.pop_back();
    tcsetattr(fd, TCSAFLUSH, &g_saved);
    (void)!write(fd, "\n", 1);
    for (int i = 0; i < 3; i++)
        if (caught[i])
            sigaction(sigs[i], &old[i], nullptr);
    g_tty = -1;
    close(fd);
    return ok ? PromptResult::kAnswered : PromptResult::kFailed;
}

}  // namespace kolv_tool
