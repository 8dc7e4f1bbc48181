#include "ZvObject.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "EventConnection.h"
#include "IZokLib.h"
#include "Log.h"
#include "SecretMembers.h"
#include "Time.h"
#include "ZEQ.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Log;
using base::ReadWriteLock;
using base::ScopedReadWriteLock;
using base::Variant;

template <typename Entry>
int countEntries(const Entry* table) {
    int count = 0;
    if (table)
        while (table[count].name) ++count;
    return count;
}

// Binary search over a table sorted in strcmp order.
template <typename Entry>
int findEntry(const Entry* table, int count, const std::string& name) {
    if (count == 0) return -1;
    if (count == 1) return std::strcmp(table[0].name, name.c_str()) == 0 ? 0 : -1;
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = std::strcmp(table[middle].name, name.c_str());
        if (order == 0) return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

const int builtinMethodCount = 3;

enum BuiltinMethod { Describe = 0, PropertyUpdate = 1, Sync = 2 };

// The lock of objects while no hub exists.
ReadWriteLock& detachedTreeLock() {
    static ReadWriteLock* lock = new ReadWriteLock(MutexRank_ZEQBridges, "ZEQBridges");
    return *lock;
}

Variant methodDescription(const ZvObject::MethodInfo& method) {
    Variant description;
    description["name"] = method.name;
    if (!method.arguments.empty()) {
        Variant::Array arguments;
        for (const char* argument : method.arguments) {
            Variant entry;
            entry["name"] = argument;
            arguments.push_back(entry);
        }
        description["arguments"] = Variant(std::move(arguments));
        description["required"] = false;
    }
    return description;
}

}  // namespace

const ZvObject::MethodInfo ZvObject::builtinMethods[] = {
    {"describe", {}},
    {"propertyUpdate", argumentNames("properties")},
    {"sync", {}},
    {nullptr, {}},
};

ZvObject::ZvObject(const std::string& name, const PropertyInfo* properties, const MethodInfo* methods)
    : m_name(name),
      m_properties(properties),
      m_propertyCount(countEntries(properties)),
      m_methods(methods),
      m_methodCount(countEntries(methods)) {}

ZvObject::~ZvObject() {
    ZvObject::stopListeningToSystemData();
    setParent(std::shared_ptr<ZvObject>());
}

ReadWriteLock& ZvObject::treeLock() {
    ZEQ* hub = ZEQ::instance();
    return hub ? hub->objectLock() : detachedTreeLock();
}

bool ZvObject::handlesSynchronously(const Request&) {
    return false;
}

Variant ZvObject::handleRequest(const Request& request) {
    switch (request.type) {
        case MessageType::Method:
            return Variant(invokeByName(request));
        case MessageType::Constructor: {
            const std::shared_ptr<ZvObject> child = construct(request);
            if (!child) return Variant(false);
            return Response::constructor(child->identifier(), Variant(child->propertyMap(false))).toVariant();
        }
        case MessageType::SetProperty:
        case MessageType::GetProperty: {
            const std::string name = request.memberText("property");
            const int index = findProperty(name);
            if (index < 0) {
                Log::error(TRACE_ZEQ, "protocol error, invalid property %s for object %s", name.c_str(),
                           identifier().c_str());
                return Variant(false);
            }
            if (request.type == MessageType::GetProperty) {
                sendPropertyUpdate({index}, &request);
                return Variant(true);
            }
            const Variant& value = request.request["value"];
            if (setProperty(index, value)) {
                sendResponse(Response::setProperty(identifier(), name, value));
                return Variant(true);
            }
            Log::error(TRACE_ZEQ, "protocol error, Can't set property %s(%d) for object %s to %d (%s)",
                       name.c_str(), index, identifier().c_str(), static_cast<int>(value.type()),
                       SecretMembers::maskedMember(name, value).c_str());
            return Variant(false);
        }
        default:
            Log::error(TRACE_ZEQ, "Internal error. This should never happen");
            return Variant(false);
    }
}

std::shared_ptr<ZvObject> ZvObject::construct(const Request&) {
    return std::shared_ptr<ZvObject>();
}

bool ZvObject::invoke(int method, const Request& request) {
    switch (method) {
        case Describe:
            describe();
            return true;
        case PropertyUpdate: {
            const std::string list = request.memberText("properties");
            if (list.empty()) {
                missingArgument("propertyUpdate", "properties");
                return false;
            }
            // Whole property names separated by '|'; anything else is
            // reported and skipped.
            std::vector<int> indexes;
            size_t start = 0;
            while (true) {
                const size_t bar = list.find('|', start);
                const std::string piece = list.substr(start, bar == std::string::npos ? bar : bar - start);
                const int index = findProperty(piece);
                if (index >= 0)
                    indexes.push_back(index);
                else
                    Log::error(TRACE_ZEQ, "Invalid property '%s' in %s.propertyUpdate(%s)", piece.c_str(),
                               m_name.c_str(), list.c_str());
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            sendPropertyUpdate(indexes, &request);
            return true;
        }
        case Sync:
            sync(std::shared_ptr<EventConnection>(), true, &request);
            return true;
        default:
            return false;
    }
}

bool ZvObject::getProperty(int, Variant*) {
    return false;
}

bool ZvObject::setProperty(int, const Variant&) {
    return false;
}

bool ZvObject::isConfidentialProperty(int) const {
    return false;
}

bool ZvObject::hasConfidentialProperty(const std::vector<int>& indexes) const {
    for (int index : indexes)
        if (index >= 0 && index < m_propertyCount && isConfidentialProperty(index)) return true;
    return false;
}

void ZvObject::start() {}

void ZvObject::systemDataChanged(const std::string&) {}

void ZvObject::libraryChanged(const std::shared_ptr<IZokLib>&) {}

std::string ZvObject::path() const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return m_path;
}

std::string ZvObject::identifier() const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return m_path.empty() ? m_name : m_path;
}

ZEQ* ZvObject::hub() const {
    return m_hub.load(std::memory_order_acquire);
}

std::shared_ptr<IZokLib> ZvObject::library() const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return m_library;
}

void ZvObject::setHub(ZEQ* hub) {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Write);
    m_hub.store(hub, std::memory_order_release);
}

void ZvObject::setLibrary(const std::shared_ptr<IZokLib>& library) {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Write);
    m_library = library;
}

int ZvObject::childCount() const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return static_cast<int>(m_children.size());
}

int ZvObject::findProperty(const std::string& name) const {
    return findEntry(m_properties, m_propertyCount, name);
}

int ZvObject::findMethod(const std::string& name) const {
    return findEntry(m_methods, m_methodCount, name);
}

bool ZvObject::invokeByName(const Request& request) {
    std::string spare;
    const std::string& name = request.memberText("method", &spare);
    const int own = findMethod(name);
    if (own >= 0) return invoke(own, request);
    const int builtin = findEntry(builtinMethods, builtinMethodCount, name);
    if (builtin >= 0 && ZvObject::invoke(builtin, request)) return true;
    Log::error(TRACE_ZEQ, "%s has no method called %s", m_name.c_str(), name.c_str());
    return false;
}

void ZvObject::missingArgument(const std::string& method, const char* argument) {
    Log::error(TRACE_ZEQ, "No %s in %s.%s(...)", argument ? argument : "", m_name.c_str(), method.c_str());
    sendResponse(Response::method(identifier(), method, argument ? Variant(argument) : Variant()));
}

void ZvObject::missingArgumentAt(int method, const char* argument) {
    missingArgument(method >= 0 && method < m_methodCount ? m_methods[method].name : "", argument);
}

int ZvObject::sendEvent(const std::string& name, Variant data, int64_t time) {
    // Events are the busiest path: one hold of the lock for both reads.
    ZEQ* zeq;
    std::string id;
    {
        ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
        zeq = m_hub.load(std::memory_order_relaxed);
        id = m_path.empty() ? m_name : m_path;
    }
    return zeq ? zeq->sendResponse(Response::event(std::move(id), name, std::move(data), time)) : 0;
}

int ZvObject::sendConfidentialEvent(const std::string& name, Variant data, int64_t time,
                                    const Request* request) {
    return lendConfidentialEvent(name, &data, time, request);
}

int ZvObject::lendConfidentialEvent(const std::string& name, Variant* data, int64_t time,
                                    const Request* request) {
    Response response = Response::event(identifier(), name, std::move(*data), time);
    const int taken = sendResponse(response.confineTo(request));
    *data = std::move(response.data);
    return taken;
}

int ZvObject::sendResponse(Response response) {
    ZEQ* zeq = hub();
    return zeq ? zeq->sendResponse(std::move(response)) : 0;
}

void ZvObject::setParent(const std::shared_ptr<ZvObject>& parent) {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Write);
    if (const std::shared_ptr<ZvObject> current = m_parent.lock()) {
        std::vector<std::shared_ptr<ZvObject>>& siblings = current->m_children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() == this) {
                siblings.erase(it);
                break;
            }
        }
    }
    if (parent) parent->m_children.push_back(shared_from_this());
    m_parent = parent;
    updatePath();
}

void ZvObject::setParent(const std::weak_ptr<ZvObject>& parent) {
    setParent(parent.lock());
}

void ZvObject::addChild(const std::shared_ptr<ZvObject>& child) {
    child->setParent(shared_from_this());
}

std::shared_ptr<ZvObject> ZvObject::parent() const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return m_parent.lock();
}

std::shared_ptr<ZvObject> ZvObject::child(int index) const {
    return index < 0 ? std::shared_ptr<ZvObject>() : childAt(static_cast<size_t>(index));
}

std::shared_ptr<ZvObject> ZvObject::childAt(size_t index) const {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    return index < m_children.size() ? m_children[index] : std::shared_ptr<ZvObject>();
}

std::shared_ptr<ZvObject> ZvObject::rootObject() {
    // The ancestors stay referenced until the lock is released: the last
    // reference to an object must never drop under a read hold, since its
    // destructor takes the lock for writing.
    std::vector<std::shared_ptr<ZvObject>> chain{shared_from_this()};
    {
        ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
        while (std::shared_ptr<ZvObject> up = chain.back()->m_parent.lock()) chain.push_back(up);
    }
    return chain.back();
}

std::shared_ptr<ZvObject> ZvObject::findDescendant(const std::string& path) {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
    const size_t dot = path.find('.');
    const size_t length = dot == std::string::npos ? path.size() : dot;
    if (length != m_name.size() || path.compare(0, length, m_name) != 0) return std::shared_ptr<ZvObject>();
    if (dot == std::string::npos) return shared_from_this();
    const std::string rest = path.substr(dot + 1);
    for (const std::shared_ptr<ZvObject>& child : m_children)
        if (std::shared_ptr<ZvObject> found = child->findDescendant(rest)) return found;
    return std::shared_ptr<ZvObject>();
}

std::shared_ptr<ZvObject> ZvObject::lookupObject(const std::string& path) const {
    ZEQ* zeq = ZEQ::instance();
    return zeq ? zeq->findObject(path) : std::shared_ptr<ZvObject>();
}

void ZvObject::updatePath() {
    ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Write);
    const std::string oldPath = m_path;
    const std::shared_ptr<IZokLib> oldLibrary = m_library;
    if (const std::shared_ptr<ZvObject> parent = m_parent.lock()) {
        m_hub.store(parent->m_hub.load(std::memory_order_relaxed), std::memory_order_release);
        m_library = parent->m_library;
        m_path = (parent->m_path.empty() ? parent->m_name : parent->m_path) + "." + m_name;
    } else {
        m_path.clear();
    }
    if (m_path != oldPath) {
        if (ZEQ* zeq = ZEQ::instance()) {
            zeq->registerObject(oldPath, std::shared_ptr<ZvObject>());
            // Empty while the object is being destroyed: nothing is entered.
            zeq->registerObject(m_path, weak_from_this().lock());
        }
    }
    if (m_library != oldLibrary) libraryChanged(m_library);
    // A copy: a hook may change the tree (this thread holds the lock).
    const std::vector<std::shared_ptr<ZvObject>> children = m_children;
    for (const std::shared_ptr<ZvObject>& child : children) child->updatePath();
}

Variant::StringMap ZvObject::collectProperties(const std::vector<int>& indexes) {
    Variant::StringMap values;
    for (int index : indexes) {
        if (index < 0 || index >= m_propertyCount) continue;
        Variant value;
        if (getProperty(index, &value))
            values[m_properties[index].name] = value;
        else
            Log::error(TRACE_ZEQ, "Can't read property %s from %s", m_properties[index].name, m_name.c_str());
    }
    return values;
}

void ZvObject::sendPropertyUpdate(const std::vector<int>& indexes, const Request* request) {
    Response response = Response::propertiesUpdate(identifier(), Variant(collectProperties(indexes)));
    if (hasConfidentialProperty(indexes)) response.confineTo(request);
    sendResponse(std::move(response));
}

Variant::StringMap ZvObject::propertyMap(bool recursive) {
    std::vector<int> all(static_cast<size_t>(m_propertyCount));
    std::iota(all.begin(), all.end(), 0);
    Variant::StringMap values = collectProperties(all);
    if (!recursive) return values;
    const size_t count = static_cast<size_t>(childCount());
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<ZvObject> child = childAt(i);
        if (!child) break;
        values[child->name()] = Variant(child->propertyMap(true));
    }
    return values;
}

Variant ZvObject::describeSelf() const {
    Variant::Array methods;
    for (int i = 0; i < m_methodCount; ++i) methods.push_back(methodDescription(m_methods[i]));
    for (int i = 0; i < builtinMethodCount; ++i) methods.push_back(methodDescription(builtinMethods[i]));
    Variant::Array properties;
    for (int i = 0; i < m_propertyCount; ++i) {
        Variant property;
        property["name"] = m_properties[i].name;
        property["flags"] = static_cast<int>(m_properties[i].flags);
        property["index"] = i;
        properties.push_back(property);
    }
    Variant description;
    description["name"] = m_path.empty() ? m_name : m_path;
    description["methods"] = Variant(std::move(methods));
    description["properties"] = Variant(std::move(properties));
    return description;
}

void ZvObject::describeTree(const std::shared_ptr<ZvObject>& object, Variant::Array& descriptions,
                            std::set<const MethodInfo*>& describedTables) {
    if (!describedTables.insert(object->m_methods).second) return;
    descriptions.push_back(object->describeSelf());
    const size_t count = static_cast<size_t>(object->childCount());
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<ZvObject> child = object->childAt(i);
        if (!child) break;
        describeTree(child, descriptions, describedTables);
    }
}

void ZvObject::describe() {
    // Built under the lock, sent after it: a connection's write may touch
    // the tree, which a reader must not ask to write.
    Variant::Array descriptions;
    {
        ScopedReadWriteLock lock(treeLock(), ReadWriteLock::Read);
        std::set<const MethodInfo*> describedTables;
        describeTree(shared_from_this(), descriptions, describedTables);
    }
    sendEvent("describe", Variant(std::move(descriptions)), static_cast<int64_t>(base::Time::monoMS()));
}

void ZvObject::sync(const std::shared_ptr<EventConnection>& connection, bool asUpdates,
                    const Request* request) {
    const std::string id = identifier();
    if (!connection || connection->admits(id)) {
        std::vector<int> all(static_cast<size_t>(m_propertyCount));
        std::iota(all.begin(), all.end(), 0);
        const bool confidential = hasConfidentialProperty(all);
        if (confidential && !asUpdates && connection && !connection->isTrusted())
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [this](int index) { return isConfidentialProperty(index); }),
                      all.end());
        const Variant::StringMap values = collectProperties(all);
        if (!values.empty()) {
            Response response = asUpdates ? Response::propertiesUpdate(id, Variant(values))
                                          : Response::objectSync(id, Variant(values));
            if (confidential) {
                if (asUpdates || !connection) {
                    response.confineTo(request);
                } else {
                    // The sync of one connection: no other one may take it.
                    response.confidential = true;
                    response.requester = connection;
                    response.hasRequester = true;
                }
            }
            sendResponse(std::move(response));
        }
    }
    const size_t count = static_cast<size_t>(childCount());
    for (size_t i = 0; i < count; ++i) {
        const std::shared_ptr<ZvObject> child = childAt(i);
        if (!child) break;
        child->sync(connection, asUpdates, request);
    }
}

}  // namespace zeq
}  // namespace quorvex
