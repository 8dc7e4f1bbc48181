#ifndef QUORVEX_TEST_FOLDERREMOVEDONSIGNAL_H
#define QUORVEX_TEST_FOLDERREMOVEDONSIGNAL_H

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace quorvex {
namespace test {

// For a peer program whose folder its own exit removes: SIGTERM, SIGHUP and
// SIGINT (a test's stop of a peer that did not end at its input's end, a
// stopped run) end it without leaving that folder. Made before the program
// starts any other thread: the signals are blocked in every thread, and one
// thread of its own takes them, removes the folder and ends the process as
// the signal would have (status 128 + its number).
class FolderRemovedOnSignal {
public:
    explicit FolderRemovedOnSignal(const std::string& folder) {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ending, number);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        // It lasts as long as the process.
        std::thread([folder, ending] {
            int number = 0;
            while (sigwait(&ending, &number) != 0) {
            }
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            _exit(128 + number);
        }).detach();
    }
    FolderRemovedOnSignal(const FolderRemovedOnSignal&) = delete;
    FolderRemovedOnSignal& operator=(const FolderRemovedOnSignal&) = delete;
};

}  // namespace test
}  // namespace quorvex

#endif
