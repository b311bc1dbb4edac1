// Tensor values and nested-list conversions: shapes of lists, typed fills,
// the string forms, duplication, set-from-any, and the function table that
// other layers take from the package's environment.
#include "jovtcl/jovtcl.h"
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Interp {
    Tcl_Interp *interp;
    Interp() : interp(Tcl_CreateInterp()) {}
    ~Interp() { Tcl_DeleteInterp(interp); }
    operator Tcl_Interp *() const { return interp; }
};

struct Obj {
    Tcl_Obj *o;
    explicit Obj(Tcl_Obj *value) : o(value) { Tcl_IncrRefCount(o); }
    explicit Obj(const char *text) : Obj(Tcl_NewStringObj(text, -1)) {}
    ~Obj() { Tcl_DecrRefCount(o); }
    operator Tcl_Obj *() const { return o; }
};

std::string text(Tcl_Obj *value)
{
    return Tcl_GetString(value);
}

} // namespace

TEST(JovtclValues, ListShapes)
{
    Tcl_FindExecutable(nullptr);
    Interp tcl;
    struct {
        int line;
        const char *list;
        int rank;
        std::vector<int32_t> dims;
    } rows[] = {
        {__LINE__, "5", 0, {}},
        {__LINE__, "{5}", 0, {}},                 // a one-element list is the scalar
        {__LINE__, "1 2 3", 1, {3}},
        {__LINE__, "{1 2 3}", 2, {1, 3}},         // the list holds one list of three
        {__LINE__, "{1 2} {3 4} {5 6}", 2, {3, 2}},
        {__LINE__, "{{1 2}} {{3 4}}", 3, {2, 1, 2}},
        {__LINE__, "{{1 2} {1 2}} {{1 2} {1 2}}", 3, {2, 2, 2}},
        {__LINE__, "{{{{1 2}}}}", 0, {}},         // stacked one-element lists collapse
        {__LINE__, "", -1, {}},                   // an empty list has no shape
        {__LINE__, "{1 2", -1, {}},               // unbalanced braces
    };
    for (const auto &r : rows) {
        Obj value(r.list);
        int32_t dims[8] = {};
        EXPECT_EQ(Jovtcl_listShape(tcl, value, dims, 8), r.rank) << "line " << r.line;
        for (size_t i = 0; i < r.dims.size(); i++) {
            EXPECT_EQ(dims[i], r.dims[i]) << "line " << r.line << " dim " << i;
        }
    }
}

TEST(JovtclValues, FillsAndStringForms)
{
    Interp tcl;
    struct {
        int line;
        const char *list;
        int32_t type;
        const char *printed; // null: the fill fails
    } rows[] = {
        {__LINE__, "1 2 3", 0, "1.0 2.0 3.0"},
        {__LINE__, "{1 2} {3 4} {5 6}", JOVTENSOR_FLOAT, "{1.0 2.0} {3.0 4.0} {5.0 6.0}"},
        {__LINE__, "5", JOVTENSOR_FLOAT, "5.0"},
        {__LINE__, "{1 2 3}", JOVTENSOR_FLOAT, "{1.0 2.0 3.0}"},
        {__LINE__, "{1 2} {3}", JOVTENSOR_FLOAT, nullptr},   // ragged
        {__LINE__, "4294967295", JOVTENSOR_UINT, "4294967295"},
        {__LINE__, "-1 2", JOVTENSOR_UINT32, "4294967295 2"},
        {__LINE__, "-9223372036854775808", JOVTENSOR_INT64, "-9223372036854775808"},
        {__LINE__, "18446744073709551615", JOVTENSOR_UINT64, "18446744073709551615"},
        {__LINE__, "70000 -1", JOVTENSOR_SHORT, "4464 -1"},
        {__LINE__, "1 2", 3, nullptr},                        // raw elements have no number form
        {__LINE__, "a b", JOVTENSOR_DOUBLE, nullptr},
    };
    for (const auto &r : rows) {
        Obj value(r.list);
        JovTensor *tensor = Jovtcl_tensorFromList(tcl, value, r.type);
        if (r.printed == nullptr) {
            EXPECT_EQ(tensor, nullptr) << "line " << r.line;
            continue;
        }
        ASSERT_NE(tensor, nullptr) << "line " << r.line;
        EXPECT_EQ(JovTensor_isPacked(tensor), 1);
        Obj held(Jovtcl_newTensorObj(tensor));
        EXPECT_EQ(text(held), r.printed) << "line " << r.line;
        JovTensor_release(tensor);
    }
    // Rank 5 measures the shape a second time into a larger array.
    std::string five = "1 2";
    for (int i = 0; i < 4; i++) {
        five = "{" + five + "} {" + five + "}";
    }
    Obj fiveValue(five.c_str());
    JovTensor *t5 = Jovtcl_tensorFromList(tcl, fiveValue, JOVTENSOR_INT);
    ASSERT_NE(t5, nullptr);
    EXPECT_EQ(JovTensor_rank(t5), 5u);
    EXPECT_EQ(*static_cast<int32_t *>(JovTensor_xdata(t5, 5, 1, 1, 1, 1, 1)), 2);
    Obj fivePrinted(Jovtcl_newTensorObj(t5));
    JovTensor_release(t5);
    EXPECT_EQ(text(fivePrinted), five);

    // A ragged list fails without a message; a bad number leaves Tcl's.
    Tcl_ResetResult(tcl);
    Obj ragged("{1 2} {3}");
    EXPECT_EQ(Jovtcl_tensorFromList(tcl, ragged, 0), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "");
    // So does one whose first elements announce 2^40 elements in 160 bytes:
    // it is refused before any storage is sized for it.
    std::string deep = "1";
    for (int i = 0; i < 40; i++) {
        deep = "{" + deep + " 2}";
    }
    Obj deepValue(deep.c_str());
    EXPECT_EQ(Jovtcl_listShape(tcl, deepValue, nullptr, 0), 41); // 2 x ... x 2 x 1
    EXPECT_EQ(Jovtcl_tensorFromList(tcl, deepValue, 0), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "");
    Obj bad("1 x");
    EXPECT_EQ(Jovtcl_tensorFromList(tcl, bad, JOVTENSOR_INT), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "expected integer but got \"x\"");
    // Nesting past 64 levels is refused with a message, not walked level
    // by level (each level of a text a copy of the text inside it).
    std::string nested = std::string(5000, '{') + "1" + std::string(5000, '}');
    std::string ranked = std::string(5000, '{') + "1";
    for (int i = 0; i < 5000; i++) {
        ranked += "} 2";
    }
    Obj nestedValue(ranked.c_str());
    EXPECT_EQ(Jovtcl_listShape(tcl, nestedValue, nullptr, 0), -1);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "list nested deeper than 64 levels");
    Tcl_ResetResult(tcl);
    Obj wrappedValue(nested.c_str());
    EXPECT_EQ(Jovtcl_tensorFromList(tcl, wrappedValue, JOVTENSOR_INT), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "list nested deeper than 64 levels");
}

TEST(JovtclValues, ValueTypeSharesAndConverts)
{
    Interp tcl;
    JovTensor *tensor = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, 2, 3);
    Obj value(Jovtcl_newTensorObj(tensor));
    EXPECT_EQ(JovClassObject_refcount(tensor), 2);
    JovTensor *again = Jovtcl_getTensorFromObj(tcl, value, 0);
    EXPECT_EQ(again, tensor);
    JovTensor_release(again);
    int32_t dims[4];
    EXPECT_EQ(Jovtcl_listShape(tcl, value, dims, 4), 2);
    EXPECT_EQ(dims[1], 3);

    // A copy made before any string exists shares the tensor and prints.
    Obj copy(Tcl_DuplicateObj(value));
    EXPECT_EQ(JovClassObject_refcount(tensor), 3);
    EXPECT_EQ(text(copy), "{0.0 0.0 0.0} {0.0 0.0 0.0}");
    EXPECT_EQ(text(value), "{0.0 0.0 0.0} {0.0 0.0 0.0}");
    JovTensor_release(tensor);

    // A raw tensor still prints (its bytes), so no value is left formless.
    JovTensor *raw = JovTensor_xcreate(2, 0, 1, 2);
    Obj rawValue(Jovtcl_newTensorObj(raw));
    JovTensor_release(raw);
    EXPECT_EQ(text(rawValue), "{0 0} {0 0}");

    // Set-from-any makes a list a float tensor and keeps its string.
    Obj list("{1 2} {3 4}");
    const Tcl_ObjType *type = Tcl_GetObjType("JovTensor");
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(Tcl_ConvertToType(tcl, list, type), TCL_OK);
    EXPECT_EQ(list.o->typePtr, type);
    EXPECT_EQ(text(list), "{1 2} {3 4}");
    JovTensor *converted = Jovtcl_getTensorFromObj(tcl, list, 0);
    EXPECT_EQ(*static_cast<float *>(JovTensor_data2(converted, 1, 0)), 3.0f);
    JovTensor_release(converted);
    Obj empty("");
    EXPECT_NE(Tcl_ConvertToType(tcl, empty, type), TCL_OK);
}

TEST(JovtclValues, FunctionTableFromEnvironment)
{
    Interp tcl;
    ASSERT_EQ(Jovtcl_InitStandAlone(tcl), TCL_OK);
    VornUtilsEnv *env = Jovtcl_getEnv(tcl);
    ASSERT_NE(env, nullptr);
    VornUtilsStubInitProc *init = VornUtils_getStubInit(env);
    ASSERT_NE(init, nullptr);
    JovTclStub stub = {};
    EXPECT_EQ(init(&stub), 0);
    EXPECT_EQ(init(nullptr), -1);
    EXPECT_EQ(stub.newTensorObj, Jovtcl_newTensorObj);
    EXPECT_EQ(stub.getTensorFromObj, Jovtcl_getTensorFromObj);
    EXPECT_EQ(stub.createChannelStream, Jovtcl_createChannelStream);
    EXPECT_EQ(stub.createStreamChannel, Jovtcl_createStreamChannel);
    Obj list("1 2");
    JovTensor *t = stub.getTensorFromObj(tcl, list, 0);
    ASSERT_NE(t, nullptr);
    Obj v(stub.newTensorObj(t));
    JovTensor_release(t);
    EXPECT_EQ(text(v), "1.0 2.0");
    EXPECT_EQ(Tcl_Eval(tcl, "::jov::tensor shape {1 2 3}"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(tcl), "3");
}
