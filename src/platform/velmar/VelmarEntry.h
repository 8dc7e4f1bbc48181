#ifndef QUORVEX_VELMAR_VELMARENTRY_H
#define QUORVEX_VELMAR_VELMARENTRY_H

#include <string>

namespace qox {
class CEmpEngineBase;
}

// The UI engine's entry points, as the module controller calls them.

// Runs the UI application on the calling (start) thread until it ends,
// then sends engine the event (1, "exit"). 1 when no application could be
// made, else the application's result.
int startzoka40(int argc, char** argv, qox::CEmpEngineBase* engine);
// One key press (action 1) or release of a TV key code; -1 without a
// running application.
int velmarHandleKeyEvent(int action, int code);
int velmarHandle2DEvent(int a, int b);
int velmarHandle3DEvent(int a, int b);
int velmarHandle3DChangeEvent(int a, int b, int c);
void velmarHandleResolutionChanged();
// Raises the process-wide quit flag; an application about to enter its
// event loop quits instead.
void velmarRequestQuit();
void velmarSetHotelTV(std::string flag);

#endif
