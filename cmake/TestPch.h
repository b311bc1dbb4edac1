/*
 * TestPch.h -- the headers every GoogleTest program of the tree shares,
 * compiled once per build folder into a precompiled header that each test
 * object takes in first (cmake/TestPch.cmake). Only GoogleTest and the
 * standard headers it and most tests include: a project header would give
 * every test its macros and include order before the test's own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
