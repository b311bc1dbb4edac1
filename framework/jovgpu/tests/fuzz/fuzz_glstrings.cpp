/*
 * fuzz_glstrings.cpp -- the parsers of strings a GL driver hands back:
 * version strings and extension lists (whole-word search).
 */
#include <jovgpu.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    JovGPU_parseVersion(text.c_str());
    size_t split = text.find('\n');
    if (split != std::string::npos) {
        std::string list = text.substr(0, split);
        std::string name = text.substr(split + 1);
        const char *found = JovGPU_findExtension(list.c_str(), name.c_str());
        if (found != nullptr && std::strncmp(found, name.c_str(), std::strlen(name.c_str())) != 0) {
            __builtin_trap();
        }
    }
    int padded[2];
    JovGPU_computeTextureSize(static_cast<int>(size) - 100, static_cast<int>(size) * 3 - 50, &padded[0], &padded[1]);
    return 0;
}
