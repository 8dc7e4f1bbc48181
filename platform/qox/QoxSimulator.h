#ifndef QOX_QOXSIMULATOR_H
#define QOX_QOXSIMULATOR_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace qox {

class QoxLink;

// Runs the plug-in host (qoxsim) as a child process on a private socket and
// steers it through its control plug-in. Stopped (SIGTERM, then SIGKILL) when
// the object goes.
class QoxSimulator {
public:
    QoxSimulator() = default;
    ~QoxSimulator();
    QoxSimulator(const QoxSimulator&) = delete;
    QoxSimulator& operator=(const QoxSimulator&) = delete;

    // Starts binary with its socket and dump folder inside folder (which
    // must exist); settings are "key=value" knobs. False when it did not
    // come up within 10 s.
    bool start(const std::string& binary, const std::string& folder,
               const std::vector<std::string>& settings = {});
    void stop();

    const std::string& socketPath() const { return m_socket; }
    const std::string& dumpFolder() const { return m_dump; }
    pid_t pid() const { return m_pid; }

    // One command of the control plug-in; empty when the host is gone.
    std::string control(const std::vector<std::string>& fields);
    bool set(const std::string& key, const std::string& value) { return control({"set", key, value}) == "T"; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_socket;
    std::string m_dump;
    std::shared_ptr<QoxLink> m_control;
};

}  // namespace qox

#endif
