/*
 * app.cpp -- the scene application: a JovGPUApplication of the user window
 * system whose driver makes no native windows itself but asks the platform
 * hook table (GLX here) to make the widget's window and context, and the
 * view back-end operations that route make-current, swap, swap interval,
 * reshape, map, unmap and termination to those hooks.
 */
#include "scenetcl_int.h"
#include "scene_guard.hpp"

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

namespace {

const char kTag[] = "scene::app";

struct SceneAppDriver {
    ScenePlatformHooks *hooks;
};

// Null both for a null application and for one whose driver has ended, since
// SceneApp_driverTerminate clears the driver data. The view operations below reach the hooks
// through this lookup, so after that point they answer -1 instead of using the freed table.
SceneAppDriver *driverOf(JovGPUApplication *application)
{
    return application != nullptr ? static_cast<SceneAppDriver *>(JovGPUApplication_getDriverData(application))
                                   : nullptr;
}

/* The widget and hooks behind a view; false when any is missing. */
bool resolve(JovGPUView *view, Scene **scene, ScenePlatformHooks **hooks)
{
    *scene = view != nullptr ? static_cast<Scene *>(JovGPUView_getDriverData(view)) : nullptr;
    // The hooks are reached from the view through its application to the driver data, the widget
    // from the view's own driver data. Both outputs are written even when the answer is false, and
    // a null view is carried on as a null application.
    SceneAppDriver *driver = driverOf(view != nullptr ? JovGPUView_getApplication(view) : nullptr);
    *hooks = driver != nullptr ? driver->hooks : nullptr;
    return *scene != nullptr && *hooks != nullptr;
}

// Set as the driver release of the view's context object. This driver attaches no data of its own
// to that object, so nothing has to be freed there; the native side is ended by the destroy hook
// in backendTerminate.
void contextReleaseNothing(JovGPUContext *)
{
}

} // namespace

// Frees the hook table before the driver that points to it, then clears the driver data. Clearing
// makes a second call find no driver and do nothing, which SceneApp_destroy needs because it calls
// this again after terminating the application.
void SceneApp_driverTerminate(JovGPUApplication *application)
{
    SceneAppDriver *driver = driverOf(application);
    if (driver != nullptr) {
        JovMem_free(driver->hooks);
        JovMem_free(driver);
        JovGPUApplication_setDriverData(application, nullptr);
    }
}

JovGPUWindow *SceneApp_driverCreateWindow(JovGPUApplication *application, JovGPUConf *, void *data)
{
    if (driverOf(application) == nullptr) {
        return nullptr;
    }
    JovGPUWindow *window = JovGPUWindow_create(application);
    if (window != nullptr) {
        JovGPUWindow_setDriverData(window, data);
    }
    return window;
}

// Makes the native window first and the view second, so a failed hook leaves no view behind. The
// window argument is not used: the widget in data is what the hooks work on.
JovGPUView *SceneApp_driverCreateView(JovGPUApplication *application, JovGPUWindow *, JovGPUConf *conf, void *data)
{
    SceneAppDriver *driver = driverOf(application);
    auto *scene = static_cast<Scene *>(data);
    if (conf == nullptr || driver == nullptr || scene == nullptr) {
        return nullptr;
    }
    ScenePlatformHooks *hooks = driver->hooks;
    // The two creation hooks report success in opposite ways: create answers 0 for success, while
    // alternateCreate answers a window id, with 0 for failure. Only the id form is stored here, in
    // scene->nativeWindow. When both hooks are set, create wins.
    if (hooks->create != nullptr) {
        if (hooks->create(scene) != 0) {
            return nullptr;
        }
    } else if (hooks->alternateCreate != nullptr) {
        unsigned long id = hooks->alternateCreate(scene);
        if (id == 0) {
            return nullptr;
        }
        scene->nativeWindow = id;
    } else {
        return nullptr;
    }
    JovGPUView *view = JovGPUView_create(application);
    if (view == nullptr) {
        return nullptr;
    }
    scene->view = view;
    JovGPUContext *context = JovGPUContext_create(application);
    // A view whose context object could not be made is still returned, just without one. The
    // release drops the reference from the create call once the view has been given the context,
    // so this function keeps none.
    if (context != nullptr) {
        JovGPUContext_setDriverRelease(context, contextReleaseNothing);
        JovGPUView_setContext(view, context);
        JovGPUContext_release(context);
    }
    JovGPUView_setDriverPlatform(view, JOVGPU_PLATFORM_USER);
    // From here on resolve() can get from the view to the widget; until this is set, each back-end
    // operation on the view answers -1.
    JovGPUView_setDriverData(view, scene);
    JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_OPENGL);
    return view;
}

void SceneApp_driverStep(JovGPUApplication *, int32_t)
{
    /* Tk pumps the window system's events; a step has nothing to process. */
}

namespace {

// A missing hook counts as success here and in swap, configure, map and unmap, where doing nothing
// is acceptable. The make-current, clear-current and swap-interval operations answer -1 instead,
// as their callers depend on the effect.
int backendTerminate(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks)) {
        return -1;
    }
    if (hooks->destroy != nullptr) {
        hooks->destroy(scene);
    }
    return 0;
}

int backendConfigure(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks)) {
        return -1;
    }
    if (hooks->reshape != nullptr) {
        hooks->reshape(scene);
    }
    return 0;
}

int backendMakeCurrent(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks) || hooks->makeCurrent == nullptr) {
        return -1;
    }
    return hooks->makeCurrent(scene) == 0 ? 0 : -1;
}

int backendClearCurrent(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks) || hooks->clearCurrent == nullptr) {
        return -1;
    }
    /* A context that is no longer current needs no release: not a failure. */
    return hooks->clearCurrent(scene) <= 1 ? 0 : -1;
}

int backendSwapBuffers(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks)) {
        return -1;
    }
    // The flag works once: it is cleared here, so the next swap goes to the hook again. The answer
    // is 0, so the view layer takes the skipped swap as done.
    if (scene->redraw.skipLayerSwap) {
        /* The view layer's swap after a display script: showing the buffer
         * is the script's business (`swapbuffers`). */
        scene->redraw.skipLayerSwap = false;
        return 0;
    }
    if (hooks->swapBuffers != nullptr) {
        hooks->swapBuffers(scene);
    }
    return 0;
}

// The interval argument is ignored: the hook receives only the widget, and its status is passed on
// unchanged.
int backendSwapInterval(JovGPUView *view, int)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks) || hooks->swapInterval == nullptr) {
        return -1;
    }
    return hooks->swapInterval(scene);
}

int backendMap(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks)) {
        return -1;
    }
    if (hooks->map != nullptr) {
        hooks->map(scene);
    }
    // The view is told after the hook has run, and also when there is no map hook, so its mapped
    // state follows the request either way. backendUnmap keeps the same order.
    JovGPUView_onMap(view);
    return 0;
}

int backendUnmap(JovGPUView *view)
{
    Scene *scene;
    ScenePlatformHooks *hooks;
    if (!resolve(view, &scene, &hooks)) {
        return -1;
    }
    if (hooks->unmap != nullptr) {
        hooks->unmap(scene);
    }
    JovGPUView_onUnmap(view);
    return 0;
}

void installBackend(JovGPUApplication *application)
{
    JovGPUViewBackend *backend = JovGPUApplication_getViewDriver(application);
    JovGPUViewBackend_setOnTerminate(backend, backendTerminate);
    JovGPUViewBackend_setSwapBuffers(backend, backendSwapBuffers);
    JovGPUViewBackend_setSwapInterval(backend, backendSwapInterval);
    JovGPUViewBackend_setMakeCurrent(backend, backendMakeCurrent);
    JovGPUViewBackend_setClearCurrent(backend, backendClearCurrent);
    JovGPUViewBackend_setConfigure(backend, backendConfigure);
    JovGPUViewBackend_setMap(backend, backendMap);
    JovGPUViewBackend_setUnmap(backend, backendUnmap);
}

} // namespace

JovGPUApplication *SceneApp_create(Tcl_Interp *)
{
    // Zeroed memory leaves driver->hooks null until the table is allocated below. The block owns
    // the driver until take() hands it to the application, which covers the return when no
    // application could be made.
    scene::MemBlock<SceneAppDriver> block(static_cast<SceneAppDriver *>(JovMem_calloc(1, sizeof(SceneAppDriver))));
    JovGPUApplication *made = block ? JovGPUApplication_create() : nullptr;
    if (made == nullptr) {
        return nullptr;
    }
    /* From here the application owns the driver: SceneApp_destroy ends both. */
    scene::Owned<JovGPUApplication, SceneApp_destroy> guard(made);
    JovGPUApplication *application = guard.get();
    SceneAppDriver *driver = block.take();
    JovGPUApplication_setDriverData(application, driver);
    JovGPUApplication_setDriverOnTerminate(application, SceneApp_driverTerminate);
    JovGPUApplication_setDriverCreateWindow(application, SceneApp_driverCreateWindow);
    JovGPUApplication_setDriverCreateView(application, SceneApp_driverCreateView);
    JovGPUApplication_setDriverStep(application, SceneApp_driverStep);
    installBackend(application);
    // The table is stored in the driver before it is filled, so when SceneGLX_initHooks fails, the
    // guard's SceneApp_destroy frees it together with the driver.
    driver->hooks = static_cast<ScenePlatformHooks *>(JovMem_calloc(1, sizeof(ScenePlatformHooks)));
    if (driver->hooks == nullptr || SceneGLX_initHooks(driver->hooks) != 0) {
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, kTag, "sceneapp initialized with GLX");
    /* The widgets live in the interpreter's thread: the layer's main-thread
     * work (redraws, termination) runs there at once. */
    JovGPUApplication_setMainThread(application);
    // The system is registered before the open, and a failed registration skips the open. On
    // either failure the guard ends the application; on success take() disarms it and the caller
    // becomes the owner.
    if (JovGPUApplication_registerSystem(application, JOVGPU_SYSTEM_USER) != 0 ||
        JovGPUApplication_open(application, nullptr) != 0) {
        return nullptr;
    }
    return guard.take();
}

void SceneApp_destroy(JovGPUApplication *application)
{
    if (application == nullptr) {
        return;
    }
    JovGPUApplication_terminate(application);
    // Termination may still be pending after the call above; one pass of the run loop lets it go
    // on. The release has to stay last, because the state query, this pass and the driver cleanup
    // all use the application.
    if (JovGPUApplication_getState(application) == JOVGPU_APP_TERMINATING) {
        JovGPUApplication_runonce(application);
    }
    SceneApp_driverTerminate(application); /* when terminate did not reach the driver */
    JovGPUApplication_release(application);
}

// The table stays owned by the driver, so the pointer must not be freed or kept past
// SceneApp_destroy. Null means the application has no driver; a driver without a table would break
// the rule SceneApp_create sets up, hence the assertion.
ScenePlatformHooks *SceneApp_hooks(JovGPUApplication *application)
{
    SceneAppDriver *driver = driverOf(application);
    JOV_ASSERT(driver == nullptr || driver->hooks != nullptr);
    return driver != nullptr ? driver->hooks : nullptr;
}
