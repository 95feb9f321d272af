#ifndef ORV_MARRAY_H
#define ORV_MARRAY_H

// The array library: orv::MArray<T,N> with its ranges, shapes, storage blocks and their
// page hints, iterators, element-wise expressions, whole-array assignments, reductions,
// exact medians and text output.
//
// Typical use (column-major; every index starts at 1 unless a range says otherwise):
//
//   orv::MArray<float, 2> image(nx, ny);       // nx x ny elements, image(1, 1) .. image(nx, ny)
//   image = 0.0f;                              // every element
//   image(10, 20) = 5.0f;                      // x first, then y
//   orv::MArray<float, 2> part = image(orv::Range(11, 30), orv::Range(21, 40));  // a view
//   part *= 2.0f;                              // changes image: views share the storage
//   orv::MArray<float, 2> sky(nx, ny), rest(nx, ny);
//   rest = image - sky;                        // element-wise, into rest's storage
//   double total = orv::sum(rest), middle = orv::median_exact(rest);
//   orv::MArray<float, 2> own(nx, ny);
//   own = image;                               // assignment copies the elements
//
// Copies made by construction or return share storage with their source, counted; the last
// holder frees it. The lengths of the two sides of an assignment must agree (RangeException).
// A last constructor argument map = true puts the storage in a temporary file in the working
// directory, mapped into memory, instead of the heap.

// The headers below refuse to be included on their own (their members and
// functions need one another); this is the way in.
#define ORV_MARRAY_UMBRELLA

#include "orv/array.h"
#include "orv/assign.h"
#include "orv/eval.h"
#include "orv/expr.h"
#include "orv/expr_functors.h"
#include "orv/expr_ops.h"
#include "orv/index_expr.h"
#include "orv/list_init.h"
#include "orv/marray_iter.h"
#include "orv/memory_block.h"
#include "orv/memory_map_block.h"
#include "orv/memory_pages.h"
#include "orv/range.h"
#include "orv/range_exception.h"
#include "orv/shape.h"

// Reductions, medians and text output build on everything above.
#include "orv/marray_io.h"
#include "orv/median.h"
#include "orv/reduce.h"

#undef ORV_MARRAY_UMBRELLA

#endif
