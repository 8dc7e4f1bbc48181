#ifndef QZR_QZRMAIN_H
#define QZR_QZRMAIN_H

// The process entry of the library: main (Main.cpp) prints the banner,
// records the command line, chooses the mode and runs the application's
// Main() between QZR_Initialize and QZR_Finalize.

// Written by main before any other thread of the library exists, only read
// afterwards.
extern int gArgc;
extern char** gArgv;
// True in single-process mode (the default for hosts that never run the
// library's main), false when argv[1] contains "-zqbinder".
extern bool g_single;

// The application's hook, called once on the main thread after a
// successful start; its result is the process's exit status.
int Main();

// Starts the library's services in order; the result is whether the alarm
// service started.
bool QZR_Initialize();
// Stops them again; its result carries no meaning.
void QZR_Finalize();

#endif
