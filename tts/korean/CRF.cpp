#include "CRF.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ModelFile.h"

namespace {

const char kMagic[] = "#binary,crf";
const size_t kMagicBytes = 11;
const int kTextBytes = 256;
// Label bytes name labels 0 to 255; the start label may come on top.
const uint32_t kMaxLabels = 256;

float* floatAt(MyVector* vector, int index) {
    return static_cast<float*>(GetValueMyVector_kr(vector, index));
}

// Makes the vector hold at least n floats and sets the first n to value.
void fillFloats(MyVector* vector, int n, float value) {
    if (GetSizeMyVector_kr(vector) < n) SetSizeMyVector_kr(vector, n);
    while (GetSizeMyVector_kr(vector) < n) PushBackMyVector_kr(vector, &value);
    for (int i = 0; i < n; ++i) *floatAt(vector, i) = value;
}

float expOf(float x) {
    return static_cast<float>(exp(static_cast<double>(x)));
}

// The file's bytes with a read position; every read checks what is left.
class ModelReader {
public:
    ModelReader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}
    bool u32(uint32_t* value) {
        if (left() < 4) return false;
        const unsigned char* p = m_data + m_at;
        *value = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        m_at += 4;
        return true;
    }
    bool byte(unsigned* value) {
        if (left() < 1) return false;
        *value = m_data[m_at++];
        return true;
    }
    // A record: a length byte and that many bytes, as a NUL-ended text.
    bool text(char (&out)[kTextBytes]) {
        unsigned length = 0;
        if (!byte(&length) || left() < length) return false;
        memcpy(out, m_data + m_at, length);
        out[length] = 0;
        m_at += length;
        return true;
    }
    const unsigned char* take(size_t n) {
        if (left() < n) return nullptr;
        const unsigned char* p = m_data + m_at;
        m_at += n;
        return p;
    }
    size_t left() const { return m_size - m_at; }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void insertText(CRFModel* model, MyMap* map, MyVector* texts, const char (&text)[kTextBytes], int index) {
    if (InsertMyMap(map, text, index) != 0) ++model->refusedInserts;
    char element[kTextBytes] = {};
    memcpy(element, text, strlen(text) + 1);
    PushBackMyVector_kr(texts, element);
}

// Parses the file's sections into the model; null on success, else what is
// wrong with the file.
const char* parseModel(CRFModel* model, ModelReader& in) {
    const unsigned char* magic = in.take(kMagicBytes);
    if (magic == nullptr || memcmp(magic, kMagic, kMagicBytes) != 0) return "not a \"#binary,crf\" file";
    uint32_t features = 0;
    // Every feature has a record and a list of one byte at least.
    if (!in.u32(&features) || features > in.left() / 2) return "feature count beyond the file";
    AllocateMyMap(&model->featureMap, static_cast<int>(features));
    char text[kTextBytes];
    for (uint32_t i = 0; i < features; ++i) {
        if (!in.text(text)) return "truncated in the features";
        insertText(model, &model->featureMap, &model->featureTexts, text, static_cast<int>(i));
    }
    uint32_t labels = 0;
    if (!in.u32(&labels) || labels > in.left()) return "label count beyond the file";
    if (labels > kMaxLabels) return "more labels than a label byte can name";
    AllocateMyMap(&model->labelMap, static_cast<int>(labels));
    for (uint32_t i = 0; i < labels; ++i) {
        if (!in.text(text)) return "truncated in the labels";
        insertText(model, &model->labelMap, &model->labelTexts, text, static_cast<int>(i));
    }
    uint32_t lists = 0;
    if (!in.u32(&lists)) return "truncated before the label lists";
    if (lists == 0) return "no label lists";
    if (lists != features) return "label lists and features differ in number";
    int32_t pairs = 0;
    for (uint32_t i = 0; i < lists; ++i) {
        unsigned count = 0;
        if (!in.byte(&count)) return "truncated in the label lists";
        const unsigned char* bytes = in.take(count);
        if (bytes == nullptr) return "truncated in the label lists";
        MyVector* list = static_cast<MyVector*>(malloc(sizeof(MyVector)));
        if (list == nullptr) abort();
        InitMyVector_kr(list, 8);
        PushBackMyVectorAddr(&model->featureLabels, list);
        for (unsigned k = 0; k < count; ++k) {
            if (bytes[k] >= labels) return "a label byte beyond the labels";
            const int32_t pair[2] = {bytes[k], pairs++};
            PushBackMyVector_kr(list, pair);
        }
    }
    uint32_t weights = 0;
    if (!in.u32(&weights) || weights > in.left() / 4) return "weight count beyond the file";
    if (weights < static_cast<uint32_t>(pairs)) return "fewer weights than pairs";
    model->weightCount = weights;
    model->weights = static_cast<float*>(malloc(weights * sizeof(float) + 1));
    if (model->weights == nullptr) abort();
    const unsigned char* raw = in.take(weights * 4u);
    for (uint32_t w = 0; w < weights; ++w) {
        const unsigned char* p = raw + 4 * w;
        const uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        memcpy(&model->weights[w], &bits, 4);
    }
    return nullptr;
}

// The (label, weight index) pairs of a feature, or null for -1.
MyVector* pairsOf(CRFModel* model, int feature) {
    return feature < 0 ? nullptr : GetValueMyVectorAddr(&model->featureLabels, feature);
}

const int32_t* pairAt(MyVector* pairs, int k) {
    return static_cast<const int32_t*>(GetValueMyVector_kr(pairs, k));
}

}  // namespace

int InitCRF(CRFModel* model) {
    memset(model->startLabel, 0, sizeof model->startLabel);
    strcpy(model->startLabel, "O");
    memset(model->edgePrefix, 0, sizeof model->edgePrefix);
    strcpy(model->edgePrefix, "@@@edge=");
    model->startLabelIndex = 0;
    model->weightCount = 0;
    model->labelCount = 0;
    model->weights = nullptr;
    model->positionCount = 0;
    model->refusedInserts = 0;
    model->usable = 0;
    InitMyVectorAddr(&model->featureLabels);
    InitMyMap(&model->featureMap);
    InitMyVector_kr(&model->featureTexts, kTextBytes);
    InitMyMap(&model->labelMap);
    InitMyVector_kr(&model->labelTexts, kTextBytes);
    InitMyVector_kr(&model->edgeFeatureIds, 4);
    InitMyVector_kr(&model->transitionFactors, 4);
    InitMyVector_kr(&model->stateFactors, 4);
    InitMyVectorAddr(&model->alphas);
    InitMyVector_kr(&model->scales, 4);
    return 0;
}

int LoadCRF(CRFModel* model, const char* path) {
    const char* fault = nullptr;
    FILE* file = OpenModelFile(path, "rb", &fault);
    // Without a model the caller predicts from punctuation alone; a model
    // named and not there is reported.
    if (file == nullptr && fault == kModelFileMissing) {
        if (path[0] != 0) fprintf(stderr, "Error: CRF model(%s) %s.\n", path, fault);
        return -1;
    }
    size_t size = 0;
    unsigned char* data = file != nullptr ? ReadModelFile(file, &size, &fault) : nullptr;
    if (file != nullptr) fclose(file);
    if (data != nullptr) {
        ModelReader in(data, size);
        fault = parseModel(model, in);
        free(data);
    }
    if (fault != nullptr) {
        fprintf(stderr, "Error: CRF model(%s) refused: %s.\n", path, fault);
        ClearCRF(model);
        return -1;
    }
    UpdateOutcomeCRF(model);
    MakeEdgePidCRF(model);
    if (model->refusedInserts > 0)
        fprintf(stderr, "Warning: CRF model(%s): %d texts found no place in their map and cannot be found.\n",
                path, model->refusedInserts);
    model->usable = 1;
    return 0;
}

int ClearCRF(CRFModel* model) {
    free(model->weights);
    ClearMyVectorAddr(&model->featureLabels);
    ClearMyMap(&model->featureMap);
    ClearMyVector_kr(&model->featureTexts);
    ClearMyMap(&model->labelMap);
    ClearMyVector_kr(&model->labelTexts);
    ClearMyVector_kr(&model->edgeFeatureIds);
    ClearMyVector_kr(&model->transitionFactors);
    ClearMyVector_kr(&model->stateFactors);
    ClearMyVectorAddr(&model->alphas);
    ClearMyVector_kr(&model->scales);
    return InitCRF(model);
}

int UpdateOutcomeCRF(CRFModel* model) {
    const int found = SearchMyMap(&model->labelMap, model->startLabel);
    if (found >= 0) {
        model->startLabelIndex = found;
    } else {
        model->startLabelIndex = GetSizeMyVector_kr(&model->labelTexts);
        if (InsertMyMap(&model->labelMap, model->startLabel, model->startLabelIndex) != 0)
            ++model->refusedInserts;
        char element[kTextBytes] = {};
        strcpy(element, model->startLabel);
        PushBackMyVector_kr(&model->labelTexts, element);
    }
    model->labelCount = GetSizeMyVector_kr(&model->labelTexts);
    return model->labelCount;
}

int MakeEdgePidCRF(CRFModel* model) {
    ClearMyVector_kr(&model->edgeFeatureIds);
    InitMyVector_kr(&model->edgeFeatureIds, 4);
    for (int l = 0; l < model->labelCount; ++l) {
        char key[kTextBytes];
        snprintf(key, sizeof key, "%s%s", model->edgePrefix,
                 static_cast<const char*>(GetValueMyVector_kr(&model->labelTexts, l)));
        const int32_t id = SearchMyMap(&model->featureMap, key);
        PushBackMyVector_kr(&model->edgeFeatureIds, &id);
    }
    return 0;
}

int MakeMMatrixCRF(CRFModel* model, MyVectorAddr* featureLists) {
    const int n = GetSizeMyVectorAddr(featureLists);
    const int K = model->labelCount;
    const int T = n + 1;
    const int s = model->startLabelIndex;
    model->positionCount = T;
    fillFloats(&model->transitionFactors, T * K * K, 1.0f);
    fillFloats(&model->stateFactors, T * K, 1.0f);
    for (int t = 0; t < n; ++t) {
        MyVector* list = GetValueMyVectorAddr(featureLists, t);
        for (int k = 0; list != nullptr && k < GetSizeMyVector_kr(list); ++k) {
            const CRFFeatureValue* fv = static_cast<const CRFFeatureValue*>(GetValueMyVector_kr(list, k));
            MyVector* pairs = pairsOf(model, fv->feature);
            for (int j = 0; pairs != nullptr && j < GetSizeMyVector_kr(pairs); ++j) {
                const int32_t* pair = pairAt(pairs, j);
                *floatAt(&model->stateFactors, K * t + pair[0]) *= expOf(fv->value * model->weights[pair[1]]);
            }
        }
        for (int p = (t == 0 ? s : 0); p < (t == 0 ? s + 1 : K); ++p) {
            MyVector* pairs =
                pairsOf(model, *static_cast<int32_t*>(GetValueMyVector_kr(&model->edgeFeatureIds, p)));
            for (int j = 0; pairs != nullptr && j < GetSizeMyVector_kr(pairs); ++j) {
                const int32_t* pair = pairAt(pairs, j);
                *floatAt(&model->transitionFactors, K * (K * t + p) + pair[0]) *=
                    expOf(model->weights[pair[1]]);
            }
        }
    }
    return 0;
}

int MakeAlphaMatrixCRF(CRFModel* model) {
    const int K = model->labelCount;
    const int T = model->positionCount;
    while (GetSizeMyVector_kr(&model->scales) < T) {
        const float one = 1.0f;
        PushBackMyVector_kr(&model->scales, &one);
    }
    ClearMyVectorAddr(&model->alphas);
    const float* previous = nullptr;  // null: the start label alone, at 1.0
    for (int t = 0; t < T; ++t) {
        MyVector* a = static_cast<MyVector*>(malloc(sizeof(MyVector)));
        if (a == nullptr) abort();
        InitMyVector_kr(a, 4);
        fillFloats(a, K, 0.0f);
        float* values = floatAt(a, 0);
        float z = 0.0f;
        for (int l = 0; l < K; ++l) {
            const float S = *floatAt(&model->stateFactors, K * t + l);
            float sum = 0.0f;
            for (int k = 0; k < K; ++k) {
                const float before =
                    previous != nullptr ? previous[k] : (k == model->startLabelIndex ? 1.0f : 0.0f);
                sum += (before * S) * *floatAt(&model->transitionFactors, K * (K * t + k) + l);
            }
            values[l] = sum;
        }
        for (int l = 0; l < K; ++l) z += values[l];
        *floatAt(&model->scales, t) = z;
        for (int l = 0; l < K; ++l) values[l] /= z;
        PushBackMyVectorAddr(&model->alphas, a);
        previous = values;
    }
    return 0;
}

float CalculateZCRF(CRFModel* model) {
    MyVector* last = GetValueMyVectorAddr(&model->alphas, model->positionCount - 1);
    if (last == nullptr) return 0.0f;
    const float* z = floatAt(last, model->startLabelIndex);
    return z == nullptr ? 0.0f : *z;
}

int ViterbiCRF(CRFModel* model, float* scoreOut, MyVector* labelIndicesOut, const float* factors,
               float syllableFactor) {
    const int K = model->labelCount;
    const int T = model->positionCount;
    const int s = model->startLabelIndex;
    *scoreOut = 0.0f;
    if (K <= 0 || T <= 0) return 0;
    const size_t cells = static_cast<size_t>(T) * static_cast<size_t>(K);
    float* delta = static_cast<float*>(malloc(cells * sizeof(float)));
    int32_t* psi = static_cast<int32_t*>(malloc(cells * sizeof(int32_t)));
    if (delta == nullptr || psi == nullptr) abort();
    const float* S = floatAt(&model->stateFactors, 0);
    const float* M = floatAt(&model->transitionFactors, 0);
    const float* scales = floatAt(&model->scales, 0);
    for (int l = 0; l < K; ++l) {
        delta[l] = (S[l] * M[K * s + l]) / scales[0];
        psi[l] = s;
    }
    for (int t = 1; t < T; ++t) {
        for (int l = 0; l < K; ++l) {
            float best = -10000.0f;
            int winner = 0;
            for (int p = 0; p < K; ++p) {
                const float factor = p == 1 ? syllableFactor * factors[1] : factors[p];
                const float value =
                    ((delta[K * (t - 1) + p] * S[K * t + l]) * M[K * (K * t + p) + l]) * factor;
                if (value > best) {
                    best = value;
                    winner = p;
                }
            }
            delta[K * t + l] = best / scales[t];
            psi[K * t + l] = winner;
        }
    }
    *scoreOut = delta[K * (T - 1) + s];
    // Back from the start label after the sequence: positions T - 2 down to 0.
    const int first = GetSizeMyVector_kr(labelIndicesOut);
    int label = s;
    for (int t = T - 1; t >= 1; --t) {
        label = psi[K * t + label];
        PushBackMyVector_kr(labelIndicesOut, &label);
    }
    for (int a = first, b = GetSizeMyVector_kr(labelIndicesOut) - 1; a < b; ++a, --b)
        SwapMyVector_kr(labelIndicesOut, a, b);
    free(delta);
    free(psi);
    return 0;
}

float EvalCRF(CRFModel* model, MyVectorAddr* positions, MyVector* labelsOut, const float* factors,
              float syllableFactor) {
    ClearMyVector_kr(labelsOut);
    InitMyVector_kr(labelsOut, kTextBytes);
    if (!model->usable || model->labelCount <= 0) return 0.0f;
    MyVectorAddr lists;
    InitMyVectorAddr(&lists);
    for (int t = 0; t < GetSizeMyVectorAddr(positions); ++t) {
        MyVector* list = static_cast<MyVector*>(malloc(sizeof(MyVector)));
        if (list == nullptr) abort();
        InitMyVector_kr(list, sizeof(CRFFeatureValue));
        MyVector* texts = GetValueMyVectorAddr(positions, t);
        for (int k = 0; texts != nullptr && k < GetSizeMyVector_kr(texts); ++k) {
            const int feature =
                SearchMyMap(&model->featureMap, static_cast<const char*>(GetValueMyVector_kr(texts, k)));
            if (feature < 0) continue;
            const CRFFeatureValue fv = {feature, 1.0f};
            PushBackMyVector_kr(list, &fv);
        }
        PushBackMyVectorAddr(&lists, list);
    }
    MakeMMatrixCRF(model, &lists);
    MakeAlphaMatrixCRF(model);
    const float z = CalculateZCRF(model);
    float score = 0.0f;
    MyVector indices;
    InitMyVector_kr(&indices, 4);
    ViterbiCRF(model, &score, &indices, factors, syllableFactor);
    for (int t = 0; t < GetSizeMyVector_kr(&indices); ++t) {
        const int label = *static_cast<int32_t*>(GetValueMyVector_kr(&indices, t));
        PushBackMyVector_kr(labelsOut, GetValueMyVector_kr(&model->labelTexts, label));
    }
    ClearMyVector_kr(&indices);
    ClearMyVectorAddr(&lists);
    return score / z;
}
