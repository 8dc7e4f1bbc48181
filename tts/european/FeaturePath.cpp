#include "FeaturePath.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace eurofront {

bool FeaturePath::split(const char* text, bool with_feature) {
    // flite copies at most 198 characters of a path.
    if (strnlen(text, 199) >= 199) return false;
    std::vector<std::string> parts(1);
    for (const char* c = text; *c; ++c) {
        if (*c == '.' || *c == ':')
            parts.emplace_back();
        else
            parts.back() += *c;
    }
    static const struct {
        const char* name;
        Move move;
    } kMoves[] = {
        {"n", Move::kNext},
        {"p", Move::kPrev},
        {"pp", Move::kPrevPrev},
        {"nn", Move::kNextNext},
        {"parent", Move::kParent},
        {"daughter", Move::kDaughter},
        {"daughter1", Move::kDaughter},
        {"daughtern", Move::kLastDaughter},
        {"first", Move::kFirst},
        {"last", Move::kLast},
        {"R", Move::kRelation},
    };
    const size_t moves = with_feature ? parts.size() - 1 : parts.size();
    std::vector<Step> steps;
    for (size_t j = 0; j < moves; ++j) {
        const auto* found = std::find_if(std::begin(kMoves), std::end(kMoves),
                                         [&](const auto& m) { return parts[j] == m.name; });
        if (found == std::end(kMoves)) return false;
        Step step{found->move, {}};
        if (step.move == Move::kRelation) {
            // The relation, and after it the feature of a path of a feature.
            if (j + 1 >= moves) return false;
            step.relation = parts[++j];
        }
        steps.push_back(std::move(step));
    }
    steps_ = std::move(steps);
    feature_ = with_feature ? parts.back() : std::string();
    return true;
}

const cst_item* FeaturePath::moved(const cst_item* item, const Step& step) {
    switch (step.move) {
        case Move::kNext:
            return item_next(item);
        case Move::kPrev:
            return item_prev(item);
        case Move::kPrevPrev:
            return item_prev(item) ? item_prev(item_prev(item)) : nullptr;
        case Move::kNextNext:
            return item_next(item) ? item_next(item_next(item)) : nullptr;
        case Move::kParent:
            return item_parent(item);
        case Move::kDaughter:
            return item_daughter(item);
        case Move::kLastDaughter:
            return item_last_daughter(item);
        case Move::kFirst:
            return item_first(item);
        case Move::kLast:
            return item_last(item);
        case Move::kRelation:
            return item_as(item, step.relation.c_str());
    }
    return nullptr;
}

const cst_item* FeaturePath::walk(const cst_item* item) const {
    for (const Step& step : steps_) {
        if (!item) return nullptr;
        item = moved(item, step);
    }
    return item;
}

}  // namespace eurofront
