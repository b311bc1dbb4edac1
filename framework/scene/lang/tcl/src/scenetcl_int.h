/*
 * scenetcl_int.h -- the records of the scene package's Tcl layer: the
 * per-interpreter package state, one widget (`Scene`), the scene
 * application's platform hook table, and the functions the layer's files
 * share. Private to lang/tcl/src.
 */
#ifndef SCENETCL_INT_H
#define SCENETCL_INT_H

#include <tcl.h>
#include <tk.h>

#include <jovgpu.h>

#include "../../../src/scene_platform.h"
#include "scene/color.h"
#include "scene/gles.h"
#include "scene/package.h"

#include <vector>

struct Scene;

/* The scene application's platform hooks; each takes the widget. Entry 1
 * (create) stays empty on X11: the alternate create makes the window. */
struct ScenePlatformHooks {
    unsigned long (*alternateCreate)(Scene *scene); /* native window id, 0 = failure */
    int (*create)(Scene *scene);                    /* 0 = success */
    void (*destroy)(Scene *scene);
    int (*makeCurrent)(Scene *scene);  /* 0 = success */
    int (*clearCurrent)(Scene *scene); /* 0 cleared, 1 not current */
    int (*hasContext)(Scene *scene);
    int (*swapBuffers)(Scene *scene);  /* 0, or -1 */
    int (*swapInterval)(Scene *scene); /* 0, or -1 when unavailable */
    int (*reshape)(Scene *scene);
    void (*map)(Scene *scene);
    void (*unmap)(Scene *scene);
};

/* One per interpreter, the client data of the "scene" environment. */
struct ScenePackageState {
    VornModuleData base;               /* first: the module kit's part */
    int serial;                        /* last widget serial handed out */
    int initState;                     /* -1 before the first widget, 0 failed, 1 ready */
    Tk_OptionTable optionTable;        /* the widget's options, made at the first widget */
    std::vector<Scene *> *widgets;     /* live widgets (each preserved while listed) */
    JovGPUApplication *application;    /* the scene application */
    int eventSource;                   /* 1 once the event source exists */
};

/* One scene widget. Its memory is Tcl_Preserve'd / Tcl_EventuallyFree'd. */
struct Scene {
    ScenePlatformData *platform;
    ScenePackageState *state;
    JovGPUView *view;
    int hasContext;
    int lifecycle; /* 0 new, 1 created, 2 destroyed */
    int reshapeWidth, reshapeHeight;
    unsigned int vertexArray;
    JovGPUConf *conf;
    int serial;
    /* Option fields (Tk's option machinery writes them). */
    Tk_3DBorder background;
    int borderWidth, highlightThickness, width, height;
    double version;
    int rgba, redSize, greenSize, blueSize, doubleBuffer, depth, depthSize;
    int accum, accumRedSize, accumGreenSize, accumBlueSize, accumAlphaSize;
    int alpha, alphaSize, stencil, stencilSize, auxBuffers, privateCmap;
    char *shareList, *shareContext;
    int indirect;
    Tk_Cursor cursor;
    int setGrid, swapInterval, multisample, pbuffer, largestPbuffer;
    Tcl_Obj *createCommand, *displayCommand, *reshapeCommand, *destroyCommand;
    Tcl_Obj *magnifyCommand, *rotateCommand, *scrollCommand, *scrollWheelCommand, *touchesCommand;
    int time;
    Tcl_Obj *timerCommand;
    /* Tk side. */
    int redrawPending;
    Tcl_TimerToken redrawTimer;
    Tk_Window tkwin;
    Display *display;
    unsigned long nativeWindow;
    Tcl_Interp *interp;
    Tcl_Command widgetCommand;
    unsigned long parentWindow;
    int creationFailed;
    Tcl_TimerToken periodicTimer;
    int skipLayerSwap; /* the display script ran: the view layer's trailing swap is not shown */
    int inTimerRedraw; /* the one-shot redraw timer is running the view's redraw */
};

/* widget.cpp */
Tk_OptionTable SceneTk_createOptionTable(Tcl_Interp *interp);
int SceneTk_createCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneTk_configure(Tcl_Interp *interp, Scene *scene, int objc, Tcl_Obj *const objv[]);
void Scene_requestRedraw(Scene *scene);
int Scene_evalScript(Scene *scene, Tcl_Obj *script);
/* Colours of subcommands: a name, "#..." or a list of 1, 3 or 4 numbers. */
int Scene_getColorf(Tcl_Interp *interp, Tcl_Obj *obj, float rgba[4], int rgba16[4]);
int Scene_getColorBytes(Tcl_Interp *interp, Tcl_Obj *obj, uint8_t rgba[4]);

/* subcmd.cpp */
int SceneTk_widgetCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* app.cpp */
JovGPUApplication *SceneApp_create(Tcl_Interp *interp);
void SceneApp_destroy(JovGPUApplication *application);
/* The hooks of the application that made the widget's view. */
ScenePlatformHooks *SceneApp_hooks(JovGPUApplication *application);

/* hooks_x11.cpp: fills the GLX hook set; 0. */
int SceneGLX_initHooks(ScenePlatformHooks *hooks);

#endif /* SCENETCL_INT_H */
