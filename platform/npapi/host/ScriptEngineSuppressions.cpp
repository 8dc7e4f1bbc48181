// The script engine's entry of tests/support/gl-leaks.supp, built into
// nphost and the tests that run pages, which run without the screen wrapper
// that passes that file: the engine's VM lives for the process (what it
// allocates is reachable only from its own heap). The leak checker reads
// this list at start-up, from the program itself. Races are not left out
// here: the race-detector tree runs the engine without its own threads (its
// test environment) and names what is left in library-races.supp.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk-4.1.so\n";
}
