#ifndef QUORVEX_ZEQ_ZVOBJECT_H
#define QUORVEX_ZEQ_ZVOBJECT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Noncopyable.h"
#include "ReadWriteLock.h"
#include "Request.h"
#include "Response.h"
#include "Variant.h"

namespace quorvex {

class IZokLib;

namespace zeq {

class EventConnection;
class ZEQ;
class ZvObjectListener;

// The base of every object the script sees below the root "zoka": a name, a
// place in the one object tree, static tables of methods and properties,
// and the turn of a script request into a call of the object's own
// operations. Objects are owned through shared pointers only.
//
// The tree (parent and child links, paths, hub and library pointers) and
// the hub's registry of paths are guarded by the hub's object lock. Walks
// that call into objects (property maps, sync) hold it only while they copy
// one child pointer, so getters never run under it.
class ZvObject : private base::Noncopyable, public std::enable_shared_from_this<ZvObject> {
public:
    struct MethodInfo {
        const char* name;
        // Argument names in order; the base reports them and the subclass
        // reads its arguments from the request under them.
        std::vector<const char*> arguments;
    };

    struct PropertyInfo {
        const char* name;
        // ReadOnly or ReadWrite; reported, never tested: the setter decides.
        int32_t flags;
    };

    enum PropertyFlags : int32_t { ReadOnly = 1, ReadWrite = 3 };

    // "describe", "propertyUpdate" ("properties"), "sync", then the end.
    static const MethodInfo builtinMethods[];

    // The names before the first null one, at most 20: the argument list of
    // a method table entry.
    template <typename... Names>
    static std::vector<const char*> argumentNames(Names... names) {
        static_assert(sizeof...(Names) <= 20, "at most 20 argument names");
        std::vector<const char*> list;
        for (const char* name : {static_cast<const char*>(names)...}) {
            if (!name) break;
            list.push_back(name);
        }
        return list;
    }

    // Tables are arrays sorted by name in strcmp order and ended by an entry
    // whose name is null; a null table has no entries. They must outlive the
    // object (static data).
    ZvObject(const std::string& name, const PropertyInfo* properties, const MethodInfo* methods);
    // Stops listening to the system data and detaches the object, which
    // takes its subtree's paths out of the registry.
    virtual ~ZvObject();

    // True: the root's request queueing calls handleRequest at once on the
    // posting thread instead of on the hub's pool.
    virtual bool handlesSynchronously(const Request& request);
    // Method: invokeByName's result. Constructor: the new child's properties
    // as a Constructor message map, or false. Set and get property: whether
    // it was done. Failures are logged, never thrown.
    virtual base::Variant handleRequest(const Request& request);
    virtual std::shared_ptr<ZvObject> construct(const Request& request);
    // index: a position in the object's own method table. The base serves
    // the built-in methods (indexes of builtinMethods).
    virtual bool invoke(int method, const Request& request);
    // index: a position in the property table.
    virtual bool getProperty(int property, base::Variant* value);
    virtual bool setProperty(int property, const base::Variant& value);
    // Properties whose values are secrets (tickets, account tokens): every
    // message that carries one is confidential.
    virtual bool isConfidentialProperty(int property) const;
    // Called by the hub's start on the root.
    virtual void start();
    // Every property by name; with recursive, each child's own map under the
    // child's name (replacing a property of that name).
    virtual base::Variant::StringMap propertyMap(bool recursive);
    // Registers the object with its library's system data; the object must
    // have its library. Changes then reach systemDataChanged by name.
    virtual void listenToSystemData();
    virtual void systemDataChanged(const std::string& parameter);
    virtual void stopListeningToSystemData();
    // Called when updatePath gave the object another library.
    virtual void libraryChanged(const std::shared_ptr<IZokLib>& library);

    const std::string& name() const { return m_name; }
    // The dotted path from the root; empty for the root and detached objects.
    std::string path() const;
    // The path, or the name when the path is empty.
    std::string identifier() const;
    ZEQ* hub() const;
    std::shared_ptr<IZokLib> library() const;
    // The root takes its hub and library from the hub; every other object
    // from its parent (updatePath).
    void setHub(ZEQ* hub);
    void setLibrary(const std::shared_ptr<IZokLib>& library);

    const PropertyInfo* properties() const { return m_properties; }
    int propertyCount() const { return m_propertyCount; }
    const MethodInfo* methods() const { return m_methods; }
    int methodCount() const { return m_methodCount; }
    int childCount() const;

    // Positions of exactly that name in the object's own tables, or -1.
    int findProperty(const std::string& name) const;
    int findMethod(const std::string& name) const;

    // Calls the method the request names: the object's own table first, then
    // the built-in methods.
    bool invokeByName(const Request& request);
    // Logs "No <argument> in <object>.<method>(...)" and sends a Method reply
    // whose return value is the argument's name.
    void missingArgument(const std::string& method, const char* argument);
    void missingArgumentAt(int method, const char* argument);
    // The number of event connections that took the event. The data moves
    // into the event: pass a temporary or std::move what is not used again.
    int sendEvent(const std::string& name, base::Variant data, int64_t time);
    // A confidential event: to the request's connection, or without one (or
    // without a request) to the trusted connections only.
    int sendConfidentialEvent(const std::string& name, base::Variant data, int64_t time,
                              const Request* request);
    // The same with the data lent rather than given: it is back in *data
    // once the connections have taken the event (each copies what it keeps),
    // so that a caller can reuse the buffers of a large answer.
    int lendConfidentialEvent(const std::string& name, base::Variant* data, int64_t time,
                              const Request* request);

    // The tree. A new parent is never the object itself or one of its
    // descendants. Attaching to the current parent moves the object to the
    // end of its children; an empty parent detaches it.
    void setParent(const std::shared_ptr<ZvObject>& parent);
    void setParent(const std::weak_ptr<ZvObject>& parent);
    template <typename Parent>
    void setParent(const std::shared_ptr<Parent>& parent) {
        setParent(std::shared_ptr<ZvObject>(parent));
    }
    void addChild(const std::shared_ptr<ZvObject>& child);
    std::shared_ptr<ZvObject> parent() const;
    // index below childCount().
    std::shared_ptr<ZvObject> child(int index) const;
    // The topmost live ancestor, or the object itself.
    std::shared_ptr<ZvObject> rootObject();
    // The object of this subtree that the dotted path names, starting with
    // this object's own name; empty when none.
    std::shared_ptr<ZvObject> findDescendant(const std::string& path);
    // The object registered under the full path in the hub.
    std::shared_ptr<ZvObject> lookupObject(const std::string& path) const;
    // Recomputes the path, hub and library of the object and its subtree and
    // keeps the hub's registry in step.
    void updatePath();

    // The values of those properties by name; a getter that fails is logged
    // and left out.
    base::Variant::StringMap collectProperties(const std::vector<int>& indexes);
    // One PropertiesUpdate message with those values (also when empty);
    // confidential, addressed as sendConfidentialEvent, when one of them is.
    void sendPropertyUpdate(const std::vector<int>& indexes, const Request* request = nullptr);
    // Sends a "describe" event describing the object and its subtree, the
    // first object of each method table only.
    void describe();
    // Sends the property values of the object and its subtree: as
    // PropertiesUpdate messages, or as ObjectSync messages for the
    // connection's initial sync (only objects its filters admit). An object
    // with confidential properties sends its sync to that connection alone,
    // without those values unless the connection is trusted, and its updates
    // as the request's confidential messages.
    void sync(const std::shared_ptr<EventConnection>& connection, bool asUpdates,
              const Request* request = nullptr);

    // The lock of the tree: the hub's object lock, or a lock of the detached
    // objects while no hub exists.
    static base::ReadWriteLock& treeLock();

private:
    static void describeTree(const std::shared_ptr<ZvObject>& object, base::Variant::Array& descriptions,
                             std::set<const MethodInfo*>& describedTables);
    base::Variant describeSelf() const;
    bool hasConfidentialProperty(const std::vector<int>& indexes) const;
    int sendResponse(Response response);
    // The child at the index, or empty past the end (the list may shrink
    // while a walk runs).
    std::shared_ptr<ZvObject> childAt(size_t index) const;

    // Written under the tree lock, read without it: every request and
    // answer asks for the hub, and the pointer alone needs no lock.
    std::atomic<ZEQ*> m_hub{nullptr};
    std::shared_ptr<IZokLib> m_library;
    std::weak_ptr<ZvObject> m_parent;
    const std::string m_name;
    std::string m_path;
    std::vector<std::shared_ptr<ZvObject>> m_children;
    const PropertyInfo* const m_properties;
    const int m_propertyCount;
    const MethodInfo* const m_methods;
    const int m_methodCount;
    std::shared_ptr<ZvObjectListener> m_listener;
};

}  // namespace zeq
}  // namespace quorvex

#endif
