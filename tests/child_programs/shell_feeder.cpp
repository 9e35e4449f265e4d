// A program for the end-to-end tests that keeps a shell of its own fed with commands, as an editor
// or a desktop tool runs one: "shell-feeder <shell> <arguments>..." starts the shell with its
// standard input on a pipe (no terminal) and writes it a command that starts a program ("sleep 1")
// every two seconds. Should the shell go, the feeder stays on by itself, so that only the shell is
// seen to have ended.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int ends[2];
    if (::pipe(ends) != 0) return 3;
    const pid_t shell = ::fork();
    if (shell < 0) return 4;
    if (shell == 0) {
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_IGN);
    static constexpr char command[] = "sleep 1\n";
    while (::write(ends[1], command, sizeof command - 1) == static_cast<ssize_t>(sizeof command - 1)) ::sleep(2);
    int status = 0;
    ::waitpid(shell, &status, 0);
    while (true) ::pause();
}
