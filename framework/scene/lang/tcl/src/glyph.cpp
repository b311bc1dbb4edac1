/*
 * glyph.cpp -- the scene widget's GPU text subcommands glyphprepare,
 * glyphtext, glyphuse, glyphdraw and glyphrelease over the widget's text
 * renderer (made on demand, released with the widget's GL resources). They
 * run with the widget's context current; the renderer is scene/glyph.h.
 */
#include "scenetcl_int.h"

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

/* glyphprepare: the renderer on first use, then an empty text. A program
 * that does not link is an error carrying its info log in errorInfo. */
int SceneCmd_glyphprepare(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    if (scene->glyph == nullptr) {
        int linkFailed = 0;
        char *log = nullptr;
        scene->glyph = JovGPUGlyph_createReport(&linkFailed, &log);
        MemBlock<char> logBlock(log);
        if (scene->glyph == nullptr) {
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
    JovGPUGlyph_setText(scene->glyph, nullptr, 0);
    return TCL_OK;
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
