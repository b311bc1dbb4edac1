/*
 * tree_lines.h -- an archive's tree as text for the archive tests: one line
 * per node in walk order, and the same lines for a tree made by inserting
 * entry names one by one into an empty tree (what reading a central
 * directory must make, in whatever order its directories are used).
 */
#ifndef VORN_TESTS_TREE_LINES_H
#define VORN_TESTS_TREE_LINES_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "vorn/zvfs.h"

namespace treelines {

/* The entry names of a kit-shaped tree in the order zip(1) lists it: dirs
 * top directories "<letter>NN/", each with subdirs directories "sNN/" of
 * files files "fNNN.tcl". */
inline std::vector<std::string> nestedNames(char letter, int dirs, int subdirs, int files)
{
    std::vector<std::string> names;
    char name[64];
    for (int d = 0; d < dirs; d++) {
        snprintf(name, sizeof name, "%c%02d/", letter, d);
        names.push_back(name);
        for (int s = 0; s < subdirs; s++) {
            snprintf(name, sizeof name, "%c%02d/s%02d/", letter, d, s);
            names.push_back(name);
            for (int f = 0; f < files; f++) {
                snprintf(name, sizeof name, "%c%02d/s%02d/f%03d.tcl", letter, d, s, f);
                names.push_back(name);
            }
        }
    }
    return names;
}

/* Every node of an archive's tree as "D path" or "F path @offset" (the
 * member's local header offset), in walk order. */
inline std::vector<std::string> treeLines(const ZvfsArchive *archive)
{
    std::vector<std::string> lines;
    zvfsArchiveWalk(
        archive,
        [](void *cd, const char *path, const ZvfsNode *node) -> int {
            std::string line = zvfsNodeType(node) == ZVFS_NODE_DIRECTORY
                                   ? std::string("D ") + path
                                   : std::string("F ") + path + " @" + std::to_string(zvfsNodeOffset(node));
            static_cast<std::vector<std::string> *>(cd)->push_back(line);
            return 0;
        },
        &lines);
    return lines;
}

/* The lines of the tree made by inserting the names (a trailing separator
 * makes a directory entry) one by one, in order, into an empty tree: a file
 * gets the offset of the last entry naming it. Empty names and names with a
 * NUL are skipped, as a central directory's are. */
inline std::vector<std::string> insertedLines(const std::vector<std::string> &names,
                                              const std::vector<uint32_t> &offsets)
{
    ZvfsArchive *built = zvfsArchiveFromBytes(nullptr, 0, nullptr, 0, 0, nullptr);
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(built));
    std::map<const ZvfsNode *, uint32_t> last;
    for (size_t k = 0; k < names.size(); k++) {
        const std::string &name = names[k];
        if (name.empty() || name.find('\0') != std::string::npos) {
            continue;
        }
        bool directory = name.back() == '/' || name.back() == '\\';
        ZvfsNode *node = zvfsTreeInsert(root, name.c_str(), int(name.size()) - (directory ? 1 : 0),
                                        directory ? ZVFS_NODE_DIRECTORY : ZVFS_NODE_FILE, 1);
        if (node != nullptr && !directory) {
            last[node] = offsets[k];
        }
    }
    struct Walk {
        std::vector<std::string> lines;
        std::map<const ZvfsNode *, uint32_t> *last;
    } walk{{}, &last};
    zvfsArchiveWalk(
        built,
        [](void *cd, const char *path, const ZvfsNode *node) -> int {
            auto *w = static_cast<Walk *>(cd);
            std::string line = zvfsNodeType(node) == ZVFS_NODE_DIRECTORY
                                   ? std::string("D ") + path
                                   : std::string("F ") + path + " @" + std::to_string((*w->last)[node]);
            w->lines.push_back(line);
            return 0;
        },
        &walk);
    zvfsArchiveRelease(built);
    return walk.lines;
}

} // namespace treelines

#endif /* VORN_TESTS_TREE_LINES_H */
