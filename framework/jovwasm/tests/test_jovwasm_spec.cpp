/*
 * test_jovwasm_spec.cpp -- a .wast suite of numeric, control, memory, table,
 * bulk-memory and reference-type edges, turned into JSON and modules by
 * wabt's wast2json and replayed through this layer's API; wabt's own
 * spectest-interp replays the same JSON as the reference. Every command must
 * pass on both sides, and every invalid or malformed module is refused.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jovwasm/jovwasm.h"

namespace {

// Commands run from top to bottom, and an invoke goes to the module defined last before it, so
// state carries over between assertions. In the second module store_last must come before
// load_last, which reads the 7 it left. The first grow answers the old size, 1, and the second
// answers -1 because the maximum is 2 pages. After that growth fill_oob still traps: 131070 + 10
// is past the 131072 bytes of two pages.
const char kSuite[] = R"WAST(
(module
  (func (export "div_s") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
  (func (export "rem_s") (param i32 i32) (result i32) (i32.rem_s (local.get 0) (local.get 1)))
  (func (export "shl") (param i32 i32) (result i32) (i32.shl (local.get 0) (local.get 1)))
  (func (export "shr_s64") (param i64 i64) (result i64) (i64.shr_s (local.get 0) (local.get 1)))
  (func (export "fmin") (param f32 f32) (result f32) (f32.min (local.get 0) (local.get 1)))
  (func (export "fmax") (param f32 f32) (result f32) (f32.max (local.get 0) (local.get 1)))
  (func (export "nearest") (param f64) (result f64) (f64.nearest (local.get 0)))
  (func (export "trunc") (param f32) (result i32) (i32.trunc_f32_s (local.get 0)))
  (func (export "trunc_sat") (param f64) (result i32) (i32.trunc_sat_f64_s (local.get 0)))
  (func (export "trunc_sat_u64") (param f32) (result i64) (i64.trunc_sat_f32_u (local.get 0)))
  (func (export "ext8") (param i32) (result i32) (i32.extend8_s (local.get 0)))
  (func (export "br_table") (param i32) (result i32)
    (block (block (block (br_table 0 1 2 (local.get 0))) (return (i32.const 10))) (return (i32.const 11)))
    (i32.const 12))
  (func (export "swap") (param i32 i32) (result i32 i32) (local.get 1) (local.get 0))
  (func (export "multi_block") (result i32)
    (block (result i32 i32) (i32.const 3) (i32.const 4)) (i32.add))
)
(assert_trap (invoke "div_s" (i32.const 0x80000000) (i32.const -1)) "integer overflow")
(assert_trap (invoke "div_s" (i32.const 1) (i32.const 0)) "integer divide by zero")
(assert_return (invoke "rem_s" (i32.const 0x80000000) (i32.const -1)) (i32.const 0))
(assert_return (invoke "rem_s" (i32.const -7) (i32.const 2)) (i32.const -1))
(assert_return (invoke "shl" (i32.const 1) (i32.const 33)) (i32.const 2))
(assert_return (invoke "shr_s64" (i64.const -8) (i64.const 65)) (i64.const -4))
(assert_return (invoke "fmin" (f32.const 0) (f32.const -0)) (f32.const -0))
(assert_return (invoke "fmax" (f32.const -0) (f32.const 0)) (f32.const 0))
(assert_return (invoke "fmin" (f32.const nan) (f32.const 1)) (f32.const nan:canonical))
(assert_return (invoke "fmax" (f32.const 1) (f32.const nan:0x200000)) (f32.const nan:arithmetic))
(assert_return (invoke "nearest" (f64.const 2.5)) (f64.const 2))
(assert_return (invoke "nearest" (f64.const -3.5)) (f64.const -4))
(assert_return (invoke "nearest" (f64.const -0.5)) (f64.const -0))
(assert_trap (invoke "trunc" (f32.const nan)) "invalid conversion to integer")
(assert_trap (invoke "trunc" (f32.const 2147483648)) "integer overflow")
(assert_return (invoke "trunc" (f32.const -2147483648)) (i32.const -2147483648))
(assert_return (invoke "trunc_sat" (f64.const 1e10)) (i32.const 2147483647))
(assert_return (invoke "trunc_sat" (f64.const -1e10)) (i32.const -2147483648))
(assert_return (invoke "trunc_sat" (f64.const nan)) (i32.const 0))
(assert_return (invoke "trunc_sat_u64" (f32.const -1)) (i64.const 0))
(assert_return (invoke "ext8" (i32.const 0x80)) (i32.const -128))
(assert_return (invoke "br_table" (i32.const 0)) (i32.const 10))
(assert_return (invoke "br_table" (i32.const 1)) (i32.const 11))
(assert_return (invoke "br_table" (i32.const 99)) (i32.const 12))
(assert_return (invoke "swap" (i32.const 1) (i32.const 2)) (i32.const 2) (i32.const 1))
(assert_return (invoke "multi_block") (i32.const 7))

(module
  (memory 1 2)
  (func (export "load_last") (result i32) (i32.load8_u (i32.const 65535)))
  (func (export "load_past") (result i32) (i32.load16_u (i32.const 65535)))
  (func (export "store_last") (param i32) (i32.store8 (i32.const 65535) (local.get 0)))
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
  (func (export "fill_copy") (result i32)
    (memory.fill (i32.const 100) (i32.const 0x41) (i32.const 4))
    (memory.copy (i32.const 200) (i32.const 100) (i32.const 4))
    (i32.load (i32.const 200)))
  (func (export "fill_oob") (memory.fill (i32.const 131070) (i32.const 0) (i32.const 10)))
)
(assert_return (invoke "store_last" (i32.const 7)))
(assert_return (invoke "load_last") (i32.const 7))
(assert_trap (invoke "load_past") "out of bounds memory access")
(assert_return (invoke "grow" (i32.const 1)) (i32.const 1))
(assert_return (invoke "grow" (i32.const 1)) (i32.const -1))
(assert_return (invoke "fill_copy") (i32.const 0x41414141))
(assert_trap (invoke "fill_oob") "out of bounds memory access")

(module
  (type $v_i (func (result i32)))
  (type $i_i (func (param i32) (result i32)))
  (table 2 funcref)
  (elem (i32.const 0) $one $inc)
  (func $one (type $v_i) (i32.const 1))
  (func $inc (type $i_i) (i32.add (local.get 0) (i32.const 1)))
  (func (export "call0") (result i32) (call_indirect (type $v_i) (i32.const 0)))
  (func (export "call_wrong") (result i32) (call_indirect (type $v_i) (i32.const 1)))
  (func (export "call_oob") (result i32) (call_indirect (type $v_i) (i32.const 5)))
  (func (export "is_null") (result i32) (ref.is_null (ref.null func)))
  (func (export "slot_null") (param i32) (result i32) (ref.is_null (table.get 0 (local.get 0))))
)
(assert_return (invoke "call0") (i32.const 1))
(assert_trap (invoke "call_wrong") "indirect call signature mismatch")
(assert_trap (invoke "call_oob") "undefined element")
(assert_return (invoke "is_null") (i32.const 1))
(assert_return (invoke "slot_null" (i32.const 1)) (i32.const 0))

(assert_invalid (module (func (result i32) (i64.const 1))) "type mismatch")
(assert_invalid (module (func (local.get 0))) "unknown local")
(assert_invalid (module (memory 1) (memory 1)) "multiple memories")
(assert_malformed (module binary "\00asm\02\00\00\00") "unknown binary version")
(assert_malformed (module binary "\00asm\01\00\00\00\01\05\01\60\00\01") "unexpected end")
)WAST";

/* A small reader for wast2json's output: objects, arrays, strings, numbers. */
struct Json {
    // Null is also what a lookup of an absent key answers. Numbers stay as text, so a 64-bit value
    // is not rounded through a double, and a quoted or a bare number is read the same way, through
    // text.
    enum Kind { Null, Number, String, Array, Object } kind = Null;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    // A missing key answers one shared empty value instead of failing or inserting, so the map
    // stays untouched. Its text is empty and its items run a loop zero times, which lets callers
    // chain lookups without checking each step.
    const Json &operator[](const char *key) const
    {
        static const Json none;
        auto found = fields.find(key);
        return found != fields.end() ? found->second : none;
    }
};

// Recursive descent over one cursor, p, into a NUL-terminated buffer the reader does not own; the
// buffer has to live as long as the reading goes on. The text is taken to be well-formed JSON.
// Strings are copied into the Json values, so the finished tree no longer needs the buffer.
struct JsonReader {
    const char *p;
    void space()
    {
        // The cast matters: isspace is undefined for a negative char. A NUL is not a space, so the
        // loop stops at the end of the text.
        while (isspace((unsigned char)*p)) {
            p++;
        }
    }
    // Skips leading space, then leaves p just past the value but before any space that follows,
    // which is why the loops below call space() after each nested value. For [1, 2] the inner
    // calls stop at the comma and at the closing bracket.
    Json value()
    {
        space();
        Json out;
        if (*p == '{') {
            out.kind = Json::Object;
            p++;
            space();
            while (*p != '}') {
                // A key is itself a quoted string, so value() reads it and only its text is kept.
                std::string key = value().text;
                space();
                p++; /* ':' */
                out.fields[key] = value();
                space();
                if (*p == ',') {
                    p++;
                    space();
                }
            }
            p++;
        } else if (*p == '[') {
            out.kind = Json::Array;
            p++;
            space();
            while (*p != ']') {
                out.items.push_back(value());
                space();
                if (*p == ',') {
                    p++;
                    space();
                }
            }
            p++;
        } else if (*p == '"') {
            out.kind = Json::String;
            p++;
            while (*p != '"') {
                // The backslash is dropped and the character after it is taken as it stands, so an
                // escaped quote goes into the text instead of ending the string.
                if (*p == '\\') {
                    p++;
                }
                out.text.push_back(*p++);
            }
            p++;
        } else {
            out.kind = Json::Number;
            // Whatever is not an object, array or string lands here, so a bare word such as true
            // would also come out as a Number holding its letters. The test for NUL ends a number
            // that closes the text.
            while (*p && (isalnum((unsigned char)*p) || *p == '-' || *p == '.')) {
                out.text.push_back(*p++);
            }
        }
        return out;
    }
};

// Answers an empty string when the file cannot be opened. Binary mode and appending by length keep
// NUL bytes, and a wasm module starts with one.
std::string readFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
    }
    fclose(f);
    return out;
}

// How many 32-bit cells a value takes in a call: two for the 64-bit types, one for any other.
int cellsOf(const std::string &type)
{
    return type == "i64" || type == "f64" ? 2 : 1;
}

// The JSON gives a value as the unsigned decimal of its bits, floats included: the f64 2.5 is
// 4612811918334230528, that is 0x4004000000000000. The low half goes first, so the i64 -8 becomes
// the cells 0xFFFFFFF8 and 0xFFFFFFFF.
void putValue(const Json &v, std::vector<uint32_t> &cells)
{
    uint64_t bits = strtoull(v["value"].text.c_str(), nullptr, 10);
    cells.push_back((uint32_t)bits);
    if (cellsOf(v["type"].text) == 2) {
        cells.push_back((uint32_t)(bits >> 32));
    }
}

// The bits are copied into a float or double rather than converted, since converting the integer
// would give an ordinary number. An f32 uses the low 32 bits alone.
bool isNan(const std::string &type, uint64_t bits)
{
    if (type == "f32") {
        float f;
        uint32_t b = (uint32_t)bits;
        memcpy(&f, &b, 4);
        return isnan(f);
    }
    double d;
    memcpy(&d, &bits, 8);
    return isnan(d);
}

// Replays the commands in order with one current module and instance, and a fresh exec for each
// invocation. Needs wast2json and spectest-interp on the PATH.
TEST(WasmSpec, SuiteAgreesWithSpectestInterp)
{
    // mkdtemp replaces the X's in place, so this has to be a writable array, and base may be
    // copied from it only after the call.
    char dir[] = "/tmp/jovwasm-spec-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    FILE *f = fopen((base + "/suite.wast").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kSuite, f);
    fclose(f);
    // Running inside the directory puts the module files next to suite.json, where the replay
    // finds them by joining base with each command's filename.
    std::string convert = "cd " + base + " && wast2json suite.wast -o suite.json 2>&1";
    ASSERT_EQ(system(convert.c_str()), 0) << "wast2json failed";

    /* The reference: wabt's own replay passes every command. */
    std::string reference = "cd " + base + " && spectest-interp suite.json > reference.txt 2>&1";
    // EXPECT, not ASSERT: the replay below still runs when the reference disagrees, so one run
    // shows both results.
    EXPECT_EQ(system(reference.c_str()), 0) << readFile(base + "/reference.txt");

    std::string text = readFile(base + "/suite.json");
    JsonReader reader{text.c_str()};
    Json suite = reader.value();
    // Also catches a missing or empty suite.json: its empty text reads as a Number, not an Object.
    ASSERT_EQ(suite.kind, Json::Object);
    JovWasm *wasm = nullptr;
    JovWasmInstance *instance = nullptr;
    int passed = 0, checked = 0;
    for (const Json &command : suite["commands"].items) {
        const std::string &type = command["type"].text;
        std::string where = "line " + command["line"].text + " " + type;
        if (type == "module") {
            // The new instance takes the place of the last one, so memory and tables start afresh
            // for the commands that follow. At the first module both pointers are still null.
            JovWasmInstance_release(instance);
            JovWasm_release(wasm);
            wasm = JovWasm_create();
            std::string bytes = readFile(base + "/" + command["filename"].text);
            ASSERT_EQ(JovWasm_load(wasm, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()), 0)
                << where;
            // No import table is given because no module in the suite imports anything.
            instance = JovWasm_instantiate(wasm, nullptr, 0x4000, 0x4000);
            ASSERT_NE(instance, nullptr) << where;
            continue;
        }
        if (type == "assert_invalid" || type == "assert_malformed") {
            // Only binary modules can be handed to JovWasm_load; a malformed module given as text
            // is a matter for the wat parser.
            if (command["module_type"].text != "binary") {
                continue;
            }
            checked++;
            // Loaded into an object of its own, so the current module and instance stay in place
            // for later commands.
            JovWasm *refused = JovWasm_create();
            std::string bytes = readFile(base + "/" + command["filename"].text);
            EXPECT_EQ(JovWasm_load(refused, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()), -1)
                << where;
            passed += !::testing::Test::HasFailure();
            JovWasm_release(refused);
            continue;
        }
        if (type != "assert_return" && type != "assert_trap" && type != "action") {
            continue;
        }
        checked++;
        const Json &action = command["action"];
        JovWasmFunction *function = JovWasmInstance_findFunction(instance, action["field"].text.c_str(), nullptr);
        ASSERT_NE(function, nullptr) << where;
        std::vector<uint32_t> cells;
        for (const Json &arg : action["args"].items) {
            putValue(arg, cells);
        }
        // Results come back in the same cells, from the first one on, so a function with few or no
        // arguments needs room added: load_last passes nothing and answers one cell.
        cells.resize(cells.size() + 8, 0);
        JovWasmExec *exec = JovWasmExec_create(instance, 0x4000);
        // The instance outlives the exec, and the checks below read the failure from it after the
        // exec is released. Without clearing, the message of an earlier trap could satisfy the
        // check for this one.
        JovWasmInstance_clearException(instance);
        int status = JovWasmExec_call(exec, function, (int)cells.size(), cells.data());
        JovWasmExec_release(exec);
        if (type == "assert_trap") {
            // A trap needs the failing status and some message; the wording in the suite is not
            // compared.
            EXPECT_EQ(status, -1) << where;
            EXPECT_NE(JovWasmInstance_getException(instance), nullptr) << where;
            continue;
        }
        // The message may be null, and streaming a null char pointer is undefined, so an empty
        // string stands in for it.
        ASSERT_EQ(status, 0) << where << ": " << (JovWasmInstance_getException(instance) ?: "");
        size_t at = 0;
        // Walks the results by their width: swap(1, 2) is checked as 2 in cell 0 and 1 in cell 1,
        // while an i64 joins two cells, low half first. A command that expects no values, such as
        // store_last, is checked by its status alone.
        for (const Json &expected : command["expected"].items) {
            const std::string &valueType = expected["type"].text;
            uint64_t got = cells[at];
            if (cellsOf(valueType) == 2) {
                got |= (uint64_t)cells[at + 1] << 32;
            }
            at += cellsOf(valueType);
            const std::string &want = expected["value"].text;
            // nan:canonical and nan:arithmetic name a class of bit patterns, not one number, and
            // strtoull would read them as 0. Here any NaN of the right type will do.
            if (want.rfind("nan:", 0) == 0) {
                EXPECT_TRUE(isNan(valueType, got)) << where;
            } else {
                uint64_t bits = strtoull(want.c_str(), nullptr, 10);
                if (valueType == "i32" || valueType == "f32") {
                    got &= 0xFFFFFFFFu;
                }
                // Comparing bits rather than floats tells -0 from 0: fmin(0, -0) has to answer
                // 2147483648, the sign bit alone, where a float comparison would accept either
                // zero.
                EXPECT_EQ(got, bits) << where;
            }
        }
    }
    // Guards against a replay that passes because it checked nothing, as an empty command list
    // would. The suite holds 43 assertions, so the test fails once three of them are skipped.
    EXPECT_GT(checked, 40);
    JovWasmInstance_release(instance);
    JovWasm_release(wasm);
    std::string cleanup = "rm -rf " + base;
    (void)system(cleanup.c_str());
}

} // namespace
