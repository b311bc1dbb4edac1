/*
 * glyph.cpp -- the scene widget's GPU text subcommands glyphprepare,
 * glyphtext, glyphuse, glyphdraw and glyphrelease over the widget's text
 * renderer (made on demand, released with the widget's GL resources). They
 * run with the widget's context current; the renderer is scene/glyph.h.
 */
#include "scenetcl_int.h"
#include "glyph_tcl.h"

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

int SceneGlyph_prepare(Tcl_Interp *interp, JovGPUGlyph **renderer)
{
    if (*renderer == nullptr) {
        int linkFailed = 0;
        char *log = nullptr;
        *renderer = JovGPUGlyph_createReport(&linkFailed, &log);
        MemBlock<char> logBlock(log);
        if (*renderer == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(linkFailed ? "glyph program failed to link"
                                                                  : "can't create the glyph renderer",
                                                      -1));
            if (log != nullptr) {
                Tcl_AddErrorInfo(interp, "\n    info log of the glyph program:\n");
                Tcl_AddErrorInfo(interp, log);
            }
            return TCL_ERROR;
        }
    }
    JovGPUGlyph_setText(*renderer, nullptr, 0);
    return TCL_OK;
}

/* glyphprepare: the renderer on first use, then an empty text. A program
 * that does not link is an error; the widget stays usable. */
int SceneCmd_glyphprepare(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return SceneGlyph_prepare(interp, &scene->glyph);
}

/* glyphtext text ?text ...?: appends each text at size 1; nothing without
 * a renderer or texts. */
int SceneCmd_glyphtext(Scene *scene, Tcl_Interp *, int objc, Tcl_Obj *const objv[])
{
    if (scene->glyph == nullptr) {
        return TCL_OK;
    }
    for (int i = 2; i < objc; ++i) {
        /* Tcl's string form writes NUL as C0 80, so the text is whole. */
        JovGPUGlyph_setText(scene->glyph, Tcl_GetString(objv[i]), 1);
    }
    return TCL_OK;
}

int SceneCmd_glyphuse(Scene *scene, Tcl_Interp *, int, Tcl_Obj *const[])
{
    if (scene->glyph != nullptr) {
        JovGPUGlyph_useProgram(scene->glyph);
    }
    return TCL_OK;
}

int SceneCmd_glyphdraw(Scene *scene, Tcl_Interp *, int, Tcl_Obj *const[])
{
    if (scene->glyph != nullptr) {
        JovGPUGlyph_draw(scene->glyph);
        scene->frameShown = 0;
    }
    return TCL_OK;
}

int SceneCmd_glyphrelease(Scene *scene, Tcl_Interp *, int, Tcl_Obj *const[])
{
    SceneGlyph_freeResources(scene);
    return TCL_OK;
}

void SceneGlyph_freeResources(Scene *scene)
{
    if (scene->glyph != nullptr) {
        JovGPUGlyph_release(scene->glyph);
        scene->glyph = nullptr;
    }
}
