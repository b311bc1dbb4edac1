/*
 * base.h -- what every header of the scene module shares: the export macro
 * of its public functions. No functions.
 */
#ifndef SCENE_BASE_H
#define SCENE_BASE_H

#include <stdint.h>

#include <jovsal/base.h>

/* Marks a public function of the scene module. */
#define SCENE_API JOVSAL_API

#endif /* SCENE_BASE_H */
