/*
 * jovgpu.h -- umbrella header of the GPU windowing and GL layer: includes
 * every public header of the module. Nothing is declared here.
 */
#ifndef JOVGPU_H
#define JOVGPU_H

#include "jovgpu/base.h"
#include "jovgpu/event.h"
#include "jovgpu/monitor.h"
#include "jovgpu/conf.h"
#include "jovgpu/renderer.h"
#include "jovgpu/pixelimage.h"
#include "jovgpu/dispatch.h"
#include "jovgpu/context.h"
#include "jovgpu/view.h"
#include "jovgpu/window.h"
#include "jovgpu/input.h"
#include "jovgpu/application.h"

#endif /* JOVGPU_H */
