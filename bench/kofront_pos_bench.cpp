// The compiled part-of-speech decision lists against an evaluation of the
// same model file through hash tables (one per run of equality cases), on
// the syllable contexts of the Korean FAQ: nanoseconds per syllable for
// the cascade of the three lists. The two must answer alike.
//   bench/kofront_pos_bench
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchTiming.h"
#include "KoreanFaq.h"
#include "PosLists.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

enum Arg { LastTag, PrevLabel, PrevSyl, CurSyl, Next1, Next2, Next3, RunPos, RunRest, Args };

struct Context {
    std::string text[7];  // lastTag, prevLabel, the five syllables ("NULL" or two bytes)
    int number[2];        // runPos, runRest
};

// A node of the model: runs of cases; an equality run is a hash table.
struct Outcome {
    std::string label;  // written, or empty for a node
    int node = -1;
};
struct Run {
    Arg arg;
    std::string op;  // eq, le, gt
    std::unordered_map<std::string, Outcome> equal;
    int value = 0;
    Outcome outcome;
};
struct Node {
    std::vector<Run> runs;
    std::string defaultLabel;  // "" writes nothing
    int parent = -1;
    bool inherit = false, covered = false;
};

class TableModel {
public:
    explicit TableModel(const std::string& path) {
        std::ifstream in(path);
        const std::map<std::string, Arg> args = {
            {"lastTag", LastTag}, {"prevLabel", PrevLabel}, {"prevSyl", PrevSyl},
            {"curSyl", CurSyl},   {"nextSyl1", Next1},      {"nextSyl2", Next2},
            {"nextSyl3", Next3},  {"runPos", RunPos},       {"runRest", RunRest}};
        for (std::string line; std::getline(in, line);) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string kind;
            if (!(words >> kind)) continue;
            if (kind == "list") {
                int n;
                std::string root;
                words >> n >> root;
                m_roots[n] = id(root);
            } else if (kind == "node") {
                std::string name, d;
                words >> name >> d;
                Node& node = m_nodes[id(name)];
                node.inherit = d == "inherit";
                node.covered = d == "-";
                node.defaultLabel = d == "none" || d == "inherit" || d == "-" ? "" : d;
            } else if (kind == "case") {
                std::string name, arg, op, value, outcome;
                words >> name >> arg >> op >> value >> outcome;
                const int n = id(name);
                Outcome o;
                if (outcome[0] == '@') {
                    o.node = id(outcome.substr(1));
                    m_nodes[o.node].parent = n;
                } else {
                    o.label = outcome;
                }
                const size_t slash = value.find('/');
                if (slash != std::string::npos) {
                    const unsigned code = std::stoul(value.substr(slash + 1), nullptr, 16);
                    value = std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                }
                std::vector<Run>& runs = m_nodes[n].runs;
                const Arg a = args.at(arg);
                if (op == "eq" && a < RunPos) {
                    if (runs.empty() || runs.back().op != "eq" || runs.back().arg != a)
                        runs.push_back(Run{a, "eq", {}, 0, {}});
                    runs.back().equal[value] = o;
                } else {
                    runs.push_back(Run{a, op, {}, a >= RunPos ? std::stoi(value) : 0, o});
                }
            }
        }
    }

    const char* evaluate(int list, const Context& c) const {
        int n = m_roots.at(list);
        for (;;) {
            const Outcome* taken = nullptr;
            for (const Run& run : m_nodes[n].runs) {
                if (run.op == "eq" && run.arg < RunPos) {
                    const auto found = run.equal.find(c.text[run.arg]);
                    if (found != run.equal.end()) taken = &found->second;
                } else {
                    const int given = c.number[run.arg - RunPos];
                    const bool holds = run.op == "le"   ? given <= run.value
                                       : run.op == "gt" ? given > run.value
                                                        : given == run.value;
                    if (holds) taken = &run.outcome;
                }
                if (taken != nullptr) break;
            }
            if (taken == nullptr) {
                int d = n;
                while (m_nodes[d].inherit) d = m_nodes[d].parent;
                return m_nodes[d].defaultLabel.empty() ? nullptr : m_nodes[d].defaultLabel.c_str();
            }
            if (taken->node < 0) return taken->label.c_str();
            n = taken->node;
        }
    }

private:
    int id(const std::string& name) {
        const auto found = m_ids.find(name);
        if (found != m_ids.end()) return found->second;
        m_nodes.emplace_back();
        return m_ids[name] = static_cast<int>(m_nodes.size() - 1);
    }

    std::unordered_map<std::string, int> m_ids;
    std::vector<Node> m_nodes;
    std::map<int, int> m_roots;
};

void compiled(const Context& c, char* out) {
    out[0] = 0;
    const char* s[5] = {c.text[2].c_str(), c.text[3].c_str(), c.text[4].c_str(), c.text[5].c_str(),
                        c.text[6].c_str()};
    _PredictPosTag1(c.text[0].c_str(), c.text[1].c_str(), s[0], s[1], s[2], s[3], s[4], c.number[0],
                    c.number[1], out);
    if (out[0] == 0)
        _PredictPosTag2(c.text[0].c_str(), c.text[1].c_str(), s[0], s[1], s[2], s[3], s[4], c.number[0],
                        c.number[1], out);
    if (out[0] == 0)
        _PredictPosTag3(c.text[0].c_str(), c.text[1].c_str(), s[0], s[1], s[2], s[3], s[4], c.number[0],
                        c.number[1], out);
}

// The cascade over the table model, writing the label as the lists do.
const char* table(const TableModel& model, const Context& c, char* out) {
    out[0] = 0;
    for (int list = 1; list <= 3; ++list)
        if (const char* label = model.evaluate(list, c)) return strncpy(out, label, 29);
    return out;
}

// The contexts of every Hangul syllable of the text, words being runs of
// syllables, with the labels the compiled cascade gives before them.
std::vector<Context> contextsOf(const std::string& text) {
    std::vector<Context> out;
    std::string lastTag = "NULL";
    std::vector<std::string> run;
    auto flush = [&]() {
        std::string prevLabel = "NULL";
        for (size_t k = 0; k < run.size(); ++k) {
            Context c;
            c.text[0] = lastTag;
            c.text[1] = prevLabel;
            c.text[2] = k > 0 ? run[k - 1] : "NULL";
            c.text[3] = run[k];
            for (int d = 1; d <= 3; ++d) c.text[3 + d] = k + d < run.size() ? run[k + d] : "NULL";
            c.number[0] = static_cast<int>(k);
            c.number[1] = static_cast<int>(run.size() - k - 1);
            char label[32];
            compiled(c, label);
            prevLabel = label;
            if (label[0] == 'E') {
                const std::string tag = std::string(label + 2);
                lastTag = tag.substr(tag.rfind('+') == std::string::npos ? 0 : tag.rfind('+') + 1);
            }
            out.push_back(c);
        }
        run.clear();
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        if (c >= 0xB0 && c <= 0xC8 && i + 1 < text.size()) {
            run.push_back(text.substr(i, 2));
            i += 2;
        } else {
            flush();
            i += c >= 0x80 ? 2 : 1;
        }
    }
    flush();
    return out;
}

}  // namespace

int main() {
    quorvex::test::TempDir dir;
    const std::string text = koreanFaq(dir);
    if (text.empty()) return 1;
    const std::vector<Context> contexts = contextsOf(text);
    const TableModel model(quorvex::test::sourcePath("tts/korean/data/pos_model.txt"));
    size_t differing = 0;
    for (const Context& c : contexts) {
        char label[32], other[32];
        compiled(c, label);
        differing += strcmp(label, table(model, c, other)) != 0;
    }
    if (differing != 0) {
        printf("the hash-table evaluation answers %zu of %zu contexts otherwise\n", differing,
               contexts.size());
        return 1;
    }
    // Rounds of the two in turn, the best of each: both see the same
    // machine, however busy.
    size_t sink = 0;
    double ours = 1e18, theirs = 1e18;
    for (int round = 0; round < bench::smokeOr(15, 1); ++round) {
        ours = std::min(ours, bestNsPerRun(
                                  1,
                                  [&] {
                                      for (const Context& c : contexts) {
                                          char label[32];
                                          compiled(c, label);
                                          sink += static_cast<unsigned char>(label[0]);
                                      }
                                  },
                                  1));
        theirs = std::min(theirs, bestNsPerRun(
                                      1,
                                      [&] {
                                          for (const Context& c : contexts) {
                                              char label[32];
                                              sink += static_cast<unsigned char>(table(model, c, label)[0]);
                                          }
                                      },
                                      1));
    }
    const double n = static_cast<double>(contexts.size());
    printf("%zu syllable contexts of the Korean FAQ (check %zu)\n", contexts.size(), sink % 7);
    printf("compiled lists      %7.1f ns a syllable\n", ours / n);
    printf("hash-table model    %7.1f ns a syllable\n", theirs / n);
    printf("ratio %.2f\n", theirs / ours);
    return 0;
}
