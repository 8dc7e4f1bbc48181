#ifndef QUORVEX_KALTRIX_XERRORHANDLERS_H
#define QUORVEX_KALTRIX_XERRORHANDLERS_H

// What the process does when its X server goes away or refuses a request.
// Xlib's own handlers call exit() on whichever thread noticed (the pointer
// reader, the animation thread inside EGL) while the UI thread still runs,
// so static destructors pull objects from under the threads that use them.
// These name the failure and the display on standard error and in the log,
// run the farewell (the UI engine tells the framework that the module has
// ended), and end the process with status 1 through _exit.
class XErrorHandlers {
public:
    // Installs both handlers for every connection of the process; a later
    // call changes nothing. Call it before the first XOpenDisplay.
    static void install();
    // Run once, on the thread that noticed, before the process ends on an X
    // failure; null for none. The process ends kFarewellMs after the
    // failure whatever the log or the farewell still wait for.
    static void setFarewell(void (*farewell)());
    // The same end for any failure of the window's X set-up: the text on
    // standard error and in the log, the farewell, _exit(1). A second
    // caller waits for the first to end the process.
    [[noreturn]] static void endProcess(const char* text);

    static constexpr int kFarewellMs = 5000;
};

#endif
