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
#include <imvaratcl.h>
#include <jovtcl/jovtcl.h>

#include "scene_platform.h"
#include "scene/color.h"
#include "scene/gles.h"
#include "scene/glyph.h"
#include "scene/package.h"
#include "scene/widget.h"

#include <map>
#include <string>
#include <vector>

/* One linked program of a widget and its shaders (GL names, 0 when absent). */
struct SceneProgram {
    unsigned int vertex = 0;
    unsigned int fragment = 0;
    unsigned int program = 0;
};

struct Scene;
struct JovGPUVG;

/* The name prefix + the first number from *counter on that is no key of
 * the map yet; the counter moves past it. Both name maps use it. */
template <typename Map>
std::string Scene_nextName(const Map &map, const char *prefix, int *counter)
{
    std::string name;
    do {
        name = prefix + std::to_string((*counter)++);
    } while (map.count(name) != 0);
    return name;
}

/* One texture of a widget: GL name, storage size (the requested size
 * rounded up to multiples of 4), requested size and format code (1 rgba,
 * 2 rgb, 3 rgb565, 4 alpha, 5 luminance, 6 luminancealpha). */
struct SceneTexture {
    unsigned int id = 0;
    int storageWidth = 0, storageHeight = 0;
    int reqWidth = 0, reqHeight = 0;
    int format = 1;
    unsigned int pixelFormat = 0; /* GL pixel format of uploads to the luminance formats */
};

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
    Tcl_Time lastEventPass;            /* when the event source was last checked */
    JovTclStub jov;                    /* the jov package's tensor functions */
    int jovReady;                      /* 1 once jov is filled */
    ImvaraTclStub imvara;              /* the image package's bitmap functions */
    int imvaraReady;                   /* 1 once imvara is filled */
};

/* Where a widget is in its life: made but its create script not yet run
 * through, created (listed, its commands answer), or destroyed (its destroy
 * script ran or is running; nothing more is drawn or run for it). */
enum class SceneLifecycle { New, Created, Destroyed };

/* The widget's one-shot redraw. A request is folded into the one pending
 * redraw, which waits as a 0 ms timer or as an event queued on Tcl's event
 * queue; `running` is set while that redraw runs the view's redraw (the
 * view's redraw callback runs the scripts only then), and `skipLayerSwap`
 * while the view layer's trailing swap must not show its frame (a display
 * script showed its own with `swapbuffers`). */
enum class SceneRedrawRequest { Idle, Timer, Queued };
struct SceneRedraw {
    SceneRedrawRequest request = SceneRedrawRequest::Idle;
    Tcl_TimerToken timer = nullptr; /* the pending redraw's timer, with Timer */
    bool running = false;
    bool skipLayerSwap = false;
    bool pending() const { return request != SceneRedrawRequest::Idle; }
};

/* One scene widget. Its memory is Tcl_Preserve'd / Tcl_EventuallyFree'd. */
struct Scene {
    ScenePlatformData *platform;
    ScenePackageState *state;
    JovGPUView *view;
    int hasContext;
    SceneLifecycle lifecycle;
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
    SceneRedraw redraw;
    Tk_Window tkwin;
    Display *display;
    unsigned long nativeWindow;
    Tcl_Interp *interp;
    Tcl_Command widgetCommand;
    unsigned long parentWindow;
    int creationFailed;
    Tcl_TimerToken periodicTimer;
    std::map<std::string, SceneProgram> *programs; /* the "prog" name map, made on first use */
    std::map<std::string, SceneTexture> *textures; /* the "tex" name map, made on first use */
    int textureCounter;                            /* next "tex" number tried */
    int programCounter;                           /* next "prog" number tried */
    unsigned int attribBuffer;                    /* bindattribute's buffer object, 0 before the first */
    size_t attribBufferSize;                      /* its last store size */
    int insideBegin; /* between begin and end: glGetError is not allowed there */
    int frameShown; /* a swap showed the frame and nothing was drawn since */
    int swapped;    /* 1 once the window's buffers were swapped */
    JovGPUGlyph *glyph = nullptr; /* the glyph subcommands' text renderer, made on demand */
    JovGPUVG *vg = nullptr;                     /* the 2-D context's vector object */
    Tcl_Command context2dCommand = nullptr;     /* its handle command, null when none */
    /* The widget's own projection and camera (GL state does not hold them). */
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float cameraPosition[3] = {0, 0, 0};
    int32_t cameraPositionFixed[3] = {0, 0, 0}; /* the position in 16.16 fixed point */
    float cameraRotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t cameraRotationFixed[16] = {65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536};
};

/* widget.cpp */
/* The Tk option table of the widget's 55 specifications (static specs);
 * null on failure. Made once per interpreter, deleted with the state. */
Tk_OptionTable SceneTk_createOptionTable(Tcl_Interp *interp);
/* `::scene::scene pathName ?options?`: the path name, or TCL_ERROR with
 * the creation message (and "\nCouldn't configure handle widget" once the
 * widget command existed); nothing of a failed widget remains. */
int SceneTk_createCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Applies option-value pairs; on error every option keeps its previous
 * value and the message is the result. */
int SceneTk_configure(Tcl_Interp *interp, Scene *scene, int objc, Tcl_Obj *const objv[]);
/* Schedules one redraw (a timer due at once) unless one is pending or the
 * widget is gone. */
void Scene_requestRedraw(Scene *scene);
/* The widget's -background as red, green and blue from 0 to 1 into rgb;
 * fallback for each when it has none. */
void Scene_backgroundRGB(const Scene *scene, float fallback, float rgb[3]);
/* Runs a widget script at global level; an error becomes a background
 * error. The script's status. */
int Scene_evalScript(Scene *scene, Tcl_Obj *script);
/* Colours of subcommands: a name, "#..." or a list of 1, 3 or 4 numbers
 * clamped to 0..1 (floats and 16-bit values; bytes). TCL_ERROR with a
 * message for anything else. */
int Scene_getColorf(Tcl_Interp *interp, Tcl_Obj *obj, float rgba[4], int rgba16[4]);
int Scene_getColorBytes(Tcl_Interp *interp, Tcl_Obj *obj, uint8_t rgba[4]);
/* The environment finaliser's work: event source, option table, widget
 * list and application go. Null is ignored. */
void SceneTk_freePackageState(ScenePackageState *state);

/* subcmd.cpp */
/* The widget command: one of 82 subcommands (unique prefixes); entries 10
 * and above run with the context current and are followed by the GL error
 * check "SceneCommand: %s". The subcommand's status. */
int SceneTk_widgetCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* app.cpp */
/* SceneApp_create and the driver functions: scene/widget.h. */
/* Terminates (the driver's terminate frees the hooks) and releases it.
 * Null is ignored. */
void SceneApp_destroy(JovGPUApplication *application);
/* The hook table of an application made by SceneApp_create, or null. */
ScenePlatformHooks *SceneApp_hooks(JovGPUApplication *application);

/* matrix.cpp */
/* Creates `::scene::matrix` (client data: the state); TCL_ERROR on failure. */
int SceneTcl_createMatrixCmd(Tcl_Interp *interp, ScenePackageState *state);
/* Reads a float vector of exactly count numbers (a tensor value or a list)
 * into out; TCL_ERROR with Tcl's number message or "expected a vector of
 * <count> numbers". Requires the jov package on first use. */
int SceneTcl_getVector(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value, int count, float *out);
/* Reads a 4 x 4 matrix (tensor row i = column i) into m; TCL_ERROR with
 * Tcl's number message or "expected a 4x4 matrix". */
int SceneTcl_getMatrix(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value, float m[16]);
/* A new reference to the value's tensor (a nested list becomes a float
 * tensor); null with the conversion's message, possibly empty. */
JovTensor *SceneTcl_getTensor(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value);

/* camera.cpp: widget subcommands (context current) on the GL matrix stack
 * and viewport, and on the widget's projection and camera. Each takes the
 * whole command words and returns the subcommand's status. */
int SceneCmd_translate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_scale(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_rotate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_matrixmode(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_viewport(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_frustum(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_ortho(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_cameramove(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_camerarotate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_camerareset(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* draw.cpp: the fixed-function drawing subcommands (context current);
 * each takes the whole command words and returns the subcommand's status. */
int SceneCmd_begin(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_end(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_lbegin(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_lend(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_ldelete(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_lcall(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_vertex(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_normal(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_texcoords(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_color(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_texcolor(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_texmode(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_blendfunc(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_material(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_light(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_fog(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_takephoto(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* shader.cpp: `program`, `bindattribute`, `binduniform` (context current). */
int SceneCmd_program(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Deletes the widget's programs and attribute buffer; the context is current. */
void SceneShader_freeResources(Scene *scene);

/* texture.cpp: `texture`, `texparameter`, `activetexture`, `bindtexture`
 * (context current). */
int SceneCmd_activetexture(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_bindtexture(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* The widget's texture of that name, or null. */
SceneTexture *SceneTexture_find(Scene *scene, const char *name);
/* Deletes the widget's textures; the context is current. */
void SceneTexture_freeResources(Scene *scene);

/* glyph.cpp: the GPU text subcommands (context current). */
int SceneCmd_glyphprepare(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_glyphtext(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_glyphuse(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_glyphdraw(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int SceneCmd_glyphrelease(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Releases the widget's text renderer; the context is current. */
void SceneGlyph_freeResources(Scene *scene);
/* context2d.cpp */
/* `context2d` (context current): the handle command's full name, made
 * with the widget's JovGPUVG on first use; "can't create 2D context". */
int SceneCmd_context2d(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Releases the vector object and deletes the handle command; the context
 * is current. */
void SceneContext2D_freeResources(Scene *scene);

/* hooks.cpp */
/* While it lives, the X errors of the requests made on the display are
 * caught (logged as warnings), never fatal: Tk matches errors that arrive
 * later to the requests made meanwhile. Wraps the widget's own requests
 * (its window, context, swaps, reads and the GL calls that reach X). */
class SceneXTrap {
public:
    explicit SceneXTrap(Display *display);
    ~SceneXTrap();
    SceneXTrap(const SceneXTrap &) = delete;
    SceneXTrap &operator=(const SceneXTrap &) = delete;

private:
    Tk_ErrorHandler handler_ = nullptr;
};

/* Fills the GLX hook set (alternate create and entries 2-8); 0. */
int SceneGLX_initHooks(ScenePlatformHooks *hooks);

#endif /* SCENETCL_INT_H */
