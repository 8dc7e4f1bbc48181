// The process entry of programs built on the library: the application
// supplies only Main().
#include <unistd.h>

#include <cstring>

#include "PCLog.h"
#include "QZRMain.h"

namespace {

const char kBannerBuildTag[] = "ZV-BUILD";

}  // namespace

int main(int argc, char** argv) {
    PCLog::Print("\n\n\t## QZR Common Platform Library 4.0 : %s(RELEASE)\n", kBannerBuildTag);
    // A process started without arguments gets an empty argv[0] from Linux.
    const bool named = argc > 0 && argv[0] && argv[0][0];
    PCLog::Print("\t## Process Name : %s  ", named ? argv[0] : "No_Name");
    PCLog::Print("    ##  PID  : %d \n", static_cast<int>(getpid()));
    PCLog::Print("\t## MULTI_PROCESS");
    PCLog::Print("\t## (_USE_SYSTEM_TIME_ : %s)(%s)\n", "N", "__QZR_GLIBC__");
    PCLog::Print("QZR No sched_yield()\n");

    gArgc = argc;
    gArgv = argv;
    g_single = !(argc > 1 && argv[1] && std::strstr(argv[1], "-zqbinder"));

    if (!QZR_Initialize()) return -1;
    const int result = Main();
    QZR_Finalize();
    return result;
}
