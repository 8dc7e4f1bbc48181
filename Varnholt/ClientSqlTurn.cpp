#include "ClientSqlTurn.h"

#include <mutex>

namespace {

std::mutex turnsMutex;
int running = 0;
int strangersRunning = 0;

}  // namespace

ClientSqlTurn::ClientSqlTurn(bool own) : m_own(own) {
    std::lock_guard<std::mutex> lock(turnsMutex);
    if (running >= kAtOnce || (!own && strangersRunning >= kAtOnce - 1)) return;
    m_taken = true;
    ++running;
    if (!own) ++strangersRunning;
}

ClientSqlTurn::~ClientSqlTurn() {
    if (!m_taken) return;
    std::lock_guard<std::mutex> lock(turnsMutex);
    --running;
    if (!m_own) --strangersRunning;
}
