// fuzz_html_layout.cpp -- style and layout of hostile documents: the input is
// a document (with its own style elements and attributes, read by the style
// pass) given to the widget, styled, laid out and painted into an image, and
// then scrolled to its end. Runs the real widget on a private Xvfb display.
#include <stddef.h>
#include <stdint.h>

#include "html_fuzz_widget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    html_fuzz::run(data, size, R"(
        .h reset
        .h configure -enablelayout 1
        set sheet ""
        regexp -nocase {<style[^>]*>(.*?)</style>} $doc -> sheet
        if {$sheet ne ""} { catch {.h style $sheet} }
        .h parse -final $doc
        .h _force
        update
        image delete [.h image]
        .h yview moveto 1
        update
        .h reset
    )");
    return 0;
}
