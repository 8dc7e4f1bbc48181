#ifndef QUORVEX_VELMAR_VELMARENTRY_H
#define QUORVEX_VELMAR_VELMARENTRY_H

#include <functional>
#include <string>

namespace qox {
class CEmpEngineBase;
}

// The UI engine's entry points, as the module glue calls them.

// Body of the start thread: sets the panel resolution, installs the fatal
// signal handler, rewrites the nine-word vector, builds, runs and deletes
// the UI application and sends the framework "exit". 1 when the options
// are invalid (then no "exit"), else the application's run result. built
// hears, once and before the application runs, whether the options built
// one.
int startzoka40(int argc, char** argv, qox::CEmpEngineBase* engine,
                const std::function<void(bool built)>& built = nullptr);
// One key press (state 1) or release of a TV key code: 0 when handed on,
// -1 without an application, the state itself once input is closed.
int velmarHandleKeyEvent(int action, int code);
int velmarHandle2DEvent(int a, int b);
int velmarHandle3DEvent(int a, int b);
// -1 once input is closed or without an application, else 0.
int velmarHandle3DChangeEvent(int a, int b, int c);
void velmarHandleResolutionChanged();
// Raises the process-wide quit flag; an application about to enter its
// event loop quits instead.
void velmarRequestQuit();
bool velmarQuitRequested();
// Lowers it again: a new start forgets the quit that ended the last one.
void velmarResetQuit();
void velmarSetHotelTV(std::string flag);
// Fatal signals: the number and up to 30 frames on standard error, then
// the end by the signal itself (status 128 + the number); SIGINT ends at
// once with 1. Allocates nothing.
void velmarSignalHandler(int number);
// Installs it for SIGSEGV, SIGBUS, SIGABRT and SIGINT, ignores SIGPIPE, and
// prepares what the handler needs so that it never allocates.
void velmarInstallSignalHandler();

#endif
