// A feature path of flite's ("R:SylStructure.parent.R:Word.p.gpos") split
// once into its moves and the feature at its end. flite's lookup copies and
// splits the path's text, and compares each part with the names of the
// moves, every time it reads it.
#ifndef EUROFRONT_FEATURE_PATH_H
#define EUROFRONT_FEATURE_PATH_H

#include <string>
#include <vector>

#include "eurofront.h"

namespace eurofront {

class FeaturePath {
public:
    // Splits a path of a feature as flite's lookup of a feature does (at
    // every '.' and ':', the last part the feature's name); false for a path
    // it would not read through to a feature: one it cuts (199 characters),
    // with a move it does not know, or with a relation move that leaves no
    // feature after it.
    bool split_feature(const char* text) { return split(text, true); }
    // Splits a path of an item as flite's path_to_item does: every part a
    // move. false as above, or for a relation move without a relation.
    bool split_item(const char* text) { return split(text, false); }

    // The item the moves reach from `item`, or none.
    const cst_item* walk(const cst_item* item) const;
    // The feature's name (of a path of a feature).
    const std::string& feature() const { return feature_; }

private:
    enum class Move {
        kNext,
        kPrev,
        kPrevPrev,
        kNextNext,
        kParent,
        kDaughter,
        kLastDaughter,
        kFirst,
        kLast,
        kRelation
    };
    struct Step {
        Move move;
        std::string relation;  // for kRelation
    };
    bool split(const char* text, bool with_feature);
    static const cst_item* moved(const cst_item* item, const Step& step);

    std::vector<Step> steps_;
    std::string feature_;
};

}  // namespace eurofront

#endif
