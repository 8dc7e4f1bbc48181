#include "ThreadLocalObject.h"

#include <pthread.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "Log.h"

namespace quorvex {
namespace base {
namespace {

typedef std::map<std::string, std::shared_ptr<ThreadLocalObject>> Table;

pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t key;

void deleteTable(void* table) {
    delete static_cast<Table*>(table);
}

void createKey() {
    const int result = pthread_key_create(&key, deleteTable);
    if (result != 0) {
        Log::error(TRACE_THREAD, "pthread_key_create returned: %d", result);
        abort();
    }
}

Table& table() {
    pthread_once(&keyOnce, createKey);
    Table* table = static_cast<Table*>(pthread_getspecific(key));
    if (!table) {
        table = new Table;
        const int result = pthread_setspecific(key, table);
        if (result != 0) {
            Log::error(TRACE_THREAD, "pthread_setspecific returned: %d", result);
            abort();
        }
    }
    return *table;
}

}  // namespace

ThreadLocalObject* ThreadLocalObject::get(const std::string& name) {
    Table& objects = table();
    auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second.get();
}

ThreadLocalObject* ThreadLocalObject::set(const std::string& name, ThreadLocalObject* object) {
    // Owned from here on, so that the object dies if the table cannot grow.
    std::unique_ptr<ThreadLocalObject> owned(object);
    table()[name].reset(owned.release());
    return object;
}

}  // namespace base
}  // namespace quorvex
