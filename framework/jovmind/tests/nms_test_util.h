/*
 * nms_test_util.h -- what the detection tests share: float tensors from
 * initialiser lists, the Python reference tools run as outside oracles,
 * and reading the little-endian files they write.
 */
#ifndef JOVMIND_TESTS_NMS_TEST_UTIL_H
#define JOVMIND_TESTS_NMS_TEST_UTIL_H

#include "jovmind.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

/* An n x 4 float tensor of the boxes (four values each). */
inline JovTensor *nmsBoxes(std::initializer_list<std::initializer_list<float>> rows)
{
    int32_t dims[2] = {static_cast<int32_t>(rows.size()), 4};
    JovTensor *t = JovTensor_create(JOVTENSOR_FLOAT, 0, 2, dims);
    int32_t r = 0;
    for (const auto &row : rows) {
        int32_t c = 0;
        for (float v : row) {
            *static_cast<float *>(JovTensor_data2(t, r, c++)) = v;
        }
        r++;
    }
    return t;
}

/* A float vector tensor of the values. */
inline JovTensor *nmsVector(const std::vector<float> &values)
{
    int32_t n = static_cast<int32_t>(values.size());
    JovTensor *t = JovTensor_create(JOVTENSOR_FLOAT, 0, 1, &n);
    if (t != nullptr && n > 0) {
        std::memcpy(JovTensor_data(t, 0, nullptr), values.data(), sizeof(float) * values.size());
    }
    return t;
}

/* The file of a Python tool under tests/tools. */
inline std::string nmsTool(const char *name)
{
    const char *root = std::getenv("SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/framework/jovmind/tests/tools/" + name;
}

inline std::string nmsReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/* Reads little-endian int32 and float32 values in order; ok() turns false
 * once a read ran past the end. */
class NmsReader {
public:
    explicit NmsReader(std::string bytes) : bytes_(std::move(bytes)) {}
    int32_t i32() { return take<int32_t>(); }
    float f32() { return take<float>(); }
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    template <class T>
    T take()
    {
        T v{};
        if (at_ + sizeof(T) > bytes_.size()) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return v;
    }
    std::string bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

#endif /* JOVMIND_TESTS_NMS_TEST_UTIL_H */
