/*
 * command.cpp -- the main-thread command buffer: (callback, data) commands
 * that any thread queues and the frame runs on the main thread. The buffer's
 * queue holds one reference per command, so commands still queued when the
 * buffer goes are released without running.
 */
#include "jovgpu/event.h"

#include <jovsal/list.h>

#include <atomic>

// Defers calls by wrapping a callback and its data pointer in a reference-counted command, which
// goes onto a concurrent queue and is later popped and run in a batch by
// JovGPUCommandBuffer_execute. The queue keeps its own reference to a command, and a pop hands one
// to the caller, who must release it. The data pointer is only stored and passed on, so it has to
// stay valid until the callback has run.
struct JovGPUCommand {
    JovGPUCommandCallback callback;
    void *data;
};

struct JovGPUCommandBuffer {
    JovQueue *queue;
    std::atomic<int32_t> counter;
};

namespace {

void *bufferInit(void *object)
{
    auto *buffer = static_cast<JovGPUCommandBuffer *>(object);
    buffer->queue = JovQueue_create();
    if (buffer->queue == nullptr) {
        return nullptr;
    }
    /* Pushes may come from any thread while the frame pops. */
    if (JovQueue_setType(buffer->queue, JovGPUCommand_prototype()) != 0 ||
        JovQueue_setConcurrent(buffer->queue) != 0) {
        // Clearing the pointer after the release keeps bufferDestroy, which tests it, from
        // releasing the same queue twice if it runs on this half-built object.
        JovQueue_release(buffer->queue);
        buffer->queue = nullptr;
        return nullptr;
    }
    new (&buffer->counter) std::atomic<int32_t>(0);
    return object;
}

void bufferDestroy(void *object)
{
    auto *buffer = static_cast<JovGPUCommandBuffer *>(object);
    if (buffer->queue != nullptr) {
        JovQueue_release(buffer->queue);
        buffer->queue = nullptr;
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUCommand, "JovGPUCommand", sizeof(JovGPUCommand), nullptr, nullptr, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUCommandBuffer, "JovGPUCommandBuffer", sizeof(JovGPUCommandBuffer),
                    bufferInit, bufferDestroy, nullptr)

JovGPUCommand *JovGPUCommand_create(JovGPUCommandCallback callback, void *data)
{
    JovGPUCommand *command = JovGPUCommand_allocate();
    if (command != nullptr) {
        command->callback = callback;
        command->data = data;
    }
    return command;
}

// Runs the callback at once, without any queue, and passes its result back. A missing command or
// callback gives -1, which looks the same as a callback that returned -1. The caller's reference
// is left alone.
int JovGPUCommand_invoke(JovGPUApplication *application, JovGPUCommand *command)
{
    if (command == nullptr || command->callback == nullptr) {
        return -1;
    }
    return command->callback(application, command->data);
}

JovGPUCommandBuffer *JovGPUCommandBuffer_create(void)
{
    return JovGPUCommandBuffer_allocate();
}

uint64_t JovGPUCommandBuffer_getSize(JovGPUCommandBuffer *buffer)
{
    return buffer != nullptr ? JovQueue_getSize(buffer->queue) : 0;
}

int JovGPUCommandBuffer_push(JovGPUCommandBuffer *buffer, JovGPUCommand *command)
{
    if (buffer == nullptr || command == nullptr) {
        return -1;
    }
    return JovQueue_push(buffer->queue, command) != nullptr ? 0 : -1;
}

int JovGPUCommandBuffer_pushTask(JovGPUCommandBuffer *buffer, JovGPUCommandCallback callback,
                                 void *data)
{
    if (buffer == nullptr) {
        return -1;
    }
    // Nothing to run counts as success, and nothing is queued. The buffer is tested first, so a
    // null buffer gives -1 even with a null callback.
    if (callback == nullptr) {
        return 0;
    }
    JovGPUCommand *command = JovGPUCommand_create(callback, data);
    if (command == nullptr) {
        return -1;
    }
    int result = JovGPUCommandBuffer_push(buffer, command);
    // Drops the creation reference on both outcomes: after a good push the queue's reference keeps
    // the command alive, after a failed one nothing else holds it.
    JovGPUCommand_release(command);
    return result;
}

JovGPUCommand *JovGPUCommandBuffer_pop(JovGPUCommandBuffer *buffer)
{
    return buffer != nullptr ? static_cast<JovGPUCommand *>(JovQueue_pop(buffer->queue)) : nullptr;
}

int JovGPUCommandBuffer_execute(JovGPUApplication *application, JovGPUCommandBuffer *buffer)
{
    if (buffer == nullptr) {
        return 0;
    }
    /* Only what is queued now runs: commands queued by these wait a frame. */
    uint64_t pending = JovQueue_getSize(buffer->queue);
    int ran = 0;
    for (uint64_t i = 0; i < pending; ++i) {
        JovGPUCommand *command = JovGPUCommandBuffer_pop(buffer);
        // The size was a snapshot, so another thread popping meanwhile can empty the queue before
        // the count is reached.
        if (command == nullptr) {
            break;
        }
        if (command->callback != nullptr) {
            command->callback(application, command->data);
        }
        JovGPUCommand_release(command);
        // Counts commands taken off the queue, not callbacks run: three queued, one of them
        // without a callback, gives 3. Callback results are dropped.
        ++ran;
    }
    return ran;
}
