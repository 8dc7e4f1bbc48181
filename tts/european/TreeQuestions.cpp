#include "TreeQuestions.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FeaturePath.h"

namespace eurofront {

namespace {

// A feature path split once: its moves and the feature at its end, with
// what the feature's name finds in the function list of the utterance
// asked last (looked up at its first question of that utterance).
struct Question {
    std::string text;
    FeaturePath path;
    const cst_val* function = nullptr;
    int resolved = 0;  // the mark of the utterance `function` was looked up for
};

// A tree and its copy that asks the questions' functions; the tree's
// tables as they were copied, to tell a tree that later lies at the same
// address.
struct TreeCopy {
    const cst_cart* tree;
    const cst_cart_node* rules;
    const char* const* paths;
    std::vector<std::string> path_texts;
    std::vector<const char*> asked;  // the copy's feature table, ended by none
    std::vector<size_t> questions;   // the questions the copy asks
    cst_cart copy;
};

// The questions' functions and their names ("\x02" and two letters: no
// feature has such a name, and flite's paths split at neither '.' nor ':'
// in it).
constexpr size_t kQuestions = 26 * 4;
// Trees kept copied; a voice has four.
constexpr size_t kCopies = 16;

struct State {
    std::vector<Question> questions;
    std::vector<std::unique_ptr<TreeCopy>> copies;
    // The utterance asked last and its mark, and the questions at the head
    // of its function list.
    const cst_utterance* prepared = nullptr;
    int stamp = 0;
    std::array<size_t, kQuestions> on_head;
    size_t on_head_count = 0;
};
thread_local State state;

// The mark the utterance asked last carries, so that another utterance that
// later lies at its address is not taken for it.
const char kPrepared[] = "_tree_questions";

// The answer flite's lookup of the question's path gives: the moves, then
// the utterance's function of the feature's name, else the item's own
// feature, else flite's "0".
const cst_val* answer(const State& s, Question& q, const cst_item* item) {
    const cst_item* at = q.path.walk(item);
    if (!at) return missing_feature(item);
    const cst_utterance* u = item_utt(at);
    const cst_val* function = nullptr;
    if (u && u == s.prepared) {
        if (q.resolved != s.stamp) {
            q.function = feat_val(u->ffunctions, q.path.feature().c_str());
            q.resolved = s.stamp;
        }
        function = q.function;
    } else if (u) {
        function = feat_val(u->ffunctions, q.path.feature().c_str());
    }
    const cst_val* v = function ? val_ffunc(function)(at) : item_feat(at, q.path.feature().c_str());
    return v ? v : missing_feature(item);
}

template <size_t index>
const cst_val* question_function(const cst_item* item) {
    // Only a thread that asked a tree registers the function. (The state is
    // found once: each access to a thread's own object of a shared library
    // calls into the loader.)
    State& s = state;
    if (index >= s.questions.size()) return missing_feature(item);
    return answer(s, s.questions[index], item);
}

template <size_t... index>
constexpr std::array<cst_ffunction, sizeof...(index)> question_functions(std::index_sequence<index...>) {
    return {question_function<index>...};
}
constexpr std::array<cst_ffunction, kQuestions> kFunctions =
    question_functions(std::make_index_sequence<kQuestions>());

struct Names {
    char name[kQuestions][4];
    Names() {
        for (size_t i = 0; i < kQuestions; ++i) {
            name[i][0] = '\x02';
            name[i][1] = static_cast<char>('A' + i / 26);
            name[i][2] = static_cast<char>('A' + i % 26);
            name[i][3] = '\0';
        }
    }
};
const Names kNames;

// The question of a path, split when first asked; none for a path kept as it
// is, or when every question is taken.
const size_t kNoQuestion = kQuestions;
size_t question_of(const char* path) {
    for (size_t i = 0; i < state.questions.size(); ++i)
        if (state.questions[i].text == path) return i;
    if (state.questions.size() >= kQuestions) return kNoQuestion;
    Question q;
    q.text = path;
    if (!q.path.split_feature(path)) return kNoQuestion;
    state.questions.push_back(std::move(q));
    return state.questions.size() - 1;
}

bool copies(const TreeCopy& c, const cst_cart* tree) {
    if (c.tree != tree || c.rules != tree->rule_table || c.paths != tree->feat_table) return false;
    for (size_t i = 0; i < c.path_texts.size(); ++i)
        if (!tree->feat_table[i] || c.path_texts[i] != tree->feat_table[i]) return false;
    return !tree->feat_table[c.path_texts.size()];
}

std::unique_ptr<TreeCopy> new_copy(const cst_cart* tree) {
    auto c = std::make_unique<TreeCopy>();
    c->tree = tree;
    c->rules = tree->rule_table;
    c->paths = tree->feat_table;
    for (const char* const* path = tree->feat_table; *path; ++path) {
        c->path_texts.emplace_back(*path);
        const size_t q = question_of(*path);
        if (q == kNoQuestion) {
            c->asked.push_back(*path);
        } else {
            c->asked.push_back(kNames.name[q]);
            c->questions.push_back(q);
        }
    }
    c->asked.push_back(nullptr);
    c->copy.rule_table = tree->rule_table;
    c->copy.feat_table = c->asked.data();
    return c;
}

// The copy of a tree, made when first asked; none when the tree has no
// table.
const TreeCopy* copy_of(const cst_cart* tree) {
    if (!tree || !tree->rule_table || !tree->feat_table) return nullptr;
    for (auto c = state.copies.begin(); c != state.copies.end(); ++c) {
        if (!copies(**c, tree)) continue;
        // The copy asked last goes last, so that the oldest goes first.
        std::rotate(c, c + 1, state.copies.end());
        return state.copies.back().get();
    }
    // A tree that went (its pack closed) is dropped first, then the oldest: the
    // copies a module asks are made or found before any is dropped.
    for (auto c = state.copies.begin(); c != state.copies.end();) {
        if ((*c)->tree == tree)
            c = state.copies.erase(c);
        else
            ++c;
    }
    if (state.copies.size() >= kCopies) state.copies.erase(state.copies.begin());
    state.copies.push_back(new_copy(tree));
    return state.copies.back().get();
}

// The questions at the head of the utterance's function list, and marks it
// as the one whose questions' functions are looked up.
void take_utterance(cst_utterance* u) {
    State& s = state;
    if (u == s.prepared && get_param_int(u->features, kPrepared, 0) == s.stamp) return;
    s.stamp = s.stamp == INT_MAX ? 1 : s.stamp + 1;
    s.prepared = u;
    s.on_head_count = 0;
    feat_set_int(u->features, kPrepared, s.stamp);
}

}  // namespace

const cst_val* missing_feature(const cst_item* item) {
    static const cst_val* const value = ffeature(item, "\x01");
    return value;
}

void ask_trees(cst_utterance* u, const cst_cart** trees, size_t count) {
    if (!u->features || !u->ffunctions) return;
    State& s = state;
    take_utterance(u);
    // The questions of the trees in the order their tables give them, each
    // once: those first in a table, which the trees ask more often, go
    // nearer the head. (No object here has a destructor: flite's error
    // path may jump past this.)
    std::array<size_t, kQuestions> asked;
    size_t asked_count = 0;
    std::bitset<kQuestions> taken;
    for (size_t t = 0; t < count; ++t) {
        const TreeCopy* c = trees[t] ? copy_of(trees[t]) : nullptr;
        if (!c) continue;
        trees[t] = &c->copy;
        for (size_t q : c->questions) {
            if (taken[q]) continue;
            taken[q] = true;
            asked[asked_count++] = q;
        }
    }
    // The questions the last trees put at the head leave it (they lie
    // there, so each is found at once); these take their place.
    for (size_t i = 0; i < s.on_head_count; ++i) feat_remove(u->ffunctions, kNames.name[s.on_head[i]]);
    for (size_t i = asked_count; i-- > 0;)
        ff_register(u->ffunctions, kNames.name[asked[i]], kFunctions[asked[i]]);
    s.on_head = asked;
    s.on_head_count = asked_count;
}

}  // namespace eurofront
