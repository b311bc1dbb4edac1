/*
 * options.cpp -- JovOptions: option names kept in a value tree, matched
 * exactly or by unique or ambiguous prefix.
 */
#include "jovsal/options.h"

#include "jovsal/value.h"

#include <string.h>

// Keeps option names as keys of an ordered tree, with null values, and looks them up by full name
// or by prefix. A match hands back a tree node, which then serves as a cursor: one call reads its
// name and another steps to the following node. That step knows nothing of the prefix, so a caller
// listing candidates must stop after the count that the match reported.
struct JovOptions {
    JovRBTree *tree;
};

namespace {

void *optionsInit(void *object)
{
    auto *options = static_cast<JovOptions *>(object);
    options->tree = JovRBTree_create();
    return options->tree != nullptr ? object : nullptr;
}

void optionsDestroy(void *object)
{
    auto *options = static_cast<JovOptions *>(object);
    JovRBTree_release(options->tree);
    options->tree = nullptr;
}

/* The name's byte length, or -1 when it names nothing. */
int32_t nameLength(const char *name, int32_t length)
{
    if (name == nullptr || length == 0) {
        return -1;
    }
    // A negative length means the name is NUL-terminated and gets measured here; a positive one is
    // taken as given.
    size_t n = length < 0 ? strlen(name) : static_cast<size_t>(length);
    return n == 0 || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovOptions, "JovOptions", sizeof(JovOptions), optionsInit, optionsDestroy, nullptr)

JovOptions *JovOptions_create(void)
{
    return JovOptions_allocate();
}

JovRBTreeNode *JovOptions_add(JovOptions *options, const char *name, int32_t length)
{
    int32_t n = nameLength(name, length);
    if (options == nullptr || n < 0) {
        return nullptr;
    }
    return JovRBTree_put(options->tree, name, n, nullptr);
}

JovRBTreeNode *JovOptions_match(JovOptions *options, const char *name, int32_t length, int *count)
{
    // Cleared before any check, so every early return leaves a count of 0.
    if (count != nullptr) {
        *count = 0;
    }
    int32_t n = nameLength(name, length);
    if (options == nullptr || n < 0) {
        return nullptr;
    }
    int exact = 0;
    JovRBTreeNode *first = JovRBTree_findnext(options->tree, name, n, &exact);
    if (first == nullptr) {
        return nullptr;
    }
    // A full name wins over longer names that it begins: with "help" and "helper" stored, "help"
    // gives a count of 1.
    if (exact) {
        if (count != nullptr) {
            *count = 1;
        }
        return first;
    }
    /* Every name that begins with the text follows the first one directly. */
    int matches = 0;
    for (JovRBTreeNode *node = first; node != nullptr; node = JovRBTree_getNext(options->tree, node)) {
        int32_t keyLength = 0;
        const char *key = static_cast<const char *>(JovRBTree_key(node, &keyLength));
        // The first name without the prefix ends the run: with "height", "help" and "host" stored,
        // "he" counts 2 and stops at "host".
        if (!JovString_startsWith(key, keyLength, name, n)) {
            break;
        }
        matches++;
    }
    if (count != nullptr) {
        *count = matches;
    }
    // An ambiguous prefix still returns a node, so only a count of 1 tells the caller that the
    // choice is unique.
    return matches > 0 ? first : nullptr;
}

const char *JovOptions_getOption(JovRBTreeNode *node, int32_t *length)
{
    return static_cast<const char *>(JovRBTree_key(node, length));
}

JovRBTreeNode *JovOptions_getNext(JovOptions *options, JovRBTreeNode *node)
{
    if (options == nullptr || node == nullptr) {
        return nullptr;
    }
    return JovRBTree_getNext(options->tree, node);
}
