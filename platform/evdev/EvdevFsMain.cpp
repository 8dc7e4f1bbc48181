// evdevfs: serves a folder of Linux event devices from a fixture, for tests
// on machines without input devices.
//   evdevfs --fixture FILE --mount FOLDER --control SOCKET
// Prints "ready" once the folder is mounted and the control socket (a Unix
// stream socket, mode 0600) listens. Each connection sends JSON commands,
// one per line, and gets one JSON answer line per command (see
// EventDeviceFiles). Runs until its standard input closes, then unmounts.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "EventDeviceFiles.h"

namespace {

const size_t kMaxFixture = 1 << 20;
const size_t kMaxLine = 64 * 1024;
// A client that stops sending in the middle of a line is dropped.
const int kClientIdleMs = 10000;

bool ReadFixture(const std::string& path, Json::Value& fixture, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::string text(kMaxFixture + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (!file.eof() || text.size() > kMaxFixture) {
        error = "the fixture cannot be read or exceeds 1 MiB";
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 32;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &fixture, &error);
}

std::string Line(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

void Serve(EventDeviceFiles& files, int client) {
    std::string pending;
    char chunk[4096];
    while (true) {
        pollfd ready{client, POLLIN, 0};
        if (poll(&ready, 1, pending.empty() ? -1 : kClientIdleMs) <= 0) return;
        const ssize_t got = read(client, chunk, sizeof chunk);
        if (got <= 0) return;
        pending.append(chunk, static_cast<size_t>(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            Json::Value command, answer;
            Json::CharReaderBuilder builder;
            builder["stackLimit"] = 32;
            std::string error;
            std::istringstream in(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (!Json::parseFromStream(builder, in, &command, &error) || !command.isObject()) {
                answer["ok"] = false;
                answer["error"] = "not a JSON object";
            } else {
                answer = files.Command(command);
            }
            const std::string text = Line(answer);
            if (write(client, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
        }
        if (pending.size() > kMaxLine) return;
    }
}

int Listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "the control socket's path is too long";
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    const mode_t mask = umask(0177);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (!bound || listen(fd, 4) != 0) {
        error = "cannot listen on " + path;
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fixturePath, folder, control;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--fixture") fixturePath = argv[i + 1];
        if (option == "--mount") folder = argv[i + 1];
        if (option == "--control") control = argv[i + 1];
    }
    if (fixturePath.empty() || folder.empty() || control.empty()) {
        fprintf(stderr, "usage: evdevfs --fixture FILE --mount FOLDER --control SOCKET\n");
        return 2;
    }
    Json::Value fixture;
    std::string error;
    EventDeviceFiles files;
    if (!ReadFixture(fixturePath, fixture, error) || !files.Load(fixture, error)) {
        fprintf(stderr, "evdevfs: %s\n", error.c_str());
        return 1;
    }
    FuseMount mount(EventDeviceFiles::Operations(), &files);
    const int listener = Listen(control, error);
    if (listener < 0 || !mount.Mount(folder, error)) {
        fprintf(stderr, "evdevfs: %s\n", error.c_str());
        return 1;
    }
    std::thread([&files, listener] {
        while (true) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread([&files, client] {
                Serve(files, client);
                close(client);
            }).detach();
        }
    }).detach();
    std::thread([&mount, control] {
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        // Ending the process closes the connection: open files then fail
        // at once instead of waiting on a server that is gone.
        mount.Unmount();
        unlink(control.c_str());
        _exit(0);
    }).detach();
    printf("ready\n");
    fflush(stdout);
    return mount.Serve() ? 0 : 1;
}
