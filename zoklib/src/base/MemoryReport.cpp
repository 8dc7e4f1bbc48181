#include "MemoryReport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvex {
namespace util {
namespace {

std::string smapsPath(pid_t pid) {
    return "/proc/" + std::to_string(pid == -1 ? getpid() : pid) + "/smaps";
}

// Words are separated by blanks only, as the kernel writes the file.
std::vector<std::string> blankSeparatedWords(const std::string& line) {
    std::vector<std::string> words;
    size_t start = line.find_first_not_of(' ');
    while (start != std::string::npos) {
        const size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        start = line.find_first_not_of(' ', end);
    }
    return words;
}

// A mapping's header line starts with its address range; every other line
// is a counter ("Rss:  8 kB") or the mapping's flags, whose word count
// varies ("VmFlags: rd ex mr mw me").
bool isAddressRange(const std::string& word) {
    const size_t dash = word.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == word.size()) return false;
    return word.find_first_not_of("0123456789abcdef", 0) == dash &&
           word.find_first_not_of("0123456789abcdef", dash + 1) == std::string::npos;
}

}  // namespace

bool readSmaps(std::string& out, pid_t pid) {
    std::ifstream in(smapsPath(pid));
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool MemoryReport::read(pid_t pid) {
    std::ifstream in(smapsPath(pid));
    if (!in) return false;
    parse(in);
    return true;
}

void MemoryReport::parse(std::istream& in) {
    std::shared_ptr<MemorySection> section;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> words = blankSeparatedWords(line);
        if (words.empty()) continue;
        if (isAddressRange(words[0])) {
            const std::string name = words.size() >= 6 ? words[5] : std::string();
            auto found =
                std::find_if(sections.begin(), sections.end(),
                             [&](const std::shared_ptr<MemorySection>& s) { return s->name == name; });
            if (found == sections.end()) {
                section = std::make_shared<MemorySection>();
                section->name = name;
                sections.push_back(section);
            } else {
                section = *found;
            }
            continue;
        }
        if (!section || words.size() < 2) continue;
        const uint64_t value = std::strtoull(words[1].c_str(), nullptr, 10);
        const std::string& key = words[0];
        // Each counter is added to the section and to the process total, and
        // the clean and dirty halves also to their sum.
        auto add = [&](uint64_t MemoryCounters::*field) {
            (*section).*field += value;
            this->*field += value;
        };
        if (key == "Rss:") {
            add(&MemoryCounters::Rss);
        } else if (key == "Shared_Clean:") {
            add(&MemoryCounters::Shared);
            add(&MemoryCounters::Shared_Clean);
        } else if (key == "Shared_Dirty:") {
            add(&MemoryCounters::Shared);
            add(&MemoryCounters::Shared_Dirty);
        } else if (key == "Private_Clean:") {
            add(&MemoryCounters::Private);
            add(&MemoryCounters::Private_Clean);
        } else if (key == "Private_Dirty:") {
            add(&MemoryCounters::Private);
            add(&MemoryCounters::Private_Dirty);
        }
    }
    std::sort(sections.begin(), sections.end(),
              [](const std::shared_ptr<MemorySection>& a, const std::shared_ptr<MemorySection>& b) {
                  return a->Rss > b->Rss;
              });
}

}  // namespace util
}  // namespace quorvex
