/*
 * mediaguard.h -- the capture library's one way to hold a resource for a
 * scope and give it back on every path out: the framework's lock guards
 * (jovsal/guard.hpp) and, for what those do not cover, an owned reference to
 * one of the library's counted objects. C++ only; private to the module.
 */
#ifndef JOVMEDIA_MEDIAGUARD_H
#define JOVMEDIA_MEDIAGUARD_H

#include "jovmedia.h"

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

#include <utility>

namespace jovmedia {

/* One reference to a counted object of the library (or a JovMem block),
 * dropped when the scope ends: the framework's owner guard. */
template <typename T, auto Release>
using Ref = ::Owned<T, Release>;
using ::MemBlock;

using FrameRef = Ref<JovMediaFrame, JovMediaFrame_release>;
using StreamRef = Ref<JovMediaStream, JovMediaStream_release>;
using ProcessorRef = Ref<JovMediaProcessor, JovMediaProcessor_release>;
using DeviceRef = Ref<JovMediaDevice, JovMediaDevice_release>;

} // namespace jovmedia

#endif /* JOVMEDIA_MEDIAGUARD_H */
