#ifndef QUORVEX_VELMAR_INPUTMANAGER_H
#define QUORVEX_VELMAR_INPUTMANAGER_H

#include <chrono>
#include <string>

namespace quorvex {
namespace application {
namespace velmar {

// The descriptors the UI thread sleeps on: a wake pipe that other threads
// write into when they hand it work, and the launcher's FIFO, whose 8-byte
// records only wake the loop for one pass. Also keeps the key hold style.
class InputManager {
public:
    // Directory of the launcher FIFO "fifo_<pid>": ZV_LAUNCHER_DIR when set,
    // else "/mtd_down/launcher".
    static std::string launcherDirectory();

    // Parses holdStyle, opens the pipe and tries the FIFO of
    // launcherDirectory once; it is tried again, every 10 ms up to 11
    // attempts in all, inside the first waits.
    explicit InputManager(const std::string& holdStyle);
    // The same with the FIFO looked up in fifoDirectory.
    InputManager(const std::string& holdStyle, const std::string& fifoDirectory);
    ~InputManager();
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Makes a current or the next wait return; any thread, never blocks (a
    // full pipe already wakes the loop).
    void wake();
    // Sleeps until a wake byte or a FIFO record is there or timeoutMs passed
    // (negative: no limit). Consumes one FIFO record or else one wake byte.
    // Makes the FIFO attempts that come due meanwhile. UI thread only.
    void wait(int timeoutMs);

    // Sets the hold style from its name; an unknown name is logged and
    // changes nothing.
    void parseHoldStyle(const std::string& name);
    static std::string holdStyleName(int value);
    int holdStyle() const { return m_holdStyle; }

    // Translates a TV key code and sends one press (action 1) or release to
    // the application; codes outside the table are ignored. Any thread.
    void handleTvKey(int action, int tvCode);

    // Whether the launcher FIFO is watched (false while it has not opened,
    // when it never opened or when its writer went away).
    bool watchingLauncher() const { return m_launcherFifo >= 0; }

private:
    void openInput(const std::string& fifoDirectory);
    void closeInput();
    // One attempt at the FIFO, counted.
    void openFifo();

    int m_holdStyle = 0;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_launcherFifo = -1;
    // Our own write end of the FIFO: while it is open the FIFO never reads
    // as end of file, so a launcher that closes its end cannot make the
    // wait spin.
    int m_launcherKeepAlive = -1;
    std::string m_fifoPath;
    int m_fifoAttemptsLeft = 0;
    std::chrono::steady_clock::time_point m_nextFifoAttempt;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
