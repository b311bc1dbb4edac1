/*
 * task.cpp -- tasks: a callback, run and release functions, and the integer,
 * pointer and object slots shared by creator and worker under the class lock
 * of JovTask. The queue that carries tasks lives in taskqueue.cpp.
 */
#include "guard_internal.h"
#include "jovsal/task.h"

// Carries one unit of work from the thread that sets it up to the thread that runs it. JovTask_run
// calls the run function and then the plain callback; taskDestroy calls the release function.
// These functions and their data pointers are stored and read without the lock, so set them before
// another thread gets the task. The integer, data and object slots are locked and may change while
// it runs.
struct JovTask {
    JovTaskCallback callback;
    void *callbackData;
    JovTaskFunction run;
    void *runData;
    JovTaskFunction release;
    void *releaseData;
    void *data;
    void *object;
    int32_t integer;
};

namespace {

// Writes no field, so the null checks in taskDestroy and JovTask_run depend on the allocation
// arriving zeroed.
void *taskInit(void *object)
{
    return object;
}

void taskDestroy(void *object)
{
    auto *task = static_cast<JovTask *>(object);
    // Runs before the object reference is dropped, so the function still finds that slot filled.
    // The data slot is a plain pointer that is not freed here.
    if (task->release != nullptr) {
        task->release(task, task->releaseData);
    }
    JovClassObject_release(task->object);
    task->object = nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovTask, "JovTask", sizeof(JovTask), taskInit, taskDestroy, nullptr)

JovTask *JovTask_create(void)
{
    return JovTask_allocate();
}

int JovTask_setCallback(JovTask *task, JovTaskCallback callback, void *data)
{
    if (task == nullptr) {
        return -1;
    }
    task->callback = callback;
    task->callbackData = data;
    return 0;
}

int JovTask_setRun(JovTask *task, JovTaskFunction run, void *data)
{
    if (task == nullptr) {
        return -1;
    }
    task->run = run;
    task->runData = data;
    return 0;
}

int JovTask_setRelease(JovTask *task, JovTaskFunction release, void *data)
{
    if (task == nullptr) {
        return -1;
    }
    task->release = release;
    task->releaseData = data;
    return 0;
}

int JovTask_run(JovTask *task)
{
    if (task == nullptr) {
        return -1;
    }
    // Keeps the task alive if the run function or callback drops the caller's reference. When the
    // retain fails, nothing runs and the result is 0 as well.
    if (JovTask_retain(task) == nullptr) {
        return 0;
    }
    if (task->run != nullptr) {
        task->run(task, task->runData);
    }
    if (task->callback != nullptr) {
        task->callback(task->callbackData);
    }
    JovTask_release(task);
    return 0;
}

int JovTask_setInt(JovTask *task, int32_t value)
{
    if (task == nullptr) {
        return -1;
    }
    ClassLockGuard lock(task);
    if (!lock.held()) {
        return -1;
    }
    task->integer = value;
    return 0;
}

int32_t JovTask_getInt(JovTask *task)
{
    if (task == nullptr) {
        return 0;
    }
    ClassLockGuard lock(task);
    // 0 may be the stored value, a null task or a failed lock.
    return lock.held() ? task->integer : 0;
}

int JovTask_setData(JovTask *task, void *data)
{
    if (task == nullptr) {
        return -1;
    }
    ClassLockGuard lock(task);
    if (!lock.held()) {
        return -1;
    }
    task->data = data;
    return 0;
}

void *JovTask_getData(JovTask *task)
{
    if (task == nullptr) {
        return nullptr;
    }
    ClassLockGuard lock(task);
    return lock.held() ? task->data : nullptr;
}

int JovTask_setObject(JovTask *task, void *object)
{
    if (task == nullptr) {
        return -1;
    }
    ClassLockGuard lock(task);
    if (!lock.held()) {
        return -1;
    }
    return JovClassObject_set(&task->object, object);
}

void *JovTask_getObject(JovTask *task)
{
    if (task == nullptr) {
        return nullptr;
    }
    ClassLockGuard lock(task);
    // Retained under the lock, so a concurrent JovTask_setObject cannot drop the last reference
    // between the read and the retain. The caller releases the result.
    return lock.held() ? JovClassObject_retain(task->object) : nullptr;
}
