/* pad-queue-sender [--create MODE] FOLDER TYPE NAME ADDRESS: posts one
 * Wi-Fi gamepad message on the System V queue of key ftok(FOLDER, 71), as
 * the phone-side connection service does: TYPE 1 connects NAME from ADDRESS
 * (dotted IPv4), 2 disconnects it, 3 is the server's own exit message. The
 * queue must exist (its owner makes it), unless --create makes it when it
 * is absent, with the octal MODE, as its caller's: the way another local
 * user would take the key first. A full queue is retried for at most two
 * seconds. Exit status 0 when posted. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>

struct PadMessage {
    long type;
    char name[128];
    char address[260];
};

int main(int argc, char** argv) {
    int flags = 0;
    if (argc == 7 && strcmp(argv[1], "--create") == 0) {
        flags = IPC_CREAT | (int)(strtol(argv[2], NULL, 8) & 0777);
        argv += 2;
        argc -= 2;
    }
    if (argc != 5) {
        fprintf(stderr, "usage: pad-queue-sender [--create MODE] FOLDER TYPE NAME ADDRESS\n");
        return 2;
    }
    const key_t key = ftok(argv[1], 71);
    const int queue = key == -1 ? -1 : msgget(key, flags);
    if (queue < 0) {
        fprintf(stderr, "pad-queue-sender: no queue for %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct PadMessage message;
    memset(&message, 0, sizeof message);
    message.type = strtol(argv[2], NULL, 10);
    snprintf(message.name, sizeof message.name, "%s", argv[3]);
    snprintf(message.address, sizeof message.address, "%s", argv[4]);
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int tries = 0; tries < 200; ++tries) {
        if (msgsnd(queue, &message, sizeof message - sizeof message.type, IPC_NOWAIT) == 0) return 0;
        if (errno != EAGAIN && errno != EINTR) break;
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "pad-queue-sender: %s\n", strerror(errno));
    return 1;
}
