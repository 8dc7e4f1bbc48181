// reporter-replay: replays a script of playback-reporter calls (see
// ReporterScript.h) over the real system data and writes what happened to
// standard output as JSON lines. Not shipped.
//
//   reporter-replay <script.json> <dir> [rate]
//
// <dir> holds the device system and the stores; the clock's rate defaults
// to 100.

#include <fstream>
#include <iostream>
#include <string>

#include "Configuration.h"
#include "ReporterScript.h"
#include "Variant.h"
#include "ZokLibStandIn.h"

using namespace quorvex;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: reporter-replay <script.json> <dir> [rate]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    const base::Variant script = base::Variant::fromJSON(in);
    if (script.type() != base::Variant::Type::StringMap) {
        std::cerr << "the script is not a JSON object\n";
        return 2;
    }
    base::Configuration::cachePath = std::string(argv[2]) + "/cache";
    test::ZokLibStandIn core(argv[2]);
    test::replayReporterScript(script, core, argc > 3 ? std::stof(argv[3]) : 100.0f, std::cout);
    return 0;
}
