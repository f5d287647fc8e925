// The layout of standin_guard_images, the table of images the guard routines
// (guard_enforcement.S) search and guard_enforcement.cpp fills. Included by
// both, so that the assembly reads the table the C++ lays out; the C++
// holds its struct to these numbers with static_assert. Macros only: the
// assembler reads this file too.
#pragma once

// Entries in the table; the first is fxhost's own image.
#define FXHOST_GUARD_IMAGE_SLOTS 16
// One entry: base, size (0 marks a free entry) and bitmap, 8 bytes each.
#define FXHOST_GUARD_IMAGE_BYTES 24
#define FXHOST_GUARD_IMAGE_BASE 0
#define FXHOST_GUARD_IMAGE_SIZE 8
#define FXHOST_GUARD_IMAGE_BITMAP 16
