#ifndef STAGEBOX_TESTS_AVOBJECTSIMULATOR_H
#define STAGEBOX_TESTS_AVOBJECTSIMULATOR_H

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "CQoxPluginWrapper.h"
#include "QoxSimulator.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ThreadState.h"

namespace stagebox {
namespace test {

typedef std::vector<std::string> Command;

// The framework's plug-in host (qoxsim) with its "AVObject", which every
// framework client of this process reaches while the object lives.
class AVObjectSimulator {
public:
    explicit AVObjectSimulator(const std::vector<std::string>& settings = {}) {
        started = m_sim.start(quorvex::test::programPath("qoxsim"), m_dir.path(), settings);
        qox::CQoxPluginWrapper::setPluginSocket(m_sim.socketPath());
    }
    ~AVObjectSimulator() { qox::CQoxPluginWrapper::setPluginSocket(std::string()); }

    bool set(const std::string& key, const std::string& value) { return m_sim.set(key, value); }
    // The framework goes away, as a crashed TV framework would.
    void stop() { m_sim.stop(); }
    // The framework stops answering (SIGSTOP) and goes on again (SIGCONT),
    // as a hung one would. kill returns before the process has stopped,
    // and a thread of it that runs meanwhile still answers: pause returns
    // once every thread of it is stopped (false when that took over 5 s).
    bool pause() { return ::kill(m_sim.pid(), SIGSTOP) == 0 && quorvex::test::waitUntilStopped(m_sim.pid()); }
    void resume() { ::kill(m_sim.pid(), SIGCONT); }
    // The plug-in host's socket, for framework clients in other processes.
    const std::string& socketPath() const { return m_sim.socketPath(); }
    void clear() { m_sim.control({"avobject", "clear"}); }
    // That handle's player takes the state by itself and reports it.
    bool raise(int handle, int type, const std::string& param1 = "0") {
        return m_sim.control({"avobject", "raise", std::to_string(handle), std::to_string(type), param1}) ==
               "T";
    }
    // The framework's events wait (in order) until released: the first
    // count of them, or all and holding ends.
    bool hold() { return m_sim.control({"avobject", "hold"}) == "T"; }
    bool release(int count) { return m_sim.control({"avobject", "release", std::to_string(count)}) == "T"; }
    bool releaseAll() { return m_sim.control({"avobject", "release"}) == "T"; }
    // How many events wait.
    int held() { return std::atoi(m_sim.control({"avobject", "held"}).c_str()); }

    // The commands the plug-in received (of one connection, "1" the first
    // of the simulator's life), each the command and its parameters.
    std::vector<Command> calls(const std::string& connection = std::string()) {
        std::vector<Command> commands;
        std::istringstream lines(m_sim.control({"avobject", "calls", connection}));
        std::string line;
        while (std::getline(lines, line)) {
            Command fields;
            std::string field;
            for (size_t i = line.find('\t') + 1; i <= line.size(); ++i) {
                if (i == line.size() || line[i] == '\t') {
                    fields.push_back(field);
                    field.clear();
                } else if (line[i] == '\\' && i + 1 < line.size()) {
                    const char next = line[++i];
                    field += next == 't' ? '\t' : next == 'n' ? '\n' : next;
                } else {
                    field += line[i];
                }
            }
            commands.push_back(fields);
        }
        return commands;
    }

    // Only the command names, in order.
    std::vector<std::string> names(const std::string& connection = std::string()) {
        std::vector<std::string> out;
        for (const Command& command : calls(connection)) out.push_back(command[0]);
        return out;
    }

    bool started = false;

private:
    quorvex::test::TempDir m_dir;
    qox::QoxSimulator m_sim;
};

}  // namespace test
}  // namespace stagebox

#endif
