#include "TreeQuestions.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "FrontEndFixtures.h"
#include "Modules.h"

namespace eurofront {
namespace {

using test::ChoiceUtterance;
using test::TestVoice;

// Every item of a relation (none: of every relation the chain makes).
std::vector<const cst_item*> items_of(cst_utterance* u, const char* relation) {
    std::vector<const cst_item*> items;
    for (const char* r : {"Token", "Word", "Phrase", "Syllable", "SylStructure", "Segment"}) {
        if (relation && strcmp(r, relation) != 0) continue;
        for (const cst_item* i = relation_head(utt_relation(u, r)); i; i = item_next(i)) items.push_back(i);
    }
    return items;
}

// A value as the trees compare it: its text or number, else its type.
std::string value_text(const cst_val* v) {
    if (!v) return "(none)";
    if (cst_val_consp(v)) return "(list)";
    switch (CST_VAL_TYPE(v)) {
        case CST_VAL_TYPE_STRING:
            return val_string(v);
        case CST_VAL_TYPE_INT:
            return "int " + std::to_string(val_int(v));
        case CST_VAL_TYPE_FLOAT:
            return "float " + std::to_string(val_float(v));
        default:
            return "type " + std::to_string(CST_VAL_TYPE(v));
    }
}

// A question of a copy answers on every item what flite's lookup of the
// tree's own path answers.
// (The features of the voice's trees are asked of the items their trees
// read: flite's functions take others for what they are not.)
void expect_same_answers(cst_utterance* u, const char* relation, const cst_cart* tree, const cst_cart* copy,
                         const char* what) {
    ASSERT_EQ(copy->rule_table, tree->rule_table) << what;
    for (size_t i = 0; tree->feat_table[i]; ++i) {
        ASSERT_NE(copy->feat_table[i], nullptr) << what;
        for (const cst_item* item : items_of(u, relation)) {
            const cst_val* asked = ffeature(item, copy->feat_table[i]);
            const cst_val* own = ffeature(item, tree->feat_table[i]);
            if (asked == own) continue;
            EXPECT_EQ(value_text(asked), value_text(own))
                << what << ": " << tree->feat_table[i] << " of " << value_text(ffeature(item, "name"));
        }
    }
}

TEST(TreeQuestions, TheVoicesTreesCopiesAnswerAsTheirPaths) {
    TestVoice voice;
    for (const char* text : {"Dr. Smith said: \"It's 3:45, isn't it?\" The cat (a grey one) sat.",
                             "Hello world. A B C, 1999 and $20.50; well... yes!"}) {
        ChoiceUtterance u(voice, text);
        ASSERT_NE(utt_synth_chain(u.get()), nullptr) << text;
        const struct {
            const char* tree;
            const char* relation;
        } trees[] = {{"pos_tagger_cart", "Word"},
                     {"phrasing_cart", "Word"},
                     {"int_cart_accents", "Syllable"},
                     {"int_cart_tones", "Syllable"}};
        for (const auto& t : trees) {
            const cst_cart* tree = val_cart(feat_val(u.get()->features, t.tree));
            const cst_cart* copy = tree;
            ask_trees(u.get(), &copy, 1);
            EXPECT_NE(copy, tree) << t.tree;
            expect_same_answers(u.get(), t.relation, tree, copy, t.tree);
        }
        // Two trees asked together: both copies' questions are answered.
        const cst_cart* intonation[] = {val_cart(feat_val(u.get()->features, "int_cart_accents")),
                                        val_cart(feat_val(u.get()->features, "int_cart_tones"))};
        const cst_cart* copies[] = {intonation[0], intonation[1]};
        ask_trees(u.get(), copies, 2);
        expect_same_answers(u.get(), "Syllable", intonation[0], copies[0], "accents with tones");
        expect_same_answers(u.get(), "Syllable", intonation[1], copies[1], "tones with accents");
        // Asked no trees, the questions leave the list.
        ask_trees(u.get(), nullptr, 0);
        for (size_t i = 0; copies[0]->feat_table[i]; ++i) {
            if (copies[0]->feat_table[i] == intonation[0]->feat_table[i]) continue;
            bool listed = false;
            for (const cst_featvalpair* p = u.get()->ffunctions->head; p; p = p->next)
                listed = listed || strcmp(p->name, copies[0]->feat_table[i]) == 0;
            EXPECT_FALSE(listed) << intonation[0]->feat_table[i];
        }
    }
}

// One rule: a leaf. The paths are what the test asks of the copy.
const cst_cart_node kLeaf[] = {{255, 0, 0, nullptr}};

TEST(TreeQuestions, EveryMoveAnswersAsFlitesPathsAndOddPathsAreKept) {
    TestVoice voice;
    ChoiceUtterance u(voice, "One two, three four. Five six seven?");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    const char* const read[] = {"name",
                                "n.name",
                                "p.name",
                                "nn.name",
                                "pp.name",
                                "n.n.n.name",
                                "parent.name",
                                "daughter.name",
                                "daughter1.name",
                                "daughtern.name",
                                "first.name",
                                "last.name",
                                "R:Word.name",
                                "R:Nothing.name",
                                "R:SylStructure.parent.parent.R:Token.parent.punc",
                                "R:SylStructure.parent.R:Word.p.name",
                                "no_such_feature",
                                "p.p.p.p.p.p.stress",
                                "",
                                "n.",
                                nullptr};
    const cst_cart tree{kLeaf, read};
    const cst_cart* copy = &tree;
    ask_trees(u.get(), &copy, 1);
    expect_same_answers(u.get(), nullptr, &tree, copy, "moves");
    for (size_t i = 0; read[i]; ++i) EXPECT_NE(copy->feat_table[i], read[i]) << read[i];

    // Paths flite would not read through to a feature stay as they are.
    const std::string cut(199, 'n');
    const char* const odd[] = {"sideways.name", "R:Word", "n.R:Word", cut.c_str(), nullptr};
    const cst_cart odd_tree{kLeaf, odd};
    copy = &odd_tree;
    ask_trees(u.get(), &copy, 1);
    for (size_t i = 0; odd[i]; ++i) EXPECT_EQ(copy->feat_table[i], odd[i]) << odd[i];
}

TEST(TreeQuestions, ATreeWithOtherPathsAtTheSameAddressIsCopiedAgain) {
    TestVoice voice;
    ChoiceUtterance u(voice, "Alpha beta gamma.");
    ASSERT_NE(utt_synth_chain(u.get()), nullptr);
    const char* const first[] = {"n.name", nullptr};
    const char* const second[] = {"p.name", nullptr};
    cst_cart tree{kLeaf, first};
    const cst_cart* copy = &tree;
    ask_trees(u.get(), &copy, 1);
    expect_same_answers(u.get(), nullptr, &tree, copy, "first");
    tree.feat_table = second;
    copy = &tree;
    ask_trees(u.get(), &copy, 1);
    expect_same_answers(u.get(), nullptr, &tree, copy, "second");
}

TEST(TreeQuestions, AnUtteranceNotAskedKeepsItsTrees) {
    TestVoice voice;
    ChoiceUtterance asked(voice, "Asked words.");
    ChoiceUtterance other(voice, "Other words.");
    ASSERT_NE(utt_synth_chain(asked.get()), nullptr);
    ASSERT_NE(utt_synth_chain(other.get()), nullptr);
    const char* const read[] = {"n.name", nullptr};
    const cst_cart tree{kLeaf, read};
    const cst_cart* copy = &tree;
    ask_trees(asked.get(), &copy, 1);
    // The copy's question is no function of the other utterance: flite's
    // lookup there reads the item's feature of that name, which is none.
    const cst_item* word = relation_head(utt_relation(other.get(), "Word"));
    EXPECT_STREQ(val_string(ffeature(word, copy->feat_table[0])), "0");
    // Asked for itself, the other utterance answers.
    const cst_cart* its_copy = &tree;
    ask_trees(other.get(), &its_copy, 1);
    EXPECT_STREQ(val_string(ffeature(word, its_copy->feat_table[0])), "words");
}

}  // namespace
}  // namespace eurofront
