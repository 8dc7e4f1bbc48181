// store-harness: the persistent stores over the Linux device system, driven
// by commands on standard input, one per line, answered on standard output
// with one line each: "ok", "ok <value>" or "error <what>". Not shipped.
//
//   store-harness <dir> [log-cache-capacity] [provisioning-file]
//
// <dir>/system holds the device's sealed map, <dir>/cache the disk store.
// Commands (the last argument takes the rest of the line):
//   get|set|remove <context> <name> [value]   the secure store
//   begin | commit | clear | flush            its transactions and flush
//   boot-start                                what loading the script's storage
//                                             does: sets "BOOT/zokStarted"
//   boot-end                                  an orderly end: removes the marker
//                                             and the crash count
//   disk-context <name> <size> <sig> <enc>    the disk store; replies the id
//   disk-create|disk-append <id> <key> <value>
//   disk-read|disk-remove <id> <key>
//   disk-keys <id>
//   console <line>                            a console line; replies what the
//                                             handler logged
//   log-push <blob> | log-front | log-pop | log-empty   the log cache
//   log <AREA>                                the records of a trace area so far
//   crash                                     ends the process with SIGKILL
//   quit
// A failed disk-store write answers with the store's last error record.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "Configuration.h"
#include "ConsoleSink.h"
#include "DiskStore.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "ZVErrorCode.h"
#include "ZokLogCache.h"

using namespace quorvex;

namespace {

std::string rest(std::istringstream& words) {
    std::string text;
    std::getline(words >> std::ws, text);
    return text;
}

std::string result(const ZVErr& error) {
    return error.ok() ? "ok" : std::string("error ") + ZVErrorCodeName(error.code());
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : " | ") + t;
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: store-harness <dir> [log-cache-capacity] [provisioning-file]\n";
        return 2;
    }
    const std::string dir = argv[1];
    base::Configuration::cachePath = dir + "/cache";
    base::Configuration::logCacheCapacity = argc > 2 ? std::atoi(argv[2]) : 0;
    auto log = std::make_shared<test::RecordingSink>();
    base::Log::addSink(log, false);

    test::StoreOwnerStandIn owner(
        std::make_shared<platform::LinuxSystem>(dir + "/system", argc > 3 ? argv[3] : ""));
    const std::shared_ptr<config::SystemData> data = owner.start();
    config::SecureStore& store = *data->getSecureStore();
    config::DiskStore& disk = *data->getDiskStore();
    util::ZokLogCache cache(owner);

    auto diskResult = [&](bool ok) {
        const std::vector<std::string> errors = log->texts(TRACE_DISK_STORE);
        std::string last;
        for (const std::string& t : errors)
            if (t.compare(0, 5, "ERROR") == 0) last = t;
        return ok ? std::string("ok") : "error " + last;
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string reply;
        if (command == "get" || command == "set" || command == "remove") {
            std::string context, name;
            words >> context >> name;
            if (command == "get")
                reply = "ok " + store.get(context, name);
            else if (command == "set")
                reply = result(store.set(context, name, rest(words)));
            else
                reply = result(store.remove(context, name));
        } else if (command == "begin") {
            store.beginTransaction();
            reply = "ok";
        } else if (command == "commit") {
            reply = result(store.commitTransaction());
        } else if (command == "clear") {
            reply = result(store.clear());
        } else if (command == "flush") {
            reply = result(store.flush());
        } else if (command == "boot-start") {
            reply = result(store.setGlobal(config::GlobalKey_BootZokStarted, "1"));
        } else if (command == "boot-end") {
            config::SecureStore::Transaction transaction(data->getSecureStore());
            store.removeGlobal(config::GlobalKey_BootZokStarted);
            store.removeGlobal(config::GlobalKey_BootCrashCount);
            reply = result(transaction.commit());
        } else if (command == "disk-context") {
            std::string name;
            int size = 0, signature = 0, encryption = 0;
            words >> name >> size >> signature >> encryption;
            reply = "ok " + std::to_string(disk.createContext(name, size, signature != 0, encryption != 0));
        } else if (command.compare(0, 5, "disk-") == 0) {
            int id = 0;
            std::string key;
            words >> id >> key;
            const uint8_t context = static_cast<uint8_t>(id);
            if (command == "disk-create") {
                reply = diskResult(disk.create(context, key, rest(words)));
            } else if (command == "disk-append") {
                reply = diskResult(disk.append(context, key, rest(words)));
            } else if (command == "disk-read") {
                std::string value;
                const bool ok = disk.read(context, key, value, -1, -1);
                reply = ok ? "ok " + value : diskResult(false);
            } else if (command == "disk-remove") {
                reply = diskResult(disk.remove(context, key));
            } else if (command == "disk-keys") {
                reply = "ok " + joined(disk.getKeys(context));
            }
        } else if (command == "console") {
            const size_t before = log->records().size();
            std::string ignored;
            const bool handled = base::Log::ConsoleSink::handleCommand(rest(words), ignored);
            const std::vector<base::Log::Message> records = log->records();
            std::vector<std::string> texts;
            for (size_t i = before; i < records.size(); ++i) texts.push_back(records[i].text);
            reply = handled ? "ok " + joined(texts) : "error not handled";
        } else if (command == "log-push") {
            cache.push(rest(words));
            reply = "ok";
        } else if (command == "log-front") {
            reply = "ok " + cache.front();
        } else if (command == "log-pop") {
            cache.pop();
            reply = "ok";
        } else if (command == "log-empty") {
            reply = cache.isEmpty() ? "ok true" : "ok false";
        } else if (command == "log") {
            const std::string area = rest(words);
            std::vector<std::string> texts;
            for (const base::Log::Message& record : log->records())
                if (record.area && record.area->name == area) texts.push_back(record.text);
            reply = "ok " + joined(texts);
        } else if (command == "crash") {
            std::cout.flush();
            kill(getpid(), SIGKILL);
        } else if (command == "quit") {
            std::cout << "ok" << std::endl;
            break;
        } else {
            reply = "error unknown command";
        }
        std::cout << reply << std::endl;
    }
    base::Log::removeSink(log);
    return 0;
}
