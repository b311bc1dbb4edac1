/*
 * scene_guard.hpp -- the module's one owner guard, for what jovsal/guard.hpp
 * (locks) does not cover: one counted reference, JovMem block, object made
 * with new or platform window released when the scope ends unless handed
 * on with take(). Made of jovsal's Owned; C++ only.
 */
#ifndef SCENE_SCENE_GUARD_HPP
#define SCENE_SCENE_GUARD_HPP

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

#include "scene/glyph.h"
#include "scene_platform.h"

namespace scene {

/* The framework's owner guard (jovsal/guard.hpp). */
using ::MemBlock;
using ::Owned;

/* An object made with new (std::nothrow), deleted unless handed on: the
 * guard of an object before its own release (a counted cell, a destroy
 * function) takes it over. */
template <class T>
void deleteObject(T *object)
{
    delete object;
}
template <class T>
using NewRef = Owned<T, deleteObject<T>>;

using GlyphRef = Owned<JovGPUGlyph, JovGPUGlyph_release>;
using GlyphAtlasRef = Owned<JovGPUGlyphAtlas, JovGPUGlyphAtlas_release>;
using PlatformRef = Owned<ScenePlatformData, SceneP_destroy>;

} // namespace scene

#endif /* SCENE_SCENE_GUARD_HPP */
