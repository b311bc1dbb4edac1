/*
 * lookup.cpp -- the widget from C (scene/widget.h): found by its Tk path
 * among the interpreter's live widgets or by its widget or 2-D handle
 * command, held by Tcl_Preserve references, and the entry of GL objects into
 * its name maps.
 */
#include "scenetcl_int.h"

#include <cstring>
#include <new>

namespace {

// Gives null for a null interpreter, for one without the package's environment and for an
// environment with no client data, so callers need one null test.
ScenePackageState *stateOf(Tcl_Interp *interp)
{
    VornUtilsEnv *env = interp != nullptr ? Scene_getEnv(interp) : nullptr;
    return env != nullptr ? static_cast<ScenePackageState *>(VornUtils_getClientData(env)) : nullptr;
}

} // namespace

// Walks the live widgets and compares full Tk path names. The scene comes back already held by
// Tcl_Preserve, so the caller must balance it with Scene_release. A miss returns null and leaves
// no message in the interpreter.
Scene *Scene_findByPath(Tcl_Interp *interp, const char *path)
{
    ScenePackageState *state = stateOf(interp);
    if (state == nullptr || state->widgets == nullptr || path == nullptr || path[0] != '.') {
        return nullptr;
    }
    for (Scene *scene : *state->widgets) {
        if (scene->lifecycle == SceneLifecycle::Created && scene->tkwin != nullptr && std::strcmp(Tk_PathName(scene->tkwin), path) == 0) {
            Tcl_Preserve(scene);
            return scene;
        }
    }
    return nullptr;
}

// Recognises a command by its C procedure rather than its name, so a renamed widget command still
// resolves. Unlike Scene_findByPath it takes no reference: call Scene_retain to keep the scene.
Scene *Scene_fromCommandName(Tcl_Interp *interp, const char *name)
{
    Tcl_CmdInfo info;
    if (interp == nullptr) {
        return nullptr;
    }
    if (name == nullptr || Tcl_GetCommandInfo(interp, name, &info) == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("expected command argument", -1));
        return nullptr;
    }
    // The client data may be cast to Scene because these two procedures take a Scene there; a
    // procedure added to this test must do the same.
    if (!info.isNativeObjectProc ||
        (info.objProc != SceneTk_widgetCmd && info.objProc != SceneContext2D_handleCmd) ||
        info.objClientData == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("expected handle command argument", -1));
        return nullptr;
    }
    return static_cast<Scene *>(info.objClientData);
}

Scene *Scene_fromCommandObj(Tcl_Interp *interp, Tcl_Obj *obj)
{
    return Scene_fromCommandName(interp, obj != nullptr ? Tcl_GetString(obj) : nullptr);
}

// Holds the memory, not the window: the widget can still be destroyed meanwhile, so the holder
// must go on checking its lifecycle.
void Scene_retain(Scene *scene)
{
    if (scene != nullptr) {
        Tcl_Preserve(scene);
    }
}

void Scene_release(Scene *scene)
{
    if (scene != nullptr) {
        Tcl_Release(scene);
    }
}

// The string belongs to Tk and lasts no longer than the window; copy it to keep it.
const char *Scene_getPathName(Scene *scene)
{
    return scene != nullptr && scene->tkwin != nullptr && scene->lifecycle != SceneLifecycle::Destroyed ? Tk_PathName(scene->tkwin)
                                                                                : nullptr;
}

// Null means nothing was entered. The width and height matter for "tex" alone.
const char *Scene_addNamed(Scene *scene, const char *prefix, unsigned int glName, int width, int height)
{
    if (scene == nullptr || prefix == nullptr || glName == 0 || scene->lifecycle == SceneLifecycle::Destroyed) {
        return nullptr;
    }
    if (std::strcmp(prefix, "tex") == 0) {
        if (width < 1 || height < 1) {
            return nullptr;
        }
        if (scene->textures == nullptr) {
            scene->textures = new (std::nothrow) std::map<std::string, SceneTexture>();
        }
        if (scene->textures == nullptr) {
            return nullptr;
        }
        SceneTexture texture;
        texture.id = glName;
        texture.storageWidth = texture.reqWidth = width;
        texture.storageHeight = texture.reqHeight = height;
        texture.format = 1;
        std::string name = Scene_nextName(*scene->textures, "tex", &scene->textureCounter);
        // Points into the map's own key, not the local name; map nodes do not move, so the pointer
        // holds until that entry is erased.
        return scene->textures->emplace(name, texture).first->first.c_str();
    }
    if (std::strcmp(prefix, "prog") == 0) {
        if (scene->programs == nullptr) {
            scene->programs = new (std::nothrow) std::map<std::string, SceneProgram>();
        }
        if (scene->programs == nullptr) {
            return nullptr;
        }
        SceneProgram program;
        program.program = glName;
        std::string name = Scene_nextName(*scene->programs, "prog", &scene->programCounter);
        return scene->programs->emplace(name, program).first->first.c_str();
    }
    return nullptr;
}
