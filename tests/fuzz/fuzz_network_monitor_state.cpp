// Loads arbitrary JSON as the network monitor's saved document (store key 0)
// into both monitor variants, asks every restored monitor for predictions
// and saves the state again: nothing may crash, every confidence stays in
// 0..1, and no number that is not finite reaches the document saved back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "IPersistentStore.h"
#include "NetworkMonitor.h"
#include "Variant.h"
#include "VirtualClock.h"

using namespace quorvex;
using base::Variant;

namespace {

class Parameters : public ase::IAseConfigParameter {
public:
    explicit Parameters(const char* type) : m_type(type) {}
    std::string getParameter(const std::string& name) const override {
        return name == "locationSetMonitorType" ? m_type : std::string();
    }
    void setParameter(const std::string&, const std::string&) override {}

private:
    std::string m_type;
};

class DocumentStore : public ase::IPersistentStore {
public:
    explicit DocumentStore(Variant document) : m_document(std::move(document)) {}
    std::string loadString(PersistentStoreKey) override { return std::string(); }
    Variant loadVariant(PersistentStoreKey) override { return m_document; }
    int32_t saveString(PersistentStoreKey, const std::string&) override { return OK; }
    int32_t saveVariant(PersistentStoreKey, const Variant& value) override {
        saved = value;
        return OK;
    }
    Variant saved;

private:
    Variant m_document;
};

void checkFinite(const Variant& v) {
    if (v.type() == Variant::Type::Double && !std::isfinite(v.real())) __builtin_trap();
    if (v.type() == Variant::Type::Array)
        for (const Variant& e : v.array()) checkFinite(e);
    if (v.type() == Variant::Type::StringMap)
        for (const auto& e : v.map()) checkFinite(e.second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::VirtualClock clock;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const Variant document = Variant::fromJSON(in);
    for (const char* type : {"0", "1"}) {
        auto store = std::make_shared<DocumentStore>(document);
        auto location = std::make_shared<ase::ManifestServingLocation>();
        location->id = "a";
        location->level = 1;
        auto monitor =
            ase::NetworkMonitor::create(std::make_shared<Parameters>(type), store, {location}, nullptr, "");
        const Variant state = monitor->state();
        if (state["monitors"].type() == Variant::Type::StringMap) {
            for (const auto& entry : state["monitors"].map()) {
                int32_t source = 0;
                double confidence = 0;
                monitor->predictThroughputForKey(entry.first, source, confidence);
                if (!(confidence >= 0.0 && confidence <= 1.0)) __builtin_trap();
                auto m = monitor->locationSetMonitor(entry.first);
                uint32_t mean = 0, variance = 0;
                m->connectTimeStats(mean, variance);
                if (auto d = m->distribution()) {
                    if (!std::isfinite(d->cdf(2000)) || d->quantile(0.5) < 0) __builtin_trap();
                }
            }
        }
        clock.advance(3000);
        monitor->close();
        checkFinite(store->saved);
        checkFinite(state);
    }
    return 0;
}
