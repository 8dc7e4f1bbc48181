#pragma once

// The library is loaded by the speech engine with dlopen; only the names
// marked here are visible to it, everything else stays inside the library.
#define KOFRONT_API extern "C" __attribute__((visibility("default")))
