#ifndef QUORVEX_ASE_TESTS_MODELRUNNER_H
#define QUORVEX_ASE_TESTS_MODELRUNNER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TestPaths.h"
#include "Variant.h"

namespace quorvex {
namespace ase {

// Runs the independent python model of the throughput heuristics on one
// scenario and returns its JSON answer; null when it failed.
inline base::Variant runThroughputModel(const base::Variant& scenario) {
    const quorvex::test::CommandResult result = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/models/throughput_model.py")}, scenario.toString());
    if (result.exitCode != 0) return base::Variant();
    std::istringstream in(result.output);
    return base::Variant::fromJSON(in);
}

// The kbit/s column of a throughput trace of tests/data/traces.
inline std::vector<int> loadTrace(const std::string& name) {
    std::ifstream in(quorvex::test::testDataPath("traces/") + name + ".csv");
    std::vector<int> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos) rows.push_back(std::stoi(line.substr(comma + 1)));
    }
    return rows;
}

}  // namespace ase
}  // namespace quorvex

#endif
