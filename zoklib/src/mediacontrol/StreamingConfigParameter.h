#ifndef QUORVEX_MEDIACONTROL_STREAMINGCONFIGPARAMETER_H
#define QUORVEX_MEDIACONTROL_STREAMINGCONFIGPARAMETER_H

#include <map>
#include <string>

#include "IAseConfigParameter.h"
#include "Mutex.h"

namespace quorvex {
class IZelpLib;

namespace mediacontrol {

// The streaming engine's named parameters of one session: a table from
// name to value text, filled from the "streaming" group of the system file
// and from the player's own values. Names compare byte by byte. The table
// has its own lock because the player writes it while the engine's threads
// read it.
class StreamingConfigParameter : public ase::IAseConfigParameter {
public:
    // Keeps the core library (which outlives every player) and applies the
    // group with no suffix.
    explicit StreamingConfigParameter(IZelpLib& library);

    // The value under exactly name; the empty text when absent.
    std::string getParameter(const std::string& name) const override;
    // Inserts, or replaces the value of a present name.
    void setParameter(const std::string& name, const std::string& value) override;
    // Re-applies the "streaming" group. With an empty suffix every entry is
    // written again; otherwise only entries whose names end in the suffix,
    // under the name without it ("minPrebufSize3D" -> "minPrebufSize").
    // Nothing is ever removed.
    void loadGroup(const std::string& suffix);

private:
    IZelpLib& m_library;
    // A leaf lock: nothing else is taken while it is held.
    mutable base::Mutex m_mutex{MutexRank_Default, "StreamingConfigParameter"};
    std::map<std::string, std::string> m_table;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
