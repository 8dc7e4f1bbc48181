// nphost: the stand-in TV browser. Loads one NPAPI plug-in and runs one page
// with it (PageDescription gives the page's JSON form), then writes what the
// page left behind as one JSON object (PageResult).
//   nphost --plugin LIBRARY --page PAGE.json [--report FILE] [--log FILE]
//          [--qox-socket PATH]
// --log FILE takes the log (16 MiB a file: a full one becomes FILE.1 and a
// new one begins); without it the log goes to standard error, up to 16 MiB.
// --qox-socket names the TV framework's plug-in host for the plug-ins'
// framework clients. The exit status is 0 when the page called host.done,
// threw nothing, made no browser call off the plug-in thread and left no
// NPObject alive; 1 otherwise, 2 for a wrong command line.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "HostLog.h"
#include "NPHost.h"
#include "QZRMain.h"

namespace {

bool readFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    if (text.size() > npapihost::PageDescription::kMaxBytes) {
        error = path + " is larger than 1 MiB";
        return false;
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: nphost --plugin LIBRARY --page PAGE.json [--report FILE] [--log FILE] "
                 "[--qox-socket PATH]\n");
    return 2;
}

// The host ends on SIGTERM at once, whatever the page does and whatever
// its parent left it (an ignored or blocked SIGTERM is inherited).
void endOnTerminate() {
    std::signal(SIGTERM, SIG_DFL);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
}

// The report on standard output or in the file; false when the file
// cannot be written.
bool writeReport(const npapihost::PageResult& result, const std::string& reportPath) {
    const std::string report = result.toJson() + "\n";
    FILE* out = reportPath.empty() ? stdout : std::fopen(reportPath.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "nphost: cannot write %s\n", reportPath.c_str());
        return false;
    }
    std::fputs(report.c_str(), out);
    if (out != stdout) std::fclose(out);
    return true;
}

}  // namespace

int Main() {
    endOnTerminate();
    std::string plugin, pagePath, reportPath, logPath;
    for (int i = 1; i < gArgc; ++i) {
        const std::string option = gArgv[i];
        if (i + 1 >= gArgc) return usage();
        const std::string value = gArgv[++i];
        if (option == "--plugin")
            plugin = value;
        else if (option == "--page")
            pagePath = value;
        else if (option == "--report")
            reportPath = value;
        else if (option == "--log")
            logPath = value;
        else if (option == "--qox-socket")
            setenv("QOX_PLUGIN_SOCKET", value.c_str(), 1);
        else
            return usage();
    }
    if (plugin.empty() || pagePath.empty()) return usage();

    if (logPath.empty()) {
        npapihost::HostLog::instance().mirrorTo(stderr);
    } else if (!npapihost::HostLog::instance().mirrorTo(logPath)) {
        std::fprintf(stderr, "nphost: cannot write %s\n", logPath.c_str());
        return 2;
    }

    npapihost::PageResult result;
    std::string text, error;
    npapihost::PageDescription page;
    if (!readFile(pagePath, text, error) || !npapihost::PageDescription::parse(text, page, error)) {
        result.error = error;
    } else {
        npapihost::NPHost host;
        if (!host.load(plugin, error)) {
            result.error = error;
        } else if (const NPError initialized = host.initialize()) {
            result.error = "NP_Initialize gave " + std::to_string(initialized);
        } else {
            result = host.runPage(page);
            if (host.pluginThreadStuck()) {
                // Nothing the thread may still use can be undone: the host
                // ends without it.
                npapihost::HostLog::instance().mirrorTo(nullptr);
                writeReport(result, reportPath);
                std::fflush(nullptr);
                std::_Exit(1);
            }
        }
    }
    npapihost::HostLog::instance().mirrorTo(nullptr);

    if (!writeReport(result, reportPath)) return 2;
    const bool clean = result.done && !result.timedOut && result.error.empty() &&
                       result.offThreadCalls == 0 && result.liveObjects == 0;
    return clean ? 0 : 1;
}
