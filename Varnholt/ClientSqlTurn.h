#ifndef VARNHOLT_CLIENTSQLTURN_H
#define VARNHOLT_CLIENTSQLTURN_H

// A place among the client SQL statements that run at once. Each may take
// its time budget and its heap; beyond kAtOnce a client is told at once to
// come back (503), so that many statements neither hold every worker of the
// server (eight), making every other request wait behind them, nor take the
// heap the guide's own queries need (four statements' heaps are two thirds
// of what SQLite may have). Clients other than the machine's own (paired
// phones) take at most kAtOnce - 1 of them: the TV's own client always finds
// one free of theirs.
class ClientSqlTurn {
public:
    static constexpr int kAtOnce = 4;

    explicit ClientSqlTurn(bool own);
    ~ClientSqlTurn();
    ClientSqlTurn(const ClientSqlTurn&) = delete;
    ClientSqlTurn& operator=(const ClientSqlTurn&) = delete;
    bool taken() const { return m_taken; }

private:
    const bool m_own;
    bool m_taken = false;
};

#endif
