// fuzz_html_tree.cpp -- the document tree builder on arbitrary bytes: the
// input is parsed whole and in two pieces (split at its first byte's value)
// as a document and as a fragment, and the tree is walked (its nesting is
// bounded, so a walk cannot run out of stack). Style and layout are left to
// fuzz_html_layout.
#include <stddef.h>
#include <stdint.h>

#include "html_fuzz_widget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    html_fuzz::run(data, size, R"(
        .h reset
        .h configure -enablelayout 0
        set cut [expr {[string length $doc] ? [scan [string index $doc 0] %c] % ([string length $doc] + 1) : 0}]
        .h parse [string range $doc 0 [expr {$cut - 1}]]
        .h parse -final [string range $doc $cut end]
        set todo [list [.h node]]
        set n 0
        while {[llength $todo] && $n < 100000} {
            set node [lindex $todo end]
            set todo [lreplace $todo end end]
            incr n
            $node tag
            $node attribute
            foreach c [$node children] { lappend todo $c }
        }
        catch {.h fragment $doc}
        .h reset
    )");
    return 0;
}
