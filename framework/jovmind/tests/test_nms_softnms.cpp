/*
 * test_nms_softnms.cpp -- soft non-maximum suppression: a table of the
 * defining cases (decays on identical boxes, disjoint boxes, sort mode,
 * scores per anchor, refused shapes, max_count), then 500 seeded random
 * cases against the Python reference written from the algorithm's
 * description (tests/tools/softnms_ref.py), and the tensor-set form.
 */
#include "cnn_test_util.h"
#include "nms_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CnnLogCapture g_log;

// The three arrays run in parallel: entry k of each describes the same detection. Here n holds the
// raw return value of a call, or the count read from the reference's file.
struct Detections {
    int32_t n = 0;
    std::vector<int32_t> scoreIndex, anchorIndex;
    std::vector<float> score;
};

// Calls JovMind_softNMS on arrays filled with -7, a value that is no valid index, checks the guard
// entries, then trims the arrays to the returned count. A caller can then compare whole vectors,
// which covers the number of detections as well as their values. For example, max_count 10 with
// two detections goes from 11 entries down to 2.
Detections run(JovTensor *boxes, JovTensor *scores, int32_t maxCount, float lower, float upper,
               float threshold, float sigma, JovTensor *classes = nullptr)
{
    Detections d;
    // A max_count of zero or below still leaves one entry, the guard, so the library is given real
    // pointers even when it may write nothing.
    size_t room = maxCount > 0 ? size_t(maxCount) : 0;
    /* one guard entry past max_count: it must stay untouched */
    d.scoreIndex.assign(room + 1, -7);
    d.anchorIndex.assign(room + 1, -7);
    d.score.assign(room + 1, -7.0f);
    // The library takes classes before scores, while this helper takes them last so that most
    // calls can leave them out.
    d.n = JovMind_softNMS(boxes, classes, scores, maxCount, lower, upper, threshold, sigma,
                          d.scoreIndex.data(), d.anchorIndex.data(), d.score.data());
    // The guards must be checked before the resizes below, which cut them off.
    EXPECT_EQ(d.scoreIndex[room], -7);
    EXPECT_EQ(d.anchorIndex[room], -7);
    // A negative count is raised to 0 first; converted straight to size_t it would ask for an
    // enormous vector.
    d.scoreIndex.resize(size_t(std::max(d.n, 0)));
    d.anchorIndex.resize(size_t(std::max(d.n, 0)));
    d.score.resize(size_t(std::max(d.n, 0)));
    return d;
}

struct Case {
    // Filled from __LINE__ in the table, so that a failure message leads to the row and not just
    // to the shared loop.
    int line;
    const char *why;
    // One row per anchor, four coordinates each; boxesOf reads exactly four values from each row.
    std::vector<std::vector<float>> boxes;
    std::vector<float> scores;
    int32_t maxCount;
    // The sign of sigma picks the decay: positive is Gaussian, zero is linear, negative is hard
    // suppression. Equal bounds, as in 0.5 and 0.5, select sort mode, where scores are ordered and
    // cut at the threshold without any decay.
    float lower, upper, threshold, sigma;
    std::vector<int32_t> scoreIndex, anchorIndex;
    std::vector<float> score;
    const char *log; /* a line the call must log, or null */
};

// Builds an N x 4 float tensor, writing it element by element through JovTensor_data2. The caller
// owns the result and must release it.
JovTensor *boxesOf(const std::vector<std::vector<float>> &rows)
{
    int32_t dims[2] = {static_cast<int32_t>(rows.size()), 4};
    JovTensor *t = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, dims);
    for (size_t r = 0; r < rows.size(); r++) {
        for (size_t c = 0; c < 4; c++) {
            *static_cast<float *>(JovTensor_data2(t, int32_t(r), int32_t(c))) = rows[r][c];
        }
    }
    return t;
}

// These two boxes share no area, so neither can decay the other; a row that repeats kUnit gets an
// overlap of exactly 1.
const std::vector<float> kUnit = {0, 0, 1, 1};
const std::vector<float> kFar = {2, 2, 3, 3};

// Each row is run through the same loop and compared by indices, scores and, where given, a log
// line. An anchor index is the score index divided by the scores per anchor: 6 scores over 2
// anchors make 3 each, so score 4 belongs to anchor 4 / 3 = 1. With 4 anchors, 6 does not divide
// evenly and the call is refused.
TEST(SoftNms, DefiningCases)
{
    // Two rows depend on their numbers. In the IoU 1/3 row the second score falls to 0.8 *
    // exp(-0.25 / 0.15), about 0.151, which a threshold of 0.35 would drop, so that row uses 0. In
    // the last row the boxes share a strip 0.005 wide; their areas are 1 and 1.005, so the union
    // is 2 and the IoU 0.0025, below the 0.01 limit.
    const Case cases[] = {
        {__LINE__,
         "identical boxes, Gaussian: IoU 1 uses 1 - v, the second score becomes 0",
         {kUnit, kUnit},
         {0.9f, 0.8f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {0},
         {0},
         {0.9f},
         nullptr},
        {__LINE__,
         "identical boxes, hard suppression",
         {kUnit, kUnit},
         {0.9f, 0.8f},
         10,
         0,
         1,
         0.35f,
         -1.0f,
         {0},
         {0},
         {0.9f},
         nullptr},
        {__LINE__,
         "identical boxes, linear",
         {kUnit, kUnit},
         {0.9f, 0.8f},
         10,
         0,
         1,
         0.35f,
         0.0f,
         {0},
         {0},
         {0.9f},
         nullptr},
        {__LINE__,
         "disjoint boxes keep their scores, emitted in score order",
         {kUnit, kFar},
         {0.5f, 0.9f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {1, 0},
         {1, 0},
         {0.9f, 0.5f},
         nullptr},
        {__LINE__,
         "lower = upper = 0.5: sort mode, overlapping boxes are not decayed",
         {kUnit, kUnit},
         {0.8f, 0.9f},
         10,
         0.5f,
         0.5f,
         0.35f,
         0.15f,
         {1, 0},
         {1, 0},
         {0.9f, 0.8f},
         nullptr},
        {__LINE__,
         "sort mode stops at the threshold",
         {kUnit, kFar, kUnit},
         {0.3f, 0.9f, 0.6f},
         10,
         0.5f,
         0.5f,
         0.35f,
         0.15f,
         {1, 2},
         {1, 2},
         {0.9f, 0.6f},
         nullptr},
        {__LINE__,
         "2 anchors, 6 scores: three per anchor, score 4 belongs to anchor 1",
         {kUnit, kFar},
         {0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {4},
         {1},
         {0.9f},
         nullptr},
        {__LINE__,
         "4 anchors with 6 scores are refused",
         {kUnit, kFar, kUnit, kFar},
         {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {},
         {},
         {},
         "invalid 6 scores with 4 anchors"},
        {__LINE__,
         "fewer scores than anchors are refused",
         {kUnit, kFar},
         {0.9f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {},
         {},
         {},
         "invalid 1 scores with 2 anchors"},
        {__LINE__,
         "max_count 1 emits at most one",
         {kUnit, kFar},
         {0.5f, 0.9f},
         1,
         0,
         1,
         0.35f,
         0.15f,
         {1},
         {1},
         {0.9f},
         nullptr},
        {__LINE__,
         "max_count 1 in sort mode",
         {kUnit, kFar},
         {0.5f, 0.9f},
         1,
         0.5f,
         0.5f,
         0.35f,
         0.15f,
         {1},
         {1},
         {0.9f},
         nullptr},
        {__LINE__,
         "max_count 0 gives nothing",
         {kUnit, kFar},
         {0.5f, 0.9f},
         0,
         0,
         1,
         0.35f,
         0.15f,
         {},
         {},
         {},
         nullptr},
        {__LINE__,
         "negative and NaN scores are no candidates",
         {kUnit, kFar},
         {-0.5f, NAN},
         10,
         0,
         1,
         0.0f,
         0.15f,
         {},
         {},
         {},
         nullptr},
        {__LINE__,
         "a later box carries its score after the earlier decays (IoU 1/3, Gaussian)",
         {kUnit, {0, 0.5f, 1, 1.5f}},
         {0.9f, 0.8f},
         10,
         0,
         1,
         0.0f,
         0.15f,
         {0, 1},
         {0, 1},
         {0.9f, 0.8f * std::exp(-(0.5f * 0.5f) / 0.15f)},
         nullptr},
        {__LINE__,
         "equal scores: the first in list order is chosen",
         {kUnit, kFar, {4, 4, 5, 5}},
         {0.7f, 0.7f, 0.7f},
         10,
         0,
         1,
         0.35f,
         0.15f,
         {0, 1, 2},
         {0, 1, 2},
         {0.7f, 0.7f, 0.7f},
         nullptr},
        {__LINE__,
         "hard suppression keeps a box overlapping less than 0.01",
         {{0, 0, 1, 1}, {0.995f, 0, 2, 1}},
         {0.9f, 0.8f},
         10,
         0,
         1,
         0.35f,
         -1.0f,
         {0, 1},
         {0, 1},
         {0.9f, 0.8f},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.why);
        JovTensor *boxes = boxesOf(c.boxes);
        JovTensor *scores = nmsVector(c.scores);
        // Taken just before the call, so a message logged by an earlier row cannot satisfy this
        // row's check.
        size_t mark = cnnLogMark();
        Detections d = run(boxes, scores, c.maxCount, c.lower, c.upper, c.threshold, c.sigma);
        EXPECT_EQ(d.scoreIndex, c.scoreIndex);
        EXPECT_EQ(d.anchorIndex, c.anchorIndex);
        // This stops the test on a mismatch, because the loop below indexes both vectors by the
        // expected length.
        ASSERT_EQ(d.score.size(), c.score.size());
        for (size_t i = 0; i < c.score.size(); i++) {
            EXPECT_FLOAT_EQ(d.score[i], c.score[i]);
        }
        if (c.log != nullptr) {
            EXPECT_NE(cnnLogSince(mark).find(c.log), std::string::npos);
        }
        JovTensor_release(boxes);
        JovTensor_release(scores);
    }
}

// Starts from one valid pair of boxes and scores and replaces an argument at a time, so each
// refusal has a single cause. A refusal shows as a count of 0, and run also checks that the guards
// stayed untouched.
TEST(SoftNms, RefusedShapes)
{
    JovTensor *boxes = nmsBoxes({{0, 0, 1, 1}, {2, 2, 3, 3}});
    JovTensor *scores = nmsVector({0.9f, 0.8f});
    int32_t wrongDims[2] = {2, 3};
    JovTensor *threeWide = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, wrongDims);
    JovTensor *shortClasses = nmsVector({1.0f});
    JovTensor *classes = nmsVector({1.0f, 2.0f});
    size_t mark = cnnLogMark();
    EXPECT_EQ(run(threeWide, scores, 5, 0, 1, 0.35f, 0.15f).n, 0);
    EXPECT_NE(cnnLogSince(mark).find("invalid SSD boxes (expected 4 but got 3)"), std::string::npos);
    EXPECT_EQ(run(scores, scores, 5, 0, 1, 0.35f, 0.15f).n, 0); // boxes of one dimension
    EXPECT_EQ(run(boxes, boxes, 5, 0, 1, 0.35f, 0.15f).n, 0); // scores of two dimensions
    EXPECT_EQ(run(boxes, scores, 5, 0, 1, 0.35f, 0.15f, shortClasses).n, 0); // classes of another length
    // The boxes are disjoint and both scores exceed 0.35, so a call that passes the shape checks
    // returns 2; this separates acceptance from the refusals around it.
    EXPECT_EQ(run(boxes, scores, 5, 0, 1, 0.35f, 0.15f, classes).n, 2); // classes checked, not used
    EXPECT_EQ(JovMind_softNMS(nullptr, nullptr, scores, 5, 0, 1, 0.35f, 0.15f, nullptr, nullptr, nullptr), 0);
    // every output array may be null
    EXPECT_EQ(JovMind_softNMS(boxes, nullptr, scores, 5, 0, 1, 0.35f, 0.15f, nullptr, nullptr, nullptr), 2);
    for (JovTensor *t : {boxes, scores, threeWide, shortClasses, classes}) {
        JovTensor_release(t);
    }
}

/* The Python reference writes the seeded cases with its answers; every one
 * must give the same indices and scores within 1e-6 relative. */
TEST(SoftNms, FiveHundredRandomCasesAgreeWithTheReference)
{
    // The process id keeps test processes running at the same time from writing to the same file.
    std::string path = "/tmp/jovmind-nms-cases-" + std::to_string(getpid()) + ".bin";
    // The case count passed here must agree with the count asserted after reading.
    std::string command = "/usr/bin/python3 " + nmsTool("softnms_ref.py") + " cases 20261217 500 " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    NmsReader in(nmsReadFile(path));
    // Removed before the first check of the contents, so a failing assertion further down leaves
    // no file behind.
    std::remove(path.c_str());
    int32_t count = in.i32();
    ASSERT_EQ(count, 500);
    // decays counts the cases by kind: index 0 Gaussian, 1 hard, 2 linear.
    int decays[3] = {0, 0, 0}, detections = 0, sortCases = 0;
    for (int32_t i = 0; i < count; i++) {
        // The reads must follow the file's order: three integers, four floats, 4 * a box values, s
        // scores, then the answer as a count, the score indices, the anchor indices and the
        // scores. Declarators in one declaration are initialized from left to right, so these
        // lines keep that order; the same reads written as function arguments would not.
        int32_t a = in.i32(), s = in.i32(), maxCount = in.i32();
        float lower = in.f32(), upper = in.f32(), threshold = in.f32(), sigma = in.f32();
        // Checked before a and s are used as sizes, so a truncated file does not shape the
        // tensors.
        ASSERT_TRUE(in.ok());
        int32_t dims[2] = {a, 4};
        JovTensor *boxes = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, dims);
        for (int32_t r = 0; r < a; r++) {
            for (int32_t c = 0; c < 4; c++) {
                *static_cast<float *>(JovTensor_data2(boxes, r, c)) = in.f32();
            }
        }
        std::vector<float> scoreValues(static_cast<size_t>(s));
        for (float &v : scoreValues) {
            v = in.f32();
        }
        JovTensor *scores = nmsVector(scoreValues);
        Detections want;
        want.n = in.i32();
        for (int32_t k = 0; k < want.n; k++) {
            want.scoreIndex.push_back(in.i32());
        }
        for (int32_t k = 0; k < want.n; k++) {
            want.anchorIndex.push_back(in.i32());
        }
        for (int32_t k = 0; k < want.n; k++) {
            want.score.push_back(in.f32());
        }
        // Confirms the whole record was read before its answer is compared with anything.
        ASSERT_TRUE(in.ok());
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << a << " anchors, " << s << " scores, max "
                                        << maxCount << ", bounds " << lower << ".." << upper << ", threshold "
                                        << threshold << ", sigma " << sigma);
        Detections got = run(boxes, scores, maxCount, lower, upper, threshold, sigma);
        EXPECT_EQ(got.scoreIndex, want.scoreIndex);
        EXPECT_EQ(got.anchorIndex, want.anchorIndex);
        // The index comparisons above do not stop the test, so the two lengths may differ here;
        // the loop stays within the shorter one.
        for (size_t k = 0; k < want.score.size() && k < got.score.size(); k++) {
            // The tolerance scales with the expected score: 0.5 allows a difference of 5e-7, and
            // an expected 0 must be matched exactly.
            EXPECT_LE(std::fabs(got.score[k] - want.score[k]), 1e-6 * std::fabs(want.score[k]))
                << "detection " << k;
        }
        decays[sigma > 0 ? 0 : sigma < 0 ? 1 : 2]++;
        // Sort mode is recognized by clamping the bounds to 0..1 and finding the lower not below
        // the upper: 0.5 and 0.5 count, 0 and 1 do not. The comparison adds 1 or 0.
        sortCases += std::max(lower, 0.0f) >= std::min(upper, 1.0f);
        detections += got.n;
        JovTensor_release(boxes);
        JovTensor_release(scores);
    }
    // Bytes left over would mean that the writer and this reader disagree about the record layout.
    EXPECT_TRUE(in.atEnd());
    // the cases cover every decay and both modes
    EXPECT_GT(decays[0], 50);
    EXPECT_GT(decays[1], 50);
    EXPECT_GT(decays[2], 50);
    EXPECT_GT(sortCases, 20);
    // Over 500 cases this asks for more than ten detections per case on average, so agreement on
    // mostly empty answers cannot pass.
    EXPECT_GT(detections, 5000);
}

TEST(SoftNmsSet, TwoAndThreeTensorSets)
{
    // Boxes 0 and 1 are identical and box 2 lies apart. Score 0.9 at index 1 wins, index 0 decays
    // to 0 and is dropped, and index 2 keeps 0.5, so rows 1 and 2 remain.
    JovTensor *boxes = nmsBoxes({{0, 0, 1, 1}, {0, 0, 1, 1}, {2, 2, 3, 3}});
    JovTensor *scores = nmsVector({0.8f, 0.9f, 0.5f});
    int32_t dims[2] = {3, 2};
    JovTensor *features = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, dims);
    // Each value encodes its place as 10 * row + column, so a kept value tells which row it was
    // copied from.
    for (int32_t r = 0; r < 3; r++) {
        for (int32_t c = 0; c < 2; c++) {
            *static_cast<float *>(JovTensor_data2(features, r, c)) = float(10 * r + c);
        }
    }
    JovTensorSet *two = JovTensorSet_create();
    JovTensorSet_append(two, boxes);
    JovTensorSet_append(two, scores);
    // A limit of 0 in the set form does not cut the result: both surviving boxes come back,
    // whereas JovMind_softNMS returns nothing for max_count 0.
    JovTensorSet *out = JovMind_softNMSSet(two, 0, 0, 1, 0.35f, 0.15f);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(JovTensorSet_getSize(out), 2u);
    // Borrowed from the set: they are not released here and are read before the set is.
    JovTensor *keptBoxes = JovTensorSet_get(out, 0), *keptScores = JovTensorSet_get(out, 1);
    ASSERT_EQ(JovTensor_dimension(keptBoxes, 0), 2u);
    EXPECT_EQ(JovTensor_dimension(keptBoxes, 1), 4u);
    EXPECT_FLOAT_EQ(*static_cast<float *>(JovTensor_data1(keptScores, 0)), 0.9f);
    EXPECT_FLOAT_EQ(*static_cast<float *>(JovTensor_data1(keptScores, 1)), 0.5f);
    // The second kept row begins with 2, which only box 2 does, so boxes were gathered in the same
    // order as the scores.
    EXPECT_FLOAT_EQ(*static_cast<float *>(JovTensor_data2(keptBoxes, 1, 0)), 2.0f);
    JovTensorSet_release(out);

    // The input order is boxes, features, scores, but the result carries the features last, at
    // index 2.
    JovTensorSet *three = JovTensorSet_create();
    JovTensorSet_append(three, boxes);
    JovTensorSet_append(three, features);
    JovTensorSet_append(three, scores);
    out = JovMind_softNMSSet(three, 1, 0, 1, 0.35f, 0.15f);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(JovTensorSet_getSize(out), 3u);
    JovTensor *keptFeatures = JovTensorSet_get(out, 2);
    // The limit of 1 leaves just the best detection, score index 1, whose feature in column 1 is
    // 10 * 1 + 1 = 11.
    ASSERT_EQ(JovTensor_dimension(keptFeatures, 0), 1u);
    EXPECT_FLOAT_EQ(*static_cast<float *>(JovTensor_data2(keptFeatures, 0, 1)), 11.0f); // score index 1
    JovTensorSet_release(out);

    // One mark serves the three refusals below, since each looks for a different message.
    size_t mark = cnnLogMark();
    JovTensorSet *one = JovTensorSet_create();
    JovTensorSet_append(one, boxes);
    EXPECT_EQ(JovMind_softNMSSet(one, 0, 0, 1, 0.35f, 0.15f), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("invalid batch for detector (expecting 2 or 3 elements, got 1)"),
              std::string::npos);
    JovTensorSet *badFeatures = JovTensorSet_create();
    int32_t twoRows[2] = {2, 2};
    // Its values are not set, because both sets that hold it are refused for its shape.
    JovTensor *shortFeatures = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, twoRows);
    JovTensorSet_append(badFeatures, boxes);
    JovTensorSet_append(badFeatures, shortFeatures);
    JovTensorSet_append(badFeatures, scores);
    EXPECT_EQ(JovMind_softNMSSet(badFeatures, 0, 0, 1, 0.35f, 0.15f), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("number of features (2) does not match number of scores (3)"),
              std::string::npos);
    // The 2 x 2 tensor stands in the boxes' place here, and two scores match its two rows, so the
    // width is the only thing wrong.
    JovTensorSet *threeWide = JovTensorSet_create();
    JovTensorSet_append(threeWide, shortFeatures);
    JovTensor *twoScores = nmsVector({0.5f, 0.5f});
    JovTensorSet_append(threeWide, twoScores);
    EXPECT_EQ(JovMind_softNMSSet(threeWide, 0, 0, 1, 0.35f, 0.15f), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("invalid boxes (expected 4 components per box but got 2)"),
              std::string::npos);
    // nothing above the threshold: no set
    JovTensorSet *low = JovTensorSet_create();
    // Each score lies below the threshold of 0.35. An empty result is a null pointer and not an
    // empty set, the same return value as a refusal.
    JovTensor *lowScores = nmsVector({0.1f, 0.1f, 0.1f});
    JovTensorSet_append(low, boxes);
    JovTensorSet_append(low, lowScores);
    EXPECT_EQ(JovMind_softNMSSet(low, 0, 0, 1, 0.35f, 0.15f), nullptr);

    // Tensors such as boxes were appended to several sets, yet the test still holds its own
    // reference to each and releases it once, in the loop after this one.
    for (JovTensorSet *s : {two, three, one, badFeatures, threeWide, low}) {
        JovTensorSet_release(s);
    }
    for (JovTensor *t : {boxes, scores, features, shortFeatures, lowScores, twoScores}) {
        JovTensor_release(t);
    }
}

} // namespace
