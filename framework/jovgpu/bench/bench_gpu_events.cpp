/*
 * bench_gpu_events.cpp -- events pushed and dispatched through a collection
 * of three handlers, against the same count through Tcl's own event queue
 * (Tcl_QueueEvent + Tcl_DoOneEvent(TCL_DONT_WAIT)); and one frame's walk of
 * a 100-node renderer tree.
 *
 * Both sides do the same dispatch: each event reaches three handlers
 * registered at run time, called through their function pointers from a
 * linked list that stays safe when a handler removes handlers during the
 * walk (Tk's own scheme for its event handlers: a record of the walk in
 * progress that a removal advances). What the Tcl side still does not do:
 * its events are plain blocks that the queue frees, while ours are counted
 * objects (the queue holds a reference, a handler may keep one) with serial
 * numbers. Per event ours takes three atomic count or serial updates (the
 * serial, the collection held through the walk) and the queue's lock four
 * times (new event, push, pop, dispose); an event disposed of while nobody
 * else holds it waits in the queue as a spare for the next new one, so
 * after the first burst ours allocates nothing, against one allocation and
 * one free per event and the Tcl queue's mutex taken twice. Events are
 * queued as the application queues them, the producer's reference handed
 * over to the queue.
 * Goal: at most the Tcl queue's time.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <jovgpu.h>
#include <tcl.h>

#include <vector>

namespace {

const int kEvents = 100000;

int handler(void *, JovGPUEvent *event, void *data)
{
    *static_cast<int64_t *>(data) += event->x;
    return 0;
}

void BM_GpuEventsThreeHandlers(benchmark::State &state)
{
    JovGPUEventQueue *queue = JovGPUEventQueue_create();
    JovGPUEventHandlerCollection *handlers = JovGPUEventHandlerCollection_new(nullptr);
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        JovGPUEventHandlerCollection_register(handlers, handler, &sum);
    }
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            JovGPUEvent *event = JovGPUEventQueue_newEvent(queue);
            event->type = JOVGPU_EVENT_POINTER_MOTION;
            event->x = i;
            JovGPUEventQueue_pushOwned(queue, event);
        }
        while (JovGPUEvent *event = JovGPUEventQueue_pop(queue)) {
            JovGPUEventHandlerCollection_process(handlers, event);
            JovGPUEventQueue_disposeEvent(queue, event);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kEvents);
    JovGPUEventHandlerCollection_release(handlers);
    JovGPUEventQueue_release(queue);
}
BENCHMARK(BM_GpuEventsThreeHandlers)->Unit(benchmark::kMillisecond)->Repetitions(5);

struct TclMotion {
    Tcl_Event header;
    int x;
};

int64_t tclSum = 0;

/* A handler list as Tk keeps one per window (Tk_CreateEventHandler), and
 * the record of a walk in progress that a removal would advance. */
struct TclHandler {
    void (*proc)(void *data, TclMotion *event);
    void *data;
    TclHandler *next;
};
struct TclWalk {
    TclHandler *nextHandler;
    TclWalk *next;
};
TclHandler *tclHandlers = nullptr;
TclWalk *tclWalks = nullptr;

void tclMotionHandler(void *data, TclMotion *event)
{
    *static_cast<int64_t *>(data) += event->x;
}

int tclHandler(Tcl_Event *event, int)
{
    auto *motion = reinterpret_cast<TclMotion *>(event);
    TclWalk walk{tclHandlers, tclWalks};
    tclWalks = &walk;
    while (walk.nextHandler != nullptr) {
        TclHandler *handler = walk.nextHandler;
        walk.nextHandler = handler->next;
        handler->proc(handler->data, motion);
    }
    tclWalks = walk.next;
    return 1;
}

void BM_TclEventQueue(benchmark::State &state)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    TclHandler handlers[3];
    tclHandlers = nullptr;
    for (TclHandler &handler : handlers) {
        handler = {tclMotionHandler, &tclSum, tclHandlers};
        tclHandlers = &handler;
    }
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i) {
            auto *event = reinterpret_cast<TclMotion *>(Tcl_Alloc(sizeof(TclMotion)));
            event->header.proc = tclHandler;
            event->x = i;
            Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
        }
        while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
        }
    }
    benchmark::DoNotOptimize(tclSum);
    state.SetItemsProcessed(state.iterations() * kEvents);
    tclHandlers = nullptr;
    Tcl_DeleteInterp(interp);
}
BENCHMARK(BM_TclEventQueue)->Unit(benchmark::kMillisecond)->Repetitions(5);

int render(JovGPURenderer *) { return 0; }

void BM_RendererWalk100(benchmark::State &state)
{
    std::vector<JovGPURenderer *> nodes;
    JovGPURenderer *root = JovGPURenderer_create();
    JovGPURenderer_setRender(root, render);
    for (int i = 0; i < 99; ++i) {
        JovGPURenderer *node = JovGPURenderer_create();
        JovGPURenderer_setRender(node, render);
        JovGPURenderer_append(i < 9 ? root : nodes[static_cast<size_t>(i % 9)], node);
        nodes.push_back(node);
    }
    for (auto _ : state) {
        JovGPURenderer_timeUpdate(root);
        benchmark::DoNotOptimize(JovGPURenderer_render(root));
    }
    for (JovGPURenderer *node : nodes) {
        JovGPURenderer_release(node);
    }
    JovGPURenderer_release(root);
}
BENCHMARK(BM_RendererWalk100)->Unit(benchmark::kMicrosecond);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_GpuEventsThreeHandlers", "BM_TclEventQueue", 1.0})
