/*
 * netfile.h -- the engine's own network file (chunks from "CNWB" to
 * "CNWE"): version 2 holds each layer with its class's payload, its matrix
 * attributes, the edges and the labels; version 1, an older layout of
 * numbered layers of five types with separate weight and bias chunks, is
 * read but not written.
 *
 * Reading checks every size from the file against the bytes its chunk
 * still holds before allocating, and a layer whose parameters are invalid
 * fails the read (logged, tag "jovmind::riff").
 */
#ifndef JOVMIND_NETFILE_H
#define JOVMIND_NETFILE_H

#include "jovmind/base.h"

#include <jovsal/stream.h>

JOVMIND_BEGIN_DECLS

/* Reads a version-1 matrix block (int32 count unless count >= 0 is given,
 * int32 half flag, the values as halves or float32) into the existing
 * matrix, row by row; the count must equal height x width x channels. 0, or
 * -1 (logged). */
JOVMIND_API int JovRiff_readMatrix(JovRiff *riff, JovMatrix *matrix, int32_t count);

/* Adds the layers, attributes, edges and labels of a version 1 or 2 file
 * read from the stream to the network. 0, or -1 (logged); the network keeps
 * whatever was added before a failure. Sizes beyond the limits of
 * jovmind/layers.h (checked against the input each layer gets where that
 * follows from the data layer) fail the read; the weights a layer declares
 * and the file does not give are made as zeros only after that check.
 * Cycles are refused by JovCNN_read and when a runtime runs, not here. */
JOVMIND_API int JovCNN_readRiff(JovCNN *network, Jstream *stream);
/* Writes the network as version 2, matrices as halves, every label of a
 * non-negative index. 0, or -1 when the stream failed. */
JOVMIND_API int JovCNN_writeRiff(JovCNN *network, Jstream *stream);
/* JovCNN_writeRiff when the stream is writable, else -1. No flag is
 * defined; pass 0. */
JOVMIND_API int JovCNN_saveRiff(JovCNN *network, Jstream *stream, int32_t flags);

JOVMIND_END_DECLS

#endif /* JOVMIND_NETFILE_H */
