/*
 * monitor.h -- display monitors (geometry, millimetres, scale, density, DPI,
 * overlap with a rectangle) and the monitor layout a back-end fills: the
 * list, the primary monitor and a master monitor describing the whole.
 * Filling them from the window system is the back-end's work.
 */
#ifndef JOVGPU_MONITOR_H
#define JOVGPU_MONITOR_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGPUMonitor JovGPUMonitor;
typedef struct JovGPUMonitorLayout JovGPUMonitorLayout;

JOVSAL_CLASS_DECLARE(JovGPUMonitor);
/* All zero, scale and density 1.0. */
JOVGPU_API JovGPUMonitor *JovGPUMonitor_create(void);
JOVGPU_API int JovGPUMonitor_isinstance(void *object);
/* Stores a copy (null or empty clears); -1 for null or no memory (old name kept). */
JOVGPU_API int JovGPUMonitor_setName(JovGPUMonitor *monitor, const char *name);
JOVGPU_API const char *JovGPUMonitor_getName(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_setResolution(JovGPUMonitor *monitor, int width, int height);
JOVGPU_API int JovGPUMonitor_setPosition(JovGPUMonitor *monitor, int x, int y);
JOVGPU_API int JovGPUMonitor_setSize(JovGPUMonitor *monitor, int widthMm, int heightMm);
JOVGPU_API int JovGPUMonitor_getWidth(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_getHeight(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_getX(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_getY(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_getMWidth(JovGPUMonitor *monitor);
JOVGPU_API int JovGPUMonitor_getMHeight(JovGPUMonitor *monitor);
/* Values of 0 or less become 1.0; the stored value is returned. */
JOVGPU_API float JovGPUMonitor_setScale(JovGPUMonitor *monitor, float scale);
JOVGPU_API float JovGPUMonitor_setDensity(JovGPUMonitor *monitor, float density);
JOVGPU_API float JovGPUMonitor_getScale(JovGPUMonitor *monitor);
JOVGPU_API float JovGPUMonitor_getDensity(JovGPUMonitor *monitor);
/* pixels x 25.4 / millimetres, 96.0 when either is 0 or less. */
JOVGPU_API float JovGPUMonitor_getXDPI(JovGPUMonitor *monitor);
JOVGPU_API float JovGPUMonitor_getYDPI(JovGPUMonitor *monitor);
/* The larger of the X DPI (or 96) and the Y DPI (or 96 when unknown). */
JOVGPU_API float JovGPUMonitor_getDPI(JovGPUMonitor *monitor);
/* Share (0..1) of the rectangle (corners inclusive, any order) on the monitor. */
JOVGPU_API double JovGPUMonitor_getOverlapScore(JovGPUMonitor *monitor, int x0, int y0, int x1,
                                                int y1);

JOVSAL_CLASS_DECLARE(JovGPUMonitorLayout);
JOVGPU_API JovGPUMonitorLayout *JovGPUMonitorLayout_create(void);
JOVGPU_API int JovGPUMonitorLayout_isinstance(void *object);
/* Appends (the layout takes a reference); the index, or -1. The first monitor
 * added while there is no primary becomes primary. */
JOVGPU_API int JovGPUMonitorLayout_add(JovGPUMonitorLayout *layout, JovGPUMonitor *monitor);
/* Makes the monitor at index primary and answers it (borrowed); null when none. */
JOVGPU_API JovGPUMonitor *JovGPUMonitorLayout_setPrimary(JovGPUMonitorLayout *layout, int index);
JOVGPU_API JovGPUMonitor *JovGPUMonitorLayout_getPrimary(JovGPUMonitorLayout *layout);
JOVGPU_API JovGPUMonitor *JovGPUMonitorLayout_getMaster(JovGPUMonitorLayout *layout);
JOVGPU_API int JovGPUMonitorLayout_getMonitorCount(JovGPUMonitorLayout *layout);
JOVGPU_API JovGPUMonitor *JovGPUMonitorLayout_getMonitor(JovGPUMonitorLayout *layout, int index);
/* The master monitor's values, with the monitor's rules. */
JOVGPU_API int JovGPUMonitorLayout_setResolution(JovGPUMonitorLayout *layout, int width, int height);
JOVGPU_API int JovGPUMonitorLayout_setSize(JovGPUMonitorLayout *layout, int widthMm, int heightMm);
JOVGPU_API float JovGPUMonitorLayout_setScale(JovGPUMonitorLayout *layout, float scale);
JOVGPU_API float JovGPUMonitorLayout_setDensity(JovGPUMonitorLayout *layout, float density);
JOVGPU_API int JovGPUMonitorLayout_getWidth(JovGPUMonitorLayout *layout);
JOVGPU_API int JovGPUMonitorLayout_getHeight(JovGPUMonitorLayout *layout);
JOVGPU_API int JovGPUMonitorLayout_getMWidth(JovGPUMonitorLayout *layout);
JOVGPU_API int JovGPUMonitorLayout_getMHeight(JovGPUMonitorLayout *layout);
JOVGPU_API float JovGPUMonitorLayout_getScale(JovGPUMonitorLayout *layout);
JOVGPU_API float JovGPUMonitorLayout_getDensity(JovGPUMonitorLayout *layout);
JOVGPU_API float JovGPUMonitorLayout_getDPI(JovGPUMonitorLayout *layout);
/* Logs the layout at info priority (tag "jovgpu::monitor"); 0. */
JOVGPU_API int JovGPUMonitorLayout_dump(JovGPUMonitorLayout *layout);

JOVSAL_END_DECLS

#endif /* JOVGPU_MONITOR_H */
