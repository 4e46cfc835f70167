/* The reference for bench_idle_line: the least a program can do to watch
 * the radio's line. It opens the line 9600 8N1 raw, polls it with a 20 ms
 * tick and reads what comes. SIGTERM ends it; it then prints the bytes it
 * read, so the benchmark can tell it really heard the broadcasts.
 *
 * usage: idle_bareloop DEVICE */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void onTerm(int sig) {
    (void)sig;
    stop = 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: idle_bareloop DEVICE\n");
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerm; /* no SA_RESTART: poll returns EINTR */
    sigaction(SIGTERM, &sa, NULL);

    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 2;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        perror("tcgetattr");
        return 2;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        perror("tcsetattr");
        return 2;
    }
    tcflush(fd, TCIFLUSH);
    printf("READY\n");
    fflush(stdout);

    unsigned long long bytes = 0;
    unsigned char buffer[4096];
    while (!stop) {
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, 20);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) bytes += (unsigned long long)n;
        } else if (r > 0) {
            break; /* hung up */
        }
    }
    printf("READ %llu\n", bytes);
    return 0;
}
