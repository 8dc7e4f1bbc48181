#pragma once

#include <stdint.h>

#include "KoreanExport.h"
#include "MyMap.h"
#include "MyVector.h"

// A linear-chain conditional random field with text features and labels,
// loaded from a "#binary,crf" file. Features are numbered in file order;
// a (feature, label) pair's weight index is its place among all label bytes
// of the file's list section. The edge feature of a label X is the feature
// "@@@edge=" X: its pairs weigh the transitions out of X.
struct CRFModel {
    char startLabel[256];  // "O": before the first and after the last position
    int32_t startLabelIndex;
    char edgePrefix[256];  // "@@@edge="
    uint32_t weightCount;
    int32_t labelCount;          // K, the start label included
    MyVectorAddr featureLabels;  // per feature, (label, weight index) pairs
    float* weights;
    MyMap featureMap;
    MyVector featureTexts;  // 256-byte texts
    MyMap labelMap;
    MyVector labelTexts;      // 256-byte texts
    MyVector edgeFeatureIds;  // per label, its edge feature or -1
    // Work tables of the last evaluation; they only grow.
    MyVector transitionFactors;  // M[t][p][l] at K * (K * t + p) + l
    MyVector stateFactors;       // S[t][l] at K * t + l
    int32_t positionCount;       // T: positions of the sequence plus one
    MyVectorAddr alphas;         // per position, K scaled forward values
    MyVector scales;
    // Texts that their map could not place (both buckets full): such a
    // feature or label can never be found, so the loader warns about them.
    int32_t refusedInserts;
    // 1 once a file passed every check of the loader; an unusable model
    // labels nothing.
    int32_t usable;
};

// One (feature index, value) pair of a position's feature list.
struct CRFFeatureValue {
    int32_t feature;
    float value;
};

KOFRONT_API int InitCRF(CRFModel* model);
// Reads a model file into a model fresh from InitCRF. 0, or -1 when the
// file cannot be opened or is malformed (wrong magic, truncated, N of 0 or
// other than F, a label byte not below B, fewer weights than pairs); a
// malformed file is named on standard error, and the model is left empty
// and unusable.
KOFRONT_API int LoadCRF(CRFModel* model, const char* path);
KOFRONT_API int ClearCRF(CRFModel* model);
// Labels a sequence: positions holds one MyVector of 256-byte feature texts
// per position; labelsOut (256-byte texts) is emptied and receives one label
// per position. factors holds one factor per label index (K of them) and
// syllableFactor weighs label 1 in addition. The best sequence's score over
// the normalising total; 0 with no labels when the model is unusable.
KOFRONT_API float EvalCRF(CRFModel* model, MyVectorAddr* positions, MyVector* labelsOut, const float* factors,
                          float syllableFactor);

// The steps of loading and evaluation.
KOFRONT_API int UpdateOutcomeCRF(CRFModel* model);
KOFRONT_API int MakeEdgePidCRF(CRFModel* model);
// featureLists: one MyVector of CRFFeatureValue per position.
KOFRONT_API int MakeMMatrixCRF(CRFModel* model, MyVectorAddr* featureLists);
KOFRONT_API int MakeAlphaMatrixCRF(CRFModel* model);
KOFRONT_API float CalculateZCRF(CRFModel* model);
// Appends the best label sequence (32-bit label indices, position order)
// to labelIndicesOut and stores its score.
KOFRONT_API int ViterbiCRF(CRFModel* model, float* scoreOut, MyVector* labelIndicesOut, const float* factors,
                           float syllableFactor);
