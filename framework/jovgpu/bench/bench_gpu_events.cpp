/*
 * bench_gpu_events.cpp -- events pushed and dispatched through a collection
 * of three handlers, against the same count through Tcl's own event queue
 * (Tcl_QueueEvent + Tcl_DoOneEvent(TCL_DONT_WAIT)); and one frame's walk of
 * a 100-node renderer tree.
 */
#include <benchmark/benchmark.h>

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
            JovGPUEventQueue_push(queue, event);
            JovGPUEventQueue_disposeEvent(queue, event);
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
BENCHMARK(BM_GpuEventsThreeHandlers)->Unit(benchmark::kMillisecond);

struct TclMotion {
    Tcl_Event header;
    int x;
};

int64_t tclSum = 0;

int tclHandler(Tcl_Event *event, int)
{
    auto *motion = reinterpret_cast<TclMotion *>(event);
    for (int i = 0; i < 3; ++i) {
        tclSum += motion->x;  // three handlers' worth of work
    }
    return 1;
}

void BM_TclEventQueue(benchmark::State &state)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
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
    Tcl_DeleteInterp(interp);
}
BENCHMARK(BM_TclEventQueue)->Unit(benchmark::kMillisecond);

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
