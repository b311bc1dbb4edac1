/*
 * runtime_run.cpp -- running a network: the walk in flow order that hands
 * each node's output to its children over the kept edge outputs, the run on
 * tensors, and ranking a vector output into a classification. The state
 * these use is in runtime.cpp.
 */
#include "mind_guard.hpp"
#include "runtime_internal.h"

#include <jovsal/jtime.h>
#include <jovsal/log.h>

namespace {

/* Keeps one reference of the output for every child of the node. */
void passToChildren(JovCNNRuntime *runtime, JovCNNNode *node, JovMatrixSet *output)
{
    if (output == nullptr) {
        return;
    }
    JovList *children = JovCNN_getChildren(runtime->network, node);
    for (JovListNode *n = JovList_getFirst(children); n != nullptr; n = JovList_getNext(children, n)) {
        JovCNNRuntime_storeOutput(runtime, node, static_cast<JovCNNNode *>(JovList_getValue(n)), output);
    }
}

/* The root's output: a set holding a full-size view of the input. */
JovMatrixSet *rootOutput(JovMatrix *input)
{
    jovmind::MatrixRef slice(
        JovMatrix_slice(input, 0, 0, JovMatrix_getHeight(input), JovMatrix_getWidth(input)));
    jovmind::MatrixSetRef set(JovMatrixSet_create());
    if (!slice || !set || JovMatrixSet_append(set.get(), slice.get()) != 0) {
        return nullptr;
    }
    return set.take();
}

/* Checks the input against the network; 0 when it may run. */
int checkInput(JovCNNRuntime *runtime, JovMatrix *input)
{
    int32_t expected = JovCNN_getChannels(runtime->network);
    int32_t given = JovMatrix_getChannels(input);
    if (input == nullptr || given != expected) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RUNTIME, "input has %d channels, %d expected", given,
                     expected);
        return -1;
    }
    return 0;
}

} // namespace

JovMatrixSet *JovCNNRuntime_executeMatrix(JovCNNRuntime *runtime, JovMatrixSet *inputs)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    JovCNNRuntime_prepare(runtime);
    if (runtime->network == nullptr) {
        return nullptr;
    }
    int64_t started = Jtime(1);
    JovMatrix *input = JovMatrixSet_get(inputs, 0);
    if (checkInput(runtime, input) != 0) {
        return nullptr;
    }
    /* The walk hands out a node only after all its parents: nodes on a
     * cycle never come, and the run would return an earlier node's output
     * as the result. */
    if (JovCNNNode *cycle = jovmind_nodeOnCycle(runtime->network)) {
        const char *name = JovCNN_getName(runtime->network, cycle);
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RUNTIME, "the graph has a cycle through node \"%s\"",
                     name != nullptr ? name : "");
        return nullptr;
    }
    JovCNNRuntime_resetRun(runtime);
    if (runtime->flow == nullptr) {
        runtime->flow = JovCNNFlow_create(runtime->network);
    }
    JovCNNNode *node = JovCNNFlow_getNext(runtime->flow, nullptr);
    if (node == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RUNTIME, "invalid topology");
        return nullptr;
    }
    jovmind::MatrixSetRef output(rootOutput(input));
    for (;;) {
        passToChildren(runtime, node, output.get());
        JovCNNNode *next = JovCNNFlow_getNext(runtime->flow, node);
        if (next == nullptr) {
            break;
        }
        node = next;
        output.reset(JovCNN_forwardNode(runtime->network, runtime, node));
    }
    int64_t elapsed = Jtime(1) - started;
    jovmind_profileRecord(runtime, JOVCNN_PROFILE_INFERENCE, (elapsed + 500) / 1000);
    return output.take();
}

JovTensorSet *JovCNNRuntime_execute(JovCNNRuntime *runtime, JovTensorSet *inputs)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    jovmind::MatrixSetRef matrices;
    if (inputs != nullptr) {
        matrices.reset(JovTensorSet_toMatrix(inputs));
        if (!matrices) {
            return nullptr;
        }
    }
    jovmind::MatrixSetRef outputs(JovCNNRuntime_executeMatrix(runtime, matrices.get()));
    if (!outputs) {
        return nullptr;
    }
    JovTensorSet *tensors = JovTensorSet_fromMatrix(outputs.get());
    if (tensors == nullptr) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "error in conversion of matrix set to tensor set");
    }
    return tensors;
}

JovCNNClassify *JovCNNRuntime_classify(JovCNNRuntime *runtime, JovTensor *tensor, int halve, int32_t count)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    jovmind::TensorSetRef inputs(JovTensorSet_create());
    if (!inputs || JovTensorSet_append(inputs.get(), tensor) != 0) {
        return nullptr;
    }
    jovmind::TensorSetRef outputs(JovCNNRuntime_execute(runtime, inputs.get()));
    size_t size = JovTensorSet_getSize(outputs.get());
    if (size != 1) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME,
                     "unsupported number of outputs for classifier (%ld)", static_cast<long>(size));
        return nullptr;
    }
    JovTensor *vector = JovTensorSet_get(outputs.get(), 0);
    if (vector == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RUNTIME, "failed to run network");
        return nullptr;
    }
    if (JovTensor_rank(vector) != 1 || JovTensor_type(vector) != JOVTENSOR_FLOAT) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_RUNTIME, "classify output should be a vector");
        return nullptr;
    }
    if (count <= 0) {
        return nullptr;
    }
    JovCNNClassify *result = JovCNNClassify_create(count);
    int32_t length = static_cast<int32_t>(JovTensor_dimension(vector, 0));
    float factor = halve ? 0.5f : 1.0f;
    auto valueAt = [vector](int32_t k) { return static_cast<float *>(JovTensor_data1(vector, k)); };
    for (int32_t i = 0; result != nullptr && i < count; i++) {
        /* The first element >= 0 above every one picked so far in this scan;
         * NaN compares false and is never picked. */
        float *best = nullptr;
        int32_t bestIndex = -1;
        for (int32_t k = 0; k < length; k++) {
            float *value = valueAt(k);
            if (value != nullptr && *value >= 0.0f && (best == nullptr || *value > *best)) {
                best = value;
                bestIndex = k;
            }
        }
        if (best == nullptr) {
            break;
        }
        JovCNNClassify_set(result, i, bestIndex, *best * factor);
        *best = -1.0f; /* later entries skip it */
    }
    return result;
}
