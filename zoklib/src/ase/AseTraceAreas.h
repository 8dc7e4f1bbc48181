#ifndef QUORVEX_ASE_ASETRACEAREAS_H
#define QUORVEX_ASE_ASETRACEAREAS_H

namespace quorvex {
namespace ase {

// An engine component's error report: "<logger>: <message>" at level error
// in the foundation's "STREAMINGMANAGER" area, whatever the logger's switch
// says (the switches only gate detail messages).
void logEngineError(const char* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The engine's own loggers that are not registered by a component of their
// own here; registered in this order at start-up and listed by
// configLoggerList(). Exposed so that a program linking none of their users
// still gets the full list.
void registerEngineLoggers();

}  // namespace ase
}  // namespace quorvex

#endif
