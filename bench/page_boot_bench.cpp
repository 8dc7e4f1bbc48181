// Boot of the sample UI (demo/ui): from the runtime's process start to the
// first frame on the X server that shows the page (its first tile red and
// the focus frame blue at their places in the window), with the window's
// appearance and the runtime's "complete" on the way.
//
//   page_boot_bench RUNTIME[,RUNTIME...] [RUNS]   (beside the X server of
//                                         DISPLAY, e.g. tests/support/with-xvfb)
//
// Several runtimes (a before and an after) take turns run by run, so that
// the machine's load weighs on each alike.
//
// nginx (tests/peers/nginx_peer.py) serves the page from a fresh folder; the
// runtime runs as the TV starts it under the simulated framework, on a data
// folder with a provisioned device and no reachable control server. The
// window is read with XGetImage every 2 ms: the sampling adds at most that.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRunner.h"
#include "RuntimeFolder.h"
#include "TestPaths.h"

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A child with its standard input and output on pipes; a thread reads the
// output (the runtime writes much) and notes when a marker first shows.
struct Child : quorvex::test::PipedChild {
    std::thread reader;
    std::mutex mutex;
    std::string firstLine;
    double completeMs = 0;
    std::atomic<bool> exited{false};
};

void spawn(Child& child, const std::vector<std::string>& argv, bool quiet) {
    static_cast<quorvex::test::PipedChild&>(child) = quorvex::test::startPiped(argv, quiet);
    if (child.pid < 0) std::exit(2);
    child.reader = std::thread([&child] {
        std::string pending;
        char buffer[65536];
        ssize_t n;
        while ((n = read(child.out, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                std::lock_guard<std::mutex> lock(child.mutex);
                if (child.firstLine.empty()) child.firstLine = line;
                if (child.completeMs == 0 && line.find("\"ui\":\"complete\"") != std::string::npos)
                    child.completeMs = nowMs();
                if (line.find("\"text\":\"exit\"") != std::string::npos) child.exited = true;
            }
        }
    });
}

int finish(Child& child) {
    close(child.in);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.reader.join();
    close(child.out);
    return status;
}

Window findWindow(Display* display, const char* name) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::strcmp(title, name) == 0) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

bool pixelIs(Display* display, Window window, int x, int y, unsigned long red, unsigned long green,
             unsigned long blue) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    auto channel = [](unsigned long value, unsigned long mask) {
        while (mask && !(mask & 1)) {
            mask >>= 1;
            value >>= 1;
        }
        return value & mask;
    };
    const bool same = channel(pixel, image->red_mask) == red && channel(pixel, image->green_mask) == green &&
                      channel(pixel, image->blue_mask) == blue;
    XDestroyImage(image);
    return same;
}

// Ignores errors of windows that go away while they are read.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

struct Run {
    double windowMs = 0;
    double completeMs = 0;
    double pageMs = 0;
};

Run measure(const std::string& runtime, Display* display) {
    Run run;
    Child child;
    const double begin = nowMs();
    spawn(child, {runtime}, true);
    child.send(R"({"cmd":"StartZOKA40","params":["a","b","c","d"]})");
    Window window = 0;
    const double deadline = begin + 120000;
    while (nowMs() < deadline) {
        if (!window) {
            window = findWindow(display, "Quorvex");
            if (window) run.windowMs = nowMs() - begin;
        }
        // The first tile's red body and the focus frame's blue edge.
        if (window && pixelIs(display, window, 100, 450, 255, 0, 0) &&
            pixelIs(display, window, 75, 300, 0, 0, 255)) {
            run.pageMs = nowMs() - begin;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> lock(child.mutex);
        run.completeMs = child.completeMs ? child.completeMs - begin : 0;
    }
    child.send(R"({"cmd":"quit","params":[]})");
    for (int i = 0; i < 3000 && !child.exited; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finish(child);
    if (run.pageMs == 0) {
        std::fprintf(stderr, "the page never showed (first output line: %s)\n", child.firstLine.c_str());
        std::exit(1);
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RUNTIME[,RUNTIME...] [RUNS]   (needs the X server of DISPLAY)\n",
                     argv[0]);
        return 2;
    }
    std::vector<std::string> runtimes;
    for (size_t begin = 0, comma;; begin = comma + 1) {
        comma = std::string(argv[1]).find(',', begin);
        runtimes.push_back(std::string(argv[1]).substr(begin, comma - begin));
        if (comma == std::string::npos) break;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X server on DISPLAY\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);

    char folder[] = "/tmp/page_boot_bench.XXXXXX";
    const std::string root = mkdtemp(folder);
    quorvex::test::useRuntimeFolder(root, "esn=BENCH-0001\nsoftwareVersion=1\ncertificationVersion=1\n");
    const std::string source = quorvex::test::sourcePath("");
    const std::string site = root + "/ui";
    if (std::system(
            ("/usr/bin/python3 " + source + "/demo/ui/make_site.py " + site + " --fonts " + root + "/data")
                .c_str()) != 0)
        return 1;
    Child nginx;
    spawn(nginx,
          {"/usr/bin/python3", source + "/tests/peers/nginx_peer.py", "--ui-site", "--size", "1", "--small",
           "1", "--serve", site},
          false);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(nginx.mutex);
            if (!nginx.firstLine.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string port;
    {
        std::lock_guard<std::mutex> lock(nginx.mutex);
        port = nginx.firstLine;
    }
    if (port.empty()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    setenv("ZV_UI_URL", ("http://127.0.0.1:" + port + "/ui/main.js").c_str(), 1);
    setenv("ZV_DISABLE_URL_FILTER", "1", 1);

    struct Series {
        std::vector<double> window, complete, page;
    };
    std::vector<Series> series(runtimes.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t r = 0; r < runtimes.size(); ++r) {
            const Run run = measure(runtimes[r], display);
            series[r].window.push_back(run.windowMs);
            series[r].complete.push_back(run.completeMs);
            series[r].page.push_back(run.pageMs);
            std::printf("run %d%s%s: window %.0f ms, complete %.0f ms, first page frame %.0f ms\n", i + 1,
                        runtimes.size() > 1 ? " of " : "", runtimes.size() > 1 ? runtimes[r].c_str() : "",
                        run.windowMs, run.completeMs, run.pageMs);
            std::fflush(stdout);
        }
    }
    for (size_t r = 0; r < runtimes.size(); ++r) {
        const Series& s = series[r];
        std::printf(
            "%s%sprocess start to first frame of the sample UI: median %.0f ms, best %.0f ms (window median "
            "%.0f ms, \"complete\" median %.0f ms; %d runs)\n",
            runtimes.size() > 1 ? runtimes[r].c_str() : "", runtimes.size() > 1 ? ": " : "", median(s.page),
            *std::min_element(s.page.begin(), s.page.end()), median(s.window), median(s.complete), runs);
    }
    finish(nginx);
    XCloseDisplay(display);
    std::filesystem::remove_all(root);
    return 0;
}
