#ifndef QUORVEX_TESTS_HEURISTICPOLICY_H
#define QUORVEX_TESTS_HEURISTICPOLICY_H

#include <map>
#include <memory>
#include <string>

#include "AbrPlayer.h"
#include "IAseConfigParameter.h"
#include "ILocationSelector.h"
#include "INetworkMonitor.h"
#include "IStreamSelector.h"
#include "IStreamingHeuristic.h"
#include "Manifest.h"

namespace quorvex {
namespace test {

// The engine's own heuristic as the simulated player's policy: the real
// network monitor hears the downloads, the location selector chooses the
// location set and the stream selector the track and stream, as the
// presentation and request manager would call them.
class HeuristicPolicy : public AbrPolicy {
public:
    // `parameters` are the engine parameters the heuristic reads.
    HeuristicPolicy(const AbrPlayer& player, const std::map<std::string, std::string>& parameters = {});

    bool next(AbrPlayer& player, Request& request) override;
    void playbackStateChanged(AbrPlayer& player, int32_t state) override;
    void downloaded(AbrPlayer& player, const Request& request) override;

    const std::shared_ptr<ase::INetworkMonitor>& networkMonitor() const { return m_networkMonitor; }
    const std::shared_ptr<ase::IStreamSelector>& streamSelector() const { return m_streamSelector; }

private:
    std::shared_ptr<ase::Manifest> m_manifest;
    std::shared_ptr<ase::IAseConfigParameter> m_config;
    std::shared_ptr<ase::IStreamingHeuristic> m_heuristic;
    std::shared_ptr<ase::INetworkMonitor> m_networkMonitor;
    std::shared_ptr<ase::IStreamSelector> m_streamSelector;
    std::shared_ptr<ase::ILocationSelector> m_locationSelector;
    std::string m_lastKey;
};

}  // namespace test
}  // namespace quorvex

#endif
