/*
 * jovmind.h -- the neural-network library in one include: layer classes and
 * layers, networks and flows, the runtime, the built-in layers and the chunk
 * stream of their payloads.
 */
#ifndef JOVMIND_H
#define JOVMIND_H

#include "jovmind/base.h"
#include "jovmind/detection.h"
#include "jovmind/detector.h"
#include "jovmind/glruntime.h"
#include "jovmind/layer.h"
#include "jovmind/layers.h"
#include "jovmind/loader.h"
#include "jovmind/netfile.h"
#include "jovmind/network.h"
#include "jovmind/opencl.h"
#include "jovmind/riff.h"
#include "jovmind/runtime.h"
#include "jovmind/tflite.h"
#include "jovmind/weights.h"

#endif /* JOVMIND_H */
