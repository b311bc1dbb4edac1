/*
 * TestPch.h -- the headers every GoogleTest program of the tree shares,
 * compiled once per build folder into a precompiled header that each test
 * object takes in first (cmake/TestPch.cmake). Only GoogleTest and the
 * standard headers that many tests include: a project header would give
 * every test its macros and include order before the test's own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
