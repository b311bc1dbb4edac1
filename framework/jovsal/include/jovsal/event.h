/*
 * event.h -- a small event framework: a JovEventDispatcher keeps event
 * providers under pointer keys and steps them in registration order; a
 * JovEventProvider knows its dispatcher weakly and holds the handlers
 * attached to it; a JovEventHandler knows its provider weakly and carries
 * an invoke function. Back-references are weak, so a dispatcher or provider
 * may go while its members live on.
 *
 * A dispatcher's map and a provider's handler map are not locked: one
 * thread steps and changes a dispatcher, or its users serialise. The data
 * and object fields of providers and handlers are guarded by their class
 * mutexes. Getters documented as giving a new reference give one that the
 * caller releases.
 */
#ifndef JOVSAL_EVENT_H
#define JOVSAL_EVENT_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovEventDispatcher JovEventDispatcher;
typedef struct JovEventProvider JovEventProvider;
typedef struct JovEventHandler JovEventHandler;

/* A provider's step, run by each dispatcher step: its result is the step's. */
typedef int (*JovEventProviderStepFunc)(JovEventProvider *provider, void *data, void *argument);
/* Runs when the provider is destroyed. */
typedef void (*JovEventProviderReleaseFunc)(JovEventProvider *provider, void *data);
/* A handler's invoke function: (handler, invoke data or the caller's x, a, b). */
typedef int (*JovEventHandlerInvokeFunc)(JovEventHandler *handler, void *data, void *a, void *b);
/* Runs when the handler is destroyed. */
typedef void (*JovEventHandlerReleaseFunc)(JovEventHandler *handler, void *data);

JOVSAL_CLASS_DECLARE(JovEventDispatcher);
JOVSAL_CLASS_DECLARE(JovEventProvider);
JOVSAL_CLASS_DECLARE(JovEventHandler);

/* ---- dispatcher ---- */

/* A dispatcher without providers, or null. Recycling one never succeeds. */
JOVSAL_API JovEventDispatcher *JovEventDispatcher_create(void);
/* Stores the provider under the pointer key, retaining it; a provider
 * already under the key is released and replaced, the key keeping its place
 * in the order. 0, or -1 for a null argument or a failure. */
JOVSAL_API int JovEventDispatcher_register(JovEventDispatcher *dispatcher, const void *key,
                                           JovEventProvider *provider);
/* Removes the key's provider, releasing it; 0, or -1 when absent. */
JOVSAL_API int JovEventDispatcher_unregister(JovEventDispatcher *dispatcher, const void *key);
/* The key's provider with a new reference, or null. */
JOVSAL_API JovEventProvider *JovEventDispatcher_find(JovEventDispatcher *dispatcher, const void *key);
/* Steps every provider registered when the step begins, in registration
 * order, with the argument. A step function may register and unregister
 * providers, itself and the next ones included: a provider unregistered
 * (or replaced) before its turn is skipped, one registered during the step
 * waits for the next. 0, or -1 for null or no memory. */
JOVSAL_API int JovEventDispatcher_step(JovEventDispatcher *dispatcher, void *argument);

/* ---- provider ---- */

/* A provider that knows the dispatcher weakly (not yet registered); null for
 * a null dispatcher or no memory. */
JOVSAL_API JovEventProvider *JovEventProvider_create(JovEventDispatcher *dispatcher);
/* The dispatcher with a new reference, or null once it is gone. */
JOVSAL_API JovEventDispatcher *JovEventProvider_getDispatcher(JovEventProvider *provider);
/* 1 when the dispatcher still exists and holds this provider under the key. */
JOVSAL_API int JovEventProvider_isMemberOf(JovEventProvider *provider, const void *key);
JOVSAL_API int JovEventProvider_setData(JovEventProvider *provider, void *data);
JOVSAL_API void *JovEventProvider_getData(JovEventProvider *provider);
/* Retaining assignment; 0, or -1. */
JOVSAL_API int JovEventProvider_setObject(JovEventProvider *provider, void *object);
/* The object with a new reference, or null. */
JOVSAL_API void *JovEventProvider_getObject(JovEventProvider *provider);
JOVSAL_API int JovEventProvider_setStep(JovEventProvider *provider, JovEventProviderStepFunc step, void *data);
JOVSAL_API int JovEventProvider_setRelease(JovEventProvider *provider, JovEventProviderReleaseFunc release,
                                           void *data);
/* The step function's result; 0 without one, -1 for null. */
JOVSAL_API int JovEventProvider_step(JovEventProvider *provider, void *argument);
/* Attaches the handler (retaining it); 0 when newly attached, -1 when it
 * already was, for null arguments or a failure. */
JOVSAL_API int JovEventProvider_attach(JovEventProvider *provider, JovEventHandler *handler);

/* ---- handler ---- */

/* A handler that knows the provider weakly; null for a null provider. */
JOVSAL_API JovEventHandler *JovEventHandler_create(JovEventProvider *provider);
/* The provider with a new reference, or null once it is gone. */
JOVSAL_API JovEventProvider *JovEventHandler_getProvider(JovEventHandler *handler);
/* The provider's dispatcher with a new reference, or null when either is gone. */
JOVSAL_API JovEventDispatcher *JovEventHandler_getDispatcher(JovEventHandler *handler);
JOVSAL_API int JovEventHandler_setInvoke(JovEventHandler *handler, JovEventHandlerInvokeFunc invoke, void *data);
JOVSAL_API int JovEventHandler_setRelease(JovEventHandler *handler, JovEventHandlerReleaseFunc release,
                                          void *data);
/* Retaining assignments and getters with a new reference. */
JOVSAL_API int JovEventHandler_setHandler(JovEventHandler *handler, void *object);
JOVSAL_API void *JovEventHandler_getHandler(JovEventHandler *handler);
JOVSAL_API int JovEventHandler_setData(JovEventHandler *handler, void *data);
JOVSAL_API void *JovEventHandler_getData(JovEventHandler *handler);
JOVSAL_API int JovEventHandler_setObject(JovEventHandler *handler, void *object);
JOVSAL_API void *JovEventHandler_getObject(JovEventHandler *handler);
/* invoke (handler, invoke data, a, b); -1 without a function or for null. */
JOVSAL_API int JovEventHandler_invoke(JovEventHandler *handler, void *a, void *b);
/* invoke (handler, x, y, z): the caller's x in place of the invoke data. */
JOVSAL_API int JovEventHandler_invokeWith(JovEventHandler *handler, void *x, void *y, void *z);

JOVSAL_END_DECLS

#endif /* JOVSAL_EVENT_H */
