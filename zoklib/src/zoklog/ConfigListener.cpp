#include "ConfigListener.h"

#include "Instrumentation.h"
#include "InstrumentationSwitches.h"
#include "Log.h"

namespace quorvex {
namespace zoklog {

ConfigListener::ConfigListener(const std::weak_ptr<config::SystemData>& systemData)
    : m_systemData(systemData) {}

void ConfigListener::dataChanged(config::SystemData::Parameter parameter) {
    if (parameter == config::SystemData::systemFile) {
        base::Log::info(TRACE_INSTRUMENTATION, "STREAMING CONFIGURATION PARAMETERS CHANGED");
        const std::shared_ptr<config::SystemData> systemData = m_systemData.lock();
        if (!systemData) return;
        const config::SystemData::Group group = systemData->getSystemFileGroup("streaming");
        for (const char* key :
             {InstrumentationSwitches::kEnabledKey, InstrumentationSwitches::kSwitchedEnabledKey,
              InstrumentationSwitches::kOnlyEventsKey}) {
            if (group.count(key) != 0) {
                Instrumentation::control(Instrumentation::Event::UpdateConfig);
                return;
            }
        }
        base::Log::info(TRACE_INSTRUMENTATION,
                        "  PARAMETERS DO NOT INCLUDE INSTRUMENTATION SETTINGS, IGNORING");
    } else if (parameter == config::SystemData::instrumentationParams) {
        base::Log::info(TRACE_INSTRUMENTATION, "INSTRUMENTATION PARAMETERS CHANGED");
        Instrumentation::control(Instrumentation::Event::UpdateConfig);
    }
}

void registerConfigListener(const std::shared_ptr<config::SystemData>& systemData) {
    systemData->addListener(std::make_shared<ConfigListener>(systemData));
}

}  // namespace zoklog
}  // namespace quorvex
