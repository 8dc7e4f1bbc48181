#ifndef NPAPI_BROWSERPRINTHOOK_H
#define NPAPI_BROWSERPRINTHOOK_H

// The browser's print function for plug-ins: level, module, then a printf
// format and its arguments. A browser may lack it, so plug-ins reference it
// weakly and print nothing when it is null. This host writes each call as
// one line of its log.
extern void (*browserPrintHook)(int level, int module, const char* format, ...) __attribute__((weak));

#endif
